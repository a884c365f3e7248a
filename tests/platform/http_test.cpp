#include "platform/http.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::LoopbackServer;

namespace {

#ifdef _WIN32
constexpr int MSG_NOSIGNAL = 0;  // Windows raises no signal on a closed connection
constexpr int SHUT_RDWR = SD_BOTH;
using socklen_t = int;
void close_socket(socket_t s) {
  ::closesocket(s);
}
bool bad_socket(socket_t s) {
  return s == INVALID_SOCKET;
}
#else
void close_socket(socket_t s) {
  ::close(s);
}
bool bad_socket(socket_t s) {
  return s < 0;
}
#endif

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
http::Error expect_error(F&& f) {
  try {
    f();
  } catch (const http::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no http::Error thrown";
  return http::Error(http::Error::Kind::Transport, -1, "", "", "");
}

// A bare TCP listener for faults httplib cannot produce (a reset, a truncated body): each
// accepted connection is handed to `on_conn`, which owns the socket.
class RawServer {
 public:
  explicit RawServer(std::function<void(socket_t)> on_conn) : on_conn_(std::move(on_conn)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        socket_t c = ::accept(fd_, nullptr, nullptr);
        if (bad_socket(c)) return;
        on_conn_(c);
      }
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    close_socket(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static void read_request(socket_t c) {
    std::string got;
    char buf[1024];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  static void reset(socket_t c) {
    linger l{1, 0};  // close with RST
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    close_socket(c);
  }

 private:
  std::function<void(socket_t)> on_conn_;
  socket_t fd_{};
  int port_ = 0;
  std::thread thread_;
};

// A port on which nothing listens.
int closed_port() {
  socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close_socket(fd);
  return ntohs(a.sin_port);
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv.server();
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response&) { srv.stall(); });
    // Headers and the first part of the body arrive, then nothing.
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(10000, "text/plain", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          std::string part(3000, 'x');
          sink.write(part.data(), part.size());
          return true;
        }
        srv.stall();
        return false;
      });
    });
    s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("{\"error\":\"nope\"}", "application/json");
    });
    s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'b'), "application/octet-stream");
    });
    s.Get("/big-chunked", [](const httplib::Request& req, httplib::Response& res) {
      size_t n = std::stoul(req.get_param_value("n"));
      res.set_chunked_content_provider("application/octet-stream", [n](size_t offset, httplib::DataSink& sink) {
        if (offset >= n) {
          sink.done();
          return true;
        }
        std::string chunk(std::min<size_t>(1000, n - offset), 'c');
        sink.write(chunk.data(), chunk.size());
        return true;
      });
    });
    s.Get("/set-cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Set-Cookie", req.get_param_value("c") + "; Path=/");
      res.set_content("ok", "text/plain");
    });
    s.Get("/del-cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Set-Cookie", req.get_param_value("name") + "=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
      res.set_content("ok", "text/plain");
    });
    s.Get("/echo-cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    s.Get("/echo-query", [](const httplib::Request& req, httplib::Response& res) {
      std::string out;
      for (const auto& [k, v] : req.params) out += "[" + k + "=" + v + "]";
      res.set_content(out, "text/plain");
    });
    s.Post("/echo-post", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = req.get_header_value("Content-Type") + "|" + req.body + "|";
      for (const auto& [k, v] : req.params) out += "[" + k + "=" + v + "]";
      res.set_content(out, "text/plain");
    });
    s.Get("/echo-headers", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("X-Test") + "|" +
                          req.get_header_value("Accept-Encoding"),
                      "text/plain");
    });
    s.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop"); });
    s.Post("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop", 307); });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 301); });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/euckr", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"itemname\":\"\xbb\xef\xbc\xba\xc0\xfc\xc0\xda\"}", "text/plain; charset=EUC-KR");
    });
    s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(20000, 'z'), "text/plain");
    });
    srv.start();
  }

  std::string url(const std::string& path) const { return srv.base() + path; }
  http::Options with_timeout(double s) const {
    http::Options o;
    o.timeout = s;
    return o;
  }

  LoopbackServer srv;
};

TEST_F(HttpTest, GetsABodyWithStatusAndHeaders) {
  http::Session s;
  auto r = s.get(url("/ok"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(r.bytes, 5u);
  EXPECT_GE(r.body.capacity() - r.body.size(), http::BODY_SLACK);  // room for a reader that reads ahead
}

TEST_F(HttpTest, StalledServerTimesOutWithinTheLimit) {
  // A stall before any byte and one in the middle of the body: both end after the idle limit.
  for (const char* path : {"/stall", "/stall-body"}) {
    http::Session s;
    auto t0 = std::chrono::steady_clock::now();
    auto e = expect_error([&] { s.get(url(path), with_timeout(0.8)); });
    double took = seconds_since(t0);
    EXPECT_EQ(e.kind(), http::Error::Kind::Timeout) << path;
    EXPECT_EQ(e.status(), 0) << path;
    EXPECT_EQ(e.text(), "시간 초과 (0.8초 동안 응답 없음)") << path;
    EXPECT_GE(took, 0.75) << path;
    EXPECT_LT(took, 1.3) << path;
  }
}

TEST_F(HttpTest, ProcessDefaultTimeoutAppliesWhenTheCallSetsNone) {
  EXPECT_EQ(http::default_timeout(), 20.0);
  http::set_default_timeout(0.6);
  http::set_default_timeout(-1);  // ignored
  EXPECT_EQ(http::default_timeout(), 0.6);
  auto t0 = std::chrono::steady_clock::now();
  auto e = expect_error([&] { http::get(url("/stall")); });
  double took = seconds_since(t0);
  EXPECT_EQ(e.kind(), http::Error::Kind::Timeout);
  EXPECT_GE(took, 0.55);
  EXPECT_LT(took, 1.1);
}

TEST_F(HttpTest, ADrippingAnswerEndsAfterItsTimeoutASlowSteadyOneDoesNot) {
  // Headers at once, then `chunk` bytes every `gap`; the body is 12,000 bytes. The time-out is
  // long beside the gaps so that a loaded machine's late wake-ups cannot look like silence.
  static constexpr std::size_t kBody = 12000;
  auto drip = [](std::size_t chunk, std::chrono::milliseconds gap) {
    return [chunk, gap](socket_t c) {
      RawServer::read_request(c);
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\nConnection: close\r\n\r\n";
      ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string part(chunk, 'x');
      for (std::size_t sent = 0; sent < kBody; sent += chunk) {
        std::this_thread::sleep_for(gap);
        if (::send(c, part.data(), std::min(chunk, kBody - sent), MSG_NOSIGNAL) <= 0) break;
      }
      close_socket(c);
    };
  };
  {
    RawServer one_byte(drip(1, std::chrono::milliseconds(100)));
    auto t0 = std::chrono::steady_clock::now();
    auto e = expect_error([&] { http::get(one_byte.base() + "/", with_timeout(2)); });
    const double took = seconds_since(t0);
    EXPECT_EQ(e.kind(), http::Error::Kind::Timeout);
    EXPECT_EQ(e.text(), "시간 초과 (응답이 너무 느림: 2초 동안 1024바이트 미만)");
    EXPECT_GE(took, 1.95);
    EXPECT_LT(took, 3.5);
  }
  {
    // 500 bytes every 150 ms: 3.6 s in all, longer than the time-out, but never idle or below
    // the pace.
    RawServer steady(drip(500, std::chrono::milliseconds(150)));
    auto r = http::get(steady.base() + "/", with_timeout(2));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), kBody);
  }
}

TEST_F(HttpTest, ResetAndTruncatedAnswersAreTransportErrors) {
  RawServer reset([](socket_t c) {
    RawServer::read_request(c);
    RawServer::reset(c);
  });
  RawServer truncated([](socket_t c) {
    RawServer::read_request(c);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 1000\r\n\r\nCode,Name\n0059";
    ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    close_socket(c);
  });
  RawServer silent([](socket_t c) {
    RawServer::read_request(c);
    close_socket(c);
  });
  struct Case {
    std::string base;
    std::string text;
  };
  const Case cases[] = {
      {reset.base(), "연결이 끊어짐"},
      {truncated.base(), "응답이 중간에 끊어짐"},
      {silent.base(), "서버가 응답 없이 연결을 끊음"},
  };
  for (const auto& c : cases) {
    auto e = expect_error([&] { http::get(c.base + "/x", with_timeout(5)); });
    EXPECT_EQ(e.kind(), http::Error::Kind::Transport) << c.text;
#ifdef _WIN32
    // Wine hands a reset from a socket of the same process over as a plain close.
    if (testsupport::under_wine() && &c == &cases[0] && e.text() == cases[2].text) continue;
#endif
    EXPECT_EQ(e.text(), c.text);
    EXPECT_FALSE(e.reason().empty());
  }
}

TEST_F(HttpTest, RefusedConnectionIsAConnectError) {
  int port = closed_port();
  auto e = expect_error([&] { http::get("http://127.0.0.1:" + std::to_string(port) + "/x", with_timeout(3)); });
  EXPECT_EQ(e.kind(), http::Error::Kind::Connect);
  EXPECT_EQ(e.status(), 0);
  EXPECT_EQ(e.text(), "연결 실패 (127.0.0.1:" + std::to_string(port) + ")");
}

TEST_F(HttpTest, NonSuccessStatusIsReturnedAndRaisedOnRequest) {
  struct Case {
    int status;
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {503, "서버 오류 (HTTP 503)", "Service Unavailable"},
      {500, "서버 오류 (HTTP 500)", "Internal Server Error"},
      {404, "찾을 수 없음 (HTTP 404)", "Not Found"},
      {429, "요청이 너무 많아 서비스가 요청을 제한함 (HTTP 429)", "Too Many Requests"},
      {403, "접근 거부 (HTTP 403)", "Forbidden"},
      {400, "요청 오류 (HTTP 400)", "Bad Request"},
  };
  http::Session s;
  for (const auto& c : cases) {
    auto r = s.get(url("/status/" + std::to_string(c.status)));
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.body, "{\"error\":\"nope\"}");  // error bodies are readable
    auto e = expect_error([&] { r.raise_for_status(); });
    EXPECT_EQ(e.kind(), http::Error::Kind::Status);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.reason(), c.reason);
  }
  EXPECT_NO_THROW(s.get(url("/ok")).raise_for_status());
}

TEST_F(HttpTest, OversizedBodiesAreAborted) {
  http::Options o;
  o.max_bytes = 1000;
  http::Session s;
  for (const char* path : {"/big", "/big-chunked"}) {
    std::string p = path;
    EXPECT_EQ(s.get(url(p + "?n=1000"), o).body.size(), 1000u) << path;  // the limit itself is allowed
    auto e = expect_error([&] { s.get(url(p + "?n=5000"), o); });
    EXPECT_EQ(e.kind(), http::Error::Kind::TooLarge) << path;
    EXPECT_EQ(e.text(), "응답이 너무 큼 (한도 1,000바이트)");
  }
}

TEST_F(HttpTest, CookiesStayWithTheirSession) {
  http::Session a, b;
  a.get(url("/set-cookie?c=sid%3Dabc"));
  EXPECT_EQ(a.get(url("/echo-cookie")).body, "sid=abc");
  EXPECT_EQ(a.cookie("sid"), "abc");
  EXPECT_EQ(b.get(url("/echo-cookie")).body, "");
  EXPECT_EQ(b.cookie("sid"), std::nullopt);
  // One-off requests keep nothing.
  http::get(url("/set-cookie?c=x%3D1"));
  EXPECT_EQ(http::get(url("/echo-cookie")).body, "");

  // A server deletes a cookie by expiring it.
  a.get(url("/set-cookie?c=lang%3Dko"));
  a.get(url("/del-cookie?name=sid"));
  EXPECT_EQ(a.get(url("/echo-cookie")).body, "lang=ko");
  a.clear_cookies();
  EXPECT_EQ(a.get(url("/echo-cookie")).body, "");
}

TEST_F(HttpTest, CookiesSetByParallelRequestsOfOneSessionAreAllKept) {
  http::Session s;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&s, this, i] { s.get(url("/set-cookie?c=k" + std::to_string(i) + "%3Dv")); });
  for (auto& t : threads) t.join();
  std::string sent = s.get(url("/echo-cookie")).body;
  for (int i = 0; i < 8; ++i) EXPECT_NE(sent.find("k" + std::to_string(i) + "=v"), std::string::npos) << sent;
}

TEST_F(HttpTest, QueryValuesAreEscaped) {
  http::Options o;
  o.query = {{"q", "삼성 전자&x=1"}, {"a b", "c+d/e?#%"}, {"empty", ""}};
  auto r = http::get(url("/echo-query"), o);
  EXPECT_EQ(r.body, "[a b=c+d/e?#%][empty=][q=삼성 전자&x=1]");
  // A URL that already has a query gets the rest with '&'.
  o.query = {{"n", "2"}};
  EXPECT_EQ(http::get(url("/echo-query?m=1"), o).body, "[m=1][n=2]");
  EXPECT_EQ(http::with_query("http://h/p?a=1#frag", {{"b", "x y"}}), "http://h/p?a=1&b=x%20y#frag");
  EXPECT_EQ(http::escape("A-z_0.9~ 가"), "A-z_0.9~%20%EA%B0%80");
}

TEST_F(HttpTest, FormAndJsonPosts) {
  http::Session s;
  auto r = s.post_form(url("/echo-post"), {{"mbrId", "user"}, {"note", "a&b=c 가"}});
  EXPECT_EQ(r.body,
            "application/x-www-form-urlencoded|mbrId=user&note=a%26b%3Dc%20%EA%B0%80|[mbrId=user][note=a&b=c 가]");
  auto j = s.post_json(url("/echo-post"), "{\"a\":[1,2]}");
  EXPECT_EQ(j.body, "application/json|{\"a\":[1,2]}|");
}

TEST_F(HttpTest, SessionAndCallHeadersAreSentAndCompressedBodiesDecoded) {
  http::Session s;
  s.set_header("User-Agent", "Mozilla/5.0");
  s.set_header("X-Test", "session");
  http::Options o;
  o.headers = {{"x-test", "call"}};
  std::string seen = s.get(url("/echo-headers"), o).body;
  EXPECT_TRUE(seen.starts_with("Mozilla/5.0|call|")) << seen;
  EXPECT_NE(seen.find("gzip"), std::string::npos) << seen;
  o.compressed = false;
  EXPECT_EQ(s.get(url("/echo-headers"), o).body, "Mozilla/5.0|call|");

  // The server picks gzip or brotli from what the client offers; either way the body is decoded.
  auto z = s.get(url("/gzip"));
  EXPECT_FALSE(z.header("Content-Encoding").empty());
  EXPECT_EQ(z.body, std::string(20000, 'z'));
  EXPECT_GE(z.body.capacity() - z.body.size(), http::BODY_SLACK);
}

TEST_F(HttpTest, RedirectsAreFollowed) {
  http::Session s;
  auto r = s.get(url("/old"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(r.url, url("/ok"));
  EXPECT_EQ(r.header("Content-Type"), "text/plain");  // headers of the final answer only
  EXPECT_TRUE(r.header("Location").empty());

  http::Options no_follow;
  no_follow.follow_redirects = false;
  auto hop = s.get(url("/old"), no_follow);
  EXPECT_EQ(hop.status, 302);
  EXPECT_EQ(hop.header("Location"), "/hop");

  auto e = expect_error([&] { s.get(url("/loop")); });
  EXPECT_EQ(e.kind(), http::Error::Kind::Transport);
  EXPECT_EQ(e.text(), "리다이렉트가 너무 많음");
}

TEST_F(HttpTest, RequestsWithCredentialsFollowNoRedirectToAnotherOrigin) {
  http::Options bearer;
  bearer.headers = {{"Authorization", "Bearer tok"}};
  auto e = expect_error([&] { http::get(url("/old"), bearer); });
  EXPECT_EQ(e.kind(), http::Error::Kind::Redirect);
  EXPECT_EQ(e.status(), 302);
  EXPECT_EQ(e.url().find("tok"), std::string::npos);

  http::Options keys;
  keys.credentials = true;
  e = expect_error([&] { http::post_form(url("/old"), {{"client_secret", "s3cret"}}, keys); });
  EXPECT_EQ(e.kind(), http::Error::Kind::Redirect);
  EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);

  http::Session s;
  s.set_header("Authorization", "Bearer tok");
  EXPECT_EQ(expect_error([&] { s.get(url("/old")); }).kind(), http::Error::Kind::Redirect);
  bearer.follow_redirects = false;  // the caller sees the answer itself
  auto hop = http::get(url("/old"), bearer);
  EXPECT_EQ(hop.status, 302);
  EXPECT_EQ(hop.redirect_url, url("/hop"));
}

TEST(HttpRedirect, OnlyTheSameHttpsOriginKeepsCredentials) {
  const struct {
    const char* from;
    const char* to;
    bool same;
  } cases[] = {
      {"https://api.example/oauth2/token", "https://api.example/v2/token", true},
      {"https://api.example/a", "https://API.example:443/b?x=1", true},
      {"https://api.example/a", "http://api.example/a", false},
      {"https://api.example/a", "https://api.example:8443/a", false},
      {"https://api.example/a", "https://evil.example/a", false},
      {"https://api.example/a", "https://api.example.evil/a", false},
      {"http://127.0.0.1:5000/a", "http://127.0.0.1:5000/b", false},
      {"https://api.example/a", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::same_secure_origin(c.from, c.to), c.same) << c.from << " -> " << c.to;
}

TEST_F(HttpTest, EucKrBodyIsDecodedByItsCharset) {
  auto r = http::get(url("/euckr"));
  EXPECT_EQ(r.charset(), "euc-kr");
  EXPECT_EQ(r.text(), "{\"itemname\":\"삼성전자\"}");
  EXPECT_EQ(http::get(url("/ok")).text(), "hello");
}

TEST_F(HttpTest, ConnectionsAreReusedAcrossThreads) {
  constexpr int THREADS = 8, EACH = 10;
  std::atomic<long> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&] {
      http::Session s;  // a session per thread: connections are shared regardless
      for (int i = 0; i < EACH; ++i) opened += s.get(url("/ok")).new_connections;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(srv.requests(), static_cast<size_t>(THREADS * EACH));
  EXPECT_LE(srv.connections(), static_cast<size_t>(THREADS));
  EXPECT_EQ(opened.load(), static_cast<long>(srv.connections()));
}

TEST_F(HttpTest, DownloadReplacesTheTargetOnlyWhenComplete) {
  testsupport::TempDir dir;
  fs::path target = dir / "release.zip";
  testsupport::write_file(target, "old");
  http::Session s;

  auto r = s.download(url("/big?n=70000"), target);
  EXPECT_EQ(r.bytes, 70000u);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(testsupport::read_file(target), std::string(70000, 'b'));

  testsupport::write_file(target, "old");
  http::Options small;
  small.max_bytes = 1000;
  EXPECT_EQ(expect_error([&] { s.download(url("/big?n=5000"), target, small); }).kind(), http::Error::Kind::TooLarge);
  EXPECT_EQ(expect_error([&] { s.download(url("/status/503"), target); }).status(), 503);
  EXPECT_EQ(expect_error([&] { s.download(url("/stall-body"), target, with_timeout(0.5)); }).kind(),
            http::Error::Kind::Timeout);
  EXPECT_EQ(testsupport::read_file(target), "old");

  auto e = expect_error([&] { s.download(url("/ok"), dir / "missing-folder" / "x.bin"); });
  EXPECT_EQ(e.kind(), http::Error::Kind::File);

  // No temporary file is left behind.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "release.zip");
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(HttpTest, ProgressCallbackCanCancel) {
  http::Options o;
  std::uint64_t last = 0;
  o.progress = [&last](std::uint64_t got, std::uint64_t) {
    last = got;
    return false;
  };
  auto e = expect_error([&] { http::get(url("/big?n=200000"), o); });
  EXPECT_EQ(e.kind(), http::Error::Kind::Cancelled);
  EXPECT_LT(last, 200000u);
}

TEST_F(HttpTest, ErrorsNeverCarrySecrets) {
  http::Session s;
  s.set_header("Authorization", "Bearer SESSION-SECRET-1");
  http::Options o;
  o.headers = {{"X-Api-Key", "HEADER-SECRET-2"}};
  o.query = {{"code", "005930"}, {"access_token", "QUERY-SECRET-3"}, {"appkey", "QUERY-SECRET-4"}};
  std::vector<std::string> texts;
  try {
    s.get(url("/status/500"), o).raise_for_status();
  } catch (const http::Error& e) {
    texts.push_back(e.what());
  }
  try {
    s.post_form(url("/status/500"), {{"pw", "FORM-SECRET-5"}}, o).raise_for_status();
  } catch (const http::Error& e) {
    texts.push_back(e.what());
  }
  try {
    s.get("http://user:URL-SECRET-6@127.0.0.1:" + std::to_string(closed_port()) + "/x?password=QUERY-SECRET-7", o);
  } catch (const http::Error& e) {
    texts.push_back(e.what());
  }
  ASSERT_EQ(texts.size(), 3u);
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
  }
  EXPECT_NE(texts[0].find("서버 오류 (HTTP 500): http://127.0.0.1:"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("code=005930&access_token=***&appkey=***"), std::string::npos) << texts[0];
}

TEST(HttpRedact, MasksSecretLikeQueryValuesAndUserInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/p?symbol=AAPL&crumb=abc", "https://h/p?symbol=AAPL&crumb=***"},
      {"https://h/p?apiKey=1&Token=2&client_secret=3&x=4", "https://h/p?apiKey=***&Token=***&client_secret=***&x=4"},
      {"https://u:p@h/p?q=1#top", "https://***@h/p?q=1#top"},
      {"https://h/p", "https://h/p"},
      {"https://h/p?flag", "https://h/p?flag"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::redact_url(in), want) << in;
}

}  // namespace
