#pragma once
// The one door from the page to the native side: 27 named commands, their
// argument binding and where each runs.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/workers.h"
#include "platform/host.h"

namespace orvix::net {
class State;
}
namespace orvix::mcp {
class State;
}

namespace orvix {

// A command's answer: its value or its error text. May be called from any
// thread; the channel takes only the first call.
using ReplyFn = std::function<void(Result<json>)>;

// What a command can reach besides its arguments.
struct Context {
  Host& host;
  net::State& net;
  mcp::State& mcp;
  TaskPool& tasks;        // commands that may wait (dialogs, servers, child processes)
  SerialWorker& keyring;  // credential-store work, in arrival order
};

// A call's arguments as the dispatcher receives them: a JSON value, or a raw
// byte payload (which the page never sends; every key then fails to bind).
class Payload {
 public:
  Payload(json value) : value_(std::move(value)) {}
  static Payload raw_bytes() {
    Payload p(json::object());
    p.raw_ = true;
    return p;
  }
  const json& value() const { return value_; }
  bool raw() const { return raw_; }

 private:
  json value_;
  bool raw_ = false;
};

// Returns whether the name is a command; an unhandled call gets no reply
// from here (the channel answers command_not_found).
bool dispatch_command(Context& ctx, std::string_view name, Payload payload, ReplyFn reply);

// "Command {name} not found".
std::string command_not_found(std::string_view name);

}  // namespace orvix
