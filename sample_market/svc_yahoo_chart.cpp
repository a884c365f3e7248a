// Yahoo Finance chart API v8 (US tickers): query1/query2 hosts, period1 inclusive, period2
// exclusive, bars stamped at the New York open, float32-looking prices, null rows, the live last
// bar repeated with its last-trade time, and the JSON error bodies of 400 and 404.
#include <httplib.h>

#include <cmath>

#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using namespace std::chrono;

// New York's offset from UTC on a date (DST from the second Sunday of March to the first
// Sunday of November), in seconds.
long long ny_offset(core::Date d) {
  // The rule works on the date alone. In 2024 the offset is -14400 from 10 March up to and
  // including 2 November, and -18000 on the other dates.
  const year y = year_month_day{d}.year();
  const sys_days dst_on{y / March / Sunday[2]};
  const sys_days dst_off{y / November / Sunday[1]};
  // A switch day takes its new offset from midnight. The clocks change in the small hours, well
  // before the open, so session times on that day still come out right.
  return d >= dst_on && d < dst_off ? -4 * 3600 : -5 * 3600;
}

// Midnight UTC of the date, which open_time and close_time shift to New York hours.
long long epoch_seconds(core::Date d) {
  return static_cast<long long>(d.time_since_epoch().count()) * 86400;
}
// The offset is negative, so subtracting it moves the time later: 09:30 in New York is 14:30 UTC
// in winter and 13:30 in summer.
long long open_time(core::Date d) {
  return epoch_seconds(d) + 9 * 3600 + 1800 - ny_offset(d);
}
long long close_time(core::Date d) {
  return epoch_seconds(d) + 16 * 3600 - ny_offset(d);
}

// Floors instead of truncating, so times before 1970 fall on the right day: -1 gives 31 December
// 1969, where a plain cast would give 1 January 1970.
core::Date utc_date(long long t) {
  return core::Date{days{static_cast<int>(std::floor(t / 86400.0))}};
}

// The mirror of a successful answer, which carries a result and a null error.
std::string error_body(const std::string& code, const std::string& description) {
  return "{\"chart\":{\"result\":null,\"error\":{\"code\":\"" + code + "\",\"description\":\"" + description + "\"}}}";
}

// Yahoo writes class shares with a dash (BRK-B); the dot form is unknown to it.
const Instrument* us_instrument(const World& world, std::string ticker) {
  // This test must come before the dashes are turned into dots; after that, BRK-B and BRK.B would
  // look the same.
  if (ticker.find('.') != std::string::npos) return nullptr;
  for (auto& c : ticker)
    if (c == '-') c = '.';
  const Instrument* in = world.find(ticker);
  // The world can also hold Korean instruments, so a code that is found still has to be a US share
  // or ETF. Null makes chart answer 404.
  if (!in || (in->kind != Kind::UsShare && in->kind != Kind::UsEtf)) return nullptr;
  return in;
}

// Quarterly cash dividends of the payers (ex-dates on the first trading day of Feb, May, Aug, Nov).
double dividend_yield(const Instrument& in) {
  // The hash seed is a constant, so whether a stock pays, and how much, depends on its code alone.
  const std::uint64_t h = hash64(0, "div:" + in.code);
  if (h % 10 < 4) return 0;
  // Yearly yield from 0.5% to just under 3.5%. A hash ending in 255 passes the test above (last
  // digit 5) and gives 0.005 + 0.255 * 0.03 = 0.01265.
  return 0.005 + static_cast<double>(h % 1000) / 1000 * 0.03;
}

// The kind is tested before the market, so an ETF gets the same exchange wherever it is listed.
// Markets other than NASDAQ and NYSE, such as AMEX, fall through to the last line.
std::string exchange_name(const Instrument& in) {
  if (in.kind == Kind::UsEtf) return "PCX";
  if (in.market == "NASDAQ") return "NMS";
  if (in.market == "NYSE") return "NYQ";
  return "ASE";
}
std::string full_exchange_name(const Instrument& in) {
  if (in.kind == Kind::UsEtf) return "NYSEArca";
  if (in.market == "NASDAQ") return "NasdaqGS";
  if (in.market == "NYSE") return "NYSE";
  return "NYSE American";
}

// Undoes the dash-to-dot step of us_instrument, so the answer shows the ticker in Yahoo's form.
std::string display_ticker(const Instrument& in) {
  std::string t = in.code;
  for (auto& c : t)
    if (c == '.') c = '-';
  return t;
}

// Gives midnight UTC of the first day, or nothing for an unknown name, which chart turns into a
// 400. Month and year steps keep the day number, and a day the target month lacks rolls on: 31
// March 2025 less one month becomes 3 March.
std::optional<long long> range_start(const std::string& range, core::Date today) {
  const year_month_day ymd{today};
  if (range == "1d") return epoch_seconds(today - days{1});
  if (range == "5d") return epoch_seconds(today - days{7});
  if (range == "1mo") return epoch_seconds(sys_days{ymd - months{1}});
  if (range == "3mo") return epoch_seconds(sys_days{ymd - months{3}});
  if (range == "6mo") return epoch_seconds(sys_days{ymd - months{6}});
  if (range == "1y") return epoch_seconds(sys_days{ymd - years{1}});
  if (range == "2y") return epoch_seconds(sys_days{ymd - years{2}});
  if (range == "5y") return epoch_seconds(sys_days{ymd - years{5}});
  if (range == "10y") return epoch_seconds(sys_days{ymd - years{10}});
  if (range == "ytd") return epoch_seconds(sys_days{ymd.year() / January / 1});
  // A negative time, 25567 days before 1970, so period starts below zero are normal input for
  // utc_date.
  if (range == "max") return -2208988800LL;
  return std::nullopt;
}

// Checks run in the order agent, ticker, interval, range, bars, and the first failure sends its
// answer and returns. After that, bars, adj and stamps are parallel vectors read by the same
// index.
void chart(const World& world, const httplib::Request& req, httplib::Response& res) {
  if (!wire::browser_agent(req)) {
    res.status = 429;
    res.set_content("Too Many Requests", "text/plain;charset=utf-8");
    return;
  }
  const std::string ticker = req.matches[1];
  const Instrument* in = us_instrument(world, ticker);
  if (!in) {
    res.status = 404;
    res.set_content(error_body("Not Found", "No data found, symbol may be delisted"), "application/json;charset=utf-8");
    return;
  }
  const std::string interval = req.has_param("interval") ? req.get_param_value("interval") : "1d";
  if (interval != "1d") {
    res.status = 400;
    res.set_content(
        error_body("Bad Request", "Invalid input - interval=" + interval + " is not supported. Valid intervals: [1d]"),
        "application/json;charset=utf-8");
    return;
  }
  const core::Date today = world.today();
  long long p1 = 0, p2 = 0;
  const std::string range = req.get_param_value("range");
  // period1 takes precedence over range. Text that is not a number counts as 0; for period2 that
  // usually leaves an empty window and so ends in the 400 below.
  if (req.has_param("period1")) {
    p1 = wire::parse_int(req.get_param_value("period1")).value_or(0);
    p2 = req.has_param("period2") ? wire::parse_int(req.get_param_value("period2")).value_or(0)
                                  : epoch_seconds(today + days{1});
  } else {
    const auto start = range_start(range.empty() ? "1mo" : range, today);
    if (!start) {
      res.status = 400;
      res.set_content(error_body("Bad Request", "Invalid input - range=" + range), "application/json;charset=utf-8");
      return;
    }
    p1 = *start;
    // The end is exclusive, so it is set to tomorrow's midnight to let today's bar in.
    p2 = epoch_seconds(today + days{1});
  }

  std::vector<Bar> bars;
  if (p2 > p1) {
    // The dates are only a coarse net, one day wider on both sides; the opening stamp decides
    // below. With period1 at 15:00 UTC on a winter day, that day's 14:30 bar is left out.
    const core::Date from = utc_date(p1) - days{1}, to = utc_date(p2) + days{1};
    for (const auto& b : world.bars_between(*in, from, to)) {
      const long long t = open_time(b.date);
      if (t >= p1 && t < p2) bars.push_back(b);
    }
  }
  // Everything after this return relies on bars having at least one element, as front and back are
  // called freely.
  if (bars.empty()) {
    res.status = 400;
    res.set_content(error_body("Bad Request", "Data doesn't exist for startDate = " + std::to_string(p1) +
                                                  ", endDate = " + std::to_string(p2)),
                    "application/json;charset=utf-8");
    return;
  }

  // Adjusted closes: each ex-dividend date scales every earlier close.
  const double yield = dividend_yield(*in);
  std::vector<std::pair<long long, double>> dividends;
  std::vector<double> adj(bars.size(), 1.0);
  if (yield > 0) {
    // Reads on to the latest session, past the end of the window, because a later dividend also
    // lowers the adjusted closes inside it.
    const auto all = world.bars_between(*in, bars.front().date, world.last_trading_day(in->kind));
    double factor = 1.0;
    unsigned last_month = 0;
    std::vector<std::pair<core::Date, double>> factors;  // (ex-date, factor for earlier bars)
    for (size_t i = 1; i < all.size(); ++i) {
      const unsigned m = static_cast<unsigned>(year_month_day{all[i].date}.month());
      if ((m == 2 || m == 5 || m == 8 || m == 11) && m != last_month) {
        // A quarter of the yearly yield on the previous close, rounded to a tenth of a cent. A
        // close of 200 at 2% pays 1.000, and earlier bars are scaled by 1 - 1/200 = 0.995.
        const double amount = std::round(all[i - 1].close * yield / 4 * 1000) / 1000;
        if (amount > 0) factors.emplace_back(all[i].date, amount / all[i - 1].close);
        const long long t = open_time(all[i].date);
        // Only ex-dates inside the window are reported as events, while the factors above keep the
        // later ones too.
        if (t >= p1 && t < p2 && amount > 0) dividends.emplace_back(t, amount);
      }
      last_month = m;
    }
    // Multiplies the factors of the ex-dates after the bar. The comparison is strict because the
    // ex-date's own close is already without the dividend. Two later payouts of 1% give 0.9801.
    for (size_t i = 0; i < bars.size(); ++i) {
      factor = 1.0;
      for (const auto& [d, f] : factors)
        if (d > bars[i].date) factor *= 1 - f;
      adj[i] = factor;
    }
  }

  // The live last bar: when the range reaches the latest session, the session's bar comes a
  // second time, stamped with its last-trade time.
  const bool live = bars.back().date == world.last_trading_day(in->kind);
  // Copied out because the push below may move the vector's storage, which would end a reference
  // into it.
  const Bar last = bars.back();
  const double last_adj = adj.back();
  std::vector<long long> stamps;
  for (const auto& b : bars) stamps.push_back(open_time(b.date));
  // All three vectors must grow together, since the series are as long as bars and index the
  // others.
  if (live) {
    bars.push_back(last);
    adj.push_back(last_adj);
    stamps.push_back(close_time(last.date));
  }

  // Builds a JSON array with one entry per bar; value(i) must return finished JSON text, as
  // nothing is quoted here.
  auto series = [&](auto value) {
    std::string s = "[";
    for (size_t i = 0; i < bars.size(); ++i) {
      if (i) s += ',';
      s += value(i);
    }
    return s + "]";
  };
  auto price = [&](double Bar::*field) {
    return series([&](size_t i) {
      const Bar& b = bars[i];
      // A nulls value of 1 blanks the whole row, volume included; 2 blanks the close and, further
      // down, the adjusted close.
      if (b.nulls == 1 || (b.nulls == 2 && field == &Bar::close)) return std::string("null");
      return wire::float32(b.*field);
    });
  };

  const core::Date first = *world.first_bar_date(*in);
  // Today's offset, for the meta block only; each stamp uses the offset of its own date.
  const long long off = ny_offset(today);
  const auto before = world.quote_at(*in, bars.front().date - days{1});
  // Without a quote before the window, the first bar's open stands in.
  const double prev_close = before ? before->bar.close : bars.front().open;
  std::string j = "{\"chart\":{\"result\":[{\"meta\":{";
  // Market time and price come from the latest session, even when the window ends earlier. The
  // range is echoed as sent, so it stays empty when the 1mo default was applied.
  j += "\"currency\":\"USD\",\"symbol\":\"" + display_ticker(*in) + "\",\"exchangeName\":\"" + exchange_name(*in) +
       "\",\"fullExchangeName\":\"" + full_exchange_name(*in) + "\",\"instrumentType\":\"" +
       (in->kind == Kind::UsEtf ? "ETF" : "EQUITY") + "\",\"firstTradeDate\":" + std::to_string(open_time(first)) +
       ",\"regularMarketTime\":" + std::to_string(close_time(world.last_trading_day(in->kind))) +
       ",\"hasPrePostMarketData\":true,\"gmtoffset\":" + std::to_string(off) + ",\"timezone\":\"" +
       (off == -4 * 3600 ? "EDT" : "EST") + "\",\"exchangeTimezoneName\":\"America/New_York\",\"regularMarketPrice\":" +
       wire::float32(world.last_bars(*in, 1).back().close) + ",\"chartPreviousClose\":" + wire::float32(prev_close) +
       ",\"priceHint\":2,\"dataGranularity\":\"1d\",\"range\":\"" + (req.has_param("period1") ? "" : range) +
       "\",\"validRanges\":[\"1d\",\"5d\",\"1mo\",\"3mo\",\"6mo\",\"1y\",\"2y\",\"5y\",\"10y\",\"ytd\",\"max\"]},";
  j += "\"timestamp\":" + series([&](size_t i) { return std::to_string(stamps[i]); });
  const std::string events = req.get_param_value("events");
  // A substring test, so a list such as div,splits also asks for dividends.
  if (!dividends.empty() && events.find("div") != std::string::npos) {
    j += ",\"events\":{\"dividends\":{";
    for (size_t i = 0; i < dividends.size(); ++i) {
      if (i) j += ',';
      j += "\"" + std::to_string(dividends[i].first) + "\":{\"amount\":" + wire::shortest(dividends[i].second) +
           ",\"date\":" + std::to_string(dividends[i].first) + "}";
    }
    j += "}}";
  }
  j += ",\"indicators\":{\"quote\":[{\"low\":" + price(&Bar::low) + ",\"volume\":" +
       series([&](size_t i) { return bars[i].nulls == 1 ? std::string("null") : wire::fixed(bars[i].volume, 0); }) +
       ",\"close\":" + price(&Bar::close) + ",\"high\":" + price(&Bar::high) + ",\"open\":" + price(&Bar::open) +
       "}],\"adjclose\":[{\"adjclose\":" + series([&](size_t i) {
         const Bar& b = bars[i];
         return b.nulls ? std::string("null") : wire::float32(b.close * adj[i]);
       }) +
       "}]}}],\"error\":null}}";
  res.set_content(j, "application/json;charset=utf-8");
}

}  // namespace

void install_yahoo_chart(httplib::Server& s, const World& world, Knobs&) {
  // The hosts share one handler, and the route's capture group is the ticker that chart reads as
  // matches[1]. The handler keeps a reference to world, so world must outlive the server.
  for (const char* host : {"yahoo_chart", "yahoo_query1", "yahoo_query2"}) {
    s.Get(wire::route(host, "/v8/finance/chart/([^/?]+)"),
          [&world](const httplib::Request& req, httplib::Response& res) { chart(world, req, res); });
  }
}

}  // namespace sample_market
