#pragma once
// The stock code: six decimal digits for a Korean listing, anything else a US ticker, and the
// price format that goes with each.
#include <string>
#include <string_view>

namespace core {

// Exactly six ASCII digits.
bool is_krx_code(std::string_view code);

// "71,500원" for a Korean code, "$189.46" otherwise, "-" for a missing value.
std::string format_price(std::string_view code, double value);

}  // namespace core
