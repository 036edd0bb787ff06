// The real shell under a display (run through tests/support/with-display.sh):
// what a launch does to the running application once its window is gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "channel/channel.h"
#include "platform/shell.h"

namespace {

namespace fs = std::filesystem;

// What finish_close does to the window, then a launch before the loop ends.
void destroy_windows(bool then_activate) {
  GApplication* gapp = g_application_get_default();
  GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(gapp)));
  for (GList* w = windows; w; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
  g_list_free(windows);
  if (then_activate) g_application_activate(gapp);
}

TEST(ShellActivate, ALaunchAfterTheWindowIsGoneStartsNothingTwice) {
  if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs a display (tests/support/with-display.sh)";
  char pattern[] = "/tmp/orvix-shell-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  // The window's web data goes here, not into the user's data folder.
  g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);

  // The page's calls name no command here.
  orvix::channel::Channel channel(
      "t0ken", {[&channel] { orvix::shell::on_ui_thread([&channel] { channel.drain(); }); },
                [](std::string_view, std::string, orvix::channel::Reply) { return false; }});

  int started = 0;
  int stopping = 0;
  orvix::shell::Link link{
      channel,
      [&started](orvix::Host&) {
        // Later calls only end the run, so a second start-up shows as a count.
        g_idle_add(
            [](gpointer first) -> gboolean {
              destroy_windows(GPOINTER_TO_INT(first));
              return G_SOURCE_REMOVE;
            },
            GINT_TO_POINTER(++started == 1));
      },
      [&stopping] { ++stopping; },
  };
  orvix::shell::Options options;
  options.automation = true;  // non-unique: never reaches another running copy
  const int status = orvix::shell::run(options, link);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopping, 1);
  std::error_code ignored;  // the page's process may still be writing there
  fs::remove_all(home, ignored);
}

}  // namespace

// As the app's own entry: the shell's threads live on, so no static
// destructor runs under them.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
