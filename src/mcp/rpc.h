#pragma once
// JSON-RPC 2.0 sessions of our MCP client, over any transport. Everything
// here runs on the reactor thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "mcp/reactor.h"
#include "mcp/server.h"

namespace orvix::mcp {

// What went wrong, in a sentence for the user and a rendering for debugging.
struct Failure {
  std::string description;
  std::string detail;
};

// Moves whole JSON-RPC messages. Callbacks of the sink run on the reactor
// thread; none runs after close().
class Transport {
 public:
  struct Sink {
    std::function<void(json message)> message;
    // The transport has ended on its own (the peer went away, or broke a bound).
    std::function<void(const Failure&)> closed;
    // One request could not be delivered or answered (HTTP: its POST failed).
    std::function<void(const json& id, const Failure&)> request_failed;
  };
  virtual ~Transport() = default;
  virtual void start(Sink sink) = 0;
  virtual void send(const json& message) = 0;
  // Orderly end; idempotent.
  virtual void close() = 0;
  // The protocol revision the handshake agreed on.
  virtual void set_protocol_version(const std::string&) {}
  // Nobody waits for this request's answer any more.
  virtual void forget(const json&) {}
};

struct Reply {
  enum class Kind { Result, Failed, TimedOut };
  Kind kind = Kind::Failed;
  json result;
  Failure failure;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = Reactor::Clock;

  Session(Reactor& reactor, std::shared_ptr<Transport> transport);
  ~Session();
  void start();
  // `done` runs exactly once: with the result, the failure, or at the deadline.
  void request(const std::string& method, json params, Clock::time_point deadline, std::function<void(Reply)> done);
  void notify(const std::string& method, json params);
  // Fails what is pending with `why` and closes the transport.
  void close(const Failure& why);
  bool closed() const { return closed_; }

 private:
  struct Pending {
    std::string method;
    Reactor::Id timer = 0;
    std::function<void(Reply)> done;
  };
  void on_message(json message);
  void on_response(const json& message);
  void on_request(const json& message);
  void finish(std::int64_t id, Reply reply);
  void fail_all(const Failure& why);

  Reactor& reactor_;
  std::shared_ptr<Transport> transport_;
  std::int64_t next_id_ = 0;
  std::map<std::int64_t, Pending> pending_;
  bool closed_ = false;
  Failure closed_why_;
};

}  // namespace orvix::mcp
