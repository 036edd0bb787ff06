#include "mcp/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "mcp/message.h"

namespace orvix::mcp {

const char* const kChildEnvAllowlist[37] = {
    "SystemRoot",  "USERPROFILE", "APPDATA",        "LOCALAPPDATA",  "ProgramFiles",    "ProgramData",
    "TEMP",        "TMP",         "PATHEXT",        "HOME",          "LOGNAME",         "PATH",
    "SHELL",       "TERM",        "USER",           "LANG",          "LC_ALL",          "LC_CTYPE",
    "TMPDIR",      "HTTP_PROXY",  "HTTPS_PROXY",    "NO_PROXY",      "ALL_PROXY",       "http_proxy",
    "https_proxy", "no_proxy",    "all_proxy",      "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR",
    "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "NVM_DIR", "VOLTA_HOME", "PNPM_HOME", "BUN_INSTALL"};

void Children::add(pid_t pid) {
  std::lock_guard lock(mu_);
  pids_.insert(pid);
}

void Children::reap(pid_t pid) {
  {
    std::lock_guard lock(mu_);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pids_.erase(pid);
  }
  cv_.notify_all();
}

std::size_t Children::count() const {
  std::lock_guard lock(mu_);
  return pids_.size();
}

void Children::wait_all(std::chrono::milliseconds patience) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, patience, [this] { return pids_.empty(); });
}

Children& shared_children() {
  static Children* children = new Children();
  return *children;
}

const std::string& keeper_program() {
  static const std::string path = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    for (const auto& candidate : {exe.parent_path() / "orvix-mcp-keeper",
                                  exe.parent_path().parent_path() / "lib" / "orvix" / "orvix-mcp-keeper"}) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::string();
  }();
  return path;
}

EnvList child_environment(const StringMap& record_env, char** parent) {
  EnvList env;
  for (const char* name : kChildEnvAllowlist) {
    const std::size_t len = std::strlen(name);
    for (char** p = parent; p && *p; ++p) {
      if (std::strncmp(*p, name, len) == 0 && (*p)[len] == '=') {
        env.emplace_back(name, *p + len + 1);
        break;
      }
    }
  }
  for (const auto& [name, value] : record_env) {
    bool replaced = false;
    for (auto& pair : env) {
      if (pair.first == name) {
        pair.second = value;
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(name, value);
  }
  return env;
}

Result<std::string> resolve_program(const std::string& command, const std::string& path) {
  if (command.empty()) return err(std::strerror(ENOENT));
  if (command.find('/') != std::string::npos) return command;
  int failure = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + command;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return err(std::strerror(failure));
}

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// One child and its pipes. It keeps itself alive through its own watches
// until the child is reaped and its standard error has ended, whoever still
// holds the transport.
class Child : public std::enable_shared_from_this<Child> {
 public:
  Child(Reactor& reactor, Children& children, const Limits& limits, std::shared_ptr<StderrTail> tail)
      : reactor_(reactor), children_(children), limits_(limits), tail_(std::move(tail)) {}

  pid_t pid = -1;  // the keeper's, which leads the process group of both
  Fd in, out, errs, pidfd;
  Fd keeper;  // closing it stops the server and everything it started

  void start(Transport::Sink sink) {
    sink_ = std::move(sink);
    auto self = shared_from_this();
    out_watch_ = reactor_.watch(out.fd, POLLIN, [self](short) { self->read_out(); });
    err_watch_ = reactor_.watch(errs.fd, POLLIN, [self](short) { self->read_err(); });
    pid_watch_ = reactor_.watch(pidfd.fd, POLLIN, [self](short) { self->exited(); });
    in_watch_ = reactor_.watch(in.fd, 0, [self](short) { self->flush(); });
  }

  void send(const json& message) {
    if (ended_ || !in) return;
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    if (queued_.size() - sent_ + line.size() > limits_.queued_bytes) {
      end(Failure{"Máy chủ không nhận dữ liệu gửi tới.", ""});
      return;
    }
    queued_ += line;
    flush();
  }

  void close() {
    if (stopping_) return;
    stopping_ = ended_ = true;
    sink_ = {};
    drop_in();
    if (out) {
      reactor_.unwatch(out_watch_);
      out.reset();
    }
    keeper.reset();  // the keeper ends the server and all it started, then itself
  }

 private:
  void drop_in() {
    if (!in) return;
    reactor_.unwatch(in_watch_);
    in.reset();
    queued_.clear();
    sent_ = 0;
  }

  // The peer is gone or broke a bound: tell the session once.
  void end(const Failure& why) {
    if (ended_) return;
    ended_ = true;  // no more input is handled; close() still stops the child
    auto sink = std::move(sink_);
    sink_ = {};
    if (sink.closed) sink.closed(why);
  }

  void flush() {
    while (in && sent_ < queued_.size()) {
      const ssize_t n = write(in.fd, queued_.data() + sent_, queued_.size() - sent_);
      if (n > 0) {
        sent_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // EPIPE: the child closed its input; what it says before leaving still counts.
      if (errno == EPIPE) {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      drop_in();
      return;
    }
    if (sent_ == queued_.size()) {
      queued_.clear();
      sent_ = 0;
    }
    if (in) reactor_.set_events(in_watch_, sent_ < queued_.size() ? POLLOUT : 0);
  }

  void read_out() {
    char buf[65536];
    const ssize_t n = read(out.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      reactor_.unwatch(out_watch_);
      out.reset();
      closed_by_peer();
      return;
    }
    take(std::string_view(buf, static_cast<std::size_t>(n)));
  }

  // The server's output has ended. Its last words may already wait on
  // standard error with their readiness not yet served (the reactor serves
  // one pipe after the other, and a flood pauses standard error): they go
  // into the tail before the session hears of the end and builds its text.
  void closed_by_peer() {
    if (errs && !ended_) read_err_pieces();
    end(Failure{"Máy chủ đã đóng kết nối.", ""});
    maybe_release();
  }

  void take(std::string_view data) {
    while (!data.empty() && !ended_) {
      const auto nl = data.find('\n');
      const std::string_view piece = data.substr(0, nl);
      if (line_.size() + piece.size() > limits_.message_bytes) {
        end(Failure{"Máy chủ gửi một thông điệp quá lớn (tối đa " + std::to_string(limits_.message_bytes) +
                        " byte).",
                    ""});
        return;
      }
      line_.append(piece);
      if (nl == std::string_view::npos) return;
      data.remove_prefix(nl + 1);
      std::string line = std::move(line_);
      line_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      json message;
      const JsonRead parsed = parse_message(line, limits_.message_depth, message);
      if (parsed.status == JsonRead::Status::TooDeep) {
        end(Failure{"Máy chủ gửi một thông điệp lồng quá sâu.", ""});
        return;
      }
      // A line that is no JSON (a stray log line) is skipped.
      if (!parsed.ok() || !message.is_structured()) continue;
      if (sink_.message) sink_.message(std::move(message));
    }
  }

  // A server may write its standard error as fast as it can: read it in large
  // pieces, a bounded amount per wake-up, and hand on only what the tail can
  // keep, as one chunk. After a wake-up that found a flood the pipe is left
  // to fill for a moment, so a flood costs a few large reads instead of one
  // small read per write (the server waits on a full pipe meanwhile).
  static constexpr std::size_t kErrPiece = 64 << 10;
  static constexpr int kErrPiecesPerWake = 16;  // as much as the pipe holds

  void read_err() {
    constexpr auto kFloodPause = std::chrono::milliseconds(10);
    const std::size_t total = read_err_pieces();
    if (!errs) return;
    if (total >= kErrPiece && !err_timer_) {
      reactor_.set_events(err_watch_, 0);
      auto self = shared_from_this();
      err_timer_ = reactor_.after(kFloodPause, [self] {
        self->err_timer_ = 0;
        if (self->errs) self->reactor_.set_events(self->err_watch_, POLLIN);
      });
    }
  }

  // Reads what one wake-up may read without waiting and hands the tail on;
  // at the end of the stream the pipe is let go. Answers the bytes read.
  std::size_t read_err_pieces() {
    char buf[kErrPiece];
    const std::size_t keep = limits_.stderr_tail + 3;  // room to start at a character
    std::string kept;
    std::size_t total = 0;
    bool ended = false;
    for (int i = 0; i < kErrPiecesPerWake; ++i) {
      const ssize_t n = read(errs.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        ended = true;
        break;
      }
      const std::string_view piece(buf, static_cast<std::size_t>(n));
      total += piece.size();
      if (piece.size() >= keep) {
        kept.assign(piece.substr(piece.size() - keep));
      } else {
        kept.append(piece);
        if (kept.size() > keep) kept.erase(0, kept.size() - keep);
      }
      if (piece.size() < sizeof buf) break;  // drained for now
    }
    if (!kept.empty()) tail_->append(kept);
    if (ended) {
      reactor_.unwatch(err_watch_);
      errs.reset();
      maybe_release();
    }
    return total;
  }

  void exited() {
    // The keeper has swept what the server started. Should it have been
    // killed instead, its group goes too, while the zombie still holds the
    // group's number.
    kill(-pid, SIGKILL);
    children_.reap(pid);
    reaped_ = true;
    keeper.reset();
    reactor_.unwatch(pid_watch_);
    pidfd.reset();
    // What it wrote before leaving is still in the pipe.
    while (out && !ended_) {
      char buf[65536];
      const ssize_t n = read(out.fd, buf, sizeof buf);
      if (n > 0) {
        take(std::string_view(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (out) {
      reactor_.unwatch(out_watch_);
      out.reset();
    }
    drop_in();
    closed_by_peer();
  }

  // Once the child is reaped and its standard error has ended, nothing is left to watch.
  void maybe_release() {
    if (!reaped_ || errs) return;
    if (out) {
      reactor_.unwatch(out_watch_);
      out.reset();
    }
    drop_in();
  }

  Reactor& reactor_;
  Children& children_;
  const Limits limits_;
  std::shared_ptr<StderrTail> tail_;
  Transport::Sink sink_;
  Reactor::Id out_watch_ = 0, err_watch_ = 0, pid_watch_ = 0, in_watch_ = 0, err_timer_ = 0;
  std::string queued_;
  std::size_t sent_ = 0;
  std::string line_;
  bool ended_ = false;     // the session hears nothing more
  bool stopping_ = false;  // close() has told the keeper
  bool reaped_ = false;
};

class StdioTransport final : public Transport {
 public:
  explicit StdioTransport(std::shared_ptr<Child> child) : child_(std::move(child)) {}
  ~StdioTransport() override { child_->close(); }
  void start(Sink sink) override { child_->start(std::move(sink)); }
  void send(const json& message) override { child_->send(message); }
  void close() override { child_->close(); }

 private:
  std::shared_ptr<Child> child_;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttr() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<std::shared_ptr<Transport>> spawn_stdio(Reactor& reactor, Children& children, const ChildCommand& command,
                                               std::shared_ptr<StderrTail> tail, const Limits& limits) {
  if (has_nul(command.program)) return err(std::strerror(EINVAL));
  for (const auto& a : command.args)
    if (has_nul(a)) return err(std::strerror(EINVAL));
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> env_lines;
  for (const auto& [name, value] : command.env) {
    if (has_nul(name) || has_nul(value) || name.find('=') != std::string::npos) return err(std::strerror(EINVAL));
    if (name == "PATH") path = value;
    env_lines.push_back(name + "=" + value);
  }
  auto program = resolve_program(command.program, path);
  if (!program) return err(program.error());

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return err(std::strerror(errno));
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return err(std::strerror(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return err(std::strerror(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  const std::string& keeper_path = keeper_program();
  if (keeper_path.empty())
    return err("Thiếu chương trình orvix-mcp-keeper đi kèm ứng dụng nên không chạy được máy chủ công cụ.");
  int link[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return err(std::strerror(errno));
  Fd keeper(link[0]), keeper_end(link[1]);

  SpawnAttr sa;
  posix_spawn_file_actions_adddup2(&sa.actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&sa.actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&sa.actions, err_write.fd, 2);
  posix_spawn_file_actions_adddup2(&sa.actions, keeper_end.fd, 3);
  // Whatever else this process has open (GTK, curl, other children's pipes)
  // stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, 4);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string grace = std::to_string(limits.kill_grace.count());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(keeper_path.c_str()));
  argv.push_back(const_cast<char*>(grace.c_str()));
  argv.push_back(const_cast<char*>(program->c_str()));
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (int e = posix_spawn(&pid, keeper_path.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data()); e != 0)
    return err(std::strerror(e));
  children.add(pid);
  keeper_end.reset();
  // Gives up on a keeper that never started: its group goes, and it is reaped.
  auto abandon = [&](const std::string& why) -> Result<std::shared_ptr<Transport>> {
    kill(-pid, SIGKILL);
    children.reap(pid);
    return err(why);
  };
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  // Without a handle on the keeper nothing could stop it later.
  if (!pidfd) return abandon(std::strerror(errno));
  // The keeper's word on the start: 0, or the errno of the failed exec.
  std::int32_t started = 0;
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + limits.connect;
  while (got < sizeof started) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{keeper.fd, POLLIN, 0};
    const int ready = left.count() <= 0 ? 0 : poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return abandon("Quá thời gian kết nối.");
    const ssize_t n = read(keeper.fd, reinterpret_cast<char*>(&started) + got, sizeof started - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(std::strerror(ECHILD));
    got += static_cast<std::size_t>(n);
  }
  if (started != 0) return abandon(std::strerror(started));
  for (int fd : {in_write.fd, out_read.fd, err_read.fd}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Room for a flood of standard error between two reads (where the system allows it).
  fcntl(err_read.fd, F_SETPIPE_SZ, 1 << 20);

  auto child = std::make_shared<Child>(reactor, children, limits, std::move(tail));
  child->pid = pid;
  child->in = std::move(in_write);
  child->out = std::move(out_read);
  child->errs = std::move(err_read);
  child->pidfd = std::move(pidfd);
  child->keeper = std::move(keeper);
  return std::shared_ptr<Transport>(std::make_shared<StdioTransport>(std::move(child)));
}

}  // namespace orvix::mcp
