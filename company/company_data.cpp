/*
 * Gathers what is known about one company: key figures, a short description and the user's own
 * analysis file. Korean figures come from the annual summary and the KRX listing; US figures come
 * from Naver, with Yahoo as the fallback and as the source of EPS and the 52-week range. The load_
 * functions throw when a source fails and give nothing when it does not know the company, while
 * their get_ counterparts turn both into nothing. Four caches, each with its own mutex, are looked
 * up under the lock, filled by a read outside it and stored under it again, so slow reads do not
 * block other callers.
 */
#include "company/company_data.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "company/html_text.h"
#include "company/translate.h"
#include "company/yahoo_finance.h"
#include "market_data/reader.h"
#include "model/calendar.h"
#include "model/stock_code.h"
#include "platform/csv.h"
#include "platform/http.h"
#include "platform/lru_cache.h"
#include "platform/numfmt.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace core {

using json = nlohmann::json;
using Cap = std::pair<std::optional<double>, std::optional<double>>;

// ---------------------------------------------------------------- caches

namespace detail {

// Heap singletons, never destroyed: a worker still inside a download at exit must find them.
// A failed read is remembered with its reason, so that a later call gives the same answer.
struct CompanyAnalysisCache {
  std::mutex mutex;
  // Unset until the file has been looked at. After a failed read it holds an empty map and
  // `failure` the reason, so `failure` means something only once this is set.
  std::optional<std::map<std::string, CompanyAnalysis>> rows;
  std::string failure;
};
// Three outcomes: a text, a failure with its reason, or neither when the page was read but holds
// no description.
struct KrOverview {
  std::optional<std::string> text;
  std::string failure;
};
struct KrOverviewCache {
  std::mutex mutex;
  lru_cache::LruCache<std::string, KrOverview> items{KR_OVERVIEW_CACHE_SIZE};
};
struct MarketCapCache {
  std::mutex mutex;
  // Set only after a listing with a code column and rows was read; until then each call tries
  // again.
  std::optional<std::map<std::string, Cap>> caps;
};
struct NaverReutersCodeCache {
  std::mutex mutex;
  // From the ticker as asked to the code used in Naver's addresses; also holds tickers that stand
  // for themselves.
  std::map<std::string, std::string> codes;
};

CompanyAnalysisCache& COMPANY_ANALYSIS_CACHE() {
  static auto* c = new CompanyAnalysisCache();
  return *c;
}
KrOverviewCache& KR_OVERVIEW_CACHE() {
  static auto* c = new KrOverviewCache();
  return *c;
}
MarketCapCache& MARKET_CAP_CACHE() {
  static auto* c = new MarketCapCache();
  return *c;
}
NaverReutersCodeCache& NAVER_REUTERS_CODE_CACHE() {
  static auto* c = new NaverReutersCodeCache();
  return *c;
}

namespace {
// Atomic, because tests may set it while workers read it.
std::atomic<double> g_naver_timeout{NAVER_TIMEOUT_SECONDS};
}

// Each lock is held in a block of its own, so no two are held at once. A read already under way
// can still store its result after the clearing.
void clear_company_caches() {
  {
    auto& c = COMPANY_ANALYSIS_CACHE();
    std::lock_guard lock(c.mutex);
    c.rows.reset();
    c.failure.clear();
  }
  {
    auto& c = KR_OVERVIEW_CACHE();
    std::lock_guard lock(c.mutex);
    c.items.clear();
  }
  {
    auto& c = MARKET_CAP_CACHE();
    std::lock_guard lock(c.mutex);
    c.caps.reset();
  }
  {
    auto& c = NAVER_REUTERS_CODE_CACHE();
    std::lock_guard lock(c.mutex);
    c.codes.clear();
  }
}

void set_naver_timeout_for_tests(double seconds) {
  // Zero or a negative value restores the default.
  g_naver_timeout = seconds > 0 ? seconds : NAVER_TIMEOUT_SECONDS;
}
double naver_timeout() {
  return g_naver_timeout;
}

}  // namespace detail

namespace {

// ---------------------------------------------------------------- small helpers

std::string fmt(double v, std::string_view spec) {
  return numfmt::format(v, spec);
}

// Rejects NaN and infinity as well as an empty optional.
bool present(const std::optional<double>& v) {
  return v.has_value() && std::isfinite(*v);
}

// The value as its text shows it, rounded to `decimals` the way the text is, so that a rule on
// the number and the user reading the text see the same figure.
std::optional<double> as_shown(const std::optional<double>& v, int decimals) {
  if (!present(v)) return std::nullopt;
  // 14.996 with two decimals gives "15.00" and so 15: a rule "below 15" then agrees with the text.
  // The format must stay free of grouping commas and a plus sign, which from_chars does not read.
  const std::string text = fmt(*v, "." + std::to_string(decimals) + "f");
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}
// For the formatters that take a plain double, and for table columns, where NaN marks an empty
// cell.
double or_nan(const std::optional<double>& v) {
  return present(v) ? *v : NaN;
}

// A JSON member as text: strings as they are, numbers in their JSON form, "" for null or absent.
std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return "";
  const json& v = obj[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number() || v.is_boolean()) return v.dump();
  // Arrays and objects end here. `reading` lets this error through unchanged, so the key's name
  // reaches the message.
  throw std::runtime_error(std::string("예상하지 못한 값의 형식: ") + key);
}

const json& member(const json& obj, const char* key) {
  static const json* null_json = new json();
  // The const operator[] must not be asked for an absent key, so contains comes first. The result
  // refers into `obj`, which has to outlive it.
  if (!obj.is_object() || !obj.contains(key)) return *null_json;
  return obj[key];
}

std::string trim(std::string_view s) {
  return utf8text::trim(s);
}

std::string not_readable(std::string_view service) {
  return "응답의 형식이 올바르지 않습니다 (" + std::string(service) + ")";
}

// Runs a reader of one source's answer; a value of an unexpected JSON type is the source's
// failure, told in Korean like the others.
template <class Read>
auto reading(std::string_view service, Read read) {
  // Only JSON type errors are reworded; HTTP failures and the errors of text_of keep their own
  // text.
  try {
    return read();
  } catch (const json::exception&) {
    throw std::runtime_error(not_readable(service));
  }
}

// GET of a Naver JSON API with its header and time-out; any failure throws.
json naver_json(std::string_view service, const std::string& path, http::Params query = {}) {
  http::Options opt;
  opt.query = std::move(query);
  opt.headers = {{"User-Agent", "Mozilla/5.0"}};
  opt.timeout = detail::naver_timeout();
  http::Response r = http::get(sources::url(service, path), opt);
  // Comes before parsing, so an error page is reported by its status and not as an unreadable
  // answer.
  r.raise_for_status();
  // Without exceptions a broken body comes back as discarded, and the next line turns it into the
  // common Korean text.
  json body = json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) throw std::runtime_error(not_readable(service));
  return body;
}

// ---------------------------------------------------------------- the annual financial summary

// The Korean company's annual summary through the market-data reader ("Date" column of
// YYYY-MM-DD texts, numeric columns as texts). A row with a date that cannot be read throws.
AnnualSummary read_annual_summary(const std::string& code) {
  const market_data::Table t = market_data::reader().annual_financial_summary(code);
  AnnualSummary s;
  const auto di = t.index_of("Date");
  // No date column or no rows means no data for this company, which is not a failure.
  if (!di || t.rows.empty()) return s;
  static const RE2* iso = new RE2(R"((\d{4})-(\d{2})-(\d{2}))");
  for (const auto& r : t.rows) {
    int y = 0;
    unsigned m = 0, d = 0;
    // A partial match, so a text with a time after the date is accepted too.
    if (*di >= r.size() || !RE2::PartialMatch(r[*di], *iso, &y, &m, &d)) throw std::runtime_error("날짜 형식 오류");
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    // Rejects dates that have the right form but do not exist, such as 2023-02-30.
    if (!ymd.ok()) throw std::runtime_error("날짜 형식 오류");
    s.dates.push_back(std::chrono::sys_days{ymd});
  }
  for (size_t c = 0; c < t.columns.size(); ++c) {
    if (c == *di) continue;
    std::vector<double> col;
    col.reserve(t.rows.size());
    // Every column gets exactly one value per row, NaN for a short row or an unreadable cell, so
    // that an index into `dates` fits each column.
    for (const auto& r : t.rows) col.push_back(c < r.size() ? or_nan(_naver_num(std::string_view(r[c]))) : NaN);
    s.columns.emplace_back(t.columns[c], std::move(col));
  }
  return s;
}

// An unknown column, a row beyond the end and a NaN cell all give nothing, so callers need no
// separate checks.
std::optional<double> cell(const AnnualSummary& s, std::string_view column, size_t row) {
  const std::vector<double>* c = s.column(column);
  if (!c || row >= c->size() || std::isnan((*c)[row])) return std::nullopt;
  return (*c)[row];
}

std::string pct(const std::optional<double>& v, const char* spec) {
  return present(v) ? fmt(*v, spec) + "%" : std::string("-");
}
std::string times(const std::optional<double>& v) {
  return present(v) ? fmt(*v, ".2f") + "배" : std::string("-");
}

// The growth rate of the last two of `values` ((last / previous − 1) × 100), or nothing.
std::optional<double> growth_rate(const std::vector<double>& values) {
  // With 100 and then 120 the answer is 20. A previous value of zero or less gives nothing, as
  // does NaN, which is why the test below is written as a negation.
  if (values.size() < 2) return std::nullopt;
  const double prev = values[values.size() - 2];
  const double last = values.back();
  if (!(prev > 0)) return std::nullopt;
  return (last / prev - 1) * 100;
}

}  // namespace

// Works only on what it is given: the capitalisation and the current year come in as arguments, so
// the same input gives the same record on any day.
std::optional<Fundamentals> _kr_fundamentals_from(const AnnualSummary& s, Cap cap, int current_year) {
  if (s.empty()) return std::nullopt;
  // Without one of these three columns there is no record at all; any other missing column costs
  // only its own figure.
  for (const char* need : {"PER(배)", "부채비율", "매출액"})
    if (!s.column(need)) return std::nullopt;

  // Rows of the current calendar year hold forecasts: the figures come from the years before.
  std::vector<size_t> kept;
  // With 2025 as the current year, rows for 2022 to 2025 leave 2022 to 2024, and the figures come
  // from 2024.
  for (size_t i = 0; i < s.dates.size(); ++i)
    if (static_cast<int>(std::chrono::year_month_day{s.dates[i]}.year()) < current_year) kept.push_back(i);
  // When no earlier year is there, all rows are used, so a company with only current figures still
  // gets a record.
  if (kept.empty())
    for (size_t i = 0; i < s.dates.size(); ++i) kept.push_back(i);
  // The last row counts as the newest. Nothing here sorts the rows, so they must arrive in date
  // order.
  const size_t row = kept.back();
  const int year = static_cast<int>(std::chrono::year_month_day{s.dates[row]}.year());

  // Collects a column's readable values from the kept rows in their order, so the last is the
  // newest. `positive_only` also drops zero and negative figures, which would distort an average
  // PER.
  auto values_of = [&](std::string_view column, bool positive_only) {
    std::vector<double> out;
    for (size_t i : kept)
      if (auto v = cell(s, column, i); v && (!positive_only || *v > 0)) out.push_back(*v);
    return out;
  };

  Fundamentals f;
  f.기준 = std::to_string(year) + "년 연간 실적";
  // Zero counts as missing. The division turns won into units of 100 million won, the scale
  // _fmt_won is given here: 350,000,000,000,000 becomes 3,500,000.
  if (cap.first && std::isfinite(*cap.first) && *cap.first != 0)
    f.시가총액 = numfmt::_fmt_won(*cap.first / 100000000.0);
  if (cap.second && std::isfinite(*cap.second) && *cap.second != 0) f.발행주식수 = fmt(*cap.second, ",.0f") + "주";
  f.매출액 = numfmt::_fmt_won(or_nan(cell(s, "매출액", row)));
  f.영업이익 = numfmt::_fmt_won(or_nan(cell(s, "영업이익(발표기준)", row)));
  f.순이익 = numfmt::_fmt_won(or_nan(cell(s, "당기순이익", row)));
  const auto eps = cell(s, "EPS(원)", row);
  f.EPS = eps ? fmt(*eps, ",.0f") + "원" : "-";
  const auto per = cell(s, "PER(배)", row);
  f.PER = times(per);
  // Fields ending in 값 hold the number behind the text of the same name, rounded with the same
  // number of decimals.
  f.PER값 = as_shown(per, 2);
  f.PBR = times(cell(s, "PBR(배)", row));
  f.PBR값 = as_shown(cell(s, "PBR(배)", row), 2);
  const auto margin = cell(s, "영업이익률", row);
  f.영업이익률 = pct(margin, ".1f");
  f.영업이익률값 = as_shown(margin, 1);
  f.순이익률 = pct(cell(s, "순이익률", row), ".1f");
  f.ROE = pct(cell(s, "ROE(%)", row), ".1f");
  f.ROA = pct(cell(s, "ROA(%)", row), ".1f");
  f.부채비율 = pct(cell(s, "부채비율", row), ".1f");
  f.배당수익률 = pct(cell(s, "현금배당수익률", row), ".2f");
  f.배당수익률값 = as_shown(cell(s, "현금배당수익률", row), 2);

  std::vector<double> pers = values_of("PER(배)", true);
  // Keeps the five newest; with fewer, the mean is taken over those there are.
  if (pers.size() > 5) pers.erase(pers.begin(), pers.end() - 5);
  // PERs of 10, 12, 8, 10 and 15 have the mean 11; the newest, 15, is 36% above it and is labelled
  // "평균보다 비쌈". The newest year is part of its own mean, so at least two values are needed for a
  // comparison.
  if (per && pers.size() >= 2) {
    double mean = 0;
    for (double v : pers) mean += v;
    mean /= static_cast<double>(pers.size());
    const double gap = (*per / mean - 1) * 100;
    // Exactly 10% in either direction still counts as similar.
    const char* label = gap > 10 ? "평균보다 비쌈" : gap < -10 ? "평균보다 저평가" : "평균과 비슷한 수준";
    f.PER비교 = "최근 5개년 평균 PER " + fmt(mean, ".1f") + "배 대비 " + (gap >= 0 ? "+" : "") + fmt(gap, ".0f") +
                "% (" + label + ")";
  }

  const std::vector<double> debt = values_of("부채비율", false);
  // The ratio before must be positive, or a relative rise has no meaning.
  if (debt.size() >= 2 && debt[debt.size() - 2] > 0) {
    const double prev = debt[debt.size() - 2], latest = debt.back();
    // A rise by more than 15% of the earlier ratio, not by 15 points: from 80 the limit is 92, so
    // 95 warns and 90 does not.
    if (latest > prev * 1.15)
      f.재무경고 = "부채비율 전년 " + fmt(prev, ".0f") + "%→" + fmt(latest, ".0f") + "%로 상승 — 재무 부담 증가 추이";
  }
  // Left unset when there are fewer than two readable years or the earlier revenue is not
  // positive.
  if (const auto g = growth_rate(values_of("매출액", false))) {
    f.매출성장률 = fmt(*g, "+.1f") + "%";
    f.매출성장률값 = as_shown(g, 1);
  }
  return f;
}

std::optional<Fundamentals> _load_kr_fundamentals(const std::string& code) {
  const AnnualSummary s = read_annual_summary(code);
  // Checked here although _kr_fundamentals_from checks it too: its arguments are evaluated first,
  // and this keeps the listing from being read for a company without a summary.
  if (s.empty()) return std::nullopt;
  return _kr_fundamentals_from(s, get_market_cap_krx(code),
                               static_cast<int>(std::chrono::year_month_day{today_local()}.year()));
}

// ---------------------------------------------------------------- market capitalisation

Cap get_market_cap_krx(const std::string& code) {
  auto& cache = detail::MARKET_CAP_CACHE();
  {
    // Held for the lookup only; the listing is read without the lock, so two first callers may
    // both read it.
    std::lock_guard lock(cache.mutex);
    if (cache.caps) {
      auto it = cache.caps->find(code);
      // Once the listing is loaded, an unknown code gives an empty pair without another read.
      return it == cache.caps->end() ? Cap{} : it->second;
    }
  }
  try {
    const market_data::Table t = market_data::reader().listing("KRX");
    const auto ci = t.index_of("Code"), mi = t.index_of("Marcap"), si = t.index_of("Stocks");
    if (!ci || t.rows.empty()) return {};  // not a listing: try again next time
    std::map<std::string, Cap> caps;
    for (const auto& r : t.rows) {
      if (*ci >= r.size()) continue;
      // A missing column or a short row leaves that half empty; the other half is still used.
      Cap c;
      if (mi && *mi < r.size()) c.first = _naver_num(std::string_view(r[*mi]));
      if (si && *si < r.size()) c.second = _naver_num(std::string_view(r[*si]));
      // If a code appears twice, the later row wins.
      caps[trim(r[*ci])] = c;
    }
    // Looked up before the map is moved into the cache.
    Cap answer;
    if (auto it = caps.find(code); it != caps.end()) answer = it->second;
    std::lock_guard lock(cache.mutex);
    cache.caps = std::move(caps);
    return answer;
  } catch (const std::exception&) {
    // A failure is not stored, so the next call tries again. The caller sees the same empty pair
    // as for an unknown code.
    return {};
  }
}

// ---------------------------------------------------------------- numbers and Naver tables

std::optional<double> _naver_num(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ',') s += c;
  s = trim(s);
  if (s.empty() || s == "-") return std::nullopt;
  const char* begin = s.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // The whole text must be consumed, so "12%" is refused. strtod also accepts "inf" and "nan" and
  // overflows "1e999" to infinity; the finite test turns all three away.
  if (end != begin + s.size() || !std::isfinite(v)) return std::nullopt;
  // strtod also reads hexadecimal numbers; a figure is decimal.
  if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
  return v;
}

// The same reading for a JSON value. A std::string converts to json as well as to
// std::string_view, so callers with text pass a std::string_view explicitly to settle the
// overload.
std::optional<double> _naver_num(const json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (value.is_string()) return _naver_num(std::string_view(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// Reduces each titled row to its newest period. A later row with the same title replaces the
// earlier one.
std::map<std::string, NaverAnnualCell> _parse_naver_finance_annual(const json& rows) {
  std::map<std::string, NaverAnnualCell> out;
  if (!rows.is_array()) return out;
  for (const json& row : rows) {
    if (!row.is_object()) continue;
    const std::string title = text_of(row, "title");
    const json& cols = member(row, "columns");
    // Rows without columns are skipped, so begin() below refers to a real entry.
    if (title.empty() || !cols.is_object() || cols.empty()) continue;
    // Period labels are compared as text, which gives time order as long as they are written
    // alike, year first: "2023.12" sorts before "2024.12".
    auto latest = cols.begin();
    for (auto it = cols.begin(); it != cols.end(); ++it)
      if (it.key() > latest.key()) latest = it;
    NaverAnnualCell c;
    // Two readings of the same period: the figure as reported, used for ratios, and the won
    // amount, used for money.
    c.value = _naver_num(member(latest.value(), "value"));
    c.krw = _naver_num(member(latest.value(), "krw"));
    c.period = latest.key();
    out[title] = c;
  }
  return out;
}

// ---------------------------------------------------------------- Naver symbol

std::string _resolve_naver_reuters_code(const std::string& ticker) {
  auto& cache = detail::NAVER_REUTERS_CODE_CACHE();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.codes.find(ticker); it != cache.codes.end()) return it->second;
  }
  std::string answer = ticker;
  try {
    const json body = naver_json("naver_ac", "/ac", {{"q", ticker}, {"target", "stock,index,marketindicator"}});
    const json& items = member(body, "items");
    if (items.is_array()) {
      const std::string want = utf8text::to_lower(ticker);
      for (const json& it : items) {
        if (!it.is_object()) continue;
        // The search also returns near matches and Korean listings. Only the exact code counts,
        // whatever its case, and Korean items are passed over.
        if (utf8text::to_lower(text_of(it, "code")) != want || text_of(it, "nationCode") == "KOR") continue;
        const std::string rc = text_of(it, "reutersCode");
        // A match without a Reuters code ends the search too, with the ticker as the answer.
        answer = rc.empty() ? ticker : rc;
        break;
      }
    }
  } catch (const std::exception&) {
    answer = ticker;
  }
  std::lock_guard lock(cache.mutex);
  // The fallback answer is stored like a found one, so the search is not repeated for this ticker
  // until the caches are cleared.
  cache.codes[ticker] = answer;
  return answer;
}

// ---------------------------------------------------------------- translation

std::string _translate_to_korean(const std::string& text) {
  if (text.empty()) return text;
  try {
    Translator t = translator();
    // Without a translator the text comes back as it was.
    if (!t) return text;
    std::string out;
    // The pieces are joined without a separator. If one of them throws, the partial result is
    // dropped and the whole English text returned, so languages are not mixed.
    for (const std::string& piece : detail::utf8_pieces(text, 1800)) out += t(piece, "en", "ko");
    return out;
  } catch (const std::exception&) {
    return text;
  }
}

// ---------------------------------------------------------------- US fundamentals, Naver

namespace {

// Naver's summary cut to a short description: sentences split at line-break tags and ". ",
// rejoined, cut to 200 characters, ending in ".".
std::optional<std::string> naver_tagline(const std::string& summary) {
  if (summary.empty()) return std::nullopt;
  // Matches <br>, <BR/> and <br /> alike.
  static const RE2* br = new RE2("(?i)<br\\s*/?>");
  std::string s = summary;
  RE2::GlobalReplace(&s, *br, "\n");
  std::vector<std::string> parts;
  size_t start = 0;
  auto push = [&](std::string_view piece) {
    std::string t = trim(piece);
    if (!t.empty()) parts.push_back(std::move(t));
  };
  // "A. B<br>C" yields the parts A, B and C and ends as "A. B. C." A point inside a number such as
  // 3.5 does not split, because no blank follows it.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\n') {
      push(std::string_view(s).substr(start, i - start));
      start = ++i;
    } else if (s.compare(i, 2, ". ") == 0) {
      push(std::string_view(s).substr(start, i - start));
      start = i += 2;
    } else {
      ++i;
    }
  }
  push(std::string_view(s).substr(start));
  if (parts.empty()) return std::nullopt;
  // A sentence that already ends in a full stop (the usual "…다.<br>") is joined by a blank
  // alone, so the description never shows "..".
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += joined.back() == '.' ? " " : ". ";
    joined += parts[i];
  }
  std::string cut = detail::utf8_prefix(joined, 200);
  // The cut may fall inside a sentence, so the full stop is added after cutting; the result can be
  // one character longer than the limit.
  if (cut.empty() || cut.back() != '.') cut += ".";
  return cut;
}

std::string usd2(double v) {
  return fmt(v, ",.2f");
}

// The Yahoo EPS text and 52-week range of an information record.
std::string yahoo_eps(const nlohmann::ordered_json& info);
Fundamentals::Text yahoo_range(const nlohmann::ordered_json& info);

}  // namespace

// The overview is required: its failure is the caller's failure. The annual table and the
// consensus are extras whose loss only leaves their fields empty.
std::optional<Fundamentals> _load_us_fundamentals_naver(const std::string& ticker) {
  return reading("naver_stock_api", [&]() -> std::optional<Fundamentals> {
    const std::string seg = detail::path_segment(_resolve_naver_reuters_code(ticker));
    const json ov = naver_json("naver_stock_api", "/stock/" + seg + "/overview");
    // No company name means that Naver does not know the ticker; returning nothing sends
    // _load_us_fundamentals to Yahoo.
    if (!ov.is_object() || ov.empty() || text_of(ov, "companyName").empty()) return std::nullopt;

    std::map<std::string, NaverAnnualCell> annual;
    std::optional<double> growth;
    try {
      const json fin = naver_json("naver_stock_api", "/stock/" + seg + "/finance/annual");
      const json& rows = member(fin, "rowList");
      annual = _parse_naver_finance_annual(rows);
      // A separate try, so that an odd revenue row costs only the growth rate and not the annual
      // figures parsed just before.
      try {
        if (rows.is_array())
          for (const json& row : rows) {
            if (!row.is_object() || text_of(row, "title") != "매출액") continue;
            const json& cols = member(row, "columns");
            if (!cols.is_object()) break;
            std::vector<std::string> labels;
            for (auto it = cols.begin(); it != cols.end(); ++it) labels.push_back(it.key());
            // Sorted as text, like the periods above, so the last two labels are the newest year
            // and the one before it.
            std::sort(labels.begin(), labels.end());
            if (labels.size() >= 2) {
              const auto latest = _naver_num(member(cols[labels.back()], "value"));
              const auto prev = _naver_num(member(cols[labels[labels.size() - 2]], "value"));
              // 120 after 100 gives 20; a zero year before gives no rate.
              if (latest && prev && *prev != 0) growth = (*latest / *prev - 1) * 100;
            }
            // Only the first revenue row is looked at.
            break;
          }
      } catch (const std::exception&) {
        growth.reset();
      }
    } catch (const std::exception&) {
      annual.clear();
    }

    json consensus;
    try {
      // member refers into the temporary answer, so its result is copied into `consensus` within
      // this one statement; a reference kept beyond it would dangle.
      consensus = member(naver_json("naver_stock_api", "/stock/" + seg + "/integration"), "consensusInfo");
    } catch (const std::exception&) {
      consensus = json();
    }

    // The pointers lead into `annual`, which must not change from here on. Null means that the
    // table has no such row.
    auto row = [&](const char* title) -> const NaverAnnualCell* {
      auto it = annual.find(title);
      return it == annual.end() ? nullptr : &it->second;
    };
    const NaverAnnualCell* rev = row("매출액");
    const NaverAnnualCell* ebit = row("EBIT");
    const NaverAnnualCell* net = row("당기순이익");
    const NaverAnnualCell* per = row("PER");
    const NaverAnnualCell* pbr = row("PBR");
    const NaverAnnualCell* roa = row("ROA");
    const NaverAnnualCell* dy = row("배당수익률");
    auto krw = [](const NaverAnnualCell* c) { return c ? c->krw : std::nullopt; };
    auto val = [](const NaverAnnualCell* c) { return c ? c->value : std::nullopt; };

    Fundamentals f;
    // The revenue row names the period of the record; without it the text only says "최근".
    f.기준 = "연간 실적 기준(" + (rev ? rev->period : std::string("최근")) + ")";

    const json& listed = member(ov, "stockItemListedInfo");
    const std::string mv_krw = text_of(listed, "marketValueKrw");
    // Naver's ready won text is preferred and shown as received; the full value, formatted in
    // dollars, steps in when it is empty.
    if (!mv_krw.empty()) {
      f.시가총액 = mv_krw;
    } else if (auto full = _naver_num(member(listed, "marketValueFull"))) {
      f.시가총액 = numfmt::_fmt_usd(*full);
    }
    f.매출액 = numfmt::_fmt_won(or_nan(krw(rev)));
    f.영업이익 = numfmt::_fmt_won(or_nan(krw(ebit)));
    f.순이익 = numfmt::_fmt_won(or_nan(krw(net)));
    // This exact "-" is what _load_us_fundamentals tests to fill in the EPS from Yahoo.
    f.EPS = "-";
    f.PER = times(val(per));
    f.PER값 = as_shown(val(per), 2);
    f.PBR = times(val(pbr));
    f.PBR값 = as_shown(val(pbr), 2);
    // Both amounts are in won, so the currency cancels out: 30 of 120 gives 25. Missing or zero
    // revenue gives nothing, shown as "-".
    auto margin = [&](const NaverAnnualCell* part) -> std::optional<double> {
      const auto p = krw(part), r = krw(rev);
      if (!present(p) || !present(r) || *r == 0) return std::nullopt;
      return *p / *r * 100;
    };
    f.영업이익률 = pct(margin(ebit), ".1f");
    f.영업이익률값 = as_shown(margin(ebit), 1);
    f.순이익률 = pct(margin(net), ".1f");
    f.ROE = "-";
    f.ROA = pct(val(roa), ".1f");
    f.부채비율 = "-";
    f.배당수익률 = pct(val(dy), ".2f");
    f.배당수익률값 = as_shown(val(dy), 2);

    std::vector<std::string> parts;
    if (present(val(per))) parts.push_back("PER " + fmt(*val(per), ".1f") + "배(연간 기준, " + per->period + ")");
    const std::string recomm = text_of(consensus, "recommMean");
    // The rating is shown in its received form; the number serves only to leave out a zero or
    // unreadable one.
    if (auto r = _naver_num(member(consensus, "recommMean")); !recomm.empty() && r && *r != 0)
      parts.push_back("애널리스트 평균 투자의견 " + recomm + "(1=매수 강력~5=매도 강력 척도)");
    if (auto mean = _naver_num(member(consensus, "priceTargetMean")); mean && *mean != 0) {
      const double low = _naver_num(member(consensus, "priceTargetLow")).value_or(0);
      const double high = _naver_num(member(consensus, "priceTargetHigh")).value_or(0);
      parts.push_back("애널리스트 평균 목표주가 $" + usd2(*mean) + " (범위 $" + usd2(low) + "~$" + usd2(high) + ")");
    }
    if (!parts.empty()) {
      std::string joined;
      for (size_t i = 0; i < parts.size(); ++i) joined += (i ? " / " : "") + parts[i];
      f.PER비교 = joined;
    }
    if (growth) {
      f.매출성장률 = fmt(*growth, "+.1f") + "%";
      f.매출성장률값 = as_shown(growth, 1);
    }
    f.태그라인 = naver_tagline(text_of(ov, "summary"));

    // Each entry is added only when it has a value, in this order.
    const json& sm = member(ov, "summaries");
    if (const std::string v = text_of(sm, "nation"); !v.empty()) f.메타.emplace_back("국가", v);
    if (auto e = _naver_num(member(sm, "employees")); e && *e != 0)
      f.메타.emplace_back("임직원수", fmt(*e, ",.0f") + "명");
    if (const std::string v = text_of(sm, "representativeName"); !v.empty()) f.메타.emplace_back("대표", v);
    if (const std::string v = text_of(sm, "url"); !v.empty()) f.메타.emplace_back("웹사이트", v);

    if (const std::string v = text_of(member(ov, "industry"), "industryGroupKor"); !v.empty()) f.산업 = v;
    return f;
  });
}

// ---------------------------------------------------------------- US fundamentals, Yahoo

namespace {

using ojson = nlohmann::ordered_json;

// A figure of the information record; missing, null, "N/A" or not a number count as missing.
std::optional<double> ynum(const ojson& info, const char* key) {
  if (!info.is_object() || !info.contains(key)) return std::nullopt;
  const ojson& v = info[key];
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "N/A") return std::nullopt;
    // Read with the rules for Naver's figures, so grouping commas are accepted.
    return _naver_num(std::string_view(s));
  }
  return std::nullopt;
}

std::string ytext(const ojson& info, const char* key) {
  if (!info.is_object() || !info.contains(key)) return "";
  const ojson& v = info[key];
  // "N/A" counts as no text, as it does in ynum.
  if (v.is_string()) return v.get<std::string>() == "N/A" ? "" : v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

std::string yahoo_eps(const ojson& info) {
  const auto eps = ynum(info, "trailingEps");
  return eps ? "$" + usd2(*eps) : "-";
}

Fundamentals::Text yahoo_range(const ojson& info) {
  const auto lo = ynum(info, "fiftyTwoWeekLow"), hi = ynum(info, "fiftyTwoWeekHigh");
  // Without the high the range would read "$x ~ $nan".
  if (!lo || !hi) return std::nullopt;
  return "$" + usd2(*lo) + " ~ $" + usd2(*hi);
}

// Keeps the first two sentences of the summary and translates them, so the translator gets a short
// text. If translation fails, the English sentences stand.
Fundamentals::Text yahoo_tagline(const ojson& info) {
  std::string s = ytext(info, "longBusinessSummary");
  // Line breaks become blanks first, so a sentence ending at a line's end is also found by the
  // search for ". ".
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t p; (p = s.find(". ", start)) != std::string::npos; start = p + 2)
    if (std::string t = trim(std::string_view(s).substr(start, p - start)); !t.empty()) parts.push_back(t);
  if (std::string t = trim(std::string_view(s).substr(start)); !t.empty()) parts.push_back(t);
  if (parts.empty()) return std::nullopt;
  std::string d = parts[0];
  // Splitting drops the stop between the two sentences, so it is put back here. The trailing stops
  // go next and one is added, whatever the source ended with.
  if (parts.size() > 1) d += ". " + parts[1];
  while (!d.empty() && d.back() == '.') d.pop_back();
  d += ".";
  return _translate_to_korean(d);
}

}  // namespace

// Fills the same record from Yahoo's information alone. No client, or an answer that is not an
// object, gives nothing; a failing read throws.
std::optional<Fundamentals> _load_us_fundamentals_yahoo(const std::string& ticker) {
  return reading("yahoo", [&]() -> std::optional<Fundamentals> {
    auto client = yahoo_client();
    if (!client) return std::nullopt;
    const ojson info = client->info(ticker);
    if (!info.is_object()) return std::nullopt;

    Fundamentals f;
    f.기준 = "최근 실적 기준(TTM)";
    f.시가총액 = numfmt::_fmt_usd(or_nan(ynum(info, "marketCap")));
    f.매출액 = numfmt::_fmt_usd(or_nan(ynum(info, "totalRevenue")));
    f.영업이익 = "-";
    f.순이익 = numfmt::_fmt_usd(or_nan(ynum(info, "netIncomeToCommon")));
    f.EPS = yahoo_eps(info);
    f.PER = times(ynum(info, "trailingPE"));
    f.PER값 = as_shown(ynum(info, "trailingPE"), 2);
    f.PBR = times(ynum(info, "priceToBook"));
    f.PBR값 = as_shown(ynum(info, "priceToBook"), 2);
    auto ratio = [&](const char* key) {
      // Ratios arrive as fractions: 0.253 becomes "25.3%". The number for 영업이익률값 is scaled before
      // rounding, so it matches that text.
      const auto v = ynum(info, key);
      return v ? fmt(*v * 100, ".1f") + "%" : std::string("-");
    };
    f.영업이익률 = ratio("operatingMargins");
    if (const auto m = ynum(info, "operatingMargins")) f.영업이익률값 = as_shown(*m * 100, 1);
    f.순이익률 = ratio("profitMargins");
    f.ROE = ratio("returnOnEquity");
    f.ROA = "-";
    f.부채비율 = "-";
    // Unlike the ratios above, the dividend yield is taken as a percentage already and is not
    // multiplied.
    f.배당수익률 = pct(ynum(info, "dividendYield"), ".2f");
    f.배당수익률값 = as_shown(ynum(info, "dividendYield"), 2);

    std::vector<std::string> parts;
    const auto tpe = ynum(info, "trailingPE"), fpe = ynum(info, "forwardPE");
    // Needs both figures and neither of them zero. Equal values fall to the second wording.
    if (tpe && fpe && *tpe != 0 && *fpe != 0)
      parts.push_back("현재 PER " + fmt(*tpe, ".1f") + "배 → 향후 예상 PER " + fmt(*fpe, ".1f") + "배 (" +
                      (*fpe < *tpe ? "이익 성장 기대(포워드 PER이 더 낮음)" : "이익 둔화 예상(포워드 PER이 더 높음)") +
                      ")");
    auto peg = ynum(info, "trailingPegRatio");
    // Zero counts as missing here, so the older key is tried then too.
    if (!peg || *peg == 0) peg = ynum(info, "pegRatio");
    // 0.85 reads "저평가권", 1 and 2 still "적정 수준", 2.01 "고평가권".
    if (peg && *peg != 0)
      parts.push_back("PEG(이익성장 대비 PER) " + fmt(*peg, ".2f") + " → 통상 1 미만 저평가, 2 초과 고평가로 봄 (" +
                      (*peg < 1    ? "저평가권"
                       : *peg <= 2 ? "적정 수준"
                                   : "고평가권") +
                      ")");
    if (!parts.empty()) {
      std::string joined;
      for (size_t i = 0; i < parts.size(); ++i) joined += (i ? " / " : "") + parts[i];
      f.PER비교 = joined;
    }
    f._52주범위 = yahoo_range(info);
    // Also a fraction: 0.061 gives "+6.1%" and 6.1.
    if (auto g = ynum(info, "revenueGrowth")) {
      f.매출성장률 = fmt(*g * 100, "+.1f") + "%";
      f.매출성장률값 = as_shown(*g * 100, 1);
    }
    // Warns only on a negative cash flow; a missing one says nothing.
    if (auto fcf = ynum(info, "freeCashflow"); fcf && *fcf < 0)
      f.재무경고 = "잉여현금흐름(FCF) 마이너스(" + numfmt::_fmt_usd(*fcf) + ") — 영업으로 현금을 까먹는 상태";
    f.태그라인 = yahoo_tagline(info);
    if (const std::string v = ytext(info, "country"); !v.empty()) f.메타.emplace_back("국가", v);
    if (auto e = ynum(info, "fullTimeEmployees"); e && *e != 0) f.메타.emplace_back("임직원수", fmt(*e, ",.0f") + "명");
    if (const std::string v = ytext(info, "website"); !v.empty()) f.메타.emplace_back("웹사이트", v);
    if (const std::string v = ytext(info, "sector"); !v.empty()) f.섹터 = v;
    if (const std::string v = ytext(info, "industry"); !v.empty()) f.산업 = v;
    return f;
  });
}

// Tries Naver first and Yahoo second. Nothing comes back only when neither source failed and
// neither knows the ticker.
std::optional<Fundamentals> _load_us_fundamentals(const std::string& ticker) {
  std::optional<Fundamentals> f;
  // Kept so that a later failure of Yahoo can report both reasons, and so that "unknown to Yahoo"
  // does not hide that Naver could not be asked.
  std::string naver_failure;
  try {
    f = _load_us_fundamentals_naver(ticker);
  } catch (const std::exception& e) {
    naver_failure = e.what();
  }
  if (!f) {
    // Where Naver knows nothing or fails, Yahoo's record; failing both, both reasons.
    try {
      f = _load_us_fundamentals_yahoo(ticker);
    } catch (const std::exception& e) {
      throw std::runtime_error(naver_failure.empty() ? std::string(e.what()) : naver_failure + " / " + e.what());
    }
    // Yahoo answered but knows nothing, while Naver failed: that is a failure and not an unknown
    // company, so Naver's reason is thrown.
    if (!f && !naver_failure.empty()) throw std::runtime_error(naver_failure);
    return f;
  }
  // An extra step for a Naver record, which comes without EPS and range. Any failure here is
  // swallowed, because the record is already usable.
  try {
    // Only EPS and the range are taken: the description is not translated for this.
    if (auto client = yahoo_client()) {
      const ojson info = client->info(ticker);
      // Only gaps are filled; what Naver supplied is not overwritten.
      if (f->EPS == "-") {
        const std::string eps = yahoo_eps(info);
        if (eps != "-") f->EPS = eps;
      }
      if (!f->_52주범위)
        if (auto r = yahoo_range(info)) f->_52주범위 = r;
    }
  } catch (const std::exception&) {
    // The Naver record stands as it is.
  }
  return f;
}

std::optional<Fundamentals> load_company_fundamentals(const StockCode& code) {
  // Every code that is not a KRX code takes the US path.
  if (code.is_krx()) return _load_kr_fundamentals(code.text());
  return _load_us_fundamentals(code.text());
}

// For callers that need no reason: a failed source and an unknown company look the same here.
std::optional<Fundamentals> get_company_fundamentals(const StockCode& code) {
  try {
    return load_company_fundamentals(code);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- WiseReport description

std::optional<std::string> load_kr_company_overview(const std::string& code) {
  auto& cache = detail::KR_OVERVIEW_CACHE();
  // Turns a stored entry into the result or the exception. Cached and fresh entries both pass
  // through it, so repeated calls behave alike.
  auto answer_of = [](const detail::KrOverview& item) {
    if (!item.failure.empty()) throw std::runtime_error(item.failure);
    return item.text;
  };
  {
    std::lock_guard lock(cache.mutex);
    // This may throw while the lock is held; the guard releases it on the way out.
    if (auto known = cache.items.get(code)) return answer_of(*known);
  }
  detail::KrOverview answer;
  try {
    http::Options opt;
    opt.query = {{"cmp_cd", code}};
    opt.headers = {{"User-Agent", "Mozilla/5.0 AppleWebKit/537.36 Edg/122.0.0.0"}};
    opt.timeout = detail::naver_timeout();
    http::Response r = http::get(sources::url("wisereport", "/v2/company/c1010001.aspx"), opt);
    r.raise_for_status();
    // UTF-8 whatever the page declares.
    static const RE2* block = new RE2("(?s)<div class=\"cmp_comment\">(.*?)</div>");
    // After "li" comes either ">" or a blank with attributes, so tags such as <link> do not match.
    static const RE2* item = new RE2("(?s)<li(?:\\s[^>]*)?>(.*?)</li>");
    std::string content;
    if (RE2::PartialMatch(r.body, *block, &content)) {
      // `rest` points into `content` and moves forward with each match, so `content` must stay
      // unchanged during the loop.
      re2::StringPiece rest(content);
      std::string li;
      std::string joined;
      while (RE2::FindAndConsume(&rest, *item, &li)) {
        // Tags go before entities are decoded; the other way round, an escaped "&lt;" in the text
        // could be taken for the start of a tag.
        std::string t = trim(detail::decode_html_entities(detail::strip_tags(li)));
        if (t.empty()) continue;
        if (!joined.empty()) joined += " ";
        joined += t;
      }
      // A page without a description leaves both fields empty, and that too is stored as the
      // answer.
      if (!joined.empty()) answer.text = joined;
    }
  } catch (const std::exception& e) {
    answer = {std::nullopt, e.what()};
    // An empty reason would read as success in answer_of, so a failure must have some text.
    if (answer.failure.empty()) answer.failure = "알 수 없는 오류";
  }
  std::lock_guard lock(cache.mutex);
  cache.items.put(code, answer);
  return answer_of(answer);
}

std::optional<std::string> get_kr_company_overview(const std::string& code) {
  try {
    return load_kr_company_overview(code);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- 회사분석.csv

std::filesystem::path COMPANY_ANALYSIS_PATH() {
  return storage::program_file("회사분석.csv");
}

// Reads the whole file on the first call and answers every code from memory afterwards, so edits
// to the file show only after the caches are cleared.
std::optional<CompanyAnalysis> load_company_analysis(const std::string& code) {
  auto& cache = detail::COMPANY_ANALYSIS_CACHE();
  auto answer_of = [&code](const std::map<std::string, CompanyAnalysis>& rows,
                           const std::string& failure) -> std::optional<CompanyAnalysis> {
    if (!failure.empty()) throw std::runtime_error(failure);
    auto it = rows.find(code);
    if (it == rows.end()) return std::nullopt;
    return it->second;
  };
  {
    std::lock_guard lock(cache.mutex);
    // Set after a failed read as well, in which case answer_of throws the stored reason again.
    if (cache.rows) return answer_of(*cache.rows, cache.failure);
  }
  std::map<std::string, CompanyAnalysis> rows;
  std::string failure;
  try {
    const std::filesystem::path p = COMPANY_ANALYSIS_PATH();
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, leaves no rows and no failure: the
    // user simply has no analysis.
    if (std::filesystem::exists(p, ec)) {
      const csv::Table t = csv::read_file(p);
      if (t.has("종목코드"))
        for (size_t i = 0; i < t.size(); ++i) {
          const std::string c = t.cell(i, "종목코드");
          if (c.empty()) continue;
          CompanyAnalysis a;
          // Fields keep the column order of the file. The row is indexed by header position, so it
          // must be at least as wide as the header.
          for (size_t k = 0; k < t.header.size(); ++k) a.fields.emplace_back(t.header[k], t.rows[i][k]);
          // A code listed twice keeps its last row.
          rows[c] = std::move(a);
        }
    }
  } catch (const std::exception& e) {
    // Rows read before the error are dropped, so a half-read file does not pass for a complete
    // one.
    rows.clear();
    failure = std::string("회사분석.csv를 읽지 못했습니다: ") + e.what();
  }
  std::lock_guard lock(cache.mutex);
  // Another thread may have stored its result during the read. The first one stays, so that all
  // callers answer from the same rows.
  if (!cache.rows) {
    cache.rows = std::move(rows);
    cache.failure = std::move(failure);
  }
  // Still under the lock, and from the cached rows, since the local ones may have been moved away;
  // the caller gets a copy.
  return answer_of(*cache.rows, cache.failure);
}

// Hides the reason: an unreadable file looks like a code without an analysis.
std::optional<CompanyAnalysis> get_company_analysis(const std::string& code) {
  try {
    return load_company_analysis(code);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace core
