#pragma once
// A cpp-httplib server on 127.0.0.1 (ephemeral port) for client tests: register handlers on
// server() before start(), or after (httplib allows both). Counts the connections it accepted
// and can hold handlers in a stall until release() or destruction.
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return svr_; }
  // Binds and starts serving; returns once the server accepts connections.
  void start();
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Distinct client connections seen (by remote port) and requests served.
  size_t connections() const;
  size_t requests() const;

  // Blocks the calling handler until release() (or the server's destruction).
  void stall();
  void release();

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
#ifdef _WIN32
  static constexpr socket_t kNoListenSocket = INVALID_SOCKET;
#else
  static constexpr socket_t kNoListenSocket = -1;
#endif
  socket_t listen_fd_ = kNoListenSocket;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::set<std::pair<std::string, int>> peers_;
  size_t requests_ = 0;
};

}  // namespace testsupport
