#pragma once
// The Yahoo Finance client: a ticker's information record and its news list.
//
// The information record is flat, as the company sources read it: "trailingPE", "marketCap",
// "longBusinessSummary", ... (numbers as JSON numbers, texts as JSON strings). It is assembled
// from the quote summary, the quote and the PEG time series, with the quote's figures winning
// where both have one; "dividendYield" is the quote's percentage and is absent when the quote
// has none. Calls carry the session's cookie and crumb; a 401 gets one retry with a fresh crumb.
// No time-out of its own: the process-wide default bounds every call.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace core {

class YahooFinanceClient {
 public:
  virtual ~YahooFinanceClient() = default;
  // The information record of a ticker. Throws (http::Error, std::runtime_error) on failure,
  // an unknown ticker included.
  virtual nlohmann::ordered_json info(const std::string& ticker) = 0;
  // The news entries of a ticker, newest first, as the service sends them (records with a
  // "content" member or flat records); advertisements are left out. Throws on failure.
  virtual nlohmann::json news(const std::string& ticker, int count) = 0;
};

// The client over HTTP (services yahoo_fc, yahoo_query1, yahoo_query2, yahoo_finance).
std::shared_ptr<YahooFinanceClient> make_yahoo_http_client();

// The process's client; nullptr when none is available (then the Yahoo paths give nothing).
// Until set, the HTTP client.
std::shared_ptr<YahooFinanceClient> yahoo_client();
void set_yahoo_client(std::shared_ptr<YahooFinanceClient> client);

namespace detail {
// Tests: the client as set (nullopt until set, when the first use makes the HTTP one), and the
// slot put back to such a value.
std::optional<std::shared_ptr<YahooFinanceClient>> yahoo_client_slot();
void restore_yahoo_client_slot(std::optional<std::shared_ptr<YahooFinanceClient>> client);
}  // namespace detail

}  // namespace core
