// US daily bars from the Yahoo chart API (v8). Parallel arrays of timestamps and quotes; a bar's
// date is the exchange's local date of its timestamp; nulls mark gaps.
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "market_data/live_detail.h"
#include "market_data/polite.h"
#include "market_data/live_source.h"
#include "platform/sources.h"

namespace market_data::live {

namespace {

using std::chrono::days;
using std::chrono::sys_seconds;

// n-th (1-based) Sunday of a month, or the last one for n = 0.
std::chrono::sys_days sunday(int y, unsigned m, unsigned n) {
  using namespace std::chrono;
  if (n == 0) return sys_days{year{y} / month{m} / Sunday[last]};
  return sys_days{year{y} / month{m} / Sunday[n]};
}

// UTC offset of New York at an instant (US daylight-saving rules since 1987; 2007 onwards the
// second Sunday of March to the first Sunday of November, changes at 02:00 local).
std::chrono::seconds new_york_offset(sys_seconds t) {
  using namespace std::chrono;
  int y = static_cast<int>(year_month_day{floor<days>(t)}.year());
  sys_seconds begin, end;
  if (y >= 2007) {
    begin = sys_seconds{sunday(y, 3, 2)} + hours(7);  // 02:00 EST = 07:00 UTC
    end = sys_seconds{sunday(y, 11, 1)} + hours(6);   // 02:00 EDT = 06:00 UTC
  } else {
    begin = sys_seconds{sunday(y, 4, 1)} + hours(7);
    end = sys_seconds{sunday(y, 10, 0)} + hours(6);
  }
  return (t >= begin && t < end) ? -hours(4) : -hours(5);
}

// Prices rounded to the answer's price hint (the same for every price: one power of ten).
struct Rounding {
  double f = 0;  // 0: no rounding
  explicit Rounding(int decimals) : f(decimals < 0 || decimals > 8 ? 0 : std::pow(10.0, decimals)) {}
  double operator()(double v) const { return f == 0 || std::isnan(v) ? v : std::round(v * f) / f; }
};

// The chart answer read in one pass over the text, without a document tree. Every value is
// read, also those not used, so a body is refused exactly when it is not JSON. A key met twice
// keeps its last value, as a tree would.
using simdjson::error_code;
using simdjson::SUCCESS;
namespace od = simdjson::ondemand;

// A text member: absent, a string, or something else (which the error text cannot use).
struct Text {
  enum Kind { Absent, String, Other } kind = Absent;
  std::string value;
};

// One array of the quote: NaN where a cell is not a number (JSON has no NaN of its own).
struct Cells {
  std::vector<double> v;
  double at(size_t i) const { return i < v.size() ? v[i] : core::NaN; }
};

struct ChartAnswer {
  bool error_object = false;  // chart.error is an object
  Text error_code, error_desc;
  bool result = false;  // chart.result is an array with a first element
  bool result_object = false;
  bool has_timestamps = false;  // result.timestamp is an array
  std::vector<std::optional<long long>> timestamps;
  bool has_quote = false;  // result.indicators.quote[0] exists
  Cells open, high, low, close, volume;
  bool has_adj = false;  // result.indicators.adjclose[0].adjclose exists
  Cells adj;
  bool meta_object = false;
  std::optional<long long> price_hint, gmtoffset;
  std::string zone;  // a zone that is not a string counts as none
};

error_code check(od::value v, int depth = 0);

template <class F>
error_code each_field(od::object o, F&& on_field) {
  for (auto f : o) {
    od::field field;
    if (auto e = std::move(f).get(field)) return e;
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    if (auto e = on_field(key, field.value())) return e;
  }
  return SUCCESS;
}

template <class F>
error_code each_element(od::array a, F&& on_element) {
  for (auto el : a) {
    od::value v;
    if (auto e = std::move(el).get(v)) return e;
    if (auto e = on_element(v)) return e;
  }
  return SUCCESS;
}

// An integer too long for 64 bits is JSON too; read as a tree reads it.
bool long_integer(std::string_view t, double* out) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  const size_t sign = t.starts_with('-') ? 1 : 0;
  if (t.size() <= sign + 19 || t[sign] == '0') return false;
  for (size_t i = sign; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  *out = std::strtod(std::string(t).c_str(), nullptr);
  return !std::isinf(*out);
}

error_code number_of(od::value v, double* out) {
  const error_code e = v.get_double().get(*out);
  return e == SUCCESS || long_integer(v.raw_json_token(), out) ? SUCCESS : e;
}

// Nesting a chart answer never reaches; deeper values are checked without recursion.
constexpr int MAX_WALK_DEPTH = 64;

// The text of a deeply nested value, checked by a reader that keeps its own stack.
error_code check_text(simdjson::simdjson_result<std::string_view> raw) {
  std::string_view text;
  if (auto e = std::move(raw).get(text)) return e;
  return nlohmann::json::accept(text) ? SUCCESS : simdjson::TAPE_ERROR;
}

error_code check(od::value v, int depth) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  switch (t) {
    case od::json_type::object: {
      od::object o;
      if (auto e = v.get_object().get(o)) return e;
      if (depth >= MAX_WALK_DEPTH) return check_text(o.raw_json());
      return each_field(o, [depth](std::string_view, od::value fv) { return check(fv, depth + 1); });
    }
    case od::json_type::array: {
      od::array a;
      if (auto e = v.get_array().get(a)) return e;
      if (depth >= MAX_WALK_DEPTH) return check_text(a.raw_json());
      return each_element(a, [depth](od::value el) { return check(el, depth + 1); });
    }
    case od::json_type::number: {
      double d;
      return number_of(v, &d);
    }
    case od::json_type::string: {
      std::string_view sv;
      return v.get_string().get(sv);
    }
    case od::json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    case od::json_type::null: {
      bool n = false;
      if (auto e = v.is_null().get(n)) return e;
      return n ? SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::TAPE_ERROR;
}

// Calls on_object for an object and reads anything else unused; *is_object tells which.
template <class F>
error_code if_object(od::value v, bool* is_object, F&& on_field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (is_object) *is_object = t == od::json_type::object;
  if (t != od::json_type::object) return check(v);
  od::object o;
  if (auto e = v.get_object().get(o)) return e;
  return each_field(o, std::forward<F>(on_field));
}

// Calls on_first for the first element of an array and reads the rest unused.
template <class F>
error_code if_array_first(od::value v, bool* has_first, F&& on_first) {
  *has_first = false;
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::array) return check(v);
  od::array a;
  if (auto e = v.get_array().get(a)) return e;
  return each_element(a, [&](od::value el) -> error_code {
    if (*has_first) return check(el);
    *has_first = true;
    return on_first(el);
  });
}

// A number as the integer of a tree's integer read: integers as they are, a fraction cut
// towards zero; nothing for one out of range.
error_code integer_of(od::value v, bool* is_integer, std::optional<long long>* out) {
  *out = std::nullopt;
  *is_integer = false;
  od::number_type nt{};
  if (v.get_number_type().get(nt) != SUCCESS) nt = od::number_type::floating_point_number;
  if (nt == od::number_type::signed_integer) {
    int64_t i;
    if (auto e = v.get_int64().get(i)) return e;
    *out = i;
    *is_integer = true;
    return SUCCESS;
  }
  uint64_t u;
  if (nt == od::number_type::unsigned_integer && v.get_uint64().get(u) == SUCCESS) {
    *out = static_cast<long long>(u);  // wraps, as a tree's signed read does
    *is_integer = true;
    return SUCCESS;
  }
  double d;  // beyond 64 bits a tree keeps a double too
  if (auto e = number_of(v, &d)) return e;
  if (std::fabs(d) < 9.2e18) *out = static_cast<long long>(d);
  return SUCCESS;
}

bool is_number(od::value v) {
  od::json_type t;
  return v.type().get(t) == SUCCESS && t == od::json_type::number;
}

error_code read_cells(od::value v, Cells* out, size_t expect) {
  *out = Cells{};
  out->v.reserve(expect);
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::array) return check(v);
  od::array a;
  if (auto e = v.get_array().get(a)) return e;
  return each_element(a, [out](od::value el) -> error_code {
    if (!is_number(el)) {
      out->v.push_back(core::NaN);
      return check(el);
    }
    double d;
    if (auto e = number_of(el, &d)) return e;
    out->v.push_back(d);
    return SUCCESS;
  });
}

error_code read_timestamps(od::value v, ChartAnswer* c) {
  c->timestamps.clear();
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  c->has_timestamps = t == od::json_type::array;
  if (!c->has_timestamps) return check(v);
  od::array a;
  if (auto e = v.get_array().get(a)) return e;
  return each_element(a, [c](od::value el) -> error_code {
    if (!is_number(el)) {
      c->timestamps.emplace_back();
      return check(el);
    }
    bool integer;
    std::optional<long long> ts;
    if (auto e = integer_of(el, &integer, &ts)) return e;
    c->timestamps.push_back(ts);
    return SUCCESS;
  });
}

error_code read_text(od::value v, Text* out) {
  *out = Text{};
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::string) {
    out->kind = Text::Other;
    return check(v);
  }
  std::string_view sv;
  if (auto e = v.get_string().get(sv)) return e;
  out->kind = Text::String;
  out->value = sv;
  return SUCCESS;
}

error_code read_integer_member(od::value v, std::optional<long long>* out) {
  *out = std::nullopt;
  if (!is_number(v)) return check(v);
  bool integer;
  std::optional<long long> i;
  if (auto e = integer_of(v, &integer, &i)) return e;
  if (integer) *out = i;
  return SUCCESS;
}

error_code read_quote(od::value v, ChartAnswer* c) {
  c->open = c->high = c->low = c->close = c->volume = Cells{};
  return if_object(v, nullptr, [c](std::string_view k, od::value fv) -> error_code {
    if (k == "open") return read_cells(fv, &c->open, c->timestamps.size());
    if (k == "high") return read_cells(fv, &c->high, c->timestamps.size());
    if (k == "low") return read_cells(fv, &c->low, c->timestamps.size());
    if (k == "close") return read_cells(fv, &c->close, c->timestamps.size());
    if (k == "volume") return read_cells(fv, &c->volume, c->timestamps.size());
    return check(fv);
  });
}

error_code read_indicators(od::value v, ChartAnswer* c) {
  c->has_quote = c->has_adj = false;
  c->open = c->high = c->low = c->close = c->volume = c->adj = Cells{};
  return if_object(v, nullptr, [c](std::string_view k, od::value fv) -> error_code {
    if (k == "quote") {
      c->open = c->high = c->low = c->close = c->volume = Cells{};
      return if_array_first(fv, &c->has_quote, [c](od::value q) { return read_quote(q, c); });
    }
    if (k == "adjclose") {
      c->has_adj = false;
      c->adj = Cells{};
      bool first = false;
      return if_array_first(fv, &first, [c](od::value a0) {
        return if_object(a0, nullptr, [c](std::string_view k2, od::value av) -> error_code {
          if (k2 != "adjclose") return check(av);
          c->has_adj = true;
          return read_cells(av, &c->adj, c->timestamps.size());
        });
      });
    }
    return check(fv);
  });
}

error_code read_meta(od::value v, ChartAnswer* c) {
  c->price_hint = c->gmtoffset = std::nullopt;
  c->zone.clear();
  return if_object(v, &c->meta_object, [c](std::string_view k, od::value fv) -> error_code {
    if (k == "priceHint") return read_integer_member(fv, &c->price_hint);
    if (k == "gmtoffset") return read_integer_member(fv, &c->gmtoffset);
    if (k == "exchangeTimezoneName") {
      Text zone;
      if (auto e = read_text(fv, &zone)) return e;
      c->zone = zone.kind == Text::String ? zone.value : "";
      return SUCCESS;
    }
    return check(fv);
  });
}

error_code read_result(od::value v, ChartAnswer* c) {
  return if_object(v, &c->result_object, [c](std::string_view k, od::value fv) -> error_code {
    if (k == "timestamp") return read_timestamps(fv, c);
    if (k == "indicators") return read_indicators(fv, c);
    if (k == "meta") return read_meta(fv, c);
    return check(fv);
  });
}

error_code read_chart(od::value v, ChartAnswer* c) {
  *c = ChartAnswer{};
  return if_object(v, nullptr, [c](std::string_view k, od::value fv) -> error_code {
    if (k == "error") {
      c->error_object = false;
      c->error_code = c->error_desc = Text{};
      return if_object(fv, &c->error_object, [c](std::string_view k2, od::value ev) -> error_code {
        if (k2 == "code") return read_text(ev, &c->error_code);
        if (k2 == "description") return read_text(ev, &c->error_desc);
        return check(ev);
      });
    }
    if (k == "result") {
      const ChartAnswer keep = *c;  // the error member stays
      *c = ChartAnswer{};
      c->error_object = keep.error_object;
      c->error_code = keep.error_code;
      c->error_desc = keep.error_desc;
      return if_array_first(fv, &c->result, [c](od::value r0) { return read_result(r0, c); });
    }
    return check(fv);
  });
}

// Nothing when the body is not JSON.
std::optional<ChartAnswer> read_answer(std::string& body) {
  // A byte-order mark may lead, as JSON readers allow.
  const size_t skip = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // A body that cannot start a JSON value is refused before the parser sizes itself to it.
  const size_t first = body.find_first_not_of(" \t\r\n", skip);
  if (first == std::string::npos || std::string_view("{[\"-0123456789tfn").find(body[first]) == std::string_view::npos)
    return std::nullopt;
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  thread_local od::parser parser;
  ChartAnswer c;
  error_code status = [&]() -> error_code {
    od::document doc;
    if (auto e = parser.iterate(body.data() + skip, body.size() - skip, body.capacity() - skip).get(doc)) return e;
    od::json_type t;
    if (auto e = doc.type().get(t)) return e;
    if (t == od::json_type::object) {
      od::object o;
      if (auto e = doc.get_object().get(o)) return e;
      if (auto e = each_field(o, [&c](std::string_view k, od::value fv) -> error_code {
            if (k == "chart") return read_chart(fv, &c);
            return check(fv);
          }))
        return e;
    } else if (t == od::json_type::array) {
      od::array a;
      if (auto e = doc.get_array().get(a)) return e;
      if (auto e = each_element(a, [](od::value el) { return check(el); })) return e;
    } else {
      // A lone scalar is JSON too, just not a chart answer.
      double d;
      bool b;
      std::string_view sv;
      error_code e = SUCCESS;
      std::string_view token;
      if (t == od::json_type::number && (e = doc.get_double().get(d)) != SUCCESS &&
          doc.raw_json_token().get(token) == SUCCESS && long_integer(token, &d))
        e = doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? SUCCESS : e;
      if (t == od::json_type::string) e = doc.get_string().get(sv);
      if (t == od::json_type::boolean) e = doc.get_bool().get(b);
      if (t == od::json_type::null) e = doc.is_null().get(b) == SUCCESS && b ? SUCCESS : simdjson::N_ATOM_ERROR;
      if (e) return e;
    }
    // Read to the end: anything after the value is not JSON.
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? SUCCESS : simdjson::TRAILING_CONTENT;
  }();
  // A worker that once met a huge answer gives the memory back.
  if (parser.capacity() > (4u << 20)) parser = od::parser{};
  if (status != SUCCESS) return std::nullopt;
  return c;
}

std::string describe_error(const ChartAnswer& c) {
  if (!c.error_object) return "";
  if (c.error_code.kind == Text::Other || c.error_desc.kind == Text::Other) return "";
  return c.error_code.value.empty() ? c.error_desc.value : c.error_code.value + " - " + c.error_desc.value;
}

}  // namespace

Bars yahoo_daily(http::Session& s, const std::string& raw_ticker, core::Date start, core::Date end) {
  const std::string ticker = us_ticker(raw_ticker);
  const std::string what = "미국 시세(" + ticker + ")를 가져오지 못했습니다";
  if (ticker.empty()) fail(what, "종목 코드가 비어 있습니다");
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}, {"Accept", "application/json,text/plain,*/*"}};
  auto period1 = std::chrono::sys_seconds{start}.time_since_epoch().count();
  // period2 is exclusive: the day after `end`, so the end date's bar is included.
  auto period2 = std::chrono::sys_seconds{end + days{1}}.time_since_epoch().count();
  o.query = {{"period1", std::to_string(period1)},
             {"period2", std::to_string(period2)},
             {"interval", "1d"},
             {"events", "div,splits"},
             {"includeAdjustedClose", "true"}};
  http::Response r;
  try {
    r = polite_get(s, "yahoo_chart", sources::url("yahoo_chart", "/v8/finance/chart/" + http::escape(ticker)), o);
  } catch (const http::Error& e) {
    fail(what, e.what());
  }
  return yahoo_chart_bars(r, ticker, start, end);
}

Bars yahoo_chart_bars(http::Response& r, const std::string& ticker, core::Date start, core::Date end) {
  const std::string what = "미국 시세(" + ticker + ")를 가져오지 못했습니다";
  if (r.status == 429 || r.body.find("Too Many Requests") != std::string::npos)
    fail(what, "Yahoo Finance가 요청이 너무 많다며 요청을 제한했습니다 (HTTP " + std::to_string(r.status) +
                   "). 잠시 후 다시 시도하세요");
  if (looks_like_html(r.body) || r.body.find("Will be right back") != std::string::npos)
    fail(what, "시세 데이터 대신 HTML 페이지가 왔습니다 (HTTP " + std::to_string(r.status) + ")");
  const std::optional<ChartAnswer> j = read_answer(r.body);
  if (!j) {
    if (!r.ok()) {
      try {
        r.raise_for_status();
      } catch (const http::Error& e) {
        fail(what, e.what());
      }
    }
    fail(what, "시세 응답이 올바른 JSON이 아닙니다 (잘렸거나 형식이 다름)");
  }
  // Unknown or delisted symbol (404 "No data found") and a range without bars (400 "Data doesn't
  // exist") both mean: nothing for this code.
  if ((r.status == 404 || r.status == 400) && j->error_object) return {};
  if (!r.ok()) {
    std::string desc = describe_error(*j);
    try {
      r.raise_for_status();
    } catch (const http::Error& e) {
      fail(what, std::string(e.what()) + (desc.empty() ? "" : " (" + desc + ")"));
    }
  }
  if (!j->result) {
    std::string desc = describe_error(*j);
    if (desc.find("No data found") != std::string::npos) return {};
    fail(what, desc.empty() ? "시세 응답에 chart.result가 없습니다" : desc);
  }
  if (!j->result_object || !j->has_timestamps) return {};  // no bars in range
  if (!j->has_quote) fail(what, "시세 응답에 indicators.quote가 없습니다");
  const Rounding rounded(j->meta_object && j->price_hint ? static_cast<int>(*j->price_hint) : 2);
  const std::string& zone = j->zone;
  const long gmtoffset = j->meta_object && j->gmtoffset ? static_cast<long>(*j->gmtoffset) : 0;

  struct Row {
    core::Date d;
    double o, h, l, c, v, a;
  };
  std::vector<Row> rows;
  rows.reserve(j->timestamps.size());
  for (size_t i = 0; i < j->timestamps.size(); ++i) {
    // Beyond a million years either way no date of a chart can be meant.
    const auto& stamp = j->timestamps[i];
    if (!stamp || *stamp > 31'556'952'000'000LL || *stamp < -31'556'952'000'000LL) continue;
    const double close = j->close.at(i);
    if (std::isnan(close)) continue;  // a gap
    sys_seconds t{std::chrono::seconds{*stamp}};
    std::chrono::seconds off =
        (zone.empty() || zone == "America/New_York") ? new_york_offset(t) : std::chrono::seconds{gmtoffset};
    core::Date d = std::chrono::floor<days>(t + off);
    if (d < start || d > end) continue;  // the API may append the latest price past period2
    rows.push_back(Row{d, rounded(j->open.at(i)), rounded(j->high.at(i)), rounded(j->low.at(i)), rounded(close),
                       j->volume.at(i), j->has_adj ? j->adj.at(i) : core::NaN});
  }
  // Oldest first; a later bar of the same local date (the live bar) wins.
  auto older = [](const Row& a, const Row& b) { return a.d < b.d; };
  if (!std::is_sorted(rows.begin(), rows.end(), older)) std::stable_sort(rows.begin(), rows.end(), older);
  const bool adj = j->has_adj;
  std::vector<core::Date> dates;
  std::vector<std::vector<double>> cols(adj ? 6 : 5);
  for (auto& col : cols) col.reserve(rows.size());
  dates.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 < rows.size() && rows[i + 1].d == rows[i].d) continue;
    const Row& row = rows[i];
    dates.push_back(row.d);
    cols[0].push_back(row.o);
    cols[1].push_back(row.h);
    cols[2].push_back(row.l);
    cols[3].push_back(row.c);
    cols[4].push_back(row.v);
    if (adj) cols[5].push_back(row.a);
  }
  return make_bars(std::move(dates), std::move(cols), {"Open", "High", "Low", "Close", "Volume", "Adj Close"});
}

}  // namespace market_data::live
