#pragma once
// The one door from the page to the native side: 27 named commands, their
// argument binding and where each runs.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.h"
#include "main/workers.h"
#include "net/req.h"
#include "shell/credentials.h"

namespace orvix::net {
class State;
}
namespace orvix::mcp {
class State;
}

namespace orvix {

using json = nlohmann::ordered_json;

// What the commands need of the platform. The GTK shell implements it; tests
// implement it without a display.
class Host {
 public:
  virtual ~Host() = default;
  // UI thread only.
  virtual bool copy_text(const std::string& text) = 0;
  // The per-user application data folder, or nothing when it cannot be named.
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  // Any thread; delivered to the page in call order.
  virtual void emit(const std::string& event, json payload) = 0;
  virtual shell::CredentialStore& credentials() = 0;
  // The user's Downloads folder, when the platform names one.
  virtual std::optional<std::filesystem::path> downloads_dir() = 0;
  // Shows the system's save dialog and blocks until the user closes it; never
  // call it on the UI thread. Nothing: cancelled. An error: the chosen entry
  // is not a file-system path.
  virtual Result<std::optional<std::filesystem::path>> save_dialog(
      const std::string& default_name, const std::optional<std::filesystem::path>& start_folder) = 0;
  // UI thread only. Opens the file with the default application for its
  // type, without waiting for it; never through a shell.
  virtual Result<void> open_file(const std::filesystem::path& path) = 0;
};

// A command's answer: its value or its error text. May be called from any thread, exactly once.
using ReplyFn = std::function<void(Result<json>)>;

struct Context {
  Host& host;
  net::State& net;
  mcp::State& mcp;
  TaskPool& tasks;        // the six asynchronous commands
  SerialWorker& keyring;  // credential-store work, in arrival order
};

// Returns whether the name is a command; an unhandled call gets no reply
// from here (the shell answers "Command {} not found").
bool dispatch_command(Context& ctx, std::string_view name, json payload, bool raw_payload, ReplyFn reply);

// "Command {name} not found".
std::string command_not_found(std::string_view name);

}  // namespace orvix
