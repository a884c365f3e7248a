/*
 * Takes the demo options out of a command line and runs one in-process sample market for the whole
 * process. Parsed options travel as a DemoArgs from take_demo_args to start_demo, which builds the
 * market on its first call, redirects service addresses and the market-data reader to it, and
 * applies latency and faults on later calls too. The market pointer is shared state under one
 * mutex. setup_demo parses argv itself, while setup_sources takes options already parsed and loads
 * the address overrides first.
 */
#include "sample_market/demo.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "market_data/live_source.h"
#include "market_data/reader.h"
#include "platform/sources.h"
#include "platform/today.h"
#include "sample_market/wire.h"

namespace sample_market {

namespace {

// Held by start_demo through the whole start, so two threads making the first call cannot build
// two markets.
std::mutex demo_mutex;
SampleMarket* demo_instance = nullptr;  // never destroyed: workers may still be talking to it at exit

int parse_latency(const std::string& v) {
  const auto n = wire::parse_int(v);
  // The upper bound, ten minutes in milliseconds, also keeps the cast to int below from losing
  // digits.
  if (!n || *n < 0 || *n > 600000)
    throw std::invalid_argument("--demo-latency-ms 값이 올바르지 않습니다 (" + v +
                                "): 0 이상의 밀리초 정수여야 합니다");
  return static_cast<int>(*n);
}

core::Date parse_today(const std::string& v) {
  const auto d = wire::parse_iso(v);
  if (!d) throw std::invalid_argument("--demo-today 값이 올바르지 않습니다 (" + v + "): YYYY-MM-DD 형식의 날짜여야 합니다");
  return *d;
}

}  // namespace

DemoArgs take_demo_args(int& argc, char** argv, bool require_demo) {
  DemoArgs a;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Accepts both spellings: `--demo-today 2025-01-02` moves i on to the value,
    // `--demo-today=2025-01-02` leaves i where it is. An empty result means that arg is some other
    // option, and the next branch tries its own name.
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string eq = std::string(name) + "=";
      if (arg == name) {
        if (i + 1 >= argc) throw std::invalid_argument(std::string(name) + " 다음에 값이 필요합니다");
        return std::string(argv[++i]);
      }
      if (arg.rfind(eq, 0) == 0) return arg.substr(eq.size());
      return std::nullopt;
    };
    if (arg == "--demo") {
      a.demo = true;
    } else if (arg == "--demo-update-offer") {
      a.update_offer = true;
    } else if (auto v = value("--demo-latency-ms")) {
      a.latency_ms = parse_latency(*v);
    } else if (auto f = value("--demo-fault")) {
      a.faults.push_back(parse_fault(*f));
    } else if (auto t = value("--demo-today")) {
      a.today = parse_today(*t);
    } else {
      // Arguments that are not demo options slide down over the removed ones. As out never passes
      // i, nothing unread is overwritten: `prog --demo x` ends as `prog x` with argc 2.
      argv[out++] = argv[i];
    }
  }
  argc = out;
  argv[argc] = nullptr;
  // latency_ms is tested for presence, not value, so `--demo-latency-ms 0` without --demo is
  // refused too.
  if (require_demo && !a.demo && (a.latency_ms || !a.faults.empty() || a.today || a.update_offer))
    throw std::invalid_argument(
        "--demo-latency-ms, --demo-fault, --demo-today, --demo-update-offer 는 --demo 와 함께만 쓸 수 있습니다");
  return a;
}

void apply_knobs(const DemoArgs& args, Knobs& knobs) {
  if (args.latency_ms) knobs.set_latency(std::chrono::milliseconds(*args.latency_ms));
  for (const auto& f : args.faults) knobs.add_fault(f);
}

std::string start_demo(const DemoArgs& args) {
  std::lock_guard lock(demo_mutex);
  if (!demo_instance) {
    ServerOptions options;
    options.world.today = args.today;
    auto* m = new SampleMarket(options);
    if (args.today) today::pin(args.today);
    m->start();
    // Stored only once start() has returned, so a start that throws leaves no market registered.
    demo_instance = m;
    sources::point_all_at(m->address());
    market_data::set_reader(market_data::make_live_reader());
  } else if (args.today && *args.today != demo_instance->world().today()) {
    throw std::invalid_argument("데모 시장은 이미 " + core::iso_date(demo_instance->world().today()) +
                                " 기준으로 떠 있습니다: --demo-today " + core::iso_date(*args.today) +
                                " 로 바꿀 수 없습니다");
  }
  // Over several calls faults add up, while a newly given latency replaces the earlier one.
  apply_knobs(args, demo_instance->knobs());
  return demo_instance->address();
}

std::optional<int> take_console_args(int& argc, char** argv, const char* program, const char* usage,
                                     DemoArgs& demo) {
  auto fail = [&](const std::string& why) {
    std::fputs(usage, stderr);
    const std::string line = std::string(program) + ": 오류: " + why + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 2;
  };
  try {
    demo = take_demo_args(argc, argv);
  } catch (const std::invalid_argument& e) {
    return fail(e.what());
  }
  // Works on what take_demo_args left in argv. The first leftover decides the outcome, help or
  // error, so a second one is never looked at.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    return fail("알 수 없는 인수: " + a);
  }
  return std::nullopt;
}

std::optional<std::string> setup_demo(int& argc, char** argv) {
  DemoArgs a = take_demo_args(argc, argv);
  if (!a.demo) return std::nullopt;
  return start_demo(a);
}

std::optional<std::string> setup_sources(const DemoArgs& demo) {
  sources::load_overrides_from_env();
  if (!demo.demo) return std::nullopt;
  return start_demo(demo);
}

SampleMarket* demo_market() {
  std::lock_guard lock(demo_mutex);
  return demo_instance;
}

void stop_demo() {
  std::lock_guard lock(demo_mutex);
  // The pointer stays set, so demo_market still returns the market after it has stopped.
  if (demo_instance) demo_instance->stop();
}

}  // namespace sample_market
