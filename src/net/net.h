#pragma once
// Native network state shared by the relay and the streaming relay, and the
// commands over it. Nothing here touches GTK.
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/req.h"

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

inline constexpr std::size_t kMaxResponseBytes = 32'000'000;
inline constexpr const char* kResponseTooLarge = "Phản hồi của máy chủ quá lớn (tối đa 32 MB).";

// A whole response as it came: the status and the body's bytes.
struct Response {
  long status = 0;
  std::string body;
};

// net_request: every HTTP status is a normal response; a body over
// kMaxResponseBytes fails. Returns at once and calls `done` exactly once, on
// the HTTP engine's thread (or on the calling thread when the request cannot
// be built); `done` must not block.
void net_request_async(State& state, const Req& request, std::function<void(Result<Response>)> done);

// The NetResponse reply {status, body as UTF-8 text}. Page-sized work: never
// on the engine's thread.
json response_json(Response response);

// net_stream: emits "net:event" through `sink` and answers a StreamResult
// through `done`, like net_request_async. The stream registers its Stop
// handle for net_abort before it returns, so a Stop sent right after the call
// is never lost; it unregisters that handle (and only that one) when it ends.
void net_stream_async(State& state, const Req& request, EventSink sink, std::function<void(json)> done);

}  // namespace orvix::net
