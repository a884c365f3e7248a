/*
 * Asks each data source for a small sample and records whether it answered. The three checks turn
 * their outcome, a standard exception included, into a record that is passed, failed or skipped.
 * run_quick_checks gathers the records, run_and_log also writes them to a JSON log, and
 * console_line turns one into a line of text.
 */
#include "maintenance/health_check.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "brokerage/toss_api.h"
#include "engine/investor_flow.h"
#include "engine/price_data.h"
#include "market_data/reader.h"
#include "market_data/stored_reader.h"
#include "platform/atomic_file.h"
#include "platform/local_time.h"
#include "platform/storage.h"
#include "screening/universe.h"

namespace maintenance {

namespace {

using Json = nlohmann::ordered_json;

std::string error_text(const std::exception& e) {
  return e.what();
}

CheckRecord check_prices() {
  CheckRecord r{"시세", false, ""};
  try {
    // The record starts with the plain name, so it still has one if asking for the reader throws.
    r.name = "시세(" + market_data::reader().name() + ")";
    const core::PriceTable t = core::fetch_daily(TEST_CODE, 0.2);
    // Fewer than 5 rows count as a failure: 4 rows give false, with "4행" as the detail.
    r.ok = t.size() >= 5;
    r.detail = std::to_string(t.size()) + "행";
  } catch (const std::exception& e) {
    r.ok = false;
    r.detail = error_text(e);
  }
  return r;
}

CheckRecord check_flow() {
  CheckRecord r{FLOW_CHECK_NAME, false, ""};
  try {
    if (!toss::is_configured()) {
      // An empty optional means skipped, which is neither passed nor failed.
      r.ok = std::nullopt;
      r.detail = FLOW_SKIP_TEXT;
      return r;
    }
    // The loader rather than the screens' getter: a failing source shows its own reason.
    const auto t = core::load_foreign_trading(core::StockCode(TEST_CODE), 0.1);
    // No table at all fails with a fixed text, an empty table fails with "0행", and an exception
    // fails with its own message.
    if (!t) {
      r.detail = "수급 데이터가 반환되지 않음(실패)";
      return r;
    }
    r.ok = t->size() >= 1;
    r.detail = std::to_string(t->size()) + "행";
  } catch (const std::exception& e) {
    r.ok = false;
    r.detail = error_text(e);
  }
  return r;
}

CheckRecord check_marketcap() {
  CheckRecord r{MARKETCAP_CHECK_NAME, false, ""};
  try {
    const auto top = screener::_get_top_marketcap_by_market("KOSPI", 5);
    // Five stocks are asked for, but a single one is enough to pass.
    r.ok = !top.empty();
    r.detail = top.empty() ? "빈 목록" : std::to_string(top.size()) + "건";
  } catch (const std::exception& e) {
    r.ok = false;
    r.detail = error_text(e);
  }
  return r;
}

}  // namespace

std::filesystem::path LOG_PATH() {
  return storage::program_file("데이터상태점검_로그.json");
}

std::vector<CheckRecord> run_quick_checks() {
  // A check answered from the store would call a silent source working.
  const market_data::SourcesOnly ask_the_sources;
  // The records keep this order in the log. Each check catches its own standard exceptions, so one
  // failing source does not stop the next.
  std::vector<CheckRecord> out;
  out.push_back(check_prices());
  out.push_back(check_flow());
  out.push_back(check_marketcap());
  return out;
}

Json log_document(const std::vector<CheckRecord>& records, const std::string& ts) {
  Json results = Json::array();
  for (const auto& r : records) {
    Json one = Json::object();
    one["name"] = r.name;
    // r.ok tests whether there is a value, *r.ok is the value; a skipped check is logged as null.
    one["ok"] = r.ok ? Json(*r.ok) : Json(nullptr);
    one["detail"] = r.detail;
    results.push_back(std::move(one));
  }
  Json doc = Json::object();
  doc["ts"] = ts;
  doc["results"] = std::move(results);
  return doc;
}

// Local time without an offset. The fraction is left out when it is zero; 150 microseconds give
// ".000150".
std::string _iso_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  tm = platform_time::local(secs);
#endif
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  // The remainder of a negative count is negative in C++; this brings it back into 0 to 999999.
  if (micros < 0) micros += 1000000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", micros);
    out += buf;
  }
  return out;
}

std::vector<CheckRecord> run_and_log() {
  try {
    std::vector<CheckRecord> records = run_quick_checks();
    const std::string ts = _iso_timestamp_now();  // when the checks ended
    // A log that cannot be written is given up, and the caller still gets the records.
    try {
      // Invalid UTF-8 in an error text must not lose the log: replace it.
      atomic_file::write(LOG_PATH(), log_document(records, ts).dump(2, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception&) {
    }
    return records;
  } catch (...) {
    // An empty list tells the caller that the checks did not complete.
    return {};
  }
}

// An exception leaving a noexcept function would end the program, so everything is caught inside.
void _run_data_health_check() noexcept {
  try {
    (void)run_and_log();
  } catch (...) {
  }
}

std::string console_line(const CheckRecord& record) {
  // The missing value is tested first, because *record.ok may only be read when there is one.
  const char* status = !record.ok ? "SKIP" : (*record.ok ? "OK" : "FAIL");
  return std::string("[") + status + "] " + record.name + " — " + record.detail;
}

}  // namespace maintenance
