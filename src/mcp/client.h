#pragma once
// One live MCP connection: opening the transport, the initialise handshake,
// the tool list and tool calls, with the time limits and error texts the page
// shows. Thread-safe handle; the work runs on the shared reactor.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "mcp/limits.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace orvix::net {
class Engine;
}

namespace orvix::mcp {

// The protocol revision announced, and those accepted from a server.
inline constexpr const char* kProtocolVersion = "2025-06-18";

class Connection {
 public:
  // `http` serves HTTP servers; it must outlive the connection's transfers
  // (the process-wide engine does).
  Connection(Server server, net::Engine* http, const Limits& limits);
  // Ends the session and closes its transport (a child process is stopped).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the transport, runs the handshake and lists every tool. `done` runs
  // once on the reactor thread with the listed tools (a JSON array, as the
  // server gave them) or the error text for the page.
  void open(std::function<void(Result<json> tools)> done);

  // Calls a tool; `done` runs once on the reactor thread. Arguments that are
  // not an object are not sent.
  void call(const std::string& name, json args, std::function<void(CallResult)> done);

  // Ends the connection; idempotent, never blocks.
  void cancel();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace orvix::mcp
