// Readers of the user's own and the hand-edited files, fed arbitrary bytes. The first byte picks
// the file; the rest is its content.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/auth.h"
#include "app/backup.h"
#include "brokerage/toss_api.h"
#include "company/company_data.h"
#include "etf/etf_analysis.h"
#include "holdings/stock_lists.h"
#include "maintenance/archive.h"
#include "maintenance/update.h"
#include "market_data/csv_source.h"
#include "platform/csv.h"
#include "platform/storage.h"
#include "screening/universe.h"
#include "tests/fuzz/fuzz_server.h"

namespace {

using Bytes = std::string_view;
namespace fs = std::filesystem;

// Creates the missing folders and replaces what the previous input left there. Returning the path
// lets a reader that takes one be called on the result directly.
fs::path put(const fs::path& path, Bytes bytes) {
  fs::create_directories(path.parent_path());
  fuzz::write_file(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return path;
}

const std::vector<std::function<void(Bytes)>>& readers() {
  // The order must match the file seeds, which carry these indexes as their first byte. With 12
  // readers, a first byte of 14 picks 14 % 12 = 2, the password file.
  static const std::vector<std::function<void(Bytes)>> r = {
      [](Bytes b) { holdings::_load_stock_csv(put(storage::holdings_path(), b)); },
      [](Bytes b) {
        put(storage::shared_config_path(), b);
        toss::_load_config();
        toss::is_configured();
      },
      [](Bytes b) {
        put(storage::auth_path(), b);
        app::_verify_password("비밀번호");
      },
      [](Bytes b) {
        put(screener::MARKETCAP_CACHE_PATH(), b);
        screener::_load_marketcap_cache_all();
      },
      [](Bytes b) {
        put(screener::THEME_UNIVERSE_PATH(), b);
        screener::_load_seed_stocks();
      },
      [](Bytes b) {
        put(core::COMPANY_ANALYSIS_PATH(), b);
        // Without this the analysis could come from what an earlier input left in the cache
        // instead of the file just written.
        core::detail::clear_company_caches();
        core::get_company_analysis("005930");
      },
      [](Bytes b) {
        put(etf_analysis::OVERSEAS_CANDIDATES_PATH(), b);
        etf_analysis::_load_overseas_candidates();
      },
      [](Bytes b) { csv::read_string(b); },
      [](Bytes b) { market_data::read_bars_csv(put(fuzz::scratch() / "bars.csv", b)); },
      [](Bytes b) {
        // With exceptions off, malformed text gives a discarded value. A thrown parse error would
        // not be a std::runtime_error, so it would pass the catch below and count as a finding.
        const auto j = nlohmann::json::parse(b, nullptr, false);
        if (!j.is_discarded()) maintenance::update_offer(j, "2.0.4");
      },
      [](Bytes b) { app::read_backup(put(fuzz::scratch() / "backup.zip", b)); },
      [](Bytes b) { maintenance::read_small_archive(put(fuzz::scratch() / "update.zip", b)); },
  };
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Must run before the first reader: it moves the storage folders into a temporary folder, and
  // without it put() would overwrite files at the program's usual paths.
  fuzz::scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& r = readers();
  const std::size_t pick = data[0] % r.size();
  try {
    // A view into the fuzzer's buffer, valid for this call. A one-byte input gives an empty file.
    r[pick](Bytes(reinterpret_cast<const char*>(data + 1), size - 1));
  } catch (const std::runtime_error&) {
    // The documented refusals (Korean texts: not UTF-8, no 종목코드 column, not a zip, ...).
  }
  return 0;
}
