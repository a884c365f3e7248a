// fchart.stock.naver.com: the XML chart ("last N bars") and the older siseJson alias.
#include <httplib.h>

#include "sample_market/knobs.h"
#include "sample_market/naver_chart.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

void install_naver_fchart(httplib::Server& s, const World& world, Knobs&) {
  s.Get(wire::route("naver_fchart", "/sise.nhn"),
        [&world](const httplib::Request& req, httplib::Response& res) { naver_chart::sise_xml(world, req, res); });
  s.Get(wire::route("naver_fchart", "/siseJson.nhn"), [&world](const httplib::Request& req, httplib::Response& res) {
    naver_chart::sise_json(world, req, res, false);
  });
}

}  // namespace sample_market
