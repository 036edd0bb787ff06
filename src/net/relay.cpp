// net_request, net_abort and what both relays share.
#include "net/relay.h"

#include <memory>

#include "net/state.h"
#include "text/utf8.h"

namespace orvix::net {
namespace {

bool is_clean_value(const std::string& value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

Result<HttpRequest> build_request(State& state, const Req& req) {
  auto u = url::parse(req.url);
  if (!u) return err(kBadAddress);
  const std::string origin = u->origin();
  const bool allowed = state.origins.with([&](const auto& set) { return set.count(origin) > 0; });
  if (!allowed || origin == "null") return err(kBadAddress);

  HttpRequest out;
  out.url = std::move(*u);
  out.get = req.method && *req.method == "GET";
  if (req.headers && req.headers->is_object()) {
    for (const auto& [name, value] : req.headers->items()) {
      if (value.is_null()) continue;
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      if (!is_header_token(name)) return err("invalid HTTP header name");
      if (!is_clean_value(text)) return err("invalid HTTP header value for " + name);
      out.headers.emplace_back(name, std::move(text));
    }
  }
  if (!out.get && req.body) out.body = *req.body;
  return out;
}

std::optional<std::string> redirect_policy(const url::Url& next, const std::vector<url::Url>& previous) {
  const url::Url& prev = previous.back();
  const bool upgrade = prev.scheme == "http" && next.scheme == "https" && prev.host == next.host;
  const bool same_origin = prev.origin() != "null" && prev.scheme == next.scheme && prev.host == next.host &&
                           prev.port_or_default() == next.port_or_default();
  if (previous.size() > 5) return kTooManyRedirects;
  if (upgrade || same_origin) return std::nullopt;
  const std::string host = next.host && !next.host->empty() ? *next.host : "?";
  return "Máy chủ chuyển hướng tới " + host + ".";
}

void net_request_async(State& state, const Req& request, std::function<void(Result<json>)> done) {
  auto built = build_request(state, request);
  if (!built) {
    done(err(built.error()));
    return;
  }
  struct Exchange {
    long status = 0;
    std::string body;
  };
  auto x = std::make_shared<Exchange>();
  const auto limit = state.timeouts.request;
  Handlers h;
  h.on_head = [x](long status) { x->status = status; };
  h.on_body = [x](std::string_view chunk) { x->body.append(chunk); };
  h.on_done = [x, limit, done = std::move(done)](const Outcome& outcome) {
    switch (outcome.kind) {
      case Outcome::Kind::Complete: {
        json reply;
        reply["status"] = x->status;
        reply["body"] = text::decode_utf8_lossy(x->body);
        done(std::move(reply));
        return;
      }
      case Outcome::Kind::TimedOut:
        done(err("Operation timed out after " + std::to_string(limit.count()) + " milliseconds"));
        return;
      case Outcome::Kind::Cancelled:  // nothing cancels a one-shot request; kept total
      case Outcome::Kind::Failed:
        done(err(outcome.error));
        return;
    }
  };
  state.client.start(std::move(*built), TransferLimits{limit, std::nullopt, std::nullopt}, std::move(h));
}

json net_abort(State& state, const std::string& id) {
  auto handle = state.in_flight.with([&](auto& map) -> std::shared_ptr<CancelHandle> {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  });
  if (handle) handle->fire();  // outside the lock: firing wakes the engine
  return nullptr;
}

}  // namespace orvix::net
