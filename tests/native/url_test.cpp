// The URL parser: a table of hand-checked cases, and every case of
// fixtures/url_cases.txt (alone or against a base URL) compared with Node's
// built-in URL.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "url/url.h"

namespace {

using orvix::url::parse;

struct Case {
  const char* input;
  const char* href;  // nullptr: must fail
  const char* origin;
};

TEST(UrlParse, HandCheckedTable) {
  const Case cases[] = {
      {"HTTP://EXAMPLE.COM", "http://example.com/", "http://example.com"},
      {"https://Example.COM:443/v1", "https://example.com/v1", "https://example.com"},
      {"http://example.com:0080/", "http://example.com/", "http://example.com"},
      {"http://example.com:8080/a", "http://example.com:8080/a", "http://example.com:8080"},
      {"http://example.com:65536/", nullptr, nullptr},
      {"  \t http://ex\nample.com/a\tb \x01", "http://example.com/ab", "http://example.com"},
      {"http:\\\\example.com\\a\\..\\b", "http://example.com/b", "http://example.com"},
      {"http:example.com", "http://example.com/", "http://example.com"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://0177.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://4294967296/", nullptr, nullptr},
      {"http://1.2.3.256/", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://foo.09/", nullptr, nullptr},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
      {"http://[::ffff:192.168.0.1]:8080/", "http://[::ffff:c0a8:1]:8080/", "http://[::ffff:c0a8:1]:8080"},
      {"http://[1::2::3]/", nullptr, nullptr},
      {"http://ex\xc3\xa4mple.com/", "http://xn--exmple-cua.com/", "http://xn--exmple-cua.com"},
      {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/", "http://xn--fa-hia.de"},
      {"http://EX%41MPLE.com/", "http://example.com/", "http://example.com"},
      {"http://exa%20mple.com/", nullptr, nullptr},
      {"http://ex^ample.com/", nullptr, nullptr},
      {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/", "http://example.com"},
      {"http://user@/", nullptr, nullptr},
      {"http://example.com/a/%2e%2E/b/./c/..", "http://example.com/b/", "http://example.com"},
      {"http://example.com/?q='x'#f g", "http://example.com/?q=%27x%27#f%20g", "http://example.com"},
      {"foo://Host/a/../b?q='x'", "foo://Host/b?q='x'", "null"},
      {"mailto:User@Example.COM", "mailto:User@Example.COM", "null"},
      {"blob:https://example.com/x", "blob:https://example.com/x", "https://example.com"},
      {"file://localhost/etc/x", "file:///etc/x", "null"},
      {"example.com/path", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(u.has_value()) << c.input << " parsed as " << u->href();
      continue;
    }
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

TEST(UrlParse, FieldsOfOneUrl) {
  auto u = parse("https://us%40er:p@api.example.com:8443/v1/chat?x=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "us%40er");
  EXPECT_EQ(u->password, "p");
  EXPECT_EQ(u->host, "api.example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/v1/chat");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "top");
  EXPECT_EQ(u->href_without_fragment(), "https://us%40er:p@api.example.com:8443/v1/chat?x=1");
  EXPECT_EQ(u->port_or_default(), 8443);
  EXPECT_EQ(parse("https://a.b/")->port_or_default(), 443);
  EXPECT_FALSE(parse("mailto:x")->host.has_value());
}

TEST(UrlParse, RefusesInvalidUtf8) { EXPECT_FALSE(parse("http://a/\xff")); }

// Runs a command and returns its standard output.
std::string run(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

// Node's own IDNA code skips the RFC 5893 bidi rule that UTS #46 CheckBidi
// applies (a label may not start with an Arabic-Indic digit); ICU applies it.
const std::set<std::string> kStricterThanNode = {"http://\u0661.\u0662/"};

TEST(UrlParse, AgreesWithNodeOnEveryFixtureCase) {
  const std::string out = run(std::string("node '") + ORVIX_SOURCE_DIR + "/tests/native/url_oracle.js'");
  ASSERT_FALSE(out.empty()) << "node did not run";
  const auto cases = nlohmann::json::parse(out);
  ASSERT_GE(cases.size(), 150u);
  int mismatches = 0;
  for (const auto& c : cases) {
    const std::string input = c["input"];
    const auto& want = c["result"];
    std::optional<orvix::url::Url> got;
    if (!c.contains("base")) {
      got = parse(input);
    } else if (auto base = parse(c["base"].get<std::string>())) {
      got = parse(input, *base);
    }
    const std::string shown = nlohmann::json(input).dump() + (c.contains("base") ? " against " + c["base"].dump() : "");
    if (kStricterThanNode.count(input)) {
      EXPECT_FALSE(got) << input;
      continue;
    }
    if (want.is_string()) {
      if (got) {
        ++mismatches;
        ADD_FAILURE() << shown << ": node fails, we give " << got->href();
      }
      continue;
    }
    if (!got) {
      ++mismatches;
      ADD_FAILURE() << shown << ": we fail, node gives " << want["href"];
      continue;
    }
    const nlohmann::json mine = {
        {"href", got->href()},
        {"origin", got->origin()},
        {"host", got->host_port()},
        {"hostname", got->hostname()},
        {"port", got->port ? std::to_string(*got->port) : ""},
        {"pathname", got->path},
        {"search", got->query && !got->query->empty() ? "?" + *got->query : ""},
        {"hash", got->fragment && !got->fragment->empty() ? "#" + *got->fragment : ""},
        {"username", got->username},
        {"password", got->password},
    };
    if (mine != want) {
      ++mismatches;
      ADD_FAILURE() << shown << "\n node: " << want.dump() << "\n ours: " << mine.dump();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
