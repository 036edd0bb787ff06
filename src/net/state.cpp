/*
 * Builds the network state. The engine's redirect policy reads the allowed-origin set at each
 * redirect, so a later net_origins call changes which hops are followed. The default origin goes
 * into the set first. new_net_state takes that origin from the build's API URL.
 */
#include "net/state.h"

#include <cstdlib>

#include "build_config.h"
#include "net/relay.h"
#include "url/url.h"

namespace orvix::net {

State::State(std::string default_origin_, Timeouts timeouts_)
    : default_origin(std::move(default_origin_)),
      timeouts(timeouts_),
      client([this](const url::Url& next, const std::vector<url::Url>& previous) {
        return redirect_policy(next, previous, [this](const std::string& origin) {
          return origins.with([&](const auto& set) { return set.count(origin) > 0; });
        });
      }) {
  origins.with([&](auto& set) { set.insert(default_origin); });
}

std::unique_ptr<State> new_net_state(const Timeouts& timeouts) {
  auto api = url::parse(ORVIX_API_URL);
  if (!api || api->scheme != "https") std::abort();  // a broken build setting
  return std::make_unique<State>(api->origin(), timeouts);
}

// The default Timeouts are 20 s per request and 120 s for a stream's head and idle gaps.
std::unique_ptr<State> new_net_state() { return new_net_state(Timeouts{}); }

}  // namespace orvix::net
