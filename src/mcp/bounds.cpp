/*
 * Measures nesting with an explicit stack of node and depth pairs, so the check itself never
 * recurses.
 */
#include "mcp/bounds.h"

#include <utility>
#include <vector>

namespace orvix::mcp {

bool value_nests_deeper(const json& value, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    // A container at depth d opens level d + 1: with limit 1, [1] passes and [[1]] fails.
    if (depth + 1 > limit) return true;
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace orvix::mcp
