#pragma once
// The child-process transport: one JSON message per line on the child's
// standard streams. The server runs under a keeper of its own
// (orvix-mcp-keeper, see src/mcp/keeper.cpp), which ends every process the
// server starts, whatever group or session it moved to: when the transport
// closes (SIGTERM, then SIGKILL after the grace period), when the server
// ends, and when the app ends, however it ends.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "mcp/limits.h"
#include "mcp/rpc.h"
#include "mcp/tools.h"

namespace orvix::mcp {

// The keepers alive right now, so that the exit path can wait for them.
class Children {
 public:
  void add(pid_t pid);
  // Reaps the ended child, then takes it out: once the set is empty no
  // zombie of ours is left.
  void reap(pid_t pid);
  std::size_t count() const;
  // Waits until every keeper is gone or `patience` has passed. A keeper
  // still sweeping then finishes after the app has ended (it is never
  // killed: what it has not ended yet would escape).
  void wait_all(std::chrono::milliseconds patience);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<pid_t> pids_;
};

// Every MCP keeper of this process.
Children& shared_children();

// The keeper program: next to the app's binary in a build, in
// ../lib/orvix when installed. Empty when neither holds it.
const std::string& keeper_program();

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The names a child may inherit from our environment, in this order.
extern const char* const kChildEnvAllowlist[37];

// The child's whole environment: each allowed name that is set in `parent`
// (an environ-style list), then the record's pairs in ascending name order.
EnvList child_environment(const StringMap& record_env, char** parent);

// The file a command names: itself when it holds a "/", else the first
// executable of that name on `path` (the child's PATH).
Result<std::string> resolve_program(const std::string& command, const std::string& path);

struct ChildCommand {
  std::string program;  // as the record holds it; argv[0]
  std::vector<std::string> args;
  EnvList env;
};

// Starts the child under its keeper and returns the transport over its
// pipes; the error is the operating system's text. Reactor thread only: the
// keeper is told when the thread that started it ends, and this one lives
// as long as the app.
Result<std::shared_ptr<Transport>> spawn_stdio(Reactor& reactor, Children& children, const ChildCommand& command,
                                               std::shared_ptr<StderrTail> tail, const Limits& limits);

}  // namespace orvix::mcp
