#pragma once
// Daily foreign and institutional trading of one Korean stock, joined with its closes and
// volumes, oldest row first, dates unique. Every value may be missing (quiet NaN).
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "model/price_table.h"

namespace core {

struct InvestorFlowTable {
  std::vector<Date> dates;
  std::vector<double> 기관순매매량;    // shares, signed
  std::vector<double> 외국인순매매량;  // shares, signed
  std::vector<double> 외국인보유주수;  // shares held at the end of the day
  std::vector<double> 외국인보유율;    // percent
  std::vector<double> 종가;
  std::vector<double> 거래량;
  std::vector<double> 기관누적순매수;      // running sum of 기관순매매량 from the first row
  std::vector<double> 외국인보유금액;      // 외국인보유주수 × 종가
  std::vector<double> 기관누적순매수금액;  // running sum of 기관순매매량 × 종가

  static constexpr std::array<std::string_view, 9> kColumns = {
      "기관순매매량", "외국인순매매량", "외국인보유주수", "외국인보유율",      "종가",
      "거래량",       "기관누적순매수", "외국인보유금액", "기관누적순매수금액"};

  size_t size() const { return dates.size(); }
  bool empty() const { return dates.empty(); }

  // A column by its name, or nullptr for an unknown name. A column whose length differs from
  // the number of rows (a table built without it) counts as absent: see has().
  const std::vector<double>* column(std::string_view name) const {
    return const_cast<InvestorFlowTable*>(this)->column(name);
  }
  std::vector<double>* column(std::string_view name) {
    std::vector<double>* all[] = {&기관순매매량, &외국인순매매량, &외국인보유주수, &외국인보유율,      &종가,
                                  &거래량,       &기관누적순매수, &외국인보유금액, &기관누적순매수금액};
    for (size_t i = 0; i < kColumns.size(); ++i)
      if (kColumns[i] == name) return all[i];
    return nullptr;
  }
  bool has(std::string_view name) const {
    const auto* c = column(name);
    return c && c->size() == dates.size();
  }

  // Appends one day; the three derived columns are filled by derive().
  void push_back(Date d, double inst, double foreign, double held_shares, double held_rate, double close = NaN,
                 double volume = NaN) {
    dates.push_back(d);
    기관순매매량.push_back(inst);
    외국인순매매량.push_back(foreign);
    외국인보유주수.push_back(held_shares);
    외국인보유율.push_back(held_rate);
    종가.push_back(close);
    거래량.push_back(volume);
  }

  // Recomputes the derived columns from the rest. The running sums skip missing inputs: such a
  // row has a missing sum and the total carries on past it.
  void derive() {
    const size_t n = dates.size();
    for (auto* c : {&기관순매매량, &외국인순매매량, &외국인보유주수, &외국인보유율, &종가, &거래량}) c->resize(n, NaN);
    기관누적순매수.assign(n, NaN);
    외국인보유금액.assign(n, NaN);
    기관누적순매수금액.assign(n, NaN);
    double shares = 0, money = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!std::isnan(기관순매매량[i])) {
        shares += 기관순매매량[i];
        기관누적순매수[i] = shares;
      }
      외국인보유금액[i] = 외국인보유주수[i] * 종가[i];
      double amount = 기관순매매량[i] * 종가[i];
      if (!std::isnan(amount)) {
        money += amount;
        기관누적순매수금액[i] = money;
      }
    }
  }
};

}  // namespace core
