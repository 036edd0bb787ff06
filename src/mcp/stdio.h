#pragma once
// The child-process transport: one JSON message per line on the child's
// standard streams. Each child leads a process group of its own, so stopping
// it reaches what it started too: SIGTERM, then SIGKILL after a grace period.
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

// The child processes alive right now, so that the exit path can make sure
// none outlives the app.
class Children {
 public:
  void add(pid_t pid);
  // Under the same lock as kill_all: a pid is taken out before it is reaped,
  // so kill_all never signals a group whose number may have been reused.
  void remove(pid_t pid);
  std::size_t count() const;
  // Waits until every child is gone or `grace` has passed, then sends SIGKILL
  // to every group still there.
  void wait_or_kill(std::chrono::milliseconds grace);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<pid_t> pids_;
};

// Every MCP child of this process.
Children& shared_children();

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

// Starts the child and returns the transport over its pipes; the error is
// the operating system's text. Reactor thread only.
Result<std::shared_ptr<Transport>> spawn_stdio(Reactor& reactor, Children& children, const ChildCommand& command,
                                               std::shared_ptr<StderrTail> tail, const Limits& limits);

}  // namespace orvix::mcp
