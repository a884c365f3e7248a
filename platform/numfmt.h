#pragma once
// The message notation's number formats ("{x:,.0f}", "{x:+.1f}", "{x:.0%}", ...).
#include <string>
#include <string_view>

namespace numfmt {

// Formats v by a format spec of the notation: [+][,][.N](f|%|d).
//   "+"  sign also on positive values
//   ","  thousands separators
//   ".N" N decimals (correctly rounded, exact ties to even)
//   "f"  fixed point; "%" the value times 100 with a trailing "%"; "d" a whole number
// A missing value (NaN) prints "nan", infinities "inf"/"-inf", as the notation's source does.
// Throws std::invalid_argument for a spec outside that grammar.
std::string format(double v, std::string_view spec);

// A value written as plain text ("{x}"): the shortest text that reads back as the same
// double, with ".0" on whole numbers (71500.0, 3.5, 1e-05, 1e+16).
std::string plain(double v);

// Inserts thousands separators into a run of decimal digits with an optional sign and
// fraction ("-1234567.5" -> "-1,234,567.5").
std::string group_thousands(std::string_view number);

// An amount in 억원: "1.2조원" from 10000 up (by magnitude, before rounding), else "5,321억원";
// "-" for a missing value.
std::string _fmt_won(double v);
// An amount in dollars: "$2.50B" from 1e9 up (by magnitude), else "$123,456,789"; "-" for a
// missing value.
std::string _fmt_usd(double v);

}  // namespace numfmt
