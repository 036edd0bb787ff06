/*
 * Turns what MCP servers send into what the app shows and offers. Tool names are cleaned into
 * ASCII keys under a server prefix. Call results are flattened into one capped text. A server's
 * standard error is kept as a bounded, decoded tail, and a one-line hint is picked from it for
 * error messages. StderrTail is the only shared state here; its mutex lets append and text run on
 * different threads.
 */
#include "mcp/tools.h"

#include <set>

#include "text/unicode.h"
#include "text/utf8.h"

namespace orvix::mcp {
namespace {

bool word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Matches only where neither neighbour is a word character: "401" is found in "http 401:" but not
// in "14010", where the match at position 1 follows the digit '1'.
bool has_word(std::string_view text, std::string_view word) {
  for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
    const bool left = pos == 0 || !word_char(text[pos - 1]);
    const std::size_t end = pos + word.size();
    const bool right = end == text.size() || !word_char(text[end]);
    if (left && right) return true;
  }
  return false;
}

// A part that is not an object, or has no string type, becomes "[]". An unknown type t becomes
// "[t]". A resource prefers its inline text, then falls back to its uri.
std::string content_part(const json& item) {
  const json* type = nullptr;
  if (item.is_object())
    if (auto it = item.find("type"); it != item.end()) type = &*it;
  if (!type || !type->is_string()) return "[]";
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "text") {
    auto it = item.find("text");
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  if (t == "image") return "[ảnh do công cụ trả về — app chưa hiển thị]";
  if (t == "resource") {
    const json* resource = nullptr;
    if (auto it = item.find("resource"); it != item.end() && it->is_object()) resource = &*it;
    if (resource) {
      if (auto text = resource->find("text"); text != resource->end() && text->is_string())
        return text->get<std::string>();
    }
    std::string uri;
    if (resource)
      if (auto u = resource->find("uri"); u != resource->end() && u->is_string()) uri = u->get<std::string>();
    return "[tài nguyên " + uri + "]";
  }
  return "[" + t + "]";
}

}  // namespace

// Decomposing first lets an accented letter keep its ASCII base letter. Every other character, or
// a byte that is not valid UTF-8, becomes an underscore, and runs of them collapse into one. For
// example, "café!" decomposes to "cafe" plus a two-byte combining mark, which becomes "_"; the "!"
// then finds '_' already last, so the result is "cafe_".
std::string sanitize_tool_name(std::string_view name) {
  const std::string decomposed = text::nfd(name);
  std::string out;
  out.reserve(decomposed.size());
  for (std::size_t i = 0; i < decomposed.size();) {
    std::size_t partial = 0;
    std::size_t len = text::valid_char_at(decomposed, i, partial);
    // An invalid byte counts as one character, so the loop always moves forward.
    if (len == 0) len = 1;
    const char c = decomposed[i];
    const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '_' || c == '-');
    if (keep)
      out += c;
    else if (out.empty() || out.back() != '_')
      out += '_';
    i += len;
  }
  return out;
}

json tool_infos(const std::string& server_name, const json& tools) {
  json out = json::array();
  if (!tools.is_array()) return out;
  // The prefix is at most 20 cleaned bytes plus "__", and the cut is byte-exact because the
  // cleaned name is ASCII.
  const std::string prefix = sanitize_tool_name(server_name).substr(0, 20) + "__";
  std::set<std::string> keys;
  for (const auto& tool : tools) {
    if (!tool.is_object()) continue;
    auto name = tool.find("name");
    if (name == tool.end() || !name->is_string()) continue;
    // Cleaned names are ASCII: bytes and characters agree in the cut.
    std::string key = (prefix + sanitize_tool_name(name->get_ref<const std::string&>())).substr(0, 64);
    // When two tools clean and cut to the same key, only the first is listed; the later one is
    // dropped.
    if (!keys.insert(key).second) continue;
    json info = json::object();
    info["key"] = std::move(key);
    info["name"] = *name;
    auto description = tool.find("description");
    info["description"] = description != tool.end() && description->is_string() ? *description : json("");
    auto schema = tool.find("inputSchema");
    // A tool without a schema is offered as taking an object with no properties.
    info["inputSchema"] = schema != tool.end() ? *schema : json{{"type", "object"}, {"properties", json::object()}};
    out.push_back(sorted_keys(info));
  }
  return out;
}

// A non-empty content array wins over structuredContent. isError is true only for a boolean true.
CallResult flatten_result(const json& result, std::size_t max_chars) {
  CallResult out;
  const json* content = nullptr;
  const json* structured = nullptr;
  if (result.is_object()) {
    if (auto it = result.find("isError"); it != result.end()) out.isError = it->is_boolean() && it->get<bool>();
    if (auto it = result.find("content"); it != result.end()) content = &*it;
    if (auto it = result.find("structuredContent"); it != result.end()) structured = &*it;
  }
  if (content && content->is_array() && !content->empty()) {
    bool first = true;
    for (const auto& item : *content) {
      if (!first) out.text += '\n';
      first = false;
      out.text += content_part(item);
    }
  } else if (structured && !structured->is_null()) {
    out.text = sorted_keys(*structured).dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    out.text = "(không có nội dung)";
  }
  // The cut counts characters, not bytes. The marker is added after the cut, so the final text can
  // run past max_chars.
  const std::string_view kept = text::first_chars(out.text, max_chars);
  if (kept.size() < out.text.size()) {
    out.text.resize(kept.size());
    out.text += "\n…[đã cắt bớt]";
  }
  return out;
}

void StderrTail::append(std::string_view bytes) {
  // Only the end can be kept: decode from the first character that starts
  // within the last `cap_` + 3 bytes, which gives the same tail as decoding it all.
  if (bytes.size() > cap_ + 3) {
    bytes.remove_prefix(bytes.size() - cap_ - 3);
    for (int i = 0; i < 3 && !bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0xC0) == 0x80; ++i)
      bytes.remove_prefix(1);
  }
  const std::string decoded = text::decode_utf8_lossy(bytes);
  std::lock_guard lock(mu_);
  text_ += decoded;
  // The cut moves forward past continuation bytes, so the kept text never starts mid-character and
  // can end up shorter than cap_. For example, with cap_ 10 and 12 bytes held, the cut starts at
  // byte 2.
  if (text_.size() <= cap_) return;
  std::size_t cut = text_.size() - cap_;
  while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
  text_.erase(0, cut);
}

std::string StderrTail::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

std::string connection_error_text(const StderrTail& tail) { return connection_error_text(tail.text()); }

// Picks the last non-blank line that holds one of the words, compared in ASCII lower case; if none
// does, it picks the last line. The answer is " (line)", ready to append, or empty when nothing is
// left. For example, "Error: x\n  at foo" gives " (Error: x)".
std::string connection_error_text(std::string_view text) {
  text = text::trim_white_space(text);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = text::trim_white_space(line);  // also drops the carriage return of a CRLF
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return "";
  std::string_view chosen = lines.back();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string lower = text::ascii_lower(*it);
    bool telling = false;
    for (std::string_view word : {"error", "cannot", "not found", "enoent", "denied"})
      telling = telling || lower.find(word) != std::string::npos;
    if (telling) {
      chosen = *it;
      break;
    }
  }
  return " (" + std::string(chosen) + ")";
}

// "401" counts only as a whole word. Any other text is returned cut to 300 characters.
std::string auth_error_text(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower.find("authrequired") != std::string::npos || lower.find("authorization required") != std::string::npos ||
      lower.find("unauthorized") != std::string::npos || has_word(lower, "401"))
    return "Bản Linux chưa hỗ trợ đăng nhập OAuth; dùng header Authorization.";
  return std::string(text::first_chars(text, 300));
}

}  // namespace orvix::mcp
