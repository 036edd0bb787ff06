// The credential store over libsecret and the Secret Service (gnome-keyring,
// KeePassXC, ...). Every entry lives in the default collection as an item of
// the schema app.orvix.desktop.Credential {service, account}.
//
// Each call opens its own service connection and releases it: no proxy
// outlives the call, so nothing depends on signals that no main loop would
// deliver, and a restarted keyring daemon is simply found again.
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "shell/glib_ptr.h"
#include "shell/keyring.h"

namespace orvix {
namespace {

using Status = CredentialStore::Status;

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// Bounds every D-Bus round trip of ours and of libsecret's proxies, so a
// Secret Service that owns its name but never answers cannot hold the
// credential worker for long. Prompts (the user creating a keyring) are not
// method calls: Deadline bounds those.
constexpr int kCallTimeoutMs = 10000;

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "app.orvix.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

using shell::GPtr;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// D-Bus strings must be valid UTF-8 without NUL; libsecret would abort on
// anything else, and no such entry can exist.
bool usable_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos &&
         g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

// Values are text; an embedded NUL is kept (it round-trips through the page's
// JSON as \u0000), anything else must be valid UTF-8.
bool is_text(const char* data, gsize len) {
  const char* p = data;
  const char* stop = data + len;
  while (p < stop) {
    const char* end = nullptr;
    if (g_utf8_validate(p, stop - p, &end)) return true;
    if (end >= stop || *end != '\0') return false;
    p = end + 1;
  }
  return true;
}

GHashTable* attributes_for(const std::string& name) {
  return secret_attributes_build(credential_schema(), "service", ORVIX_APP_ID, "account",
                                 name.c_str(), nullptr);
}

// One use of the Secret Service: where the default collection is and whether
// it is locked.
class Session {
 public:
  // Fails (false) when no Secret Service can be reached or it does not answer.
  bool open() {
    g_autoptr(GError) error = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) return false;
    // libsecret shares this connection with the whole process. Should the bus
    // ever drop it, the store fails; the process must not end with it.
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);

    // Our own probe with a bounded time. Without a Secret Service on the bus
    // this fails at once (or after the bus's activation attempt).
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus_.get(), kBusName, kServicePath, "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (!reply) return false;
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    has_default_ = g_strcmp0(path, "/") != 0;

    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                                            nullptr, &error));
    if (!service_) return false;
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service_.get()), kCallTimeoutMs);

    if (has_default_) {
      collection_.reset(secret_collection_for_alias_sync(
          service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
      if (!collection_) {
        // The alias may have been removed between the two calls.
        if (error) return false;
        has_default_ = false;
      } else {
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(collection_.get()), kCallTimeoutMs);
      }
    }
    return true;
  }

  bool has_default() const { return has_default_; }
  // A locked collection hides its items from a search (a lookup would answer
  // "not found", a clear would delete nothing), so it counts as unopenable.
  // Unlocking is left to the user's keyring tools: no prompt from here.
  bool locked() const { return collection_ && secret_collection_get_locked(collection_.get()); }
  SecretService* service() const { return service_.get(); }
  SecretCollection* collection() const { return collection_.get(); }

  // The items of this entry in the default collection (all, or the first).
  ItemList search(const std::string& name, SecretSearchFlags flags, GError** error) const {
    g_autoptr(GHashTable) attributes = attributes_for(name);
    GList* items =
        secret_collection_search_sync(collection_.get(), credential_schema(), attributes, flags,
                                      nullptr, error);
    for (GList* l = items; l; l = l->next)
      g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(l->data), kCallTimeoutMs);
    return ItemList(items);
  }

 private:
  // Members are released in reverse order: collection, service, bus.
  GPtr<GDBusConnection> bus_;
  GPtr<SecretService> service_;
  GPtr<SecretCollection> collection_;
  bool has_default_ = false;
};

// Cancels its GCancellable when the time is up, unless it is gone first.
// libsecret then dismisses the prompt it waits on.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    try {
      timer_ = std::thread([this, limit] {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_.get());
      });
    } catch (const std::system_error&) {
      cancellable_.reset();  // no timer, no unbounded wait: the call is not made
    }
  }
  ~Deadline() {
    if (!timer_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    timer_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  explicit operator bool() const { return cancellable_ != nullptr; }
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  GPtr<GCancellable> cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

class SystemCredentialStore final : public CredentialStore {
 public:
  explicit SystemCredentialStore(std::chrono::milliseconds prompt_limit) : prompt_limit_(prompt_limit) {}

  Status lookup(std::string_view name, std::string& value) override {
    Session session;
    ItemList items;
    if (Status found = find(session, name, SECRET_SEARCH_LOAD_SECRETS, items); found != Status::Ok) return found;
    auto* item = static_cast<SecretItem*>(items->data);
    g_autoptr(SecretValue) secret = secret_item_get_secret(item);
    if (!secret) return Status::Failed;
    gsize len = 0;
    const gchar* data = secret_value_get(secret, &len);
    if (!is_text(data, len)) return Status::Failed;
    value.assign(data, len);
    return Status::Ok;
  }

  Status store(std::string_view name, std::string_view value) override {
    if (!usable_name(name)) return Status::OpenFailed;
    Session session;
    if (!session.open()) return Status::Failed;
    if (session.locked()) return Status::OpenFailed;

    const std::string entry(name);
    const std::string label = "Orvix: " + entry;
    g_autoptr(GHashTable) attributes = attributes_for(entry);
    g_autoptr(SecretValue) secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    // Without a default collection libsecret asks the Secret Service to
    // create one, which may show the user a prompt: bounded, since every
    // later credential call waits behind this one.
    const char* collection = session.has_default()
                                 ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(session.collection()))
                                 : SECRET_COLLECTION_DEFAULT;
    Deadline deadline(prompt_limit_);
    if (!deadline) return Status::Failed;
    g_autoptr(GError) error = nullptr;
    if (!secret_service_store_sync(session.service(), credential_schema(), attributes, collection,
                                   label.c_str(), secret, deadline.cancellable(), &error))
      return Status::Failed;
    return Status::Ok;
  }

  Status remove(std::string_view name) override {
    Session session;
    ItemList items;
    if (Status found = find(session, name, SECRET_SEARCH_ALL, items); found != Status::Ok) return found;
    for (GList* l = items.get(); l; l = l->next) {
      g_autoptr(GError) delete_error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &delete_error))
        return Status::Failed;
    }
    return Status::Ok;
  }

 private:
  // The entry's items in the default collection (all, or the first), read
  // through `session`; Ok only when there is at least one.
  static Status find(Session& session, std::string_view name, SecretSearchFlags flags, ItemList& items) {
    if (!usable_name(name)) return Status::NotFound;
    if (!session.open()) return Status::Failed;
    if (!session.has_default()) return Status::NotFound;
    if (session.locked()) return Status::OpenFailed;
    g_autoptr(GError) error = nullptr;
    items = session.search(std::string(name), flags, &error);
    if (error) return Status::Failed;
    return items ? Status::Ok : Status::NotFound;
  }

  const std::chrono::milliseconds prompt_limit_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return shell::make_keyring_store(shell::kPromptLimit); }

std::unique_ptr<CredentialStore> shell::make_keyring_store(std::chrono::milliseconds prompt_limit) {
  return std::make_unique<SystemCredentialStore>(prompt_limit);
}

}  // namespace orvix
