/*
 * Keeps each skill as a folder under the data folder's "skills" directory, holding a SKILL.md made
 * of front matter with name and description lines followed by the body. Below the data folder,
 * folders and files are reached relative to an open folder descriptor with O_NOFOLLOW or
 * AT_SYMLINK_NOFOLLOW, so a link inside the skills tree is never followed. skills_write checks its
 * input, then store creates the folders and replaces SKILL.md through a temporary file and a
 * rename. skills_list and skills_read parse files with parse_front_matter and cut what they return
 * to the limits a write enforces, while skills_delete removes one skill folder with a
 * depth-bounded walk.
 */
#include "skills/skills.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "base/error_text.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace orvix::skills {
namespace {

constexpr const char* kNoDataDir = "Không tìm thấy thư mục dữ liệu.";
constexpr const char* kBadName = "Tên skill không hợp lệ (chỉ a-z, 0-9, dấu gạch ngang; tối đa 64 ký tự).";
constexpr const char* kNotFound = "Không tìm thấy skill này.";
constexpr const char* kBroken = "Skill bị hỏng.";
constexpr const char* kBadDescription = "Mô tả phải là một dòng, tối đa 200 ký tự.";
constexpr const char* kBadBody = "Nội dung skill không được rỗng và tối đa 20 000 ký tự.";
constexpr const char* kCannotSave = "Không lưu được skill";
constexpr const char* kCannotDelete = "Không xóa được skill";
constexpr const char* kFile = "SKILL.md";
constexpr const char* kTempFile = "SKILL.md.tmp";
constexpr std::size_t kMaxDescriptionChars = 200;
constexpr std::size_t kMaxBodyChars = 20'000;
// remove_tree answers ELOOP beyond this many nested folders, which bounds its recursion and the
// descriptors it holds open at once, one per level.
constexpr int kMaxDepth = 32;  // of a skill folder being removed

// Turns an errno value into an Error carrying the system's message for it.
Error os_error(int code) { return err(std::system_category().message(code)); }

// Owns one descriptor, -1 when empty; move assignment swaps, so the target's old descriptor is
// closed when the moved-from Fd is destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closing reports late write errors.
  int close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// A folder below `parent`, never through a link. errno tells why not.
Fd open_dir(int parent, const char* name) {
  return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The entries of an open folder, without "." and "..".
std::vector<std::string> entries(int dir) {
  std::vector<std::string> out;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // handed over and the caller's Fd stays open; any failure yields an empty list, the same as an
  // empty folder.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return out;
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(copy));
  // When fdopendir fails the duplicate is still owned here and must be closed.
  if (!d) {
    ::close(copy);
    return out;
  }
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  return out;
}

struct SkillFile {
  std::string text;
  struct stat st;
};

// SKILL.md of an open skill folder: a regular file (a FIFO or a device would
// block or never end), not a link, small enough, read whole.
std::optional<SkillFile> read_skill_file(int folder) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO before fstat can reject it.
  Fd f(::openat(folder, kFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f) return std::nullopt;
  SkillFile out;
  if (::fstat(f.get(), &out.st) != 0 || !S_ISREG(out.st.st_mode)) return std::nullopt;
  if (out.st.st_size < 0 || static_cast<std::size_t>(out.st.st_size) > kMaxFileBytes) return std::nullopt;
  out.text.resize(static_cast<std::size_t>(out.st.st_size));
  std::size_t got = 0;
  while (got < out.text.size()) {
    const ssize_t n = ::read(f.get(), out.text.data() + got, out.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A file that shrank after fstat ends the loop early; the resize below keeps only the bytes
    // actually read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.text.resize(got);
  return out;
}

// Counts bytes that are not UTF-8 continuation bytes, that is code points of valid UTF-8: "é" (C3
// A9) counts 1.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Without Unicode white space at either end.
std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t begin = 0, end = static_cast<int32_t>(s.size());
  while (begin < end) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    // A negative c marks a malformed sequence; trimming stops there instead of skipping it.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // Bounded by begin, so the backward scan never crosses what the forward scan kept.
    U8_PREV(p, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Value of the first line that starts with key directly followed by a colon, trimmed; a later
// duplicate key is ignored. The size test keeps line[key.size()] in range, and a CR is dropped
// only before a newline: "name: demo\r\n" gives "demo".
std::optional<std::string> front_matter_value(std::string_view front, std::string_view key) {
  std::size_t start = 0;
  // The <= lets an empty last line after a final newline be examined; the break below ends the
  // last line without one.
  while (start <= front.size()) {
    std::size_t nl = front.find('\n', start);
    std::string_view line = front.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
      return std::string(trim(line.substr(key.size() + 1)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

// A description as a write would have stored it: its first line, trimmed,
// at most 200 characters. A SKILL.md that someone else put there holds
// anything, and the list is what the system prompt is made of.
std::string_view listed_description(std::string_view description) {
  // "  Tidy notes\nmore" becomes "Tidy notes"; cutting at 200 characters can leave white space at
  // the end, hence the second trim.
  std::string_view d = trim(description.substr(0, description.find_first_of("\r\n")));
  return trim(text::first_chars(d, kMaxDescriptionChars));
}

// The data folder as the shell names it: links in its own path are the
// user's business.
Result<Fd> open_data(Host& host) {
  auto dir = host.data_dir();
  // Only this case gives kNoDataDir; callers compare errors against that text to tell it from a
  // failed open.
  if (!dir || dir->empty()) return err(kNoDataDir);
  Fd fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_error(errno);
  return fd;
}

// Creates `dir` and each missing parent with mode 0700.
Result<void> make_dirs(const std::filesystem::path& dir) {
  // Tries the folder itself first and walks up only on ENOENT; comparing parent_path with dir
  // stops the recursion at the root.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int code = errno;
  if (code == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto parent = make_dirs(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    code = errno;
  }
  if (code != EEXIST) return os_error(code);
  return {};
}

Result<Fd> make_dir_at(int parent, const char* name) {
  // An existing entry is accepted here; open_dir then refuses it when it is a link or not a
  // folder.
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return os_error(errno);
  Fd fd = open_dir(parent, name);
  if (!fd) return os_error(errno);
  return fd;
}

// Retries interrupted and short writes; 0 or the errno of the failing write.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Removes `name` inside `dir` with everything below it, never following a
// link; a missing entry counts as removed. 0 or an errno.
int remove_tree(int dir, const std::string& name, int depth) {
  struct stat st;
  // ENOENT here and at the unlinks counts as removed, so an entry that vanishes meanwhile is no
  // failure.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  if (depth >= kMaxDepth) return ELOOP;
  {
    // The scope closes sub before the folder itself is removed.
    Fd sub = open_dir(dir, name.c_str());
    if (!sub) return errno;
    // The first failure ends the walk; entries removed before it stay removed.
    for (const std::string& e : entries(sub.get()))
      if (int code = remove_tree(sub.get(), e, depth + 1)) return code;
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// Writes a checked skill; whether it is new, or the system's text.
Result<bool> store(Host& host, const std::filesystem::path& dir, std::string_view name, std::string_view desc,
                   std::string_view body) {
  if (auto made = make_dirs(dir); !made) return Error{made.error()};
  auto data = open_data(host);
  if (!data) return Error{data.error()};
  auto skills = make_dir_at(data->get(), "skills");
  if (!skills) return Error{skills.error()};
  const std::string folder_name(name);
  auto folder = make_dir_at(skills->get(), folder_name.c_str());
  if (!folder) return Error{folder.error()};
  const int f = folder->get();

  struct stat st;
  // Decided before the rename: any failure to stat SKILL.md, not only its absence, reports the
  // skill as new.
  const bool created = ::fstatat(f, kFile, &st, AT_SYMLINK_NOFOLLOW) != 0;
  // Our own temporary name: whatever sits there (a link included) goes first,
  // and the new file is made fresh, so a write never lands anywhere else.
  if (::unlinkat(f, kTempFile, 0) != 0 && errno != ENOENT) return os_error(errno);
  Fd out(::openat(f, kTempFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return os_error(errno);
  // Same layout parse_front_matter expects; the description holds no line break (skills_write
  // checks), so it reads back as one line.
  std::string content = "---\nname: ";
  content += name;
  content += "\ndescription: ";
  content += desc;
  content += "\n---\n";
  content += body;
  int code = write_all(out.get(), content);
  // Close is checked before the rename, so a write error reported late never replaces the old
  // SKILL.md; renameat swaps the file in within one folder.
  if (code == 0) code = out.close();
  if (code == 0 && ::renameat(f, kTempFile, f, kFile) != 0) code = errno;
  // On any failure the temporary file goes and the previous SKILL.md, if any, stays as it was.
  if (code != 0) {
    ::unlinkat(f, kTempFile, 0);
    return os_error(code);
  }
  return created;
}

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A hyphen may not come first: "my-skill2" passes, "-x" and "A" do not; with only ASCII
    // allowed, 64 bytes are 64 characters.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && c == '-');
    if (!ok) return false;
  }
  return true;
}

std::optional<Parsed> parse_front_matter(std::string_view text) {
  // Only an LF after the opening marker is accepted; the body starts right after the closing
  // "\n---\n".
  if (!text.starts_with("---\n")) return std::nullopt;
  const std::size_t close = text.find("\n---\n", 4);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view front = text.substr(4, close - 4);
  auto name = front_matter_value(front, "name");
  if (!name) return std::nullopt;
  auto description = front_matter_value(front, "description");
  if (!description) return std::nullopt;
  return Parsed{std::move(*name), std::move(*description), std::string(text.substr(close + 5))};
}

Result<json> skills_list(Host& host) {
  json out = json::array();
  auto data = open_data(host);
  // Only kNoDataDir is reported; any other failure to open the data folder, like a missing skills
  // folder below, gives an empty list.
  if (!data) return data.error() == kNoDataDir ? Result<json>(Error{data.error()}) : Result<json>(out);
  Fd skills = open_dir(data->get(), "skills");
  if (!skills) return out;

  struct Entry {
    Parsed skill;
    long long updated;
  };
  std::vector<Entry> found;
  for (const std::string& e : entries(skills.get())) {
    Fd folder = open_dir(skills.get(), e.c_str());
    if (!folder) continue;
    auto file = read_skill_file(folder.get());
    // A folder failing any check is skipped silently rather than failing the whole list.
    if (!file || !text::valid_utf8(file->text)) continue;
    auto parsed = parse_front_matter(file->text);
    if (!parsed || !valid_name(parsed->name)) continue;
    // Kept even when blank: the skill is still on disk for the model to read,
    // and the list is where the user sees and deletes it.
    parsed->description = listed_description(parsed->description);
    // Negative times are skipped; 1 s and 500000000 ns give 1500 ms.
    if (file->st.st_mtim.tv_sec < 0) continue;
    const long long ms = static_cast<long long>(file->st.st_mtim.tv_sec) * 1000 + file->st.st_mtim.tv_nsec / 1'000'000;
    found.push_back({std::move(*parsed), ms});
  }
  // Newest first; equal times keep readdir's order.
  std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.updated > b.updated; });
  for (auto& f : found) {
    json s;
    s["name"] = std::move(f.skill.name);
    s["description"] = std::move(f.skill.description);
    s["updatedAt"] = f.updated;
    out.push_back(std::move(s));
  }
  return out;
}

Result<json> skills_read(Host& host, std::string_view name) {
  auto data = open_data(host);
  // kNoDataDir wins over a bad name; other data folder failures become kNotFound, but only after
  // the name is checked.
  if (!data && data.error() == kNoDataDir) return Error{data.error()};
  if (!valid_name(name)) return err(kBadName);
  if (!data) return err(kNotFound);
  Fd skills = open_dir(data->get(), "skills");
  if (!skills) return err(kNotFound);
  Fd folder = open_dir(skills.get(), std::string(name).c_str());
  if (!folder) return err(kNotFound);
  auto file = read_skill_file(folder.get());
  if (!file || !text::valid_utf8(file->text)) return err(kNotFound);
  auto parsed = parse_front_matter(file->text);
  // kBroken only for a readable UTF-8 file whose front matter does not parse; the parsed name is
  // not compared with the requested one.
  if (!parsed) return err(kBroken);
  // No more than a write could have stored.
  return json(std::string(text::first_chars(parsed->body, kMaxBodyChars)));
}

Result<json> skills_write(Host& host, std::string_view name, std::string_view description, std::string_view body) {
  auto dir = host.data_dir();
  if (!dir || dir->empty()) return err(kNoDataDir);
  if (!valid_name(name)) return err(kBadName);
  // The description is stored trimmed; the body is stored as given and only has to be non-blank
  // once trimmed.
  const std::string_view desc = trim(description);
  if (desc.empty() || desc.find_first_of("\r\n") != std::string_view::npos || char_count(desc) > kMaxDescriptionChars)
    return err(kBadDescription);
  if (trim(body).empty() || char_count(body) > kMaxBodyChars) return err(kBadBody);

  // The reply is {"created": bool}, from store's check before the rename.
  auto stored = store(host, *dir, name, desc, body);
  if (!stored) return err(with_detail(kCannotSave, stored.error()));
  json reply;
  reply["created"] = *stored;
  return reply;
}

Result<json> skills_delete(Host& host, std::string_view name) {
  auto dir = host.data_dir();
  if (!dir || dir->empty()) return err(kNoDataDir);
  if (!valid_name(name)) return err(kBadName);
  auto failed = [](int code) { return Result<json>(err(with_system_detail(kCannotDelete, code))); };
  Fd data(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A missing data or skills folder means nothing to delete and answers null, the same as a
  // completed removal.
  if (!data) return errno == ENOENT ? Result<json>(json(nullptr)) : failed(errno);
  Fd skills = open_dir(data.get(), "skills");
  if (!skills) return errno == ENOENT ? Result<json>(json(nullptr)) : failed(errno);
  if (int code = remove_tree(skills.get(), std::string(name), 0)) return failed(code);
  return json(nullptr);
}

}  // namespace orvix::skills
