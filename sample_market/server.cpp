#include "sample_market/server.h"

#include <httplib.h>
#include <zlib.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sample_market/services.h"

namespace sample_market {

namespace {

// Counts accepted connections: the server hands every accepted socket to its task queue once.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(size_t threads, std::atomic<std::uint64_t>& accepted) : pool_(threads), accepted_(accepted) {}
  void enqueue(std::function<void()> fn) override {
    accepted_.fetch_add(1, std::memory_order_relaxed);
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::uint64_t>& accepted_;
};

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

#ifdef _WIN32

using socklen_t = int;
constexpr socket_t kNoSocket = INVALID_SOCKET;

// Calls fn(socket, local port, peer port) for every connected socket of this process until it
// answers true. The server keeps no socket handle per request, so connections are found by their
// ports; listening sockets (no peer) are left out. Windows lists no process's sockets: socket
// handles are multiples of four below 2^16 in practice, and any other handle value answers
// WSAENOTSOCK.
template <class Fn>
void for_each_connection(Fn fn) {
  for (std::uintptr_t h = 4; h < 0x10000; h += 4) {
    const auto sock = static_cast<socket_t>(h);
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (fn(sock, port_of(local), port_of(peer))) break;
  }
}

#else

constexpr socket_t kNoSocket = -1;

// Calls fn(fd, local port, peer port) for every connected socket of this process until it
// answers true. The server keeps no socket handle per request, so connections are found by their
// ports; listening sockets (no peer) are left out.
template <class Fn>
void for_each_connection(Fn fn) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (fn(static_cast<int>(fd), port_of(local), port_of(peer))) break;
  }
  closedir(dir);
}

#endif

// The socket of the request's connection, or kNoSocket.
socket_t find_socket(const httplib::Request& req) {
  socket_t found = kNoSocket;
  for_each_connection([&](socket_t fd, int local, int peer) {
    if (local != req.local_port || peer != req.remote_port) return false;
    found = fd;
    return true;
  });
  return found;
}

#ifdef _WIN32

// Aborts the request's connection: with a zero linger time the server's own close resets it, and
// the shut-down sending side makes the server's later writes fail. (Windows cannot put another
// socket under the same handle.)
bool reset_connection(const httplib::Request& req) {
  const socket_t fd = find_socket(req);
  if (fd == kNoSocket) return false;
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  shutdown(fd, SD_SEND);
  return true;
}

// Whether the client has closed (or reset) its side of the connection.
bool peer_gone(socket_t fd) {
  if (fd == kNoSocket) return false;
  WSAPOLLFD p{fd, POLLRDNORM, 0};
  if (WSAPoll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  return recv(fd, &c, 1, MSG_PEEK) <= 0;
}

#else

// Aborts the request's connection with a TCP reset. A fresh unconnected socket takes over the
// descriptor number, so the server's later writes fail quietly and its close is harmless.
bool reset_connection(const httplib::Request& req) {
  const int fd = find_socket(req);
  if (fd < 0) return false;
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  const int dummy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (dummy < 0) return false;
  dup2(dummy, fd);
  close(dummy);
  return true;
}

// Whether the client has closed (or reset) its side of the connection.
bool peer_gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

#endif

// Shuts down (without closing) the server side of every open connection to `port`, so workers
// waiting for a kept-alive connection's next request see end-of-file at once and stop() does
// not wait out their keep-alive time. The descriptors stay the server's to close.
void shutdown_connections(int port) {
  for_each_connection([port](socket_t fd, int local, int) {
#ifdef _WIN32
    if (local == port) shutdown(fd, SD_BOTH);
#else
    if (local == port) shutdown(fd, SHUT_RDWR);
#endif
    return false;
  });
}

constexpr const char* MAINTENANCE_PAGE =
    "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>서비스 점검 안내</title></head>\n"
    "<body><h1>서비스 점검 중입니다</h1><p>Will be right back. 잠시 후 다시 이용해 주세요.</p></body></html>\n";

// The services compress with gzip. The server library would pick brotli when a client offers it
// and compresses at zlib's default level, both of which cost far more time per answer than the
// services' front ends spend (gzip at level 1, the common web servers' default). So the offer is
// taken off the request (the server's own object, not const) and the answer compressed here.
bool take_gzip_offer(httplib::Request& req) {
  const std::string offered = req.get_header_value("Accept-Encoding");
  if (offered.empty()) return false;
  req.headers.erase("Accept-Encoding");
  return offered.find("gzip") != std::string::npos;
}

// The types the server library compresses: text (but event streams), JSON, XML and the like.
bool compressible(const std::string& type) {
  for (const char* t : {"image/svg+xml", "application/javascript", "application/json", "application/xml",
                        "application/protobuf", "application/xhtml+xml"})
    if (type == t) return true;
  return type.starts_with("text/") && type != "text/event-stream";
}

// The body as a gzip member at level 1; nothing when zlib fails (the body then goes plain).
std::optional<std::string> gzipped(const std::string& body) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// A fault the pre-routing step leaves for the post-routing step of the same request (both run
// on the worker thread that serves it).
thread_local bool truncate_this_response = false;
thread_local bool trickle_this_response = false;
thread_local bool gzip_this_response = false;

}  // namespace

struct SampleMarket::Impl {
  explicit Impl(ServerOptions o) : options(o), world(o.world) {}

  ServerOptions options;
  World world;
  Knobs knobs;
  httplib::Server http;
  std::thread thread;
  std::atomic<std::uint64_t> accepted{0}, requests{0}, body_bytes{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  bool started = false;
  int port = -1;
  socket_t listen_fd = kNoSocket;

  // Waits for d or until the server stops; true when the full time passed.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Holds a stalled request for d, until the server stops or until its client gives up, so a
  // client's time-out frees the worker at once.
  void stall(const httplib::Request& req, std::chrono::milliseconds d) {
    const socket_t fd = find_socket(req);
    const auto end = std::chrono::steady_clock::now() + d;
    while (!peer_gone(fd)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds{0}) return;
      if (!wait(std::min(left, std::chrono::milliseconds{20}))) return;
    }
  }

  httplib::Server::HandlerResponse before(const httplib::Request& req, httplib::Response& res) {
    requests.fetch_add(1, std::memory_order_relaxed);
    gzip_this_response = take_gzip_offer(const_cast<httplib::Request&>(req)) && knobs.compress();
    truncate_this_response = false;
    if (const auto lat = knobs.latency(); lat.count() > 0) wait(lat);
    const auto fault = knobs.take_fault(req.path);
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;
    switch (*fault) {
      case FaultKind::Stall:
        stall(req, knobs.stall_limit());
        res.status = 504;
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      case FaultKind::Reset:
        reset_connection(req);
        res.status = 500;
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      case FaultKind::RateLimit:
        res.status = 429;
        res.set_header("Retry-After", "1");
        res.set_content("Too Many Requests", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      case FaultKind::Http5xx:
        res.status = 503;
        res.set_content("Service Unavailable", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      case FaultKind::Malformed:
        res.status = 200;
        res.set_content(MAINTENANCE_PAGE, "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      case FaultKind::Truncated:
        truncate_this_response = true;
        return httplib::Server::HandlerResponse::Unhandled;
      case FaultKind::Trickle:
        trickle_this_response = true;
        return httplib::Server::HandlerResponse::Unhandled;
      case FaultKind::Oversized: {
        // The stream is compressed on the fly by the library, as before.
        if (gzip_this_response) const_cast<httplib::Request&>(req).headers.emplace("Accept-Encoding", "gzip");
        gzip_this_response = false;
        const size_t total = knobs.oversize_bytes();
        res.status = 200;
        res.set_chunked_content_provider("text/plain",
                                         [total, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                           static const std::string chunk(64 * 1024, 'x');
                                           if (sent >= total) {
                                             sink.done();
                                             return true;
                                           }
                                           const size_t n = std::min(chunk.size(), total - sent);
                                           if (!sink.write(chunk.data(), n)) return false;
                                           sent += n;
                                           return true;
                                         });
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void trickle(httplib::Response& res);

  void after(httplib::Response& res) {
    if (gzip_this_response && !res.body.empty() && !res.has_header("Content-Encoding") &&
        compressible(res.get_header_value("Content-Type"))) {
      if (auto z = gzipped(res.body)) {
        res.body = std::move(*z);
        res.set_header("Content-Encoding", "gzip");
        res.headers.erase("Content-Length");  // the library set the plain body's
        res.set_header("Content-Length", std::to_string(res.body.size()));
      }
    }
    gzip_this_response = false;
    body_bytes.fetch_add(res.body.size(), std::memory_order_relaxed);
    if (trickle_this_response) {
      trickle_this_response = false;
      trickle(res);
      return;
    }
    if (!truncate_this_response) return;
    truncate_this_response = false;
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    res.set_header("Connection", "close");
    res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t half = body->size() / 2;
                               if (offset < half) sink.write(body->data() + offset, half - offset);
                               return false;  // the rest never comes: the connection closes
                             });
  }
};

// The body goes out one byte per trickle interval (after the first, which goes at once); a
// client that leaves makes the next write fail, which ends it.
void SampleMarket::Impl::trickle(httplib::Response& res) {
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  const auto interval = knobs.trickle_interval();
  res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                           [this, body, interval](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset > 0 && !wait(interval)) return false;
                             return sink.write(body->data() + offset, 1);
                           });
}

SampleMarket::SampleMarket(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {
  auto& s = impl_->http;
  Impl* impl = impl_.get();
  const size_t threads = static_cast<size_t>(std::max(4, options.threads));
  s.new_task_queue = [impl, threads] { return new CountingQueue(threads, impl->accepted); };
  s.set_keep_alive_max_count(1000000);
  s.set_keep_alive_timeout(5);
  s.set_read_timeout(10);
  s.set_write_timeout(10);
  s.set_tcp_nodelay(true);
  // The library listens with a backlog of 5; a burst of parallel connects would overflow it and
  // the kernel would drop SYNs that clients retry only after a second. Keep the listening socket
  // so start() can widen the backlog.
  s.set_socket_options([impl](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    impl->listen_fd = sock;
  });
  s.set_pre_routing_handler(
      [impl](const httplib::Request& req, httplib::Response& res) { return impl->before(req, res); });
  s.set_post_routing_handler([impl](const httplib::Request&, httplib::Response& res) { impl->after(res); });
  for (const auto& svc : service_routes()) svc.install(s, impl_->world, impl_->knobs);
}

SampleMarket::~SampleMarket() {
  stop();
}

std::string SampleMarket::start() {
  if (impl_->started) return address();
  const int port = impl_->http.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("샘플 시장 서버를 127.0.0.1에 열 수 없습니다");
  if (impl_->listen_fd != kNoSocket) listen(impl_->listen_fd, SOMAXCONN);
  impl_->port = port;
  impl_->started = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->http.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs; connections made before then wait in
  // the listen backlog, so this wait is short and only guards an early stop().
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return address();
}

void SampleMarket::stop() {
  if (!impl_->started) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->http.stop();
  shutdown_connections(impl_->port);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->started = false;
}

std::string SampleMarket::address() const {
  return impl_->port > 0 ? "http://127.0.0.1:" + std::to_string(impl_->port) : std::string();
}

int SampleMarket::port() const {
  return impl_->port;
}

std::string SampleMarket::url(std::string_view service) const {
  return address() + "/" + std::string(service);
}

Knobs& SampleMarket::knobs() {
  return impl_->knobs;
}
const World& SampleMarket::world() const {
  return impl_->world;
}
std::uint64_t SampleMarket::connections_accepted() const {
  return impl_->accepted.load();
}
std::uint64_t SampleMarket::requests() const {
  return impl_->requests.load();
}

std::uint64_t SampleMarket::body_bytes() const {
  return impl_->body_bytes.load();
}

}  // namespace sample_market
