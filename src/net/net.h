#pragma once
// Native network state shared by the relay and the streaming relay, and the
// commands over it. Nothing here touches GTK.
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.h"

namespace orvix::url {
struct Url;
}

namespace orvix::net {

using json = nlohmann::ordered_json;

class State;  // defined in net/state.h

// Built once at start-up, before the window exists. Aborts if the HTTP
// client cannot be built.
std::unique_ptr<State> new_net_state();

// https anywhere; http only for local hosts; no user info; a host present.
std::optional<url::Url> check_origin_url(std::string_view text);

// Replaces the allowed set; answers {"ok", "rejected"}.
json net_origins(State& state, const std::vector<std::string>& urls);

// Fires the cancel handle of a running stream, if any. Always answers null.
json net_abort(State& state, const std::string& id);

}  // namespace orvix::net

#include "net/req.h"

namespace orvix::net {

class CancelHandle;  // one-shot notification with one stored permit

// net_request: runs on a worker thread; every HTTP status is a normal reply.
Result<json> net_request(State& state, const Req& request);

// net_stream: the dispatcher registers the id for net_abort when the command
// is dispatched (UI thread, where net_abort runs), so a Stop pressed at once is
// never lost; the stream unregisters its own handle when it ends.
std::shared_ptr<CancelHandle> register_stream(State& state, const std::string& id);
void unregister_stream(State& state, const std::string& id, const std::shared_ptr<CancelHandle>& handle);
// Runs on a worker thread; emits "net:event" through `emit`; always answers a StreamResult.
json net_stream(State& state, const Req& request, std::shared_ptr<CancelHandle> cancel, const EventSink& emit);

// The same two commands without a waiting thread: they return at once and
// call `done` exactly once with the reply, on the HTTP engine's thread (or on
// the calling thread when the request cannot be built). A dispatcher can use
// these so that a long stream holds no worker; `done` must not block.
void net_request_async(State& state, const Req& request, std::function<void(Result<json>)> done);
void net_stream_async(State& state, const Req& request, std::shared_ptr<CancelHandle> cancel, EventSink emit,
                      std::function<void(json)> done);

}  // namespace orvix::net
