#pragma once
// One relayed HTTP request as the page sends it.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvix::net {

struct Req {
  std::optional<std::string> id;
  std::string url;
  std::optional<std::string> method;  // exactly "GET" means GET; anything else POST
  std::optional<nlohmann::ordered_json> headers;  // object; values are any JSON
  std::optional<std::string> body;
};

// Where a stream's events go.
struct EventSink {
  // Any thread; delivered in call order.
  std::function<void(const std::string& event, nlohmann::ordered_json payload)> emit;
  // Optional: true while too many events wait for the page; `resume` then
  // runs once they have drained (see Host::hold_events).
  std::function<bool(std::function<void()> resume)> hold;
};

}  // namespace orvix::net
