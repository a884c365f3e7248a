#pragma once
// Company texts and figures of the sample market beyond prices: WiseReport descriptions of the
// Korean shares, Naver's world-stock summaries and annual figures of the US shares, Yahoo's
// information record, sample news headlines, and the sample translator's phrase table.
//
// The named companies carry short descriptions of what they are generally known to do; every
// figure and every headline is sample data (headlines start with "[샘플]" or "[Sample]").
// Everything is a pure function of the world's seed and the instrument, so any thread may call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample_market/world.h"

namespace sample_market::profiles {

// The items of the 기업개요 block of a Korean share's WiseReport page (plain text).
std::vector<std::string> kr_overview_items(const Instrument& in);

// Whether Naver's world-stock API knows a US listing (one named ticker is left unknown, so the
// Yahoo path has a case), and the symbol it files it under (AAPL.O, JPM, BRKb, SPY.K).
bool naver_knows(const Instrument& in);
std::string naver_symbol(const Instrument& in);

// Naver's Korean summary of a US listing, sentences separated by line-break tags.
std::string us_summary_kor(const Instrument& in);
// Yahoo's English business summary. One Naver-unknown ticker has a first sentence of more than
// 3,600 characters, so that its translation goes in three pieces.
std::string us_summary_eng(const Instrument& in);

// Figures of a US share (dollars; ratios as fractions unless named _pct).
struct UsYear {
  int year = 0;
  double revenue = 0, ebit = 0, net = 0, per = 0, pbr = 0, roa_pct = 0, dividend_pct = 0;
};
struct UsFigures {
  double price = 0, market_cap = 0, shares = 0;
  std::vector<UsYear> years;  // the three fiscal years before the current one, oldest first
  double revenue_ttm = 0, net_ttm = 0, eps = 0;
  std::optional<double> trailing_pe, forward_pe, peg, trailing_peg;
  double price_to_book = 0, roe = 0, operating_margin = 0, profit_margin = 0, revenue_growth = 0;
  double dividend_pct = 0;  // percent
  double free_cashflow = 0;
  double low52 = 0, high52 = 0;
  long long employees = 0;
  std::string country, website, representative;
  // Analyst consensus; absent for uncovered names.
  std::optional<double> recomm_mean, target_mean, target_low, target_high;
};
UsFigures us_figures(const World& world, const Instrument& in);

// Sample headlines of a listing, newest first, in clusters as Naver groups them.
struct Headline {
  std::string title;   // with HTML character references, as Naver sends them
  std::string office;  // publisher name
  std::string office_id, article_id;
  core::Date date;
  int minute_of_day = 0;  // KST
};
std::vector<std::vector<Headline>> naver_headlines(const World& world, const Instrument& in);

// Yahoo news entries of a US listing (English titles marked "[Sample]").
struct YahooStory {
  std::string id, title, provider, pub_date, canonical_url, click_url;  // an empty url is absent
};
std::vector<YahooStory> yahoo_stories(const World& world, const Instrument& in);

// The sample translator: English to Korean by a phrase table; unknown text stays as it is.
std::string translate_en_ko(std::string_view text);

}  // namespace sample_market::profiles
