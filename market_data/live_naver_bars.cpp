// Korean daily bars from Naver's chart endpoints. Three shapes of the same data, tried in turn:
// the XML "last N bars" list, then the date-range array text at two addresses. All give
// split-adjusted prices, oldest first, dated YYYYMMDD in Korean time.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

#include "market_data/live_detail.h"
#include "market_data/polite.h"
#include "platform/encoding.h"
#include "platform/sources.h"

namespace market_data::live {

namespace {

struct Row {
  core::Date date;
  double open, high, low, close, volume;
};

// A number cell as strtod reads it, the whole text (blanks and tabs around it aside) taken.
// Plain decimals, which is what the services send, are read without a copy.
double to_double(std::string_view s, bool& ok) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  ok = !s.empty();
  if (!ok) return 0;
  const size_t sign = s.front() == '-' ? 1 : 0;
  constexpr size_t none = std::string_view::npos;
  // Plain decimals of up to 15 digits are exact in a double: summed digit by digit, then one
  // correctly rounded division by an exact power of ten, which is what strtod gives.
  if (s.size() > sign && s.size() - sign <= 16) {
    static constexpr double POW10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t n = 0;
    size_t i = sign, point = none;
    for (; i < s.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(s[i] - '0');
      if (d <= 9)
        n = n * 10 + d;
      else if (s[i] == '.' && point == none)
        point = i;
      else
        break;
    }
    const size_t digits = s.size() - sign - (point == none ? 0 : 1);
    if (i == s.size() && digits > 0 && digits <= 15) {
      double v = static_cast<double>(n);
      if (point != none) v /= POW10[s.size() - 1 - point];
      return sign ? -v : v;
    }
  }
  size_t digits = 0, point = none;
  for (size_t i = sign; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && point == none) {
      point = i;
    } else {
      digits = 0;
      break;
    }
  }
  if (digits > 0 && point != sign) {  // [-]digits[.digits]: the same correctly rounded value
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return v;
  }
  const std::string t(s);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  ok = end == t.c_str() + t.size();
  return v;
}

// The usual item, <item data="YYYYMMDD|n|n|n|n|n" with whole numbers of up to 15 digits, read in
// one pass. Gives the place of the closing quote (the row added when its date is a day), or
// nothing for any other form, which the general reading takes.
std::optional<size_t> plain_item(std::string_view body, size_t pos, std::vector<Row>& rows) {
  constexpr std::string_view OPEN = "<item data=\"";
  if (body.compare(pos, OPEN.size(), OPEN) != 0) return std::nullopt;
  const char* p = body.data() + pos + OPEN.size();
  const char* const end = body.data() + body.size();
  if (end - p < 9) return std::nullopt;
  unsigned ymd[3] = {0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i] - '0');
    if (d > 9) return std::nullopt;
    unsigned& part = ymd[i < 4 ? 0 : i < 6 ? 1 : 2];
    part = part * 10 + d;
  }
  if (p[8] != '|') return std::nullopt;
  p += 9;
  double v[5];
  for (int f = 0; f < 5; ++f) {
    const bool negative = p < end && *p == '-';
    p += negative;
    const char* digits = p;
    std::uint64_t n = 0;
    for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
    if (p == digits || p - digits > 15 || p == end || *p != (f < 4 ? '|' : '"')) return std::nullopt;
    v[f] = negative ? -static_cast<double>(n) : static_cast<double>(n);
    ++p;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(ymd[0])}, std::chrono::month{ymd[1]},
                                         std::chrono::day{ymd[2]}};
  if (date.ok()) rows.push_back(Row{std::chrono::sys_days{date}, v[0], v[1], v[2], v[3], v[4]});
  return static_cast<size_t>(p - 1 - body.data());
}

// <item data="20170522|45040|45380|44760|45100|352871" />, with or without the blank before "/>".
// Throws for a body that is not the chart XML; no items is no data. Read in one pass over the
// text: no document is built.
std::vector<Row> parse_xml(const std::string& text) {
  const std::string_view body(text);
  if (looks_like_html(body)) throw std::runtime_error("XML 대신 HTML 페이지가 왔습니다");
  size_t chart = body.find("<chartdata");
  if (chart == std::string::npos) throw std::runtime_error("차트 XML이 아닌 응답입니다");
  size_t tag_end = body.find('>', chart);
  bool self_closed = tag_end != std::string::npos && tag_end > 0 && body[tag_end - 1] == '/';
  if (!self_closed && body.find("</chartdata>", chart) == std::string::npos)
    throw std::runtime_error("응답이 중간에 끊겼습니다 (</chartdata> 없음)");
  std::vector<Row> rows;
  rows.reserve(body.size() / 48);  // one item line is about 50 bytes
  size_t items = 0;
  size_t pos = chart;
  while ((pos = body.find("<item", pos)) != std::string::npos) {
    if (const auto quote = plain_item(body, pos, rows)) {
      ++items;
      pos = *quote;
      continue;
    }
    // The data attribute of this tag: looked for only up to the tag's end.
    const size_t close_tag = body.find('>', pos);
    const std::string_view tag = body.substr(pos, close_tag == std::string::npos ? std::string::npos : close_tag - pos);
    size_t d = tag.find("data=\"");
    if (d == std::string::npos && close_tag == std::string::npos)
      d = body.find("data=\"", pos);
    else if (d != std::string::npos)
      d += pos;
    if (d == std::string::npos) {
      pos += 5;
      continue;
    }
    d += 6;
    size_t e = body.find('"', d);
    if (e == std::string::npos) break;
    ++items;
    const std::string_view data = body.substr(d, e - d);
    std::string_view f[6];
    size_t fields = 0;
    for (size_t s = 0;;) {
      const size_t bar = data.find('|', s);
      if (fields < 6) f[fields] = data.substr(s, bar == std::string_view::npos ? std::string_view::npos : bar - s);
      ++fields;
      if (bar == std::string_view::npos) break;
      s = bar + 1;
    }
    pos = e;
    auto date = parse_yyyymmdd(f[0]);
    if (!date || fields < 6) continue;
    bool ok = true, k = true;
    Row r{*date, 0, 0, 0, 0, 0};
    double* out[] = {&r.open, &r.high, &r.low, &r.close, &r.volume};
    for (int i = 0; i < 5 && ok; ++i) {
      *out[i] = to_double(f[i + 1], k);
      ok = k;
    }
    if (ok) rows.push_back(r);
  }
  if (items > 0 && rows.empty()) throw std::runtime_error("시세 항목을 읽을 수 없습니다");
  return rows;
}

// [['날짜', '시가', ...], ["20200214", 60900, 61900, 60200, 61800, 13276067, 57.19], ...]
// Not JSON (single-quoted header, blank lines, tabs, a trailing "]," then "]" or "]]"): rows
// are read by their quoted eight-digit date.
std::vector<Row> parse_array_text(const std::string& body) {
  if (looks_like_html(body)) throw std::runtime_error("시세 배열 대신 HTML 페이지가 왔습니다");
  size_t last = body.find_last_not_of(" \t\r\n");
  if (last == std::string::npos) return {};  // empty body: no data
  if (body.find('[') == std::string::npos) throw std::runtime_error("시세 배열이 아닌 응답입니다");
  // The array closes with "]]" or with a bare "]" after the last row's "],"; a body that stops
  // after a row's own "]" was cut.
  size_t before = last == 0 ? std::string::npos : body.find_last_not_of(" \t\r\n", last - 1);
  if (body[last] != ']' || before == std::string::npos || (body[before] != ']' && body[before] != ','))
    throw std::runtime_error("응답이 중간에 끊겼습니다");
  std::vector<Row> rows;
  rows.reserve(body.size() / 48);  // one row is about 60 bytes
  size_t pos = 0;
  while ((pos = body.find('[', pos)) != std::string::npos) {
    size_t p = pos + 1;
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n')) ++p;
    if (p >= body.size() || body[p] != '"' || p + 10 > body.size() || body[p + 9] != '"') {
      pos = p;
      continue;
    }
    auto date = parse_yyyymmdd(std::string_view(body).substr(p + 1, 8));
    size_t end = body.find(']', p);
    if (!date || end == std::string::npos) {
      pos = p;
      continue;
    }
    std::string_view rest(body.data() + p + 10, end - (p + 10));
    double nums[5];
    size_t count = 0;
    bool ok = true;
    size_t s = 0;
    std::string squeezed;
    // rest: ", 60900, 61900, ..."
    while (s < rest.size()) {
      size_t c = rest.find(',', s);
      std::string_view field = rest.substr(s, c == std::string_view::npos ? std::string_view::npos : c - s);
      // White space anywhere in the cell is dropped; only a cell with some inside needs a copy.
      auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
      while (!field.empty() && blank(field.front())) field.remove_prefix(1);
      while (!field.empty() && blank(field.back())) field.remove_suffix(1);
      if (std::any_of(field.begin(), field.end(), blank)) {
        squeezed.clear();
        for (char ch : field)
          if (!blank(ch)) squeezed += ch;
        field = squeezed;
      }
      if (!field.empty()) {
        bool k = true;
        double v = to_double(field, k);
        if (!k) {
          ok = false;
          break;
        }
        if (count < 5) nums[count] = v;
        ++count;
      }
      if (c == std::string_view::npos) break;
      s = c + 1;
    }
    pos = end;
    if (!ok || count < 5) continue;
    rows.push_back(Row{*date, nums[0], nums[1], nums[2], nums[3], nums[4]});
  }
  return rows;
}

Bars finish(std::vector<Row> rows, core::Date start, core::Date end) {
  // One bar per date, oldest first; a later row of the same date wins.
  std::erase_if(rows, [start, end](const Row& r) { return r.date < start || r.date > end; });
  auto older = [](const Row& a, const Row& b) { return a.date < b.date; };
  if (!std::is_sorted(rows.begin(), rows.end(), older)) std::stable_sort(rows.begin(), rows.end(), older);
  std::vector<core::Date> dates;
  std::vector<std::vector<double>> cols(5);
  dates.reserve(rows.size());
  for (auto& c : cols) c.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 < rows.size() && rows[i + 1].date == rows[i].date) continue;
    Row r = rows[i];
    // A halted day comes with volume 0 and open/high/low 0 beside the carried close; a zero must
    // not become a swing low.
    if (r.volume == 0 && r.close > 0) {
      if (r.open == 0) r.open = r.close;
      if (r.high == 0) r.high = r.close;
      if (r.low == 0) r.low = r.close;
    }
    dates.push_back(r.date);
    cols[0].push_back(r.open);
    cols[1].push_back(r.high);
    cols[2].push_back(r.low);
    cols[3].push_back(r.close);
    cols[4].push_back(r.volume);
  }
  return make_bars(std::move(dates), std::move(cols), {"Open", "High", "Low", "Close", "Volume"});
}

http::Options naver_options() {
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}, {"Referer", "https://finance.naver.com/"}};
  return o;
}

std::vector<Row> fetch_xml(http::Session& s, const std::string& code, core::Date start) {
  http::Options o = naver_options();
  // The endpoint gives the last N bars; ask for as many as there are calendar days since start.
  long days = (today_local() - start).count() + 2;
  o.query = {{"symbol", code},
             {"timeframe", "day"},
             {"count", std::to_string(std::clamp(days, 1L, 20000L))},
             {"requestType", "0"}};
  auto r = polite_get(s, "naver_fchart", sources::url("naver_fchart", "/sise.nhn"), o);
  r.raise_for_status();
  return parse_xml(r.body);  // only the name attribute is non-ASCII; the data is ASCII
}

std::vector<Row> fetch_range(http::Session& s, const std::string& service, const std::string& path,
                             const std::string& code, core::Date start, core::Date end) {
  http::Options o = naver_options();
  o.query = {{"symbol", code},
             {"requestType", "1"},
             {"startTime", yyyymmdd(start)},
             {"endTime", yyyymmdd(end)},
             {"timeframe", "day"}};
  auto r = polite_get(s, service, sources::url(service, path), o);
  r.raise_for_status();
  return parse_array_text(decode_korean(r));
}

}  // namespace

Bars naver_xml_bars(const std::string& body, core::Date start, core::Date end) {
  return finish(parse_xml(body), start, end);
}

Bars naver_range_bars(const http::Response& r, core::Date start, core::Date end) {
  return finish(parse_array_text(decode_korean(r)), start, end);
}

Bars naver_daily(http::Session& s, const std::string& code, core::Date start, core::Date end) {
  struct Endpoint {
    const char* label;
    std::function<std::vector<Row>()> fetch;
  };
  const Endpoint endpoints[] = {
      {"XML", [&] { return fetch_xml(s, code, start); }},
      {"siseJson", [&] { return fetch_range(s, "naver_api", "/siseJson.naver", code, start, end); }},
      {"chart info",
       [&] { return fetch_range(s, "naver_mobile", "/front-api/external/chart/domestic/info", code, start, end); }},
  };
  std::vector<std::string> failures;
  bool answered_empty = false;
  for (const auto& ep : endpoints) {
    try {
      auto rows = ep.fetch();
      if (!rows.empty()) return finish(std::move(rows), start, end);
      answered_empty = true;  // valid but empty: try the next shape, then give no data
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  }
  if (answered_empty) return {};
  std::string why;
  for (const auto& f : failures) why += (why.empty() ? "" : " / ") + f;
  fail("국내 시세(" + code + ")를 가져오지 못했습니다", why);
}

}  // namespace market_data::live
