/*
 * Serves a brokerage API for one demo client: a token is issued first, and the data routes then
 * demand it before they answer. All handlers share one State, in which a mutex guards the token
 * fields, while the keys and holdings are filled before the routes go in and only read afterwards.
 * Holdings, cash and investor flows are not stored data but are derived from the world's quotes
 * and bars and from seeded hashes, so the same world gives the same figures. Results and most
 * errors go out in an envelope with a request id; token replies use the flat OAuth form.
 */
#include "sample_market/svc_toss.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// One day, measured on the steady clock, so a change of the system time neither expires nor
// prolongs a token.
constexpr double kTokenLifetimeSeconds = 86400;
constexpr double kUsdKrw = 1380.0;  // the sample exchange rate for the account totals

// The demo account's holdings: Korean shares and an ETF the sample market lists, and US shares.
constexpr const char* kDemoHoldings[] = {"005930", "000660", "035420", "005380", "035720", "068270",
                                         "086520", "069500", "AAPL",   "MSFT",   "NVDA",   "TSLA"};

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : std::string(fallback);
}

// A decimal string as the API writes amounts: at most `decimals` places, no trailing zeros.
std::string dec(double v, int decimals = 0) {
  // Infinity and NaN have no decimal form, so they are written as zero.
  if (!std::isfinite(v)) return "0";
  std::string s = wire::fixed(v, decimals);
  // Zeros are stripped only behind a decimal point; without this test "100" would shrink to "1".
  // With two places 12.5 goes from "12.50" to "12.5", and 3 from "3.00" to "3".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.001 at two places ends up as "-0" after the stripping.
  if (s == "-0") s = "0";
  return s;
}

std::string integer(long long v) {
  return std::to_string(v);
}

double unit(std::uint64_t seed, const std::string& key) {  // [0, 1)
  // Keeps the top 53 bits and divides by 2^53. A double holds 53 bits exactly, so the result never
  // rounds up to 1. The same seed and key give the same value, so each use needs its own key.
  return static_cast<double>(hash64(seed, key) >> 11) * (1.0 / 9007199254740992.0);
}
double bell(std::uint64_t seed, const std::string& key) {  // roughly normal, within ±3
  // The sum of three uniform draws lies between 0 and 3; centred and doubled it has mean 0 and
  // standard deviation 1.
  return (unit(seed, key + "/a") + unit(seed, key + "/b") + unit(seed, key + "/c") - 1.5) * 2.0;
}

struct Holding {
  // Points at the world's own instrument, so a holding is valid only as long as the world.
  const Instrument* in = nullptr;
  // Decides the currency, the rounding (whole won or cents) and the exchange rate in the totals.
  bool kr = true;
  // Prices are per share in the item's own currency; prev is the previous close and serves the
  // daily profit.
  double quantity = 0, average = 0, last = 0, prev = 0;
};

struct State {
  const World& world;
  TossDemoKeys keys;
  std::vector<Holding> holdings;

  // Guards token, issued and issued_count, which requests on different threads read and replace
  // together.
  std::mutex mutex;
  std::string token;  // the one valid token of the demo client
  Clock::time_point issued{};
  // Goes into the token text, so every issue yields a new string and the earlier one stops
  // matching.
  std::uint64_t issued_count = 0;
  // Atomic because ids are drawn outside the mutex.
  std::atomic<std::uint64_t> request_count{0};

  explicit State(const World& w) : world(w) {}

  std::string request_id() {
    char buf[40];
    // The count is padded to 18 digits, which makes ids of 26 characters; the first one ends in
    // 001.
    std::snprintf(buf, sizeof buf, "01SAMPLE%018" PRIu64, ++request_count);
    return buf;
  }
};

// ---- envelopes ----------------------------------------------------------------------------------

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
  // default handler would throw from dump.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json;charset=UTF-8");
}

void ok(State& st, httplib::Response& res, Json result) {
  res.set_header("X-Request-Id", st.request_id());
  send_json(res, 200, Json{{"result", std::move(result)}});
}

void api_error(State& st, httplib::Response& res, int status, const std::string& code, const std::string& message,
               Json data = nullptr) {
  // Drawn once and used twice, so the header and the body name the same request.
  const std::string id = st.request_id();
  res.set_header("X-Request-Id", id);
  Json err{{"requestId", id}, {"code", code}, {"message", message}};
  // A null data argument leaves the field out altogether rather than writing "data": null.
  if (!data.is_null()) err["data"] = std::move(data);
  send_json(res, status, Json{{"error", std::move(err)}});
}

void oauth_error(httplib::Response& res, int status, const std::string& error, const std::string& description) {
  // Only a failed client login carries the Basic challenge; the 400 answers describe a malformed
  // request.
  if (status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"openapi\"");
  send_json(res, status, Json{{"error", error}, {"error_description", description}});
}

// ---- token and headers --------------------------------------------------------------------------

void token_route(State& st, const httplib::Request& req, httplib::Response& res) {
  // A prefix test, so a header with "; charset=UTF-8" behind the type still passes.
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
    return oauth_error(res, 400, "invalid_request", "Required parameter is missing.");
  httplib::Params form;
  httplib::detail::parse_query_text(req.body, form);
  auto field = [&](const char* k) -> std::optional<std::string> {
    auto it = form.find(k);
    // An empty field counts as missing, so "client_id=" gets invalid_request and not
    // invalid_client.
    if (it == form.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  auto grant = field("grant_type"), id = field("client_id"), secret = field("client_secret");
  if (!grant) return oauth_error(res, 400, "invalid_request", "Required parameter is missing.");
  // The grant type is judged before the credentials are looked for: a request with another grant
  // type and no client id gets unsupported_grant_type.
  if (*grant != "client_credentials")
    return oauth_error(res, 400, "unsupported_grant_type", "Only client_credentials grant type is supported.");
  if (!id || !secret) return oauth_error(res, 400, "invalid_request", "Required parameter is missing.");
  // A wrong id and a wrong secret get the same answer.
  if (*id != st.keys.client_id || *secret != st.keys.client_secret)
    return oauth_error(res, 401, "invalid_client", "Client authentication failed.");

  std::string token;
  {
    std::lock_guard lock(st.mutex);
    // One valid token per client: this one revokes the previous.
    const std::uint64_t n = ++st.issued_count;
    char buf[64];
    // The hash part stays the same for a given seed; the count n is what tells one token from the
    // next.
    std::snprintf(buf, sizeof buf, "sample.%016" PRIx64 ".%" PRIu64, hash64(st.world.seed(), "toss-token"), n);
    st.token = buf;
    st.issued = Clock::now();
    // Copied under the lock, so the reply carries the token this request made even if another
    // request replaces it before the reply is written.
    token = st.token;
  }
  send_json(
      res, 200,
      Json{{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", static_cast<int>(kTokenLifetimeSeconds)}});
}

// True when the request carries the current, unexpired token; otherwise answers 401.
bool authorized(State& st, const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  std::string code, message, description;
  {
    std::lock_guard lock(st.mutex);
    // The scheme must match exactly, and something must follow it; a bare "Bearer " counts as an
    // invalid token.
    const bool bearer = auth.rfind(prefix, 0) == 0 && auth.size() > prefix.size();
    if (bearer && !st.token.empty() && auth.substr(prefix.size()) == st.token) {
      const double age = std::chrono::duration<double>(Clock::now() - st.issued).count();
      // An expired token stays in the state, so it keeps getting expired-token until a new one is
      // issued. From then on it no longer matches and gets invalid-token.
      if (age < kTokenLifetimeSeconds) return true;
      code = "expired-token", message = "토큰이 만료되었습니다.", description = "Token has expired";
    } else {
      code = "invalid-token", message = "유효하지 않은 토큰입니다.", description = "Token is invalid";
    }
  }
  // Reached only after the lock is released. The English description goes into the header and the
  // Korean message into the body.
  res.set_header("WWW-Authenticate",
                 "Bearer realm=\"openapi\", error=\"invalid_token\", error_description=\"" + description + "\"");
  api_error(st, res, 401, code, message);
  return false;
}

// True when the request names the demo account; otherwise answers 400 or 404.
bool account_ok(State& st, const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("X-Tossinvest-Account")) {
    api_error(st, res, 400, "account-header-required", "x-tossinvest-account 헤더가 필요합니다.");
    return false;
  }
  // A header that is present but is no number gets 400 with the field name; a number for another
  // account gets 404 below.
  const auto seq = wire::parse_int(req.get_header_value("X-Tossinvest-Account"));
  if (!seq) {
    api_error(st, res, 400, "invalid-request", "x-tossinvest-account 헤더의 형식이 올바르지 않습니다.",
              Json{{"field", "x-tossinvest-account"}});
    return false;
  }
  if (*seq != TOSS_DEMO_ACCOUNT_SEQ) {
    api_error(st, res, 404, "account-not-found", "계좌를 찾을 수 없습니다.");
    return false;
  }
  return true;
}

// ---- holdings and buying power ------------------------------------------------------------------

std::vector<Holding> build_holdings(const World& world) {
  std::vector<Holding> out;
  for (const char* code : kDemoHoldings) {
    const Instrument* in = world.find(code);
    // A code that the world does not list, or that has no quote for today, is left out, so the
    // account may hold fewer items than the table.
    if (!in) continue;
    auto q = world.quote_at(*in, world.today());
    if (!q) continue;
    Holding h;
    h.in = in;
    h.kr = in->kind == Kind::KrShare || in->kind == Kind::KrEtf;
    h.last = q->bar.close;
    h.prev = q->prev_close;
    // Sizes each position by money: 1.5 to 8 million won, or 1,200 to 7,000 dollars.
    const double target = h.kr ? 1.5e6 + 6.5e6 * unit(world.seed(), std::string("toss-size:") + code)
                               : 1200 + 5800 * unit(world.seed(), std::string("toss-size:") + code);
    // At 70,000 won a share, a target of 3,000,000 gives 42.86, hence 43 shares. The floor of one
    // share keeps a position whose single share costs more than the target.
    h.quantity = std::max(1.0, std::round(target / h.last));
    // The average cost lies between 75% and 125% of the last price, so the account can show both
    // gains and losses.
    const double avg = h.last * (0.75 + 0.5 * unit(world.seed(), std::string("toss-avg:") + code));
    // Korean averages are rounded to the tick for that price, American ones to the cent. With a
    // tick of 100, 61,234 becomes 61,200.
    h.average = h.kr ? std::round(avg / krx_tick(avg, in->kind == Kind::KrEtf)) * krx_tick(avg, in->kind == Kind::KrEtf)
                     : std::round(avg * 100) / 100;
    out.push_back(h);
  }
  return out;
}

// Sums only the items passed in: with a symbol filter, the totals and rates cover that one
// holding. An empty list gives "0" in won, null in dollars and zero rates.
Json holdings_result(const std::vector<const Holding*>& items) {
  // Each currency's part of a total holds only the items traded in that currency; the rates are
  // of the whole account, its dollars at the sample exchange rate.
  struct Part {
    double purchase = 0, value = 0, after_cost = 0, daily = 0;
    bool any = false;
  } krw, usd;
  double purchase_all = 0, value_all = 0, after_cost_all = 0, daily_all = 0, prev_value_all = 0;
  Json list = Json::array();
  for (const Holding* h : items) {
    const int d = h->kr ? 0 : 2;
    const double purchase = h->quantity * h->average, value = h->quantity * h->last;
    // A commission of 0.015%, rounded to the won or to the cent: on 3,333 dollars, 49.995 cents
    // round to 50, so 0.5 dollars.
    const double commission = std::round(value * 0.00015 * (h->kr ? 1 : 100)) / (h->kr ? 1 : 100);
    // Only Korean shares bear the 0.18% tax. A Korean ETF reports "0", while a US item reports
    // null further down.
    const double tax = h->in->kind == Kind::KrShare ? std::round(value * 0.0018) : 0.0;
    const double after = value - commission - tax;
    const double daily = h->quantity * (h->last - h->prev);
    Part& part = h->kr ? krw : usd;
    part.any = true;
    part.purchase += purchase, part.value += value, part.after_cost += after, part.daily += daily;
    // The sums named _all are kept in won, so that one rate can cover both currencies: 1,000
    // dollars add 1,380,000. The Part sums stay unconverted.
    const double fx = h->kr ? 1.0 : kUsdKrw;
    purchase_all += purchase * fx, value_all += value * fx, after_cost_all += after * fx;
    daily_all += daily * fx, prev_value_all += h->quantity * h->prev * fx;
    list.push_back(Json{
        {"symbol", h->in->code},
        {"name", !h->in->name_kor.empty() ? h->in->name_kor : h->in->name},
        {"marketCountry", h->kr ? "KR" : "US"},
        {"currency", h->kr ? "KRW" : "USD"},
        {"quantity", dec(h->quantity)},
        {"lastPrice", dec(h->last, d)},
        {"averagePurchasePrice", dec(h->average, d)},
        {"marketValue",
         {{"purchaseAmount", dec(purchase, d)}, {"amount", dec(value, d)}, {"amountAfterCost", dec(after, d)}}},
        {"profitLoss",
         {{"amount", dec(value - purchase, d)},
          {"amountAfterCost", dec(after - purchase, d)},
          {"rate", dec((value - purchase) / purchase, 4)},
          {"rateAfterCost", dec((after - purchase) / purchase, 4)}}},
        {"dailyProfitLoss",
         {{"amount", dec(daily, d)}, {"rate", dec(h->prev > 0 ? (h->last - h->prev) / h->prev : 0, 4)}}},
        {"cost", {{"commission", dec(commission, d)}, {"tax", h->kr ? Json(dec(tax)) : Json(nullptr)}}},
    });
  }
  // Won always has its part ("0" for none); dollars only when the account holds a US item.
  auto both = [&](double Part::*field) {
    // The member pointer picks which sum to print, so one lambda serves purchase, value, value
    // after cost and daily change.
    const double k = krw.*field, u = usd.*field;
    return Json{{"krw", dec(std::round(k))}, {"usd", usd.any ? Json(dec(u, 2)) : Json(nullptr)}};
  };
  auto profit = [&](double Part::*field) {
    return Json{{"krw", dec(std::round(krw.*field - krw.purchase))},
                {"usd", usd.any ? Json(dec(usd.*field - usd.purchase, 2)) : Json(nullptr)}};
  };
  // Rates are fractions, not percent: a gain of 50,000 on 1,000,000 is "0.05". The test on den
  // covers the empty list.
  auto rate = [](double num, double den) { return dec(den > 0 ? num / den : 0, 4); };
  return Json{
      {"totalPurchaseAmount", both(&Part::purchase)},
      {"marketValue", {{"amount", both(&Part::value)}, {"amountAfterCost", both(&Part::after_cost)}}},
      {"profitLoss",
       {{"amount", profit(&Part::value)},
        {"amountAfterCost", profit(&Part::after_cost)},
        {"rate", rate(value_all - purchase_all, purchase_all)},
        {"rateAfterCost", rate(after_cost_all - purchase_all, purchase_all)}}},
      {"dailyProfitLoss", {{"amount", both(&Part::daily)}, {"rate", rate(daily_all, prev_value_all)}}},
      {"items", std::move(list)},
  };
}

// ---- investor trading ---------------------------------------------------------------------------

struct Flow {
  // Net share counts of one day, positive for buying, except held, which is the foreigners' stock
  // at the day's end. The four nets add up to zero.
  long long foreign = 0, institution = 0, other = 0, individual = 0, held = 0;
};

// Trading days from the world's last one back to d (0 = the last; a closed day counts as the
// trading day before it). The flow is drawn by this count, as the bars are, so the weeks the
// demo's scripted tails rest on carry the same flow whatever day the world ends at.
long long days_back(const World& world, const Instrument& in, core::Date d) {
  const auto& all = world.trading_days(in.kind);
  // Counts the trading days after d. With Monday, Tuesday and Friday as the last days, Tuesday
  // gives 1, and so does the closed Wednesday; a date after Friday gives 0.
  return static_cast<long long>(all.end() - std::upper_bound(all.begin(), all.end(), d));
}

// Shares held by foreigners at the end of a day: a slow swing of the ownership around its
// level plus shorter waves the size of ordinary trading, so that the daily change (the foreign
// net buying) changes sign every few days.
double foreign_held(const World& world, const Instrument& in, long long back) {
  const double n = -static_cast<double>(back);
  // An instrument with no foreign ratio of its own is treated as 3% foreign-held.
  const double ratio = in.foreign_ratio > 0 ? in.foreign_ratio : 3.0;
  const double base = in.shares * ratio / 100.0;
  const double v = in.base_volume * 0.1;
  const double two_pi = 2 * std::numbers::pi;
  // Phases come from the seed and the code, so the shares do not all swing together.
  const double p1 = two_pi * unit(world.seed(), "toss-phase1:" + in.code);
  const double p2 = two_pi * unit(world.seed(), "toss-phase2:" + in.code);
  const double p3 = two_pi * unit(world.seed(), "toss-phase3:" + in.code);
  // The slow wave moves the level by 5% over 173 trading days. The waves of 11 and 4.3 days are
  // scaled to a tenth of the usual volume, so they set the daily change.
  const double held = base * (1 + 0.05 * std::sin(two_pi * n / 173 + p1)) +
                      v * (1.2 * std::sin(two_pi * n / 11 + p2) + 0.8 * std::sin(two_pi * n / 4.3 + p3));
  // Whole shares, and never below zero or above the number issued, which the waves alone could
  // exceed.
  return std::clamp(std::round(held), 0.0, in.shares);
}

Flow flow_of(const World& world, const Instrument& in, core::Date day, core::Date prev_day) {
  Flow f;
  const long long back = days_back(world, in, day);
  f.held = static_cast<long long>(foreign_held(world, in, back));
  // The net buying is the difference of two holdings, so the records add up to the change in held.
  // When prev_day equals day it is zero.
  f.foreign = f.held - static_cast<long long>(foreign_held(world, in, days_back(world, in, prev_day)));
  const std::string key = in.code + "@" + std::to_string(back);
  f.institution = std::llround(in.base_volume * 0.08 * bell(world.seed(), "toss-inst:" + key));
  f.other = std::llround(in.base_volume * 0.01 * bell(world.seed(), "toss-corp:" + key));
  // Individuals take the other side of everyone else: foreign 300, institution -100 and other 20
  // leave -220.
  f.individual = -(f.foreign + f.institution + f.other);
  return f;
}

// Buy and sell volumes with the given net and about `share` of the day's volume.
Json side(double volume, double share, long long net) {
  // The gross must be at least the size of the net, or one side would come out negative.
  long long gross = std::max<long long>(std::llround(volume * share), std::llabs(net));
  // Gross and net must both be odd or both even for the halves to be whole. Volume 1000, share
  // 0.25 and net -31 give a gross of 250, raised to 251: buy 110, sell 141.
  if ((gross + net) % 2 != 0) ++gross;
  const long long buy = (gross + net) / 2, sell = (gross - net) / 2;
  return Json{{"buyVolume", integer(buy)}, {"sellVolume", integer(sell)}, {"netBuyVolume", integer(net)}};
}

Json breakdown(double volume, long long net) {
  static const std::pair<const char*, double> kinds[] = {
      {"financialInvestment", 0.40}, {"insurance", 0.08}, {"trust", 0.12},
      {"privateEquityFund", 0.05},   {"bank", 0.03},      {"otherFinancialInstitution", 0.02},
      {"pensionFund", 0.30},
  };
  Json out = Json::object();
  long long left = net;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    // The last kind takes whatever rounding has left, so the parts add up to the net. For 101 the
    // first six take 70 and the pension fund gets 31, not the 30 its own share would give.
    const long long part = i + 1 == std::size(kinds) ? left : std::llround(static_cast<double>(net) * kinds[i].second);
    left -= part;
    // 0.13 is the institutions' share of the volume in record, split here by the same weights as
    // the net.
    out[kinds[i].first] = side(volume * 0.13 * kinds[i].second, 1.0, part);
  }
  return out;
}

Json record(const World& world, const Instrument& in, const Bar& bar, core::Date prev_day) {
  const Flow f = flow_of(world, in, bar.date, prev_day);
  // Only a bar dated today is provisional; earlier ones count as settled and are stamped on the
  // following calendar day.
  const bool provisional = bar.date == world.today();
  const double v = bar.volume;
  Json r{{"date", wire::iso(bar.date)},
         {"updatedAt", wire::iso(provisional ? bar.date : bar.date + std::chrono::days(1)) +
                           (provisional ? "T14:35:08+09:00" : "T09:12:43+09:00")}};
  if (provisional) {
    // Today's figures are provisional: only the foreign and institutional totals so far.
    r["individual"] = nullptr;
    r["foreigner"] = side(v, 0.25, f.foreign);
    Json inst = side(v, 0.13, f.institution);
    inst["breakdown"] = nullptr;
    r["institution"] = std::move(inst);
    r["otherCorporation"] = nullptr;
    r["foreignerHolding"] = nullptr;
    r["cfd"] = nullptr;
    return r;
  }
  // The four volume shares, 0.60, 0.25, 0.13 and 0.02, add up to the whole volume.
  r["individual"] = side(v, 0.60, f.individual);
  r["foreigner"] = side(v, 0.25, f.foreign);
  Json inst = side(v, 0.13, f.institution);
  inst["breakdown"] = breakdown(v, f.institution);
  r["institution"] = std::move(inst);
  r["otherCorporation"] = side(v, 0.02, f.other);
  r["foreignerHolding"] = Json{{"holdingQuantity", integer(f.held)},
                               {"limitQuantity", dec(in.shares)},
                               {"holdingRate", dec(static_cast<double>(f.held) / in.shares, 4)}};
  // A slow wave between 0.5 and 1.5 that follows the calendar date, unlike the flows, which follow
  // the count of days back.
  const double c = 1 + 0.5 * std::sin(static_cast<double>(bar.date.time_since_epoch().count()) / 9.0);
  r["cfd"] = Json{{"buyBalanceQuantity", dec(std::round(in.shares * 0.0002 * c))},
                  {"buyBalanceRate", dec(0.0002 * c, 4)},
                  {"sellBalanceQuantity", dec(std::round(in.shares * 0.00015 * c))},
                  {"sellBalanceRate", dec(0.00015 * c, 4)}};
  return r;
}

void investor_trading_route(State& st, const httplib::Request& req, httplib::Response& res) {
  // Needs the token only; the account header is not asked for, since the figures belong to no
  // account.
  if (!authorized(st, req, res)) return;
  const std::string code = req.matches[1];
  const Instrument* in = st.world.find(code);
  if (!in) return api_error(st, res, 404, "stock-not-found", "종목을 찾을 수 없습니다.");
  if (in->kind != Kind::KrShare && in->kind != Kind::KrEtf)
    return api_error(st, res, 400, "unsupported-market", "지원하지 않는 시장입니다.",
                     Json{{"allowedConditions", {{"marketCountry", {"KR"}}}}});

  long long count = 10;
  if (req.has_param("count")) {
    auto c = wire::parse_int(req.get_param_value("count"));
    if (!c || *c < 1 || *c > 100)
      return api_error(st, res, 400, "invalid-request", "count는 1 이상 100 이하여야 합니다.",
                       Json{{"field", "count"}, {"constraint", {{"min", 1}, {"max", 100}}}});
    count = *c;
  }
  const auto& days = st.world.trading_days(in->kind);
  size_t from_end = 0;  // trading days after the newest day of the page
  if (req.has_param("until")) {
    auto until = wire::parse_iso(req.get_param_value("until"));
    if (!until)
      return api_error(st, res, 400, "invalid-request", "until은 YYYY-MM-DD 형식이어야 합니다.",
                       Json{{"field", "until"}});
    // The until day itself belongs to the page: upper_bound passes over it, so only later days are
    // counted. A date before the first trading day makes from_end the whole calendar and the
    // answer an empty page.
    const auto after = std::upper_bound(days.begin(), days.end(), *until);
    from_end = static_cast<size_t>(days.end() - after);
  }

  Json records = Json::array();
  Json next = nullptr;
  if (from_end < days.size()) {
    // A few extra bars: the day before the page's oldest (for its change of holdings) and the
    // cursor, past short trading halts (a halted day has no record).
    const std::vector<Bar> bars = st.world.last_bars(*in, from_end + static_cast<size_t>(count) + 12);
    std::vector<const Bar*> traded;
    // Without this test the unsigned subtraction would wrap around when a share has no more bars
    // than the days to skip.
    if (bars.size() > from_end)
      for (size_t i = bars.size() - from_end; i-- > 0;)
        if (!bars[i].halted) traded.push_back(&bars[i]);  // newest first
    // The traded days beyond n are not sent; they supply the previous day of the oldest record and
    // the cursor.
    const size_t n = std::min(traded.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < n; ++i) {
      // The listing's first day has no day before it: its change counts from itself.
      const core::Date prev = i + 1 < traded.size() ? traded[i + 1]->date : traded[i]->date;
      records.push_back(record(st.world, *in, *traded[i], prev));
    }
    // The cursor is the first traded day left off this page. As until is inclusive, the next page
    // starts there with no gap and no repeat; null means no older traded day was found.
    if (traded.size() > n) next = wire::iso(traded[n]->date);
  }
  ok(st, res, Json{{"nextUntil", next}, {"records", std::move(records)}});
}

}  // namespace

TossDemoKeys toss_demo_keys() {
  return TossDemoKeys{env_or("RAON_SAMPLE_TOSS_CLIENT_ID", "tsck_demo_raonmaru"),
                      env_or("RAON_SAMPLE_TOSS_CLIENT_SECRET", "tssk_demo_raonmaru")};
}

void install_toss(httplib::Server& server, const World& world, Knobs& /*knobs*/) {
  // Each handler holds its own shared pointer, so the state lives as long as the routes. The world
  // is only referenced and must outlive the server.
  auto st = std::make_shared<State>(world);
  st->keys = toss_demo_keys();
  st->holdings = build_holdings(world);

  server.Post(wire::route("toss", "/oauth2/token"),
              [st](const httplib::Request& req, httplib::Response& res) { token_route(*st, req, res); });

  server.Get(wire::route("toss", "/api/v1/accounts"), [st](const httplib::Request& req, httplib::Response& res) {
    // The account list asks for no account header, because it is where a client gets the
    // accountSeq to send in it.
    if (!authorized(*st, req, res)) return;
    ok(*st, res,
       Json::array({Json{
           {"accountNo", TOSS_DEMO_ACCOUNT_NO}, {"accountSeq", TOSS_DEMO_ACCOUNT_SEQ}, {"accountType", "BROKERAGE"}}}));
  });

  server.Get(wire::route("toss", "/api/v1/holdings"), [st](const httplib::Request& req, httplib::Response& res) {
    // The token is checked first, and the second check runs only if the first passes. The failing
    // check has already written its answer, so the handler just returns.
    if (!authorized(*st, req, res) || !account_ok(*st, req, res)) return;
    std::vector<const Holding*> items;
    // A missing parameter reads as empty and selects every holding; a symbol that is not held
    // gives an empty list with status 200.
    const std::string symbol = req.get_param_value("symbol");
    for (const auto& h : st->holdings)
      if (symbol.empty() || h.in->code == symbol) items.push_back(&h);
    ok(*st, res, holdings_result(items));
  });

  server.Get(wire::route("toss", "/api/v1/buying-power"), [st](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(*st, req, res) || !account_ok(*st, req, res)) return;
    const std::string currency = req.get_param_value("currency");
    if (currency != "KRW" && currency != "USD")
      return api_error(*st, res, 400, "invalid-request", "지원하지 않는 통화입니다.",
                       Json{{"field", "currency"}, {"allowedValues", {"KRW", "USD"}}});
    // Between 4.87 and 6.87 million in whole won, or 2,500 to 5,500 dollars in cents; fixed by the
    // seed, so repeated calls agree.
    const double cash = currency == "KRW" ? 4'870'000 + std::round(2e6 * unit(st->world.seed(), "toss-cash-krw"))
                                          : 2500 + std::round(300000 * unit(st->world.seed(), "toss-cash-usd")) / 100;
    ok(*st, res, Json{{"currency", currency}, {"cashBuyingPower", dec(cash, 2)}});
  });

  server.Get(R"(/toss/api/v1/stocks/([^/]+)/investor-trading)",
             [st](const httplib::Request& req, httplib::Response& res) { investor_trading_route(*st, req, res); });

  // Anything else under the service: the API's own not-found body.
  auto not_found = [st](const httplib::Request&, httplib::Response& res) {
    api_error(*st, res, 404, "not-found", "요청한 리소스를 찾을 수 없습니다.");
  };
  // The server tries handlers in the order they were added, so these catch-all patterns must stay
  // last; placed earlier they would swallow the routes above.
  server.Get(R"(/toss/.*)", not_found);
  server.Post(R"(/toss/.*)", not_found);
}

}  // namespace sample_market
