#pragma once
// The shared HTTP client: one libcurl multi engine on its own thread. Every
// relayed request and stream runs on it, so a long stream holds no worker
// thread. Redirects are never followed by libcurl; the engine follows them
// itself under the policy it was built with.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/transfer_errors.h"
#include "url/url.h"

namespace orvix::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Whether a header name is an HTTP token (libcurl sends names as given).
bool is_header_token(std::string_view name);

// next, previous (the URLs visited so far; the last answered the redirect)
// -> nothing to follow, or the refusal text. Whatever the policy, headers
// that may carry a key never follow a redirect to another origin.
using RedirectPolicy =
    std::function<std::optional<std::string>(const url::Url& next, const std::vector<url::Url>& previous)>;

// Whether a header may carry a key (Authorization, x-api-key, Cookie...).
bool carries_credentials(std::string_view name);

struct HttpRequest {
  bool get = false;  // else POST
  url::Url url;
  HeaderFields headers;  // already checked
  std::string body;  // POST only
  std::string method;  // when set (e.g. "DELETE"), sent instead, without a body
  RedirectPolicy redirect;  // when set, decides this transfer's redirects instead of the engine's policy
};

struct TransferLimits {
  std::optional<std::chrono::milliseconds> total;  // the whole exchange
  std::optional<std::chrono::milliseconds> head;   // from the start to the final response head
  std::optional<std::chrono::milliseconds> idle;   // between body chunks, after the head
};

struct Outcome {
  enum class Kind { Complete, Failed, TimedOut, Cancelled };
  Kind kind = Kind::Complete;
  std::string error;  // for Failed: the client's one-line text or the redirect refusal
  // For Failed when libcurl ended the transfer: what it knew, for
  // transfer_error_text.
  std::optional<TransferFailure> failure;
};

// Called on the engine thread, in this order: on_head at most once (the
// final response, after any followed redirects), on_body per chunk, on_done
// exactly once. They must not block.
struct Handlers {
  std::function<void(long status)> on_head;
  // With the final head's fields too, right after on_head (when set).
  std::function<void(long status, const HeaderFields& fields)> on_head_fields;
  // False ends the transfer as failed.
  std::function<bool(std::string_view chunk)> on_body;
  // Asked before each chunk (optional). True holds the transfer back: no
  // time limit but the total one runs meanwhile, and once `resume` has been
  // called (from any thread) the same chunk comes again.
  std::function<bool(const std::function<void()>& resume)> hold;
  std::function<void(const Outcome&)> on_done;
};

class Engine {
 public:
  using TransferId = std::uint64_t;

  // Aborts when libcurl cannot be set up.
  explicit Engine(RedirectPolicy policy);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Thread-safe; the transfer starts on the engine thread.
  TransferId start(HttpRequest request, TransferLimits limits, Handlers handlers);
  // Thread-safe, never blocks; ends the transfer with Kind::Cancelled unless
  // it has already ended.
  void cancel(TransferId id);
  // A cancel that stays safe to call after the engine is gone.
  std::function<void()> canceller(TransferId id);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace orvix::net
