#pragma once
// Naver Finance's industry groups (업종) and their member stocks, from the mobile stock API
// (service "naver_mobile" of platform/sources). Used by the sector browser; loads one industry
// at a time and has no part in the screening run.
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace sector_data {

inline constexpr std::string_view SECTOR_LIST_URL = "/api/stocks/industry";
inline constexpr std::string_view SECTOR_DETAIL_URL = "/api/stocks/industry/{no}";
inline const http::Headers HEADERS = {{"User-Agent", "Mozilla/5.0"}};
// Items per page; the API refuses a page size of 150 or more with HTTP 400.
inline constexpr int PAGE_SIZE = 100;
// Members whose names hold one of these are dropped (SPACs, exchange-traded notes, real-estate
// trusts). Shorter than the screening's list on purpose: preferred shares stay.
inline constexpr std::array<std::string_view, 3> EXCLUDE_KEYWORDS = {"스팩", "ETN", "리츠"};
inline constexpr double TIMEOUT_SECONDS = 10;

// (industry number as text, industry name)
using Industry = std::pair<std::string, std::string>;

struct MemberStock {
  std::string code;
  std::string name;
  std::optional<long long> price;  // current price in won
  std::optional<double> change;    // day's change in percent
};

// Every item of every page of `url` (a full URL): pages 1, 2, ... with `page` and `pageSize`
// until a page is empty or as many items as "totalCount" have come (without a non-zero
// "totalCount", after the first page). Items are the answer's "groups" when it has them,
// otherwise its "stocks". Throws (Korean text) on network and HTTP errors and on an answer that
// is not a JSON object.
std::vector<nlohmann::json> _fetch_all_pages(const std::string& url);

// The industries in the API's order, each number once; items without a number or a name are
// left out. Throws as _fetch_all_pages.
std::vector<Industry> get_sector_list();

// The member stocks of industry `no` in the API's order (by the day's change). Items without
// code or name, excluded names and a code seen already (a stock that slid to a later page while
// paging) are left out. Throws as _fetch_all_pages.
std::vector<MemberStock> get_sector_stocks(const std::string& no);

}  // namespace sector_data
