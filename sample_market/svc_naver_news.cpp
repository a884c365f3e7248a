// m.stock.naver.com: the mobile stock news API (clusters of articles, newest first) and a small
// page per sample article, so that a headline's link opens something on this server.
#include <httplib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "sample_market/company_profiles.h"
#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using ojson = nlohmann::ordered_json;

// Twelve digits, date then hour and minute: minute 545 of the day gives 0905.
std::string stamp(const profiles::Headline& h) {
  char hm[32];
  std::snprintf(hm, sizeof hm, "%02d%02d", h.minute_of_day / 60, h.minute_of_day % 60);
  return wire::yyyymmdd(h.date) + hm;
}

}  // namespace

void install_naver_news(httplib::Server& s, const World& world, Knobs&) {
  // Korean codes and the Naver symbols of the US shares Naver carries news for.
  auto by_symbol = std::make_shared<std::map<std::string, const Instrument*>>();
  // Must bind by reference, because the map stores the address of the element. World and its
  // instrument list therefore have to stay in place while the server runs.
  for (const auto& in : world.instruments()) {
    if (in.kind == Kind::KrShare || in.kind == Kind::KrEtf)
      (*by_symbol)[in.code] = &in;
    else if (in.kind == Kind::UsShare && in.named && profiles::naver_knows(in))
      (*by_symbol)[profiles::naver_symbol(in)] = &in;
  }

  s.Get(wire::route("naver_mobile", "/api/news/stock/([^/]+)"), [&world, by_symbol](const httplib::Request& req,
                                                                                    httplib::Response& res) {
    // Absent or unreadable values become 20 and 1, whereas readable ones out of range are refused
    // below.
    const long long size = wire::parse_int(req.get_param_value("pageSize")).value_or(20);
    const long long page = wire::parse_int(req.get_param_value("page")).value_or(1);
    // The service refuses large pages and pages past its 2,000-article window.
    if (size < 1 || size > 60 || page < 1 || page * size > 2000) {
      // With 60 per page, page 33 ends at article 1,980 and passes, while page 34 would end at
      // 2,040 and is refused.
      res.status = 400;
      res.set_content(R"({"code":"BadRequest","message":"invalid paging"})", "application/json;charset=UTF-8");
      return;
    }
    ojson out = ojson::array();
    auto it = by_symbol->find(req.matches[1]);
    // An unknown symbol is no error: the reply is an empty array.
    if (it != by_symbol->end()) {
      // Links are built from the host the client used, so they lead back to this server under
      // whatever address it was reached.
      const std::string host = req.get_header_value("Host");
      const size_t from = static_cast<size_t>((page - 1) * size), to = static_cast<size_t>(page * size);
      // Position across all clusters. It advances for skipped articles too, since paging counts
      // articles and not clusters: page 2 of size 20 takes positions 20 to 39.
      size_t n = 0;
      for (const auto& cluster : profiles::naver_headlines(world, *it->second)) {
        ojson items = ojson::array();
        for (const auto& h : cluster) {
          if (n >= from && n < to) {
            ojson a;
            a["id"] = h.office_id + h.article_id;
            a["officeId"] = h.office_id;
            a["articleId"] = h.article_id;
            a["officeName"] = h.office;
            a["datetime"] = stamp(h);
            a["type"] = 1;
            a["title"] = h.title;
            a["body"] = nullptr;
            a["photoType"] = 0;
            a["titleFull"] = h.title;
            a["mobileNewsUrl"] = "http://" + host + "/naver_mobile/sample-news/" + h.office_id + "/" + h.article_id;
            items.push_back(std::move(a));
          }
          ++n;
        }
        // A cluster that straddles a page edge appears on both pages with its share of the
        // articles, so total is the number on this page. Clusters with nothing on the page are
        // left out.
        if (!items.empty()) out.push_back({{"total", static_cast<int>(items.size())}, {"items", items}});
      }
    }
    res.set_content(out.dump(), "application/json;charset=UTF-8");
  });

  // The page is made from the two numbers in the path, with no lookup, so any pair of digit
  // strings opens. Links from the list match this route as long as both ids are purely digits.
  s.Get(wire::route("naver_mobile", "/sample-news/([0-9]+)/([0-9]+)"), [](const httplib::Request& req,
                                                                          httplib::Response& res) {
    res.set_content(
        "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>샘플 기사</title></head>"
        "<body><h1>시연용 샘플 기사</h1><p>이 기사는 샘플 시장이 만든 시연용 데이터이며 실제 보도가 아닙니다."
        "</p><p>기사 번호 " +
            wire::html_escape(std::string(req.matches[1]) + "-" + std::string(req.matches[2])) + "</p></body></html>\n",
        "text/html; charset=utf-8");
  });
}

}  // namespace sample_market
