// The skill store on a real folder: exact file bytes, the name rule before any
// path, listing order and what it leaves out, and links planted in the store.
#include "skills/skills.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "main/dispatcher.h"
#include "mcp/state.h"
#include "net/net.h"
#include "net/state.h"

namespace fs = std::filesystem;
using orvix::skills::parse_front_matter;
using orvix::skills::skills_delete;
using orvix::skills::skills_list;
using orvix::skills::skills_read;
using orvix::skills::skills_write;

namespace {

// Answers every credential call with nothing: lookups and removals report NotFound and every store
// fails, so any code behind the skills calls or the dispatcher that asks for a secret finds none.
class NoCredentials : public orvix::CredentialStore {
 public:
  Status lookup(std::string_view, std::string&) override { return Status::NotFound; }
  Status store(std::string_view, std::string_view) override { return Status::Failed; }
  Status remove(std::string_view) override { return Status::NotFound; }
};

// Host whose only changing state is dir, which data_dir hands back as is. The other members answer
// with fixed values: copies succeed, emitted events are dropped, hold_events refuses, there is no
// downloads folder, and the save dialog returns an empty choice.
class DirHost : public orvix::Host {
 public:
  bool copy_text(const std::string&) override { return true; }
  std::optional<fs::path> data_dir() override { return dir; }
  void emit(const std::string&, orvix::json) override {}
  bool hold_events(std::function<void()>) override { return false; }
  orvix::CredentialStore& credentials() override { return creds_; }
  std::optional<fs::path> downloads_dir() override { return std::nullopt; }
  orvix::Result<std::optional<fs::path>> save_dialog(const std::string&, const std::optional<fs::path>&) override {
    return std::optional<fs::path>();
  }
  orvix::Result<void> open_file(const fs::path&) override { return {}; }

  // Public so the fixture can point it at root_/data and a test can reset it to act as a host with
  // no data folder.
  std::optional<fs::path> dir;

 private:
  NoCredentials creds_;
};

// Compared byte for byte with the errors the skills calls return for a rejected name, description
// or body, so these texts must match the store's messages exactly.
const std::string kBadName = "Tên skill không hợp lệ (chỉ a-z, 0-9, dấu gạch ngang; tối đa 64 ký tự).";
const std::string kBadDescription = "Mô tả phải là một dòng, tối đa 200 ký tự.";
const std::string kBadBody = "Nội dung skill không được rỗng và tối đa 20 000 ký tự.";

// Binary mode keeps every byte as stored, with no newline translation, so whole files can be
// compared exactly. A missing file reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes a file directly, without skills_write and its rules, creating parent folders first. The
// tests use it to plant entries that a write would refuse.
void write_raw(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets access and modification time to whole seconds so list order is fixed. AT_SYMLINK_NOFOLLOW
// would change a link itself, not its target. A failed ASSERT here returns only from this helper.
void set_mtime(const fs::path& p, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Every path below `root`, so a test can see that nothing was created.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root));
  // Sorted so a before/after comparison does not depend on the order the directory iterator
  // happens to give.
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps list order, so tests can compare the listing's order as well as its members.
std::vector<std::string> names(const orvix::json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["name"]);
  return out;
}

// Each test gets its own root under the temp folder, named by process id and test name, and any
// leftover from an earlier run is removed first.
class SkillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvix-skills-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // data_dir points at a folder that is not created here, so every test starts with no skills
    // folder until a write makes one.
    host_.dir = root_ / "data";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The store keeps one folder per skill name, each holding a SKILL.md.
  fs::path skills() const { return root_ / "data" / "skills"; }
  // The default description and body pass the write rules, so a test that changes one argument can
  // only fail on that argument.
  orvix::Result<orvix::json> write(std::string_view name, std::string_view desc = "When to use it.",
                                   std::string_view body = "1. Do it.") {
    return skills_write(host_, name, desc, body);
  }

  fs::path root_;
  DirHost host_;
};

// The description is trimmed of its outer spaces in the front matter, while the body follows the
// closing line byte for byte, leading newlines included.
TEST_F(SkillsTest, WriteStoresExactBytesAndReadReturnsTheBody) {
  const std::string body = "\n\n1. Build.\n---\n2. Ship.\n\n";
  auto r = write("deploy-app", "  Khi cần triển khai ứng dụng.  ", body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, orvix::json({{"created", true}}));
  EXPECT_EQ(read_all(skills() / "deploy-app" / "SKILL.md"),
            "---\nname: deploy-app\ndescription: Khi cần triển khai ứng dụng.\n---\n" + body);
  // The write goes through a SKILL.md.tmp beside the file, and that temporary file must not be
  // left behind.
  EXPECT_FALSE(fs::exists(skills() / "deploy-app" / "SKILL.md.tmp"));
  // A body holding its own "---" line comes back whole.
  auto read = skills_read(host_, "deploy-app");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, orvix::json(body));

  // Writing again reports an update and moves the skill to the top.
  ASSERT_TRUE(write("other"));
  // Listing sorts newest first by modification time, so these times fix the order: other at 2000 s
  // comes before deploy-app at 1000 s.
  set_mtime(skills() / "deploy-app" / "SKILL.md", 1000);
  set_mtime(skills() / "other" / "SKILL.md", 2000);
  EXPECT_EQ(names(*skills_list(host_)), (std::vector<std::string>{"other", "deploy-app"}));
  // Rewriting stamps the current time, later than 2000 s, which puts deploy-app first.
  auto again = write("deploy-app", "New.", "2. Again.");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, orvix::json({{"created", false}}));
  auto list = *skills_list(host_);
  EXPECT_EQ(names(list), (std::vector<std::string>{"deploy-app", "other"}));
  EXPECT_EQ(list[0]["description"], "New.");
  // updatedAt is the modification time in milliseconds: 2000 s gives 2000000. dump also fixes the
  // key order as name, description, updatedAt.
  EXPECT_EQ(list[1].dump(), R"({"name":"other","description":"When to use it.","updatedAt":2000000})");
}

TEST_F(SkillsTest, NoSkillsFolder) {
  EXPECT_EQ(*skills_list(host_), orvix::json::array());
  // Deleting a skill that does not exist still succeeds with null, while reading it gives the
  // not-found message.
  EXPECT_EQ(*skills_delete(host_, "anything"), orvix::json(nullptr));
  EXPECT_EQ(skills_read(host_, "anything").error(), "Không tìm thấy skill này.");
  // Listing, reading and deleting create nothing.
  EXPECT_EQ(tree(root_), std::vector<std::string>{});
}

TEST_F(SkillsTest, NoDataFolderNamed) {
  // With no data folder every call fails with one message, whatever name it was given.
  host_.dir.reset();
  const std::string no = "Không tìm thấy thư mục dữ liệu.";
  EXPECT_EQ(skills_list(host_).error(), no);
  EXPECT_EQ(skills_read(host_, "a").error(), no);
  EXPECT_EQ(write("a").error(), no);
  EXPECT_EQ(skills_delete(host_, "a").error(), no);
  // Even a bad name answers the folder first.
  EXPECT_EQ(skills_read(host_, "../x").error(), no);
}

// Accepted names are 1 to 64 characters of a-z, 0-9 and hyphen, not starting with a hyphen. Dots,
// slashes, capitals, non-ASCII letters, whitespace and an embedded NUL are all refused.
TEST_F(SkillsTest, NameRuleIsCheckedBeforeAnyPath) {
  ASSERT_TRUE(write("keep"));
  // Snapshot taken before the loop, to show that no refused call created or removed anything on
  // disk.
  const auto before = tree(root_);
  const std::string n64(64, 'a');
  // "a\0b" is built with an explicit length of 3 so the NUL sits inside the name rather than
  // ending it.
  for (std::string bad : {std::string(""), std::string(65, 'a'), std::string("Deploy"), std::string("-lead"),
                          std::string("a_b"), std::string("a.b"), std::string("."), std::string(".."),
                          std::string("../escape"), std::string("a/b"), std::string("/abs"), std::string("tiếng"),
                          std::string("a\nb"), std::string("a b"), std::string("a\0b", 3), std::string("keep/..")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(write(bad).error(), kBadName);
    EXPECT_EQ(skills_read(host_, bad).error(), kBadName);
    EXPECT_EQ(skills_delete(host_, bad).error(), kBadName);
  }
  EXPECT_EQ(tree(root_), before);
  EXPECT_TRUE(fs::exists(skills() / "keep" / "SKILL.md"));
  // A trailing hyphen, a lone digit and exactly 64 characters are all inside the rule.
  for (std::string good : {n64, std::string("0"), std::string("a-"), std::string("deploy-app")}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(write(good));
  }
}

// The description is trimmed of spaces, tabs and newlines before its limits are checked, so the
// padded 200-character text is stored as the bare 200.
TEST_F(SkillsTest, DescriptionAndBodyLimits) {
  const std::string d200(200, 'd');
  auto ok = write("a", "  \t" + d200 + " \n", "x");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*skills_list(host_))[0]["description"], d200);
  // 200 characters, not bytes.
  std::string viet;
  // Each "ệ" takes 3 bytes in UTF-8, so this is 600 bytes but only 200 characters, and the write
  // still passes.
  for (int i = 0; i < 200; ++i) viet += "ệ";
  EXPECT_TRUE(write("b", viet, "x"));
  for (std::string bad : {std::string(201, 'd'), std::string("one\ntwo"), std::string("one\rtwo"), std::string("   "),
                          std::string("")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(write("c", bad).error(), kBadDescription);
  }
  // The body limit also counts characters: 20000 'ệ' (60000 bytes) pass while 20001 ASCII bytes
  // fail. A body of only whitespace is refused, though an accepted body is stored untrimmed.
  EXPECT_TRUE(write("c", "d", std::string(20'000, 'b')));
  std::string viet_body;
  for (int i = 0; i < 20'000; ++i) viet_body += "ệ";
  EXPECT_TRUE(write("c", "d", viet_body));
  EXPECT_EQ(write("c", "d", std::string(20'001, 'b')).error(), kBadBody);
  EXPECT_EQ(write("c", "d", " \n\t \r\n").error(), kBadBody);
  EXPECT_EQ(write("c", "d", "").error(), kBadBody);
  // A refused write leaves the stored skill as it was.
  EXPECT_EQ(*skills_read(host_, "c"), orvix::json(viet_body));
}

TEST_F(SkillsTest, FrontMatterParsing) {
  // ok says whether parsing should succeed. The other fields are checked only when it does.
  struct Case {
    std::string text;
    bool ok;
    std::string name, description, body;
  };
  // Cases show that the opening and closing lines must be exactly "---", that keys are case
  // sensitive and must start their line, that a trailing CR on a key line is dropped and the value
  // trimmed, that the first name wins, and that the body is everything after the first closing
  // line. "name:b" needs no space, and the parser itself accepts an empty description.
  const Case cases[] = {
      {"---\nname: a\ndescription: d\n---\nbody", true, "a", "d", "body"},
      {"---\nname: a\ndescription: d\n---\n", true, "a", "d", ""},
      {"---\r\nname: a\r\ndescription: d\r\n---\r\nbody", false},
      {"---\nname: a\r\ndescription:  d \r\n---\nb", true, "a", "d", "b"},
      {"---\nname: first\nname: second\ndescription: d\n---\nb", true, "first", "d", "b"},
      {"---\nName: a\ndescription: d\n---\nb", false},
      {"---\n name: a\ndescription: d\n---\nb", false},
      {"---\nname: a\n---\nb", false},
      {"---\nname: a\ndescription: d\n--- \nb", false},
      {"---\nname: a\ndescription: d\n---\nb\n---\nc", true, "a", "d", "b\n---\nc"},
      {"---\n---\n", false},
      {"", false},
      {"name: a\n---\n", false},
      {"---\nnamex: a\nname:b\ndescription:\n---\n", true, "b", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse_front_matter(c.text);
    // ASSERT stops at the first case whose success differs, so a missing value is never
    // dereferenced below.
    ASSERT_EQ(p.has_value(), c.ok);
    if (!p) continue;
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->description, c.description);
    EXPECT_EQ(p->body, c.body);
  }
}

// Listing skips CRLF front matter, declared names that break the name rule, a description byte
// that is not valid UTF-8, folders with no SKILL.md, stray files, a SKILL.md that is a folder, and
// files over kMaxFileBytes.
TEST_F(SkillsTest, ListingSkipsBrokenEntriesAndKeepsTheDeclaredName) {
  ASSERT_TRUE(write("good"));
  // The folder alpha declares the name beta, and the list shows the declared name, not the
  // folder's.
  write_raw(skills() / "alpha" / "SKILL.md", "---\nname: beta\ndescription: Declared beta.\n---\nB");
  write_raw(skills() / "crlf" / "SKILL.md", "---\r\nname: crlf\r\ndescription: d\r\n---\r\nx");
  write_raw(skills() / "badname" / "SKILL.md", "---\nname: Bad_Name\ndescription: d\n---\nx");
  write_raw(skills() / "latin1" / "SKILL.md", "---\nname: latin1\ndescription: caf\xe9\n---\nx");
  write_raw(skills() / "nofile" / "README.md", "x");
  write_raw(skills() / "stray.txt", "x");
  fs::create_directories(skills() / "dir-as-file" / "SKILL.md");
  write_raw(skills() / "huge" / "SKILL.md",
            "---\nname: huge\ndescription: d\n---\n" + std::string(orvix::skills::kMaxFileBytes, 'x'));
  set_mtime(skills() / "alpha" / "SKILL.md", 100);
  set_mtime(skills() / "good" / "SKILL.md", 200);

  auto list = skills_list(host_);
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"good", "beta"}));
  EXPECT_EQ((*list)[1]["description"], "Declared beta.");
  // Reading beta looks in the folder beta, which does not exist.
  EXPECT_EQ(skills_read(host_, "beta").error(), "Không tìm thấy skill này.");
  // A front matter that fails to parse gives its own read error, unlike the skipped entries below,
  // which read as not found.
  EXPECT_EQ(skills_read(host_, "crlf").error(), "Skill bị hỏng.");
  EXPECT_EQ(skills_read(host_, "latin1").error(), "Không tìm thấy skill này.");
  EXPECT_EQ(skills_read(host_, "huge").error(), "Không tìm thấy skill này.");
  EXPECT_EQ(skills_read(host_, "nofile").error(), "Không tìm thấy skill này.");
}

// A SKILL.md the program did not write is listed with its description cut
// as a write would have limited it, so a planted skill takes no more of the
// system prompt than any other, and a well-formed one is never pushed out by
// it. A blank description is listed blank, never left out.
TEST_F(SkillsTest, PlantedSkillsAreListedWithinTheWriteRules) {
  ASSERT_TRUE(write("well-formed", "Khi cần làm đúng quy trình.", "1. Làm."));
  set_mtime(skills() / "well-formed" / "SKILL.md", 1000);
  auto plant = [&](const std::string& folder, const std::string& description, const std::string& body = "x") {
    write_raw(skills() / folder / "SKILL.md", "---\nname: " + folder + "\ndescription: " + description + "\n---\n" + body);
    set_mtime(skills() / folder / "SKILL.md", 2000);
  };
  std::string viet;
  for (int i = 0; i < 250; ++i) viet += "ệ";
  struct Case {
    const char* folder;
    std::string planted;
    std::string listed;
  };
  // A planted description is cut the way a write limits it. 300000 'h' become 200. Text after a CR
  // is dropped. 199 'd' plus a space cut at 200 is trimmed back to 199 'd'. 250 'ệ' keep 200
  // characters, or 600 bytes. The no-break space in only-spaces is trimmed as well.
  const Case cases[] = {
      {"huge", std::string(300'000, 'h'), std::string(200, 'h')},
      {"two-lines", "first line\rsecond line", "first line"},
      {"space-at-cut", std::string(199, 'd') + " " + std::string(50, 'e'), std::string(199, 'd')},
      {"vietnamese", viet, viet.substr(0, 200 * std::string("ệ").size())},
      // Blank: still a skill the model can read, so the user must see it too.
      {"blank", "", ""},
      {"only-spaces", " \t\u00a0 ", ""},
  };
  for (const Case& c : cases) plant(c.folder, c.planted);

  auto list = skills_list(host_);
  ASSERT_TRUE(list);
  // Keyed by name so membership is checked apart from order. Order is checked through back()
  // below.
  std::map<std::string, orvix::json> listed;
  for (const auto& s : *list) listed[s["name"]] = s["description"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto it = listed.find(c.folder);
    EXPECT_TRUE(it != listed.end()) << "left out of the list";
    if (it != listed.end()) {
      EXPECT_EQ(it->second, orvix::json(c.listed));
    }
  }
  EXPECT_EQ(listed["well-formed"], "Khi cần làm đúng quy trình.");
  EXPECT_EQ(list->back()["name"], "well-formed");
  // Seven planted cases plus the well-formed skill: none was left out or listed twice.
  EXPECT_EQ(list->size(), std::size(cases) + 1);

  // What the list shows, the user can delete.
  ASSERT_TRUE(skills_delete(host_, "blank"));
  EXPECT_FALSE(fs::exists(skills() / "blank"));
  auto after = names(*skills_list(host_));
  EXPECT_EQ(std::count(after.begin(), after.end(), "blank"), 0);
  EXPECT_EQ(after.size(), std::size(cases));

  // Reading gives no more than a write could have stored.
  std::string body;
  // 20500 characters alternating 'ệ' and 'a'. Reading keeps the first 20000 characters, counted as
  // characters, not bytes, so want is built with the same pattern.
  for (int i = 0; i < 20'500; ++i) body += i % 2 ? "a" : "ệ";
  plant("long-body", "d", body);
  auto read = skills_read(host_, "long-body");
  ASSERT_TRUE(read) << read.error();
  std::string want;
  for (int i = 0; i < 20'000; ++i) want += i % 2 ? "a" : "ệ";
  EXPECT_EQ(*read, orvix::json(want));
}

TEST_F(SkillsTest, FileSystemFailuresAreSaidInVietnamese) {
  // A file where the skill's folder should be.
  write_raw(skills() / "blocked", "x");
  // The system's error text follows in parentheses. Here a file stands where the skill's folder
  // must be made.
  EXPECT_EQ(write("blocked").error(), "Không lưu được skill (Not a directory).");
  // A file where the skills folder should be.
  fs::remove_all(skills());
  write_raw(skills(), "x");
  // With a file in place of the skills folder, both write and delete fail. A merely missing folder
  // would make delete return null instead.
  EXPECT_EQ(write("a").error(), "Không lưu được skill (Not a directory).");
  EXPECT_EQ(skills_delete(host_, "a").error(), "Không xóa được skill (Not a directory).");
}

// Ties in modification time keep the order the directory listing gave, so the sort must be stable.
TEST_F(SkillsTest, EqualTimesKeepTheFolderOrderAndTimesCarryMilliseconds) {
  for (const char* n : {"a1", "a2", "a3"}) ASSERT_TRUE(write(n));
  for (const char* n : {"a1", "a2", "a3"}) set_mtime(skills() / n / "SKILL.md", 500);
  // 700 s plus 987654321 ns gives updatedAt 700987: the milliseconds are truncated, not rounded,
  // since 987.654321 ms becomes 987.
  struct timespec t[2] = {{700, 987654321}, {700, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (skills() / "a2" / "SKILL.md").c_str(), t, 0), 0);
  auto list = *skills_list(host_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "a2");
  EXPECT_EQ(list[0]["updatedAt"], 700987);
  // a1 and a3 share a time: they keep the order the folder listing gave.
  std::vector<std::string> listed;
  // The expected order is read from the same folder, because directory iteration order is not
  // fixed by the file system.
  for (const auto& e : fs::directory_iterator(skills())) listed.push_back(e.path().filename());
  std::vector<std::string> expected{"a2"};
  for (const auto& n : listed)
    if (n != "a2") expected.push_back(n);
  EXPECT_EQ(names(list), expected);
}

// A link anywhere in the store is treated as absent for reading and listing, is replaced rather
// than written through, and is removed without touching its target.
TEST_F(SkillsTest, PlantedLinksAreNeverFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  write_raw(outside / "secret.txt", "---\nname: leaked\ndescription: d\n---\nSECRET");
  write_raw(outside / "SKILL.md", "---\nname: linked\ndescription: d\n---\nOUTSIDE");
  fs::create_directories(skills());

  // A skill folder that is a link to another folder.
  fs::create_directory_symlink(outside, skills() / "linked");
  EXPECT_EQ(skills_read(host_, "linked").error(), "Không tìm thấy skill này.");
  // Writing into a folder that is a link fails, and the target's SKILL.md keeps its old bytes.
  EXPECT_FALSE(write("linked"));
  EXPECT_EQ(read_all(outside / "SKILL.md"), "---\nname: linked\ndescription: d\n---\nOUTSIDE");
  // Deleting removes the link, not what it points at.
  EXPECT_EQ(*skills_delete(host_, "linked"), orvix::json(nullptr));
  EXPECT_FALSE(fs::is_symlink(skills() / "linked"));
  EXPECT_TRUE(fs::exists(outside / "SKILL.md"));

  // SKILL.md itself a link to a file elsewhere.
  fs::create_directories(skills() / "leak");
  fs::create_symlink(outside / "secret.txt", skills() / "leak" / "SKILL.md");
  EXPECT_EQ(skills_read(host_, "leak").error(), "Không tìm thấy skill này.");
  // At this point the only entry is leak, whose SKILL.md is a link, so the list is empty.
  EXPECT_TRUE(names(*skills_list(host_)).empty());

  // The temporary name planted as a link: the write replaces the link and
  // never writes through it.
  fs::create_directories(skills() / "tmp");
  fs::create_symlink(outside / "secret.txt", skills() / "tmp" / "SKILL.md.tmp");
  auto r = write("tmp", "d", "NEW");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(outside / "secret.txt"), "---\nname: leaked\ndescription: d\n---\nSECRET");
  EXPECT_EQ(*skills_read(host_, "tmp"), orvix::json("NEW"));
  EXPECT_FALSE(fs::is_symlink(skills() / "tmp" / "SKILL.md"));

  // Writing over a SKILL.md link replaces the link, not its target.
  fs::create_directories(skills() / "over");
  fs::create_symlink(outside / "secret.txt", skills() / "over" / "SKILL.md");
  auto over = write("over", "d", "MINE");
  ASSERT_TRUE(over) << over.error();
  // The name SKILL.md already existed as a link, so the write reports an update, not a creation.
  EXPECT_EQ(*over, orvix::json({{"created", false}}));
  EXPECT_EQ(read_all(outside / "secret.txt"), "---\nname: leaked\ndescription: d\n---\nSECRET");
  EXPECT_FALSE(fs::is_symlink(skills() / "over" / "SKILL.md"));

  // A link inside a skill folder being deleted goes, its target stays.
  ASSERT_TRUE(write("gone"));
  fs::create_directory_symlink(outside, skills() / "gone" / "inner");
  EXPECT_EQ(*skills_delete(host_, "gone"), orvix::json(nullptr));
  EXPECT_FALSE(fs::exists(skills() / "gone"));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

// With the skills folder itself a link, listing finds nothing, reads say not found, writes and
// deletes fail, and the link's target is left as it was.
TEST_F(SkillsTest, SkillsFolderAsALinkIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere / "x");
  write_raw(elsewhere / "x" / "SKILL.md", "---\nname: x\ndescription: d\n---\nELSEWHERE");
  fs::create_directories(root_ / "data");
  fs::create_directory_symlink(elsewhere, skills());
  EXPECT_EQ(*skills_list(host_), orvix::json::array());
  EXPECT_EQ(skills_read(host_, "x").error(), "Không tìm thấy skill này.");
  EXPECT_FALSE(write("y"));
  EXPECT_FALSE(skills_delete(host_, "x"));
  EXPECT_TRUE(fs::exists(elsewhere / "x" / "SKILL.md"));
  EXPECT_FALSE(fs::exists(elsewhere / "y"));
}

// A FIFO at SKILL.md reads as not found and is left out of the list.
TEST_F(SkillsTest, AFifoIsNoSkill) {
  fs::create_directories(skills() / "pipe");
  // 0600 gives the pipe owner-only access, and ASSERT stops the test if it cannot be made.
  ASSERT_EQ(::mkfifo((skills() / "pipe" / "SKILL.md").c_str(), 0600), 0);
  // Neither call may block waiting for a writer.
  EXPECT_EQ(skills_read(host_, "pipe").error(), "Không tìm thấy skill này.");
  EXPECT_EQ(*skills_list(host_), orvix::json::array());
}

// Delete removes nested files and folders, and a second delete of the now-missing skill still
// returns null.
TEST_F(SkillsTest, DeleteRemovesTheWholeFolder) {
  ASSERT_TRUE(write("bye"));
  write_raw(skills() / "bye" / "notes" / "deep" / "x.txt", "x");
  EXPECT_EQ(*skills_delete(host_, "bye"), orvix::json(nullptr));
  EXPECT_FALSE(fs::exists(skills() / "bye"));
  EXPECT_EQ(*skills_delete(host_, "bye"), orvix::json(nullptr));
  EXPECT_TRUE(names(*skills_list(host_)).empty());
}

TEST_F(SkillsTest, FilesAndFoldersAreCreatedPrivate) {
  ASSERT_TRUE(write("private"));
  struct stat st;
  ASSERT_EQ(::stat((skills() / "private").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving only the permissions: owner-only 0700 for
  // the folder and 0600 for the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((skills() / "private" / "SKILL.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The commands as the page calls them, through the dispatcher's table.
TEST_F(SkillsTest, CommandsThroughTheDispatcher) {
  auto net = orvix::net::new_net_state();
  orvix::mcp::State mcp;
  // Made once with new and held by static references, so they are never deleted and last until the
  // process ends, shared by any repeat of this test.
  static orvix::TaskPool& tasks = *new orvix::TaskPool;
  static orvix::SerialWorker& keyring = *new orvix::SerialWorker;
  orvix::Context ctx{host_, *net, mcp, tasks, keyring};
  // Replies may arrive through the worker pool, so each call waits on a promise for up to 60
  // seconds. dispatch_command returns whether it accepted the call.
  auto call = [&](std::string_view name, orvix::json payload) {
    auto promise = std::make_shared<std::promise<orvix::Result<orvix::json>>>();
    auto future = promise->get_future();
    EXPECT_TRUE(orvix::dispatch_command(ctx, name, std::move(payload),
                                        [promise](orvix::Result<orvix::json> r) { promise->set_value(std::move(r)); }));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  };
  EXPECT_EQ(*call("skills_list", orvix::json::object()), orvix::json::array());
  // Unknown fields such as extra are ignored, and the skill may be given as an object or as an
  // array of name, description and body in that order.
  auto made = call("skills_write", {{"skill", {{"name", "a"}, {"description", "d"}, {"body", "b"}, {"extra", 1}}}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, orvix::json({{"created", true}}));
  // The three texts as an array, in order.
  EXPECT_EQ(*call("skills_write", {{"skill", {"a", "d2", "b2"}}}), orvix::json({{"created", false}}));
  EXPECT_EQ(*call("skills_read", {{"name", "a"}}), orvix::json("b2"));
  EXPECT_EQ(call("skills_read", {{"name", "../a"}}).error(), kBadName);
  EXPECT_EQ(names(*call("skills_list", orvix::json::object())), std::vector<std::string>{"a"});
  EXPECT_EQ(*call("skills_delete", {{"name", "a"}}), orvix::json(nullptr));
  // A missing field is reported in this exact form, naming the argument, the field and the
  // command.
  EXPECT_EQ(call("skills_write", {{"skill", {{"name", "a"}, {"body", "b"}}}}).error(),
            "invalid args `skill` for command `skills_write`: missing field `description`");

  // web_download binds in its task; these fail before any look-up.
  EXPECT_EQ(call("web_download", {{"url", "ftp://example.com/"}}).error(), "Chỉ đọc được địa chỉ http(s)://.");
  EXPECT_EQ(call("web_download", {{"url", "nope"}, {"accept", nullptr}}).error(), "Địa chỉ không hợp lệ.");
  // A number for accept fails argument parsing, and rfind at position 0 checks only the message's
  // prefix.
  EXPECT_EQ(call("web_download", {{"url", "ftp://x/"}, {"accept", 3}}).error().rfind("invalid args `accept`", 0), 0u);
}

}  // namespace
