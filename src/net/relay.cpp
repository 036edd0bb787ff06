// net_request, net_abort and what both relays share.
#include "net/relay.h"

#include <memory>

#include "net/state.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace orvix::net {
namespace {

// Headers that frame the message or steer the connection are the client's:
// from the page they could smuggle a second request onto a reused connection.
bool framing_header(const std::string& name) {
  // Names are compared lower-cased, and any proxy- name such as Proxy-Authorization is refused
  // too.
  static constexpr std::string_view kFraming[] = {"host",    "content-length", "transfer-encoding", "connection",
                                                  "upgrade", "expect",         "te",                "trailer",
                                                  "keep-alive"};
  const std::string n = text::ascii_lower(name);
  for (auto f : kFraming)
    if (n == f) return true;
  return n.starts_with("proxy-");
}

// No control character but HTAB: a line break would start another header.
bool is_clean_value(const std::string& value) {
  // Bytes 0x80 and above pass, so UTF-8 in a value goes out as raw bytes; DEL and every C0 control
  // but tab fail.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

Result<HttpRequest> build_request(State& state, const Req& req) {
  auto u = url::parse(req.url);
  if (!u) return err(kBadAddress);
  const std::string origin = u->origin();
  // Origins are compared as serialised strings under the set's lock. An opaque origin serialises
  // as "null" and is refused even if that string were in the set.
  const bool allowed = state.origins.with([&](const auto& set) { return set.count(origin) > 0; });
  if (!allowed || origin == "null") return err(kBadAddress);

  HttpRequest out;
  out.url = std::move(*u);
  out.get = req.method && *req.method == "GET";
  if (req.headers && req.headers->is_object()) {
    for (const auto& [name, value] : req.headers->items()) {
      if (value.is_null()) continue;
      // Non-string values go out as their compact JSON text, so 5 becomes "5", true becomes "true"
      // and an object becomes its dump. Null values drop the header, and the first bad header
      // refuses the whole request.
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      if (!is_header_token(name) || framing_header(name)) return err("invalid HTTP header name");
      if (!is_clean_value(text)) return err("invalid HTTP header value for " + name);
      out.headers.emplace_back(name, std::move(text));
    }
  }
  // Only GET or POST leaves here because method is never set, and a GET drops any body.
  if (!out.get && req.body) out.body = *req.body;
  return out;
}

std::optional<std::string> redirect_policy(const url::Url& next, const std::vector<url::Url>& previous,
                                           const std::function<bool(const std::string& origin)>& allowed) {
  const url::Url& prev = previous.back();
  // With the first URL counted, six entries mean five redirects were already followed, so a sixth
  // is refused.
  if (previous.size() > 5) return kTooManyRedirects;
  const bool same_origin = prev.origin() != "null" && prev.scheme == next.scheme && prev.host == next.host &&
                           prev.port_or_default() == next.port_or_default();
  if (same_origin) return std::nullopt;
  // http to https on the same host and port (or default to default), to an
  // origin the page may reach anyway.
  const bool upgrade = prev.scheme == "http" && next.scheme == "https" && prev.host == next.host &&
                       prev.port == next.port && allowed(next.origin());
  if (upgrade) return std::nullopt;
  // Every other hop is refused with its host named, including a cross-origin hop to an allowed
  // origin.
  return redirect_refusal(next);
}

std::string redirect_refusal(const url::Url& next) {
  // A missing or empty host shows as ?.
  const std::string host = next.host && !next.host->empty() ? *next.host : "?";
  return "Máy chủ chuyển hướng tới " + host + ".";
}

void net_request_async(State& state, const Req& request, std::function<void(Result<Response>)> done) {
  auto built = build_request(state, request);
  if (!built) {
    done(err(built.error()));
    return;
  }
  // The handlers are separate closures run later on the engine thread; sharing this struct lets
  // them build one response that outlives this call.
  struct Exchange {
    Response response;
    bool too_large = false;
  };
  auto x = std::make_shared<Exchange>();
  const auto limit = state.timeouts.request;
  Handlers h;
  h.on_head = [x](long status) { x->response.status = status; };
  h.on_body = [x](std::string_view chunk) {
    // A chunk that would pass the cap is dropped whole. At 31,999,000 bytes, a 2,000-byte chunk
    // makes 32,001,000 and fails, while landing exactly on 32,000,000 is kept.
    if (x->response.body.size() + chunk.size() > kMaxResponseBytes) {
      x->too_large = true;
      // Returning false makes the engine end the transfer as Failed. too_large then swaps the
      // engine's error text for the size message.
      return false;
    }
    x->response.body.append(chunk);
    return true;
  };
  h.on_done = [x, limit, done = std::move(done)](const Outcome& outcome) {
    switch (outcome.kind) {
      case Outcome::Kind::Complete:
        done(std::move(x->response));
        return;
      case Outcome::Kind::TimedOut:
        // limit is the total time, 20,000 ms by default, so the text reads "after 20000
        // milliseconds".
        done(err("Operation timed out after " + std::to_string(limit.count()) + " milliseconds"));
        return;
      case Outcome::Kind::Cancelled:  // nothing cancels a one-shot request; kept total
      case Outcome::Kind::Failed:
        done(err(x->too_large ? kResponseTooLarge : outcome.error));
        return;
    }
  };
  // Only the total limit is set, with no head or idle limit. There is no hold handler, so body
  // chunks are never held back.
  state.client.start(std::move(*built), TransferLimits{limit, std::nullopt, std::nullopt}, std::move(h));
}

json response_json(Response response) {
  json reply;
  reply["status"] = response.status;
  // Invalid UTF-8 is decoded lossily rather than failing the reply.
  reply["body"] = text::decode_utf8_lossy(response.body);
  return reply;
}

json net_abort(State& state, const std::string& id) {
  // The shared_ptr copy keeps the handle alive once the lock is released, even if its stream
  // unregisters meanwhile. An unknown id fires nothing.
  auto handle = state.in_flight.with([&](auto& map) -> std::shared_ptr<CancelHandle> {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  });
  if (handle) handle->fire();  // outside the lock: firing wakes the engine
  return nullptr;
}

}  // namespace orvix::net
