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

// Emits one event to the page; safe to call from any thread, delivered in call order.
using EventSink = std::function<void(const std::string& event, nlohmann::ordered_json payload)>;

}  // namespace orvix::net
