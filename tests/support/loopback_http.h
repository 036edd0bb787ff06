#pragma once
// A loopback HTTP server that logs every connection, and a page-download
// network that looks names up in its own table and routes every connection
// to that server: for the guarded download's tests and benchmark, which must
// never reach any other address, even with a broken guard.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/download.h"

namespace orvix::test {

struct Seen {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names lower-cased
};

// One accepted connection: writes whole replies, waits for the peer to go.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void respond(int status, std::string_view body, std::string_view extra = "") {
    send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extra) + "\r\n");
    send(body);
  }
  // Blocks until the client hangs up (or the server shuts down).
  void wait_for_hang_up() {
    char buf[512];
    while (::recv(fd_, buf, sizeof buf, 0) > 0) {
    }
  }
  // Ends the connection with a reset instead of a close once the handler returns.
  void reset_on_return() { reset_ = true; }
  bool resets() const { return reset_; }

 protected:
  int fd_;
  bool reset_ = false;
};

class Conn : public Socket {
 public:
  Conn(int fd, Seen seen) : Socket(fd), seen(std::move(seen)) {}
  Seen seen;
};

class Server {
 public:
  using Handler = std::function<void(Conn&)>;
  // Http: the handler runs once the request head is in. Raw: at once, with
  // nothing read (a TLS client sends no head this server could read).
  enum class Mode { Http, Raw };
  explicit Server(Handler handler, Mode mode = Mode::Http) : handler_(std::move(handler)), mode_(mode) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 64);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || stopping_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        std::lock_guard lock(m_);
        ++hits_;
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~Server() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  int port() const { return port_; }
  int hits() {
    std::lock_guard lock(m_);
    return hits_;
  }
  std::vector<Seen> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  void serve(int fd) {
    if (mode_ == Mode::Raw) return finish(fd, Conn(fd, {}));
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, data.find("\r\n\r\n"));
    Seen seen;
    size_t pos = head.find("\r\n");
    const std::string first = head.substr(0, pos);
    seen.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    while (pos != std::string::npos) {
      const size_t next = head.find("\r\n", pos + 2);
      const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      seen.headers.emplace_back(name, value);
      pos = next;
    }
    {
      std::lock_guard lock(m_);
      requests_.push_back(seen);
    }
    finish(fd, Conn(fd, std::move(seen)));
  }

  void finish(int fd, Conn conn) {
    handler_(conn);
    if (conn.resets()) {
      const linger now{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      std::lock_guard lock(m_);
      std::erase(fds_, fd);
      ::close(fd);
      return;
    }
    ::shutdown(fd, SHUT_WR);
  }

  Handler handler_;
  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::vector<Seen> requests_;
  int hits_ = 0;
};

// Looks names up in its own table and routes every connection to the server.
class LoopbackNetwork : public web::Network {
 public:
  explicit LoopbackNetwork(int port) : port_(port) {}

  void map(const std::string& name, std::vector<std::string> addresses) {
    std::vector<web::Address> list;
    for (const auto& a : addresses) list.push_back(*web::parse_address(a));
    names_[name] = list;
  }
  std::vector<web::Address> resolve(const std::string& host, std::uint16_t) override {
    std::lock_guard lock(m_);
    looked_up.push_back(host);
    auto it = names_.find(host);
    return it == names_.end() ? std::vector<web::Address>{} : it->second;
  }
  std::pair<web::Address, std::uint16_t> route(const web::Address& tested, std::uint16_t port) override {
    std::lock_guard lock(m_);
    connects.push_back(web::to_string(tested) + " " + std::to_string(port));
    return {*web::parse_address("127.0.0.1"), static_cast<std::uint16_t>(port_)};
  }

  std::vector<std::string> looked_up;
  std::vector<std::string> connects;  // "address port" of each tested connection

 private:
  int port_;
  std::mutex m_;
  std::map<std::string, std::vector<web::Address>> names_;
};

}  // namespace orvix::test
