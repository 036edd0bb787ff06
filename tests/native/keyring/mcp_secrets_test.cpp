// A server's env and headers live in the real credential store under
// "mcp:" + id, never in mcp-servers.json, and come back after a restart.
// Run through tests/support/session.sh (a private bus and keyring).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mcp/state.h"
#include "platform/credentials.h"

namespace {

namespace fs = std::filesystem;
using orvix::mcp::json;

bool keyring_session() {
  const char* in = std::getenv("ORVIX_IN_SESSION");
  const char* none = std::getenv("ORVIX_NO_KEYRING");
  return in && *in && !(none && *none);
}

// The test runs only when ORVIX_IN_SESSION is non-empty and ORVIX_NO_KEYRING is unset or empty, so
// it never runs outside session.sh's private bus with a working keyring.
TEST(McpKeyring, SecretsStayOutOfTheFileAndSurviveARestart) {
  if (!keyring_session()) GTEST_SKIP() << "needs tests/support/session.sh with a keyring";
  auto store = orvix::make_system_credential_store();
  // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array rather than a
  // string literal; the directory it makes holds this test's mcp-servers.json and nothing else.
  char pattern[] = "/tmp/orvix-mcp-keyring-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  // Each call builds a new Env that points at the same directory and the same credential store, so
  // the second State reads back exactly what the first one wrote.
  auto env = [&] {
    orvix::mcp::Env e;
    e.data_dir = [dir] { return std::optional<fs::path>(dir); };
    e.credentials = store.get();
    return e;
  };
  const std::string a = "mcp-keyring-a", b = "mcp-keyring-b";
  {
    // This State exists only inside the block, so it is destroyed before the file is read and
    // before the second State is made, which is how the test acts out a restart.
    orvix::mcp::State s;
    s.attach(env());
    ASSERT_TRUE(orvix::mcp::mcp_upsert(s, json{{"id", a},
                                                {"name", "A"},
                                                {"enabled", false},
                                                {"command", "npx"},
                                                {"env", {{"GITHUB_TOKEN", "ghp_sêcret"}}}})
                    .ok());
    ASSERT_TRUE(orvix::mcp::mcp_upsert(s, json{{"id", b},
                                                {"name", "B"},
                                                {"enabled", false},
                                                {"transport", "http"},
                                                {"url", "https://mcp.example.com/mcp"},
                                                {"headers", {{"Authorization", "Bearer tok-123"}}}})
                    .ok());
  }
  // The whole file is read as text, so the secret values and the env key name are searched for in
  // any place they might appear.
  std::stringstream file;
  file << std::ifstream(dir / "mcp-servers.json").rdbuf();
  EXPECT_EQ(file.str().find("ghp_sêcret"), std::string::npos);
  EXPECT_EQ(file.str().find("tok-123"), std::string::npos);
  EXPECT_EQ(file.str().find("GITHUB_TOKEN"), std::string::npos);

  // A fresh State has only the directory and the keyring to go on, so the env and headers it shows
  // can only have come back from the store. The test expects the views in the order the servers
  // were added: a first, then b.
  orvix::mcp::State again;
  again.attach(env());
  orvix::mcp::load_servers(again);
  json views = orvix::mcp::server_views(again);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0]["env"], (json{{"GITHUB_TOKEN", "ghp_sêcret"}}));
  EXPECT_EQ(views[1]["headers"], (json{{"Authorization", "Bearer tok-123"}}));

  // Removing a server deletes its entry.
  ASSERT_TRUE(orvix::mcp::mcp_remove(again, a).ok());
  ASSERT_TRUE(orvix::mcp::mcp_remove(again, b).ok());
  std::string value;
  // The store answers NotFound for "mcp:" + id, not an empty value, once each server has been
  // removed.
  EXPECT_EQ(store->lookup("mcp:" + a, value), orvix::CredentialStore::Status::NotFound);
  EXPECT_EQ(store->lookup("mcp:" + b, value), orvix::CredentialStore::Status::NotFound);
  fs::remove_all(dir);
}

}  // namespace
