#pragma once
// Building relayed requests and the redirect rule, shared by net_request and
// net_stream.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/engine.h"
#include "net/req.h"
#include "url/url.h"

namespace orvix::net {

class State;

inline constexpr const char* kBadAddress = "Địa chỉ máy chủ không hợp lệ.";
inline constexpr const char* kTooManyRedirects = "Quá nhiều lần chuyển hướng.";

// The URL must parse and its origin be in the allowed set; header names must
// be tokens and not frame the message (Host, Content-Length, Connection...),
// values free of control characters but HTAB (else the request is refused
// before anything is sent, since a raw line break would inject headers).
Result<HttpRequest> build_request(State& state, const Req& req);

// "Máy chủ chuyển hướng tới {host}.": the text of every redirect not followed.
std::string redirect_refusal(const url::Url& next);

// Nothing: follow. Otherwise the refusal text. `allowed` tells whether the
// page may reach an origin.
std::optional<std::string> redirect_policy(const url::Url& next, const std::vector<url::Url>& previous,
                                           const std::function<bool(const std::string& origin)>& allowed);

}  // namespace orvix::net
