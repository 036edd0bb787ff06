#pragma once
// Tool lists as the page and the model see them, tool results as text, and
// the texts a failed connection shows.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/server.h"

namespace orvix::mcp {

// NFD, then ASCII letters, digits, "_" and "-" kept and every run of other
// characters turned into one "_".
std::string sanitize_tool_name(std::string_view name);

// ToolInfo objects {key, name, description, inputSchema} of the listed tools
// (objects with a string "name"; others are skipped), in the server's order,
// as the views show them: the keys of every object in ascending byte order,
// also inside the schema. A tool whose key an earlier one already has is
// dropped.
json tool_infos(const std::string& server_name, const json& tools);

struct CallResult {
  bool isError = false;
  std::string text;
  json to_json() const { return json{{"isError", isError}, {"text", text}}; }
};

// A tools/call result flattened to one text, cut to `max_chars` characters;
// structured content is written with its keys in ascending byte order.
CallResult flatten_result(const json& result, std::size_t max_chars = 30000);

// The last 2000 bytes (by default) of a child's standard error.
class StderrTail {
 public:
  explicit StderrTail(std::size_t cap = 2000) : cap_(cap) {}
  // One chunk as read, decoded on its own.
  void append(std::string_view bytes);
  std::string text() const;

 private:
  std::size_t cap_;
  mutable std::mutex mu_;
  std::string text_;
};

// " (" + the telling line of the tail + ")", or "" when it holds no line.
std::string connection_error_text(const StderrTail& tail);
std::string connection_error_text(std::string_view text);

// The sign-in message for an authorization failure, else the text cut to 300 characters.
std::string auth_error_text(std::string_view text);

}  // namespace orvix::mcp
