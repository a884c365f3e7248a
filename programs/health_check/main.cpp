// 데이터상태점검: the data-source health check on the command line. Prints one line per check and
// writes no log file.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "maintenance/health_check.h"
#include "market_data/live_source.h"
#include "market_data/reader.h"
#include "platform/process_exit.h"
#include "platform/sources.h"
#include "sample_market/demo.h"
#include "platform/utf8_console.h"

namespace {

constexpr const char* USAGE =
    "사용법: 데이터상태점검 [--demo [--demo-today YYYY-MM-DD] [--demo-latency-ms N] [--demo-fault ROUTE=KIND[:N]]...]\n"
    "  시세, 외국인·기관 수급, 코스피 시가총액 목록을 005930(삼성전자)으로 점검해 결과를 출력합니다.\n"
    "  --demo  외부 서비스 대신 내장 샘플 시장에서 점검합니다.\n";

void put_line(std::FILE* f, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  utf8_console::init(argc, argv);
  sample_market::DemoArgs demo;
  if (auto rc = sample_market::take_console_args(argc, argv, "데이터상태점검", USAGE, demo)) return *rc;
  try {
    if (!sample_market::setup_sources(demo)) market_data::set_reader(market_data::make_live_reader());
  } catch (const std::exception& e) {
    put_line(stderr, e.what());
    return 1;
  }

  bool failed = false;
  for (const auto& record : maintenance::run_quick_checks()) {
    put_line(stdout, maintenance::console_line(record));
    if (record.ok == false) failed = true;
  }
  // Workers of the sources may still hold connections: leave without waiting for them.
  process_exit::leave_now(failed ? 1 : 0);
}
