#pragma once
// The stocks of the shipped theme file (관심업종.csv) that the world's named lists do not already
// hold, so that a demo screening finds bars for every stock of its universe. Real codes and
// names; their prices and volumes are sample data drawn from their own seed, so adding them
// leaves every other instrument as it was.
#include <cstdint>
#include <vector>

#include "sample_market/world.h"

namespace sample_market::theme_stocks {

// The instruments, Korean shares first, in the theme file's order; `kr_listed` and `us_listed`
// are the first trading days of the two markets.
std::vector<Instrument> instruments(std::uint64_t seed, core::Date kr_listed, core::Date us_listed);

}  // namespace sample_market::theme_stocks
