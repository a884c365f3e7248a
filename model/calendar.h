#pragma once
// The calendar of the bars: today's date and the weekly and monthly bins that price bars and
// investor-flow rows share, so that a weekly or monthly flow row lines up with the price bar of
// the same period.
#include "model/price_table.h"

namespace core {

// Today's local calendar date, or the day a demo run pinned (platform/today).
Date today_local();

Date bin_key_week(Date d);   // the Friday that ends d's Saturday..Friday week
Date bin_key_month(Date d);  // the last day of d's month
using BinKey = Date (*)(Date);

}  // namespace core
