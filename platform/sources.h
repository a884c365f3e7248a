#pragma once
// Service addresses: every outside host the program talks to is an entry of this table.
// Defaults are the real hosts; a JSON file named by RAON_SOURCES ({"service": "base url", ...})
// overrides entries; point_all_at() sends every service to one loopback server, mounted at
// "<base>/<service>" (the sample market serves each service's real paths under that prefix).
//
// A client joins base(service) with the service's real path, e.g.
//   sources::url("naver_fchart", "/sise.nhn")  ->  "https://fchart.stock.naver.com/sise.nhn"
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sources {

// The known services and their real base URLs, in a fixed order.
const std::vector<std::pair<std::string, std::string>>& defaults();

// Base URL of a service (no trailing slash). Throws std::out_of_range for an unknown service.
std::string base(std::string_view service);
// base(service) + path (path starts with '/').
std::string url(std::string_view service, std::string_view path);

// Overrides one entry.
void set(std::string_view service, std::string base_url);
// Points every service at "<server>/<service>".
void point_all_at(const std::string& server);
// Reads the RAON_SOURCES file when the variable is set (once; later calls do nothing).
// Throws std::runtime_error with a Korean text when the file cannot be read or is not an
// object of strings.
void load_overrides_from_env();

}  // namespace sources
