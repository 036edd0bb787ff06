// The server list on disk: mcp-servers.json in the data folder, everything but
// the secrets, which live in the credential store under "mcp:" + id.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/files.h"
#include "mcp/message.h"
#include "mcp/state.h"
#include "secrets/secrets.h"
#include "text/utf8.h"

namespace orvix::mcp {
namespace {

namespace fs = std::filesystem;

// Larger than any list the app writes; a bigger file is not read, and so never overwritten.
constexpr std::size_t kMaxConfigBytes = 64u << 20;

// Missing means there is no list, and so an empty one. Failed also marks the config unreadable,
// which blocks later saves.
enum class ReadStatus { Ok, Missing, Failed };

ReadStatus read_file(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A path component that is not a directory counts as a missing file, not as a failure.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked before each append: a file of exactly 64 MiB (67,108,864 bytes) is read,
    // and one byte more fails.
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
      ::close(fd);
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadStatus::Ok;
}

// The secrets of one server, as a JSON object (empty when there are none).
json read_server_secrets(Manager& m, const std::string& id) {
  // Without a credential store, every server reads as having no secrets.
  if (!m.env.credentials) return json::object();
  auto value = secrets::read_secret(*m.env.credentials, secret_name(id));
  json parsed;
  // If the secret cannot be read, yields nothing, or does not parse within the record depth, the
  // server gets an empty object instead.
  if (!value || !*value || !read_json(**value, m.limits.record.depth, parsed).ok()) return json::object();
  return parsed.is_object() ? parsed : json::object();
}

}  // namespace

Result<fs::path> servers_config_path(const Manager& m) {
  // Either the data_dir function is unset or it returns no folder; both give the same error.
  auto dir = m.env.data_dir ? m.env.data_dir() : std::nullopt;
  if (!dir) return err("Không tìm thấy thư mục dữ liệu.");
  return *dir / "mcp-servers.json";
}

Result<void> save_servers(const Manager& m, const std::vector<Server>& servers) {
  // Refuses to write after a failed read at startup, so a file that could not be read is never
  // replaced by a shorter list.
  if (m.config_unreadable)
    return err("Không đọc được cấu hình máy chủ công cụ nên ứng dụng không ghi đè. Hãy khởi động lại.");
  json list = json::array();
  for (const auto& s : servers) {
    json written = written_form(s);
    // Env and headers are left out of the file; read_config fills them back in from the credential
    // store.
    written.erase("env");
    written.erase("headers");
    list.push_back(std::move(written));
  }
  auto path = servers_config_path(m);
  if (!path) return err(path.error());
  if (auto made = files::make_private_dirs(path->parent_path()); !made) return made;
  const json config = {{"servers", std::move(list)}};
  // Pretty-printed with two-space indentation; invalid UTF-8 is replaced rather than thrown on.
  return files::write_file_whole(*path, config.dump(2, ' ', false, json::error_handler_t::replace));
}

std::vector<Server> read_config(Manager& m) {
  auto path = servers_config_path(m);
  if (!path) return {};
  std::string text;
  switch (read_file(*path, text)) {
    case ReadStatus::Missing:
      return {};
    case ReadStatus::Failed:
      m.config_unreadable = true;
      return {};
    case ReadStatus::Ok:
      break;
  }
  // Invalid UTF-8 counts as unreadable, so the file is protected from being overwritten.
  if (!text::valid_utf8(text)) {
    m.config_unreadable = true;
    return {};
  }
  json root;
  // A file that fails to parse is not flagged unreadable. It is copied to a .corrupt file beside
  // it, and a later save may then replace the original.
  if (!read_json(text, m.limits.record.depth, root).ok()) {
    std::error_code ec;  // a failed copy changes nothing
    fs::path corrupt = *path;
    corrupt += ".corrupt";
    fs::copy_file(*path, corrupt, fs::copy_options::overwrite_existing, ec);
    return {};
  }
  // Well-formed JSON of the wrong shape gives an empty list and leaves saving allowed.
  if (!root.is_object() || !root.contains("servers") || !root["servers"].is_array()) return {};
  for (const auto& item : root["servers"]) {
    auto server = read_server(item);
    // Entries that read_server rejects are skipped; the other entries still load.
    if (!server) continue;
    const json secrets = read_server_secrets(m, server->id);
    auto from = [&](const char* key) {
      auto it = secrets.find(key);
      return it != secrets.end() && it->is_object() ? map_from_object(*it) : StringMap{};
    };
    // HTTP servers take only the "headers" secret and other servers only "env"; the other key is
    // ignored.
    if (server->transport == "http")
      server->headers = from("headers");
    else
      server->env = from("env");
    // Appends to m.servers, and the function returns all of m.servers, including anything it held
    // before this read.
    m.servers.push_back(std::move(*server));
  }
  return m.servers;
}

}  // namespace orvix::mcp
