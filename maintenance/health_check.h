#pragma once
// The data-source health check (데이터상태점검): probes the three sources the analysis relies on
// most with one well-known stock and records the outcome in 데이터상태점검_로그.json in the
// program folder, so that a source that stopped working without an error is noticed. Repairs
// nothing and shows nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace maintenance {

inline constexpr const char* TEST_CODE = "005930";
// The program folder's 데이터상태점검_로그.json.
std::filesystem::path LOG_PATH();

inline constexpr const char* FLOW_CHECK_NAME = "외국인·기관 수급(토스 investor-trading)";
inline constexpr const char* MARKETCAP_CHECK_NAME = "코스피 시가총액 목록(KRX 캐시)";
inline constexpr const char* FLOW_SKIP_TEXT = "토스 API 키 미등록 — 점검 생략(오류 아님)";

struct CheckRecord {
  std::string name;
  std::optional<bool> ok;  // nothing: skipped
  std::string detail;
};

// The three checks in order: daily bars of TEST_CODE over 0.2 years ("시세(<reader>)", true from 5
// bars), its investor flow over 0.1 years (skipped without brokerage keys), the five largest KOSPI
// stocks. An error of a probe makes its record false with the error's text.
std::vector<CheckRecord> run_quick_checks();

// The log object: "ts" and "results" (records with "name", "ok" (null when skipped), "detail").
nlohmann::ordered_json log_document(const std::vector<CheckRecord>& records, const std::string& ts);
// The local time as ISO 8601 with microseconds, the fraction left out when it is zero.
std::string _iso_timestamp_now();

// run_quick_checks, then the log file replaced (UTF-8, two-space indentation); the records.
// Never fails: an empty list when anything goes wrong; a log that cannot be written is skipped.
std::vector<CheckRecord> run_and_log();

// What the shell starts on a daemon thread after login: run_and_log, its result unused.
void _run_data_health_check() noexcept;

// The console line of a record: "[OK] name — detail", "[FAIL] …" or "[SKIP] …".
std::string console_line(const CheckRecord& record);

}  // namespace maintenance
