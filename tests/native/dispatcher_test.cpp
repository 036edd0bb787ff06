/*
 * Tests the command dispatcher end to end. Each test builds a Context from a recording host, a
 * fresh network state, an empty MCP state and two process-wide workers. It then sends a command
 * name with a payload through dispatch_command and waits on a promise for the single reply. The
 * host keeps clipboard text and emitted events, and its memory credential store keeps every call
 * and removal, so a test can check that a failed binding left the store and clipboard untouched.
 * Cases cover unknown names, per-command argument binding and its exact error text, size caps, and
 * the order and failure handling of the wipe command.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "main/dispatcher.h"
#include "mcp/state.h"
#include "net/net.h"
#include "net/state.h"
#include "support/memory_store.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// A host with no display: a copy sets `clipboard`, the data folder is whatever the test puts in
// `dir`, events are appended to a list, the save dialog answers success with no path, and opening
// a file succeeds with no effect.
class TestHost : public orvix::Host {
 public:
  bool copy_text(const std::string& text) override {
    clipboard = text;
    return true;
  }
  std::optional<fs::path> data_dir() override { return dir; }
  void emit(const std::string& event, json payload) override { events.push_back({event, payload}); }
  // Answers false without ever calling the callback.
  bool hold_events(std::function<void()>) override { return false; }
  orvix::CredentialStore& credentials() override { return store; }
  std::optional<fs::path> downloads_dir() override { return std::nullopt; }
  // An empty optional inside a success is the same shape FileHost uses for a cancelled dialog.
  orvix::Result<std::optional<fs::path>> save_dialog(const std::string&, const std::optional<fs::path>&) override {
    return std::optional<fs::path>{};
  }
  orvix::Result<void> open_file(const fs::path&) override { return {}; }

  std::optional<fs::path> dir;
  std::string clipboard;
  std::vector<std::pair<std::string, json>> events;
  // Tests read its `calls`, `entries` and `removed` members, and set `refuse` to make removals
  // fail.
  orvix::test::MemoryStore store;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host and network state are new for each test, so clipboard, events and store records
    // start empty.
    host_ = std::make_unique<TestHost>();
    net_ = orvix::net::new_net_state();
    // Workers outlive every test, as they outlive the app's window (never
    // destroyed: their threads may still be waiting when the process exits).
    static orvix::TaskPool& tasks = *new orvix::TaskPool;
    // Function-local statics are built on the first SetUp only, so every later test shares this
    // pool and this serial worker.
    static orvix::SerialWorker& keyring = *new orvix::SerialWorker;
    // ctx_ is built from the other members, and it is declared last so it is destroyed before
    // them.
    ctx_ = std::make_unique<orvix::Context>(orvix::Context{*host_, *net_, mcp_, tasks, keyring});
  }

  // Dispatches and waits for the one reply, wherever it comes from.
  orvix::Result<json> call(std::string_view name, orvix::Payload payload) {
    // Shared ownership keeps the promise alive if the callback fires from a worker after this call
    // has timed out and returned.
    auto promise = std::make_shared<std::promise<orvix::Result<json>>>();
    auto future = promise->get_future();
    bool handled = orvix::dispatch_command(*ctx_, name, std::move(payload),
                                           [promise](orvix::Result<json> r) { promise->set_value(std::move(r)); });
    // For an unknown name dispatch_command returns false and no reply is awaited. The test turns
    // that into the "<not handled>" error.
    if (!handled) return orvix::err("<not handled>");
    // The bound makes a command that never answers fail the test instead of hanging it.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return orvix::err("<no reply>");
    return future.get();
  }

  std::unique_ptr<TestHost> host_;
  std::unique_ptr<orvix::net::State> net_;
  orvix::mcp::State mcp_;
  std::unique_ptr<orvix::Context> ctx_;
};

}  // namespace

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Names that differ from real ones by case, a trailing space, one missing or extra character, or
  // that are empty: matching is exact.
  for (std::string name : {"App_info", "app_info ", "app_inf", "", "x", "nonexistent_cmd", "app_info_and_more_x"}) {
    auto r = call(name, json::object());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "<not handled>");
  }
}

// The table binds each command's page arguments by name, in order: the first
// missing one is the one reported, and the body never runs.
TEST_F(DispatcherTest, EveryCommandBindsItsArgumentsByNameInOrder) {
  struct Case {
    const char* name;
    json payload;
    const char* missing;
  };
  const json no_args = json::object();
  // Each row gives the command, its payload and the key expected in the error. Rows that already
  // carry the first key show that the next key in order is the one reported.
  const Case cases[] = {
      {"app_copy", no_args, "text"},
      {"app_wipe", no_args, "providers"},
      {"app_wipe", {{"providers", json::array()}}, "servers"},
      {"net_request", no_args, "request"},
      {"net_stream", no_args, "request"},
      {"net_abort", no_args, "id"},
      {"net_origins", no_args, "urls"},
      {"web_download", no_args, "url"},
      {"files_write", no_args, "name"},
      {"files_write", {{"name", "a.txt"}}, "bytes"},
      {"files_save", no_args, "id"},
      {"files_save", {{"id", "0123456789abcdef"}}, "name"},
      {"files_open", no_args, "id"},
      {"files_open", {{"id", "0123456789abcdef"}}, "name"},
      {"files_save_text", no_args, "name"},
      {"files_save_text", {{"name", "a.txt"}}, "text"},
      {"secrets_get", no_args, "name"},
      {"secrets_set", no_args, "name"},
      {"skills_read", no_args, "name"},
      {"skills_write", no_args, "skill"},
      {"skills_delete", no_args, "name"},
      {"mcp_upsert", no_args, "server"},
      {"mcp_remove", no_args, "id"},
      {"mcp_reconnect", no_args, "id"},
      {"mcp_sign_out", no_args, "id"},
      {"mcp_parse_import", no_args, "text"},
      {"mcp_call", no_args, "request"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.payload);
    ASSERT_FALSE(r) << c.name;
    // For example files_write with only a name gives: invalid args `bytes` for command
    // `files_write`: command files_write missing required key bytes.
    EXPECT_EQ(r.error(), std::string("invalid args `") + c.missing + "` for command `" + c.name + "`: command " +
                             c.name + " missing required key " + c.missing);
  }
  // No body ran: secrets_set never touched the store and app_copy never set the clipboard.
  EXPECT_TRUE(host_->store.calls.empty());
  EXPECT_TRUE(host_->clipboard.empty());
}

TEST_F(DispatcherTest, ArgumentsComeAsTextReadWithinBounds) {
  // Payload::text hands the dispatcher raw JSON text to parse, not an already-built json value.
  auto text = [&](std::string_view name, std::string args) { return call(name, orvix::Payload::text(std::move(args))); };
  // A copy cut inside an emoji is copied with U+FFFD, not refused.
  auto copied = text("app_copy", R"({"text":"xin chào \ud83d"})");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(host_->clipboard, "xin chào \uFFFD");
  // Deep arguments answer a clear text on whichever thread they are read.
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  for (const char* name : {"mcp_upsert", "mcp_call", "net_request", "secrets_set"}) {
    // Every command finds its own key holding the deep value, and each one answers the same
    // nesting message.
    auto r = text(name, R"({"server":)" + deep + R"(,"request":)" + deep + R"(,"name":)" + deep + "}");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Dữ liệu gửi tới ứng dụng lồng nhau quá sâu.") << name;
  }
  // Malformed text refuses even app_info, which reads no arguments, so parsing happens before the
  // command is chosen.
  auto broken = text("app_info", "{");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Không được phép.");
}

TEST_F(DispatcherTest, ASecretPastTheCapNeverReachesTheStore) {
  // 64,001 bytes is refused and 64,000 is accepted: the cap includes 64,000 exactly.
  auto over = call("secrets_set", json{{"name", "key:p"}, {"value", std::string(64'001, 'k')}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Giá trị quá lớn để lưu vào kho khóa (tối đa 64 KB).");
  // The oversized value is refused before any store call.
  EXPECT_TRUE(host_->store.calls.empty());
  auto at = call("secrets_set", json{{"name", "key:p"}, {"value", std::string(64'000, 'k')}});
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(host_->store.entries.at("key:p").size(), 64'000u);
}

TEST_F(DispatcherTest, ABytesPayloadBindsNoKey) {
  // A bytes payload has no keys, so app_copy cannot bind `text`. app_info needs no key and
  // succeeds with the same payload.
  auto r = call("app_copy", orvix::Payload::raw_bytes());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `text` for command `app_copy`: command app_copy expected a value for key text but the IPC "
            "call used a bytes payload");
  EXPECT_TRUE(call("app_info", orvix::Payload::raw_bytes()));
}

TEST_F(DispatcherTest, AppInfoIgnoresItsPayload) {
  // An empty object, an array and an object with an unrelated key all give the same answer.
  for (const json& p : {json::object(), json::array({1}), json{{"x", 1}}}) {
    auto r = call("app_info", p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"platform":"linux","version":"1.4.0"})");
  }
}

TEST_F(DispatcherTest, AppCopyCountsBytes) {
  // The limit is 5,000,000 bytes and includes that size. Going over answers success with false,
  // not an error.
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
  // 2,500,001 two-byte characters make 5,000,002 bytes, so this text is over the limit even though
  // it has fewer characters than the limit.
  for (int i = 0; i < 2'500'001; ++i) two_byte += "ă";
  auto wide = call("app_copy", json{{"text", two_byte}});
  EXPECT_EQ(*wide, json(false));
  // Both refused copies left the earlier clipboard text in place.
  EXPECT_EQ(host_->clipboard, "earlier");

  auto missing = call("app_copy", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `text` for command `app_copy`: command app_copy missing required key text");
}

TEST_F(DispatcherTest, TaskCommandsBindInTheirTask) {
  // The request object is bound inside the task, so the error names the missing field `url` of the
  // request instead of a missing key.
  auto r = call("net_request", json{{"request", {{"method", "GET"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `request` for command `net_request`: missing field `url`");
}

TEST_F(DispatcherTest, McpListAnswersTheEmptyList) {
  // A fresh MCP state lists no servers.
  auto r = call("mcp_list", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::array());
  auto sign_out = call("mcp_sign_out", json::object());
  ASSERT_FALSE(sign_out);
  EXPECT_EQ(sign_out.error(),
            "invalid args `id` for command `mcp_sign_out`: command mcp_sign_out missing required key id");
}

TEST_F(DispatcherTest, NetAbortOfAnUnknownIdIsNull) {
  // Aborting an id that was never started answers null, not an error.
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
  // Without a data folder the wipe is refused before any credential is removed.
  host_->dir.reset();
  auto r = call("app_wipe", json{{"providers", json::array()}, {"servers", json::array()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Không tìm thấy thư mục dữ liệu.");
  EXPECT_TRUE(host_->store.removed.empty());
}

TEST_F(DispatcherTest, WipeBindingFailureRemovesNothing) {
  auto dir = fs::temp_directory_path() / ("orvix-wipe-bind-" + std::to_string(getpid()));
  fs::create_directories(dir / "files");
  host_->dir = dir;
  // `servers` holds a number instead of a name, so binding fails and neither the files folder nor
  // the store is touched.
  auto r = call("app_wipe", json{{"providers", json::array()}, {"servers", {1}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(dir / "files"));
  EXPECT_TRUE(host_->store.removed.empty());
  fs::remove_all(dir);
}

TEST_F(DispatcherTest, WipeOrderAndFailure) {
  auto dir = fs::temp_directory_path() / ("orvix-wipe-" + std::to_string(getpid()));
  fs::create_directories(dir / "files" / "0123456789abcdef");
  fs::create_directories(dir / "skills" / "s");
  std::ofstream(dir / "mcp-servers.json") << "{}";
  // The wipe deletes only the exact file name, so the file with the `.corrupt` suffix survives.
  std::ofstream(dir / "mcp-servers.json.corrupt") << "x";
  host_->dir = dir;
  host_->store.entries = {{"key:a", "sk-a"}, {"key:keep", "sk-keep"}};

  auto ok = call("app_wipe", json{{"providers", {"a", "b"}}, {"servers", {"s"}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is_null());
  // Removal order is dataKey, apiKey, then key:<provider> for each provider, then mcp:<server>.
  // key:b is attempted even though it is absent, and key:keep is not named, so it stays.
  EXPECT_EQ(host_->store.removed, (std::vector<std::string>{"dataKey", "apiKey", "key:a", "key:b", "mcp:s"}));
  EXPECT_EQ(host_->store.entries, (std::map<std::string, std::string>{{"key:keep", "sk-keep"}}));
  EXPECT_FALSE(fs::exists(dir / "files"));
  EXPECT_FALSE(fs::exists(dir / "skills"));
  EXPECT_FALSE(fs::exists(dir / "mcp-servers.json"));
  EXPECT_TRUE(fs::exists(dir / "mcp-servers.json.corrupt"));

  host_->store.removed.clear();
  // When apiKey is refused, the removal after it is still attempted: the wipe keeps going and
  // reports one failure at the end.
  host_->store.refuse = {"apiKey"};
  auto failed = call("app_wipe", json{{"providers", {"a"}}, {"servers", json::array()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Không xóa hết khóa trong kho khóa hệ điều hành.");
  EXPECT_EQ(host_->store.removed, (std::vector<std::string>{"dataKey", "apiKey", "key:a"}));
  fs::remove_all(dir);
}
