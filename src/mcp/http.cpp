/*
 * Carries MCP messages over HTTP: each send becomes a POST whose response is read either as one
 * JSON body or as an event stream, and a stream that ends before its answer is resumed with a GET
 * carrying Last-Event-ID. Engine callbacks only copy data and post it to the reactor, where
 * on_head, on_body and on_done run for each exchange and share live_, session_id_ and the sink.
 * The first valid Mcp-Session-Id is kept and sent on every later request, and close cancels all
 * transfers and timers and sends a DELETE for that session. build_headers checks and merges
 * configured headers and drops the names the transport sets itself.
 */
#include "mcp/http.h"

#include <atomic>
#include <map>
#include <set>

#include "mcp/message.h"
#include "mcp/sse.h"
#include "net/relay.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace orvix::mcp {
namespace {

// Rejects C0 control bytes other than tab, and DEL; bytes 0x80 and above pass, so UTF-8 values are
// kept, while a value holding CR or LF fails.
bool is_clean_value(const std::string& value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The media type of a Content-Type value, lower-cased, without parameters.
std::string media_type(std::string_view value) {
  // Cuts at the first ';' and trims spaces and tabs, so " Text/Event-Stream; charset=utf-8"
  // becomes "text/event-stream".
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return text::ascii_lower(value);
}

// A session id is visible ASCII only; a bound keeps it a header.
bool valid_session_id(const std::string& id) {
  // An id of 1025 bytes, or one holding a space, is refused.
  if (id.empty() || id.size() > 1024) return false;
  for (unsigned char c : id)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// Headers the transport sets itself; a configured one of these names would break the protocol.
bool protocol_header(const std::string& name) {
  // Compared case-insensitively, so Content-Type and CONTENT-TYPE both match.
  const std::string n = text::ascii_lower(name);
  return n == "accept" || n == "content-type" || n == "mcp-session-id" || n == "mcp-protocol-version" ||
         n == "last-event-id";
}

// Redirect hook for every request: the chain of earlier URLs is ignored and the decision rests on
// net::redirect_refusal for the next URL alone.
std::optional<std::string> refuse_redirect(const url::Url& next, const std::vector<url::Url>&) {
  return net::redirect_refusal(next);
}

// A peer's body as one readable line.
std::string snippet(std::string_view body, std::size_t max_chars = 200) {
  // Reads at most four bytes per wanted character, the longest a UTF-8 character can be, and
  // decodes lossily so bad bytes become replacement characters.
  const std::string text = text::decode_utf8_lossy(body.substr(0, max_chars * 4));
  std::string out;
  bool space = false;
  for (char c : text) {
    // Each run of bytes at or below space collapses to one space; a leading run is dropped because
    // space stays false while out is empty, and a trailing run adds nothing, so a newline, a
    // space, "a", two tabs, "b" and a space give "a b".
    if (static_cast<unsigned char>(c) <= ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  // Cut again by characters, since the first cut was by bytes.
  return std::string(text::first_chars(out, max_chars));
}

// Must be owned by a shared_ptr: begin, resume and deliver use weak_from_this, so tasks still
// queued after destruction find no transport and do nothing.
class Http final : public Transport, public std::enable_shared_from_this<Http> {
 public:
  Http(Reactor& reactor, net::Engine& engine, url::Url endpoint, net::HeaderFields headers, const Limits& limits)
      : reactor_(reactor),
        engine_(engine),
        endpoint_(std::move(endpoint)),
        headers_(std::move(headers)),
        limits_(limits),
        queued_(std::make_shared<std::atomic<std::size_t>>(0)) {}

  // Destruction closes, so a session still open gets its DELETE and no transfer or timer in live_
  // or timers_ outlives the object.
  ~Http() override { close(); }

  void start(Sink sink) override { sink_ = std::move(sink); }

  void send(const json& message) override {
    if (closed_) return;
    auto x = std::make_shared<Exchange>(limits_.message_bytes);
    // Only a request (method and id) expects an answer; notifications and responses to the server
    // leave request_id null, which gives them a total time limit in begin and keeps fail_request
    // silent for them.
    if (message.contains("method") && message.contains("id")) x->request_id = message["id"];
    net::HttpRequest req = base_request();
    req.get = false;
    req.headers.emplace_back("Content-Type", "application/json");
    // Dumped compact, with invalid UTF-8 replaced instead of throwing.
    req.body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    begin(std::move(x), std::move(req));
  }

  void close() override {
    // A second call, including the destructor's after end, does nothing.
    if (closed_) return;
    closed_ = true;
    // The sink is dropped first, so tasks still queued on the reactor see closed_ and have nothing
    // to call.
    sink_ = {};
    for (auto& [id, x] : live_) engine_.cancel(x->transfer);
    live_.clear();
    for (auto timer : timers_) reactor_.cancel(timer);
    timers_.clear();
    if (!session_id_.empty()) {
      // Tell the server the session is over; nobody waits for its answer.
      net::HttpRequest req = base_request();
      req.get = true;
      req.method = "DELETE";
      // Nobody handles the outcome; the transfer is bounded by five kill graces, 5000 ms with the
      // default grace.
      engine_.start(std::move(req), net::TransferLimits{limits_.kill_grace * 5, std::nullopt, std::nullopt}, {});
    }
  }

  void set_protocol_version(const std::string& version) override { protocol_version_ = version; }

  // Cancels every live exchange for this id, resumed streams included, and records the id's JSON
  // text so pending resumes and fail_request stay silent for it afterwards; ids compare as JSON,
  // so 1 and "1" differ.
  void forget(const json& id) override {
    for (auto it = live_.begin(); it != live_.end();) {
      if (it->second->request_id == id) {
        engine_.cancel(it->second->transfer);
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
    forgotten_.insert(id.dump());
  }

 private:
  // State of one HTTP transfer, held by live_ and by every posted task, so it outlives its map
  // entry until the last task runs.
  struct Exchange {
    explicit Exchange(std::size_t max_event) : sse(max_event) {}
    net::Engine::TransferId transfer = 0;
    json request_id;  // the request whose answer this exchange carries, if any
    enum class Mode { Unknown, Json, Sse, Error, Empty };
    Mode mode = Mode::Unknown;
    long status = 0;
    std::string content_type;
    std::string body;
    SseReader sse;
    // Set once a response carrying request_id has been delivered.
    bool answered = false;
    bool broken = false;      // a bound was broken; the rest is dropped
    // Whether this request carried a session id; only then does a 404 mean the session expired.
    bool sent_session = false;
    int quiet_resumes = 0;    // resumptions in a row that brought no event
    // Set by any delivered event; a resumed stream that ends without one counts toward
    // quiet_resumes.
    bool got_event = false;
    Reactor::Id linger_timer = 0;  // ends a stream still open after its answer
  };

  // Configured headers first, then Accept and, once known, the session id and protocol version;
  // redirects all go through refuse_redirect.
  net::HttpRequest base_request() const {
    net::HttpRequest req;
    req.url = endpoint_;
    req.redirect = refuse_redirect;
    for (const auto& h : headers_) req.headers.push_back(h);
    req.headers.emplace_back("Accept", "application/json, text/event-stream");
    if (!session_id_.empty()) req.headers.emplace_back("Mcp-Session-Id", session_id_);
    if (!protocol_version_.empty()) req.headers.emplace_back("MCP-Protocol-Version", protocol_version_);
    return req;
  }

  void begin(std::shared_ptr<Exchange> x, net::HttpRequest req) {
    // Recorded when the request goes out, so a session id learned later does not make this
    // exchange's 404 a session expiry.
    x->sent_session = !session_id_.empty();
    std::weak_ptr<Http> weak = weak_from_this();
    Reactor* reactor = &reactor_;  // lives as long as the process
    // Handlers run on the engine thread, so they capture copies of shared counters and plain
    // pointers instead of touching members.
    auto queued = queued_;
    const std::size_t max_queued = limits_.queued_bytes;
    // The transfer id is known only after engine_.start returns, so on_body reads it through this
    // shared atomic.
    auto transfer = std::make_shared<std::atomic<net::Engine::TransferId>>(0);
    // Once set, later chunks of this transfer are dropped on the engine thread without being
    // queued.
    auto over = std::make_shared<std::atomic<bool>>(false);
    net::Engine* engine = &engine_;
    // On the engine thread: hand over, never work.
    auto post = [reactor](std::function<void()> task) { reactor->post(std::move(task)); };
    net::Handlers h;
    h.on_head_fields = [post, weak, x](long status, const net::HeaderFields& fields) {
      post([weak, x, status, fields] {
        if (auto self = weak.lock()) self->on_head(*x, status, fields);
      });
    };
    h.on_body = [post, weak, x, queued, max_queued, transfer, over, engine](std::string_view chunk) {
      if (over->load()) return true;
      // queued_ counts bytes posted but not yet handled, across all exchanges. With 64 MiB allowed
      // and 63.9 MiB waiting, a 200 KiB chunk pushes the sum past the bound, so it is taken back,
      // the transfer cancelled and the exchange broken.
      if (queued->fetch_add(chunk.size()) + chunk.size() > max_queued) {
        queued->fetch_sub(chunk.size());
        over->store(true);
        engine->cancel(transfer->load());
        post([weak, x] {
          if (auto self = weak.lock())
            self->broke(*x, Failure{"Máy chủ gửi dữ liệu nhanh hơn mức ứng dụng xử lý kịp.", ""});
        });
        return true;
      }
      // The chunk is copied because the view lasts only for this call; the count drops when the
      // task runs, whether or not the transport still exists.
      post([weak, x, queued, data = std::string(chunk)] {
        queued->fetch_sub(data.size());
        if (auto self = weak.lock()) self->on_body(*x, data);
      });
      return true;
    };
    h.on_done = [post, weak, x](const net::Outcome& outcome) {
      post([weak, x, outcome] {
        if (auto self = weak.lock()) self->on_done(x, outcome);
      });
    };
    // Notifications and answers to the server need no stream of their own for long.
    net::TransferLimits limits;
    // Only exchanges with no awaited answer get a total limit, the connect time; a request's
    // stream may run as long as its answer takes.
    if (x->request_id.is_null()) limits.total = limits_.connect;
    x->transfer = engine_.start(std::move(req), limits, std::move(h));
    transfer->store(x->transfer);
    // live_ lets close, forget and the linger timer find and cancel the transfer by id.
    live_[x->transfer] = x;
  }

  void on_head(Exchange& x, long status, const net::HeaderFields& fields) {
    if (closed_ || x.broken) return;
    x.status = status;
    std::string session;
    for (const auto& [name, value] : fields) {
      const std::string n = text::ascii_lower(name);
      if (n == "content-type") x.content_type = media_type(value);
      if (n == "mcp-session-id") session = value;
    }
    // A 404 to a request that carried the session id ends the whole transport, not just this
    // request.
    if (status == 404 && x.sent_session) {
      end(Failure{"Phiên làm việc với máy chủ đã hết hạn (HTTP 404).", ""});
      return;
    }
    // Any non-2xx keeps its body only as error text for on_done; the session id is read only from
    // 2xx answers.
    if (status < 200 || status > 299) {
      x.mode = Exchange::Mode::Error;
      return;
    }
    // Only the first session id is taken; a different one later is ignored, and an invalid one
    // fails this exchange and leaves the session unset.
    if (!session.empty() && session_id_.empty()) {
      if (!valid_session_id(session)) {
        broke(x, Failure{"Máy chủ gửi Mcp-Session-Id không hợp lệ.", ""});
        return;
      }
      session_id_ = session;
    }
    // Any other media type, or none, reads as Empty and its body is kept only as error text.
    if (x.content_type == "text/event-stream")
      x.mode = Exchange::Mode::Sse;
    else if (x.content_type == "application/json")
      x.mode = Exchange::Mode::Json;
    else
      x.mode = Exchange::Mode::Empty;
  }

  void on_body(Exchange& x, const std::string& data) {
    if (closed_ || x.broken) return;
    switch (x.mode) {
      case Exchange::Mode::Sse:
        // feed calls back once per complete event and returns false when an event passes
        // message_bytes; deliver may already have broken the exchange, hence the check before
        // reporting.
        if (!x.sse.feed(data, [&](std::string event) { deliver(x, event); })) {
          if (!x.broken)
            broke(x, Failure{"Máy chủ gửi một thông điệp quá lớn (tối đa " + std::to_string(limits_.message_bytes) +
                                 " byte).",
                             ""});
        }
        break;
      case Exchange::Mode::Json:
        // The JSON body is gathered whole and parsed in on_done; one byte over message_bytes
        // breaks the exchange.
        if (x.body.size() + data.size() > limits_.message_bytes) {
          broke(x, Failure{"Máy chủ gửi một thông điệp quá lớn (tối đa " + std::to_string(limits_.message_bytes) +
                               " byte).",
                           ""});
          return;
        }
        x.body += data;
        break;
      case Exchange::Mode::Error:
      case Exchange::Mode::Empty:
        // Keeps the first error_body_bytes and drops the rest without failing: with 64 KiB allowed
        // and 60 KiB kept, an 8 KiB chunk adds 4 KiB.
        if (x.body.size() < limits_.error_body_bytes)
          x.body.append(data, 0, std::min(data.size(), limits_.error_body_bytes - x.body.size()));
        break;
      // Bytes that come before any head are ignored.
      case Exchange::Mode::Unknown:
        break;
    }
  }

  void on_done(const std::shared_ptr<Exchange>& xp, const net::Outcome& outcome) {
    Exchange& x = *xp;
    // Removed from live_ first, so a resume started below gets its own entry and close no longer
    // cancels this one.
    live_.erase(x.transfer);
    if (x.linger_timer) reactor_.cancel(x.linger_timer);
    // A cancelled transfer was ended on purpose here, so it reports nothing more.
    if (closed_ || x.broken || outcome.kind == net::Outcome::Kind::Cancelled) return;
    if (outcome.kind != net::Outcome::Kind::Complete) {
      // A timeout, else the engine's failure text, else its error string.
      const std::string text = outcome.kind == net::Outcome::Kind::TimedOut ? "Quá thời gian chờ máy chủ trả lời."
                               : outcome.failure ? net::transfer_error_text(*outcome.failure)
                                                 : outcome.error;
      fail_request(x, Failure{text, ""});
      return;
    }
    switch (x.mode) {
      case Exchange::Mode::Error: {
        std::string description = "Máy chủ trả lời HTTP " + std::to_string(x.status);
        json body;
        // When the body holds a string error.message, that message joins the description; the
        // whole body, collapsed by snippet, goes in the second field in parentheses.
        if (parse_message(x.body, limits_.message_depth, body).ok() && body.is_object() && body.contains("error") && body["error"].is_object() &&
            body["error"].contains("message") && body["error"]["message"].is_string())
          description += ": " + snippet(body["error"]["message"].get<std::string>());
        description += ".";
        const std::string body_text = snippet(x.body);
        fail_request(x, Failure{description, body_text.empty() ? "" : "(" + body_text + ")"});
        return;
      }
      case Exchange::Mode::Json:
        // The whole body is one message or a batch; text that is not JSON is skipped by deliver,
        // and the missing answer is then reported below.
        deliver(x, x.body);
        x.body.clear();
        if (!x.request_id.is_null() && !x.answered)
          fail_request(x, Failure{"Máy chủ trả lời mà không có câu trả lời cho yêu cầu.", ""});
        return;
      case Exchange::Mode::Sse:
        // A stream that closed without the answer is resumed; one that answered, or served no
        // request, just ends.
        if (!x.request_id.is_null() && !x.answered) resume(xp);
        return;
      case Exchange::Mode::Empty:
      case Exchange::Mode::Unknown:
        // Only a request fails here; a notification or response with no usable body is not an
        // error.
        if (!x.request_id.is_null()) {
          const std::string what = x.content_type.empty() ? "Máy chủ không trả lời yêu cầu."
                                                          : "Máy chủ trả lời bằng kiểu nội dung không hỗ trợ: " +
                                                                snippet(x.content_type, 100) + ".";
          fail_request(x, Failure{what, ""});
        }
        return;
    }
  }

  // The event stream ended before the answer: ask for the rest, after the
  // delay the server asked for.
  void resume(const std::shared_ptr<Exchange>& old) {
    if (forgotten_.count(old->request_id.dump())) return;
    const std::string& last_id = old->sse.last_event_id();
    // Counts quiet streams in a row, reset to 0 by any event; with resumes = 5, five quiet streams
    // are each resumed and the sixth fails the request.
    const int quiet = old->got_event ? 0 : old->quiet_resumes + 1;
    // Without an event id there is no place to resume from.
    if (last_id.empty() || quiet > limits_.resumes) {
      fail_request(*old, Failure{"Máy chủ đóng luồng sự kiện trước khi trả lời.", ""});
      return;
    }
    auto delay = limits_.default_retry;
    if (auto retry = old->sse.retry())
      delay = std::min(limits_.max_retry, milliseconds(std::max<long long>(0, *retry)));
    std::weak_ptr<Http> weak = weak_from_this();
    // The timer id is known only after reactor_.after returns, so the callback reads it through a
    // shared cell to remove itself from timers_.
    auto timer = std::make_shared<Reactor::Id>(0);
    *timer = reactor_.after(delay, [weak, old, last_id, quiet, timer] {
      auto self = weak.lock();
      if (!self || self->closed_) return;
      self->timers_.erase(*timer);
      // The request may have been forgotten during the delay.
      if (self->forgotten_.count(old->request_id.dump())) return;
      auto x = std::make_shared<Exchange>(self->limits_.message_bytes);
      x->request_id = old->request_id;
      x->quiet_resumes = quiet;
      net::HttpRequest req = self->base_request();
      req.get = true;
      // Replaces the Accept value from base_request so the resumed answer is asked for as an event
      // stream only.
      for (auto& h : req.headers)
        if (h.first == "Accept") h.second = "text/event-stream";
      req.headers.emplace_back("Last-Event-ID", last_id);
      // The new stream goes on from where the old one stood.
      x->sse = SseReader(self->limits_.message_bytes, last_id, old->sse.retry());
      self->begin(std::move(x), std::move(req));
    });
    // timers_ lets close cancel a pending resume.
    timers_.insert(*timer);
  }

  void deliver(Exchange& x, const std::string& text) {
    if (closed_ || x.broken) return;
    // Set even when the text turns out not to be JSON, so such a stream still resets the quiet
    // count.
    x.got_event = true;
    json message;
    const JsonRead parsed = parse_message(text, limits_.message_depth, message);
    // Too deep breaks the exchange; other unreadable text and bare scalars are skipped silently.
    if (parsed.status == JsonRead::Status::TooDeep) {
      broke(x, Failure{"Máy chủ gửi một thông điệp lồng quá sâu.", ""});
      return;
    }
    if (!parsed.ok() || !message.is_structured()) return;
    // A batch answers the request if any element is a response with the matching id; a message
    // with a method is a request from the server, never an answer.
    if (!x.request_id.is_null()) {
      auto answers = [&](const json& m) {
        return m.is_object() && !m.contains("method") && m.contains("id") && m["id"] == x.request_id;
      };
      if (answers(message)) x.answered = true;
      if (message.is_array())
        for (const auto& m : message)
          if (answers(m)) x.answered = true;
    }
    // Every structured message goes to the sink, answer or not.
    if (sink_.message) sink_.message(std::move(message));
    // The answer is in. A server that keeps the stream open after it is
    // left after a while; one that ends it keeps its connection for reuse.
    if (x.answered && x.mode == Exchange::Mode::Sse && !closed_ && !x.linger_timer) {
      std::weak_ptr<Http> weak = weak_from_this();
      const auto transfer = x.transfer;
      x.linger_timer = reactor_.after(limits_.stream_linger, [weak, transfer] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->live_.find(transfer);
        if (it == self->live_.end()) return;
        it->second->broken = true;
        self->engine_.cancel(transfer);
        self->live_.erase(it);
      });
    }
  }

  // A bound was broken on this exchange: it ends, and with it its request.
  void broke(Exchange& x, const Failure& why) {
    // Guards so one exchange reports at most one failure.
    if (x.broken) return;
    x.broken = true;
    engine_.cancel(x.transfer);
    live_.erase(x.transfer);
    fail_request(x, why);
  }

  void fail_request(Exchange& x, const Failure& why) {
    // Only requests fail: notifications, forgotten ids and a closed transport report nothing.
    if (x.request_id.is_null() || closed_) return;
    if (forgotten_.count(x.request_id.dump())) return;
    if (sink_.request_failed) sink_.request_failed(x.request_id, why);
  }

  // The session is over on the server's side.
  void end(const Failure& why) {
    // The sink is taken before close clears it, so closed can still be called after transfers and
    // timers are gone; clearing session_id_ keeps close from sending a DELETE.
    auto sink = std::move(sink_);
    session_id_.clear();  // nothing left to end on the server
    close();
    if (sink.closed) sink.closed(why);
  }

  Reactor& reactor_;
  net::Engine& engine_;
  url::Url endpoint_;
  net::HeaderFields headers_;
  const Limits limits_;
  // Bytes posted from the engine thread but not yet handled, across every exchange; shared so
  // handlers can count without the transport.
  std::shared_ptr<std::atomic<std::size_t>> queued_;
  Sink sink_;
  bool closed_ = false;
  std::string session_id_;
  std::string protocol_version_;
  // Transfers still running, by engine id; an exchange leaves on completion, break, forget, close
  // or linger.
  std::map<net::Engine::TransferId, std::shared_ptr<Exchange>> live_;
  std::set<Reactor::Id> timers_;
  // Forgotten request ids as JSON text, matched by dump().
  std::set<std::string> forgotten_;
};

}  // namespace

// Names come in StringMap order; a later name equal to an earlier one apart from case overwrites
// its value but keeps the earlier spelling and place, so "X-A"=1 then "x-a"=2 gives X-A: 2.
// Protocol headers are dropped only after validation, so an invalid one still fails the whole set.
Result<net::HeaderFields> build_headers(const StringMap& headers) {
  net::HeaderFields out;
  for (const auto& [name, value] : headers) {  // ascending name order
    if (!net::is_header_token(name)) return err("Header \"" + name + "\" không hợp lệ.");
    if (!is_clean_value(value)) return err("Giá trị header \"" + name + "\" không hợp lệ.");
    bool replaced = false;
    for (auto& field : out) {
      if (text::ascii_lower(field.first) == text::ascii_lower(name)) {
        field.second = value;
        replaced = true;
      }
    }
    if (!replaced) out.emplace_back(name, value);
  }
  std::erase_if(out, [](const auto& field) { return protocol_header(field.first); });
  return out;
}

std::shared_ptr<Transport> make_http_transport(Reactor& reactor, net::Engine& engine, url::Url endpoint,
                                               net::HeaderFields headers, const Limits& limits) {
  // make_shared is needed so weak_from_this works inside the transport.
  return std::make_shared<Http>(reactor, engine, std::move(endpoint), std::move(headers), limits);
}

}  // namespace orvix::mcp
