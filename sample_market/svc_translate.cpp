// translate.googleapis.com: the free "gtx" endpoint (GET with q in the query, or POST with q in
// the form body), answering in its array form. The translation is the sample translator's.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "sample_market/company_profiles.h"
#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void translate(const httplib::Request& req, httplib::Response& res) {
  const std::string q = req.get_param_value("q");
  if (req.get_param_value("client") != "gtx" || q.empty()) {
    res.status = 400;
    res.set_content("<html><body><p>Error 400 (Bad Request)</p></body></html>", "text/html; charset=utf-8");
    return;
  }
  // The endpoint turns long texts away (callers keep pieces well below this).
  if (code_points(q) > 5000) {
    res.status = 413;
    res.set_content("<html><body><p>Error 413 (Request Entity Too Large)</p></body></html>",
                    "text/html; charset=utf-8");
    return;
  }
  const std::string sl = req.get_param_value("sl"), tl = req.get_param_value("tl");
  const std::string out = sl == "en" && tl == "ko" ? profiles::translate_en_ko(q) : q;
  nlohmann::json body =
      nlohmann::json::array({nlohmann::json::array({nlohmann::json::array({out, q, nullptr, nullptr, 10})}), nullptr,
                             sl.empty() ? "en" : sl, nullptr, nullptr, nullptr, 1, nlohmann::json::array(),
                             nlohmann::json::array({nlohmann::json::array({sl}), nullptr, nlohmann::json::array({1}),
                                                    nlohmann::json::array({sl})})});
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

}  // namespace

void install_google_translate(httplib::Server& s, const World&, Knobs&) {
  s.Get(wire::route("google_translate", "/translate_a/single"), translate);
  s.Post(wire::route("google_translate", "/translate_a/single"), translate);
}

}  // namespace sample_market
