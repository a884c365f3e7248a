#pragma once
// The sample brokerage (Toss Securities Open API) under "/toss": token, accounts, holdings,
// buying power and investor trading in the API's wire format, for one demo client with one
// demo brokerage account.
#include <string>

namespace httplib {
class Server;
}

namespace sample_market {

class World;
class Knobs;

// The client id and secret the sample brokerage accepts. A setting of the sample market:
// RAON_SAMPLE_TOSS_CLIENT_ID and RAON_SAMPLE_TOSS_CLIENT_SECRET when set and non-empty, else the
// demo values "tsck_demo_raonmaru" and "tssk_demo_raonmaru". Read when the routes are installed.
struct TossDemoKeys {
  std::string client_id;
  std::string client_secret;
};
TossDemoKeys toss_demo_keys();

// The demo account as the account list names it.
inline constexpr long long TOSS_DEMO_ACCOUNT_SEQ = 1;
inline constexpr const char* TOSS_DEMO_ACCOUNT_NO = "99000012345";

void install_toss(httplib::Server& server, const World& world, Knobs& knobs);

}  // namespace sample_market
