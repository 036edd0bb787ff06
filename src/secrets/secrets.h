#pragma once
// Secrets in the operating system's credential store: the page's four
// commands, the entry-name rule, and the operations other native code uses.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/credentials.h"

namespace orvix::secrets {

using json = nlohmann::ordered_json;

inline constexpr const char* kKeyLocked = "KEY_LOCKED";
inline constexpr const char* kKeyringUnavailable = "KEYRING_UNAVAILABLE";
// A key, or a server's variables and headers, is far below this.
inline constexpr std::size_t kMaxSecretBytes = 64'000;
inline constexpr const char* kSecretTooLarge = "Giá trị quá lớn để lưu vào kho khóa (tối đa 64 KB).";

// "apiKey", or "key:" followed by 1..64 of [A-Za-z0-9_-].
bool check_secret_name(std::string_view name);

Result<std::optional<std::string>> read_secret(CredentialStore& store, std::string_view name);
// A value over kMaxSecretBytes is refused before the store is reached.
Result<void> write_secret(CredentialStore& store, std::string_view name,
                          std::optional<std::string_view> value);
// Deletes dataKey, apiKey, key:<provider>..., mcp:<server>...; returns the number that failed.
std::size_t wipe_secrets(CredentialStore& store, const std::vector<std::string>& providers,
                         const std::vector<std::string>& servers);

json secrets_status();
Result<json> secrets_get(CredentialStore& store, const std::string& name);
Result<json> secrets_set(CredentialStore& store, const std::string& name,
                         const std::optional<std::string>& value);
Result<json> secrets_data_key(CredentialStore& store);

}  // namespace orvix::secrets
