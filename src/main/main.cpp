// Process entry: build the states, the generated context on its own thread
// and the application, then hand the main thread to the shell's event loop.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "assets/assets.h"
#include "main/app.h"
#include "mcp/state.h"
#include "net/net.h"
#include "net/state.h"
#include "platform/shell.h"

namespace {

struct ContextJob {
  bool ok = false;
};

// The generated context: the asset table must hold the page and decode.
void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  const auto* page = orvix::assets::find("/index.html");
  job->ok = page && orvix::assets::decompress(*page).has_value() && !orvix::assets::csp().empty();
  return nullptr;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  auto net = orvix::net::new_net_state();
  auto mcp = std::make_unique<orvix::mcp::State>();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  ContextJob job;
  if (int e = pthread_create(&thread, &attr, build_context, &job); e != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(e));
    _exit(101);
  }
  pthread_setname_np(thread, "orvix-context");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!job.ok) {
    std::fprintf(stderr, "Orvix: creating the generated GTK application context failed\n");
    _exit(101);
  }

  auto app = std::make_unique<orvix::app::Application>(*net, *mcp, orvix::shell::on_ui_thread);
  orvix::shell::Options options;
  options.automation = has_flag(argc, argv, "--automation");
  int status = orvix::shell::run(options, app->link());
  // No static destructor runs under live worker threads.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
