/*
 * Runs JSON-RPC requests over a Transport. Each request gets the next integer id and is recorded
 * in pending_ with a reactor timer, then is resolved exactly once through finish: by a matching
 * response, the transport's request_failed, the session closing or the timer. start must be called
 * once the session is owned by a shared_ptr, since the sink and timers capture weak_from_this and
 * do nothing after it is gone. Requests from the server get fixed answers.
 */
#include "mcp/rpc.h"

namespace orvix::mcp {
namespace {

json rpc_message() { return json{{"jsonrpc", "2.0"}}; }

// A peer's text in our sentences stays readable.
std::string cut(const std::string& text, std::size_t max = 1000) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

}  // namespace

Session::Session(Reactor& reactor, std::shared_ptr<Transport> transport)
    : reactor_(reactor), transport_(std::move(transport)) {}

Session::~Session() {
  if (transport_) transport_->close();
}

void Session::start() {
  std::weak_ptr<Session> weak = weak_from_this();
  Transport::Sink sink;
  sink.message = [weak](json message) {
    if (auto self = weak.lock()) self->on_message(std::move(message));
  };
  // Marks the session closed before failing what is pending, so a done callback that sends a new
  // request gets an immediate failure instead of a fresh entry.
  sink.closed = [weak](const Failure& why) {
    if (auto self = weak.lock()) {
      if (self->closed_) return;
      self->closed_ = true;
      self->closed_why_ = why;
      self->fail_all(why);
    }
  };
  sink.request_failed = [weak](const json& id, const Failure& why) {
    auto self = weak.lock();
    if (!self || !id.is_number_integer()) return;
    self->finish(id.get<std::int64_t>(), Reply{Reply::Kind::Failed, nullptr, why});
  };
  transport_->start(std::move(sink));
}

void Session::request(const std::string& method, json params, Clock::time_point deadline,
                      std::function<void(Reply)> done) {
  if (closed_) {
    done(Reply{Reply::Kind::Failed, nullptr, closed_why_});
    return;
  }
  const std::int64_t id = next_id_++;
  Pending p;
  p.method = method;
  p.done = std::move(done);
  std::weak_ptr<Session> weak = weak_from_this();
  // A deadline already passed gives a zero delay, so the timeout fires when the loop next checks
  // its timers.
  p.timer = reactor_.after(std::max(deadline - Clock::now(), Clock::duration::zero()), [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->pending_.find(id);
    if (it == self->pending_.end()) return;
    // Cleared first so finish does not cancel a timer that has already fired.
    it->second.timer = 0;
    const bool cancellable = it->second.method != "initialize";
    self->finish(id, Reply{Reply::Kind::TimedOut, nullptr, {"Quá thời gian chờ máy chủ trả lời.", ""}});
    self->transport_->forget(json(id));
    // The server may stop working on it.
    if (cancellable && !self->closed_)
      self->notify("notifications/cancelled", json{{"requestId", id}, {"reason", "timeout"}});
  });
  // Recorded before sending, so an answer or a delivery failure reported for this id finds its
  // entry.
  pending_.emplace(id, std::move(p));
  json message = rpc_message();
  message["id"] = id;
  message["method"] = method;
  if (!params.is_null()) message["params"] = std::move(params);
  transport_->send(message);
}

void Session::notify(const std::string& method, json params) {
  if (closed_) return;
  json message = rpc_message();
  message["method"] = method;
  if (!params.is_null()) message["params"] = std::move(params);
  transport_->send(message);
}

void Session::close(const Failure& why) {
  if (!closed_) {
    closed_ = true;
    closed_why_ = why;
  }
  fail_all(why);
  transport_->close();
}

void Session::finish(std::int64_t id, Reply reply) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  // Taken out and erased before done runs, so done may issue new requests or close the session,
  // and a second answer for the same id is ignored.
  Pending p = std::move(it->second);
  pending_.erase(it);
  if (p.timer) reactor_.cancel(p.timer);
  p.done(std::move(reply));
}

// Each finish erases the first entry, so the loop ends once every pending request has been failed.
void Session::fail_all(const Failure& why) {
  while (!pending_.empty()) finish(pending_.begin()->first, Reply{Reply::Kind::Failed, nullptr, why});
}

void Session::on_message(json message) {
  if (message.is_array()) {  // a batch of an older protocol revision
    for (auto& item : message) on_message(std::move(item));
    return;
  }
  if (!message.is_object()) return;
  // A message with a method is a request only when it carries a non-null id; anything else with an
  // id is taken as a response.
  if (message.contains("method")) {
    if (message.contains("id") && !message["id"].is_null()) on_request(message);
    return;  // notifications are not acted on
  }
  if (message.contains("id")) on_response(message);
}

void Session::on_response(const json& message) {
  const json& id = message["id"];
  if (!id.is_number_integer()) return;
  const auto key = id.get<std::int64_t>();
  // A result wins over an error; a response with neither keeps the protocol-error failure built
  // below.
  if (auto result = message.find("result"); result != message.end()) {
    finish(key, Reply{Reply::Kind::Result, *result, {}});
    return;
  }
  Failure failure{"Máy chủ trả lời sai giao thức.", ""};
  if (auto error = message.find("error"); error != message.end() && error->is_object()) {
    std::string text;
    if (auto m = error->find("message"); m != error->end() && m->is_string()) text = cut(m->get<std::string>());
    std::string code;
    if (auto c = error->find("code"); c != error->end() && c->is_number_integer())
      code = std::to_string(c->get<std::int64_t>());
    // For code -32601 and message "Method not found" the description ends in " -32601: Method not
    // found"; with neither it ends in a period.
    failure.description = "Máy chủ báo lỗi" + (code.empty() ? std::string() : " " + code) +
                          (text.empty() ? std::string(".") : ": " + text);
    failure.detail = cut(error->dump(-1, ' ', false, json::error_handler_t::replace), 300);
  }
  finish(key, Reply{Reply::Kind::Failed, nullptr, std::move(failure)});
}

// What a client without capabilities answers: no sampling, no roots, every
// elicitation declined.
void Session::on_request(const json& message) {
  if (closed_) return;
  const json& method = message["method"];
  json answer = rpc_message();
  answer["id"] = message["id"];
  const std::string name = method.is_string() ? method.get<std::string>() : std::string();
  if (name == "ping") {
    answer["result"] = json::object();
  } else if (name == "roots/list") {
    answer["result"] = json{{"roots", json::array()}};
  } else if (name == "elicitation/create") {
    answer["result"] = json{{"action", "decline"}};
  } else {
    answer["error"] = json{{"code", -32601}, {"message", "Method not found"}};
  }
  transport_->send(answer);
}

}  // namespace orvix::mcp
