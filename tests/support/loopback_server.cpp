#include "tests/support/loopback_server.h"

#ifndef _WIN32
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

LoopbackServer::LoopbackServer() {
  // Enough workers for many parallel keep-alive clients; connections stay open for the test.
  svr_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  svr_.set_keep_alive_max_count(100000);
  svr_.set_tcp_nodelay(true);
  // httplib listens with a backlog of 5: a burst of parallel connects overflows it and the
  // kernel drops SYNs, which the client retries only after a second. Remember the listening
  // socket so start() can widen the backlog.
  svr_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    listen_fd_ = sock;
  });
  // Counted before the answer is written (the library's logger runs after it), so a client that
  // has its answer always sees its request counted.
  svr_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    peers_.emplace(req.remote_addr, req.remote_port);
    ++requests_;
  });
}

namespace {

// Shuts down (without closing) every socket of this process whose local port is `port` and that
// is not the listening socket: the server's connection workers then see end-of-file at once
// instead of waiting out their keep-alive time, and stop() returns promptly. Clients in this
// process keep their pooled connections to the port; they find them closed on next use.
#ifdef _WIN32
// Windows lists no process's sockets: socket handles are multiples of four below 2^16 in
// practice, and any other handle value answers WSAENOTSOCK.
void shutdown_accepted_sockets(int port) {
  for (std::uintptr_t h = 4; h < 0x10000; h += 4) {
    const auto fd = static_cast<socket_t>(h);
    sockaddr_in local{}, peer{};
    int len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
    len = sizeof peer;
    if (ntohs(local.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    ::shutdown(fd, SD_BOTH);
  }
}
#else
void shutdown_accepted_sockets(int port) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
    len = sizeof peer;
    if (ntohs(local.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(d);
}
#endif

}  // namespace

LoopbackServer::~LoopbackServer() {
  release();
  svr_.stop();
  if (port_ > 0) shutdown_accepted_sockets(port_);
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
  port_ = svr_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  if (listen_fd_ != kNoListenSocket) ::listen(listen_fd_, SOMAXCONN);
  thread_ = std::thread([this] { svr_.listen_after_bind(); });
  // The socket already listens; wait only until stop() can see the accept loop running.
  while (!svr_.is_running()) std::this_thread::yield();
}

size_t LoopbackServer::connections() const {
  std::lock_guard lock(mu_);
  return peers_.size();
}

size_t LoopbackServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void LoopbackServer::stall() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return released_; });
}

void LoopbackServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

}  // namespace testsupport
