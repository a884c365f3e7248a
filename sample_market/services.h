#pragma once
// The services the sample market answers. Each svc_<name>.cpp installs its routes (every path
// under "/<service>"); services.cpp lists them, one line per service, so that adding one does
// not depend on static registration surviving the static library's link.
#include <string_view>
#include <vector>

namespace httplib {
class Server;
}

namespace sample_market {

class World;
class Knobs;

using RouteInstaller = void (*)(httplib::Server&, const World&, Knobs&);

struct ServiceRoutes {
  std::string_view name;  // what the routes cover, for listings and logs
  RouteInstaller install;
};

const std::vector<ServiceRoutes>& service_routes();

}  // namespace sample_market
