// m.stock.naver.com industry API: the list of industry groups and the member stocks of one
// group, paged by `page` and `pageSize` (150 or more is refused with 400, as the real API does),
// both ordered by the day's change.
//
// Groups are the industries of the world's Korean shares. A few entries exist only on this
// service: preferred shares of named companies (real codes; quoted off their common share) and
// a SPAC, an ETN and a REIT that the sector browser must leave out.
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using ojson = nlohmann::ordered_json;

// One hand-written listing. The meaning of level depends on common, so the two fields must be set
// together.
struct Extra {
  const char* industry;
  const char* code;
  const char* name;
  const char* common;  // the common share a preferred share is quoted off, or nullptr
  double level;        // preferred: price as a share of the common one; others: price in won
};

// The industry text must equal a sector name in world for an entry to join that group; a different
// spelling would open a group of its own.
constexpr Extra EXTRAS[] = {
    {"반도체와반도체장비", "005935", "삼성전자우", "005930", 0.82},
    {"자동차", "005385", "현대차우", "005380", 0.78},
    {"화학", "051915", "LG화학우", "051910", 0.55},
    {"전기제품", "006405", "삼성SDI우", "006400", 0.62},
    {"가정용기기와용품", "066575", "LG전자우", "066570", 0.45},
    {"반도체와반도체장비", "970011", "샘플제11호스팩", nullptr, 2050},
    {"반도체와반도체장비", "970012", "샘플 반도체 ETN", nullptr, 10850},
    {"건설", "970013", "샘플글로벌리츠", nullptr, 4870},
};

// Quote figures of one stock in plain numbers, formatted later by member_json. ratio() is the
// day's change in percent and gives 0 when there is no positive previous close, which also covers
// a default Member.
struct Member {
  std::string code, name, sosok;
  double close = 0, prev = 0, volume = 0, market_value = 0;  // market value in won
  core::Date date{};
  double ratio() const { return prev > 0 ? (close / prev - 1) * 100 : 0; }
};

// The prefix test also catches longer market names that begin with KOSDAQ. What is neither KONEX
// nor KOSDAQ falls through to "0".
std::string sosok_of(const Instrument& in) {
  if (in.market == "KONEX") return "2";
  if (in.market.rfind("KOSDAQ", 0) == 0) return "1";
  return "0";
}

// Industry name -> members, every group ordered by the day's change (highest first).
std::map<std::string, std::vector<Member>> members_by_industry(const World& world) {
  std::map<std::string, std::vector<Member>> groups;
  // A lookup of the listed shares by code, kept beside the groups because a preferred share needs
  // its common share's quote whatever group that sits in.
  std::map<std::string, Member> by_code;
  for (const Instrument* in : world.of_kind(Kind::KrShare)) {
    // Shares without a sector or without a quote for today are left out, so they count in no group
    // total.
    if (in->sector.empty()) continue;
    const auto q = world.quote_at(*in, world.today());
    if (!q) continue;
    Member m{in->code,   in->name, sosok_of(*in), q->bar.close, q->prev_close, q->bar.volume, q->bar.close * in->shares,
             q->bar.date};
    // The copy has to come before the move on the next line, which empties m.
    by_code[m.code] = m;
    groups[in->sector].push_back(std::move(m));
  }
  for (const auto& e : EXTRAS) {
    if (world.find(e.code)) continue;  // never shadow a listed share
    Member m;
    m.code = e.code;
    m.name = e.name;
    m.sosok = "0";
    // A preferred share is dropped when its common share was skipped above, since there is nothing
    // to price it from.
    if (e.common) {
      auto it = by_code.find(e.common);
      if (it == by_code.end()) continue;
      const Member& c = it->second;
      // Scales the common price and rounds it to the tick that applies at the scaled price: 71,300
      // x 0.82 = 58,466, which becomes 58,500 with a tick of 100. The previous close is rounded
      // separately, so the day's change can differ a little from the common share's.
      m.close = std::round(c.close * e.level / krx_tick(c.close * e.level, false)) * krx_tick(c.close * e.level, false);
      m.prev = std::round(c.prev * e.level / krx_tick(c.prev * e.level, false)) * krx_tick(c.prev * e.level, false);
      m.volume = std::round(c.volume * 0.08);
      // Market value uses a fixed share count, here and in the other branch, because these entries
      // have no instrument to read one from.
      m.market_value = m.close * 8.2e7;
      m.date = c.date;
    } else {
      const core::Date day = world.last_trading_day(Kind::KrShare);
      // The hash modulo 801 gives 0 to 800, hence a move from -4.00 to +4.00 percent. A remainder
      // of 650 means +2.5%, so 10,850 becomes 11,121.25 before tick rounding. The day is part of
      // the key, so the move holds for that day and is drawn anew for the next.
      const double move =
          static_cast<double>(hash64(world.seed(), std::string(e.code) + wire::iso(day)) % 801) / 100 - 4;
      m.prev = e.level;
      m.close = std::round(e.level * (1 + move / 100) / krx_tick(e.level, false)) * krx_tick(e.level, false);
      // The day is not in this key, so the volume stays the same from day to day, between 15,000
      // and 104,999.
      m.volume = 15000 + static_cast<double>(hash64(world.seed(), e.code) % 90000);
      m.market_value = m.close * 1.2e7;
      m.date = day;
    }
    groups[e.industry].push_back(std::move(m));
  }
  // Sorting waits until the extra entries are in, so they take their place among the listed
  // shares. Equal changes are ordered by market value, larger first.
  for (auto& [name, v] : groups) {
    std::stable_sort(v.begin(), v.end(), [](const Member& a, const Member& b) {
      if (a.ratio() != b.ratio()) return a.ratio() > b.ratio();
      return a.market_value > b.market_value;
    });
  }
  return groups;
}

// Stable group numbers: the industries in name order from 261 up.
std::vector<std::pair<int, std::string>> numbered(const std::map<std::string, std::vector<Member>>& groups) {
  std::vector<std::pair<int, std::string>> v;
  // Relies on std::map iterating in key order. Both handlers number the groups through this
  // function, so a number taken from the list finds the same group in the detail call. A new
  // industry name shifts the numbers of those after it.
  int no = 261;
  for (const auto& [name, members] : groups) v.emplace_back(no++, name);
  return v;
}

// Shared by stocks and groups so that both show the change with the same rounding.
std::string ratio_text(double r) {
  return wire::fixed(std::round(r * 100) / 100, 2);
}

// Most figures appear twice, once with separators or in larger units and once raw in whole units.
// Both come from the same numbers, so a change to one should be mirrored in the other.
ojson member_json(const Member& m) {
  const double change = m.close - m.prev;
  const char* code = change > 0 ? "2" : change < 0 ? "5" : "3";
  const char* text = change > 0 ? "상승" : change < 0 ? "하락" : "보합";
  const char* name = change > 0 ? "RISING" : change < 0 ? "FALLING" : "EVEN";
  const double value_won = m.close * m.volume;
  ojson j;
  j["stockType"] = "domestic";
  j["stockEndType"] = "stock";
  j["itemCode"] = m.code;
  j["reutersCode"] = m.code;
  j["stockName"] = m.name;
  j["sosok"] = m.sosok;
  j["closePrice"] = wire::commas(m.close);
  j["compareToPreviousClosePrice"] = wire::commas(change);
  j["compareToPreviousPrice"] = ojson{{"code", code}, {"text", text}, {"name", name}};
  j["fluctuationsRatio"] = ratio_text(m.ratio());
  j["accumulatedTradingVolume"] = wire::commas(m.volume);
  // Shown in millions of won, rounded down: 58,500 won x 1,000,000 shares traded gives 58,500.
  // marketValue below uses units of 10^8 won instead.
  j["accumulatedTradingValue"] = wire::commas(std::floor(value_won / 1e6));
  // The time is fixed and only the date comes from the quote.
  j["localTradedAt"] = wire::iso(m.date) + "T15:30:00+09:00";
  j["marketValue"] = wire::commas(std::floor(m.market_value / 1e8));
  j["nav"] = "N/A";
  j["threeMonthEarningRate"] = "N/A";
  j["marketStatus"] = "CLOSE";
  j["closePriceRaw"] = wire::fixed(m.close, 0);
  j["compareToPreviousClosePriceRaw"] = wire::fixed(change, 0);
  j["accumulatedTradingVolumeRaw"] = wire::fixed(m.volume, 0);
  j["accumulatedTradingValueRaw"] = wire::fixed(value_won, 0);
  j["marketValueRaw"] = wire::fixed(m.market_value, 0);
  return j;
}

// The group's change is the plain average over its members, not weighted by size: +2% and -1% give
// 0.50. An empty group reports 0 rather than dividing by zero.
ojson group_json(int no, const std::string& name, const std::vector<Member>& members) {
  int rise = 0, fall = 0, steady = 0;
  double sum = 0;
  for (const auto& m : members) {
    sum += m.ratio();
    (m.close > m.prev ? rise : m.close < m.prev ? fall : steady)++;
  }
  return ojson{{"no", no},
               {"name", name},
               {"totalCount", members.size()},
               {"changeRate", ratio_text(members.empty() ? 0 : sum / static_cast<double>(members.size()))},
               {"riseCount", rise},
               {"fallCount", fall},
               {"steadyCount", steady}};
}

// page and pageSize of a request; false (with a 400 answer) for values the API refuses.
bool paging(const httplib::Request& req, httplib::Response& res, long long& page, long long& size) {
  // Absent parameters keep these defaults. A value that is present but unreadable or out of range
  // is marked with -1, so both are judged together at the end and one 400 answer covers either.
  // The largest accepted pageSize is 149.
  page = 1;
  size = 20;
  if (req.has_param("page")) {
    auto p = wire::parse_int(req.get_param_value("page"));
    if (!p || *p < 1)
      page = -1;
    else
      page = *p;
  }
  if (req.has_param("pageSize")) {
    auto s = wire::parse_int(req.get_param_value("pageSize"));
    if (!s || *s < 1 || *s >= 150)
      size = -1;
    else
      size = *s;
  }
  if (page > 0 && size > 0) return true;
  res.status = 400;
  res.set_content(R"({"code":"BadRequest","message":"Invalid page or pageSize"})", "application/json;charset=UTF-8");
  return false;
}

// Half-open index range of a page, clamped to the list. With 45 entries and size 20, page 3 gives
// 40 to 45 and page 4 gives 45 to 45, which is empty. Callers must pass page and size of at least
// 1, which paging() ensures.
template <class T>
std::pair<size_t, size_t> window(const std::vector<T>& v, long long page, long long size) {
  const size_t from = std::min(v.size(), static_cast<size_t>((page - 1) * size));
  const size_t to = std::min(v.size(), from + static_cast<size_t>(size));
  return {from, to};
}

}  // namespace

void install_naver_industry(httplib::Server& s, const World& world, Knobs&) {
  s.Get(wire::route("naver_mobile", "/api/stocks/industry"),
        [&world](const httplib::Request& req, httplib::Response& res) {
          long long page = 0, size = 0;
          if (!paging(req, res, page, size)) return;
          // The groups are rebuilt for each request, so the handlers share no state beyond world.
          const auto groups = members_by_industry(world);
          std::vector<ojson> items;
          for (const auto& [no, name] : numbered(groups)) items.push_back(group_json(no, name, groups.at(name)));
          // Sorts by the text that is shown, so groups equal at two decimals tie and stay in name
          // order.
          std::stable_sort(items.begin(), items.end(), [](const ojson& a, const ojson& b) {
            return std::stod(a["changeRate"].get<std::string>()) > std::stod(b["changeRate"].get<std::string>());
          });
          const auto [from, to] = window(items, page, size);
          ojson body;
          body["stockListSortType"] = "INDUSTRY";
          body["groups"] = ojson::array();
          for (size_t i = from; i < to; ++i) body["groups"].push_back(items[i]);
          body["totalCount"] = items.size();
          body["page"] = page;
          body["pageSize"] = size;
          body["marketStatus"] = "CLOSE";
          res.set_content(body.dump(), "application/json;charset=UTF-8");
        });
  // The pattern accepts one path segment of any text; whether it is a known group number is
  // decided below.
  s.Get(R"(/naver_mobile/api/stocks/industry/([^/]+))", [&world](const httplib::Request& req, httplib::Response& res) {
    long long page = 0, size = 0;
    if (!paging(req, res, page, size)) return;
    const auto groups = members_by_industry(world);
    // Compared as text, so a number with a leading zero does not match.
    const std::string wanted = req.matches[1];
    // Points into groups, which must stay alive until the answer is built. If no number matches,
    // the reply is still a normal one with no stocks, a null groupInfo and a count of 0.
    const std::vector<Member>* members = nullptr;
    ojson info = nullptr;
    for (const auto& [no, name] : numbered(groups)) {
      if (std::to_string(no) != wanted) continue;
      members = &groups.at(name);
      info = group_json(no, name, *members);
    }
    ojson body;
    body["stockListSortType"] = "INDUSTRY";
    body["stocks"] = ojson::array();
    if (members) {
      const auto [from, to] = window(*members, page, size);
      for (size_t i = from; i < to; ++i) body["stocks"].push_back(member_json((*members)[i]));
    }
    body["groupInfo"] = info;
    // The size of the whole group, not of the page returned.
    body["totalCount"] = members ? members->size() : 0;
    body["page"] = page;
    body["pageSize"] = size;
    body["localOpenTimeDesc"] = "";
    body["marketStatus"] = "CLOSE";
    res.set_content(body.dump(), "application/json;charset=UTF-8");
  });
}

}  // namespace sample_market
