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

enum class Market { Krx, Us };

// A code as the user or a file gave it, with its market read once (is_krx_code); every step of
// an analysis asks the value instead of looking at the text again.
class StockCode {
 public:
  explicit StockCode(std::string text);

  const std::string& text() const { return text_; }
  Market market() const { return market_; }
  bool is_krx() const { return market_ == Market::Krx; }
  // format_price of the code.
  std::string format_price(double value) const;

  bool operator==(const StockCode& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  Market market_;
};

}  // namespace core
