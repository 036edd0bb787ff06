// The MCP manager: the configuration file, secrets in the credential store
// (in memory here; tests/native/keyring has the real one), the commands,
// generations, "mcp:changed" and the child processes that stopping leaves
// behind (none).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "mcp/state.h"
#include "mcp/stdio.h"
#include "mcp_support.h"
#include "secrets/secrets.h"
#include "support/memory_store.h"

namespace {

using namespace mcp_test;
using orvix::mcp::Limits;
using orvix::mcp::State;
namespace fs = std::filesystem;

// Reads the file in binary mode and returns its bytes untouched, so tests can compare the exact
// pretty-printing and UTF-8 text the manager wrote.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the text byte for byte with no newline translation. Tests use it to plant hand-made or
// broken configuration files before a State loads them.
void write_all(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Records every views array the manager passes to its changed callback. A mutex guards the vector
// because that callback can run on manager threads while the test reads counts or the latest list.
class Events {
 public:
  // Appends one published list. Tests compare count() before and after an action to learn how many
  // publications that action caused.
  void push(const json& views) {
    std::lock_guard lock(mu_);
    all_.push_back(views);
    cv_.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return all_.size();
  }
  // Returns a null json when nothing has been published yet, otherwise a copy of the newest list.
  json last() {
    std::lock_guard lock(mu_);
    return all_.empty() ? json() : all_.back();
  }
  // Copies the whole history under the lock, so the caller can iterate over it while further
  // pushes arrive.
  std::vector<json> all() {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> all_;
};

// Gives each test its own temporary directory. A State's data folder is dir_/data, and SetUp does
// not create it: either a save creates it, or a test creates it before planting a file.
class McpManager : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvix-mcp-XXXXXX";
    // mkdtemp fills in the X's of the pattern in place and creates that directory. The resulting
    // name is copied into dir_ before the pattern goes out of scope.
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // Every State is destroyed first, while its data folder still exists, and only then is the
    // folder deleted.
    states_.clear();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Each call adds a new State wired to the same folder, store and event log. A second State
  // therefore models a restart: it sees exactly what the first one saved. The Env is attached
  // before the State is returned, so callers only ever get an attached State.
  State& start(Limits limits = patient_limits()) {
    states_.push_back(std::make_unique<State>(limits));
    State& s = *states_.back();
    orvix::mcp::Env env;
    // The data folder is handed over as a callback rather than a path. Here it always yields
    // dir_/data.
    env.data_dir = [this] { return std::optional<fs::path>(dir_ / "data"); };
    // Every State in a test publishes into the one events_ log, so counts taken there cover all of
    // them.
    env.changed = [this](json views) { events_.push(views); };
    // store_ is declared before states_, so it outlives every State even without the explicit
    // clear in TearDown.
    env.credentials = &store_;
    s.attach(std::move(env));
    return s;
  }
  // Test ids carry a prefix: id("a") is "t-a".
  static std::string id(const std::string& name) { return "t-" + name; }
  fs::path config() { return dir_ / "data" / "mcp-servers.json"; }

  // Scans the current views and returns a null json if no view has that id.
  static json view_of(State& s, const std::string& id) {
    for (const auto& v : orvix::mcp::server_views(s))
      if (v["id"] == id) return v;
    return json();
  }
  // Used inside eventually() polls. The statuses these tests wait for are "connecting", "ready",
  // "error" and "disabled".
  static bool status_is(State& s, const std::string& id, const std::string& status) {
    return view_of(s, id).value("status", "") == status;
  }
  // Builds a stdio record that runs the misbehave script under node, with the extra flags appended
  // after the script path. For example, echo_server("t-x", {"--silent"}) gives args [misbehave(),
  // "--silent"]. The record has no enabled key, and servers built this way connect in these tests.
  json echo_server(const std::string& server_id, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {misbehave()};
    args.insert(args.end(), extra.begin(), extra.end());
    return json{{"id", server_id}, {"name", "Thử"}, {"command", "node"}, {"args", args}};
  }

  // Holds secrets in memory, keyed "mcp:" followed by the server id.
  orvix::test::MemoryStore store_;
  fs::path dir_;
  Events events_;
  std::vector<std::unique_ptr<State>> states_;
};

TEST_F(McpManager, FileBytesSecretsAndRestart) {
  State& s = start();
  const std::string a = id("a"), b = id("b");
  // Both servers are disabled, so no process starts and the saved file stays deterministic enough
  // to compare byte for byte.
  auto r1 = orvix::mcp::mcp_upsert(s, json{{"id", a},
                                            {"name", "Tệp"},
                                            {"enabled", false},
                                            {"command", "npx"},
                                            {"args", {"-y", "pkg"}},
                                            {"env", {{"TOKEN", "bí mật"}, {"A", "1"}}}});
  ASSERT_TRUE(r1.ok()) << r1.error();
  auto r2 = orvix::mcp::mcp_upsert(s, json{{"id", b},
                                            {"name", "Web"},
                                            {"transport", "http"},
                                            {"enabled", false},
                                            {"autoApprove", true},
                                            {"url", "https://MCP.example.com"},
                                            {"headers", {{"Authorization", "Bearer xyz"}}}});
  ASSERT_TRUE(r2.ok()) << r2.error();

  // Shows the file layout: keys sorted, two-space indent, no trailing newline, transport defaulted
  // to "stdio", the URL host lowercased with a slash added, and neither env nor headers written.
  const std::string expected = "{\n  \"servers\": [\n    {\n      \"args\": [\n        \"-y\",\n        \"pkg\"\n      ],\n"
                               "      \"autoApprove\": false,\n      \"command\": \"npx\",\n      \"enabled\": false,\n"
                               "      \"id\": \"" + a + "\",\n      \"name\": \"Tệp\",\n      \"transport\": \"stdio\"\n"
                               "    },\n    {\n      \"autoApprove\": true,\n      \"enabled\": false,\n"
                               "      \"id\": \"" + b + "\",\n      \"name\": \"Web\",\n      \"transport\": \"http\",\n"
                               "      \"url\": \"https://mcp.example.com/\"\n    }\n  ]\n}";
  EXPECT_EQ(read_all(config()), expected);
  struct stat st;
  ASSERT_EQ(stat(config().c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits. The file must be 0600 and the folder that
  // the save created must be 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(config().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Secrets only in the store, compact with sorted keys.
  EXPECT_EQ(store_.entries["mcp:" + a], R"({"env":{"A":"1","TOKEN":"bí mật"}})");
  EXPECT_EQ(store_.entries["mcp:" + b], R"({"headers":{"Authorization":"Bearer xyz"}})");

  // A restart reads them back.
  State& again = start();
  // The second State reads the file and merges the secrets from the store back into its views.
  orvix::mcp::load_servers(again);
  json views = orvix::mcp::server_views(again);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0]["env"], (json{{"A", "1"}, {"TOKEN", "bí mật"}}));
  EXPECT_EQ(views[0]["status"], "disabled");
  EXPECT_EQ(views[1]["headers"], (json{{"Authorization", "Bearer xyz"}}));
  EXPECT_FALSE(views[1].contains("env"));
  std::string keys;
  for (const auto& [k, v] : views[0].items()) keys += k + ",";
  // Views list their keys in sorted order. A stdio server's view carries env from the store, and a
  // disabled one reports status "disabled".
  EXPECT_EQ(keys, "args,authorized,autoApprove,command,enabled,env,error,id,name,status,tools,transport,");

  // Emptied maps delete the entry.
  ASSERT_TRUE(orvix::mcp::mcp_upsert(again, json{{"id", a}, {"name", "Tệp"}, {"enabled", false}, {"command", "npx"}}).ok());
  // count is zero, so the upsert without env deleted the entry rather than storing an empty map.
  EXPECT_FALSE(store_.entries.count("mcp:" + a));
}

TEST_F(McpManager, UnparsableFileIsCopiedAside) {
  fs::create_directories(dir_ / "data");
  write_all(config(), "{\"servers\": [ oops");
  State& s = start();
  // A file that is not valid JSON loads as an empty list, and its bytes are copied to
  // mcp-servers.json.corrupt.
  orvix::mcp::load_servers(s);
  EXPECT_TRUE(orvix::mcp::server_views(s).empty());
  EXPECT_EQ(read_all(dir_ / "data" / "mcp-servers.json.corrupt"), "{\"servers\": [ oops");
  EXPECT_EQ(read_all(config()), "{\"servers\": [ oops");  // stays until the next save
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, json{{"id", id("x")}, {"name", "x"}, {"enabled", false}, {"command", "npx"}}).ok());
  // The first successful save replaces the broken file with a freshly formatted one.
  EXPECT_TRUE(read_all(config()).starts_with("{\n  \"servers\": ["));
}

TEST_F(McpManager, UnreadableFileIsNeverOverwritten) {
  const std::string refusal =
      "Không đọc được cấu hình máy chủ công cụ nên ứng dụng không ghi đè. Hãy khởi động lại.";
  fs::create_directories(dir_ / "data");
  // Unlike the unparsable case, these bytes make the manager refuse every write afterwards. No
  // copy is made, and the file is left exactly as it was.
  const std::string bytes = "{\"servers\": [\"\xff\xfe\"]}";
  write_all(config(), bytes);
  State& s = start();
  orvix::mcp::load_servers(s);
  const std::string x = id("x");
  auto r = orvix::mcp::mcp_upsert(s, json{{"id", x}, {"name", "x"}, {"enabled", false}, {"command", "npx"}});
  EXPECT_EQ(r.error(), refusal);
  EXPECT_EQ(read_all(config()), bytes);
  EXPECT_FALSE(fs::exists(dir_ / "data" / "mcp-servers.json.corrupt"));
  // The refused server is not listed; removing is refused the same way.
  EXPECT_TRUE(orvix::mcp::server_views(s).empty());
  EXPECT_EQ(orvix::mcp::mcp_remove(s, x).error(), refusal);

  // A path that cannot be read as a file counts the same.
  fs::remove(config());
  // A directory at the configuration path puts a freshly loaded State into the same refusing mode.
  fs::create_directory(config());
  State& t = start();
  orvix::mcp::load_servers(t);
  EXPECT_EQ(orvix::mcp::mcp_upsert(t, json{{"id", x}, {"name", "x"}, {"command", "npx"}}).error(), refusal);
}

// Write first, then apply: a change the disk refuses leaves the list, the
// connections and the stored secrets as they were, and the page hears of no
// other list. The refusals hold for root too.
TEST_F(McpManager, RefusedSavesChangeNothing) {
  // Each way of making the disk refuse a write: begin sets the condition up before a command, and
  // end undoes it so the next setup can write normally.
  struct Way {
    const char* name;
    std::function<void()> begin, end;  // around each refused command
  };
  // Saves the current file-size limit so that end can restore it exactly.
  rlimit file_size{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &file_size), 0);
  // Holds the previous SIGXFSZ disposition while the signal is ignored, so end can put it back.
  void (*on_file_size)(int) = SIG_DFL;
  std::vector<Way> ways = {
      {"full disk",
       [&] {
         // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
         on_file_size = signal(SIGXFSZ, SIG_IGN);
         rlimit tiny = file_size;
         // An 8-byte soft limit is smaller than any configuration file, so each save fails partway
         // through. Lowering the soft limit needs no privilege.
         tiny.rlim_cur = 8;
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
       },
       [&] {
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &file_size), 0);
         signal(SIGXFSZ, on_file_size);
       }},
      {"a folder in the file's place",
       [&] {
         // After the first refused command the path is already a directory, so later calls of
         // begin have nothing left to do.
         if (fs::is_directory(config())) return;
         fs::remove(config());
         fs::create_directory(config());
       },
       [] {}},
  };
  // Root writes into a read-only folder all the same.
  if (geteuid() != 0)
    ways.push_back({"read-only data folder", [&] { fs::permissions(dir_ / "data", fs::perms(0500)); },
                    [&] { fs::permissions(dir_ / "data", fs::perms(0700)); }});

  const std::string a = id("a"), b = id("b"), c = id("c");
  auto server_a = [&](const std::string& token) {
    json r = echo_server(a);
    r["env"] = {{"TOKEN", token}};
    return r;
  };
  const json server_b = {{"id", b},
                         {"name", "Web"},
                         {"transport", "http"},
                         {"enabled", false},
                         {"url", "https://mcp.example.com/"},
                         {"headers", {{"Authorization", "Bearer b"}}}};
  // Records compared without the order of their keys.
  auto plain = [](const json& j) { return nlohmann::json::parse(j.dump()); };

  // Each way starts from scratch: an empty data folder, an empty store and a new State. Server a
  // runs and gets ready; server b is a disabled http server with a header secret.
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    fs::remove_all(dir_ / "data");
    store_.entries.clear();
    State& s = start();
    ASSERT_TRUE(orvix::mcp::mcp_upsert(s, server_a("một")).ok());
    ASSERT_TRUE(orvix::mcp::mcp_upsert(s, server_b).ok());
    ASSERT_TRUE(eventually([&] { return status_is(s, a, "ready"); }, kPatience));
    // Snapshots the list, the file bytes, the secrets and the event count, to compare against
    // after the refused commands.
    const json before = orvix::mcp::mcp_list(s);
    const std::string held = read_all(config());
    const auto secrets = store_.entries;
    const std::size_t mark = events_.count();

    json approving = server_b;
    approving["autoApprove"] = true;
    // Four refused changes, each touching something different: the auto-approve flag, a removal, a
    // new server bringing a new secret, and an edited secret of the running server.
    const std::pair<const char*, std::function<orvix::Result<json>()>> refused[] = {
        {"auto-approve on", [&] { return orvix::mcp::mcp_upsert(s, approving); }},
        {"removal", [&] { return orvix::mcp::mcp_remove(s, a); }},
        {"a third added",
         [&] {
           return orvix::mcp::mcp_upsert(
               s, json{{"id", c}, {"name", "C"}, {"enabled", false}, {"command", "npx"}, {"env", {{"NEW", "x"}}}});
         }},
        {"env edited", [&] { return orvix::mcp::mcp_upsert(s, server_a("hai")); }},
    };
    for (const auto& [what, command] : refused) {
      // begin and end wrap only the command, so setup and all checks run without the refusal
      // condition.
      way.begin();
      const auto r = command();
      way.end();
      EXPECT_FALSE(r.ok()) << what;
      EXPECT_EQ(orvix::mcp::mcp_list(s), before) << what;
    }

    // The list is what the file holds: its records, and the secrets beside them.
    json listed = json::array();
    for (json view : orvix::mcp::mcp_list(s)) {
      // Strips the runtime and secret keys, leaving only what the file records.
      for (const char* key : {"authorized", "status", "error", "tools", "env", "headers"}) view.erase(key);
      listed.push_back(std::move(view));
    }
    EXPECT_EQ(plain(listed), plain(json::parse(held)["servers"]));
    // When the folder way has replaced the file with a directory, there are no bytes left to
    // compare.
    if (!fs::is_directory(config())) {
      EXPECT_EQ(read_all(config()), held);
    }
    EXPECT_EQ(store_.entries, secrets);
    // The running server was neither stopped nor restarted.
    {
      std::lock_guard lock(s.manager().mu);
      // Read while holding the manager's mutex. A generation of 1 means server a's connection was
      // started exactly once, so none of the refused edits restarted it.
      EXPECT_EQ(s.manager().generations[a], 1u);
    }
    EXPECT_TRUE(status_is(s, a, "ready"));
    EXPECT_EQ(call_tool(s, a, "echo", json{{"message", "vẫn đây"}}).text, "Echo: vẫn đây");
    const auto events = events_.all();
    // A refused command may still publish, but only the unchanged list captured before.
    for (std::size_t i = mark; i < events.size(); ++i) EXPECT_EQ(events[i], before);
    // Ends server a's process before the next way builds a fresh State.
    orvix::mcp::stop_all_servers(s);
  }
}

TEST_F(McpManager, HandEditedFile) {
  fs::create_directories(dir_ / "data");
  const std::string up = id("up"), arr = id("arr");
  ASSERT_TRUE(orvix::secrets::write_secret(store_, "mcp:" + up, R"({"env":{"N":5},"headers":{"H":"h"}})").ok());
  // Four records: one without enabled or autoApprove; one with transport "HTTP", an extra key and
  // headers in the file; one written as a positional array; and one with env in the file. Only the
  // second and third load, in file order.
  write_all(config(), R"({"servers":[
    {"id":"noflags","name":"n","transport":"stdio"},
    {"id":")" + up + R"(","name":"u","transport":"HTTP","enabled":false,"autoApprove":false,"url":"https://a.example/","headers":{"X":"file"},"extra":1},
    [")" + arr + R"(","arr","stdio",false,false,"npx",["-y"],null,null,null],
    {"id":"bad","name":"b","transport":"stdio","enabled":false,"autoApprove":false,"env":{"N":1}}
  ]})");
  State& s = start();
  orvix::mcp::load_servers(s);
  json views = orvix::mcp::server_views(s);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0]["id"], up);
  EXPECT_EQ(views[0]["env"], (json{{"N", "5"}}));          // not "http": env from the store
  EXPECT_EQ(views[0]["headers"], (json{{"X", "file"}}));  // and headers as in the file
  // The positional record takes its args from the array. Its null fields leave env as an empty
  // object.
  EXPECT_EQ(views[1]["args"], json::array({"-y"}));
  EXPECT_EQ(views[1]["env"], json::object());

  // No "servers" array: nothing loaded, nothing copied.
  write_all(config(), R"({"list":[]})");
  State& t = start();
  orvix::mcp::load_servers(t);
  EXPECT_TRUE(orvix::mcp::server_views(t).empty());
  EXPECT_FALSE(fs::exists(dir_ / "data" / "mcp-servers.json.corrupt"));
}

TEST_F(McpManager, UpsertRemoveAndEvents) {
  State& s = start();
  const std::string a = id("a"), b = id("b");
  const auto before = events_.count();
  // A disabled server makes the upsert publish exactly once, with no connection attempt.
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, json{{"id", a}, {"name", "A"}, {"enabled", false}, {"command", "npx"}}).ok());
  EXPECT_EQ(events_.count(), before + 1);  // one event, no connection
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, json{{"id", b}, {"name", "B"}, {"enabled", false}, {"command", "npx"}}).ok());
  // Replaced in place.
  auto r = orvix::mcp::mcp_upsert(s, json{{"id", a}, {"name", "A2"}, {"enabled", false}, {"command", "uvx"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0]["name"], "A2");
  EXPECT_EQ((*r)[1]["id"], b);
  // A freshly saved view starts unauthorized, with an empty error and no tools.
  EXPECT_EQ((*r)[0]["authorized"], false);
  EXPECT_EQ((*r)[0]["error"], "");
  EXPECT_EQ((*r)[0]["tools"], json::array());

  // Reconnecting an unknown id sends nothing; signing out changes nothing.
  const auto n = events_.count();
  // Both commands return the current list of two servers even when there is nothing to do, and
  // neither publishes.
  EXPECT_EQ(orvix::mcp::mcp_reconnect(s, "nope").size(), 2u);
  EXPECT_EQ(orvix::mcp::mcp_sign_out(s, a).size(), 2u);
  EXPECT_EQ(events_.count(), n);
  // Removing an unknown id rewrites the file and sends the list.
  ASSERT_TRUE(orvix::mcp::mcp_remove(s, "nope").ok());
  EXPECT_EQ(events_.count(), n + 1);
  auto removed = orvix::mcp::mcp_remove(s, a);
  ASSERT_TRUE(removed.ok());
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ(json::parse(read_all(config()))["servers"].size(), 1u);

  // Validation failures change nothing.
  EXPECT_TRUE(orvix::mcp::mcp_upsert(s, json{{"name", "x"}, {"command", "bash"}}).error().starts_with("Lệnh \"bash\""));
  EXPECT_EQ(orvix::mcp::mcp_list(s).size(), 1u);

  // The bound on the number of servers.
  Limits few = patient_limits();
  few.servers = 1;
  State& small = start(few);
  ASSERT_TRUE(orvix::mcp::mcp_upsert(small, json{{"id", a}, {"name", "A"}, {"enabled", false}, {"command", "npx"}}).ok());
  EXPECT_EQ(orvix::mcp::mcp_upsert(small, json{{"id", b}, {"name", "B"}, {"enabled", false}, {"command", "npx"}}).error(),
            "Đã có quá nhiều máy chủ (tối đa 1).");
  EXPECT_TRUE(orvix::mcp::mcp_upsert(small, json{{"id", a}, {"name", "A3"}, {"enabled", false}, {"command", "npx"}}).ok());
}

TEST_F(McpManager, CallsThroughTheManager) {
  State& s = start();
  const std::string e = id("everything");
  ASSERT_TRUE(orvix::mcp::mcp_upsert(
                  s, json{{"id", e}, {"name", "Mọi thứ"}, {"command", "node"}, {"args", {everything(), "stdio"}}})
                  .ok());
  // The upsert returns before the connection completes, so the status right afterwards is still
  // "connecting".
  EXPECT_TRUE(status_is(s, e, "connecting"));
  // Not ready yet, or not at all.
  EXPECT_EQ(call_tool(s, "missing", "echo", std::nullopt).text, "Máy chủ công cụ chưa sẵn sàng.");
  ASSERT_TRUE(eventually([&] { return status_is(s, e, "ready"); }, kPatience));
  json view = view_of(s, e);
  bool has_echo = false;
  for (const auto& t : view["tools"])
    if (t["name"] == "echo") {
      has_echo = true;
      // Worked pair: server name "Mọi thứ" with tool "echo" yields the key "Mo_i_thu___echo".
      EXPECT_EQ(t["key"], "Mo_i_thu___echo");
    }
  EXPECT_TRUE(has_echo);
  EXPECT_TRUE(eventually([&] { return events_.last()[0]["status"] == "ready"; }));

  auto ok = call_tool(s, e, "echo", json{{"message", "chào"}});
  EXPECT_FALSE(ok.isError);
  EXPECT_EQ(ok.text, "Echo: chào");
  const std::string not_listed = "Công cụ này không có trong danh sách của máy chủ.";
  // Calls are matched against tool names, so passing the derived key fails exactly like an unknown
  // tool.
  EXPECT_EQ(call_tool(s, e, "Mo_i_thu___echo", std::nullopt).text, not_listed);  // the key is no name
  EXPECT_EQ(call_tool(s, e, "no-such-tool", std::nullopt).text, not_listed);
  // Arguments that are no object: the tool is called without any.
  auto bare = call_tool(s, e, "echo", json("text"));
  EXPECT_TRUE(bare.isError);
}

TEST_F(McpManager, DeadServerStaysReady) {
  State& s = start();
  const std::string d = id("dies");
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(d)).ok());
  ASSERT_TRUE(eventually([&] { return status_is(s, d, "ready"); }, kPatience));
  // The "die" tool makes the child exit in the middle of the call. The status stays "ready", and
  // later calls get the same closed-connection text instead of a reconnect.
  auto died = call_tool(s, d, "die", std::nullopt);
  EXPECT_EQ(died.text, "Lỗi gọi công cụ: Máy chủ đã đóng kết nối.");
  EXPECT_TRUE(status_is(s, d, "ready"));
  EXPECT_EQ(call_tool(s, d, "echo", json{{"message", "x"}}).text,
            "Lỗi gọi công cụ: Máy chủ đã đóng kết nối.");
}

// Stopping never waits for a child: the command returns while a child that
// ignores SIGTERM still runs, and the child is gone after the grace period.
TEST_F(McpManager, StoppingLeavesNoChildren) {
  Limits l = patient_limits();
  // For 1.5 s after a stop, a child that ignores SIGTERM is still alive. That window is what the
  // alive check after each stop observes.
  l.kill_grace = 1500ms;
  State& s = start(l);
  struct Step {
    const char* what;
    std::function<void(const std::string&)> stop;
  };
  const Step steps[] = {
      {"remove", [&](const std::string& i) { ASSERT_TRUE(orvix::mcp::mcp_remove(s, i).ok()); }},
      {"reconnect", [&](const std::string& i) { orvix::mcp::mcp_reconnect(s, i); }},
      {"disable",
       [&](const std::string& i) {
         // Uses the same flags as the running server, so the only change is enabled set to false.
         auto r = echo_server(i, {"--ignore-term", "--grandchild"});
         r["enabled"] = false;
         ASSERT_TRUE(orvix::mcp::mcp_upsert(s, r).ok());
       }},
  };
  for (const auto& step : steps) {
    const std::string i = id(step.what);
    ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(i, {"--ignore-term", "--grandchild"})).ok());
    ASSERT_TRUE(eventually([&] { return status_is(s, i, "ready"); }, kPatience)) << step.what;
    // Exactly one direct child is expected. Its pid serves as the process-group id, and
    // live_in_group(group) then covers the grandchild too.
    const auto kids = child_pids();
    ASSERT_EQ(kids.size(), 1u) << step.what;
    const pid_t group = kids[0];
    step.stop(i);
    // Returned at once: the child that ignores SIGTERM is still there.
    EXPECT_TRUE(alive(group)) << step.what;
    EXPECT_FALSE(orvix::mcp::mcp_list(s).is_null());
    EXPECT_TRUE(eventually([&] { return live_in_group(group).empty(); })) << step.what;
    // A reconnect starts a new child. The step waits for it to get ready, then removes the server,
    // so the next step begins with no children.
    if (std::string(step.what) == "reconnect") {
      ASSERT_TRUE(eventually([&] { return status_is(s, i, "ready"); }, kPatience));
      ASSERT_TRUE(orvix::mcp::mcp_remove(s, i).ok());
      EXPECT_TRUE(eventually([&] { return child_pids().empty(); }));
    }
  }
}

// Everything a server starts goes with it, also a daemon that moved to a
// session of its own and whose parent is gone, whether it kept the server's
// standard streams, has them on /dev/null or closed them, and although it
// ignores SIGTERM; no zombie is left.
TEST_F(McpManager, DaemonsGoWhenTheirServerIsRemoved) {
  State& s = start();
  for (const std::string mode : {"pipes", "null", "closed"}) {
    // Builds a mark unique to this test process and mode, passed to the daemon on its command line
    // so that daemons(mark) and marked(mark) can find it.
    const std::string mark = "--mark-remove-" + std::to_string(getpid()) + "-" + mode;
    KillMarked leftovers(mark);
    const std::string i = id(mode);
    ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(i, {"--daemon=" + mode, mark})).ok());
    ASSERT_TRUE(eventually([&] { return status_is(s, i, "ready"); }, kPatience)) << mode;
    ASSERT_TRUE(eventually([&] { return daemons(mark).size() == 1; })) << mode;
    // proc_stat can fail, for instance if a process has already gone; the assertion guards the
    // session comparison that follows.
    auto daemon_stat = proc_stat(daemons(mark).at(0)), own = proc_stat(getpid());
    ASSERT_TRUE(daemon_stat && own);
    // The daemon runs in a different session from the test, so removing its server has to end it
    // even though it sits outside that session.
    EXPECT_NE(daemon_stat->session, own->session) << mode;
    ASSERT_TRUE(orvix::mcp::mcp_remove(s, i).ok());
    EXPECT_TRUE(eventually([&] { return marked(mark).empty(); })) << mode;
    // Neither a live direct child nor an unreaped zombie may remain.
    EXPECT_TRUE(eventually([&] { return child_pids().empty() && zombie_children().empty(); })) << mode;
  }
}

// The exit path ends everything any server started, also a server that
// ignores the end of its input and daemons that ignore SIGTERM, and leaves
// no zombie.
TEST_F(McpManager, ExitLeavesNoProcess) {
  State& s = start();
  const std::string mark = "--mark-exit-" + std::to_string(getpid());
  KillMarked leftovers(mark);
  const std::string a = id("a"), b = id("b");
  // Server a ignores SIGTERM, and its daemon has its streams on /dev/null. Server b's daemon has
  // closed its streams. Both daemons carry the same mark.
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(a, {"--daemon=null", "--ignore-term", mark})).ok());
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(b, {"--daemon=closed", mark})).ok());
  ASSERT_TRUE(eventually([&] { return status_is(s, a, "ready") && status_is(s, b, "ready"); }, kPatience));
  ASSERT_TRUE(eventually([&] { return daemons(mark).size() == 2; }));
  // stop_all_servers stands in for the exit path, ending both servers and everything they started.
  orvix::mcp::stop_all_servers(s);
  EXPECT_TRUE(eventually([&] { return marked(mark).empty(); }));
  EXPECT_TRUE(eventually([&] { return child_pids().empty() && zombie_children().empty(); }));
}

// A running call holds the connection too; removing the server still ends it.
TEST_F(McpManager, RemoveDuringACall) {
  Limits l = patient_limits();
  // A 600 s call limit means the sleep call cannot end by timeout; only the removal can end it,
  // within the 20 s wait below.
  l.call = 600s;
  State& s = start(l);
  const std::string i = id("busy");
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(i)).ok());
  ASSERT_TRUE(eventually([&] { return status_is(s, i, "ready"); }, kPatience));
  auto p = std::make_shared<std::promise<orvix::mcp::CallResult>>();
  auto f = p->get_future();
  // The promise is shared by the callback, so it stays valid whatever thread delivers the result
  // and whenever it does.
  orvix::mcp::mcp_call_async(s, i, "sleep", std::nullopt, [p](orvix::mcp::CallResult r) { p->set_value(r); });
  ASSERT_TRUE(orvix::mcp::mcp_remove(s, i).ok());
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get().text, "Lỗi gọi công cụ: Kết nối đã bị hủy.");
}

TEST_F(McpManager, RemoveWhileConnecting) {
  State& s = start();
  const std::string i = id("silent");
  // --silent never answers, so the server stays connecting. --grandchild adds a second process to
  // the child's group.
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(i, {"--silent", "--grandchild"})).ok());
  ASSERT_TRUE(eventually([&] { return child_pids().size() == 1; }));
  const pid_t group = child_pids()[0];
  // Removal during the connection attempt ends the whole group and drops the server from the list.
  ASSERT_TRUE(orvix::mcp::mcp_remove(s, i).ok());
  EXPECT_TRUE(eventually([&] { return live_in_group(group).empty(); }));
  EXPECT_TRUE(orvix::mcp::server_views(s).empty());
}

TEST_F(McpManager, ReconnectWhileConnectingPublishesTheNewestOnly) {
  State& s = start();
  const std::string i = id("slow");
  // The first attempt never gets an answer; it is replaced while it waits,
  // and its end (cancelled) never shows.
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(i, {"--silent"})).ok());
  ASSERT_TRUE(eventually([&] { return child_pids().size() == 1; }));
  // A second upsert with the same id replaces the first attempt while it is still waiting.
  // Generation 2 below shows exactly two attempts were made.
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(i)).ok());
  ASSERT_TRUE(eventually([&] { return status_is(s, i, "ready"); }, kPatience));
  ASSERT_TRUE(eventually([&] { return child_pids().size() == 1; }));
  // views[0] is the only server. No published list ever showed the cancelled first attempt as an
  // error.
  for (const auto& views : events_.all()) EXPECT_NE(views[0]["status"], "error") << views.dump();
  EXPECT_EQ(s.manager().generations[i], 2u);
}

// Time-outs and the child's last words reach the server's view.
TEST_F(McpManager, ErrorsReachTheView) {
  State& s = start();
  Limits l = patient_limits();
  // With an 800 ms connect limit, the silent server on this State ends in a timeout error.
  l.connect = 800ms;
  State& quick = start(l);
  const std::string i = id("timeout"), j = id("stderr");
  ASSERT_TRUE(orvix::mcp::mcp_upsert(quick, echo_server(i, {"--silent"})).ok());
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(j, {"--exit-on-start", "--silent"})).ok());
  ASSERT_TRUE(eventually([&] { return status_is(quick, i, "error") && status_is(s, j, "error"); }, kPatience));
  EXPECT_EQ(view_of(quick, i)["error"], "Quá thời gian kết nối.");
  // The child's standard error output is appended in parentheses after the closed-connection text.
  EXPECT_EQ(view_of(s, j)["error"], "Máy chủ đã đóng kết nối. (Error: EACCES permission denied)");
  EXPECT_TRUE(view_of(s, j)["tools"].empty());
}

TEST_F(McpManager, ExitAndWipe) {
  State& s = start();
  const std::string a = id("a"), b = id("b");
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(a, {"--ignore-term", "--grandchild"})).ok());
  ASSERT_TRUE(orvix::mcp::mcp_upsert(s, echo_server(b, {"--silent"})).ok());
  // Waits until a is ready and both children are running; b never gets ready because it is silent.
  ASSERT_TRUE(eventually([&] { return status_is(s, a, "ready") && child_pids().size() == 2; }, kPatience));
  std::vector<pid_t> groups = child_pids();
  // Stops everything: children get up to the grace period to leave, and whatever remains is then
  // killed.
  orvix::mcp::stop_all_servers(s);
  // The exit path waits for them (at most the grace period), then kills what is left.
  for (pid_t g : groups) EXPECT_TRUE(eventually([&] { return live_in_group(g).empty(); }));
  // The count from shared_children() must fall to zero once every child is gone.
  EXPECT_TRUE(eventually([&] { return orvix::mcp::shared_children().count() == 0; }));

  // A new State loads the file the first one saved, so a is started again and gets ready.
  State& t = start();
  orvix::mcp::load_servers(t);
  ASSERT_TRUE(eventually([&] { return status_is(t, a, "ready"); }, kPatience));
  const auto n = events_.count();
  // Wiping publishes exactly one empty list, clears the views and ends every child.
  orvix::mcp::wipe_servers(t);
  EXPECT_EQ(events_.count(), n + 1);
  EXPECT_EQ(events_.last(), json::array());
  EXPECT_TRUE(orvix::mcp::server_views(t).empty());
  EXPECT_TRUE(eventually([&] { return child_pids().empty(); }));
}

}  // namespace
