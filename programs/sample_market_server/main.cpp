// sample-market: the sample market as a standalone loopback server. Prints its address on the
// first line and serves until it is killed.
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "sample_market/demo.h"
#include "sample_market/server.h"
#include "sample_market/wire.h"
#include "platform/utf8_console.h"

namespace {
const char* kUsage =
    "사용법: sample-market [--seed N] [--demo-today YYYY-MM-DD] [--demo-latency-ms N] [--demo-fault ROUTE=KIND[:N]]...\n"
    "  --seed N             데이터를 만드는 시드 (기본값 20261220)\n"
    "  --demo-today 날짜    데이터가 끝나는 날 (YYYY-MM-DD, 기본값 오늘)\n"
    "  --demo-latency-ms N  요청마다 N 밀리초 지연\n"
    "  --demo-fault R=K     경로 R(서비스 이름 또는 경로 접두사)에 장애 K(stall, reset, 5xx, malformed,\n"
    "                       truncated, oversized, trickle)를 겁니다. :N 을 붙이면 다음 N번 요청에만\n";
}

int main(int argc, char** argv) {
  utf8_console::init(argc, argv);
  try {
    sample_market::DemoArgs knobs = sample_market::take_demo_args(argc, argv, false);
    sample_market::ServerOptions options;
    options.world.today = knobs.today;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "-h" || a == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      }
      if (a == "--seed" && i + 1 < argc) {
        const auto n = sample_market::wire::parse_int(argv[++i]);
        if (!n || *n < 0) throw std::invalid_argument(std::string("--seed 값이 올바르지 않습니다: ") + argv[i]);
        options.world.seed = static_cast<std::uint64_t>(*n);
        continue;
      }
      std::fprintf(stderr, "알 수 없는 옵션입니다: %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    // The address file is read as every program reads it (a bad one stops here too); the market
    // itself serves every service and asks no other host.
    sample_market::setup_sources({});
    sample_market::SampleMarket market(options);
    sample_market::apply_knobs(knobs, market.knobs());
    const std::string address = market.start();
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);
    // Serve until killed.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample-market: %s\n", e.what());
    return 1;
  }
}
