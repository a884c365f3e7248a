// m.stock.naver.com: the chart endpoint the 2025 chart page calls (same text as siseJson, the
// array closed on the last row).
#include <httplib.h>

#include "sample_market/knobs.h"
#include "sample_market/naver_chart.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

void install_naver_mobile(httplib::Server& s, const World& world, Knobs&) {
  s.Get(
      wire::route("naver_mobile", "/front-api/external/chart/domestic/info"),
      [&world](const httplib::Request& req, httplib::Response& res) { naver_chart::sise_json(world, req, res, true); });
}

}  // namespace sample_market
