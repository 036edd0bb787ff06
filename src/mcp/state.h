#pragma once
// The MCP manager's state. Until servers can be configured it stays empty,
// and the list answers that truthfully.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvix::mcp {

class State {
 public:
  std::mutex mu;
  std::vector<nlohmann::ordered_json> servers;
  std::map<std::string, std::uint64_t> generations;
  bool config_unreadable = false;
};

// Setup hook: loads the configured servers and starts their connections.
void load_servers(State& state);
// Exit handler: signals every live session to stop; waits for nothing.
void stop_all_servers(State& state);
// The ServerView list.
nlohmann::ordered_json mcp_list(State& state);

}  // namespace orvix::mcp
