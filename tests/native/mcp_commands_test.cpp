// The MCP commands through the dispatcher, wired as the app wires them: the
// setup hook connects the manager to the host, events reach the host as
// "mcp:changed", the wipe empties the list and the exit path stops children.
#include <gtest/gtest.h>

#include "main/app.h"
#include "main/dispatcher.h"
#include "mcp/state.h"
#include "mcp_support.h"
#include "net/state.h"
#include "support/memory_store.h"

namespace {

using namespace mcp_test;
namespace fs = std::filesystem;
using ojson = orvix::json;

// Events may come from any thread.
class McpHost : public orvix::Host {
 public:
  bool copy_text(const std::string&) override { return false; }
  std::optional<fs::path> data_dir() override { return dir; }
  void emit(const std::string& event, ojson payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, std::move(payload));
  }
  bool hold_events(std::function<void()>) override { return false; }
  orvix::CredentialStore& credentials() override { return store; }
  std::optional<fs::path> downloads_dir() override { return std::nullopt; }
  orvix::Result<std::optional<fs::path>> save_dialog(const std::string&, const std::optional<fs::path>&) override {
    return std::optional<fs::path>{};
  }
  orvix::Result<void> open_file(const fs::path&) override { return {}; }

  ojson last(const std::string& name) {
    std::lock_guard lock(mu);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  }

  std::optional<fs::path> dir;
  std::mutex mu;
  std::vector<std::pair<std::string, ojson>> events;
  orvix::test::MemoryStore store;  // the credential worker alone touches it
};

class McpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvix-mcp-cmd-XXXXXX";
    host_.dir = fs::path(mkdtemp(pattern));
    net_ = orvix::net::new_net_state();
    static orvix::TaskPool& tasks = *new orvix::TaskPool;
    static orvix::SerialWorker& keyring = *new orvix::SerialWorker;
    ctx_ = std::make_unique<orvix::Context>(orvix::Context{host_, *net_, mcp_, tasks, keyring});
  }
  void TearDown() override { fs::remove_all(*host_.dir); }

  orvix::Result<ojson> call(std::string_view name, ojson payload) {
    auto promise = std::make_shared<std::promise<orvix::Result<ojson>>>();
    auto future = promise->get_future();
    EXPECT_TRUE(orvix::dispatch_command(*ctx_, name, std::move(payload),
                                        [promise](orvix::Result<ojson> r) { promise->set_value(std::move(r)); }));
    return wait(future);
  }

  McpHost host_;
  std::unique_ptr<orvix::net::State> net_;
  orvix::mcp::State mcp_;
  std::unique_ptr<orvix::Context> ctx_;
};

TEST_F(McpCommands, ThroughTheDispatcher) {
  // A server configured before start-up, with its env in the store.
  fs::create_directories(*host_.dir);
  std::ofstream(*host_.dir / "mcp-servers.json")
      << R"({"servers":[{"id":"e","name":"Mọi thứ","transport":"stdio","enabled":true,"autoApprove":false,"command":"node","args":[")"
      << everything() << R"(","stdio"]}]})";
  host_.store.entries["mcp:e"] = R"({"env":{"ORVIX_FROM_STORE":"có"}})";
  orvix::app::setup_hook(*ctx_);
  ASSERT_TRUE(eventually(
      [&] {
        auto views = host_.last("mcp:changed");
        return views.is_array() && views.size() == 1 && views[0]["status"] == "ready";
      },
      kPatience));

  auto env = call("mcp_call", ojson{{"request", ojson::array({"e", "get-env", ojson::object()})}});
  ASSERT_TRUE(env.ok()) << env.error();
  EXPECT_EQ((*env)["isError"], false);
  EXPECT_EQ(json::parse((*env)["text"].get<std::string>())["ORVIX_FROM_STORE"], "có");
  auto missing = call("mcp_call", ojson{{"request", ojson{{"serverId", "e"}, {"name", "nope"}}}});
  EXPECT_EQ(*missing, (ojson{{"isError", true}, {"text", "Công cụ này không có trong danh sách của máy chủ."}}));
  EXPECT_FALSE(call("mcp_call", ojson{{"request", ojson{{"serverId", "e"}}}}).ok());  // binding error

  auto import = call("mcp_parse_import", ojson{{"text", R"({"mcpServers":{"x":{"command":"uvx"}}})"}});
  ASSERT_TRUE(import.ok());
  EXPECT_EQ((*import)[0]["command"], "uvx");
  auto added = call("mcp_upsert", ojson{{"server", ojson{{"id", "d"}, {"name", "D"}, {"enabled", false}, {"command", "npx"}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->size(), 2u);
  EXPECT_EQ(call("mcp_list", ojson::object())->size(), 2u);

  // The wipe stops the sessions and empties the list, in memory too.
  auto wiped = call("app_wipe", ojson{{"providers", ojson::array()}, {"servers", ojson::array({"e", "d"})}});
  ASSERT_TRUE(wiped.ok()) << wiped.error();
  EXPECT_EQ(host_.last("mcp:changed"), ojson::array());
  EXPECT_TRUE(call("mcp_list", ojson::object())->empty());
  EXPECT_FALSE(fs::exists(*host_.dir / "mcp-servers.json"));
  EXPECT_TRUE(eventually([] { return child_pids().empty(); }));
  // A later change writes only what is listed now.
  ASSERT_TRUE(call("mcp_upsert", ojson{{"server", ojson{{"id", "n"}, {"name", "N"}, {"enabled", false}, {"command", "npx"}}}}).ok());
  EXPECT_EQ(json::parse(std::ifstream(*host_.dir / "mcp-servers.json"))["servers"].size(), 1u);

  orvix::app::exit_hook(*ctx_);
}

// A tool call holds no thread while its server works on it: the dispatcher
// reads its arguments on a worker, and the answer comes from the MCP side
// when the call ends.
TEST_F(McpCommands, AWaitingCallHoldsNoThread) {
  orvix::app::setup_hook(*ctx_);
  auto added = call("mcp_upsert", ojson{{"server", ojson{{"id", "m"}, {"name", "M"}, {"command", "node"},
                                                          {"args", ojson::array({misbehave()})}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  ASSERT_TRUE(eventually(
      [&] {
        auto views = host_.last("mcp:changed");
        return views.is_array() && views.size() == 1 && views[0]["status"] == "ready";
      },
      kPatience));
  auto tool = [&](const char* name) {
    return call("mcp_call", ojson{{"request", ojson{{"serverId", "m"}, {"name", name}}}});
  };
  ASSERT_EQ((*tool("pending"))["text"], "0");

  constexpr int kCalls = 16;
  auto answers = std::make_shared<std::vector<std::promise<ojson>>>(kCalls);
  std::vector<std::future<ojson>> futures;
  for (auto& answer : *answers) futures.push_back(answer.get_future());
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(orvix::dispatch_command(*ctx_, "mcp_call", ojson{{"request", ojson{{"serverId", "m"}, {"name", "sleep"}}}},
                                        [answers, i](orvix::Result<ojson> r) { (*answers)[i].set_value(*r); }));
    // One at a time: the server has it before the next one goes.
    ASSERT_TRUE(eventually([&] { return (*tool("pending"))["text"] == std::to_string(i + 1); }));
  }
  // All 16 wait at the server, and not one worker waits with them (the pool
  // may have grown meanwhile, under load: its size says nothing).
  EXPECT_TRUE(eventually([&] { return ctx_->tasks.busy() == 0; }));
  for (auto& f : futures) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);

  // Removing the server ends them all, each with its answer.
  ASSERT_TRUE(call("mcp_remove", ojson{{"id", "m"}}).ok());
  for (auto& f : futures)
    EXPECT_EQ(wait(f), (ojson{{"isError", true}, {"text", "Lỗi gọi công cụ: Kết nối đã bị hủy."}}));
}

}  // namespace
