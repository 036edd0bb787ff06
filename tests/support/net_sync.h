#pragma once
// The relay commands with a waiting caller, for tests and benchmarks: the app
// itself never blocks a thread on them.
#include <future>

#include "net/net.h"

namespace orvix::test {

inline Result<net::json> net_request(net::State& state, const net::Req& request) {
  std::promise<Result<net::Response>> promise;
  auto future = promise.get_future();
  net::net_request_async(state, request, [&promise](Result<net::Response> r) { promise.set_value(std::move(r)); });
  auto response = future.get();
  if (!response) return Error{response.error()};
  return net::response_json(std::move(*response));
}

inline net::json net_stream(net::State& state, const net::Req& request, net::EventSink emit) {
  std::promise<net::json> promise;
  auto future = promise.get_future();
  net::net_stream_async(state, request, std::move(emit), [&promise](net::json r) { promise.set_value(std::move(r)); });
  return future.get();
}

}  // namespace orvix::test
