/*
 * Turns the paged JSON answers about industries and their stocks into plain lists. get_sector_list
 * and get_sector_stocks both collect raw items through _fetch_all_pages, then drop the unusable
 * and repeated ones while keeping the order. The small readers return nullopt for a field that is
 * absent, null or of an unexpected type, so one odd item doesn't cost the whole list.
 */
#include "holdings/sector_data.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "platform/sources.h"

namespace sector_data {

namespace {

using nlohmann::json;

// Treats JSON null like a missing key. The result points into `obj`, so it is valid only while
// `obj` lives unchanged.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A JSON value as text: strings as they are, numbers in their JSON notation.
std::optional<std::string> as_text(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number() || v->is_boolean()) return v->dump();
  return std::nullopt;
}

// Accepts 71500, 71500.0 and "71500"; rejects 71500.5, "71,500" and "-5", since a string may hold
// digits only.
std::optional<long long> whole_number(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<long long>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // The bound lies just below 2^53, up to which a double holds every whole number exactly.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string s = v->get<std::string>();
  // Eighteen digits always fit into a long long, so stoll below can't overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoll(s);
}

std::optional<double> number(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return std::nullopt;
  const std::string s = v->get<std::string>();
  if (s.empty()) return std::nullopt;
  // strtod sets errno on a range error but never clears it, so an old value would be mistaken for
  // a new error.
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // The whole string must be used up: "1.5" passes, "1.5%" does not.
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<long long> count_of(const json& page) {
  if (const json* v = member(page, "totalCount")) return whole_number(v);
  return std::nullopt;
}

bool excluded(std::string_view name) {
  for (auto k : EXCLUDE_KEYWORDS)
    if (name.find(k) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::vector<json> _fetch_all_pages(const std::string& url) {
  http::Session session;
  std::vector<json> collected;
  for (int page = 1;; ++page) {
    http::Options o;
    o.query = {{"page", std::to_string(page)}, {"pageSize", std::to_string(PAGE_SIZE)}};
    o.headers = HEADERS;
    o.timeout = TIMEOUT_SECONDS;
    const http::Response r = session.get(url, o);
    r.raise_for_status();
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so the
    // check below catches it too.
    json body = json::parse(r.text(), nullptr, /*allow_exceptions=*/false);
    if (!body.is_object())
      throw std::runtime_error("업종 정보 응답을 읽지 못했습니다 (JSON 객체가 아님): " + http::redact_url(url));
    const json* items = member(body, "groups");
    if (!items) items = member(body, "stocks");
    size_t got = 0;
    if (items && items->is_array()) {
      got = items->size();
      for (const auto& it : *items) collected.push_back(it);
    }
    const auto total = count_of(body);
    // With a total of 250 and pages of 100, the count goes 100, 200, 250 and the loop ends after
    // page 3. Without a positive total, `want` equals what has come so far, which ends the loop
    // after this page.
    const size_t want = total && *total > 0 ? static_cast<size_t>(*total) : collected.size();
    // An empty page ends the loop even if the announced total is never reached.
    if (got == 0 || collected.size() >= want) break;
  }
  return collected;
}

std::vector<Industry> get_sector_list() {
  std::vector<Industry> out;
  std::set<std::string> seen;
  for (const auto& it : _fetch_all_pages(sources::url("naver_mobile", SECTOR_LIST_URL))) {
    const auto no = as_text(member(it, "no"));
    const auto name = as_text(member(it, "name"));
    if (!no || !name || name->empty()) continue;
    // The list is ordered by the day's change, so a group can slide onto the next page as well.
    if (!seen.insert(*no).second) continue;
    out.emplace_back(*no, *name);
  }
  return out;
}

std::vector<MemberStock> get_sector_stocks(const std::string& no) {
  std::string path(SECTOR_DETAIL_URL);
  path.replace(path.find("{no}"), 4, http::escape(no));  // the number comes from the answer: keep it one path segment
  std::vector<MemberStock> out;
  std::set<std::string> seen;
  for (const auto& it : _fetch_all_pages(sources::url("naver_mobile", path))) {
    const auto code = as_text(member(it, "itemCode"));
    const auto name = as_text(member(it, "stockName"));
    // Code and name are required; price and change may be missing and stay nullopt in the result.
    if (!code || code->empty() || !name || name->empty() || excluded(*name)) continue;
    // Members are ordered by the day's change and slide between pages while we page: keep the first.
    if (!seen.insert(*code).second) continue;
    out.push_back(
        MemberStock{*code, *name, whole_number(member(it, "closePriceRaw")), number(member(it, "fluctuationsRatio"))});
  }
  return out;
}

}  // namespace sector_data
