#include "model/stock_code.h"

#include <cmath>

#include "platform/numfmt.h"

namespace core {

bool is_krx_code(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string format_price(std::string_view code, double value) {
  if (std::isnan(value)) return "-";
  if (is_krx_code(code)) return numfmt::format(value, ",.0f") + "원";
  return "$" + numfmt::format(value, ",.2f");
}

}  // namespace core
