/*
 * Connects the page's secret commands and other native code to a CredentialStore, with read_secret
 * and write_secret as the only path to it. Read failures all become KEY_LOCKED. Write and delete
 * failures become KEY_LOCKED when the store could not be opened, and KEYRING_UNAVAILABLE
 * otherwise. A missing entry reads as nothing rather than as an error, and writing nothing or an
 * empty value deletes the entry.
 */
#include "secrets/secrets.h"

#include <array>

#include "base/random.h"

namespace orvix::secrets {
namespace {

using Status = CredentialStore::Status;

// check_secret_name rejects this name, so the page reaches the entry only through
// secrets_data_key; wipe_secrets deletes it.
constexpr std::string_view kDataKeyName = "dataKey";
constexpr const char* kRefused = "Không được phép.";

bool name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Base64 with '=' padding: each 3 bytes become 4 characters, and 1 or 2 trailing bytes become 2 or
// 3 characters padded to 4.
std::string base64(const unsigned char* data, std::size_t len) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // (len + 2) / 3 * 4 is the exact padded length: 32 bytes give (34 / 3) * 4 = 44, which is 10
  // full groups (40) plus 3 characters and one '='.
  out.reserve((len + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (len - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (len - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

bool check_secret_name(std::string_view name) {
  if (name == "apiKey") return true;
  constexpr std::string_view kPrefix = "key:";
  if (!name.starts_with(kPrefix)) return false;
  const std::string_view rest = name.substr(kPrefix.size());
  // "key:main" passes, while "key:" and a 65-byte rest fail; "mcp:" names never pass, so
  // secrets_get and secrets_set cannot reach them.
  if (rest.empty() || rest.size() > 64) return false;
  for (char c : rest)
    if (!name_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

Result<std::optional<std::string>> read_secret(CredentialStore& store,
                                               std::string_view name) {
  std::string value;
  // Unlike write_secret, both failure kinds end as KEY_LOCKED here.
  switch (store.lookup(name, value)) {
    case Status::Ok:
      return std::optional<std::string>(std::move(value));
    case Status::NotFound:
      return std::optional<std::string>();
    case Status::OpenFailed:
    case Status::Failed:
      break;
  }
  return err(kKeyLocked);
}

Result<void> write_secret(CredentialStore& store, std::string_view name,
                          std::optional<std::string_view> value) {
  // The session bus drops a message far above any real key; a shared bus
  // connection that is dropped would take every other user of it along.
  if (value && value->size() > kMaxSecretBytes) return err(kSecretTooLarge);
  // An empty value is never stored; like a missing one, it falls through to deleting the entry.
  if (value && !value->empty()) {
    switch (store.store(name, *value)) {
      case Status::Ok:
        return {};
      case Status::OpenFailed:
        return err(kKeyLocked);
      case Status::NotFound:
      case Status::Failed:
        break;
    }
    return err(kKeyringUnavailable);
  }
  switch (store.remove(name)) {
    case Status::Ok:
    // Deleting an entry that is not there counts as success, so wiping twice reports no failures.
    case Status::NotFound:
      return {};
    case Status::OpenFailed:
      return err(kKeyLocked);
    case Status::Failed:
      break;
  }
  return err(kKeyringUnavailable);
}

std::size_t wipe_secrets(CredentialStore& store, const std::vector<std::string>& providers,
                         const std::vector<std::string>& servers) {
  // Every name is tried even after an earlier one fails; the count covers them all.
  std::vector<std::string> names{std::string(kDataKeyName), "apiKey"};
  for (const auto& id : providers) names.push_back("key:" + id);
  for (const auto& id : servers) names.push_back("mcp:" + id);

  std::size_t failed = 0;
  for (const auto& name : names)
    if (!write_secret(store, name, std::nullopt)) ++failed;
  return failed;
}

json secrets_status() { return json{{"available", true}, {"backend", "os"}}; }

Result<json> secrets_get(CredentialStore& store, const std::string& name) {
  // A malformed name reads as absent, while secrets_set refuses it with an error.
  if (!check_secret_name(name)) return json(nullptr);
  auto value = read_secret(store, name);
  if (!value) return err(value.error());
  if (!*value) return json(nullptr);
  return json(std::move(**value));
}

Result<json> secrets_set(CredentialStore& store, const std::string& name,
                         const std::optional<std::string>& value) {
  if (!check_secret_name(name)) return err(kRefused);
  std::optional<std::string_view> text;
  if (value) text = *value;
  auto written = write_secret(store, name, text);
  if (!written) return err(written.error());
  return json(nullptr);
}

Result<json> secrets_data_key(CredentialStore& store) {
  // Any read error is returned before a key is made, so a locked store never has its key replaced;
  // only a confirmed absence creates one.
  auto existing = read_secret(store, kDataKeyName);
  if (!existing) return err(existing.error());
  if (*existing) return json(std::move(**existing));

  std::array<unsigned char, 32> bytes{};
  fill_random(bytes);
  std::string key = base64(bytes.data(), bytes.size());

  if (auto written = write_secret(store, kDataKeyName, key); !written) return err(written.error());
  return json(std::move(key));
}

}  // namespace orvix::secrets
