// orvix-mcp-keeper: stands between the app and one MCP server process and
// ends everything that server starts.
//
//   orvix-mcp-keeper GRACE_MS PROGRAM ARGV0 [ARG...]
//
// File descriptors 0 to 2 are the server's standard streams, which it gets
// as they are; 3 is a socket to the app. The environment is the server's.
//
// A server may start processes that leave its process group or session (a
// daemon, a child spawned detached, `setsid`), so signalling a group cannot
// reach them. The keeper is the child subreaper of its server: every process
// below the server whose parent goes is re-parented to the keeper, never
// beyond it, so the keeper's descendants are exactly what the server started,
// wherever they moved. The keeper reaps them all (nothing else runs here, so
// no other waiter's exit status can be taken), and ends them all:
// - when the app closes its end of the socket, or the app ends (the socket
//   closes with it; the keeper also asks for SIGTERM when the app's thread
//   that started it ends, and that thread lives as long as the app): SIGTERM
//   to every descendant, SIGKILL to what is left after GRACE_MS;
// - when the server itself ends: SIGKILL to what it left behind.
// The server asks for SIGKILL when the keeper dies, should the keeper ever
// be killed first.
//
// The app itself is not a subreaper: it would adopt the orphans of every
// other process it starts (the web view's helpers, the programs that open
// files), whose exit status other code waits for.
//
// To the app the keeper writes one 4-byte number: 0 once the server runs,
// else the errno of the failed start (it then exits).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kApp = 3;
// After SIGKILL, a process stuck in the kernel may take a moment to go; the
// keeper does not wait forever for one.
constexpr milliseconds kKillPatience{5000};

pid_t self_pid = 0;
pid_t server = -1;
int server_status = 0;
bool server_gone = false;

void report(std::int32_t code) {
  const char* p = reinterpret_cast<const char*>(&code);
  std::size_t left = sizeof code;
  while (left > 0) {
    const ssize_t n = write(kApp, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the app is gone; the socket tells the loop
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The parent of a process, from /proc; -1 when it is gone or has ended.
pid_t parent_of(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];  // the name is at most 16 bytes: the fields wanted come early
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* close_paren = std::strrchr(buf, ')');
  char state = 0;
  int ppid = -1;
  if (!close_paren || std::sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2) return -1;
  if (state == 'Z' || state == 'X') return -1;  // ended: nothing to signal
  return ppid;
}

// Every live process below the keeper.
std::set<pid_t> descendants() {
  std::map<pid_t, pid_t> parents;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end) continue;
      const pid_t ppid = parent_of(static_cast<pid_t>(pid));
      if (ppid > 0) parents[static_cast<pid_t>(pid)] = ppid;
    }
    closedir(dir);
  }
  // A parent that ended while the list was read has handed its children on
  // (here, or they are ended too): read again where they went, until nothing
  // moves, so that no process slips between two reads.
  for (bool moved = true; moved;) {
    moved = false;
    for (auto& [pid, ppid] : parents) {
      if (ppid == self_pid || parents.count(ppid)) continue;
      const pid_t now = parent_of(pid);
      if (now != ppid && now > 0) {
        ppid = now;
        moved = true;
      }
    }
  }
  std::set<pid_t> below;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parents)
      if ((ppid == self_pid || below.count(ppid)) && below.insert(pid).second) grew = true;
  }
  return below;
}

// Signals each process below the keeper. Through a pidfd taken before its
// parent is checked again, so a number reused meanwhile is never signalled.
// Answers how many there were.
std::size_t signal_all(int sig) {
  const std::set<pid_t> below = descendants();
  for (pid_t pid : below) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;
    const pid_t ppid = parent_of(pid);
    if (ppid == self_pid || below.count(ppid)) syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
    close(fd);
  }
  return below.size();
}

// Reaps every ended child: the server and whatever was re-parented here.
void reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    if (pid == server) {
      server_gone = true;
      server_status = status;
    }
  }
}

[[noreturn]] void leave() {
  reap();
  if (server_gone && WIFEXITED(server_status)) _exit(WEXITSTATUS(server_status));
  _exit(server_gone ? 128 + (WIFSIGNALED(server_status) ? WTERMSIG(server_status) : 0) : 0);
}

// Waits up to `wait` for signals; SIGCHLD reaps, anything else is a stop request.
bool wait_signals(int sigfd, milliseconds wait) {
  pollfd p{sigfd, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(0, wait.count())));
  bool stop = false;
  if (n > 0) {
    signalfd_siginfo info;
    while (read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (info.ssi_signo != SIGCHLD) stop = true;
  }
  reap();
  return stop;
}

// Whether nothing is left below the keeper, in two looks with the ended
// reaped between them: one look may fall between a death and a hand-on.
bool none_left(int sigfd) {
  if (!descendants().empty()) return false;
  wait_signals(sigfd, milliseconds(10));
  return descendants().empty();
}

// Ends everything below the keeper: SIGTERM first when a grace is given.
[[noreturn]] void end_all(int sigfd, milliseconds grace) {
  if (grace.count() > 0 && signal_all(SIGTERM) > 0) {
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline && !none_left(sigfd)) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      wait_signals(sigfd, std::min(left, milliseconds(50)));
    }
  }
  const auto deadline = Clock::now() + kKillPatience;
  while (Clock::now() < deadline) {
    if (signal_all(SIGKILL) == 0 && none_left(sigfd)) break;
    wait_signals(sigfd, milliseconds(10));
  }
  leave();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    report(EINVAL);
    return 2;
  }
  self_pid = getpid();
  const milliseconds grace(std::strtol(argv[1], nullptr, 10));
  const char* program = argv[2];

  sigset_t all, handled;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&handled, sig);
  const int sigfd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sigfd < 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report(errno);
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  fcntl(kApp, F_SETFD, FD_CLOEXEC);

  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) {
    report(errno);
    return 2;
  }
  server = fork();
  if (server < 0) {
    report(errno);
    return 2;
  }
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self_pid) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program, argv + 3, environ);
    const std::int32_t e = errno;
    (void)!write(started[1], &e, sizeof e);
    _exit(127);
  }
  close(started[1]);
  std::int32_t failed = 0;
  ssize_t n;
  while ((n = read(started[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  close(started[0]);
  if (n == static_cast<ssize_t>(sizeof failed)) {
    report(failed);
    while (waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 127;
  }
  report(0);
  // The server holds its streams alone: their ends tell the app when it goes.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd : {0, 1, 2}) dup2(null, fd);
  close(null);

  for (;;) {
    pollfd fds[2] = {{kApp, POLLIN, 0}, {sigfd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) end_all(sigfd, grace);
    bool stop = false;
    if (fds[0].revents) stop = true;  // a word or the end of the socket: either way, stop
    if (fds[1].revents) stop = wait_signals(sigfd, milliseconds(0)) || stop;
    if (stop) end_all(sigfd, grace);
    if (server_gone) end_all(sigfd, milliseconds(0));  // nothing the server started outlives it
  }
}
