/*
 * Ranks Korean and US ETFs by return and collects the details of one Korean ETF. The domestic
 * ranking parses, sorts and cuts a ready listing; the overseas one reads a candidate file,
 * computes returns from daily closes on a thread pool and gathers them on the calling thread. The
 * detail path turns a code into an ISIN, fetches the product page and sends that page's hidden
 * form fields as the query of three JSON calls, so the page has to come first. The parsing helpers
 * return empty optionals for unusable values, and each caller decides what such a gap costs.
 */
#include "etf/etf_analysis.h"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/price_data.h"
#include "market_data/reader.h"
#include "platform/csv.h"
#include "platform/pool.h"
#include "platform/sources.h"
#include "platform/storage.h"

namespace etf_analysis {

namespace {

using nlohmann::json;

// A number cell of a listing or a JSON text: the whole text must read as a finite number.
std::optional<double> parse_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // strtod sets errno on a range error but does not clear it, so a stale ERANGE would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // A partial read is refused: "1,234" stops at the comma and gives nothing, not 1. strtod also
  // accepts "nan" and "inf", which the finite test turns away.
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Treats a non-object, a missing key and a JSON null alike, so lookups can be chained without
// checks. The pointer refers into obj and is valid only while obj lives unchanged.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// FunETF's figures come as JSON numbers or as their text.
std::optional<double> json_number(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parse_number(v->get<std::string>());
  return std::nullopt;
}

// A number is given back as its JSON text, so a date sent as 20240102 reads the same as
// "20240102".
std::optional<std::string> json_text(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return v->dump();
  return std::nullopt;
}

// Stable, so equal returns keep their incoming order. The comparison needs returns that are not
// NaN, since NaN would break the ordering the sort relies on.
void sort_by_return(std::vector<RankingEntry>& v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const RankingEntry& a, const RankingEntry& b) { return a.return_pct > b.return_pct; });
}

// Pages are matched byte by byte: a stray byte that is not UTF-8 must not hide a field.
const RE2::Options& byte_options() {
  // Built once on first use and never deleted, so the patterns can use it at any time, even during
  // program exit.
  static const RE2::Options* o = [] {
    auto* opt = new RE2::Options();
    opt->set_encoding(RE2::Options::EncodingLatin1);
    opt->set_log_errors(false);
    return opt;
  }();
  return *o;
}

// Hidden form fields written exactly as type="hidden", then name, then id, then value.
http::Params hidden_fields(const std::string& html) {
  static const RE2* re =
      new RE2(R"re(<input\s+type="hidden"\s+name="([^"]*)"\s+id="[^"]*"\s+value="([^"]*)")re", byte_options());
  http::Params fields;
  re2::StringPiece rest(html);
  std::string name, value;
  // Each match moves rest past itself, so the loop walks the page once and ends at the first
  // failed search. rest only views html, which must outlive the loop.
  while (RE2::FindAndConsume(&rest, *re, &name, &value)) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    if (it != fields.end()) {
      it->second = value;  // a later field of the same name wins
    } else {
      fields.emplace_back(name, value);
    }
  }
  return fields;
}

// Overwrites in place or appends, so the query never gains a second entry for a name the page
// already supplied.
void set_field(http::Params& fields, const std::string& name, const std::string& value) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
  if (it != fields.end()) {
    it->second = value;
  } else {
    fields.emplace_back(name, value);
  }
}

// Fills name, manager and fee text from the first JSON-LD script of the page; later scripts are
// not looked at. Whatever is absent or not a string leaves its member as it was.
void read_product_facts(const std::string& html, EtfDetail& d) {
  static const RE2* re = new RE2(
      R"re((?is)<script\b[^>]*\btype\s*=\s*["']?application/ld\+json["']?[^>]*>(.*?)</script\s*>)re", byte_options());
  std::string content;
  if (!RE2::PartialMatch(html, *re, &content)) return;
  // With exceptions off, broken JSON yields a discarded value. That is not an object, so the
  // member lookup below returns null and the function ends quietly.
  const json j = json::parse(content, nullptr, /*allow_exceptions=*/false);
  const json* graph = member(j, "@graph");
  if (!graph || !graph->is_array()) return;
  for (const auto& node : *graph) {
    const json* type = member(node, "@type");
    if (!type || !type->is_string() || type->get<std::string>() != "FinancialProduct") continue;
    if (const json* v = member(node, "name"); v && v->is_string()) d.name = v->get<std::string>();
    if (const json* p = member(node, "provider"))
      if (const json* v = member(*p, "name"); v && v->is_string()) d.manager = v->get<std::string>();
    if (const json* v = member(node, "feesAndCommissionsSpecification"); v && v->is_string())
      d.fee_desc = v->get<std::string>();
  }
}

// Holds references only: the session and the fields must outlive it, and the fields must be
// complete before the first call.
struct Funetf {
  http::Session& session;  // one cookie store for the page and the three JSON calls
  const http::Params& fields;

  // The parsed answer of one endpoint; throws on a network failure, an HTTP error status and a
  // body that is not JSON.
  json call(std::string_view endpoint) const {
    http::Options o;
    o.headers = FUNETF_HEADERS;
    o.timeout = FUNETF_TIMEOUT_SECONDS;
    o.query = fields;
    const http::Response r =
        session.get(sources::url("funetf", "/api/public/product/view/" + std::string(endpoint)), o);
    r.raise_for_status();
    return json::parse(r.body);
  }
};

// Fills holdings, sectors and countries from one answer. A failed call leaves all three empty,
// while a missing list skips only itself.
void read_weights(const Funetf& f, EtfDetail& d) {
  json body;
  try {
    body = f.call("zeroinstock");
  } catch (const std::exception&) {
    return;
  }
  const std::pair<const char*, std::vector<WeightRow>*> lists[] = {
      {"stockGd", &d.holdings}, {"stockGr", &d.sectors}, {"stockGa", &d.countries}};
  for (const auto& [key, target] : lists) {
    const json* rows = member(body, key);
    if (!rows || !rows->is_array()) continue;
    // Rows gather here and move to the target only once the whole list has been read, so a list is
    // stored complete or not at all.
    std::vector<WeightRow> out;
    for (const auto& row : *rows) {
      const auto name = json_text(member(row, "jmUpjNm"));
      if (!name || name->empty()) continue;
      const auto weight = json_number(member(row, "jmRt"));
      if (!weight) return;  // ends the step; the lists completed before stay
      out.push_back(WeightRow{*name, *weight});
    }
    *target = std::move(out);
  }
}

// All or nothing: one row that is not an object, or any exception, leaves period_returns empty. A
// missing figure inside a good row only leaves its label without a value.
void read_periods(const Funetf& f, EtfDetail& d) {
  try {
    const json body = f.call("etfperiod");
    if (!body.is_array()) return;
    std::vector<PeriodRow> out;
    for (const auto& row : body) {
      if (!row.is_object()) return;
      PeriodRow p;
      p.basis = json_text(member(row, "nm")).value_or("");
      for (const auto& [label, key] : _PERIOD_COLUMNS)
        p.returns.emplace_back(std::string(label), json_number(member(row, std::string(key).c_str())));
      out.push_back(std::move(p));
    }
    d.period_returns = std::move(out);
  } catch (const std::exception&) {
  }
}

void read_trading_facts(const Funetf& f, EtfDetail& d) {
  try {
    const json body = f.call("etftradinginfo");
    if (!body.is_array() || body.empty()) return;
    const json& first = body.front();
    // Stored before the date is examined, so an unusable date does not cost the net assets.
    d.nav_eok_won = json_number(member(first, "nav"));
    const auto date = json_text(member(first, "lstnDt"));
    // Only eight ASCII digits pass; "2024-01-02" has ten characters and leaves listed_date empty.
    // The digits are not checked as a calendar date.
    if (date && date->size() == 8 &&
        std::all_of(date->begin(), date->end(), [](char c) { return c >= '0' && c <= '9'; }))
      d.listed_date = *date;
  } catch (const std::exception&) {
  }
}

}  // namespace

std::filesystem::path OVERSEAS_CANDIDATES_PATH() {
  return storage::program_file("해외ETF후보.csv");
}

std::optional<double> PeriodRow::at(std::string_view label) const {
  for (const auto& [l, v] : returns)
    if (l == label) return v;
  return std::nullopt;
}

std::vector<RankingEntry> get_domestic_top(std::size_t n) {
  const market_data::Table t = market_data::reader().listing("ETF/KR");
  const auto sym = t.index_of("Symbol"), name = t.index_of("Name"), price = t.index_of("Price"),
             rate = t.index_of("EarningRate");
  if (!sym || !name || !price || !rate)
    throw std::runtime_error("국내 ETF 목록에 Symbol, Name, Price, EarningRate 열이 모두 있지 않습니다.");
  std::vector<RankingEntry> out;
  for (const auto& row : t.rows) {
    const auto r = parse_number(row[*rate]);
    // Without a return there is nothing to rank by, so the row goes. A missing price only becomes
    // NaN, which does not disturb a sort on the return.
    if (!r) continue;
    out.push_back(RankingEntry{row[*sym], row[*name], parse_number(row[*price]).value_or(core::NaN), *r});
  }
  sort_by_return(out);
  // Cut after sorting; cutting earlier would keep the first n rows of the listing instead of the
  // best n.
  if (out.size() > n) out.resize(n);
  return out;
}

std::vector<std::pair<std::string, std::string>> _load_overseas_candidates() {
  const auto path = OVERSEAS_CANDIDATES_PATH();
  const csv::Table t = csv::read_file(path);
  if (!t.has("티커")) throw std::runtime_error("'" + storage::to_utf8(path) + "' 파일에 '티커' 열이 없습니다.");
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < t.size(); ++i) {
    const std::string& ticker = t.cell(i, "티커");
    if (ticker.empty()) continue;
    out.emplace_back(ticker, t.cell(i, "이름"));
  }
  return out;
}

std::optional<RankingEntry> _overseas_one(const std::string& ticker, const std::string& name) {
  const core::PriceTable t = core::fetch_daily(ticker, RETURN_PERIOD_YEARS);
  if (t.size() < MIN_OVERSEAS_ROWS) return std::nullopt;
  // A source may leave a day's close empty; the return runs from the first close to the last.
  const auto first = std::find_if(t.Close.begin(), t.Close.end(), [](double c) { return std::isfinite(c); });
  const auto last = std::find_if(t.Close.rbegin(), t.Close.rend(), [](double c) { return std::isfinite(c); });
  // Testing first is enough for both ends: if a forward search finds a finite close, so does the
  // backward one. The positive test also keeps the division below defined.
  if (first == t.Close.end() || !(*first > 0)) return std::nullopt;
  // A first close of 80 and a last of 100 give (100 / 80 - 1) * 100 = 25 percent. A single finite
  // close gives 0.
  return RankingEntry{ticker, name, *last, (*last / *first - 1) * 100};
}

std::vector<RankingEntry> screen_overseas_top(std::size_t n, const OverseasProgress& progress) {
  const auto candidates = _load_overseas_candidates();
  pool::Pool<std::optional<RankingEntry>> workers(OVERSEAS_POOL_SIZE);
  for (const auto& [ticker, name] : candidates)
    workers.submit([ticker = ticker, name = name] { return _overseas_one(ticker, name); });
  std::vector<RankingEntry> kept;
  std::size_t done = 0;
  while (auto o = workers.next()) {
    ++done;
    // Two separate tests: ok() is false for a task that failed, and the inner optional is empty
    // for a candidate that cannot be ranked. Both have already counted as done.
    if (o->ok() && *o->result) kept.push_back(std::move(**o->result));
    // kept is still unsorted and uncut here, in finishing order.
    if (progress) progress(done, candidates.size(), kept);
  }
  sort_by_return(kept);
  if (kept.size() > n) kept.resize(n);
  return kept;
}

// Expands letters to two digits, then applies the Luhn sum. For KR700593000 the digits are
// 2027700593000; the doubled positions add 22 and the others 15, so 37 gives check digit 3.
int _isin_check_digit(std::string_view payload) {
  if (payload.size() != 11) throw std::invalid_argument("ISIN 본문은 11자여야 합니다: " + std::string(payload));
  std::string digits;
  for (char c : payload) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      // A becomes 10 and Z 35, in either case. Expansion must finish before the sum, because each
      // letter shifts the positions to its left by one more digit.
      const int v = (c >= 'a' ? c - 'a' : c - 'A') + 10;
      digits += std::to_string(v);
    } else {
      throw std::invalid_argument("ISIN에 쓸 수 없는 문자가 있습니다: " + std::string(payload));
    }
  }
  int sum = 0;
  for (std::size_t pos = 0; pos < digits.size(); ++pos) {  // pos 0 = rightmost digit
    int v = digits[digits.size() - 1 - pos] - '0';
    // Doubling starts at the rightmost payload digit, since the check digit will stand to its
    // right. Subtracting 9 equals adding the two digits: 18 becomes 9.
    if (pos % 2 == 0) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
  }
  // The outer remainder turns 10 into 0 when the sum is a multiple of ten.
  return (10 - sum % 10) % 10;
}

std::string krx_isin(std::string_view code) {
  const bool ok = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                  });
  if (!ok) throw std::invalid_argument("종목코드는 영문자나 숫자 6자여야 합니다: " + std::string(code));
  std::string payload = "KR7";
  for (char c : code) payload.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  // The payload is now 3 + 6 + 2 = 11 characters, all letters or digits, so the check digit
  // function cannot refuse it.
  payload += "00";
  return payload + std::to_string(_isin_check_digit(payload));
}

std::optional<EtfDetail> get_domestic_etf_detail(const std::string& code) {
  EtfDetail d;
  d.code = code;
  // Comes before any request, so a refused code throws without network traffic.
  d.isin = krx_isin(code);

  http::Session session;
  http::Options o;
  o.headers = FUNETF_HEADERS;
  o.timeout = FUNETF_TIMEOUT_SECONDS;
  const http::Response page = session.get(sources::url("funetf", "/product/etf/view/" + d.isin), o);
  // Must precede raise_for_status, which would turn this ordinary "not found" into an exception.
  if (page.status == 404) return std::nullopt;  // no product page for this code
  page.raise_for_status();
  const std::string& html = page.body;  // UTF-8

  http::Params fields = hidden_fields(html);
  const auto item = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "itemId"; });
  // item is not used past this point: set_field may append and so invalidate the iterator.
  if (item == fields.end() || item->second.empty()) return std::nullopt;
  set_field(fields, "roleGroupType", "ANONYMOUS");
  set_field(fields, "roleType", "ROLE_ANONYMOUS");
  set_field(fields, "cpnt01List", "on");
  set_field(fields, "rdoStock", "GD");
  set_field(fields, "rdoBond", "grade");

  read_product_facts(html, d);
  const Funetf f{session, fields};
  read_weights(f, d);
  read_periods(f, d);
  read_trading_facts(f, d);
  return d;
}

}  // namespace etf_analysis
