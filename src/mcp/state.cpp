#include "mcp/state.h"

namespace orvix::mcp {

void load_servers(State&) {}

void stop_all_servers(State& state) {
  std::lock_guard lock(state.mu);
}

nlohmann::ordered_json mcp_list(State& state) {
  std::lock_guard lock(state.mu);
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : state.servers) list.push_back(s);
  return list;
}

}  // namespace orvix::mcp
