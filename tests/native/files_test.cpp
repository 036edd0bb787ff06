/*
 * Tests the file commands: the name cleaner safe_file_name, storing bytes in a random 16-hex-digit
 * id folder under the data directory, opening stored files, and copying a stored file or writing
 * text through a save dialog. FileHost stands in for the platform. Its save dialog records each
 * request, can block on a shared future until the test releases it, then answers the test's chosen
 * path, error or cancel. Each FilesTest gets its own temporary root, named from the process id and
 * test name, with data and Downloads folders, and removes it in TearDown. Commands go through
 * dispatch_command and a promise, while a few tests call files_write and files_save_text directly
 * to reach the exact size limits.
 */
#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "main/dispatcher.h"
#include "mcp/state.h"
#include "net/net.h"
#include "net/state.h"
#include "support/memory_store.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using orvix::files::safe_file_name;

namespace {

// A platform without a display: the save dialog answers what the test chose,
// optionally only once the test opens the gate (a user leaving it open).
class FileHost : public orvix::Host {
 public:
  // The copy is ignored and always reported as done.
  bool copy_text(const std::string&) override { return true; }
  std::optional<fs::path> data_dir() override { return dir; }
  void emit(const std::string&, json) override {}
  bool hold_events(std::function<void()>) override { return false; }
  orvix::CredentialStore& credentials() override { return creds_; }
  std::optional<fs::path> downloads_dir() override { return downloads; }

  // Records the request and copies the gate under the lock, then notifies and waits outside it.
  // Other threads can therefore read dialog_count or show a second dialog while this one blocks.
  orvix::Result<std::optional<fs::path>> save_dialog(const std::string& default_name,
                                                     const std::optional<fs::path>& start) override {
    std::shared_future<void> wait_for;
    {
      std::lock_guard lock(mu_);
      dialogs.push_back({default_name, start});
      wait_for = gate;
    }
    shown_.notify_all();
    // A default-constructed gate is not valid, so without one the dialog answers at once.
    if (wait_for.valid()) wait_for.wait();
    std::lock_guard lock(mu_);
    // A set dialog_error wins over `choice`.
    if (!dialog_error.empty()) return orvix::err(dialog_error);
    return choice;
  }

  orvix::Result<void> open_file(const fs::path& path) override {
    // Every path is recorded, including ones that then fail.
    opened.push_back(path);
    if (!open_error.empty()) return orvix::err(open_error);
    return {};
  }

  bool wait_shown(std::size_t count) {
    std::unique_lock lock(mu_);
    // Waits at most 30 seconds for at least `count` dialogs to have been shown, and returns false
    // on timeout.
    return shown_.wait_for(lock, std::chrono::seconds(30), [&] { return dialogs.size() >= count; });
  }
  std::size_t dialog_count() {
    std::lock_guard lock(mu_);
    return dialogs.size();
  }

  struct Shown {
    std::string name;
    std::optional<fs::path> start;
  };
  std::optional<fs::path> dir;
  std::optional<fs::path> downloads;
  std::optional<fs::path> choice;  // nothing: the user cancels
  std::string dialog_error;
  // Left default (invalid) unless a test sets it to hold the dialog open.
  std::shared_future<void> gate;
  std::vector<Shown> dialogs;
  std::vector<fs::path> opened;
  std::string open_error;

 private:
  std::mutex mu_;
  std::condition_variable shown_;
  orvix::test::MemoryStore creds_;
};

std::string read_all(const fs::path& p) {
  // Reads the whole file as bytes. A missing file gives an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The 07777 mask keeps only the permission bits, so a regular file with mode 0100600 gives 0600.
  return st.st_mode & 07777;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte decides the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
    // 4, and any other byte is invalid. For example 0xE1 >> 4 is 14, so it starts 3 bytes.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string is invalid.
    if (!len || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the root keeps tests and concurrent runs apart. remove_all clears leftovers
    // from an earlier run that crashed.
    root_ = fs::temp_directory_path() / ("orvix-files-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "Downloads");
    host_.dir = root_ / "data";
    host_.downloads = root_ / "Downloads";
    // A new network state each test, while the workers below are shared by all tests.
    net_ = orvix::net::new_net_state();
    // Never destroyed, as in the app (which ends with _exit): idle workers
    // still wait on the pool's condition variable at exit.
    static auto& tasks = *new orvix::TaskPool;
    static auto& keyring = *new orvix::SerialWorker;
    ctx_ = std::make_unique<orvix::Context>(orvix::Context{host_, *net_, mcp_, tasks, keyring});
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path files() const { return root_ / "data" / "files"; }

  // Returns the future without waiting, for tests that must act while a dialog is still open.
  std::future<orvix::Result<json>> start(std::string_view name, json payload) {
    auto promise = std::make_shared<std::promise<orvix::Result<json>>>();
    auto future = promise->get_future();
    bool handled = orvix::dispatch_command(*ctx_, name, std::move(payload),
                                           [promise](orvix::Result<json> r) { promise->set_value(std::move(r)); });
    // A command that is not handled never sets the promise, so `call` would then answer "<no
    // reply>" after 60 seconds.
    EXPECT_TRUE(handled) << name;
    return future;
  }
  orvix::Result<json> call(std::string_view name, json payload) {
    auto f = start(name, std::move(payload));
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return orvix::err("<no reply>");
    return f.get();
  }

  // Stores `content` under `name` through the command, as the page does.
  json store(const std::string& name, const std::string& content) {
    json bytes = json::array();
    // Iterating as unsigned char makes byte 0xff the number 255 rather than -1.
    for (unsigned char c : content) bytes.push_back(c);
    auto r = call("files_write", json{{"name", name}, {"bytes", bytes}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    // On failure the record is null, so lookups on it in the test fail as expectations rather than
    // crashing.
    return r ? *r : json();
  }

  fs::path root_;
  FileHost host_;
  std::unique_ptr<orvix::net::State> net_;
  orvix::mcp::State mcp_;
  std::unique_ptr<orvix::Context> ctx_;
};

}  // namespace

// ---- names -----------------------------------------------------------------

TEST(SafeFileName, Table) {
  struct Case {
    std::string in, out;
  };
  // The rules these rows show: the extension is lowercased. An extension longer than 8 characters,
  // or one holding a hyphen or non-ASCII letters, stays in the stem and .txt is added. An empty
  // stem becomes tai-lieu. Reserved device names keep their case and get a tai-lieu- prefix, while
  // com10 and console are not reserved. Each separator or control character becomes one
  // underscore, but DEL and U+0085 pass. Invalid bytes become U+FFFD. Bidirectional marks are
  // dropped.
  const std::vector<Case> cases = {
      // extensions
      {"Báo cáo quý.DOCX", "Báo cáo quý.docx"},
      {"notes", "notes.txt"},
      {"notes.", "notes.txt"},
      {"backup.tar.gz", "backup.tar.gz"},
      {"report.abcdefghi", "report.abcdefghi.txt"},
      {"report.abcdefgh", "report.abcdefgh"},
      {"a.b-c", "a.b-c.txt"},
      {"a.tiếng", "a.tiếng.txt"},
      {".docx", "tai-lieu.docx"},
      {"  . .  ", "tai-lieu.txt"},
      {"", "tai-lieu.txt"},
      // reserved device names, in their own case
      {"con.txt", "tai-lieu-con.txt"},
      {"NUL.md", "tai-lieu-NUL.md"},
      {"com1.docx", "tai-lieu-com1.docx"},
      {"LPT9", "tai-lieu-LPT9.txt"},
      {"Aux.pdf", "tai-lieu-Aux.pdf"},
      {"com10.txt", "com10.txt"},
      {"console.txt", "console.txt"},
      {"con .txt", "tai-lieu-con.txt"},
      // separators and controls, one for one
      {"a/b:c*d?e.txt", "a_b_c_d_e.txt"},
      {"x<>|\"\\.txt", "x_____.txt"},
      {"a\tb\nc\rd.txt", "a_b_c_d.txt"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"a\x7f" "b.txt", "a\x7f" "b.txt"},
      {"a\u0085b.txt", "a\u0085b.txt"},
      // white space of every kind, and dots, trimmed at the ends only
      {"\u00a0\u3000 Tên . tệp \u2003.csv", "Tên . tệp.csv"},
      {"..hidden", "tai-lieu.hidden"},
      {"\xff\xfe.txt", "\uFFFD\uFFFD.txt"},
      // traversal always collapses into one harmless component
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd.txt"},
      {"a/../b.docx", "a_.._b.docx"},
      {"..", "tai-lieu.txt"},
      {"../", "_.txt"},
      {"C:\\Windows\\win.ini", "C__Windows_win.ini"},
      // bidirectional controls would make the name read as something else
      {"\u202Egnp.exe", "gnp.exe"},
      {"ảnh\u202E\u2066gnp\u2069.exe", "ảnhgnp.exe"},
      {"a.t\u200Fxt", "a.txt"},
      {"\u061C\u200E\u202A\u202B\u202C\u202D\u2067\u2068", "tai-lieu.txt"},
      {"x.\u202E", "x.txt"},
  };
  // The input is printed on failure so the row that broke can be found.
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << "input: " << c.in;
}

TEST(SafeFileName, LongStemsAreCutByCharactersAndTo255Bytes) {
  struct Case {
    std::string stem_unit;
    int count;
    std::string ext;
    int kept;  // units left in the stem
  };
  const std::vector<Case> cases = {
      {"a", 150, "docx", 100},
      {"ă", 150, "txt", 100},    // 2 bytes each: 200 bytes fit
      {"ệ", 100, "txt", 83},     // 3 bytes each: 249 + ".txt" <= 255
      {"😀", 100, "txt", 62},    // 4 bytes each: 248 + ".txt"
      {"😀", 100, "abcdefgh", 61},
  };
  for (const auto& c : cases) {
    std::string name = safe_file_name(repeat(c.stem_unit, c.count) + "." + c.ext);
    // The stem is cut to 100 characters, then further until stem plus dot plus extension fits 255
    // bytes. For ệ, 83×3+4 is 253 while 84 would be 256. For 😀 with .abcdefgh, 61×4+9 is 253 while
    // 62 would be 257.
    EXPECT_EQ(name, repeat(c.stem_unit, c.kept) + "." + c.ext) << c.stem_unit;
    EXPECT_LE(name.size(), 255u);
  }
}

TEST(SafeFileName, CuttingBeforeTrimmingMakesCleaningStable) {
  // The 100th character is a space: trimmed after the cut, so a second cleaning finds the same name.
  std::string stem = std::string(99, 'a') + " " + std::string(50, 'b');
  // 99 a's, a space, then 50 b's: the cut at 100 characters ends on the space, which the trim then
  // drops.
  EXPECT_EQ(safe_file_name(stem + ".md"), std::string(99, 'a') + ".md");
  // A fixed seed gives the same 3000 random names on every run.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", ".", " ", "/", "\\", "ệ", "😀", "\t", "\u3000", "con", "Z", "..", "x9"};
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    int n = static_cast<int>(rng() % 160);
    for (int k = 0; k < n; ++k) name += pieces[rng() % pieces.size()];
    std::string once = safe_file_name(name);
    // Cleaning a cleaned name changes nothing, and the result stays within 255 bytes, is valid
    // UTF-8, has no slash and does not start with a dot.
    EXPECT_EQ(safe_file_name(once), once) << name;
    EXPECT_LE(once.size(), 255u);
    EXPECT_TRUE(valid_utf8(once));
    EXPECT_EQ(once.find('/'), std::string::npos);
    EXPECT_NE(once.front(), '.');
  }
}

// ---- files_write -------------------------------------------------------------

TEST_F(FilesTest, WriteStoresPrivatelyAndAnswersTheRecord) {
  auto r = call("files_write", json{{"name", "Báo cáo.DOCX"}, {"bytes", {0, 1, 255, 10}}});
  ASSERT_TRUE(r) << r.error();
  std::string id = (*r)["id"];
  // The id is exactly 16 lowercase hex digits.
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // ordered_json keeps key order, so comparing dumps also checks the order id, name, size, format,
  // openable.
  EXPECT_EQ(r->dump(), R"({"id":")" + id + R"(","name":"Báo cáo.docx","size":4,"format":"docx","openable":true})");
  fs::path file = files() / id / "Báo cáo.docx";
  EXPECT_EQ(read_all(file), std::string("\x00\x01\xff\n", 4));
  // The files folder and each id folder are 0700 and the file is 0600.
  EXPECT_EQ(mode_of(files()), 0700u);
  EXPECT_EQ(mode_of(files() / id), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  auto html = store("trang.html", "<p>x</p>");
  EXPECT_EQ(html["format"], "html");
  EXPECT_EQ(html["openable"], false);
  // Each write gets a new id.
  EXPECT_NE(html["id"], id);
  // Empty content is stored with size 0. The name keeps the two-part extension and the file is not
  // openable.
  auto gz = store("a.tar.gz", "");
  EXPECT_EQ(gz["name"], "a.tar.gz");
  EXPECT_EQ(gz["size"], 0);
  EXPECT_EQ(gz["openable"], false);
}

TEST_F(FilesTest, HostileNamesLandInsideTheirOwnFolder) {
  // The fourth name is 10 bytes long and has a NUL byte inside it.
  const std::vector<std::string> names = {"../../.bashrc", "/etc/passwd", "a/../b.docx", std::string("x\0/../../y", 10),
                                          "..",           "./.",         "~/.profile",  "files/../../mcp-servers.json"};
  for (const auto& name : names) {
    auto rec = store(name, "payload");
    std::string id = rec["id"];
    fs::path expected = files() / id / std::string(rec["name"]);
    EXPECT_EQ(read_all(expected), "payload") << name;
    // The id folder holds exactly that one file.
    EXPECT_EQ(std::distance(fs::directory_iterator(files() / id), fs::directory_iterator()), 1) << name;
  }
  // Nothing appeared anywhere but under files/.
  std::vector<fs::path> outside;
  for (auto& e : fs::recursive_directory_iterator(root_))
    if (e.path().native().rfind(files().native(), 0) != 0 && e.path() != files()) outside.push_back(e.path());
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<fs::path>{root_ / "Downloads", root_ / "data"}));
}

// Up to 50 MB to write: never on the thread that dispatches (the UI thread).
TEST_F(FilesTest, AWriteAnswersFromAWorker) {
  auto caller = std::this_thread::get_id();
  // The callback sends back the id of the thread it ran on.
  auto promise = std::make_shared<std::promise<std::thread::id>>();
  ASSERT_TRUE(orvix::dispatch_command(*ctx_, "files_write", json{{"name", "a.txt"}, {"bytes", {1}}},
                                      [promise](orvix::Result<json> r) {
                                        EXPECT_TRUE(r);
                                        promise->set_value(std::this_thread::get_id());
                                      }));
  // get blocks until the reply arrives.
  EXPECT_NE(promise->get_future().get(), caller);
}

TEST_F(FilesTest, WriteLimitIsFiftyMillionBytes) {
  // Calling files_write directly avoids building a 50,000,000-element JSON array. That exact size
  // is accepted.
  std::vector<std::uint8_t> exact(orvix::files::kMaxWriteBytes, 7);
  auto ok = orvix::files::files_write(host_, "lon.bin", exact);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(fs::file_size(files() / std::string((*ok)["id"]) / "lon.bin"), 50'000'000u);
  // The files folder is removed so the next check can show that the refused write does not create
  // it.
  fs::remove_all(files());

  exact.push_back(7);
  // One byte over is refused before any folder is made.
  auto over = orvix::files::files_write(host_, "lon.bin", exact);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Tệp quá lớn (tối đa 50 MB).");
  EXPECT_FALSE(fs::exists(files()));
}

TEST_F(FilesTest, WriteFailures) {
  // 256 does not fit a byte, so binding fails and nothing is created.
  auto bad = call("files_write", json{{"name", "a.txt"}, {"bytes", {1, 256}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `bytes` for command `files_write`: invalid value: integer `256`, expected u8");
  EXPECT_FALSE(fs::exists(files()));

  // The stored-files folder cannot be made: a sentence, then the file system's own words.
  std::ofstream(files()) << "not a folder";
  auto blocked = call("files_write", json{{"name", "a.txt"}, {"bytes", {1}}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Không tạo được thư mục (Not a directory).");
  EXPECT_EQ(read_all(files()), "not a folder");

  // With no data folder the write is refused with the not-found message.
  host_.dir.reset();
  auto no_dir = call("files_write", json{{"name", "a.txt"}, {"bytes", {1}}});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "Không tìm thấy thư mục dữ liệu.");
}

// A file-size limit makes the file system refuse a write half way through.
TEST_F(FilesTest, AFailedWriteLeavesNoHalfFile) {
  auto existing = root_ / "Downloads" / "giu-nguyen.txt";
  std::ofstream(existing) << "older";
  host_.choice = existing;
  // With SIGXFSZ ignored, going over the size limit makes the write fail with an error instead of
  // killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The soft limit is 1000 bytes and the hard limit is unchanged, so the old limit can be
  // restored.
  rlimit small{1000, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto stored = orvix::files::files_write(host_, "lon.txt", std::vector<std::uint8_t>(5000, 'x'));
  auto saved = orvix::files::files_save_text(host_, "lon.txt", std::string(5000, 'x'));
  // The limit is restored before any ASSERT, which could return early and leave it in force for
  // later tests.
  setrlimit(RLIMIT_FSIZE, &old);

  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Không ghi được tệp (File too large).");
  // The id folder was created but is left empty: the half-written file is gone.
  ASSERT_EQ(std::distance(fs::directory_iterator(files()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(fs::directory_iterator(files())->path()));

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Không lưu được tệp (File too large).");
  EXPECT_EQ(read_all(existing), "older");
  // The earlier file still holds its old content and no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Downloads"), fs::directory_iterator()), 1);
}

// ---- files_open --------------------------------------------------------------

TEST_F(FilesTest, OpenChecksIdFormatAndPresenceInThatOrder) {
  auto doc = store("Báo cáo.DOCX", "doc");
  auto html = store("trang.html", "<p>x</p>");
  std::string id = doc["id"];
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // If the id had no letters, toupper changes nothing, so the first character is forced to 'A' to
  // keep it invalid.
  if (upper == id) upper[0] = 'A';

  struct Case {
    std::string id, name, error;
  };
  // Id format is checked first (uppercase, 15 or 17 digits, traversal, empty). Then the name's
  // format is checked: html is refused even for an id that does not exist. Presence is checked
  // last.
  const std::vector<Case> cases = {
      {upper, "Báo cáo.docx", "Tệp không hợp lệ."},
      {id.substr(1), "Báo cáo.docx", "Tệp không hợp lệ."},
      {id + "0", "Báo cáo.docx", "Tệp không hợp lệ."},
      {"../../../../etc", "passwd", "Tệp không hợp lệ."},
      {"", "Báo cáo.docx", "Tệp không hợp lệ."},
      {html["id"], "trang.html", "Định dạng này chỉ cho phép lưu, không mở trực tiếp."},
      {"0123456789abcdef", "gone.html", "Định dạng này chỉ cho phép lưu, không mở trực tiếp."},
      {"0123456789abcdef", "gone.md", "Tệp không còn trên máy này."},
      {id, "other.docx", "Tệp không còn trên máy này."},
  };
  for (const auto& c : cases) {
    auto r = call("files_open", json{{"id", c.id}, {"name", c.name}});
    ASSERT_FALSE(r) << c.id << " " << c.name;
    EXPECT_EQ(r.error(), c.error) << c.id << " " << c.name;
  }
  // No refused case reached the opener.
  EXPECT_TRUE(host_.opened.empty());

  // The name is cleaned again, so the page may pass the original title.
  auto ok = call("files_open", json{{"id", id}, {"name", "Báo cáo.DOCX"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->dump(), R"({"ok":true})");
  EXPECT_EQ(host_.opened, (std::vector<fs::path>{files() / id / "Báo cáo.docx"}));

  // The opener's own text follows the sentence, which points to saving instead.
  host_.open_error = "No application is registered as handling this file";
  // The test now sets the opener to fail. Its text sits inside the parentheses.
  auto refused = call("files_open", json{{"id", id}, {"name", "Báo cáo.docx"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Không mở được tệp (No application is registered as handling this file). Hãy dùng «Tải xuống».");

  // Without `name` the binding fails before any lookup.
  auto bound = call("files_open", json{{"id", id}});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "invalid args `name` for command `files_open`: command files_open missing required key name");
}

// ---- save dialogs ------------------------------------------------------------

TEST_F(FilesTest, SaveCopiesTheStoredFileWhereTheUserChose) {
  std::string content;
  // 3,000,000 bytes with i*31%256 runs through every byte value.
  for (int i = 0; i < 3'000'000; ++i) content += static_cast<char>(i * 31 % 256);
  auto rec = store("trang.html", content);  // saving works for formats that cannot be opened
  fs::path target = root_ / "Downloads" / "bản sao.html";
  host_.choice = target;
  auto r = call("files_save", json{{"id", rec["id"]}, {"name", "trang.html"}});
  ASSERT_TRUE(r) << r.error();
  // The path comes back as the native path string.
  EXPECT_EQ(*r, (json{{"ok", true}, {"path", target.native()}}));
  // The dump puts "ok" first, then "path".
  EXPECT_EQ(r->dump().find("\"ok\":true,\"path\""), 1u);
  EXPECT_EQ(read_all(target), content);
  ASSERT_EQ(host_.dialog_count(), 1u);
  EXPECT_EQ(host_.dialogs[0].name, "trang.html");
  // The dialog proposes the stored name and starts in the downloads folder.
  EXPECT_EQ(host_.dialogs[0].start, root_ / "Downloads");

  // An existing file is replaced; no temporary file is left beside it.
  std::ofstream(target) << "older and longer content than the copy";
  auto small = store("nho.txt", "new");
  host_.choice = target;
  ASSERT_TRUE(call("files_save", json{{"id", small["id"]}, {"name", "nho.txt"}}));
  EXPECT_EQ(read_all(target), "new");
  // Downloads still holds a single file, so no temporary file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Downloads"), fs::directory_iterator()), 1);

  // Saving a stored file onto itself keeps its content.
  fs::path stored = files() / std::string(small["id"]) / "nho.txt";
  host_.choice = stored;
  // Choosing the stored file itself as the target must not truncate it.
  ASSERT_TRUE(call("files_save", json{{"id", small["id"]}, {"name", "nho.txt"}}));
  EXPECT_EQ(read_all(stored), "new");
}

TEST_F(FilesTest, SaveFailuresAndCancel) {
  auto rec = store("ghi-chu.md", "# x");
  std::string id = rec["id"];

  // A card whose file is gone: no dialog at all.
  auto gone = call("files_save", json{{"id", "0123456789abcdef"}, {"name", "ghi-chu.md"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Tệp không còn trên máy này (đã bị xóa hoặc chuyển từ máy khác).");
  // An uppercase id fails the format check, again with no dialog.
  auto bad = call("files_save", json{{"id", "0123456789ABCDEF"}, {"name", "ghi-chu.md"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Tệp không hợp lệ.");
  EXPECT_EQ(host_.dialog_count(), 0u);

  // Cancel writes nothing.
  host_.choice.reset();
  // Cancelling answers success with ok false.
  auto cancelled = call("files_save", json{{"id", id}, {"name", "ghi-chu.md"}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->dump(), R"({"ok":false})");
  EXPECT_TRUE(fs::is_empty(root_ / "Downloads"));

  // A folder that does not exist: a sentence with the file system's text; the stored copy stays.
  host_.choice = root_ / "missing" / "x.md";
  // The copy into a missing folder fails with the system's text, and the stored source is left
  // intact.
  auto failed = call("files_save", json{{"id", id}, {"name", "ghi-chu.md"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Không lưu được tệp (No such file or directory).");
  EXPECT_EQ(read_all(files() / id / "ghi-chu.md"), "# x");

  // The chosen entry is no file-system path: the dialog's own text.
  host_.dialog_error = "The URI “sftp://h/x” is not an absolute URI using the “file” scheme";
  // The dialog's own error passes through word for word.
  auto remote = call("files_save", json{{"id", id}, {"name", "ghi-chu.md"}});
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), host_.dialog_error);
}

TEST_F(FilesTest, SaveTextProposesACleanNameAndWritesUtf8) {
  struct Case {
    std::string name, proposed;
  };
  // Colon and slash each become an underscore and .txt is added. ".sao lưu" holds a space and
  // non-ASCII letters, so it stays in the stem.
  const std::vector<Case> cases = {
      {"Cuộc trò chuyện.md", "Cuộc trò chuyện.md"},
      {"orvix-backup-2024-05-01.json", "orvix-backup-2024-05-01.json"},
      {"Ghi chú: ngày 1/5", "Ghi chú_ ngày 1_5.txt"},
      {"bản.sao lưu", "bản.sao lưu.txt"},
  };
  host_.downloads.reset();  // the dialog's own default
  for (const auto& c : cases) {
    host_.dialogs.clear();
    // No choice means every dialog here is cancelled and nothing is written.
    host_.choice.reset();
    auto r = call("files_save_text", json{{"name", c.name}, {"text", "x"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"ok":false})");
    ASSERT_EQ(host_.dialog_count(), 1u);
    EXPECT_EQ(host_.dialogs[0].name, c.proposed);
    // With no downloads folder the dialog gets no start folder.
    EXPECT_FALSE(host_.dialogs[0].start.has_value());
  }
  EXPECT_TRUE(fs::is_empty(root_ / "Downloads"));

  fs::path target = root_ / "Downloads" / "name-tiếng.txt";
  host_.choice = target;
  auto r = call("files_save_text", json{{"name", "a.txt"}, {"text", "Xin chào\n😀"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"ok", true}, {"path", target.native()}}));
  EXPECT_EQ(read_all(target), "Xin chào\n😀");  // no byte-order mark
  // Saved text is private to the owner (0600).
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(FilesTest, SaveTextLimitIsTwoHundredMillionBytes) {
  // kMaxTextBytes is 200,000,000 and is accepted. The choice is reset so the dialog cancels and no
  // file is written.
  std::string text(orvix::files::kMaxTextBytes, 'x');
  host_.choice.reset();
  auto exact = orvix::files::files_save_text(host_, "a.txt", text);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(host_.dialog_count(), 1u);
  text += 'x';
  auto over = orvix::files::files_save_text(host_, "a.txt", text);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Tệp quá lớn (tối đa 200 MB).");
  // One byte more is refused before a dialog is shown, so the count stays 1.
  EXPECT_EQ(host_.dialog_count(), 1u);  // refused before any dialog
}

TEST_F(FilesTest, PathsThatAreNotUtf8ComeBackWithReplacementCharacters) {
  // The 0xE9 bytes are not valid UTF-8. The file is still written under that raw name.
  fs::path odd = root_ / "Downloads" / std::string("t\xe9l\xe9.txt");
  host_.choice = odd;
  auto r = call("files_save_text", json{{"name", "a.txt"}, {"text", "x"}});
  ASSERT_TRUE(r) << r.error();
  // The answered path has one U+FFFD for each invalid byte.
  EXPECT_EQ((*r)["path"], (root_ / "Downloads").native() + "/t\uFFFDl\uFFFD.txt");
  EXPECT_EQ(read_all(odd), "x");
}

TEST_F(FilesTest, AnOpenDialogDelaysNoOtherCommandAndIsTheOnlyOne) {
  std::promise<void> release;
  // The gate holds the first dialog open until release is set.
  host_.gate = release.get_future().share();
  host_.choice = root_ / "Downloads" / "sau.txt";
  auto waiting = start("files_save_text", json{{"name", "sau.txt"}, {"text", "cuối cùng"}});
  // Waiting until the dialog is shown makes sure the later commands see it open.
  ASSERT_TRUE(host_.wait_shown(1));

  // A second save is refused at once; a write, an open and app_info all
  // answer while the first dialog stays open.
  const std::string one_at_a_time = "Đang mở một hộp thoại lưu tệp. Hãy đóng hộp thoại đó trước.";
  auto rec = store("x.txt", "x");
  auto second_text = call("files_save_text", json{{"name", "khac.txt"}, {"text", "x"}});
  ASSERT_FALSE(second_text);
  EXPECT_EQ(second_text.error(), one_at_a_time);
  auto second_copy = call("files_save", json{{"id", rec["id"]}, {"name", "x.txt"}});
  ASSERT_FALSE(second_copy);
  EXPECT_EQ(second_copy.error(), one_at_a_time);
  // Both second saves were refused before showing a dialog.
  EXPECT_EQ(host_.dialog_count(), 1u);
  ASSERT_TRUE(call("files_open", json{{"id", rec["id"]}, {"name", "x.txt"}}));
  ASSERT_TRUE(call("app_info", json::object()));
  // The first save is still pending while the other commands have answered.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  release.set_value();
  // Once released, the first save finishes and writes its text.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ(read_all(root_ / "Downloads" / "sau.txt"), "cuối cùng");
  // Closed, the next save shows its dialog.
  host_.choice.reset();
  auto next = call("files_save", json{{"id", rec["id"]}, {"name", "x.txt"}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(host_.dialog_count(), 2u);
}
