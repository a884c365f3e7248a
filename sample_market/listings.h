#pragma once
// Listing rows shared by several services (the KRX cache, the exchange rankings, the S&P 500
// sources): market values as of a date and the orders the services use.
#include <string>
#include <vector>

#include "sample_market/world.h"

namespace sample_market::listings {

struct Row {
  const Instrument* in = nullptr;
  World::Quote quote;
  double market_value = 0;  // close x listed shares, in the listing's currency
};

// Korean shares listed on the last trading day on or before d, by market value, largest first.
std::vector<Row> krx(const World& world, core::Date d);
// US shares of one exchange (NASDAQ, NYSE, AMEX) at the last session, largest first.
std::vector<Row> us_exchange(const World& world, const std::string& exchange);
// S&P 500 members, ordered by name as the public table is.
std::vector<const Instrument*> sp500(const World& world);

// The 12-character ISIN of a Korean share code (KR7 + code + 00 + check digit).
std::string isin(const std::string& code);

// A ticker in the dot convention (BRK.B) written the way the Nasdaq screener writes it (BRK/B).
std::string screener_symbol(const std::string& ticker);

}  // namespace sample_market::listings
