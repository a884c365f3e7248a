// en.wikipedia.org: "List of S&P 500 companies", the constituents table (id="constituents")
// with footnote marks in some cells, followed by the changes table that readers must skip.
#include <httplib.h>

#include <algorithm>

#include "sample_market/knobs.h"
#include "sample_market/listings.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Builds the whole page as one string, with one constituents row per member in the order
// listings::sp500 gives them. Names, sectors and places are escaped, while codes and dates go in
// as they are.
std::string page(const World& world) {
  const auto members = listings::sp500(world);
  std::string h =
      "<!DOCTYPE html>\n<html class=\"client-nojs\" lang=\"en\" dir=\"ltr\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<title>List of S&amp;P 500 companies - Wikipedia</title>\n</head>\n<body>\n"
      "<h1 id=\"firstHeading\" class=\"firstHeading mw-first-heading\"><span class=\"mw-page-title-main\">List of "
      "S&amp;P "
      "500 companies</span></h1>\n<div id=\"mw-content-text\">\n<p>The <b>S&amp;P 500</b> is a stock market index "
      "tracking the stock performance of 500 of the largest companies listed on stock exchanges in the United "
      "States.</p>\n<h2 id=\"S&amp;P_500_component_stocks\">S&amp;P 500 component stocks</h2>\n"
      "<table class=\"wikitable sortable sticky-header\" id=\"constituents\">\n<tbody><tr>\n<th>Symbol</th>\n"
      "<th>Security</th>\n<th>GICS Sector</th>\n<th>GICS Sub-Industry</th>\n<th>Headquarters Location</th>\n"
      "<th>Date added</th>\n<th>CIK</th>\n<th>Founded</th>\n</tr>\n";
  size_t n = 0;
  for (const Instrument* in : members) {
    // NASDAQ links carry the code in lower case; any other market gets the NYSE form with the code
    // unchanged.
    const std::string link = in->market == "NASDAQ" ? "https://www.nasdaq.com/market-activity/stocks/" + lower(in->code)
                                                    : "https://www.nyse.com/quote/XNYS:" + in->code;
    std::string added = in->date_added;
    // Rows count from 1, so the first footnote falls on row 97, whose mark reads [8] because 97 %
    // 9 + 1 = 8. The mark is markup inside the date cell, which is why `added` is written without
    // escaping below.
    if (++n % 97 == 0)
      added += "<sup id=\"cite_ref-" + std::to_string(n) + "\" class=\"reference\"><a href=\"#cite_note-" +
               std::to_string(n) + "\">[" + std::to_string(n % 9 + 1) + "]</a></sup>";
    char cik[32];
    // Padded with zeros to ten digits: 1234 becomes 0000001234.
    std::snprintf(cik, sizeof cik, "%010lld", in->cik);
    h += "<tr>\n<td><a rel=\"nofollow\" class=\"external text\" href=\"" + link + "\">" + in->code + "</a></td>\n";
    // The link path takes underscores for spaces, while the title and the visible text keep the
    // name as written.
    std::string article = in->name;
    std::replace(article.begin(), article.end(), ' ', '_');
    h += "<td><a href=\"/wiki/" + wire::html_escape(article) + "\" title=\"" + wire::html_escape(in->name) + "\">" +
         wire::html_escape(in->name) + "</a></td>\n<td>" + wire::html_escape(in->sector) + "</td>\n<td>" +
         wire::html_escape(in->sub_industry) + "</td>\n<td>" + wire::html_escape(in->hq) + "</td>\n<td>" + added +
         "</td>\n<td>" + cik + "</td>\n<td>" + std::to_string(in->founded) + "</td>\n</tr>\n";
  }
  h += "</tbody></table>\n<h2 id=\"Selected_changes_to_the_list_of_S&amp;P_500_components\">Selected changes to the "
       "list of S&amp;P 500 components</h2>\n<table class=\"wikitable sortable\" id=\"changes\">\n<tbody><tr>\n"
       "<th rowspan=\"2\">Effective Date</th>\n<th colspan=\"2\">Added</th>\n<th colspan=\"2\">Removed</th>\n"
       "<th rowspan=\"2\">Reason</th>\n</tr>\n<tr>\n<th>Ticker</th>\n<th>Security</th>\n<th>Ticker</th>\n"
       "<th>Security</th>\n</tr>\n";
  // Up to five members appear again as added, each beside an invented removed ticker, ZZOLD0 to
  // ZZOLD4. A reader that takes rows from both tables would therefore see duplicates and symbols
  // that aren't constituents. With fewer than five members the table is simply shorter.
  for (size_t i = 0; i < 5 && i < members.size(); ++i) {
    h += "<tr>\n<td>" + members[i]->date_added + "</td>\n<td>" + members[i]->code + "</td>\n<td>" +
         wire::html_escape(members[i]->name) + "</td>\n<td>ZZOLD" + std::to_string(i) +
         "</td>\n<td>Sample Former Member</td>\n<td>Market capitalization change.</td>\n</tr>\n";
  }
  h += "</tbody></table>\n</div>\n</body>\n</html>\n";
  return h;
}

}  // namespace

void install_wikipedia(httplib::Server& s, const World& world, Knobs&) {
  // Holds the world by reference, so the world must outlive the server's routes. The page is built
  // anew for each request that passes the agent check.
  auto handler = [&world](const httplib::Request& req, httplib::Response& res) {
    if (!wire::browser_agent(req)) {
      res.status = 403;
      res.set_content("Please set a user-agent and respect our robot policy https://w.wiki/4wJS.", "text/plain");
      return;
    }
    res.set_content(page(world), "text/html; charset=UTF-8");
  };
  // The server hands routes the decoded path; clients may also leave the ampersand unescaped.
  s.Get(wire::route("wikipedia", "/wiki/List_of_S&P_500_companies"), handler);
  s.Get(wire::route("wikipedia", "/wiki/List_of_S%26P_500_companies"), handler);
}

}  // namespace sample_market
