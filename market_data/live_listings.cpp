// Listings: the KRX daily listing files, Naver's Korean ETF list, US exchange listings by market
// value, and the S&P 500 members.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>

#include "market_data/live_detail.h"
#include "market_data/live_html.h"
#include "market_data/live_source.h"
#include "platform/csv.h"
#include "platform/sources.h"

namespace market_data::live {

namespace {

using json = nlohmann::json;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 text pass through untouched and the
// locale plays no part.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A JSON member as cell text: strings as they are (trimmed), numbers as number_text, null empty.
std::string cell_text(const json& obj, const char* key) {
  // A missing key and a non-object both give an empty cell, so callers can read optional members
  // without checking first.
  if (!obj.is_object() || !obj.contains(key)) return "";
  const json& v = obj[key];
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    // A string of blanks only has no first non-blank position and becomes empty, which the
    // callers' sym.empty() and row[0].empty() tests rely on.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
  }
  if (v.is_number()) return number_text(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return "";
}

json parse_json_body(const std::string& text, const std::string& what) {
  if (looks_like_html(text)) fail(what, "JSON 대신 HTML 페이지가 왔습니다");
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line turns into an error carrying the caller's context.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) fail(what, "응답이 올바른 JSON이 아닙니다 (잘렸거나 형식이 다름)");
  return j;
}

// Performs the GET and treats an HTTP error status like a transport error: both arrive as
// http::Error and leave as Error prefixed with what. No return is needed after the catch because
// fail never returns.
http::Response get_ok(http::Session& s, const std::string& url, const http::Options& o, const std::string& what) {
  try {
    auto r = s.get(url, o);
    r.raise_for_status();
    return r;
  } catch (const http::Error& e) {
    fail(what, e.what());
  }
}

// Largest market cap first; rows without one last, order kept among equals.
void sort_by_cap(Table& t, size_t cap_col) {
  // Caps are stored as text, so they are parsed for each comparison; comparing the strings would
  // put "9" above "10". Caps of "300", "" and "500" end as "500", "300", "". Two rows without a
  // cap compare as equal, which keeps the ordering valid for the sort.
  std::stable_sort(t.rows.begin(), t.rows.end(), [cap_col](const auto& a, const auto& b) {
    auto x = parse_number(a[cap_col]);
    auto y = parse_number(b[cap_col]);
    if (x && y) return *x > *y;
    return x.has_value() && !y.has_value();
  });
}

// ---- KRX --------------------------------------------------------------------------------------

Table parse_krx_csv(const std::string& body, const std::string& what) {
  // Validates the whole file before building the result, since krx_listing takes any exception
  // from here as the signal to try an earlier day.
  if (looks_like_html(body)) fail(what, "CSV 대신 HTML 페이지가 왔습니다");
  csv::Table t;
  try {
    t = csv::read_string(body, "KRX 상장 목록");
  } catch (const std::exception& e) {
    fail(what, e.what());
  }
  // These four columns must be present; other columns are carried through as they come.
  for (const char* col : {"Code", "Name", "Market", "Marcap"})
    if (!t.has(col)) fail(what, std::string("상장 목록에 ") + col + " 열이 없습니다");
  if (t.rows.empty()) fail(what, "상장 목록이 비어 있습니다");
  // A body cut in the middle of a row: the last line is shorter than the header.
  {
    size_t end = body.find_last_not_of("\r\n");
    size_t line_start = body.rfind('\n', end);
    // When the body has no newline, line_start is npos, the largest size_t, and end - line_start
    // wraps round to end + 1, the length of the whole line.
    std::string last = body.substr(line_start == std::string::npos ? 0 : line_start + 1, end - line_start);
    size_t commas = static_cast<size_t>(std::count(last.begin(), last.end(), ','));
    // Only a body without a final newline is suspect. With 5 header columns a full last row has at
    // least 4 commas; 3 commas give 3 + 1 < 5 and the file is refused.
    if (!body.ends_with("\n") && commas + 1 < t.header.size()) fail(what, "상장 목록이 중간에 끊겼습니다");
  }
  Table out;
  // The first column is the writer's row number, not data.
  size_t first = t.header.empty() || !t.header[0].empty() ? 0 : 1;
  out.columns.assign(t.header.begin() + static_cast<long>(first), t.header.end());
  // The two indexes belong to different layouts: market counts in the output row, after any
  // unnamed first column is dropped, while market_id counts in the source row. Use market with r
  // and market_id with row.
  auto market = out.index_of("Market");
  auto market_id = t.index_of("MarketId");
  for (const auto& row : t.rows) {
    // Copies the cells from first up to the header's width, leaving out any extra ones; the row
    // must hold at least as many cells as the header.
    std::vector<std::string> r(row.begin() + static_cast<long>(first),
                               row.begin() + static_cast<long>(t.header.size()));
    // KOSDAQ GLOBAL is a KOSDAQ segment: group by the market id.
    if (market && market_id) {
      // An id other than these three leaves the Market cell as the file gave it.
      const std::string& id = row[*market_id];
      if (id == "STK") r[*market] = "KOSPI";
      if (id == "KSQ") r[*market] = "KOSDAQ";
      if (id == "KNX") r[*market] = "KONEX";
    } else if (market && r[*market] == "KOSDAQ GLOBAL") {
      r[*market] = "KOSDAQ";
    }
    out.rows.push_back(std::move(r));
  }
  return out;
}

// ---- US symbols ------------------------------------------------------------------------------

Table naver_market_value(http::Session& s, const std::string& exchange) {
  const std::string what = exchange + " 상장 목록(시가총액순)을 가져오지 못했습니다";
  const std::string url = sources::url("naver_stock_api", "/stock/exchange/" + exchange + "/marketValue");
  constexpr int PAGE_SIZE = 60, MAX_PAGES = 100;
  // Fetches one page and guarantees that the returned object has a stocks array, so the code below
  // indexes it without checking again. Any other answer throws.
  auto fetch_page = [&](int page) {
    http::Options o = request_options();
    o.headers = {{"User-Agent", BROWSER_UA}};
    o.query = {{"page", std::to_string(page)}, {"pageSize", std::to_string(PAGE_SIZE)}};
    auto r = get_ok(s, url, o, what);
    json j = parse_json_body(decode_korean(r), what);
    if (!j.is_object() || !j.contains("stocks") || !j["stocks"].is_array()) fail(what, "stocks 목록이 없는 응답입니다");
    return j;
  };
  json first = fetch_page(1);
  // -1 marks a missing or non-numeric count and selects the page-by-page reading below.
  long total = first.contains("totalCount") && first["totalCount"].is_number() ? first["totalCount"].get<long>() : -1;
  std::vector<json> pages{first["stocks"]};
  if (!first["stocks"].empty()) {
    if (total > 0) {
      // The count is known: read the remaining pages in parallel.
      int n = static_cast<int>(std::min<long>(MAX_PAGES, (total + PAGE_SIZE - 1) / PAGE_SIZE));
      // Every slot exists before the threads start, so each worker writes its own element without
      // a lock and the vector never reallocates under them. Page p lands at index p - 1, which
      // keeps the service's order however the requests finish.
      pages.resize(static_cast<size_t>(std::max(1, n)));
      // Page 1 is already in slot 0, so the shared counter starts at 2; each increment hands a
      // page number to exactly one worker.
      std::atomic<int> next{2};
      std::mutex err_mu;
      std::optional<std::string> error;
      // The workers all go through fetch_page and so share the session s, which must therefore
      // allow get calls from several threads at once.
      auto worker = [&] {
        for (int p; (p = next++) <= n;) {
          try {
            pages[static_cast<size_t>(p - 1)] = fetch_page(p)["stocks"];
          } catch (const std::exception& e) {
            std::lock_guard lock(err_mu);
            // An exception leaving a thread function would end the program, so its text is kept
            // here instead. Only the first is recorded, and the workers carry on with the
            // remaining pages.
            if (!error) error = e.what();
          }
        }
      };
      std::vector<std::thread> threads;
      // With 3 pages two threads start; with a single page n - 1 is 0 and none do.
      for (int i = 0; i < std::min(8, n - 1); ++i) threads.emplace_back(worker);
      for (auto& t : threads) t.join();
      // One failed page rejects the whole listing, because a gap in the ranking would otherwise
      // look like a complete list. with_fallback then turns to the other service.
      if (error) throw Error(*error);
    } else {
      // With no usable count, an empty page marks the end, and MAX_PAGES stops the loop if none
      // ever comes.
      for (int p = 2; p <= MAX_PAGES; ++p) {
        json j = fetch_page(p);
        if (j["stocks"].empty()) break;
        pages.push_back(j["stocks"]);
      }
    }
  }
  Table t;
  t.columns = {"Symbol", "Name", "MarketCap", "Industry"};
  for (const auto& page : pages) {
    if (!page.is_array()) continue;
    for (const auto& it : page) {
      std::string sym = us_ticker(cell_text(it, "symbolCode"));
      // Items for which us_ticker gives no symbol are left out.
      if (sym.empty()) continue;
      // marketValueFull is in dollars; marketValue, the only figure on some items, in thousands.
      auto capv = parse_number(cell_text(it, "marketValueFull"));
      if (!capv)
        if (auto thousands = parse_number(cell_text(it, "marketValue"))) capv = *thousands * 1000;
      std::string industry;
      if (it.contains("industryCodeType") && it["industryCodeType"].is_object())
        industry = cell_text(it["industryCodeType"], "industryGroupKor");
      t.rows.push_back({sym, cell_text(it, "stockNameEng"), number_text(capv), industry});
    }
  }
  // Pages may overlap when the ranking moves while we read; keep each symbol once.
  std::unordered_set<std::string> seen;
  std::vector<std::vector<std::string>> unique;
  // insert reports true only for a symbol not seen before, so the earliest row wins. The set holds
  // its own copy of the symbol, which leaves the row free to be moved.
  for (auto& r : t.rows)
    if (seen.insert(r[0]).second) unique.push_back(std::move(r));
  t.rows = std::move(unique);
  sort_by_cap(t, 2);
  return t;
}

Table nasdaq_screener(http::Session& s, const std::string& exchange) {
  const std::string what = exchange + " 상장 목록(나스닥 스크리너)을 가져오지 못했습니다";
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA},
               {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
               {"Accept-Language", "en-US,en;q=0.7"}};
  o.query = {
      {"tableonly", "true"}, {"limit", "25"}, {"offset", "0"}, {"exchange", lower(exchange)}, {"download", "true"}};
  auto r = get_ok(s, sources::url("nasdaq_api", "/api/screener/stocks"), o, what);
  json j = parse_json_body(decode_korean(r), what);
  // Points into j, so j has to stay alive and unchanged until the loop over the rows is done. Two
  // layouts are accepted: data.rows, and data.table.rows when the first is absent.
  const json* rows = nullptr;
  if (j.is_object() && j.contains("data") && j["data"].is_object()) {
    const json& d = j["data"];
    if (d.contains("rows") && d["rows"].is_array())
      rows = &d["rows"];
    else if (d.contains("table") && d["table"].is_object() && d["table"].contains("rows") &&
             d["table"]["rows"].is_array())
      rows = &d["table"]["rows"];
  }
  if (!rows) {
    // If the answer carries the service's own status message, that becomes the reason in the
    // error; otherwise a generic one is used.
    std::string msg;
    if (j.is_object() && j.contains("status") && j["status"].is_object()) msg = cell_text(j["status"], "bCodeMessage");
    fail(what, msg.empty() ? "data.rows가 없는 응답입니다" : msg);
  }
  Table t;
  t.columns = {"Symbol", "Name", "MarketCap", "Industry"};
  for (const auto& it : *rows) {
    std::string sym = us_ticker(cell_text(it, "symbol"));
    if (sym.empty()) continue;
    // Passing the cap through parse_number and number_text strips the formatting, so "1,234.00" is
    // stored as "1234". Text that is no number becomes an empty cell, which sort_by_cap puts last.
    t.rows.push_back(
        {sym, cell_text(it, "name"), number_text(parse_number(cell_text(it, "marketCap"))), cell_text(it, "industry")});
  }
  sort_by_cap(t, 2);
  return t;
}

// ---- S&P 500 ---------------------------------------------------------------------------------

Table sp500_wikipedia(http::Session& s) {
  const std::string what = "S&P500 구성 종목(위키백과)을 가져오지 못했습니다";
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}};
  auto r = get_ok(s, sources::url("wikipedia", "/wiki/List_of_S%26P_500_companies"), o, what);
  std::string page = decode_korean(r);
  // The document owns the parsed nodes, so table is valid only while doc lives; the cells in grid
  // hold their text as strings.
  html::Document doc(page);
  const GumboNode* table = nullptr;
  for (auto* t : html::find_all(doc.root(), GUMBO_TAG_TABLE))
    if (html::attr(t, "id") == "constituents") {
      table = t;
      break;
    }
  if (!table) fail(what, "id=\"constituents\" 표가 없습니다");
  auto grid = html::rows(table);
  if (grid.empty()) fail(what, "구성 종목 표가 비어 있습니다");
  // Columns by header text: the layout changed over the years (Ticker symbol, SEC filings, ...).
  std::optional<size_t> sym, name, sector, industry;
  for (size_t i = 0; i < grid[0].size(); ++i) {
    std::string h = lower(grid[0][i].text);
    // The first matching header wins for each field. Sector and industry may stay unset and then
    // give empty cells, whereas symbol and name are required.
    if (!sym && (h == "symbol" || h == "ticker symbol" || h == "ticker")) sym = i;
    if (!name && (h == "security" || h == "company" || h == "name")) name = i;
    if (!sector && h == "gics sector") sector = i;
    if (!industry && h == "gics sub-industry") industry = i;
  }
  if (!sym || !name) fail(what, "구성 종목 표에 Symbol/Security 열이 없습니다");
  Table t;
  t.columns = {"Symbol", "Name", "Sector", "Industry"};
  for (size_t i = 1; i < grid.size(); ++i) {
    const auto& row = grid[i];
    // A row too short to reach both required columns is skipped, which also keeps the two
    // unchecked indexes below in range.
    if (row.size() <= std::max(*sym, *name)) continue;
    std::string ticker = us_ticker(row[*sym].text);
    if (ticker.empty()) continue;
    t.rows.push_back({ticker, row[*name].text, sector && *sector < row.size() ? row[*sector].text : "",
                      industry && *industry < row.size() ? row[*industry].text : ""});
  }
  if (t.rows.empty()) fail(what, "구성 종목이 하나도 없습니다");
  return t;
}

Table sp500_datahub(http::Session& s) {
  const std::string what = "S&P500 구성 종목(datahub)을 가져오지 못했습니다";
  auto r = get_ok(s, sources::url("krx_cache", "/datasets/s-and-p-500-companies/main/data/constituents.csv"),
                  request_options(), what);
  if (looks_like_html(r.body)) fail(what, "CSV 대신 HTML 페이지가 왔습니다");
  csv::Table c;
  try {
    c = csv::read_string(r.body, "S&P500 구성 종목");
  } catch (const std::exception& e) {
    fail(what, e.what());
  }
  auto sym = c.index_of("Symbol");
  std::optional<size_t> name;
  // Tried in order of preference: once one header is found, the later names are not looked up.
  for (const char* n : {"Security", "Company", "Name"})
    if (!name) name = c.index_of(n);
  if (!sym || !name) fail(what, "Symbol/Security 열이 없습니다");
  auto sector = c.index_of("GICS Sector");
  if (!sector) sector = c.index_of("Sector");
  auto industry = c.index_of("GICS Sub-Industry");
  Table t;
  t.columns = {"Symbol", "Name", "Sector", "Industry"};
  for (const auto& row : c.rows) {
    std::string ticker = us_ticker(row[*sym]);
    if (ticker.empty()) continue;
    t.rows.push_back({ticker, row[*name], sector ? row[*sector] : "", industry ? row[*industry] : ""});
  }
  if (t.rows.empty()) fail(what, "구성 종목이 하나도 없습니다");
  return t;
}

// Runs primary and turns to fallback if it throws or returns no rows. The fallback's table is
// returned as it is, even when empty. If both fail, the error joins the two reasons with " / ", so
// neither is lost.
template <class A, class B>
Table with_fallback(A primary, B fallback) {
  std::string first_error;
  try {
    Table t = primary();
    if (!t.rows.empty()) return t;
    first_error = "빈 목록";
  } catch (const std::exception& e) {
    first_error = e.what();
  }
  try {
    return fallback();
  } catch (const std::exception& e) {
    throw Error(first_error + " / " + e.what());
  }
}

}  // namespace

// Walks back one day at a time from today, up to KRX_LOOKBACK_DAYS files, and returns the first
// that downloads and passes parse_krx_csv. A missing, cut or malformed file therefore leads to an
// older listing rather than an error.
Table krx_listing(http::Session& s, core::Date today) {
  std::string last_error;
  for (int i = 0; i < KRX_LOOKBACK_DAYS; ++i) {
    std::string date = core::iso_date(today - std::chrono::days{i});
    const std::string what = "KRX 상장 목록(" + date + ")을 가져오지 못했습니다";
    try {
      auto r = get_ok(s,
                      sources::url("krx_cache", "/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/" +
                                                    date + ".csv"),
                      request_options(), what);
      return parse_krx_csv(r.body, what);
    } catch (const std::exception& e) {
      // Each failure replaces the one before, so the final error describes the oldest day tried.
      last_error = e.what();
    }
  }
  throw Error(last_error);
}

Table etf_kr_listing(http::Session& s) {
  const std::string what = "국내 ETF 목록을 가져오지 못했습니다";
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}, {"Referer", "https://finance.naver.com/"}};
  auto r = get_ok(s, sources::url("naver_finance", "/api/sise/etfItemList.nhn"), o, what);
  json j = parse_json_body(decode_korean(r), what);  // EUC-KR as the service sends it
  // An answer without a resultCode is let through and judged by its item list; a code other than
  // "success", in any letter case, is reported as the failure.
  std::string code = j.is_object() ? cell_text(j, "resultCode") : "";
  if (!code.empty() && lower(code) != "success") fail(what, "resultCode " + code);
  const json* items = nullptr;
  if (j.is_object() && j.contains("result") && j["result"].is_object() && j["result"].contains("etfItemList") &&
      j["result"]["etfItemList"].is_array())
    items = &j["result"]["etfItemList"];
  if (!items) fail(what, "result.etfItemList가 없는 응답입니다");
  Table t;
  t.columns = {"Symbol",     "Name", "Category",    "Price",  "RiseFall", "Change",
               "ChangeRate", "NAV",  "EarningRate", "Volume", "Amount",   "MarCap"};
  // KEYS and t.columns match by position: the cell read with KEYS[i] goes under column i. Adding,
  // removing or moving an entry in one needs the same change in the other.
  static const char* const KEYS[] = {"itemcode",   "itemname", "etfTabCode",         "nowVal", "risefall", "changeVal",
                                     "changeRate", "nav",      "threeMonthEarnRate", "quant",  "amonut",   "marketSum"};
  for (const auto& it : *items) {
    std::vector<std::string> row;
    for (const char* k : KEYS) row.push_back(cell_text(it, k));
    // Cell 0 is the itemcode, and an item without it is dropped. Other missing members just leave
    // empty cells.
    if (row[0].empty()) continue;
    t.rows.push_back(std::move(row));
  }
  return t;
}

Table us_exchange_listing(http::Session& s, const std::string& exchange) {
  // Both sources give the columns Symbol, Name, MarketCap and Industry, sorted by cap, so callers
  // see the same layout whichever one answered.
  return with_fallback([&] { return naver_market_value(s, exchange); }, [&] { return nasdaq_screener(s, exchange); });
}

Table sp500_listing(http::Session& s) {
  // Here too the two sources share one layout: Symbol, Name, Sector, Industry. Each throws rather
  // than return an empty table, so the result has at least one row.
  return with_fallback([&] { return sp500_wikipedia(s); }, [&] { return sp500_datahub(s); });
}

}  // namespace market_data::live
