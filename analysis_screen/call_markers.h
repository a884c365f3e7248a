#pragma once
// The signal history's calls on the daily candles: a small triangle under the candle for a buy
// verdict and over it for the others, in the verdict's colour.
#include <string>
#include <vector>

#include "model/price_table.h"

namespace app {

class ChartFigure;

struct CallMarker {
  core::Date date;
  std::string action;  // the verdict of the call
};

// Adds the markers of the calls dated among the shown bars to the figure's price panel and
// refits its value axes; returns how many were drawn.
int draw_call_markers(ChartFigure& figure, const core::PriceTable& shown, const std::vector<CallMarker>& calls);

}  // namespace app
