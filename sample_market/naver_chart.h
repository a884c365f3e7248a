#pragma once
// Daily bars of Korean codes in the shapes of Naver's chart endpoints (shared by the services
// that serve them under several hosts).
#include <string>

#include "sample_market/world.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace sample_market::naver_chart {

// fchart sise.nhn: EUC-KR XML with the last `count` bars.
void sise_xml(const World& world, const httplib::Request& req, httplib::Response& res);

// siseJson: the JavaScript-like array text between startTime and endTime. With
// `closing_on_row` the last row closes the array ("…]]"); otherwise every row ends in "],"
// and a bare "]" follows on its own line.
void sise_json(const World& world, const httplib::Request& req, httplib::Response& res, bool closing_on_row);

}  // namespace sample_market::naver_chart
