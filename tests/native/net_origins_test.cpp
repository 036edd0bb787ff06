// The URL guard and the allowed-origin set.
#include <gtest/gtest.h>

#include "build_config.h"
#include "net/net.h"
#include "net/relay.h"
#include "net/state.h"
#include "url/url.h"

namespace {

using orvix::net::check_origin_url;

TEST(NetOrigins, GuardTable) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.openai.com/v1", true},
      {"https://api.example.com:8443/v1", true},
      {"HTTPS://API.EXAMPLE.COM/", true},
      {"https://a.b.local/", true},
      {"https://8.8.8.8/", true},
      {"http://localhost", true},
      {"http://localhost:11434/v1", true},
      {"http://LOCALHOST:1234/", true},
      {"http://[::1]/", true},
      {"http://[::1]:8080/v1", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://10.1.2.3/", true},
      {"http://127.0.0.1:1234/v1", true},
      {"http://127.1/", true},
      {"http://0x7f.0.0.1/", true},
      {"http://192.168.1.20/", true},
      {"http://172.16.0.1/", true},
      {"http://172.31.255.255/", true},
      {"http://nas.local:8000/v1", true},
      {"http://NAS.LOCAL/", true},
      {"http://172.32.0.1/", false},
      {"http://172.15.0.1/", false},
      {"http://192.169.0.1/", false},
      {"http://169.254.1.1/", false},
      {"http://100.64.0.1/", false},
      {"http://0.0.0.0/", false},
      {"http://[::2]/", false},
      {"http://[fe80::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://localhost.localdomain/", false},
      {"http://a.b.local/", false},
      {"http://.local/", false},
      {"http://local/", false},
      {"http://example.com/", false},
      {"http://10.0.0.1.example.com/", false},
      {"https://user@api.example.com/", false},
      {"https://user:pass@api.example.com/", false},
      {"https://:pass@api.example.com/", false},
      {"http://user@localhost/", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"ws://localhost/", false},
      {"wss://example.com/", false},
      {"data:text/plain,x", false},
      {"not a url", false},
      {"api.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_origin_url(c.url).has_value(), c.accepted) << c.url;
}

std::set<std::string> allowed(orvix::net::State& state) {
  return state.origins.with([](const auto& set) { return set; });
}

TEST(NetOrigins, ReplacesTheSetAndReportsRejectedTextsAsGiven) {
  auto state = orvix::net::new_net_state();
  const std::string def = state->default_origin;
  EXPECT_EQ(def, orvix::url::parse(ORVIX_API_URL)->origin());
  EXPECT_EQ(allowed(*state), std::set<std::string>{def});

  const std::vector<std::string> urls = {
      "https://api.openai.com/v1",        "https://API.OpenAI.com:443/v1/models", "https://x.example:8443/a?b#c",
      "http://localhost:11434/v1",        "http://[::1]:1234",                    "http://nas.local/",
      "http://a.b.local/v1",              " http://172.32.0.1/ ",                 "ftp://files.example.com/",
      "https://user:pw@api.example.com/", "junk",                                 "http://localhost:80/",
  };
  const auto reply = orvix::net::net_origins(*state, urls);
  EXPECT_EQ(reply.dump(),
            R"({"ok":false,"rejected":["http://a.b.local/v1"," http://172.32.0.1/ ","ftp://files.example.com/",)"
            R"("https://user:pw@api.example.com/","junk"]})");
  EXPECT_EQ(allowed(*state), (std::set<std::string>{def, "https://api.openai.com", "https://x.example:8443",
                                                    "http://localhost:11434", "http://[::1]:1234",
                                                    "http://nas.local", "http://localhost"}));

  // The last call wins; the default origin always stays.
  EXPECT_EQ(orvix::net::net_origins(*state, {}).dump(), R"({"ok":true,"rejected":[]})");
  EXPECT_EQ(allowed(*state), std::set<std::string>{def});
  orvix::net::Req req;
  req.url = "https://api.openai.com/v1/models";
  EXPECT_EQ(orvix::net::build_request(*state, req).error(), "Địa chỉ máy chủ không hợp lệ.");
}

TEST(NetOrigins, RequestBuildingChecksMembershipOnly) {
  auto state = orvix::net::new_net_state();
  (void)orvix::net::net_origins(*state, {"https://api.example.com/v1"});
  auto build = [&](const char* url) { return orvix::net::build_request(*state, orvix::net::Req{{}, url}).ok(); };
  EXPECT_TRUE(build("https://api.example.com/v1/chat/completions?x=1"));
  EXPECT_TRUE(build("https://API.example.com:443/other"));
  EXPECT_TRUE(build(ORVIX_API_URL "/usage"));
  EXPECT_FALSE(build("https://api.example.com:444/v1"));
  EXPECT_FALSE(build("http://api.example.com/v1"));
  EXPECT_FALSE(build("https://evil.example.com/v1"));
  EXPECT_FALSE(build("data:text/plain,x"));
  EXPECT_FALSE(build("not a url"));
}

}  // namespace
