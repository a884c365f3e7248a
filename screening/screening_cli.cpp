/*
 * Screens the stocks, sends progress through the caller's line functions, then turns the hits and
 * the universe size into one report that is printed and saved along with the month's result cache.
 * Saving starts only after screening has finished, so a failure before that ends the run with exit
 * code 1 and no report.
 */
#include "screening/screening_cli.h"

#include <exception>
#include <optional>

#include "engine/price_data.h"
#include "market_data/polite.h"
#include "platform/atomic_file.h"
#include "platform/numfmt.h"
#include "platform/storage.h"
#include "screening/screening.h"

namespace screener {

std::string screening_report_text(const std::vector<Hit>& hits, size_t universe_size, core::Date today) {
  std::string out = "===== 신규종목 스크리닝 · " + core::iso_date(today) + " (관심업종 " +
                    std::to_string(universe_size) + "개 대상) =====";
  if (hits.empty()) {
    out += "\n조건에 해당하는 종목이 없습니다.";
  } else {
    for (const Hit& h : hits) {
      out += "\n- [" + h.theme + "] " + h.name + "(" + h.code + ")  현재가 " + core::format_price(h.code, h.price) +
             "  52주고가 " + core::format_price(h.code, h.high_52w) + "  신호: " + h.signal +
             "  점수: " + numfmt::format(h.score, ".2f");
    }
  }
  out +=
      "\n\n※ 이 목록은 '종목 분석' 탭과 같은 기술 신호·최종판단 로직으로 주의사항 없는"
      "\n   순수 '매수검토' 판정이 나온 종목만 걸러낸 후보입니다(하락 다이버전스 등 매도 신호가"
      "\n   있는 종목, 저항 근접·과열 등으로 '매수검토(주의)' 판정된 종목은 자동 제외)."
      "\n   성장산업/독점력 여부와 밸류에이션·수급은 본인이 직접 점검해야 합니다."
      "\n   개별 종목은 매매알고리즘_분석 [종목코드]로 상세 확인하세요.";
  return out;
}

std::filesystem::path screening_report_path(core::Date today) {
  std::string ymd = core::iso_date(today);
  // The later dash goes first so that the index of the earlier one still holds: 2031-04-09 becomes
  // 2031-0409, then 20310409.
  ymd.erase(7, 1);
  ymd.erase(4, 1);
  return storage::program_file("신규종목_스크리닝_" + ymd + ".txt");
}

int run_screening_cli(const LineFn& out, const LineFn& err) {
  size_t universe_size = 0;
  std::vector<Hit> hits;
  try {
    hits = screen_all_themes(
        [&out](size_t i, size_t total, const std::vector<Hit>& found) {
          // Of the counts 1 to 23 in a run of 23, lines appear at 10, 20 and 23, so the end is
          // reported even when it is not a multiple of ten.
          if (i % 10 == 0 || i == total) {
            const std::string wait = market_data::throttle_wait_text();
            out("  ... " + std::to_string(i) + "/" + std::to_string(total) + " 진행, 현재 " +
                std::to_string(found.size()) + "건 발견" + (wait.empty() ? "" : " · " + wait));
          }
        },
        [&out, &universe_size](const std::vector<UniverseEntry>& universe) {
          universe_size = universe.size();
          out("[1/2] 관심업종 " + std::to_string(universe_size) + "개 종목을 대상으로 스크리닝 시작...");
        });
  } catch (const PriceSourcesDown& e) {
    // No report and no month's file: an outage is not "no candidates", and the last good
    // results stay as they were.
    err(e.what());
    return 1;
  } catch (const std::exception& e) {
    err(std::string("스크리닝을 시작하지 못했습니다: ") + e.what());
    return 1;
  }

  // Read once, so the report heading and the file name carry the same day even when midnight
  // passes between them.
  const core::Date today = core::today_local();
  const std::string report = screening_report_text(hits, universe_size, today);
  out("");
  out(report);
  const auto report_path = screening_report_path(today);
  try {
    // The report is written first: if that throws, the cache is not touched, and if the cache save
    // throws, the report file is already in place.
    atomic_file::write(report_path, report);
    save_top3_cache(hits);
  } catch (const std::exception& e) {
    err(std::string("결과 파일을 저장하지 못했습니다: ") + e.what());
    return 1;
  }
  out("\n[저장됨] 이달의 추천종목 캐시 갱신: " + storage::to_utf8(TOP3_CACHE_PATH()));
  out("[저장됨] " + storage::to_utf8(report_path));
  return 0;
}

}  // namespace screener
