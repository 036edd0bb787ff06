/*
 * Declares the app commands: platform and version info, copying a text of at most 5,000,000 bytes,
 * and wiping stored data and keys.
 */
#pragma once
#include <string>
#include <vector>

#include "base/result.h"
#include "main/dispatcher.h"
#include "platform/host.h"

namespace orvix::app {

json app_info();
bool app_copy(Host& host, const std::string& text);
Result<json> app_wipe(Host& host, mcp::State& mcp, const std::vector<std::string>& providers,
                      const std::vector<std::string>& servers);

}  // namespace orvix::app
