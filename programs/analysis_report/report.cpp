/*
 * Takes the one-stock report from the command line to an exit status. report_main removes the demo
 * arguments, parses the rest, sets up the sources and calls run, which loads the daily bars and
 * then writes the history, the JSON analysis or the text report. Weekly and monthly tables are
 * obtained from that one daily table, so all parts of a report rest on the same bars. Each report
 * is built whole before it is written, so an exception during the analysis leaves no partial
 * report on the output.
 */
#include "programs/analysis_report/report.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <ostream>
#include <string_view>

#include "analysis/read.h"
#include "analysis/signal_history.h"
#include "company/company_data.h"
#include "engine/indicators.h"
#include "engine/investor_flow.h"
#include "engine/price_data.h"
#include "engine/verdict.h"
#include "market_data/csv_source.h"
#include "market_data/live_source.h"
#include "platform/csv.h"
#include "platform/numfmt.h"
#include "platform/storage.h"
#include "programs/analysis_report/history.h"
#include "sample_market/demo.h"
#include "scorecard/scorecard.h"
#include "screening/screen_check.h"

namespace core {
namespace {

using json = nlohmann::ordered_json;

// Scripts can tell the two apart: 1 means the source answered without bars, 2 covers usage errors
// and exceptions.
constexpr int kExitNoData = 1;
constexpr int kExitFailure = 2;
const std::string kRule(70, '=');
// Printed for a level the info map holds no value for.
constexpr std::string_view kNoValue = "없음";

std::string no_data_text(const std::string& code) {
  return "'" + code + "' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.";
}

// Finite numbers as they are; NaN and infinities (no value) as null.
json number(double v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}
json number(const std::optional<double>& v) {
  return v ? number(*v) : json(nullptr);
}

json info_json(const InfoMap& m) {
  json o = json::object();
  for (const auto& [k, v] : m) o[k] = number(v);
  return o;
}

json item_json(const dodam::ItemScore& s) {
  // A two-element array, points first and then the explanation; points without a value become null
  // while the text stays.
  return json::array({number(s.points), s.text});
}

// Sorts the named columns of a bar source into the five price fields and keeps the others as
// extras. On return the five fields and the extras each have exactly one value per date, which
// lets later code index them by the same row.
PriceTable table_from_bars(market_data::Bars bars) {
  PriceTable t;
  const size_t n = bars.dates.size();
  t.dates = std::move(bars.dates);
  std::vector<double>* fields[] = {&t.Open, &t.High, &t.Low, &t.Close, &t.Volume};
  const char* names[] = {"Open", "High", "Low", "Close", "Volume"};
  bool filled[5] = {};
  for (auto& [raw_name, values] : bars.columns) {
    std::string name = title_case(raw_name);
    // Pads a short column with NaN at its end, or cuts a long one, to the number of dates.
    values.resize(n, NaN);
    bool used = false;
    for (int k = 0; k < 5 && !used; ++k)
      if (!filled[k] && name == names[k]) {
        *fields[k] = std::move(values);
        // The first column to match a field wins. If two columns both come out of title_case as
        // "Close", the second finds the field taken and goes to extra instead of overwriting it.
        filled[k] = used = true;
      }
    if (!used) t.extra.emplace_back(std::move(name), std::move(values));
  }
  for (int k = 0; k < 5; ++k)
    if (!filled[k]) fields[k]->assign(n, NaN);
  return t;
}

// The themes filed for `code` in the theme file beside the program (none when the file is
// missing or unreadable). Every row of the code adds its theme, an empty cell included.
std::vector<std::string> themes_of(const std::string& code) {
  std::vector<std::string> themes;
  try {
    const auto path = storage::program_file("관심업종.csv");
    std::error_code ec;
    // The error_code form makes a failed lookup count as a missing file instead of throwing.
    if (!std::filesystem::exists(path, ec)) return themes;
    csv::Table t = csv::read_file(path);
    if (!t.has("종목코드")) return themes;
    for (size_t r = 0; r < t.size(); ++r) {
      const std::string& c = t.cell(r, "종목코드");
      // A code listed on two rows yields two entries, in file order.
      if (!c.empty() && c == code) themes.push_back(t.cell(r, "테마"));
    }
  } catch (const std::exception&) {
    // An error halfway through drops the themes already collected, so the caller gets the full
    // list or none.
    themes.clear();
  }
  return themes;
}

// The daily table of a run: from the CSV file (what it left out told on `err`) or 3 years of
// the reader (12 for the history).
PriceTable load_daily(const ReportOptions& o, std::ostream& err) {
  // The history reads the 12 years the analysis tab charts, so that older calls have their results.
  if (!o.csv) return fetch_daily(o.code, o.history ? 12 : 3);
  // Only the file path fills these notes. They go to the error stream, so the JSON on the output
  // stays parseable.
  market_data::BarsCsvNotes notes;
  PriceTable t = table_from_bars(market_data::read_bars_csv(storage::from_utf8(*o.csv), &notes));
  if (notes.dropped) err << "[안내] 종가가 없거나 가격이 0 이하·무한대인 행 " << notes.dropped << "개를 뺐습니다.\n";
  if (notes.merged)
    err << "[안내] 같은 날짜가 겹친 행 " << notes.merged << "개를 합쳤습니다 (날짜마다 파일의 마지막 행을 씁니다).\n";
  return t;
}

void write_json(std::ostream& out, const json& j) {
  // Indents by 2 and leaves Korean unescaped. The replace handler turns invalid UTF-8, say in a
  // name argument, into U+FFFD; the default handler would throw.
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

const char* kUsage = "사용법: 매매알고리즘_분석 [-h] [--name NAME] [--csv FILE] [--demo] [--json] [--history] [code]\n";

std::string help_text() {
  return std::string(kUsage) +
         "\n"
         "매매알고리즘 분석기\n"
         "\n"
         "위치 인수:\n"
         "  code         종목코드 (기본: 267260 현대일렉트릭)\n"
         "\n"
         "옵션:\n"
         "  -h, --help   이 도움말을 보이고 끝냅니다\n"
         "  --name NAME  종목명 (표시용)\n"
         "  --csv FILE   시세 대신 이 CSV 파일의 일봉을 읽습니다 (Date, Open, High, Low, Close, Volume)\n"
         "  --demo       내장 샘플 시장에서 실행합니다 (네트워크 없음; --demo-today YYYY-MM-DD, --demo-latency-ms N, "
         "--demo-fault ROUTE=KIND[:N])\n"
         "  --json       텍스트 리포트 대신 분석 전체를 JSON 객체 하나로 출력합니다\n"
         "  --history    지난 거래일마다 그날까지의 일봉만으로 판정을 다시 계산해, 판정·신호가 바뀐 날과\n"
         "               그 뒤 5·20·60일 수익률 및 판정별·신호별 요약을 출력합니다 (--json과 함께 쓰면 JSON)\n";
}

}  // namespace

std::string report_text(const std::string& code, const std::string& name, const PriceTable& daily) {
  // run has already dealt with an empty table; this protects direct callers, since dates.back()
  // below needs at least one bar.
  if (daily.empty()) throw std::invalid_argument(no_data_text(code));
  const PriceTable weekly = fetch_weekly(daily);
  const analysis::Stages stages = analysis::read_stages(daily, weekly);
  const PositionResult& s3 = stages.position;
  const SignalResult& s4 = stages.signal;
  const std::string title = name.empty() ? code : name + "(" + code + ")";

  std::string r;
  auto line = [&r](std::string_view s) {
    r += s;
    r += '\n';
  };
  line(kRule);
  line(" 매매알고리즘 분석 리포트 - " + title + "   기준일: " + iso_date(daily.dates.back()));
  line(kRule);
  line("");
  line("[0] 종목 선정(정성적 판단) — 직접 체크 필요");
  line("   - 이 산업이 성장하는 산업인가? (O/X)");
  line("   - 독점력/내재가치 상승 요인이 있는가? (O/X)");
  line("   ※ 위 두 조건이 모두 O일 때만 아래 분석이 의미가 있습니다.");
  line("");
  line("[가격 위치] " + s3.code + " - " + s3.desc);
  for (const auto& [k, v] : s3.info)
    line("   - " + k + ": " + (v && !std::isnan(*v) ? numfmt::format(*v, ",.0f") : std::string(kNoValue)));
  line("");
  line("[기술 신호] " + s4.code + " - " + s4.desc);
  line("   세부 신호:");
  // Each rule is listed whether it fired or not, O for yes and X for no.
  for (const auto& [k, on] : s4.signals) line("   - " + k + ": " + (on ? "O" : "X"));
  line("");
  line("※ 이 리포트는 매매 규칙을 기계적으로 계산한 참고용 결과이며,");
  line("   매수/매도를 결정해주지 않습니다. 최종 판단 전 '셀프 매수");
  line("   체크리스트' 5개 항목을 본인이 직접 점검하세요.");
  line(kRule);
  return r;
}

nlohmann::ordered_json report_json(const std::string& code, const std::string& name, const PriceTable& daily,
                                   const ReportExtras& extras) {
  if (daily.empty()) throw std::invalid_argument(no_data_text(code));
  const PriceTable weekly = fetch_weekly(daily);
  const PriceTable monthly = fetch_monthly(daily);
  // The inputs are passed as pointers to the local tables and to the caller's extras, so all of
  // them must stay alive through read_stock. Absent fundamentals or flow are simply null.
  analysis::ReadInputs in;
  in.daily = &daily;
  in.weekly = &weekly;
  in.monthly = &monthly;
  in.fundamentals = extras.fundamentals;
  in.flow = extras.flow;
  in.themes = &extras.themes;
  const analysis::Reading reading = analysis::read_stock(in, {analysis::BlendBasis::FullScore, true});
  // These references point into reading, which must stay in scope until the JSON is finished.
  const PositionResult& s3 = reading.stages.position;
  const SignalResult& s4 = reading.stages.signal;
  const Verdict& verdict = reading.verdict;
  // price_action and full_score are dereferenced without a test, so the options given to
  // read_stock must be ones for which it fills both.
  const dodam::PriceActionScore& pa = *reading.price_action;
  const dodam::FullScore& fs = *reading.full_score;

  json j;
  j["code"] = code;
  j["name"] = name;
  j["date"] = iso_date(daily.dates.back());
  j["bars"] = {{"daily", daily.size()}, {"weekly", weekly.size()}, {"monthly", monthly.size()}};
  j["price"] = number(daily.Close.back());
  const Series r = rsi(daily.Close, 14);
  // Only the latest RSI value is reported; an empty series or a NaN at its end gives null.
  j["rsi"] = r.empty() ? json(nullptr) : number(r.back());
  j["stage3"] = {{"code", s3.code}, {"desc", s3.desc}, {"info", info_json(s3.info)}};
  json signals = json::object();
  // ordered_json keeps insertion order, so the signals appear in the order the analysis lists
  // them.
  for (const auto& [k, on] : s4.signals) signals[k] = on;
  j["stage4"] = {{"code", s4.code}, {"desc", s4.desc}, {"signals", signals}};
  j["verdict"] = {{"action", to_text(verdict.action)}, {"reason", verdict.reason}, {"score", number(verdict.score)}};

  json pa_json = json::object();
  for (const auto& [k, item] : pa.items()) pa_json[std::string(k)] = item_json(*item);
  pa_json[std::string(dodam::KEY_RAW60)] = number(pa.raw60);
  pa_json[std::string(dodam::KEY_SCORE100)] = number(pa.score100);
  j["price_action"] = pa_json;

  json fs_json = json::object();
  const auto items = fs.items();
  for (size_t i = 0; i < items.size(); ++i) {
    fs_json[std::string(items[i].first)] = item_json(*items[i].second);
    // Index 4 is the fifth item, so the raw60 subtotal lands between the fifth and sixth. Adding
    // or reordering items in the scorecard moves what stands before it.
    if (i == 4) fs_json[std::string(dodam::KEY_RAW60)] = number(fs.raw60);
  }
  fs_json[std::string(dodam::KEY_TOTAL100)] = number(fs.total100);
  fs_json[std::string(dodam::KEY_GRADE)] = fs.grade;
  j["full_score"] = fs_json;

  j["risk_reward_ratio"] = number(reading.risk_reward_ratio);
  if (reading.blend) {
    j["blend"] = {{"action", to_text(reading.blend->action)}, {"score", number(reading.blend->score)}};
  } else {
    // The key is written even without a blend, so readers find the same set of top-level keys in
    // each report.
    j["blend"] = nullptr;
  }

  // The screening check works from the daily bars alone, without the extras; no hit is an ordinary
  // result and becomes null.
  if (auto hit = screener::screen_check(code, name, daily)) {
    j["screen_hit"] = {{"code", hit->code},
                       {"name", hit->name},
                       {"price", number(hit->price)},
                       {"high_52w", number(hit->high_52w)},
                       {"signal", hit->signal},
                       {"score", number(hit->score)},
                       {"dodam_score", number(hit->dodam_score)},
                       {"blended_score", number(hit->blended_score)}};
  } else {
    j["screen_hit"] = nullptr;
  }
  j["price_stats"] = info_json(get_price_stats(daily));
  return j;
}

namespace {

// A failure: its text as the JSON answer's "error", or on the error stream.
int failed(const ReportOptions& o, const std::string& text, std::ostream& out, std::ostream& err) {
  // With --json the error goes to the normal output as {"error": "..."}, so a program reading it
  // gets one JSON object on failure as well. The exit status is the same in both forms.
  if (o.json) {
    write_json(out, json{{"error", text}});
  } else {
    err << text << "\n";
  }
  return kExitFailure;
}

}  // namespace

// Works in three steps: choose the reader and load the bars, stop if there are none, then analyse
// and write. The two try blocks turn an exception from loading or analysis into the same failure
// answer.
int run(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  PriceTable daily;
  try {
    // The sample market (started once per process) makes itself the reader; the real hosts
    // need the live reader unless the bars come from a file.
    if (o.demo) {
      // Carries only the demo flag, no knobs. report_main has started the market with the user's
      // knobs by then, so this matters for callers that come straight to run.
      sample_market::DemoArgs demo;
      demo.demo = true;
      sample_market::start_demo(demo);
    } else if (!o.csv) {
      market_data::set_reader(market_data::make_live_reader());
    }
    daily = load_daily(o, err);
  } catch (const std::exception& e) {
    return failed(o, e.what(), out, err);
  }

  if (daily.empty()) {
    if (o.json) {
      // No bars is reported apart from failures: the text form goes to the normal output, not the
      // error stream, and the status is 1.
      write_json(out, json{{"error", no_data_text(o.code)}});
    } else {
      out << "[에러] " << no_data_text(o.code) << "\n";
    }
    return kExitNoData;
  }

  try {
    // Tested before json, so --history --json gives the history as JSON and not the full analysis.
    if (o.history) {
      // Bars only: today's fundamentals and flow were not known on the past days.
      const analysis::SignalHistory h = analysis::signal_history(daily);
      if (o.json) {
        write_json(out, history_json(o.code, o.name, daily, h));
      } else {
        out << history_text(o.code, o.name, daily, h);
      }
    } else if (o.json) {
      ReportExtras extras;
      extras.themes = themes_of(o.code);
      // Bars from a file come with no snapshots; from a market, the company fundamentals and
      // the 0.6 years of investor flow the analysis uses (the flow is absent for overseas codes
      // and without brokerage keys).
      std::optional<Fundamentals> fundamentals;
      // Both optionals are declared outside the if because extras keeps plain pointers into them,
      // which must hold until report_json returns.
      std::optional<InvestorFlowTable> flow;
      if (!o.csv) {
        const StockCode code(o.code);
        fundamentals = get_company_fundamentals(code);
        flow = get_foreign_trading(code, 0.6);
      }
      if (fundamentals) extras.fundamentals = &*fundamentals;
      if (flow) extras.flow = &*flow;
      write_json(out, report_json(o.code, o.name, daily, extras));
    } else {
      out << report_text(o.code, o.name, daily);
    }
  } catch (const std::exception& e) {
    return failed(o, e.what(), out, err);
  }
  out.flush();
  return 0;
}

// Shorthand for callers with just a code: default options, hence the live reader and the text
// report on the standard streams.
int run(const std::string& code, const std::string& name) {
  ReportOptions o;
  o.code = code;
  o.name = name;
  return run(o, std::cout, std::cerr);
}

int report_main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  ReportOptions o;
  bool have_code = false;
  // Usage errors are plain text on the error stream even when --json was given, as parsing has not
  // finished.
  auto usage_error = [&](const std::string& msg) {
    err << kUsage << "매매알고리즘_분석: 오류: " << msg << "\n";
    return kExitFailure;
  };
  // --demo and its knobs (--demo-latency-ms, --demo-fault, --demo-today) go to the sample market.
  sample_market::DemoArgs demo;
  try {
    // Has to run before the loop below, which knows no --demo option and would reject it as
    // unknown.
    demo = sample_market::take_demo_args(argc, argv);
  } catch (const std::invalid_argument& e) {
    return usage_error(e.what());
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Accepts both spellings of an option with a value. For "--name=ABC" the first 7 characters
    // match "--name=" and the rest, "ABC", is the value; "--name=" alone gives an empty one. For
    // "--name ABC" it takes the next argument and moves i past it.
    auto value_of = [&](std::string_view opt, std::string& into) {
      if (a.size() > opt.size() && a.compare(0, opt.size() + 1, std::string(opt) + "=") == 0) {
        into = a.substr(opt.size() + 1);
        return true;
      }
      if (a != opt) return false;
      if (i + 1 >= argc) throw std::invalid_argument("인수 " + std::string(opt) + "에 값이 필요합니다");
      // The next argument is taken whatever it looks like, so "--name --json" sets the name to
      // "--json".
      into = argv[++i];
      return true;
    };
    try {
      std::string v;
      if (a == "-h" || a == "--help") {
        // Help ends the run at once, before any source is set up; arguments after it are not
        // checked.
        out << help_text();
        return 0;
      } else if (value_of("--name", v)) {
        o.name = v;
      } else if (value_of("--csv", v)) {
        o.csv = v;
      } else if (a == "--json") {
        o.json = true;
      } else if (a == "--history") {
        o.history = true;
      } else if (a == "--") {
        // Everything after "--" is positional, so a code may start with a dash there. The limit of
        // one code still holds, and the inner loop uses up the remaining arguments.
        for (++i; i < argc; ++i) {
          if (have_code) return usage_error(std::string("알 수 없는 인수: ") + argv[i]);
          o.code = argv[i];
          have_code = true;
        }
      } else if (a.size() > 1 && a[0] == '-') {
        // A lone "-" has length 1, fails this branch's condition and is taken as a code.
        return usage_error("알 수 없는 인수: " + a);
      } else if (!have_code) {
        o.code = a;
        have_code = true;
      } else {
        return usage_error("알 수 없는 인수: " + a);
      }
    } catch (const std::invalid_argument& e) {
      return usage_error(e.what());
    }
  }
  o.demo = demo.demo;
  try {
    sample_market::setup_sources(demo);  // with --demo, its knobs; run() then finds it started
  } catch (const std::exception& e) {
    // Parsing is complete here, so this failure, unlike a usage error, respects --json.
    return failed(o, e.what(), out, err);
  }
  return run(o, out, err);
}

}  // namespace core
