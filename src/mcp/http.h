#pragma once
// The streamable HTTP transport over the shared libcurl engine: every message
// is a POST whose answer is one JSON body or an event stream; a stream that
// ends before its answer is resumed with GET and Last-Event-ID after the
// server's retry delay. Redirects are never followed, so configured headers
// never reach another origin. The engine only hands bytes over; reading and
// parsing happen on the reactor thread.
#include <memory>

#include "base/result.h"
#include "mcp/limits.h"
#include "mcp/rpc.h"
#include "net/engine.h"
#include "url/url.h"

namespace orvix::mcp {

// The header set of a server: names must be tokens, values free of control
// characters but tab (and of DEL); a name equal to an earlier one apart from
// case replaces its value. The errors are the texts the page shows.
Result<net::HeaderFields> build_headers(const StringMap& headers);

// Reactor thread only; the reactor must live as long as the process (shared_reactor).
std::shared_ptr<Transport> make_http_transport(Reactor& reactor, net::Engine& engine, url::Url endpoint,
                                               net::HeaderFields headers, const Limits& limits);

}  // namespace orvix::mcp
