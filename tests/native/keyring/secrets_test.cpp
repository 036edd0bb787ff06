// The credential-store commands against a real gnome-keyring. Run through
// tests/support/session.sh: it gives the process a private bus and keyring,
// so nothing here ever touches the keyring of the person running the tests.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "secrets/secrets.h"
#include "platform/credentials.h"

namespace {

using orvix::secrets::json;
using orvix::CredentialStore;
using Status = CredentialStore::Status;

// A variable counts as set only when it exists and is non-empty, so a value of "0" still counts as
// set.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Only inside session.sh's private bus; never against a user's real keyring.
bool keyring_session() { return env_set("ORVIX_IN_SESSION") && !env_set("ORVIX_NO_KEYRING"); }

// The schema as another program would spell it, to write and read entries
// "from outside".
const SecretSchema* outside_schema() {
  // The schema has static storage because libsecret only keeps a pointer to it. The nullptr entry
  // ends the attribute list. With no flags, libsecret also matches on the schema name, so this
  // name has to match the one the store uses for the cross-checks to find its entries.
  static const SecretSchema schema = {
      "app.orvix.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// The entry goes into the default collection labelled "test", with service set to the app id and
// account set to the name. The varargs list ends with nullptr.
void outside_store(const std::string& name, const std::string& value) {
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(outside_schema(), SECRET_COLLECTION_DEFAULT, "test",
                                         value.c_str(), nullptr, &error, "service", ORVIX_APP_ID,
                                         "account", name.c_str(), nullptr))
      << (error ? error->message : "");
}

// This returns nullopt when no item matches. A libsecret error is recorded as a test failure, not
// returned, and the result is then treated like a missing item.
std::optional<std::string> outside_lookup(const std::string& name) {
  g_autoptr(GError) error = nullptr;
  gchar* value = secret_password_lookup_sync(outside_schema(), nullptr, &error, "service",
                                             ORVIX_APP_ID, "account", name.c_str(), nullptr);
  // The message is only streamed when the expectation fails, which is the case where error is
  // non-null.
  EXPECT_EQ(error, nullptr) << error->message;
  if (!value) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  return out;
}

// Clearing a name that has no entry is not an error, which lets SetUp clear names that may never
// have been stored.
void outside_clear(const std::string& name) {
  g_autoptr(GError) error = nullptr;
  secret_password_clear_sync(outside_schema(), nullptr, &error, "service", ORVIX_APP_ID,
                             "account", name.c_str(), nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
}

// Records every call and can refuse chosen deletions; the real store does the rest.
class RecordingStore final : public CredentialStore {
 public:
  // The wrapper holds inner by reference, so the wrapped store must outlive it. Every test keeps
  // it below store_.
  explicit RecordingStore(CredentialStore& inner) : inner_(inner) {}

  Status lookup(std::string_view name, std::string& value) override {
    calls.push_back("lookup " + std::string(name));
    return inner_.lookup(name, value);
  }
  Status store(std::string_view name, std::string_view value) override {
    calls.push_back("store " + std::string(name));
    return inner_.store(name, value);
  }
  // The name is recorded in calls and in removed before refuse is checked, so a refused deletion
  // still shows up in both lists. It returns Failed without reaching the real store.
  Status remove(std::string_view name) override {
    calls.push_back("remove " + std::string(name));
    removed.emplace_back(name);
    if (refuse.count(std::string(name))) return Status::Failed;
    return inner_.remove(name);
  }

  // Every call is recorded in order as "<operation> <name>", for example "lookup dataKey".
  std::vector<std::string> calls;
  std::vector<std::string> removed;
  // Names listed here are refused only for remove; lookup and store always go through.
  std::set<std::string> refuse;

 private:
  CredentialStore& inner_;
};

// A 32-byte value encodes to 43 base64 characters plus one '='. So the key must be 44 long, end in
// '=', and have a real character at index 42.
bool is_base64_key(const std::string& key) {
  if (key.size() != 44 || key.back() != '=' || key[42] == '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const char c = key[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  // 32 bytes leave 4 unused bits in the last character.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The character's position in the alphabet is its six-bit value, and & 3 requires its two lowest
  // bits to be zero. For example 'A' (0) and 'E' (4) pass, while 'B' (1) fails.
  return (kAlphabet.find(key[42]) & 3) == 0;
}

class SecretsTest : public ::testing::Test {
 protected:
  // dataKey and apiKey are the fixed names that wipe_secrets always touches, so each test starts
  // with both absent.
  void SetUp() override {
    if (!keyring_session()) GTEST_SKIP() << "needs tests/support/session.sh with a keyring";
    store_ = orvix::make_system_credential_store();
    for (const char* name : {"dataKey", "apiKey"}) outside_clear(name);
  }

  std::unique_ptr<CredentialStore> store_;
};

TEST_F(SecretsTest, StatusAlwaysAvailable) {
  EXPECT_EQ(orvix::secrets::secrets_status().dump(), R"({"available":true,"backend":"os"})");
}

TEST_F(SecretsTest, SetThenGetRoundTrips) {
  // This is 64 characters after "key:"; the refused list below has 65, so this is the longest name
  // that is accepted.
  const std::string max_name = "key:" + std::string(64, 'z');
  struct Case {
    std::string name;
    std::string value;
  };
  // The cases cover non-ASCII text with quotes and backslashes, a long value, and a value with a
  // NUL inside it. The NUL string is built with an explicit length so the byte after it is not cut
  // off.
  const std::vector<Case> cases = {
      {"apiKey", "sk-legacy"},
      {"key:prov-1718000000000-a1b2c", "sk-proj-0123456789"},
      {max_name, "tiếng Việt ✓ and \"quotes\" \\ /"},
      {"key:_-AZaz09", std::string(8192, 'k')},
      {"key:nul", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = orvix::secrets::secrets_set(*store_, c.name, c.value);
    ASSERT_TRUE(set) << set.error();
    // A successful set answers JSON null; get answers the value as a JSON string.
    EXPECT_TRUE(set->is_null());
    auto got = orvix::secrets::secrets_get(*store_, c.name);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json(c.value));
  }
  // The entry is the one the identity names: readable by any libsecret client.
  EXPECT_EQ(outside_lookup("key:prov-1718000000000-a1b2c"), "sk-proj-0123456789");

  // A second value replaces the first.
  ASSERT_TRUE(orvix::secrets::secrets_set(*store_, "apiKey", std::string("sk-new")));
  // After the replacement, the get returns only the new value.
  EXPECT_EQ(*orvix::secrets::secrets_get(*store_, "apiKey"), json("sk-new"));

  // Each name is cleared afterwards, including apiKey, so no value is left for later tests.
  for (const auto& c : cases) outside_clear(c.name);
}

TEST_F(SecretsTest, NeverStoredNameReadsNull) {
  auto got = orvix::secrets::secrets_get(*store_, "key:never-stored");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());
  // read_secret accepts an mcp: name and reports a missing entry as an empty optional inside a
  // successful result, where secrets_get reports JSON null.
  auto read = orvix::secrets::read_secret(*store_, "mcp:never-stored");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(*read);
}

TEST_F(SecretsTest, ValueThatIsNotTextCannotBeRead) {
  // Written by another program as bytes; the page can only take text.
  g_autoptr(SecretValue) bytes = secret_value_new("\xff\xfe\x00", 3, "application/octet-stream");
  // Writing as binary lets the stored value carry a content type and bytes that are not text.
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(outside_schema(), SECRET_COLLECTION_DEFAULT,
                                                "test", bytes, nullptr, &error, "service",
                                                ORVIX_APP_ID, "account", "key:bytes", nullptr));
  auto got = orvix::secrets::secrets_get(*store_, "key:bytes");
  // A value that is not text gets the same KEY_LOCKED code as a locked keyring.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "KEY_LOCKED");
  // It can still be replaced and deleted.
  ASSERT_TRUE(orvix::secrets::secrets_set(*store_, "key:bytes", std::string("text")));
  EXPECT_EQ(*orvix::secrets::secrets_get(*store_, "key:bytes"), json("text"));
  // The entry is deleted so it cannot affect later tests.
  ASSERT_TRUE(orvix::secrets::secrets_set(*store_, "key:bytes", std::nullopt));
}

TEST_F(SecretsTest, RefusedNamesTouchNothing) {
  // Entries stored under three of the refused names show below that a refused call leaves existing
  // entries untouched.
  outside_store("dataKey", "outside-data-key");
  outside_store("mcp:x", R"({"env":{"A":"1"}})");
  outside_store("key:" + std::string(65, 'a'), "long");

  // The list covers an empty suffix, 65 characters, non-ASCII, space, dot and colon, the reserved
  // dataKey and mcp: names, the empty name, wrong case, a trailing space, an upper-case prefix,
  // and an embedded NUL (built with an explicit length of 7).
  const std::vector<std::string> refused = {
      "key:",           "key:" + std::string(65, 'a'),
      "key:tiếng",      "key:a b",
      "key:a.b",        "key:a:b",
      "dataKey",        "mcp:x",
      "",               "apikey",
      "apiKey ",        "KEY:abc",
      std::string("key:a\0b", 7),
  };
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(orvix::secrets::check_secret_name(name));
    // A new recorder for each name lets calls.empty() below speak for that name alone.
    RecordingStore recording(*store_);
    auto got = orvix::secrets::secrets_get(recording, name);
    // A refused name reads as JSON null, not as an error.
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->is_null());
    for (const std::optional<std::string>& value :
         {std::optional<std::string>("x"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
      auto set = orvix::secrets::secrets_set(recording, name, value);
      ASSERT_FALSE(set);
      // Setting a value, setting an empty value and deleting all fail with the same fixed refusal
      // message.
      EXPECT_EQ(set.error(), "Không được phép.");
    }
    EXPECT_TRUE(recording.calls.empty());
  }
  EXPECT_EQ(outside_lookup("dataKey"), "outside-data-key");
  EXPECT_EQ(outside_lookup("mcp:x"), R"({"env":{"A":"1"}})");
  EXPECT_EQ(outside_lookup("key:" + std::string(65, 'a')), "long");
  // dataKey is not cleared here; the next SetUp clears it.
  outside_clear("mcp:x");
  outside_clear("key:" + std::string(65, 'a'));
}

TEST_F(SecretsTest, EmptyNullOrAbsentValueDeletes) {
  // The dispatcher binds both null and a missing value to no value.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(none ? "empty" : "null or absent");
    // A value is stored first on every pass, so each kind of empty value is tested against an
    // entry that really exists.
    ASSERT_TRUE(orvix::secrets::secrets_set(*store_, "key:del", std::string("v")));
    auto deleted = orvix::secrets::secrets_set(*store_, "key:del", none);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->is_null());
    // The check goes through libsecret directly, to show the entry itself is gone and not just
    // hidden from secrets_get.
    EXPECT_EQ(outside_lookup("key:del"), std::nullopt);
    // Deleting what is not there succeeds too.
    auto again = orvix::secrets::secrets_set(*store_, "key:del", none);
    ASSERT_TRUE(again) << again.error();
  }
}

// write_secret and read_secret take mcp: names that check_secret_name refuses for the page's
// commands.
TEST_F(SecretsTest, WriteSecretServesMcpEntries) {
  const std::string value = R"({"headers":{"Authorization":"Bearer t"}})";
  ASSERT_TRUE(orvix::secrets::write_secret(*store_, "mcp:srv-1", value));
  auto read = orvix::secrets::read_secret(*store_, "mcp:srv-1");
  ASSERT_TRUE(read && *read);
  // read holds a Result wrapping an optional, so two dereferences are needed to reach the string.
  EXPECT_EQ(**read, value);
  // std::nullopt deletes the entry, after which a read succeeds with an empty optional.
  ASSERT_TRUE(orvix::secrets::write_secret(*store_, "mcp:srv-1", std::nullopt));
  read = orvix::secrets::read_secret(*store_, "mcp:srv-1");
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

// The first call creates a key, stores it under dataKey and returns it. Each later call returns
// the stored key until a wipe removes it.
TEST_F(SecretsTest, DataKeyIsStableUntilWiped) {
  auto first = orvix::secrets::secrets_data_key(*store_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->is_string());
  const std::string key = first->get<std::string>();
  EXPECT_TRUE(is_base64_key(key)) << key;
  EXPECT_EQ(outside_lookup("dataKey"), key);

  auto second = orvix::secrets::secrets_data_key(*store_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, json(key));

  // With no ids, the wipe only removes dataKey and apiKey, and it reports 0 failures.
  EXPECT_EQ(orvix::secrets::wipe_secrets(*store_, {}, {}), 0u);
  EXPECT_EQ(outside_lookup("dataKey"), std::nullopt);
  auto fresh = orvix::secrets::secrets_data_key(*store_);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(is_base64_key(fresh->get<std::string>()));
  // The key made after the wipe is new; the old one is not brought back.
  EXPECT_NE(*fresh, json(key));
}

// An existing dataKey is returned as it is, even if it is not base64.
TEST_F(SecretsTest, OutsideDataKeyIsReturnedUnchanged) {
  outside_store("dataKey", "not base64, any text ✓");
  RecordingStore recording(*store_);
  auto key = orvix::secrets::secrets_data_key(recording);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, json("not base64, any text ✓"));
  // Exactly one lookup and no store: a key that already exists is never rewritten.
  EXPECT_EQ(recording.calls, std::vector<std::string>{"lookup dataKey"});
}

// The wipe removes dataKey, then apiKey, then "key:" + each id, then "mcp:" + each id. It returns
// the number of deletions that failed.
TEST_F(SecretsTest, WipeDeletesInOrderAndCountsFailures) {
  for (const char* name : {"dataKey", "apiKey", "key:a", "key:b", "mcp:s", "key:keep"})
    outside_store(name, std::string("v-") + name);

  RecordingStore recording(*store_);
  recording.refuse = {"key:a"};
  // Only key:a is refused, so the count is 1 and every other deletion is still attempted.
  EXPECT_EQ(orvix::secrets::wipe_secrets(recording, {"a", "b"}, {"s"}), 1u);
  EXPECT_EQ(recording.removed,
            (std::vector<std::string>{"dataKey", "apiKey", "key:a", "key:b", "mcp:s"}));

  for (const char* gone : {"dataKey", "apiKey", "key:b", "mcp:s"})
    EXPECT_EQ(outside_lookup(gone), std::nullopt) << gone;
  // key:a survives because the recorder refused it; key:keep was never named in the wipe.
  EXPECT_EQ(outside_lookup("key:a"), "v-key:a");
  EXPECT_EQ(outside_lookup("key:keep"), "v-key:keep");
  outside_clear("key:a");
  outside_clear("key:keep");
}

TEST_F(SecretsTest, WipeOfAbsentEntriesSucceeds) {
  RecordingStore recording(*store_);
  // Deleting entries that are not there counts as success, so nothing adds to the count.
  EXPECT_EQ(orvix::secrets::wipe_secrets(recording, {}, {}), 0u);
  EXPECT_EQ(recording.removed, (std::vector<std::string>{"dataKey", "apiKey"}));

  // Ids go in unchanged, without the name rule; a duplicate is attempted twice.
  RecordingStore again(*store_);
  // The ids are used as given, even ones that check_secret_name would refuse, and the repeated "x
  // y" is attempted twice.
  EXPECT_EQ(orvix::secrets::wipe_secrets(again, {"x y", "x y", "ü"}, {"."}), 0u);
  EXPECT_EQ(again.removed, (std::vector<std::string>{"dataKey", "apiKey", "key:x y", "key:x y",
                                                     "key:ü", "mcp:."}));
}

// ---- a locked keyring --------------------------------------------------------

constexpr const char* kSecretBus = "org.freedesktop.secrets";
constexpr const char* kSecretPath = "/org/freedesktop/secrets";

// This deleter drops one GObject reference when a BusPtr is destroyed.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// g_bus_get_sync hands back the process's shared session connection with a new reference, which
// BusPtr releases.
BusPtr session_bus() {
  g_autoptr(GError) error = nullptr;
  BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  EXPECT_NE(bus, nullptr) << error->message;
  return bus;
}

// This returns the object path behind the "default" alias, or an empty string if the call fails.
// The path is copied into the returned string before reply is freed.
std::string default_collection(GDBusConnection* bus) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kSecretBus, kSecretPath, "org.freedesktop.Secret.Service", "ReadAlias",
      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  EXPECT_NE(reply, nullptr) << error->message;
  if (!reply) return {};
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  return path;
}

// Lock takes an array of collection paths. Only whether the call succeeded is checked; SetUp then
// reads Locked to confirm the result.
bool lock_collection(GDBusConnection* bus, const std::string& collection) {
  const char* paths[] = {collection.c_str(), nullptr};
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kSecretBus, kSecretPath, "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  EXPECT_NE(reply, nullptr) << error->message;
  return reply != nullptr;
}

// session.sh makes the keyring with what `echo ""` writes: one newline.
// gnome-keyring's own interface takes that password directly, so no prompter
// is needed (a prompt could wait for ever under a display nobody looks at).
bool unlock_collection(GDBusConnection* bus, const std::string& collection) {
  g_autoptr(GError) error = nullptr;
  // A plain session means the password below travels unencrypted, with empty session parameters.
  g_autoptr(GVariant) opened = g_dbus_connection_call_sync(
      bus, kSecretBus, kSecretPath, "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  EXPECT_NE(opened, nullptr) << error->message;
  if (!opened) return false;
  g_autoptr(GVariant) output = nullptr;
  const char* session = nullptr;
  // session is borrowed from opened and stays valid as long as opened does, which is until the end
  // of this function.
  g_variant_get(opened, "(v&o)", &output, &session);

  static const char kPassword = '\n';
  // Both byte arrays are floating and are taken over by g_variant_new. The secret struct is made
  // of the session, empty parameters, the password bytes and a content type.
  GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, &kPassword, 1, 1);
  GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  // A null reply type accepts any reply; only whether the call failed matters.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kSecretBus, kSecretPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
      "UnlockWithMasterPassword",
      g_variant_new("(o(o@ay@ays))", collection.c_str(), session, none, password, "text/plain"),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << error->message;

  // The session is closed whatever happened, and a failure to close does not change the result.
  g_autoptr(GError) close_error = nullptr;
  g_autoptr(GVariant) closed = g_dbus_connection_call_sync(
      bus, kSecretBus, session, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &close_error);
  return reply != nullptr;
}

// This reads the collection's Locked property. It gives false when the call fails, and that
// failure has already been recorded by the EXPECT.
bool collection_locked(GDBusConnection* bus, const std::string& collection) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kSecretBus, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << error->message;
  if (!reply) return false;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  return g_variant_get_boolean(value);
}

// SetUp clears dataKey, stores one key: and one mcp: entry, and then locks the default collection.
// TearDown unlocks it and removes both entries.
class SecretsLockedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_session()) GTEST_SKIP() << "needs tests/support/session.sh with a keyring";
    store_ = orvix::make_system_credential_store();
    bus_ = session_bus();
    ASSERT_NE(bus_, nullptr);
    collection_ = default_collection(bus_.get());
    // "/" would mean there is no default collection to lock.
    ASSERT_NE(collection_, "/");
    outside_clear("dataKey");
    outside_store("key:locked", "before-lock");
    outside_store("mcp:locked", "mcp-before-lock");
    ASSERT_TRUE(lock_collection(bus_.get(), collection_));
    ASSERT_TRUE(collection_locked(bus_.get(), collection_));
  }

  void TearDown() override {
    // bus_ is null when SetUp skipped or failed before connecting, and then there is nothing to
    // unlock.
    if (!bus_) return;
    // Always leave the keyring open for the tests that follow.
    EXPECT_TRUE(unlock_collection(bus_.get(), collection_));
    EXPECT_FALSE(collection_locked(bus_.get(), collection_));
    outside_clear("key:locked");
    outside_clear("mcp:locked");
  }

  std::unique_ptr<CredentialStore> store_;
  BusPtr bus_;
  std::string collection_;
};

TEST_F(SecretsLockedTest, EveryCallAnswersTheCodeWordAndChangesNothing) {
  auto got = orvix::secrets::secrets_get(*store_, "key:locked");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "KEY_LOCKED");
  // While locked, even a name that was never stored fails with KEY_LOCKED instead of reading null.
  auto never = orvix::secrets::secrets_get(*store_, "key:never-stored");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "KEY_LOCKED");

  // No data key is made while locked. The check at the end confirms that dataKey is still absent.
  auto key = orvix::secrets::secrets_data_key(*store_);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "KEY_LOCKED");

  auto set = orvix::secrets::secrets_set(*store_, "key:locked", std::string("after"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "KEY_LOCKED");
  auto del = orvix::secrets::secrets_set(*store_, "key:locked", std::nullopt);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "KEY_LOCKED");
  auto mcp = orvix::secrets::write_secret(*store_, "mcp:locked", std::nullopt);
  ASSERT_FALSE(mcp);
  EXPECT_EQ(mcp.error(), "KEY_LOCKED");

  // Nothing in a locked keyring can be deleted: every name counts.
  EXPECT_EQ(orvix::secrets::wipe_secrets(*store_, {"locked"}, {"locked"}), 4u);

  // The collection is unlocked before libsecret is used to read the entries and prove they did not
  // change.
  ASSERT_TRUE(unlock_collection(bus_.get(), collection_));
  EXPECT_EQ(outside_lookup("key:locked"), "before-lock");
  EXPECT_EQ(outside_lookup("mcp:locked"), "mcp-before-lock");
  EXPECT_EQ(outside_lookup("dataKey"), std::nullopt);
}

}  // namespace
