// net_stream: one relayed request whose response reaches the page as
// "net:event" events while it arrives.
#include <memory>

#include "net/relay.h"
#include "net/state.h"
#include "text/utf8.h"

namespace orvix::net {
namespace {

constexpr const char* kCancelled = "Đã hủy.";
constexpr const char* kNoAnswer = "Máy chủ không phản hồi trong 2 phút.";

json failure(bool aborted, std::string error) {
  json r;
  r["ok"] = false;
  r["aborted"] = aborted;
  r["error"] = std::move(error);
  return r;
}

// Registered for net_abort: a newer stream of the same id replaces it.
std::shared_ptr<CancelHandle> register_stream(State& state, const std::string& id) {
  auto handle = std::make_shared<CancelHandle>();
  state.in_flight.with([&](auto& map) { map[id] = handle; });
  return handle;
}

void unregister_stream(State& state, const std::string& id, const std::shared_ptr<CancelHandle>& handle) {
  state.in_flight.with([&](auto& map) {
    auto it = map.find(id);
    if (it != map.end() && it->second == handle) map.erase(it);
  });
}

// What one stream carries from callback to callback on the engine thread.
struct Stream {
  State* state;
  std::string id;
  EventSink sink;
  std::function<void(json)> done;
  std::shared_ptr<CancelHandle> cancel;
  std::string pending;

  void event(const char* key, json value) {
    json payload;
    payload["id"] = id;
    payload[key] = std::move(value);
    try {
      sink.emit("net:event", std::move(payload));
    } catch (...) {
      // A failed emit is not the stream's failure.
    }
  }

  void text(bool final) {
    std::string t = text::split_complete_utf8(pending, final);
    if (!t.empty()) event("text", std::move(t));
  }

  void end(json result) {
    // A newer stream may have taken the same id; its Stop stays registered.
    unregister_stream(*state, id, cancel);
    event("end", true);
    done(std::move(result));
  }
};

}  // namespace

void net_stream_async(State& state, const Req& request, EventSink sink, std::function<void(json)> done) {
  std::string id = request.id.value_or("");
  auto cancel = register_stream(state, id);
  auto s = std::make_shared<Stream>(Stream{&state, std::move(id), std::move(sink), std::move(done), cancel, {}});
  auto built = build_request(state, request);
  if (!built) {
    s->end(failure(false, built.error()));
    return;
  }
  Handlers h;
  h.on_head = [s](long status) { s->event("status", status); };
  h.on_body = [s](std::string_view chunk) {
    s->pending.append(chunk);
    s->text(false);
    return true;
  };
  // The page takes the text more slowly than the server sends it: the
  // transfer waits rather than the text piling up in memory.
  if (s->sink.hold) h.hold = [s](const std::function<void()>& resume) { return s->sink.hold(resume); };
  h.on_done = [s](const Outcome& outcome) {
    switch (outcome.kind) {
      case Outcome::Kind::Complete: {
        s->text(true);
        json ok;
        ok["ok"] = true;
        s->end(std::move(ok));
        return;
      }
      case Outcome::Kind::Cancelled:
        s->end(failure(true, kCancelled));
        return;
      case Outcome::Kind::TimedOut:
        s->end(failure(false, kNoAnswer));
        return;
      case Outcome::Kind::Failed:
        s->end(failure(false, outcome.error));
        return;
    }
  };
  const TransferLimits limits{std::nullopt, state.timeouts.stream_head, state.timeouts.stream_idle};
  const auto transfer = state.client.start(std::move(*built), limits, std::move(h));
  cancel->on_fire(state.client.canceller(transfer));
}

}  // namespace orvix::net
