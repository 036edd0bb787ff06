// Start-up and exit without a window: the application as main composes it,
// driven the way a platform back end drives it. The test plays the UI loop,
// the page (messages through the channel) and the Host.
#include "main/app.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "mcp/state.h"
#include "mcp_support.h"
#include "net/state.h"
#include "support/memory_store.h"

namespace {

using namespace mcp_test;
namespace fs = std::filesystem;

// What a back end's Host does with events: hands them to the channel.
class PageHost : public orvix::Host {
 public:
  PageHost(orvix::channel::Channel& channel, fs::path dir) : channel_(channel), dir_(std::move(dir)) {}
  bool copy_text(const std::string&) override { return false; }
  std::optional<fs::path> data_dir() override { return dir_; }
  void emit(const std::string& event, orvix::json payload) override { channel_.emit(event, payload); }
  bool hold_events(std::function<void()> resume) override { return channel_.hold(std::move(resume)); }
  orvix::CredentialStore& credentials() override { return store_; }
  std::optional<fs::path> downloads_dir() override { return std::nullopt; }
  orvix::Result<std::optional<fs::path>> save_dialog(const std::string&, const std::optional<fs::path>&) override {
    return std::optional<fs::path>{};
  }
  orvix::Result<void> open_file(const fs::path&) override { return {}; }

 private:
  orvix::channel::Channel& channel_;
  fs::path dir_;
  orvix::test::MemoryStore store_;  // the credential worker alone touches it
};

class AppStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvix-app-XXXXXX";
    dir_ = fs::path(mkdtemp(pattern));
    net_ = orvix::net::new_net_state();
    // Kept past the test: its workers are detached, as in the app.
    app_ = new orvix::app::Application(*net_, mcp_, [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      loop_.push_back(std::move(fn));
    });
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One turn of the UI loop.
  void turn() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      due.swap(loop_);
    }
    for (auto& fn : due) fn();
  }
  // The page's message; its answer lands in `answer`, on the loop.
  void post(const std::string& text, std::optional<std::string>& answer) {
    auto link = app_->link();
    link.channel.receive(link.channel.token() + text, [&answer](std::string a) { answer = std::move(a); });
  }
  // Plays the loop until the page has an answer.
  std::string answered(std::optional<std::string>& answer) {
    EXPECT_TRUE(eventually([&] {
      turn();
      return answer.has_value();
    }));
    return std::exchange(answer, std::nullopt).value_or("");
  }

  fs::path dir_;
  std::unique_ptr<orvix::net::State> net_;
  orvix::mcp::State mcp_;
  orvix::app::Application* app_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> loop_;
};

TEST_F(AppStart, StartedLoadsTheServersAndStoppingEndsThem) {
  std::ofstream(dir_ / "mcp-servers.json")
      << R"({"servers":[{"id":"e","name":"Mọi thứ","transport":"stdio","enabled":true,"autoApprove":false,"command":"node","args":[")"
      << everything() << R"(","stdio"]}]})";
  auto link = app_->link();
  PageHost host(link.channel, dir_);
  link.started(host);

  // The page waits for events until the server is ready, as it does at boot.
  std::optional<std::string> events;
  bool ready = false;
  for (int waits = 0; !ready && waits < 20; ++waits) {
    post("ep1", events);
    for (const auto& item : orvix::json::parse(answered(events))) {
      const auto& views = item[1];
      ready = ready || (item[0] == "mcp:changed" && views.size() == 1 && views[0]["status"] == "ready");
    }
  }
  ASSERT_TRUE(ready);
  EXPECT_FALSE(child_pids().empty());

  // A command through the channel reaches the commands with the started context.
  std::optional<std::string> reply;
  post(R"(c"mcp_list")"
       "\n{}",
       reply);
  const auto listed = orvix::json::parse(answered(reply));
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["id"], "e");

  link.stopping();
  EXPECT_TRUE(eventually([] { return child_pids().empty(); }));
}

}  // namespace
