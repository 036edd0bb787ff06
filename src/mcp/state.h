#pragma once
// The MCP manager: the configured servers, the live state of each, and the
// commands over them. Commands run where the dispatcher puts them; connection
// work runs on the MCP reactor and never holds a worker thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "mcp/limits.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "platform/credentials.h"

namespace orvix::net {
class Engine;
}

namespace orvix::mcp {

class Connection;

// What the manager needs of the rest of the program. Set once, before the
// first command (the setup hook), and kept for the life of the process.
struct Env {
  std::function<std::optional<std::filesystem::path>()> data_dir;
  // Sends "mcp:changed" with the view list; any thread; failures are ignored.
  std::function<void(json views)> changed;
  CredentialStore* credentials = nullptr;
  net::Engine* http = nullptr;  // the shared HTTP engine
};

struct RuntimeEntry {
  std::string status;  // "disabled", "connecting", "ready" or "error"
  std::string error;
  json tools = json::array();
  std::shared_ptr<Connection> peer;     // while "ready"
  std::shared_ptr<Connection> attempt;  // while "connecting": stopping the server ends it too
};

// Everything a connection task reaches after the command that started it
// has returned; tasks hold it weakly.
struct Manager {
  explicit Manager(const Limits& l) : limits(l) {}
  const Limits limits;
  Env env;
  std::mutex mu;  // guards the four fields below; never held with another lock or across a wait
  std::vector<Server> servers;
  std::map<std::string, RuntimeEntry> runtime;
  std::map<std::string, std::uint64_t> generations;
  bool config_unreadable = false;
};

class State {
 public:
  explicit State(const Limits& limits = {});
  // Stops every session and waits (a bounded time) for the child processes.
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void attach(Env env);
  Manager& manager() { return *manager_; }
  const std::shared_ptr<Manager>& manager_ptr() { return manager_; }

 private:
  std::shared_ptr<Manager> manager_;
};

// Setup hook: reads the configuration and the servers' secrets, then starts
// every server. Reports nothing.
void load_servers(State& state);
// Exit handler: stops every live session, then waits (at most a second
// beyond the grace period) for the keepers to end every process the servers
// started.
void stop_all_servers(State& state);
// The reset of the application's wipe: every session stopped, the list
// emptied in memory, "mcp:changed" sent.
void wipe_servers(State& state);

// The ServerView list: each view's keys in ascending byte order.
json server_views(State& state);

// The commands. Their replies are the view list (or the call result).
json mcp_list(State& state);
Result<json> mcp_upsert(State& state, const json& server);
Result<json> mcp_remove(State& state, const std::string& id);
json mcp_reconnect(State& state, const std::string& id);
json mcp_sign_out(State& state, const std::string& id);

// A tool call. It returns at once; `done` runs once, on the MCP reactor
// thread when the call was sent, else here. Nothing waits for the server.
void mcp_call_async(State& state, const std::string& server_id, const std::string& name, std::optional<json> args,
                    std::function<void(CallResult)> done);

// The configuration file; the caller holds the manager's lock.
Result<std::filesystem::path> servers_config_path(const Manager& m);
// Writes `servers` as the whole list; the caller puts them into `m.servers`
// only once this succeeded, so memory never holds what the disk refused.
Result<void> save_servers(const Manager& m, const std::vector<Server>& servers);
// Fills `servers` from the file and the credential store; answers a copy.
std::vector<Server> read_config(Manager& m);

}  // namespace orvix::mcp
