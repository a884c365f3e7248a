/*
 * Answers chart requests for Korean shares and ETFs, either as EUC-KR XML or as array text. Both
 * handlers resolve the symbol, fetch daily bars from the world and format prices through the same
 * helper with their own separator. An unknown symbol, a timeframe other than "day" or an unusable
 * count or date gives the usual frame without bars, not an error status.
 */
#include "sample_market/naver_chart.h"

#include <httplib.h>

#include <cmath>

#include "sample_market/wire.h"

namespace sample_market::naver_chart {

namespace {

// A code of another kind, such as a US share, is treated like an unknown one.
const Instrument* korean(const World& world, const std::string& code) {
  const Instrument* in = world.find(code);
  if (!in || (in->kind != Kind::KrShare && in->kind != Kind::KrEtf)) return nullptr;
  return in;
}

// Foreign ownership in percent, drifting slowly around the share's level.
double foreign_ratio(const Instrument& in, core::Date d) {
  if (in.kind == Kind::KrEtf) return 0.5 + 0.3 * std::sin(d.time_since_epoch().count() / 37.0);
  // The ratio depends only on the share and the date, so repeated requests agree. The swing is 1.5
  // points either way, and a level of 0.4 could reach -1.1, hence the floor at zero before
  // rounding to two decimals.
  const double r = in.foreign_ratio + 1.5 * std::sin(d.time_since_epoch().count() / 53.0);
  return std::round(std::max(0.0, r) * 100) / 100;
}

// A halted day: Naver sends 0 for open, high, low and volume and carries the close.
std::string ohlcv(const Bar& b, const char* sep) {
  const std::string s = sep;
  if (b.halted) return "0" + s + "0" + s + "0" + s + wire::fixed(b.close, 0) + s + "0";
  return wire::fixed(b.open, 0) + s + wire::fixed(b.high, 0) + s + wire::fixed(b.low, 0) + s + wire::fixed(b.close, 0) +
         s + wire::fixed(b.volume, 0);
}

}  // namespace

void sise_xml(const World& world, const httplib::Request& req, httplib::Response& res) {
  const std::string code = req.get_param_value("symbol");
  const std::string timeframe = req.has_param("timeframe") ? req.get_param_value("timeframe") : "day";
  // A count that does not parse becomes 0 and, like a negative one, yields no bars.
  long long count = wire::parse_int(req.get_param_value("count")).value_or(0);
  if (count < 0) count = 0;
  const Instrument* in = korean(world, code);
  std::vector<Bar> bars;
  std::string origin;
  if (in && timeframe == "day" && count > 0) {
    bars = world.last_bars(*in, static_cast<size_t>(std::min<long long>(count, 100000)));
    // This is the date of the instrument's first bar overall, not of the first bar returned; it
    // stays empty when no bars were requested.
    if (auto first = world.first_bar_date(*in)) origin = wire::yyyymmdd(*first);
  }
  // The symbol and timeframe are echoed from the request, so they are escaped to keep the XML
  // attributes intact. The count attribute is the number of bars sent, which may be less than
  // requested.
  std::string body = "<?xml version=\"1.0\" encoding=\"EUC-KR\" ?>\n<protocol>\n<chartdata symbol=\"" +
                     wire::html_escape(code) + "\" name=\"" + (in ? wire::html_escape(in->name) : std::string()) +
                     "\" count=\"" + std::to_string(bars.size()) + "\" timeframe=\"" + wire::html_escape(timeframe) +
                     "\" precision=\"0\" origintime=\"" + origin + "\">\n";
  for (const auto& b : bars) body += "<item data=\"" + wire::yyyymmdd(b.date) + "|" + ohlcv(b, "|") + "\" />\n";
  body += "</chartdata>\n</protocol>\n";
  wire::set_euckr(res, body, "text/xml");
}

void sise_json(const World& world, const httplib::Request& req, httplib::Response& res, bool closing_on_row) {
  const Instrument* in = korean(world, req.get_param_value("symbol"));
  const auto start = wire::parse_yyyymmdd(req.get_param_value("startTime"));
  const auto end = wire::parse_yyyymmdd(req.get_param_value("endTime"));
  const std::string timeframe = req.has_param("timeframe") ? req.get_param_value("timeframe") : "day";
  std::vector<Bar> bars;
  if (in && start && end && timeframe == "day") bars = world.bars_between(*in, *start, *end);

  std::string body = "\n [['날짜', '시가', '고가', '저가', '종가', '거래량', '외국인소진율'],\n";
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    // Dereferencing the instrument is valid here because bars is filled only when the symbol was
    // found.
    body += "\n\t\t\n[\"" + wire::yyyymmdd(b.date) + "\", " + ohlcv(b, ", ") + ", " +
            wire::shortest(foreign_ratio(*in, b.date)) + "]";
    // With closing_on_row the last row ends in "]]"; other rows end in "],".
    body += closing_on_row && i + 1 == bars.size() ? "]" : ",";
  }
  // With no bars there is no last row to carry the closing bracket, so it is added here in either
  // mode.
  if (!closing_on_row || bars.empty()) body += "\n\t\t\n]";
  body += "\n";
  res.set_content(body, "text/plain;charset=UTF-8");
}

}  // namespace sample_market::naver_chart
