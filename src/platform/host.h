#pragma once
// What the native commands need of the desktop: the seam between them and the
// platform back end (src/shell). Tests implement it without a display.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/credentials.h"

namespace orvix {

using json = nlohmann::ordered_json;

class Host {
 public:
  virtual ~Host() = default;
  // UI thread only.
  virtual bool copy_text(const std::string& text) = 0;
  // The per-user application data folder, or nothing when it cannot be named.
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  // Any thread; delivered to the page in call order.
  virtual void emit(const std::string& event, json payload) = 0;
  // Any thread. While more event text waits for the page than it should,
  // keeps `resume` to run once (on any thread) after the page has taken
  // enough of it, and answers true; otherwise answers false and drops it.
  virtual bool hold_events(std::function<void()> resume) = 0;
  virtual CredentialStore& credentials() = 0;
  // The user's Downloads folder, when the platform names one.
  virtual std::optional<std::filesystem::path> downloads_dir() = 0;
  // Shows the system's save dialog and blocks until the user closes it; never
  // call it on the UI thread. Nothing: cancelled. An error: the chosen entry
  // is not a file-system path.
  virtual Result<std::optional<std::filesystem::path>> save_dialog(
      const std::string& default_name, const std::optional<std::filesystem::path>& start_folder) = 0;
  // UI thread only. Opens the file with the default application for its
  // type, without waiting for it; never through a shell.
  virtual Result<void> open_file(const std::filesystem::path& path) = 0;
};

}  // namespace orvix
