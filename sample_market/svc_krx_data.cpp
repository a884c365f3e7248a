// data.krx.co.kr: the latest trading day (open to anyone) and the members-only JSON endpoint,
// which answers an anonymous caller with the plain text LOGOUT.
#include <httplib.h>

#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

void install_krx_data(httplib::Server& s, const World& world, Knobs&) {
  s.Get(wire::route("krx_data", "/comm/bldAttendant/executeForResourceBundle.cmd"), [&world](const httplib::Request&,
                                                                                             httplib::Response& res) {
    const std::string day = wire::yyyymmdd(world.last_trading_day(Kind::KrShare));
    res.set_content("{\"result\":{\"output\":[{\"max_work_dt\":\"" + day + "\"}]}}", "application/json;charset=UTF-8");
  });
  s.Post(wire::route("krx_data", "/comm/bldAttendant/getJsonData.cmd"),
         [](const httplib::Request&, httplib::Response& res) {
           res.status = 400;
           res.set_content("LOGOUT", "text/html;charset=UTF-8");
         });
}

}  // namespace sample_market
