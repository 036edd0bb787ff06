// Unlocks the session keyring's default collection without a prompter, for
// tests that lock it. session.sh creates the keyring with the password that
// `echo ""` writes: one newline; gnome-keyring's own interface takes it directly.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {
constexpr const char* kBus = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";

// Runs one blocking call on the secrets service with a ten-second timeout; on failure it prints
// the method and error and returns null, so callers only test for null.
GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBus, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "%s: %s\n", method, error->message);
    g_error_free(error);
  }
  return reply;
}
}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  // The unlock call needs the object path that the "default" alias points to.
  GVariant* alias = call(bus, kPath, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
  if (!alias) return 1;
  const char* collection = nullptr;
  // "&o" borrows the path from inside alias rather than copying it, so alias must outlive
  // collection.
  g_variant_get(alias, "(&o)", &collection);
  // The "plain" algorithm with empty input means the password travels as bare bytes, with no
  // session key to encrypt it.
  GVariant* opened = call(bus, kPath, "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (!opened) return 1;
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  static const char kPassword = '\n';
  GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, &kPassword, 1, 1);
  // The secret structure is (session, parameters, value, content type); plain sessions use empty
  // parameters.
  GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  GVariant* reply = call(bus, kPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                         "UnlockWithMasterPassword",
                         g_variant_new("(o(o@ay@ays))", collection, session, none, password, "text/plain"));
  // Exit status is 0 only when the unlock call returned a reply.
  return reply ? 0 : 1;
}
