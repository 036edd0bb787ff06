// A keyring prompt that nobody answers. No real Secret Service here can be
// made to show a prompt and leave it open, so this test owns the service's
// name on a bus that has none (ORVIX_NO_KEYRING=1 tests/support/session.sh)
// and plays one: no default collection, and creating one asks for a prompt
// that never completes.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "secrets/secrets.h"
#include "shell/keyring.h"

namespace {

using namespace std::chrono_literals;

// The introspection declares only the calls this fake answers. run registers interfaces[0], [1]
// and [2] at the service path, the default alias path and kPromptPath, in that order, so the order
// of the interface blocks in this XML must not change.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.Secret.Service'>
    <method name='OpenSession'>
      <arg type='s' direction='in'/><arg type='v' direction='in'/>
      <arg type='v' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='CreateCollection'>
      <arg type='a{sv}' direction='in'/><arg type='s' direction='in'/>
      <arg type='o' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
    <property name='Collections' type='ao' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Collection'>
    <method name='CreateItem'>
      <arg type='a{sv}' direction='in'/><arg type='(oayays)' direction='in'/><arg type='b' direction='in'/>
      <arg type='o' direction='out'/><arg type='o' direction='out'/>
    </method>
  </interface>
  <interface name='org.freedesktop.Secret.Prompt'>
    <method name='Prompt'><arg type='s' direction='in'/></method>
    <method name='Dismiss'/>
    <signal name='Completed'><arg type='b'/><arg type='v'/></signal>
  </interface>
</node>)";

// This is the one prompt object that CreateCollection hands out. Completed is emitted on this path
// when the prompt is dismissed.
constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/p1";

// The class plays the Secret Service on its own thread and GLib main context. The three atomics
// record which steps the client took, and the test reads them from its own thread.
class SilentKeyring {
 public:
  // The constructor blocks until run reports whether registration and name ownership worked. ready
  // lives on the constructor's stack, which is only sound because run never touches it after
  // set_value.
  SilentKeyring() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    ok_ = started.get();
  }
  // g_main_context_invoke runs the quit on the service thread's own context. When loop_ is null,
  // run has already returned or is about to, so join only waits for it to finish cleaning up.
  ~SilentKeyring() {
    if (loop_) g_main_context_invoke(context_, [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      }, loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }

  std::atomic<bool> collection_asked{false};
  std::atomic<bool> prompted{false};
  std::atomic<bool> dismissed{false};

 private:
  // A single vtable serves all three object paths, so calls are sorted by method name alone,
  // whatever path they arrive on.
  static void on_call(GDBusConnection* bus, const char*, const char* path, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer self_ptr) {
    auto* self = static_cast<SilentKeyring*>(self_ptr);
    const std::string m = method;
    if (m == "OpenSession") {
      const char* algorithm = nullptr;
      // "&s" borrows the algorithm string from params without copying it, and the nullptr skips
      // the variant argument.
      g_variant_get(params, "(&sv)", &algorithm, nullptr);
      if (std::string(algorithm) != "plain")
        return g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported", "plain only");
      // A plain session has an empty output value and a fixed session path. The client needs it
      // before it can send any secret.
      return g_dbus_method_invocation_return_value(
          call, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/s1"));
    }
    // Answering "/" means there is no default collection, which pushes the client on to
    // CreateCollection.
    if (m == "ReadAlias") return g_dbus_method_invocation_return_value(call, g_variant_new("(o)", "/"));
    if (m == "CreateCollection") {
      self->collection_asked = true;
      // A "/" collection together with a real prompt path means the collection only exists once
      // that prompt completes.
      return g_dbus_method_invocation_return_value(call, g_variant_new("(oo)", "/", kPromptPath));
    }
    // Items can never be created here. The error names the path the CreateItem call was sent to.
    if (m == "CreateItem")
      return g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.Secret.Error.NoSuchObject", path);
    if (m == "Prompt") {
      // Prompt returns at once and Completed is never sent, so the client only gets out by its own
      // time bound.
      self->prompted = true;  // and never completes
      return g_dbus_method_invocation_return_value(call, nullptr);
    }
    if (m == "Dismiss") {
      self->dismissed = true;
      g_dbus_method_invocation_return_value(call, nullptr);
      // The method reply goes out first, then Completed with dismissed set to TRUE. The null
      // destination broadcasts the signal to anyone watching the prompt path.
      g_dbus_connection_emit_signal(bus, nullptr, kPromptPath, "org.freedesktop.Secret.Prompt", "Completed",
                                    g_variant_new("(bv)", TRUE, g_variant_new_object_path("/")), nullptr);
      return;
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  // Every property read returns an empty object-path array, so the Collections property lists
  // nothing.
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
    return g_variant_new_objv(nullptr, 0);
  }

  // The context is pushed as the thread default before the objects are registered. GDBus calls
  // on_call in the thread-default context of the thread that registered, so this loop is the one
  // that answers.
  void run(std::promise<bool>& ready) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    g_autoptr(GError) error = nullptr;
    // This is a separate connection to the session bus address with its own unique name. The flags
    // make it authenticate and say Hello to the bus, which it needs before it can own a name.
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         static_cast<GDBusConnectionFlags>(
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, &error)
                                   : nullptr;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool ok = bus && node;
    if (ok) {
      // The vtable is static because GDBus keeps the pointer for as long as the registrations
      // last. Property writes have no handler.
      static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
      ok = g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0], &vtable, this,
                                             nullptr, nullptr) &&
           g_dbus_connection_register_object(bus, "/org/freedesktop/secrets/aliases/default", node->interfaces[1],
                                             &vtable, this, nullptr, nullptr) &&
           g_dbus_connection_register_object(bus, kPromptPath, node->interfaces[2], &vtable, this, nullptr,
                                             nullptr);
      // The call is made synchronously on the new connection before the loop runs. A missing reply
      // leaves reply at 0, which counts as failure.
      g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
          nullptr, nullptr);
      guint32 reply = 0;
      if (owned) g_variant_get(owned, "(u)", &reply);
      ok = ok && reply == 1;  // primary owner
    }
    // The loop exists only on success, and the destructor decides whether to quit based on loop_.
    if (ok) loop_ = g_main_loop_new(context_, FALSE);
    // loop_ is set before set_value, and the promise/future pair makes that write visible to the
    // destructor on the test thread.
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // The context is popped from this thread's default stack before its last reference is dropped.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // ok_ holds the result run reported: bus connected, objects registered and name owned.
  bool ok_ = false;
};

// The predicate is polled at most 200 times, 50 ms apart (about 10 s), then checked one last time
// so the final state decides the result.
template <class Pred>
bool soon(Pred pred) {
  for (int i = 0; i < 200 && !pred(); ++i) std::this_thread::sleep_for(50ms);
  return pred();
}

TEST(KeyringPrompt, APromptNobodyAnswersEndsTheCallAndLaterCallsAnswer) {
  const char* no_keyring = std::getenv("ORVIX_NO_KEYRING");
  if (!no_keyring || !*no_keyring) GTEST_SKIP() << "needs ORVIX_NO_KEYRING=1 session.sh";
  SilentKeyring keyring;
  ASSERT_TRUE(keyring.ok());
  // 300ms is the bound the store is given. The test only requires that the write comes back within
  // 30 s.
  std::shared_ptr<orvix::CredentialStore> store = orvix::shell::make_keyring_store(300ms);

  // A broken bound fails here instead of hanging the suite.
  auto done = std::make_shared<std::promise<orvix::Result<void>>>();
  // The promise is held by a shared_ptr because the detached thread may outlive this test if the
  // write hangs. The lambda copies both store and done so they stay alive with it.
  auto stored = done->get_future();
  // Detaching means a write that never returns cannot block the test's exit; only the 30 s wait
  // below can fail.
  std::thread([store, done] { done->set_value(orvix::secrets::write_secret(*store, "key:p", "sk")); }).detach();
  ASSERT_EQ(stored.wait_for(30s), std::future_status::ready);
  auto r = stored.get();
  // The test expects the abandoned prompt to turn into KEYRING_UNAVAILABLE, not KEY_LOCKED.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "KEYRING_UNAVAILABLE");
  EXPECT_TRUE(keyring.collection_asked);
  EXPECT_TRUE(keyring.prompted);
  // Dismiss is handled on the service thread after the write has already returned, so it is polled
  // for instead of checked once.
  EXPECT_TRUE(soon([&] { return keyring.dismissed.load(); }));  // the prompt is taken down, not left open

  // A later read gets a real answer from the same store: no entry, because ReadAlias still reports
  // no default collection.
  auto read = orvix::secrets::read_secret(*store, "key:p");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(*read);
}

}  // namespace
