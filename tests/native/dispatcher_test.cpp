#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "main/dispatcher.h"
#include "mcp/state.h"
#include "net/net.h"
#include "net/state.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Records every deletion and can refuse one; everything else goes to the real store.
class RecordingStore : public orvix::shell::CredentialStore {
 public:
  explicit RecordingStore(orvix::shell::CredentialStore& real) : real_(real) {}
  Status lookup(std::string_view n, std::string& v) override { return real_.lookup(n, v); }
  Status store(std::string_view n, std::string_view v) override { return real_.store(n, v); }
  Status remove(std::string_view n) override {
    removed.emplace_back(n);
    if (n == refuse) return Status::Failed;
    return real_.remove(n);
  }
  std::vector<std::string> removed;
  std::string refuse;

 private:
  orvix::shell::CredentialStore& real_;
};

class TestHost : public orvix::Host {
 public:
  explicit TestHost(orvix::shell::CredentialStore& store) : store_(store) {}
  bool copy_text(const std::string& text) override {
    clipboard = text;
    return true;
  }
  std::optional<fs::path> data_dir() override { return dir; }
  void emit(const std::string& event, json payload) override { events.push_back({event, payload}); }
  orvix::shell::CredentialStore& credentials() override { return store_; }
  std::optional<fs::path> downloads_dir() override { return std::nullopt; }
  orvix::Result<std::optional<fs::path>> save_dialog(const std::string&, const std::optional<fs::path>&) override {
    return std::optional<fs::path>{};
  }
  orvix::Result<void> open_file(const fs::path&) override { return {}; }

  std::optional<fs::path> dir;
  std::string clipboard;
  std::vector<std::pair<std::string, json>> events;

 private:
  orvix::shell::CredentialStore& store_;
};

bool keyring_available() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("ORVIX_NO_KEYRING"); }

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = orvix::shell::make_system_credential_store();
    recording_ = std::make_unique<RecordingStore>(*real_);
    host_ = std::make_unique<TestHost>(*recording_);
    net_ = orvix::net::new_net_state();
    // Workers outlive every test, as they outlive the app's window (never
    // destroyed: their threads may still be waiting when the process exits).
    static orvix::TaskPool& tasks = *new orvix::TaskPool;
    static orvix::SerialWorker& keyring = *new orvix::SerialWorker;
    ctx_ = std::make_unique<orvix::Context>(orvix::Context{*host_, *net_, mcp_, tasks, keyring});
  }

  // Dispatches and waits for the one reply, wherever it comes from.
  orvix::Result<json> call(std::string_view name, json payload) {
    auto promise = std::make_shared<std::promise<orvix::Result<json>>>();
    auto future = promise->get_future();
    bool handled = orvix::dispatch_command(*ctx_, name, std::move(payload), false,
                                           [promise](orvix::Result<json> r) { promise->set_value(std::move(r)); });
    if (!handled) return orvix::err(orvix::command_not_found(name));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return orvix::err("<no reply>");
    return future.get();
  }

  std::unique_ptr<orvix::shell::CredentialStore> real_;
  std::unique_ptr<RecordingStore> recording_;
  std::unique_ptr<TestHost> host_;
  std::unique_ptr<orvix::net::State> net_;
  orvix::mcp::State mcp_;
  std::unique_ptr<orvix::Context> ctx_;
};

}  // namespace

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  for (std::string name : {"App_info", "app_info ", "app_inf", "", "x", "nonexistent_cmd", "app_info_and_more_x"}) {
    auto r = call(name, json::object());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, AppInfoIgnoresItsPayload) {
  for (const json& p : {json::object(), json::array({1}), json{{"x", 1}}}) {
    auto r = call("app_info", p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"platform":"linux","version":"1.4.0"})");
  }
}

TEST_F(DispatcherTest, AppCopyCountsBytes) {
  auto exact = call("app_copy", json{{"text", std::string(5'000'000, 'a')}});
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, json(true));
  EXPECT_EQ(host_->clipboard.size(), 5'000'000u);

  host_->clipboard = "earlier";
  auto over = call("app_copy", json{{"text", std::string(5'000'001, 'a')}});
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, json(false));
  // Fewer characters than the limit, more bytes: "ă" is two bytes.
  std::string two_byte;
  for (int i = 0; i < 2'500'001; ++i) two_byte += "ă";
  auto wide = call("app_copy", json{{"text", two_byte}});
  EXPECT_EQ(*wide, json(false));
  EXPECT_EQ(host_->clipboard, "earlier");

  auto missing = call("app_copy", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `text` for command `app_copy`: command app_copy missing required key text");
}

TEST_F(DispatcherTest, TaskCommandsBindInTheirTask) {
  auto r = call("net_request", json{{"request", {{"method", "GET"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `request` for command `net_request`: missing field `url`");
}

TEST_F(DispatcherTest, McpListAnswersTheEmptyList) {
  auto r = call("mcp_list", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::array());
  auto sign_out = call("mcp_sign_out", json::object());
  ASSERT_FALSE(sign_out);
  EXPECT_EQ(sign_out.error(),
            "invalid args `id` for command `mcp_sign_out`: command mcp_sign_out missing required key id");
}

TEST_F(DispatcherTest, NetAbortOfAnUnknownIdIsNull) {
  auto r = call("net_abort", json{{"id", "nope"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
}

TEST_F(DispatcherTest, SecretsStatus) {
  auto r = call("secrets_status", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"available":true,"backend":"os"})");
}

TEST_F(DispatcherTest, WipeWithoutDataFolderRemovesNothing) {
  host_->dir.reset();
  auto r = call("app_wipe", json{{"providers", json::array()}, {"servers", json::array()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Không tìm thấy thư mục dữ liệu.");
  EXPECT_TRUE(recording_->removed.empty());
}

TEST_F(DispatcherTest, WipeBindingFailureRemovesNothing) {
  auto dir = fs::temp_directory_path() / ("orvix-wipe-bind-" + std::to_string(getpid()));
  fs::create_directories(dir / "files");
  host_->dir = dir;
  auto r = call("app_wipe", json{{"providers", json::array()}, {"servers", {1}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(dir / "files"));
  EXPECT_TRUE(recording_->removed.empty());
  fs::remove_all(dir);
}

TEST_F(DispatcherTest, WipeOrderAndFailureInARealKeyring) {
  if (!keyring_available()) GTEST_SKIP() << "no Secret Service";
  auto dir = fs::temp_directory_path() / ("orvix-wipe-" + std::to_string(getpid()));
  fs::create_directories(dir / "files" / "0123456789abcdef");
  fs::create_directories(dir / "skills" / "s");
  std::ofstream(dir / "mcp-servers.json") << "{}";
  std::ofstream(dir / "mcp-servers.json.corrupt") << "x";
  host_->dir = dir;
  ASSERT_EQ(real_->store("key:a", "sk-a"), orvix::shell::CredentialStore::Status::Ok);

  auto ok = call("app_wipe", json{{"providers", {"a", "b"}}, {"servers", {"s"}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is_null());
  EXPECT_EQ(recording_->removed, (std::vector<std::string>{"dataKey", "apiKey", "key:a", "key:b", "mcp:s"}));
  std::string value;
  EXPECT_EQ(real_->lookup("key:a", value), orvix::shell::CredentialStore::Status::NotFound);
  EXPECT_FALSE(fs::exists(dir / "files"));
  EXPECT_FALSE(fs::exists(dir / "skills"));
  EXPECT_FALSE(fs::exists(dir / "mcp-servers.json"));
  EXPECT_TRUE(fs::exists(dir / "mcp-servers.json.corrupt"));

  recording_->removed.clear();
  recording_->refuse = "apiKey";
  auto failed = call("app_wipe", json{{"providers", {"a"}}, {"servers", json::array()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Không xóa hết khóa trong kho khóa hệ điều hành.");
  EXPECT_EQ(recording_->removed, (std::vector<std::string>{"dataKey", "apiKey", "key:a"}));
  fs::remove_all(dir);
}
