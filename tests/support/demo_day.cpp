/*
 * Starts the demo market at the fixed day, then aims the process's addresses, day and, if none is
 * set, reader at it.
 */
#include "tests/support/demo_day.h"

#include <memory>

#include "market_data/live_source.h"
#include "market_data/reader.h"
#include "platform/sources.h"
#include "platform/today.h"

namespace testsupport {

std::string start_pinned_demo() {
  sample_market::DemoArgs args;
  args.today = DEMO_DAY;
  const std::string address = sample_market::start_demo(args);
  // Static, so repeated calls offer the same reader.
  static const std::shared_ptr<market_data::Reader> live = market_data::make_live_reader();
  sources::point_all_at(address);
  if (!market_data::detail::current_reader()) market_data::set_reader(live);
  today::pin(DEMO_DAY);
  return address;
}

}  // namespace testsupport
