#pragma once
// The credential store as the native modules see it: named text entries under
// the application's service name. The back end (libsecret over the Secret
// Service) lives in keyring.cpp; nothing here depends on GTK.
#include <memory>
#include <string>
#include <string_view>

namespace orvix::shell {

class CredentialStore {
 public:
  enum class Status {
    Ok,
    NotFound,    // lookup or delete found no entry
    OpenFailed,  // the store or the entry could not be opened (locked, no service)
    Failed,      // the store was reached but the operation failed
  };

  virtual ~CredentialStore() = default;
  virtual Status lookup(std::string_view name, std::string& value) = 0;
  virtual Status store(std::string_view name, std::string_view value) = 0;
  virtual Status remove(std::string_view name) = 0;
};

// The real store: libsecret, default collection, schema app.orvix.desktop.Credential.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace orvix::shell
