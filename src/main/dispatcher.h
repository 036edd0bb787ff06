#pragma once
// The one door from the page to the native side: 27 named commands, their
// argument binding and where each runs.
#include <functional>
#include <optional>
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

// A call's arguments: the JSON text as the page sent it, read (within the
// bounds of main/message.h) where the command runs, so a large argument of a
// task is never read on the UI thread; or a value built already (tests); or
// a raw byte payload, which the page never sends (every key then fails to
// bind).
class Payload {
 public:
  Payload(json value) : value_(std::move(value)) {}
  static Payload text(std::string json_text);
  static Payload raw_bytes();

  // Reads the text (once).
  Result<const json*> read();
  bool raw() const { return raw_; }

 private:
  Payload() = default;
  json value_;
  std::optional<std::string> text_;
  bool raw_ = false;
};

// Returns whether the name is a command; an unhandled call gets no reply
// from here (the channel answers "Command {name} not found").
bool dispatch_command(Context& ctx, std::string_view name, Payload payload, ReplyFn reply);

}  // namespace orvix
