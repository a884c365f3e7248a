/*
 * Derives the market from the shape of the code; the free function and the class both format
 * through price_text, so their texts agree.
 */
#include "model/stock_code.h"

#include <cmath>
#include <utility>

#include "platform/numfmt.h"

namespace core {

namespace {

std::string price_text(Market market, double value) {
  if (std::isnan(value)) return "-";
  if (market == Market::Krx) return numfmt::format(value, ",.0f") + "원";
  return "$" + numfmt::format(value, ",.2f");
}

}  // namespace

bool is_krx_code(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string format_price(std::string_view code, double value) {
  return price_text(is_krx_code(code) ? Market::Krx : Market::Us, value);
}

// market_ is read from text_, not from the moved-from parameter, so text_ must stay declared
// before market_.
StockCode::StockCode(std::string text)
    : text_(std::move(text)), market_(is_krx_code(text_) ? Market::Krx : Market::Us) {}

std::string StockCode::format_price(double value) const {
  return price_text(market_, value);
}

}  // namespace core
