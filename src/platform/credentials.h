#pragma once
// The credential store as the native modules see it: named text entries under
// the application's service name. The platform back end provides the real
// one; tests use an in-memory store.
#include <memory>
#include <string>
#include <string_view>

namespace orvix {

class CredentialStore {
 public:
  enum class Status {
    Ok,
    NotFound,    // lookup or delete found no entry
    OpenFailed,  // the store or the entry could not be opened (locked, no service)
    Failed,      // the store was reached but the operation failed
  };

  virtual ~CredentialStore() = default;
  // Any thread, but callers keep to one at a time (the credential worker).
  virtual Status lookup(std::string_view name, std::string& value) = 0;
  virtual Status store(std::string_view name, std::string_view value) = 0;
  virtual Status remove(std::string_view name) = 0;
};

// The operating system's store, from the platform back end.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace orvix
