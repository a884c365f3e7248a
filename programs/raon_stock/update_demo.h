#pragma once
// --demo: the sample market's update server says the program is up to date, or, when asked to
// offer an update (--demo-update-offer), offers the running program itself as the next
// version (the one its version file names), signed as that version with a key made for this
// run, and the program trusts that key. Accepting the offer in an installed program swaps in an
// identical copy and restarts it; a development build declines to update anyway.
#include <filesystem>

namespace sample_market {
class SampleMarket;
}

namespace maintenance {

// Generates the run's signing key, makes the program check archives against it, and lets the
// market's update service build the release on its first request (the running executable and
// its internal folder, when the program runs installed) and serve the installed manual.
// `executable` is the running program's (tests pass another). Throws std::runtime_error (Korean)
// when no key can be made.
// Without `offer_newer` the version file names the running version and nothing is offered.
void serve_demo_update(sample_market::SampleMarket& market, const std::filesystem::path& executable,
                       bool offer_newer);
void serve_demo_update(sample_market::SampleMarket& market, bool offer_newer);

}  // namespace maintenance
