#pragma once
// The Host over GTK: clipboard, data folders, the save dialog and the
// opener; events go to the page through the command channel.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/host.h"

namespace orvix::channel {
class Channel;
}

namespace orvix::shell {

// The per-user application data folder (web storage lives under it too).
std::filesystem::path app_data_path();

class GtkHost final : public Host {
 public:
  explicit GtkHost(channel::Channel& channel) : channel_(channel) {}

  // UI thread: the window that save dialogs belong to, or none.
  void set_window(GtkWindow* window) { window_ = window; }

  bool copy_text(const std::string& text) override;
  std::optional<std::filesystem::path> data_dir() override;
  void emit(const std::string& event, json payload) override;
  bool hold_events(std::function<void()> resume) override;
  CredentialStore& credentials() override;
  std::optional<std::filesystem::path> downloads_dir() override;
  Result<std::optional<std::filesystem::path>> save_dialog(
      const std::string& default_name, const std::optional<std::filesystem::path>& start_folder) override;
  Result<void> open_file(const std::filesystem::path& path) override;

 private:
  channel::Channel& channel_;
  GtkWindow* window_ = nullptr;
  std::once_flag store_once_;
  std::unique_ptr<CredentialStore> store_;
};

}  // namespace orvix::shell
