#include "shell/startup_tuning.h"

#include <jsc/jsc.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/glib_ptr.h"

namespace orvix::shell {
namespace {

bool switch_set = false;

// Whether a GPU can draw for WebKit: a DRM render node exists and Mesa is not
// told to render in software. Without one, WebKit's compositing runs on a
// software GL path that costs memory and frames (the start-up and streaming
// benchmarks show it) and buys this page nothing.
bool gpu_available() {
  const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && std::strcmp(software, "0") != 0) return false;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

}  // namespace

// Set before WebKit starts, the switch also spares the GL set-up that WebKit
// does at start whatever a view's policy (60-100 ms before the page can load
// on such a machine).
void choose_compositing() {
  if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || gpu_available()) return;
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
  switch_set = true;
}

bool compositing_switch_set() { return switch_set; }

std::string page_extension_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const auto& dir : {exe.parent_path() / "web-extensions",
                          exe.parent_path().parent_path() / "lib" / "orvix" / "web-extensions"}) {
    if (std::filesystem::is_regular_file(dir / "orvix-page.so", ec)) return dir.string();
  }
  return {};
}

// WebKit reads each message of the page (the first is posted as the page
// starts) into a JavaScript context on this thread. Building the first one
// takes 30-40 ms, and it would fall just when this thread should be handing
// the page its files. Building one while the web process starts, and keeping
// it (the engine's per-thread tables live as long as some context does),
// leaves WebKit's own little to do.
void warm_up_js() {
  g_idle_add(
      [](gpointer) -> gboolean {
        static JSCContext* kept = jsc_context_new();
        GPtr<JSCValue> value(jsc_context_evaluate(kept, "0", -1));
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace orvix::shell
