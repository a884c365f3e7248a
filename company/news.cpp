#include "company/news.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "company/company_data.h"
#include "company/html_text.h"
#include "company/yahoo_finance.h"
#include "model/stock_code.h"
#include "platform/http.h"
#include "platform/sources.h"

namespace core {

namespace {

using json = nlohmann::json;

std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return "";
  const json& v = obj[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number()) return v.dump();
  throw std::runtime_error(std::string("예상하지 못한 값의 형식: ") + key);
}

const json& member(const json& obj, const char* key) {
  static const json* null_json = new json();
  if (!obj.is_object() || !obj.contains(key)) return *null_json;
  return obj[key];
}

// YYYYMMDDHHMM... -> "YYYY-MM-DD HH:MM"; a shorter text unchanged.
std::string naver_datetime(const std::string& t) {
  const std::vector<std::string> c = detail::utf8_pieces(t, 1);
  if (c.size() < 12) return t;
  auto at = [&](size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < from + n; ++i) s += c[i];
    return s;
  };
  return at(0, 4) + "-" + at(4, 2) + "-" + at(6, 2) + " " + at(8, 2) + ":" + at(10, 2);
}

}  // namespace

std::vector<NewsItem> _fetch_naver_stock_news(const std::string& symbol, int limit) {
  std::vector<NewsItem> out;
  if (limit <= 0) return out;
  try {
    http::Options opt;
    opt.query = {{"pageSize", std::to_string(limit)}, {"page", "1"}};
    opt.headers = {{"User-Agent", "Mozilla/5.0"}};
    opt.timeout = detail::naver_timeout();
    http::Response r = http::get(sources::url("naver_mobile", "/api/news/stock/" + detail::path_segment(symbol)), opt);
    r.raise_for_status();
    const json body = json::parse(r.body);
    if (!body.is_array()) return {};
    for (const json& group : body) {
      if (!group.is_object()) return {};
      const json& items = member(group, "items");
      if (items.is_null()) continue;
      if (!items.is_array()) return {};
      for (const json& it : items) {
        if (!it.is_object()) return {};
        NewsItem n;
        n.title = detail::decode_html_entities(text_of(it, "title"));
        n.url = text_of(it, "mobileNewsUrl");
        n.source = text_of(it, "officeName");
        n.datetime = naver_datetime(text_of(it, "datetime"));
        out.push_back(std::move(n));
        if (static_cast<int>(out.size()) >= limit) return out;
      }
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<NewsItem> _get_kr_news(const std::string& code, int limit) {
  return _fetch_naver_stock_news(code, limit);
}

std::vector<NewsItem> _get_us_news(const std::string& ticker, int limit) {
  if (limit <= 0) return {};
  std::vector<NewsItem> naver = _fetch_naver_stock_news(_resolve_naver_reuters_code(ticker), limit);
  if (!naver.empty()) return naver;
  try {
    auto client = yahoo_client();
    if (!client) return {};
    const json entries = client->news(ticker, limit);
    std::vector<NewsItem> out;
    if (!entries.is_array()) return out;
    for (const json& e : entries) {
      if (static_cast<int>(out.size()) >= limit) break;
      const json& c = e.is_object() && e.contains("content") && e["content"].is_object() ? e["content"] : e;
      NewsItem n;
      n.title = text_of(c, "title");
      n.url = text_of(member(c, "canonicalUrl"), "url");
      if (n.url.empty()) n.url = text_of(member(c, "clickThroughUrl"), "url");
      n.source = text_of(member(c, "provider"), "displayName");
      std::string when = detail::utf8_prefix(text_of(c, "pubDate"), 16);
      for (char& ch : when)
        if (ch == 'T') ch = ' ';
      n.datetime = when;
      out.push_back(std::move(n));
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<NewsItem> get_recent_news(const std::string& code, int limit) {
  if (is_krx_code(code)) return _get_kr_news(code, limit);
  return _get_us_news(code, limit);
}

}  // namespace core
