/*
 * Turns raw JSON server records into validated Server values and turns a pasted configuration into
 * a list of them. validate works through its steps in order and returns at the first broken rule:
 * nesting depth, transport, id, name and flags, then either the URL and headers or the command,
 * args and env, and last a combined size check. mcp_parse_import reads the text, picks the section
 * that holds the entries, reshapes each entry with import_server_entry, validates it and emits its
 * written form. Any failing entry ends the whole import. kLaunchers is shared by the launcher
 * check and its refusal message.
 */
#include "mcp/validate.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/random.h"
#include "mcp/bounds.h"
#include "mcp/message.h"
#include "net/net.h"
#include "text/unicode.h"
#include "url/url.h"

namespace orvix::mcp {
namespace {

// The only command base names a stdio server may use. They are compared after lowercasing and
// stripping one Windows suffix, and launcher_refusal lists them in this order.
constexpr std::array<std::string_view, 14> kLaunchers = {"node", "npx",    "npm",     "pnpm", "pnpx",
                                                         "yarn", "bun",    "bunx",    "deno", "python",
                                                         "python3", "uv", "uvx", "docker"};

constexpr const char* kUrlRefusal =
    "URL phải dùng https:// (http:// chỉ dùng cho máy cục bộ hoặc mạng nội bộ) và không chứa tên đăng nhập.";

// Gives a pointer into `raw`, or nullptr when `raw` is not an object or lacks `key`, so callers
// can test presence and type in one expression.
const json* member(const json& raw, const char* key) {
  if (!raw.is_object()) return nullptr;
  auto it = raw.find(key);
  return it == raw.end() ? nullptr : &*it;
}

// Anything that is not a string reads as empty, so "name": 5 is treated like a missing name.
std::string text_of(const json* v) {
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Non-string values become compact JSON text, with bad UTF-8 replaced instead of throwing: 8080
// gives "8080" and true gives "true".
std::string value_text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing or non-object value gives an empty map. Each member's value is stored as text by
// value_text_of.
StringMap map_of(const json* v) {
  StringMap map;
  if (!v || !v->is_object()) return map;
  for (const auto& [key, value] : v->items()) map[key] = value_text_of(value);
  return map;
}

// Builds "mcp-", then the epoch milliseconds (a clock before the epoch counts as 0), then "-" and
// random_hex(2).
std::string new_id() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return "mcp-" + std::to_string(ms < 0 ? 0 : ms) + "-" + random_hex(2);
}

// Takes the part after the last "/" or "\", lowercases it and strips at most one suffix before an
// exact match. "C:\Tools\NPX.CMD" becomes "npx" and passes, while "npx.cmd.exe" becomes "npx.cmd"
// and fails.
bool allowed_launcher(std::string_view command) {
  const auto slash = command.find_last_of("/\\");
  std::string base = text::ascii_lower(slash == std::string_view::npos ? command : command.substr(slash + 1));
  for (std::string_view suffix : {".exe", ".cmd", ".bat"}) {
    if (base.size() >= suffix.size() && base.ends_with(suffix)) {
      base.resize(base.size() - suffix.size());
      break;
    }
  }
  for (auto name : kLaunchers)
    if (base == name) return true;
  return false;
}

// A bare name with no separator passes. A path must start with "/", with "\\", or with one
// character, a colon and a slash, as in "C:/bin/node". So "./npx" and "bin/node" fail.
bool absolute_if_path(std::string_view c) {
  if (c.find_first_of("/\\") == std::string_view::npos) return true;
  if (c.starts_with("/") || c.starts_with("\\\\")) return true;
  return c.size() >= 3 && c[1] == ':' && (c[2] == '\\' || c[2] == '/');
}

// A variable name the environment can carry.
bool env_name_ok(const std::string& name) { return name.find_first_of(std::string_view("=\0", 2)) == std::string::npos; }

// The depth check comes before any member is read. Members the steps do not name are ignored.
Result<Server> validate(const json& raw, const RecordLimits& limits) {
  if (value_nests_deeper(raw, limits.depth)) return err("Định dạng không đúng.");
  Server s;
  // 1. Transport.
  const json* transport = member(raw, "transport");
  // Only the exact string "http" selects a remote server. A missing value, "HTTP" or a non-string
  // all mean stdio.
  const bool http = transport && transport->is_string() && transport->get<std::string>() == "http";
  s.transport = http ? "http" : "stdio";
  // 2. Id.
  const std::string id_text = text_of(member(raw, "id"));
  const std::string_view id = text::trim_white_space(id_text);
  // A blank or whitespace-only id is generated. The length limit applies to generated ids too.
  s.id = id.empty() ? new_id() : std::string(id);
  if (s.id.size() > limits.id_bytes)
    return err("Mã máy chủ quá dài (tối đa " + std::to_string(limits.id_bytes) + " byte).");
  // 3. Name.
  const std::string name_text = text_of(member(raw, "name"));
  // Never half of a flag or an emoji sequence, which would be saved broken.
  s.name = std::string(text::first_whole_chars(text::trim_white_space(name_text), 60));
  // Empty here means missing or whitespace-only, because the name was trimmed first.
  if (s.name.empty()) return err("Thiếu tên máy chủ.");
  // 4. Flags.
  const json* enabled = member(raw, "enabled");
  // A missing or non-boolean value falls back to the default, so the string "false" still leaves
  // the server enabled.
  s.enabled = enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
  const json* auto_approve = member(raw, "autoApprove");
  s.autoApprove = auto_approve && auto_approve->is_boolean() ? auto_approve->get<bool>() : false;

  if (http) {
    // 5. Remote server.
    const std::string url_text = text_of(member(raw, "url"));
    std::optional<url::Url> u;
    // A URL over the byte limit never reaches check_origin_url and gets the same refusal as a bad
    // scheme. The stored URL is the parser's href(), not the raw text.
    if (url_text.size() <= limits.url_bytes) u = net::check_origin_url(url_text);
    if (!u) return err(kUrlRefusal);
    s.url = u->href();
    // Non-string header values are kept as their JSON text. The count is checked after conversion.
    s.headers = map_of(member(raw, "headers"));
    if (s.headers->size() > limits.map_entries)
      return err("Quá nhiều header (tối đa " + std::to_string(limits.map_entries) + ").");
  } else {
    // 6. Child process.
    const std::string command_text = text_of(member(raw, "command"));
    const std::string command(text::trim_white_space(command_text));
    if (command.empty()) return err("Thiếu lệnh chạy.");
    if (command.size() > limits.command_bytes)
      return err("Lệnh chạy quá dài (tối đa " + std::to_string(limits.command_bytes) + " byte).");
    // The checks run in order: empty, then too long, then an unlisted launcher or a relative path.
    if (!allowed_launcher(command) || !absolute_if_path(command)) return err(launcher_refusal(command));
    s.command = command;
    std::vector<std::string> args;
    if (const json* a = member(raw, "args"); a && a->is_array()) {
      // An `args` that is not an array gives no arguments. More than 64 is refused, and each one
      // is cut to 4096 characters.
      if (a->size() > 64) return err("Quá nhiều tham số (tối đa 64).");
      for (const auto& item : *a) args.emplace_back(text::first_chars(value_text_of(item), 4096));
    }
    s.args = std::move(args);
    s.env = map_of(member(raw, "env"));
    if (s.env->size() > limits.map_entries)
      return err("Quá nhiều biến môi trường (tối đa " + std::to_string(limits.map_entries) + ").");
    // Environment names containing "=" or NUL are refused, but only after the entry count has
    // passed.
    for (const auto& [name, value] : *s.env)
      if (!env_name_ok(name)) return err("Tên biến môi trường \"" + name + "\" không hợp lệ.");
  }
  // The limit is compared in bytes but shown in whole KB by integer division: 65536 shows as 64.
  if (auto secrets = secrets_value(s); secrets && secrets->size() > limits.secret_bytes)
    return err("Biến môi trường và header quá dài (tối đa " + std::to_string(limits.secret_bytes / 1024) + " KB).");
  return s;
}

}  // namespace

// Joins kLaunchers with ", " in array order and quotes the command exactly as it was given.
std::string launcher_refusal(std::string_view command) {
  std::string names;
  for (auto name : kLaunchers) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "Lệnh \"" + std::string(command) + "\" không được phép. Chỉ dùng: " + names + ".";
}

// Public entry to the anonymous-namespace validate.
Result<Server> validate_server(const json& raw, const RecordLimits& limits) { return validate(raw, limits); }

// Either key makes the entry remote, even when its value is null, and "url" wins over "serverUrl".
// Missing keys become null, which validate treats as absent. No id is copied, so validate
// generates one.
json import_server_entry(const std::string& name, const json& entry) {
  auto get = [&](const char* key) -> json {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    return it == entry.end() ? json(nullptr) : *it;
  };
  const bool has_url = entry.is_object() && entry.contains("url");
  const bool has_server_url = entry.is_object() && entry.contains("serverUrl");
  json raw = json::object();
  raw["name"] = name;
  raw["transport"] = has_url || has_server_url ? "http" : "stdio";
  raw["command"] = get("command");
  raw["args"] = get("args");
  raw["env"] = get("env");
  raw["url"] = has_url ? get("url") : has_server_url ? get("serverUrl") : json(nullptr);
  raw["headers"] = get("headers");
  return raw;
}

// Where the reader stopped, for the user: lines and columns counted from 1,
// columns in characters; `byte` is the reader's 1-based index of the byte it
// failed on (one past the end when the text ended too soon).
std::string parse_failure_text(std::string_view text, std::size_t byte) {
  const std::size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "JSON không hợp lệ ở dòng " + std::to_string(line) + ", cột " + std::to_string(column) + ".";
}

Result<json> mcp_parse_import(const std::string& text, const RecordLimits& limits) {
  // Empty or whitespace-only text asks for a paste instead of reporting a parse position.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return err("Dán cấu hình JSON vào ô trên.");
  json root;
  // An object member given twice keeps its last value.
  const JsonRead read = read_json(text, limits.depth, root);
  // Too-deep input gets the generic format error with no position.
  if (read.status == JsonRead::Status::TooDeep) return err("Định dạng không đúng.");
  if (!read.ok()) return err(parse_failure_text(text, read.byte));
  const json* section = &root;
  // "mcpServers" is preferred over "servers". When neither exists, the root object itself is taken
  // as the map of entries.
  if (root.is_object()) {
    if (auto it = root.find("mcpServers"); it != root.end())
      section = &*it;
    else if (auto it2 = root.find("servers"); it2 != root.end())
      section = &*it2;
  }
  // A root array or scalar, or a chosen section that is not an object, is refused.
  if (!section->is_object()) return err("Định dạng không đúng.");
  json out = json::array();
  // In ascending byte order of the names.
  for (const auto* entry : fields_by_key(section->get_ref<const json::object_t&>())) {
    // The first invalid entry ends the import with its message. No partial list is returned.
    auto server = validate_server(import_server_entry(entry->first, entry->second), limits);
    if (!server) return err(server.error());
    out.push_back(written_form_declared(*server));
  }
  return out;
}

}  // namespace orvix::mcp
