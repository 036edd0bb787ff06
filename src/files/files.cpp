#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/error_text.h"
#include "base/random.h"
#include "text/utf8.h"

namespace orvix::files {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNoDataDir = "Không tìm thấy thư mục dữ liệu.";
constexpr std::string_view kBadFile = "Tệp không hợp lệ.";
constexpr std::string_view kDialogOpen = "Đang mở một hộp thoại lưu tệp. Hãy đóng hộp thoại đó trước.";
constexpr std::size_t kMaxStemChars = 100;
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX

// ---- names ----------------------------------------------------------------

// Bidirectional controls make a name read as something else ("\u202Egnp.exe"
// shows as "exe.png"): they are dropped.
bool bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The first `limit` characters of `bytes` other than bidirectional controls;
// what is not UTF-8 reads as U+FFFD. Never decodes more than it keeps.
std::u32string characters(std::string_view bytes, std::size_t limit) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size() && out.size() < limit;) {
    const char32_t c = text::next_code_point(bytes, i);
    if (!bidi_control(c)) out.push_back(c);
  }
  return out;
}

bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool forbidden(char32_t c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c < 0x20;
  }
}

bool trimmed(char32_t c) { return c == '.' || u_isUWhiteSpace(static_cast<UChar32>(c)); }

// con, prn, aux, nul, com0-9, lpt0-9 in any ASCII case.
bool reserved_device(const std::u32string& stem) {
  std::string low;
  for (char32_t c : stem) {
    if (c >= 0x80) return false;
    low += static_cast<char>(ascii_lower(c));
  }
  if (low == "con" || low == "prn" || low == "aux" || low == "nul") return true;
  return low.size() == 4 && (low.starts_with("com") || low.starts_with("lpt")) && low[3] >= '0' && low[3] <= '9';
}

// ---- file system ----------------------------------------------------------

// What failed, in the user's words, with the system's own detail after it.
Error os_error(std::string_view what, int code) { return err(with_system_detail(what, code)); }

constexpr std::string_view kCannotMakeFolder = "Không tạo được thư mục";
constexpr std::string_view kCannotWrite = "Không ghi được tệp";
constexpr std::string_view kCannotRead = "Không đọc được tệp đã lưu";
constexpr std::string_view kCannotSave = "Không lưu được tệp";

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closing reports late write errors (NFS, quota).
  int close() {
    int r = ::close(fd);
    fd = -1;
    return r == 0 ? 0 : errno;
  }
};

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string new_id() { return random_hex(8); }

bool valid_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string extension_of(std::string_view cleaned) { return std::string(cleaned.substr(cleaned.rfind('.') + 1)); }

// Writes a whole new file at `target` from `fill`, then puts it in place in
// one step: a failed write never leaves a half file there, and saving a file
// onto itself never truncates the source before it is read.
template <class Fill>
Result<void> replace_file(const fs::path& target, Fill fill) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern = (dir / ".orvix-save-XXXXXX").native();
  int raw = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (raw < 0) return os_error(kCannotSave, errno);
  Fd out(raw);
  int code = fill(out.fd);
  if (code == 0) code = out.close();
  if (code == 0 && ::rename(pattern.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(pattern.c_str());
    return os_error(kCannotSave, code);
  }
  return {};
}

// One save dialog at a time: each holds a worker while it is open, and the
// page could otherwise stack any number of modal dialogs.
std::atomic<bool> g_dialog_open{false};

class DialogTurn {
 public:
  DialogTurn() : mine_(!g_dialog_open.exchange(true)) {}
  ~DialogTurn() {
    if (mine_) g_dialog_open = false;
  }
  DialogTurn(const DialogTurn&) = delete;
  DialogTurn& operator=(const DialogTurn&) = delete;
  explicit operator bool() const { return mine_; }

 private:
  bool mine_;
};

// The path the page gets back: file names are bytes; what is not UTF-8 becomes U+FFFD.
std::string path_text(const fs::path& p) { return text::decode_utf8_lossy(p.native()); }

json save_result(const std::optional<fs::path>& saved) {
  json r;
  r["ok"] = saved.has_value();
  if (saved) r["path"] = path_text(*saved);
  return r;
}

}  // namespace

Result<void> make_private_dirs(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int code = errno;
  if (code == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto parent = make_private_dirs(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    code = errno;
  }
  if (code != EEXIST) return os_error(kCannotMakeFolder, code);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return os_error(kCannotMakeFolder, errno);
  if (!S_ISDIR(st.st_mode)) return os_error(kCannotMakeFolder, ENOTDIR);
  return {};
}

Result<void> write_file_whole(const fs::path& target, std::string_view content) {
  return replace_file(target, [&](int out) { return write_all(out, content.data(), content.size()); });
}

bool openable(std::string_view format) {
  static constexpr std::array<std::string_view, 9> kOpenable = {"md",   "pdf",  "mp4",  "txt", "csv",
                                                                 "pptx", "docx", "xlsx", "json"};
  for (auto f : kOpenable)
    if (f == format) return true;
  return false;
}

std::string safe_file_name(std::string_view name) {
  std::string_view stem_bytes = name;
  std::string ext = "txt";
  // A "." byte is always a whole character, also among bytes that are not UTF-8.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::u32string tail = characters(name.substr(dot + 1), 9);
    bool is_ext = !tail.empty() && tail.size() <= 8;
    for (char32_t c : tail) is_ext = is_ext && ascii_alnum(c);
    if (is_ext) {
      ext.clear();
      for (char32_t c : tail) ext += static_cast<char>(ascii_lower(c));
      stem_bytes = name.substr(0, dot);
    }
  }
  std::u32string stem = characters(stem_bytes, kMaxStemChars);

  for (char32_t& c : stem)
    if (forbidden(c)) c = U'_';

  // Cut (to kMaxStemChars above, then to the byte budget) before trimming,
  // so a cut never leaves a space or "." at an end and cleaning the result
  // again finds the same name.
  const std::size_t budget = kMaxNameBytes - 1 - ext.size();
  std::size_t bytes = 0, keep = 0;
  while (keep < stem.size() && bytes + text::utf8_length(stem[keep]) <= budget) bytes += text::utf8_length(stem[keep++]);
  stem.resize(keep);

  std::size_t begin = 0, end = stem.size();
  while (begin < end && trimmed(stem[begin])) ++begin;
  while (end > begin && trimmed(stem[end - 1])) --end;
  stem = stem.substr(begin, end - begin);

  std::string out;
  if (stem.empty())
    out = "tai-lieu";
  else if (reserved_device(stem))
    out = "tai-lieu-";
  for (char32_t c : stem) text::append_utf8(c, out);
  out += '.';
  out += ext;
  return out;
}

Result<fs::path> files_dir(Host& host) {
  auto data = host.data_dir();
  if (!data || data->empty()) return err(std::string(kNoDataDir));
  return *data / "files";
}

Result<fs::path> stored_file_path(Host& host, std::string_view id, std::string_view name) {
  if (!valid_id(id)) return err(std::string(kBadFile));
  auto dir = files_dir(host);
  if (!dir) return dir;
  std::string cleaned = safe_file_name(name);
  fs::path path = *dir / std::string(id) / cleaned;
  // One plain component below files/<id>/, never "." or "..".
  fs::path file = path.filename();
  if (file != cleaned || file == "." || file == ".." || path.parent_path().parent_path() != *dir)
    return err(std::string(kBadFile));
  return path;
}

Result<json> files_write(Host& host, std::string_view name, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > kMaxWriteBytes) return err("Tệp quá lớn (tối đa 50 MB).");
  std::string cleaned = safe_file_name(name);
  std::string id = new_id();
  auto dir = files_dir(host);
  if (!dir) return Error{dir.error()};
  fs::path folder = *dir / id;
  if (auto made = make_private_dirs(folder); !made) return Error{made.error()};
  fs::path path = folder / cleaned;
  int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (raw < 0) return os_error(kCannotWrite, errno);
  Fd out(raw);
  int code = write_all(out.fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (code == 0) code = out.close();
  if (code != 0) {
    ::unlink(path.c_str());  // no half file: the id folder stays behind, empty
    return os_error(kCannotWrite, code);
  }

  std::string format = extension_of(cleaned);
  json file;
  file["id"] = id;
  file["name"] = cleaned;
  file["size"] = bytes.size();
  file["format"] = format;
  file["openable"] = openable(format);
  return file;
}

Result<json> files_open(Host& host, std::string_view id, std::string_view name) {
  auto path = stored_file_path(host, id, name);
  if (!path) return Error{path.error()};
  std::string format = extension_of(path->filename().native());
  for (char& c : format) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  if (!openable(format)) return err("Định dạng này chỉ cho phép lưu, không mở trực tiếp.");
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return err("Tệp không còn trên máy này.");
  // The opener speaks the system's language; the card offers saving instead.
  if (auto opened = host.open_file(*path); !opened)
    return err(with_detail("Không mở được tệp", opened.error()) + " Hãy dùng «Tải xuống».");
  json r;
  r["ok"] = true;
  return r;
}

Result<json> files_save(Host& host, std::string_view id, std::string_view name) {
  auto source = stored_file_path(host, id, name);
  if (!source) return Error{source.error()};
  struct stat st;
  if (::stat(source->c_str(), &st) != 0)
    return err("Tệp không còn trên máy này (đã bị xóa hoặc chuyển từ máy khác).");

  DialogTurn turn;
  if (!turn) return err(std::string(kDialogOpen));
  auto chosen = host.save_dialog(source->filename().native(), host.downloads_dir());
  if (!chosen) return Error{chosen.error()};
  if (!chosen->has_value()) return save_result(std::nullopt);
  const fs::path& target = **chosen;

  int in_raw = ::open(source->c_str(), O_RDONLY | O_CLOEXEC);
  if (in_raw < 0) return os_error(kCannotRead, errno);
  Fd in(in_raw);
  auto copied = replace_file(target, [&](int out) {
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t n = ::read(in.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (int code = write_all(out, buf.data(), static_cast<std::size_t>(n))) return code;
    }
  });
  if (!copied) return Error{copied.error()};
  return save_result(target);
}

Result<json> files_save_text(Host& host, std::string_view name, std::string_view text) {
  if (text.size() > kMaxTextBytes) return err("Tệp quá lớn (tối đa 200 MB).");
  DialogTurn turn;
  if (!turn) return err(std::string(kDialogOpen));
  auto chosen = host.save_dialog(safe_file_name(name), host.downloads_dir());
  if (!chosen) return Error{chosen.error()};
  if (!chosen->has_value()) return save_result(std::nullopt);
  const fs::path& target = **chosen;
  auto written = replace_file(target, [&](int out) { return write_all(out, text.data(), text.size()); });
  if (!written) return Error{written.error()};
  return save_result(target);
}

}  // namespace orvix::files
