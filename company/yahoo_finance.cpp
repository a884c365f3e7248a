/*
 * Fetches company figures and news from Yahoo over HTTP and hands out the one client the process
 * shares. A request first obtains a crumb tied to the session's cookie, sends it as a query
 * parameter, and renews it once if the answer is 401. The company record is built in layers: the
 * summary comes first and must succeed, then the quote overwrites it and the PEG series adds one
 * key, and either of these two may fail without harm to the rest. The shared client sits in a slot
 * that is filled on first use or set from outside, possibly to null.
 */
#include "company/yahoo_finance.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "company/html_text.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "platform/today.h"

namespace core {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";
constexpr const char* kModules = "financialData,quoteType,defaultKeyStatistics,assetProfile,summaryDetail";

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("Yahoo Finance: " + what);
}

// {raw, fmt} wrappers give their raw value; {} and null give nothing; a no-break space in a
// text becomes a blank.
std::optional<ordered_json> unwrap(const ordered_json& v) {
  // Nothing means "leave the key alone" to the callers, so a null in a later answer does not wipe
  // out a figure from an earlier one.
  if (v.is_null()) return std::nullopt;
  if (v.is_object()) {
    if (v.empty()) return std::nullopt;
    // {"raw": 1.5, "fmt": "1.50"} gives 1.5, and a null raw gives nothing. An object without raw
    // is kept whole.
    if (v.contains("raw")) return unwrap(v["raw"]);
    return v;
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (size_t p; (p = s.find("\xC2\xA0")) != std::string::npos;) s.replace(p, 2, " ");
    return ordered_json(s);
  }
  return v;
}

// The error text a Yahoo error body carries under any of its envelopes, or "".
std::string error_text(const ordered_json& body) {
  // An envelope whose error is null or absent is passed over. The text is the description, else
  // the code, else the word "error".
  for (const char* env : {"quoteSummary", "quoteResponse", "timeseries", "finance"}) {
    if (!body.is_object() || !body.contains(env) || !body[env].is_object()) continue;
    const ordered_json e = body[env].value("error", ordered_json());
    if (e.is_object()) return e.value("description", e.value("code", std::string("error")));
  }
  return "";
}

// mutex_ guards crumb_ alone and is not held during requests, so a slow answer does not block
// threads that only need the stored crumb. Two threads may therefore fetch a crumb at once, and
// the later one stays.
class HttpYahoo : public YahooFinanceClient {
 public:
  HttpYahoo() { session_.set_header("User-Agent", kUserAgent); }

  ordered_json info(const std::string& ticker) override {
    const std::string seg = detail::path_segment(ticker);
    http::Response r = call("GET", sources::url("yahoo_query2", "/v10/finance/quoteSummary/" + seg),
                            {{"modules", kModules},
                             {"corsDomain", "finance.yahoo.com"},
                             {"formatted", "false"},
                             {"symbol", ticker},
                             {"lang", "en-US"},
                             {"region", "US"}});
    ordered_json body = parse(r);
    // The body is parsed before the status is judged, so that Yahoo's own error text can go into
    // the message.
    if (!r.ok()) throw failure(error_or_status(body, r));
    ordered_json first;
    if (body.is_object() && body.contains("quoteSummary") && body["quoteSummary"].is_object()) {
      const ordered_json res = body["quoteSummary"].value("result", ordered_json());
      if (res.is_array() && !res.empty() && res[0].is_object()) first = res[0];
    }
    if (!first.is_object()) throw failure("quoteSummary 응답에 결과가 없습니다");

    ordered_json out = ordered_json::object();
    // The modules are flattened into one record without their names; where two share a key, the
    // later one wins.
    for (const auto& [k, v] : first.items()) {
      if (v.is_object()) {
        for (const auto& [k1, v1] : v.items())
          if (auto u = unwrap(v1)) out[k1] = *u;
      } else if (auto u = unwrap(v)) {
        out[k] = *u;
      }
    }
    // The summary's dividendYield is a fraction; the record promises the quote's percentage.
    out.erase("dividendYield");

    // This comes after the erase, so dividendYield can only be the quote's; if the quote fails,
    // the key is missing rather than a fraction.
    try {
      http::Response q = call("GET", sources::url("yahoo_query1", "/v7/finance/quote"),
                              {{"symbols", ticker}, {"formatted", "false"}, {"lang", "en-US"}, {"region", "US"}});
      ordered_json qb = parse(q);
      if (q.ok() && qb.is_object() && qb.contains("quoteResponse")) {
        const ordered_json res = qb["quoteResponse"].value("result", ordered_json());
        if (res.is_array() && !res.empty() && res[0].is_object())
          for (const auto& [k, v] : res[0].items()) {
            if (v.is_object()) continue;
            if (auto u = unwrap(v)) out[k] = *u;
          }
      }
    } catch (const std::exception&) {
      // Without the quote the summary's figures stand.
    }

    // Set after the quote is merged, so the key is always present and holds either the series'
    // value or null, not a figure from the quote.
    out["trailingPegRatio"] = nullptr;
    try {
      using namespace std::chrono;
      const auto day = today::local();
      // Whole days as epoch seconds, from 182 days back to tomorrow so that today is covered. For
      // day 20000 since the epoch, p1 is 19818 * 86400 = 1712275200 and p2 is 20001 * 86400 =
      // 1728086400.
      const long long p1 = duration_cast<seconds>((day - days{182}).time_since_epoch()).count();
      const long long p2 = duration_cast<seconds>((day + days{1}).time_since_epoch()).count();
      http::Response t =
          call("GET", sources::url("yahoo_query1", "/ws/fundamentals-timeseries/v1/finance/timeseries/" + seg),
               {{"symbol", ticker},
                {"type", "trailingPegRatio"},
                {"period1", std::to_string(p1)},
                {"period2", std::to_string(p2)}});
      ordered_json tb = parse(t);
      if (t.ok() && tb.is_object()) {
        const ordered_json env = tb.contains("timeseries") ? tb["timeseries"] : tb.value("finance", ordered_json());
        const ordered_json res = env.is_object() ? env.value("result", ordered_json()) : ordered_json();
        if (res.is_array() && !res.empty() && res[0].is_object()) {
          const ordered_json series = res[0].value("trailingPegRatio", ordered_json());
          // Only the last entry of the series is used.
          if (series.is_array() && !series.empty() && series.back().is_object()) {
            const ordered_json rv = series.back().value("reportedValue", ordered_json());
            if (auto u = unwrap(rv)) out["trailingPegRatio"] = *u;
          }
        }
      }
    } catch (const std::exception&) {
      // No PEG series: the key stays empty.
    }
    return out;
  }

  // Works without a crumb if none can be had. The answer is not cut to count, so the caller
  // applies its own limit.
  json news(const std::string& ticker, int count) override {
    json req = {{"serviceConfig", {{"snippetCount", count > 0 ? count : 10}, {"s", json::array({ticker})}}}};
    http::Response r =
        call("POST", sources::url("yahoo_finance", "/xhr/ncp"), {{"queryRef", "latestNews"}, {"serviceKey", "ncp_fin"}},
             req.dump(), /*crumb_optional=*/true);
    if (!r.ok()) throw failure("뉴스 요청 실패 (HTTP " + std::to_string(r.status) + ")");
    json body = json::parse(r.body, nullptr, false);
    if (body.is_discarded()) throw failure("뉴스 응답이 JSON이 아닙니다");
    const json* stream = &body;
    for (const char* k : {"data", "tickerStream", "stream"}) {
      if (!stream->is_object() || !stream->contains(k)) throw failure("뉴스 응답의 형식이 다릅니다");
      stream = &(*stream)[k];
    }
    if (!stream->is_array()) throw failure("뉴스 응답의 형식이 다릅니다");
    json out = json::array();
    for (const json& e : *stream) {
      // Entries with a non-empty "ad" list are advertisements and are left out.
      if (e.is_object() && e.contains("ad") && e["ad"].is_array() && !e["ad"].empty()) continue;
      out.push_back(e);
    }
    return out;
  }

 private:
  // Does not throw: a body that is not JSON becomes null, which the callers' is_object tests then
  // turn away.
  static ordered_json parse(const http::Response& r) {
    ordered_json b = ordered_json::parse(r.body, nullptr, false);
    return b.is_discarded() ? ordered_json() : b;
  }

  static std::string error_or_status(const ordered_json& body, const http::Response& r) {
    std::string e = error_text(body);
    return e.empty() ? "HTTP " + std::to_string(r.status) : e + " (HTTP " + std::to_string(r.status) + ")";
  }

  // The cookie and crumb of this session, fetched at the first call and again after a 401.
  std::string crumb(bool refresh) {
    {
      std::lock_guard lock(mutex_);
      if (!refresh && crumb_) return *crumb_;
    }
    try {
      // Must precede the crumb request, which goes through the same session and so can carry the
      // cookie received here.
      session_.get(sources::url("yahoo_fc", "/"));  // only the cookie matters; fc answers 404
    } catch (const http::Error&) {
      // The crumb request below tells whether a cookie is needed after all.
    }
    http::Response r = session_.get(sources::url("yahoo_query1", "/v1/test/getcrumb"));
    if (r.status == 429 || r.body.find("Too Many Requests") != std::string::npos)
      throw failure("요청이 너무 많아 잠시 거절되었습니다 (HTTP 429)");
    if (!r.ok()) throw failure("crumb 요청 실패 (HTTP " + std::to_string(r.status) + ")");
    std::string c = r.body;
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r' || c.back() == ' ')) c.pop_back();
    // An HTML page in place of the short text is no crumb; storing it would spoil the requests
    // that follow.
    if (c.empty() || c.find("<html") != std::string::npos || c.find("<HTML") != std::string::npos)
      throw failure("crumb을 받지 못했습니다");
    std::lock_guard lock(mutex_);
    crumb_ = c;
    return c;
  }

  // The query is taken by value, so the crumb is added to a copy and a retry does not carry the
  // old crumb beside the new one.
  http::Response send(const std::string& method, const std::string& url, http::Params query, const std::string& body,
                      const std::string& crumb_value) {
    if (!crumb_value.empty()) query.emplace_back("crumb", crumb_value);
    http::Request req;
    req.method = method;
    req.url = url;
    req.options.query = std::move(query);
    if (method == "POST") {
      req.body = body;
      req.content_type = "application/json";
    }
    return session_.send(req);
  }

  // One request with the crumb; a 401 (an expired crumb) is retried once with a fresh one.
  http::Response call(const std::string& method, const std::string& url, const http::Params& query,
                      const std::string& body = "", bool crumb_optional = false) {
    std::string c;
    try {
      c = crumb(false);
    } catch (const std::exception&) {
      if (!crumb_optional) throw;
    }
    http::Response r = send(method, url, query, body, c);
    // The second answer is returned even if it is 401 again, so there is no endless retry; the
    // callers check the status.
    if (r.status == 401) {
      try {
        c = crumb(true);
      } catch (const std::exception&) {
        if (!crumb_optional) throw;
        // Without a new crumb, an optional caller gets the first 401 back and reports it as a
        // failed request.
        return r;
      }
      r = send(method, url, query, body, c);
    }
    if (r.status == 429) throw failure("요청이 너무 많아 잠시 거절되었습니다 (HTTP 429)");
    return r;
  }

  http::Session session_;
  std::mutex mutex_;
  std::optional<std::string> crumb_;
};

// set tells "not chosen yet" from "chosen to be null": the former makes yahoo_client build the
// HTTP client, the latter means there is none.
struct ClientSlot {
  std::mutex mutex;
  std::shared_ptr<YahooFinanceClient> client;
  bool set = false;
};

ClientSlot& slot() {
  static ClientSlot* s = new ClientSlot();  // never destroyed: workers may use it at exit
  return *s;
}

}  // namespace

std::shared_ptr<YahooFinanceClient> make_yahoo_http_client() {
  return std::make_shared<HttpYahoo>();
}

// May return null, so callers must check. The shared_ptr keeps a client alive for its current user
// even if another replaces it meanwhile.
std::shared_ptr<YahooFinanceClient> yahoo_client() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.set) {
    // Built under the lock so that threads arriving together share one client; the constructor
    // sends no request, so the wait is short.
    s.client = make_yahoo_http_client();
    s.set = true;
  }
  return s.client;
}

void set_yahoo_client(std::shared_ptr<YahooFinanceClient> client) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.client = std::move(client);
  s.set = true;
}

namespace detail {

// Reads the slot without creating a client. An empty optional means unset, while an optional
// holding null means set to none; restore_yahoo_client_slot takes the same form back.
std::optional<std::shared_ptr<YahooFinanceClient>> yahoo_client_slot() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.set) return std::nullopt;
  return s.client;
}

void restore_yahoo_client_slot(std::optional<std::shared_ptr<YahooFinanceClient>> client) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // An empty optional returns the slot to unset, so the next yahoo_client call builds a new HTTP
  // client with no crumb yet.
  s.set = client.has_value();
  s.client = client ? std::move(*client) : nullptr;
}

}  // namespace detail

}  // namespace core
