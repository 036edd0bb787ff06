#pragma once
// Every server record that comes from the page passes through here: the
// server dialog's save and each entry of a pasted configuration.
#include <string>
#include <string_view>

#include "base/result.h"
#include "mcp/limits.h"
#include "mcp/server.h"

namespace orvix::mcp {

// The launcher message for a refused command.
std::string launcher_refusal(std::string_view command);

// Normalises a raw value (any JSON) into a Server, or answers the first rule it breaks.
Result<Server> validate_server(const json& raw, const RecordLimits& limits = {});

// One named entry of an imported configuration as a raw server object.
json import_server_entry(const std::string& name, const json& entry);

// mcp_parse_import: the validated servers in written form, keys in declared
// order, or the first failure. Stores and starts nothing.
Result<json> mcp_parse_import(const std::string& text, const RecordLimits& limits = {});

}  // namespace orvix::mcp
