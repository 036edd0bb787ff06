#include "mcp/bounds.h"

#include <utility>
#include <vector>

namespace orvix::mcp {
namespace {

template <class J>
bool nests_deeper(const J& value, std::size_t limit) {
  std::vector<std::pair<const J*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

bool text_nests_deeper(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

bool value_nests_deeper(const nlohmann::json& value, std::size_t limit) { return nests_deeper(value, limit); }
bool value_nests_deeper(const nlohmann::ordered_json& value, std::size_t limit) { return nests_deeper(value, limit); }

}  // namespace orvix::mcp
