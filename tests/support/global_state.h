#pragma once
// Every process-wide setting and cache of the libraries in one place, so that no test sees what
// an earlier one left behind. The shared test mains save them around every test (and every
// suite) and put them back after it.
//
// Settings are put back as they were captured: service addresses, the pinned day, the HTTP
// time-outs, the program folder, the market-data reader, the paces, the Yahoo client, the
// translator, the Naver time-out, the update key, the brokerage's clock, the demo market's knobs.
// Caches are emptied: the folders storage::init() fixed, the company caches, the brokerage token
// and the name index.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "company/translate.h"
#include "company/yahoo_finance.h"
#include "market_data/polite.h"
#include "market_data/reader.h"

namespace testsupport {

class GlobalState {
 public:
  // The settings as they stand now.
  static GlobalState capture();
  // Puts the captured settings back and empties every cache.
  void restore() const;
  static void empty_caches();

 private:
  struct Knobs {
    std::chrono::milliseconds latency{}, stall_limit{}, trickle{};
    bool compress = false;
    std::size_t oversize = 0;
  };

  std::vector<std::pair<std::string, std::string>> sources_;
  std::optional<std::chrono::sys_days> today_;
  double default_timeout_ = 0, timeout_scale_ = 1;
  std::filesystem::path base_dir_;
  std::shared_ptr<market_data::Reader> reader_;
  market_data::detail::PaceSettings paces_;
  std::optional<std::shared_ptr<core::YahooFinanceClient>> yahoo_;
  core::Translator translator_;
  double naver_timeout_ = 0;
  std::string update_key_;
  std::function<double()> toss_clock_;
  std::optional<Knobs> demo_knobs_;
};

// GoogleTest: registers the listener that saves the state before each suite and test and puts
// it back after (the shared main calls it; a program with its own main calls it first).
void isolate_every_test();

}  // namespace testsupport
