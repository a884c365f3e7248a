// api.finance.naver.com: the date-range chart text (siseJson.naver).
#include <httplib.h>

#include "sample_market/knobs.h"
#include "sample_market/naver_chart.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

// The handler holds world by reference, so world must outlive the server.
void install_naver_api(httplib::Server& s, const World& world, Knobs&) {
  s.Get(wire::route("naver_api", "/siseJson.naver"), [&world](const httplib::Request& req, httplib::Response& res) {
    // The final false selects the text whose array is not closed on the last row.
    naver_chart::sise_json(world, req, res, false);
  });
}

}  // namespace sample_market
