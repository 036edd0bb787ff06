#pragma once
// Stored files: documents the page builds and artifacts the user keeps, each
// in its own folder files/<id>/ of the data folder, and the save dialogs that
// copy them (or a text the page hands over) to a place the user picks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/host.h"

namespace orvix::files {

inline constexpr std::size_t kMaxWriteBytes = 50'000'000;
inline constexpr std::size_t kMaxTextBytes = 200'000'000;

// md, pdf, mp4, txt, csv, pptx, docx, xlsx, json (lower case).
bool openable(std::string_view format);

// A name that is safe as one path component: a stem without separators,
// controls or reserved device names, ".", and an extension of 1 to 8
// lower-case ASCII letters or digits; at most 255 bytes. Cleaning twice
// changes nothing.
std::string safe_file_name(std::string_view name);

// Creates `dir` and each missing parent with mode 0700.
Result<void> make_private_dirs(const std::filesystem::path& dir);

// Writes `content` as a new file (mode 0600) beside `target` and renames it
// over `target`: a failed or interrupted write never leaves a half file.
Result<void> write_file_whole(const std::filesystem::path& target, std::string_view content);

// The stored-files folder; not created here.
Result<std::filesystem::path> files_dir(Host& host);

// files/<id>/<cleaned name>, always inside the stored-files folder; the file
// need not exist.
Result<std::filesystem::path> stored_file_path(Host& host, std::string_view id, std::string_view name);

// Commands. files_open runs on the UI thread; files_write on a worker (a
// 50 MB write never holds up the window); files_save and files_save_text on
// a worker, which blocks while the dialog is open. One save dialog at a time:
// another save while one is open is refused.
Result<json> files_write(Host& host, std::string_view name, const std::vector<std::uint8_t>& bytes);
Result<json> files_open(Host& host, std::string_view id, std::string_view name);
Result<json> files_save(Host& host, std::string_view id, std::string_view name);
Result<json> files_save_text(Host& host, std::string_view name, std::string_view text);

}  // namespace orvix::files
