// 신규종목_스크리닝: the screening run on the command line, with its dated report.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "market_data/live_source.h"
#include "market_data/polite.h"
#include "market_data/reader.h"
#include "market_data/stored_reader.h"
#include "sample_market/demo.h"
#include "screening/screening_cli.h"
#include "platform/utf8_console.h"

namespace {

constexpr const char* USAGE =
    "사용법: 신규종목_스크리닝 [--demo [--demo-today YYYY-MM-DD] [--demo-latency-ms N] [--demo-fault ROUTE=KIND[:N]]...]\n"
    "  관심업종.csv의 종목과 코스피·코스닥·나스닥 시총상위200, S&P500 시총상위500을 스크리닝합니다.\n"
    "  --demo  외부 서비스 대신 내장 샘플 시장에서 실행합니다.\n";

// Each line goes out at once, so that a log read through a pipe shows the progress as it happens.
void put_line(std::FILE* f, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  utf8_console::init(argc, argv);
  auto out = [](const std::string& line) { put_line(stdout, line); };
  auto err = [](const std::string& line) { put_line(stderr, line); };
  sample_market::DemoArgs demo;
  if (auto rc = sample_market::take_console_args(argc, argv, "신규종목_스크리닝", USAGE, demo)) return *rc;
  try {
    // With --demo the sample market also makes the live reader point at it.
    const bool on_demo = sample_market::setup_sources(demo).has_value();
    market_data::load_paces_from_env();  // RAON_PACE: request rate and concurrency per service
    std::string notice;
    market_data::set_reader(
        market_data::with_store(market_data::make_live_reader(), market_data::store_path(on_demo), &notice));
    if (!notice.empty()) err(notice);
  } catch (const std::exception& e) {
    err(e.what());
    sample_market::stop_demo();
    return 1;
  }
  const int rc = screener::run_screening_cli(out, err);
  sample_market::stop_demo();
  return rc;
}
