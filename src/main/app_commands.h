#pragma once
#include <string>
#include <vector>

#include "base/result.h"
#include "main/dispatcher.h"
#include "platform/host.h"

namespace orvix::app {

// The setup hook, on the UI thread once the window exists: connects the MCP
// manager to the host and loads the servers (on the credential worker, as
// every credential-store call).
void setup_hook(Context& ctx);
// The exit run event: stops every MCP session and, within the kill grace,
// every child process, so none outlives the app.
void exit_hook(Context& ctx);

json app_info();
bool app_copy(Host& host, const std::string& text);
Result<json> app_wipe(Host& host, mcp::State& mcp, const std::vector<std::string>& providers,
                      const std::vector<std::string>& servers);

}  // namespace orvix::app
