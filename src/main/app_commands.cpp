#include "main/app_commands.h"

#include <system_error>

#include "build_config.h"
#include "mcp/state.h"
#include "secrets/secrets.h"

namespace orvix::app {

json app_info() {
  json info;
  info["platform"] = "linux";
  info["version"] = ORVIX_VERSION;
  return info;
}

bool app_copy(Host& host, const std::string& text) {
  if (text.size() > 5'000'000) return false;
  return host.copy_text(text);
}

Result<json> app_wipe(Host& host, mcp::State& mcp, const std::vector<std::string>& providers,
                      const std::vector<std::string>& servers) {
  auto dir = host.data_dir();
  if (!dir) return err("Không tìm thấy thư mục dữ liệu.");
  // Sessions stop and the list empties first, so no later change writes the
  // wiped list back.
  mcp::wipe_servers(mcp);
  std::error_code ec;  // removal failures are not reported
  std::filesystem::remove_all(*dir / "files", ec);
  std::filesystem::remove_all(*dir / "skills", ec);
  std::filesystem::remove(*dir / "mcp-servers.json", ec);
  if (secrets::wipe_secrets(host.credentials(), providers, servers) != 0)
    return err("Không xóa hết khóa trong kho khóa hệ điều hành.");
  return json(nullptr);
}

}  // namespace orvix::app
