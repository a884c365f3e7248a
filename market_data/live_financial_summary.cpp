// The annual financial summary of a Korean company: WiseReport's 주요재무정보 table (the source
// with every figure asked for), or Naver Finance's 기업실적분석 table on the stock's main page.
#include <algorithm>
#include <cctype>
#include <map>

#include "market_data/live_detail.h"
#include "market_data/live_html.h"
#include "platform/encoding.h"
#include "platform/sources.h"

namespace market_data::live {

namespace {

// These names serve twice: as the output columns, in this order, and as the row titles to_table
// looks up in the page.
const std::vector<std::string> COLUMNS = {
    "매출액", "영업이익(발표기준)", "당기순이익",     "영업이익률", "순이익률", "ROE(%)",
    "ROA(%)", "부채비율",           "현금배당수익률", "EPS(원)",    "PER(배)",  "PBR(배)"};

struct Period {
  int year;
  unsigned month;
  bool estimate;
};

// "2021/12(E)", "2026.12 (E)", "2024.12", "2018/12 (IFRS연결)".
std::optional<Period> parse_period(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += c;
  if (t.size() < 7) return std::nullopt;
  // Positions 0 to 3 are the year, 5 and 6 the month. With spaces removed, "2026.12 (E)" is
  // "2026.12(E)" and yields 2026, 12 and estimate. Checking the digits here keeps stoi below from
  // throwing on ordinary header text, which simply is no period.
  for (int i : {0, 1, 2, 3, 5, 6})
    if (t[static_cast<size_t>(i)] < '0' || t[static_cast<size_t>(i)] > '9') return std::nullopt;
  if (t[4] != '/' && t[4] != '.') return std::nullopt;
  Period p{std::stoi(t.substr(0, 4)), static_cast<unsigned>(std::stoi(t.substr(5, 2))),
           t.find("(E)") != std::string::npos};
  if (p.month < 1 || p.month > 12) return std::nullopt;
  return p;
}

std::string clean_title(std::string s) {
  // Sub-rows start with &nbsp;&nbsp; (text() collapses them to nothing); drop a leading '*'.
  while (!s.empty() && (s.front() == ' ' || s.front() == '*')) s.erase(s.begin());
  return s;
}

// The summary table as a grid: which columns are annual periods and the value rows by title.
struct Grid {
  // Shares its index with the cell lists below: cell i of a row belongs to annual[i]. The lists
  // also keep the cells of any later columns, so they can be longer than this.
  std::vector<Period> annual;
  std::map<std::string, std::vector<std::string>> values;  // title -> one cell per annual column
};

// `annual_label`: text the first header row's annual group starts with ("연간", "최근 연간 실적").
std::optional<Grid> read_grid(const GumboNode* table, const std::string& annual_label) {
  auto grid = html::rows(table);
  Grid g;
  std::vector<Period> periods;
  // Kept outside the loop because the group label can stand in an earlier row than the periods. A
  // label spanning 4 columns over 8 periods means that the first 4 are annual.
  size_t annual_count = 0;
  bool have_periods = false;
  for (const auto& row : grid) {
    // Rows count as header rows up to and including the first that contains a period; value rows
    // are read after it.
    if (!have_periods) {
      std::vector<Period> ps;
      for (const auto& c : row)
        if (auto p = parse_period(c.text)) ps.push_back(*p);
      for (const auto& c : row)
        if (c.header && c.text.starts_with(annual_label)) annual_count = static_cast<size_t>(c.colspan);
      if (!ps.empty()) {
        periods = std::move(ps);
        have_periods = true;
      }
      continue;
    }
    // A value row has its title in a header cell; a row that starts with a plain cell is skipped.
    if (row.empty() || !row[0].header) continue;
    std::string title = clean_title(row[0].text);
    std::vector<std::string> cells;
    for (size_t i = 1; i < row.size(); ++i) {
      std::string v = html::attr(row[i].node, "title");  // newer pages keep the value there
      if (v.empty()) v = row[i].text;
      cells.push_back(v);
    }
    // The first row with a given title wins, so a later row repeating it cannot replace its
    // figures.
    if (!title.empty() && !g.values.count(title)) g.values[title] = std::move(cells);
  }
  if (!have_periods) return std::nullopt;
  // With no label found, or a span wider than the periods, all periods are taken as annual.
  if (annual_count == 0 || annual_count > periods.size()) annual_count = periods.size();
  // Relies on the annual group standing left of any other periods.
  g.annual.assign(periods.begin(), periods.begin() + static_cast<long>(annual_count));
  return g;
}

// Builds one row per annual period: the date, the 12 figures and the estimate mark, 14 cells in
// all. A figure the page lacks becomes an empty cell, so the table's shape does not depend on the
// source.
Table to_table(const Grid& g, const std::map<std::string, std::string>& aliases, int current_year) {
  Table t;
  t.columns = {"Date"};
  t.columns.insert(t.columns.end(), COLUMNS.begin(), COLUMNS.end());
  t.columns.push_back("Estimate");
  // The exact title is tried before the alias, so a page that has both rows supplies the one the
  // column is named after.
  auto find_row = [&](const std::string& col) -> const std::vector<std::string>* {
    auto it = g.values.find(col);
    if (it != g.values.end()) return &it->second;
    auto a = aliases.find(col);
    if (a != aliases.end()) {
      it = g.values.find(a->second);
      if (it != g.values.end()) return &it->second;
    }
    return nullptr;
  };
  // The date is kept beside each row for sorting and dropped afterwards.
  std::vector<std::pair<core::Date, std::vector<std::string>>> rows;
  for (size_t i = 0; i < g.annual.size(); ++i) {
    const Period& p = g.annual[i];
    // A forecast for a year already over: its actual figures are not out yet.
    if (p.estimate && p.year < current_year) continue;
    using namespace std::chrono;
    // A period stands for the last day of its month: 2024/12 gives 2024-12-31 and 2024/02 gives
    // 2024-02-29.
    core::Date end = sys_days{year{p.year} / month{p.month} / last};
    std::vector<std::string> r{core::iso_date(end)};
    for (const auto& col : COLUMNS) {
      const auto* vals = find_row(col);
      // Passing through parse_number puts both sources in one form: "1,234" becomes "1234", and
      // "N/A" becomes empty. The index test covers rows with fewer cells than periods.
      r.push_back(vals && i < vals->size() ? number_text(parse_number((*vals)[i])) : "");
    }
    r.push_back(p.estimate ? "Y" : "");
    rows.emplace_back(end, std::move(r));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [d, r] : rows) t.rows.push_back(std::move(r));
  return t;
}

// encparam: 'abc', id: 'xyz' in the company page's inline script.
std::string script_value(const std::string& page, const std::string& key) {
  // Tries each occurrence of the key until one is followed by a colon and a quoted value; an empty
  // result means that none was.
  size_t pos = 0;
  while ((pos = page.find(key, pos)) != std::string::npos) {
    size_t p = pos + key.size();
    char prev = pos == 0 ? ' ' : page[pos - 1];
    if (std::isalnum(static_cast<unsigned char>(prev)) || prev == '_') {  // "paid:" is not "id:"
      pos = p;
      continue;
    }
    while (p < page.size() && page[p] == ' ') ++p;
    if (p < page.size() && page[p] == ':') {
      ++p;
      while (p < page.size() && page[p] == ' ') ++p;
      if (p < page.size() && (page[p] == '\'' || page[p] == '"')) {
        char q = page[p];
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        size_t e = page.find(q, p + 1);
        if (e != std::string::npos) return page.substr(p + 1, e - p - 1);
      }
    }
    // p is already past the key, so the search moves forward and the loop ends.
    pos = p;
  }
  return "";
}

// Takes two requests: the company page supplies encparam and id, which the second request has to
// send to get the table. HTTP errors and missing pieces alike end in fail with the same opening
// text, which annual_summary catches to try the other source.
Table wisereport(http::Session& s, const std::string& code, int current_year) {
  const std::string what = "연간 재무 요약(WiseReport, " + code + ")을 가져오지 못했습니다";
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}};
  o.query = {{"cmp_cd", code}};
  const std::string page_url = sources::url("wisereport", "/v2/company/c1010001.aspx");
  http::Response page;
  try {
    page = s.get(page_url, o);
    page.raise_for_status();
  } catch (const http::Error& e) {
    fail(what, e.what());
  }
  std::string enc = script_value(page.body, "encparam");
  // The request is not sent without encparam, whereas a missing id is merely left out of the
  // query.
  if (enc.empty()) fail(what, "회사 페이지에 encparam이 없습니다");
  std::string id = script_value(page.body, "id");
  // Fresh options, not a copy of the first: under a time limit the time-out is computed from the
  // time left now, after the page has been fetched.
  http::Options a = request_options();
  a.headers = {{"User-Agent", BROWSER_UA},
               {"Referer", http::with_query(page_url, {{"cmp_cd", code}})},
               {"X-Requested-With", "XMLHttpRequest"}};
  a.query = {{"cmp_cd", code}, {"fin_typ", "0"}, {"freq_typ", "Y"}, {"encparam", enc}};
  if (!id.empty()) a.query.emplace_back("id", id);
  http::Response r;
  try {
    r = s.get(sources::url("wisereport", "/v2/company/ajax/cF1001.aspx"), a);
    r.raise_for_status();
  } catch (const http::Error& e) {
    fail(what, e.what());
  }
  std::string body = decode_korean(r);
  if (body.find("<table") == std::string::npos) fail(what, "주요재무정보 표가 없는 응답입니다");
  html::Document doc(body);
  // A placeholder table comes first; the real one is the last with periods and 매출액.
  std::optional<Grid> found;
  // Each later match replaces the earlier one, which is how the last suitable table is chosen.
  for (auto* t : html::find_all(doc.root(), GUMBO_TAG_TABLE))
    if (auto g = read_grid(t, "연간"); g && g->values.count("매출액")) found = std::move(g);
  if (!found) fail(what, "주요재무정보 표를 읽을 수 없습니다");
  // The alias lets the plain operating profit row fill the column when the announced figure has no
  // row of its own.
  return to_table(*found, {{"영업이익(발표기준)", "영업이익"}}, current_year);
}

// Gets everything from one page. The table is looked for by its summary attribute first, then by
// the section around it, and read with the same read_grid and to_table as the other source.
Table naver_main(http::Session& s, const std::string& code, int current_year) {
  const std::string what = "연간 재무 요약(네이버 금융, " + code + ")을 가져오지 못했습니다";
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}, {"Referer", "https://finance.naver.com/"}};
  o.query = {{"code", code}};
  http::Response r;
  try {
    r = s.get(sources::url("naver_finance", "/item/main.naver"), o);
    r.raise_for_status();
  } catch (const http::Error& e) {
    fail(what, e.what());
  }
  // Charset: the header, then the page's own declaration, then CP949.
  std::string cs = r.charset();
  if (cs.empty()) cs = encoding::charset_from_markup(r.body);
  std::string page = !cs.empty() ? encoding::to_utf8(r.body, cs)
                                 : (encoding::is_utf8(r.body) ? r.body : encoding::euckr_to_utf8(r.body));
  html::Document doc(page);
  const GumboNode* table = nullptr;
  for (auto* t : html::find_all(doc.root(), GUMBO_TAG_TABLE))
    if (html::attr(t, "summary").starts_with("기업실적분석")) {
      table = t;
      break;
    }
  // Used when no table carries the expected summary; the first section with this class decides,
  // even if it holds no table.
  if (!table)
    for (auto* d : html::find_all(doc.root(), GUMBO_TAG_DIV))
      if (html::has_class(d, "cop_analysis")) {
        auto ts = html::find_all(d, GUMBO_TAG_TABLE);
        if (!ts.empty()) table = ts[0];
        break;
      }
  // The notice gives an empty table, which is a normal result, while a page with neither table nor
  // notice is an error.
  if (!table) {
    // A company without figures shows a "noinfo" notice instead of the table.
    for (GumboTag tag : {GUMBO_TAG_DIV, GUMBO_TAG_P, GUMBO_TAG_SPAN, GUMBO_TAG_TD})
      for (auto* n : html::find_all(doc.root(), tag))
        if (html::has_class(n, "noinfo")) return {};
    fail(what, "기업실적분석 표가 없는 페이지입니다");
  }
  auto g = read_grid(table, "최근 연간 실적");
  if (!g) fail(what, "기업실적분석 표를 읽을 수 없습니다");
  // This page titles three of the rows differently; the aliases bring them under the common column
  // names.
  return to_table(
      *g, {{"영업이익(발표기준)", "영업이익"}, {"ROE(%)", "ROE(지배주주)"}, {"현금배당수익률", "시가배당률(%)"}},
      current_year);
}

}  // namespace

// The second source is asked when the first throws, be it for a failed request or an unreadable
// page. A table from the first is returned as it is, even with empty cells; the two sources are
// not merged.
Table annual_summary(http::Session& s, const std::string& code, int current_year) {
  std::string first_error;
  try {
    return wisereport(s, code, current_year);
  } catch (const std::exception& e) {
    first_error = e.what();
  }
  try {
    return naver_main(s, code, current_year);
  } catch (const std::exception& e) {
    // Both reasons are reported, since the second alone would hide why the first source was given
    // up.
    throw Error(first_error + " / " + e.what());
  }
}

}  // namespace market_data::live
