/*
 * Builds ordered views of the world's instruments and converts codes into other notations. The
 * Korean and US rankings share one path that filters by kind and market, looks up a quote and
 * sorts by value, while the index list is sorted by name without quotes. Results point at the
 * world's own instruments, so the World must outlive them.
 */
#include "sample_market/listings.h"

#include <algorithm>

namespace sample_market::listings {

namespace {
std::vector<Row> ranked(const World& world, Kind kind, core::Date d, const std::string& market) {
  std::vector<Row> rows;
  for (const auto& in : world.instruments()) {
    if (in.kind != kind) continue;
    if (!market.empty() && in.market != market) continue;
    auto q = world.quote_at(in, d);
    if (!q) continue;
    rows.push_back(Row{&in, *q, q->bar.close * in.shares});
  }
  // Equal market values keep the world's instrument order, so the ranking is repeatable.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.market_value > b.market_value; });
  return rows;
}
}  // namespace

std::vector<Row> krx(const World& world, core::Date d) {
  return ranked(world, Kind::KrShare, d, "");
}

std::vector<Row> us_exchange(const World& world, const std::string& exchange) {
  return ranked(world, Kind::UsShare, world.today(), exchange);
}

std::vector<const Instrument*> sp500(const World& world) {
  std::vector<const Instrument*> v;
  for (const auto& in : world.instruments())
    if (in.sp500) v.push_back(&in);
  std::stable_sort(v.begin(), v.end(), [](const Instrument* a, const Instrument* b) { return a->name < b->name; });
  return v;
}

// For "123456" the body is "KR712345600", its digit string "2027712345600" and the sum 44, so the
// check digit is 6.
std::string isin(const std::string& code) {
  const std::string body = "KR7" + code + "00";
  std::string digits;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else {
      // Letters count from A = 10, so K becomes "20" and R "27"; the arithmetic holds for capitals
      // only.
      digits += std::to_string(c - 'A' + 10);
    }
  }
  // Luhn over the digit string, doubling from the rightmost digit.
  int sum = 0;
  // Doubling starts at once because the check digit, not yet appended, will take the undoubled
  // last place.
  bool twice = true;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int v = *it - '0';
    if (twice) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
    twice = !twice;
  }
  // The outer remainder turns 10 into 0 when the sum is a multiple of ten.
  return body + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string screener_symbol(const std::string& ticker) {
  std::string s = ticker;
  std::replace(s.begin(), s.end(), '.', '/');
  return s;
}

}  // namespace sample_market::listings
