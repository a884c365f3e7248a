/*
 * Builds a repeatable sample market from a seed and a date. The constructor makes the two trading
 * calendars and then the list of instruments, drawing their traits from one random stream in a
 * fixed order. Price bars are not stored: the bar queries go through generate, which draws them
 * anew from the seed and the instrument's code, so repeated calls agree. Scripted splits are kept
 * apart under a mutex and applied to the finished bars. Adding, removing or moving a random draw
 * changes all that is drawn after it from the same stream.
 */
#include "sample_market/world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>

#include "platform/today.h"
#include "sample_market/shapes.h"
#include "sample_market/theme_stocks.h"

namespace sample_market {

using namespace std::chrono;
using core::Date;

// ---------------------------------------------------------------- random numbers

std::uint64_t hash64(std::uint64_t seed, std::string_view text) {
  // FNV-1a over the text, then mixed with the seed (splitmix64 finaliser).
  std::uint64_t h = 1469598103934665603ull;
  // Read as unsigned char, so that the bytes of Korean text hash alike whether or not plain char
  // is signed.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // The seed comes in after the text, so labels such as "tail:" and "bars:" before the same code
  // give unrelated streams under one seed.
  std::uint64_t z = h ^ (seed + 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

namespace {
// Moves x on by a fixed step and returns a scrambled copy, so repeated calls on the same variable
// give a sequence.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}
}  // namespace

Rng::Rng(std::uint64_t seed) {
  // Four successive outputs fill the state. They come from different inputs of a one-to-one mix,
  // so they can't all be zero, a state the generator could never leave.
  for (auto& s : s_) s = splitmix(seed);
}

// One step of xoshiro256**. The result and t are taken from the old s_[1], and the XORs build on
// each other, so their order must stay.
std::uint64_t Rng::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Rng::uniform() {
  // Keeps the top 53 bits, as many as a double holds exactly, which gives values from 0 up to but
  // not including 1.
  return static_cast<double>(next() >> 11) * 0x1.0p-53;
}
double Rng::uniform(double lo, double hi) {
  return lo + (hi - lo) * uniform();
}
int Rng::below(int n) {
  // Gives 0 to n - 1 for a positive n, and takes one value from the stream.
  return static_cast<int>(uniform() * n);
}

// The polar method makes two normal values at a time; the second is kept in spare_ for the next
// call. That spare is part of the generator's state, so uniform draws made in between don't change
// it.
double Rng::normal() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // Points outside the unit circle are drawn again, and so is the exact centre, where the
  // logarithm below would be infinite. The number of raw values used therefore varies from pair to
  // pair.
  double u = 0, v = 0, s = 0;
  do {
    u = uniform(-1, 1);
    v = uniform(-1, 1);
    s = u * u + v * v;
  } while (s >= 1 || s == 0);
  const double f = std::sqrt(-2 * std::log(s) / s);
  spare_ = v * f;
  has_spare_ = true;
  return u * f;
}

// The price step for a Korean instrument. Each limit belongs to the band above it: 1,999 moves in
// steps of 1 and 2,000 in steps of 5. ETFs use 5 at every price.
double krx_tick(double price, bool etf) {
  if (etf) return 5;
  if (price < 2000) return 1;
  if (price < 5000) return 5;
  if (price < 20000) return 10;
  if (price < 50000) return 50;
  if (price < 200000) return 100;
  if (price < 500000) return 500;
  return 1000;
}

// ---------------------------------------------------------------- calendars

namespace {

// Counts n from 1: the third Monday of January 2024 is the 15th.
Date nth_weekday(int y, unsigned m, weekday wd, unsigned n) {
  return sys_days{year{y} / month{m} / wd[n]};
}
Date last_weekday(int y, unsigned m, weekday wd) {
  return sys_days{year{y} / month{m} / wd[last]};
}

// A holiday on a Saturday is taken on the Friday before, on a Sunday on the Monday after.
Date observed(Date d) {
  const weekday w{d};
  if (w == Saturday) return d - days{1};
  if (w == Sunday) return d + days{1};
  return d;
}

std::set<Date> kr_holidays(int y0, int y1) {
  // Fixed-date public holidays; the exchange also closes on the last day of the year.
  static constexpr std::array<std::pair<unsigned, unsigned>, 9> fixed = {
      {{1, 1}, {3, 1}, {5, 5}, {6, 6}, {8, 15}, {10, 3}, {10, 9}, {12, 25}, {12, 31}}};
  std::set<Date> s;
  // Both end years are included. Dates that fall on a weekend do no harm, since trading_calendar
  // leaves weekends out by itself.
  for (int y = y0; y <= y1; ++y)
    for (auto [m, d] : fixed) s.insert(core::make_date(y, m, d));
  return s;
}

std::set<Date> us_holidays(int y0, int y1) {
  std::set<Date> s;
  for (int y = y0; y <= y1; ++y) {
    s.insert(observed(core::make_date(y, 1, 1)));
    s.insert(nth_weekday(y, 1, Monday, 3));
    s.insert(nth_weekday(y, 2, Monday, 3));
    s.insert(last_weekday(y, 5, Monday));
    // Juneteenth closes the exchange only from 2022 on, so earlier years keep 19 June as a trading
    // day.
    if (y >= 2022) s.insert(observed(core::make_date(y, 6, 19)));
    s.insert(observed(core::make_date(y, 7, 4)));
    s.insert(nth_weekday(y, 9, Monday, 1));
    s.insert(nth_weekday(y, 11, Thursday, 4));
    s.insert(observed(core::make_date(y, 12, 25)));
  }
  return s;
}

// Both ends are included, and the dates come out in ascending order, which the binary searches in
// the queries below rely on.
std::vector<Date> trading_calendar(Date from, Date to, const std::set<Date>& holidays) {
  std::vector<Date> v;
  for (Date d = from; d <= to; d += days{1}) {
    const weekday w{d};
    if (w == Saturday || w == Sunday || holidays.count(d)) continue;
    v.push_back(d);
  }
  return v;
}

Date local_today() {
  return today::local();
}

// ---------------------------------------------------------------- named instruments

struct KrNamed {
  const char* code;
  const char* name;
  const char* market;
  double shares;
  double price;
  const char* listed;  // "" = listed before the data starts
  const char* sector;  // WICS industry
};

// Well-known KOSPI and KOSDAQ companies (real names and codes; prices are sample values).
constexpr KrNamed KR_SHARES[] = {
    {"005930", "삼성전자", "KOSPI", 5919637922, 72000, "", "반도체와반도체장비"},
    {"000660", "SK하이닉스", "KOSPI", 728002365, 182000, "", "반도체와반도체장비"},
    {"373220", "LG에너지솔루션", "KOSPI", 234000000, 381000, "2022-01-27", "전기제품"},
    {"207940", "삼성바이오로직스", "KOSPI", 71174000, 805000, "", "제약"},
    {"005380", "현대차", "KOSPI", 204757766, 212000, "", "자동차"},
    {"000270", "기아", "KOSPI", 393000000, 95400, "", "자동차"},
    {"005490", "POSCO홀딩스", "KOSPI", 84571230, 318000, "", "철강"},
    {"035420", "NAVER", "KOSPI", 158437008, 191000, "", "양방향미디어와서비스"},
    {"035720", "카카오", "KOSPI", 443000000, 45200, "", "양방향미디어와서비스"},
    {"051910", "LG화학", "KOSPI", 70592343, 312000, "", "화학"},
    {"006400", "삼성SDI", "KOSPI", 68764530, 291000, "", "전기제품"},
    {"068270", "셀트리온", "KOSPI", 216000000, 181000, "", "제약"},
    {"105560", "KB금융", "KOSPI", 393000000, 78300, "", "은행"},
    {"055550", "신한지주", "KOSPI", 509000000, 50100, "", "은행"},
    {"012330", "현대모비스", "KOSPI", 93000000, 242000, "", "자동차부품"},
    {"028260", "삼성물산", "KOSPI", 169000000, 141000, "", "건설"},
    {"066570", "LG전자", "KOSPI", 163647814, 95100, "", "가정용기기와용품"},
    {"003550", "LG", "KOSPI", 157000000, 80200, "", "복합기업"},
    {"096770", "SK이노베이션", "KOSPI", 97000000, 110500, "", "석유와가스"},
    {"017670", "SK텔레콤", "KOSPI", 214790053, 52300, "", "다각화된통신서비스"},
    {"030200", "KT", "KOSPI", 252000000, 40150, "", "다각화된통신서비스"},
    {"015760", "한국전력", "KOSPI", 641964077, 21050, "", "전력"},
    {"032830", "삼성생명", "KOSPI", 200000000, 85100, "", "생명보험"},
    {"086790", "하나금융지주", "KOSPI", 292000000, 60200, "", "은행"},
    {"009150", "삼성전기", "KOSPI", 74693696, 150500, "", "전자장비와기기"},
    {"034020", "두산에너빌리티", "KOSPI", 640000000, 20150, "", "기계"},
    {"012450", "한화에어로스페이스", "KOSPI", 50600000, 251000, "", "우주항공과국방"},
    {"259960", "크래프톤", "KOSPI", 48000000, 282000, "2021-08-10", "게임엔터테인먼트"},
    {"247540", "에코프로비엠", "KOSDAQ", 97801344, 181000, "", "전기제품"},
    {"086520", "에코프로", "KOSDAQ", 133000000, 90300, "", "화학"},
    {"196170", "알테오젠", "KOSDAQ", 53000000, 301000, "", "제약"},
    {"028300", "HLB", "KOSDAQ", 131000000, 70100, "", "제약"},
    {"293490", "카카오게임즈", "KOSDAQ", 82000000, 20150, "2020-09-10", "게임엔터테인먼트"},
    {"263750", "펄어비스", "KOSDAQ", 64000000, 35100, "", "게임엔터테인먼트"},
    {"035900", "JYP Ent.", "KOSDAQ", 35500000, 60300, "", "방송과엔터테인먼트"},
    {"041510", "에스엠", "KOSDAQ", 23800000, 80100, "", "방송과엔터테인먼트"},
    {"058470", "리노공업", "KOSDAQ", 15242370, 201000, "", "반도체와반도체장비"},
    {"240810", "원익IPS", "KOSDAQ", 49000000, 30150, "", "반도체와반도체장비"},
    {"039030", "이오테크닉스", "KOSDAQ", 12300000, 150200, "", "반도체와반도체장비"},
    {"277810", "레인보우로보틱스", "KOSDAQ", 19400000, 150300, "2021-02-03", "기계"},
};

struct KrEtfNamed {
  const char* code;
  const char* name;
  // Tab 3 holds the leveraged and inverse funds; the constructor gives them a higher volatility.
  int tab;
  double shares;
  double price;
};

constexpr KrEtfNamed KR_ETFS[] = {
    {"069500", "KODEX 200", 1, 153000000, 35100},        {"102110", "TIGER 200", 1, 70000000, 35200},
    {"229200", "KODEX 코스닥150", 1, 90000000, 13050},   {"122630", "KODEX 레버리지", 3, 110000000, 18100},
    {"114800", "KODEX 인버스", 3, 190000000, 4505},      {"252670", "KODEX 200선물인버스2X", 3, 700000000, 2300},
    {"360750", "TIGER 미국S&P500", 4, 250000000, 18050}, {"133690", "TIGER 미국나스닥100", 4, 32000000, 110100},
    {"305720", "KODEX 2차전지산업", 2, 60000000, 18010}, {"091160", "KODEX 반도체", 2, 12000000, 35050},
};

struct UsNamed {
  const char* code;
  const char* name;
  const char* name_kor;
  const char* market;
  double shares;
  double price;
  // An empty sector also means that the share is not an S&P 500 member: the constructor sets sp500
  // from it.
  const char* sector;
  const char* sub_industry;
  const char* hq;
  const char* industry_kor;
};

// Well-known US listings (real names and tickers; prices are sample values).
constexpr UsNamed US_SHARES[] = {
    {"AAPL", "Apple Inc.", "애플", "NASDAQ", 15.2e9, 231, "Information Technology",
     "Technology Hardware, Storage & Peripherals", "Cupertino, California", "컴퓨터, 전화 및 가전제품"},
    {"MSFT", "Microsoft Corporation", "마이크로소프트", "NASDAQ", 7.43e9, 421, "Information Technology",
     "Systems Software", "Redmond, Washington", "소프트웨어"},
    {"NVDA", "NVIDIA Corporation", "엔비디아", "NASDAQ", 24.5e9, 131, "Information Technology", "Semiconductors",
     "Santa Clara, California", "반도체"},
    {"AMZN", "Amazon.com, Inc.", "아마존닷컴", "NASDAQ", 10.5e9, 191, "Consumer Discretionary", "Broadline Retail",
     "Seattle, Washington", "다각화 소매"},
    {"GOOGL", "Alphabet Inc. Class A", "알파벳 A", "NASDAQ", 5.8e9, 171, "Communication Services",
     "Interactive Media & Services", "Mountain View, California", "인터넷 서비스"},
    {"META", "Meta Platforms, Inc.", "메타 플랫폼스", "NASDAQ", 2.53e9, 561, "Communication Services",
     "Interactive Media & Services", "Menlo Park, California", "인터넷 서비스"},
    {"TSLA", "Tesla, Inc.", "테슬라", "NASDAQ", 3.2e9, 251, "Consumer Discretionary", "Automobile Manufacturers",
     "Austin, Texas", "자동차"},
    {"AVGO", "Broadcom Inc.", "브로드컴", "NASDAQ", 4.7e9, 171, "Information Technology", "Semiconductors",
     "Palo Alto, California", "반도체"},
    {"COST", "Costco Wholesale Corporation", "코스트코 홀세일", "NASDAQ", 443e6, 881, "Consumer Staples",
     "Consumer Staples Merchandise Retail", "Issaquah, Washington", "식품 및 약품 소매"},
    {"ADBE", "Adobe Inc.", "어도비", "NASDAQ", 440e6, 501, "Information Technology", "Application Software",
     "San Jose, California", "소프트웨어"},
    {"NFLX", "Netflix, Inc.", "넷플릭스", "NASDAQ", 430e6, 701, "Communication Services", "Movies & Entertainment",
     "Los Gatos, California", "미디어"},
    {"AMD", "Advanced Micro Devices, Inc.", "AMD", "NASDAQ", 1.62e9, 151, "Information Technology", "Semiconductors",
     "Santa Clara, California", "반도체"},
    {"INTC", "Intel Corporation", "인텔", "NASDAQ", 4.3e9, 22.1, "Information Technology", "Semiconductors",
     "Santa Clara, California", "반도체"},
    {"CSCO", "Cisco Systems, Inc.", "시스코 시스템즈", "NASDAQ", 4.0e9, 55.2, "Information Technology",
     "Communications Equipment", "San Jose, California", "통신 장비"},
    {"QCOM", "QUALCOMM Incorporated", "퀄컴", "NASDAQ", 1.11e9, 165, "Information Technology", "Semiconductors",
     "San Diego, California", "반도체"},
    {"TXN", "Texas Instruments Incorporated", "텍사스 인스트루먼트", "NASDAQ", 912e6, 191, "Information Technology",
     "Semiconductors", "Dallas, Texas", "반도체"},
    {"PEP", "PepsiCo, Inc.", "펩시코", "NASDAQ", 1.37e9, 161, "Consumer Staples",
     "Soft Drinks & Non-alcoholic Beverages", "Purchase, New York", "음료"},
    {"BRK.B", "Berkshire Hathaway Inc. Class B", "버크셔 해서웨이 B", "NYSE", 2.16e9, 451, "Financials",
     "Multi-Sector Holdings", "Omaha, Nebraska", "보험"},
    {"JPM", "JPMorgan Chase & Co.", "JP모건 체이스", "NYSE", 2.85e9, 211, "Financials", "Diversified Banks",
     "New York City, New York", "은행"},
    {"V", "Visa Inc.", "비자", "NYSE", 1.95e9, 281, "Financials", "Transaction & Payment Processing Services",
     "San Francisco, California", "금융 서비스"},
    {"UNH", "UnitedHealth Group Incorporated", "유나이티드헬스 그룹", "NYSE", 920e6, 521, "Health Care",
     "Managed Health Care", "Eden Prairie, Minnesota", "의료 서비스"},
    {"XOM", "Exxon Mobil Corporation", "엑슨 모빌", "NYSE", 4.4e9, 115, "Energy", "Integrated Oil & Gas",
     "Spring, Texas", "석유 및 가스"},
    {"JNJ", "Johnson & Johnson", "존슨앤드존슨", "NYSE", 2.4e9, 156, "Health Care", "Pharmaceuticals",
     "New Brunswick, New Jersey", "제약"},
    {"WMT", "Walmart Inc.", "월마트", "NYSE", 8.0e9, 80.5, "Consumer Staples", "Consumer Staples Merchandise Retail",
     "Bentonville, Arkansas", "식품 및 약품 소매"},
    {"MA", "Mastercard Incorporated", "마스터카드", "NYSE", 920e6, 481, "Financials",
     "Transaction & Payment Processing Services", "Purchase, New York", "금융 서비스"},
    {"PG", "The Procter & Gamble Company", "프록터 앤드 갬블", "NYSE", 2.36e9, 166, "Consumer Staples",
     "Personal Care Products", "Cincinnati, Ohio", "가정용품"},
    {"HD", "The Home Depot, Inc.", "홈디포", "NYSE", 990e6, 371, "Consumer Discretionary", "Home Improvement Retail",
     "Atlanta, Georgia", "전문 소매"},
    {"LLY", "Eli Lilly and Company", "일라이 릴리", "NYSE", 950e6, 801, "Health Care", "Pharmaceuticals",
     "Indianapolis, Indiana", "제약"},
    {"ORCL", "Oracle Corporation", "오라클", "NYSE", 2.77e9, 161, "Information Technology", "Application Software",
     "Austin, Texas", "소프트웨어"},
    {"CVX", "Chevron Corporation", "셰브론", "NYSE", 1.8e9, 156, "Energy", "Integrated Oil & Gas", "Houston, Texas",
     "석유 및 가스"},
    {"KO", "The Coca-Cola Company", "코카콜라", "NYSE", 4.3e9, 63.2, "Consumer Staples",
     "Soft Drinks & Non-alcoholic Beverages", "Atlanta, Georgia", "음료"},
    {"CRM", "Salesforce, Inc.", "세일즈포스", "NYSE", 960e6, 271, "Information Technology", "Application Software",
     "San Francisco, California", "소프트웨어"},
    {"DIS", "The Walt Disney Company", "월트 디즈니", "NYSE", 1.82e9, 95.3, "Communication Services",
     "Movies & Entertainment", "Burbank, California", "미디어"},
    {"MCD", "McDonald's Corporation", "맥도날드", "NYSE", 716e6, 291, "Consumer Discretionary", "Restaurants",
     "Chicago, Illinois", "호텔 및 레스토랑"},
    {"NKE", "NIKE, Inc.", "나이키", "NYSE", 1.5e9, 80.4, "Consumer Discretionary",
     "Apparel, Accessories & Luxury Goods", "Beaverton, Oregon", "섬유 및 의류"},
    {"BA", "The Boeing Company", "보잉", "NYSE", 620e6, 171, "Industrials", "Aerospace & Defense",
     "Arlington, Virginia", "항공우주 및 방위"},
    {"CAT", "Caterpillar Inc.", "캐터필러", "NYSE", 485e6, 351, "Industrials",
     "Construction Machinery & Heavy Transportation Equipment", "Irving, Texas", "기계"},
    {"IBM", "International Business Machines Corporation", "IBM", "NYSE", 925e6, 201, "Information Technology",
     "IT Consulting & Other Services", "Armonk, New York", "IT 서비스"},
    {"IMO", "Imperial Oil Limited", "임페리얼 오일", "AMEX", 520e6, 70.2, "", "", "", "석유 및 가스"},
    {"UEC", "Uranium Energy Corp.", "우라늄 에너지", "AMEX", 410e6, 7.05, "", "", "", "석유 및 가스"},
};

struct UsEtfNamed {
  const char* code;
  const char* name;
  double price;
};

constexpr UsEtfNamed US_ETFS[] = {
    {"SPY", "SPDR S&P 500 ETF Trust", 590},
    {"QQQ", "Invesco QQQ Trust", 501},
    {"DIA", "SPDR Dow Jones Industrial Average ETF Trust", 431},
    {"IWM", "iShares Russell 2000 ETF", 221},
    {"VTI", "Vanguard Total Stock Market ETF", 291},
    {"VOO", "Vanguard S&P 500 ETF", 541},
    {"VEA", "Vanguard FTSE Developed Markets ETF", 50.2},
    {"VWO", "Vanguard FTSE Emerging Markets ETF", 44.1},
    {"EFA", "iShares MSCI EAFE ETF", 78.3},
    {"EEM", "iShares MSCI Emerging Markets ETF", 43.2},
    {"TLT", "iShares 20+ Year Treasury Bond ETF", 92.4},
    {"IEF", "iShares 7-10 Year Treasury Bond ETF", 95.1},
    {"SHY", "iShares 1-3 Year Treasury Bond ETF", 82.2},
    {"LQD", "iShares iBoxx $ Investment Grade Corporate Bond ETF", 108},
    {"HYG", "iShares iBoxx $ High Yield Corporate Bond ETF", 79.1},
    {"GLD", "SPDR Gold Shares", 241},
    {"SLV", "iShares Silver Trust", 28.3},
    {"USO", "United States Oil Fund, LP", 75.2},
    {"XLK", "Technology Select Sector SPDR Fund", 231},
    {"XLF", "Financial Select Sector SPDR Fund", 47.3},
    {"XLE", "Energy Select Sector SPDR Fund", 90.1},
    {"XLV", "Health Care Select Sector SPDR Fund", 145},
    {"XLY", "Consumer Discretionary Select Sector SPDR Fund", 201},
    {"XLP", "Consumer Staples Select Sector SPDR Fund", 80.2},
    {"XLI", "Industrial Select Sector SPDR Fund", 131},
    {"XLU", "Utilities Select Sector SPDR Fund", 75.4},
    {"SMH", "VanEck Semiconductor ETF", 241},
    {"SOXX", "iShares Semiconductor ETF", 221},
    {"ARKK", "ARK Innovation ETF", 55.3},
    {"SCHD", "Schwab U.S. Dividend Equity ETF", 28.1},
};

// The constructor picks from the tables below with fixed counts (11 sectors, 14 industries, 10
// states, 12 Korean sectors, 4 departments), so a change in a table's length needs the matching
// count changed there.
constexpr const char* GICS_SECTORS[] = {"Information Technology",
                                        "Health Care",
                                        "Financials",
                                        "Consumer Discretionary",
                                        "Communication Services",
                                        "Industrials",
                                        "Consumer Staples",
                                        "Energy",
                                        "Utilities",
                                        "Real Estate",
                                        "Materials"};
constexpr const char* INDUSTRY_KOR[] = {"소프트웨어", "반도체", "제약", "은행",      "보험",
                                        "기계",       "미디어", "음료", "전문 소매", "석유 및 가스",
                                        "유틸리티",   "부동산", "화학", "IT 서비스"};
constexpr const char* US_STATES[] = {"California", "Texas",      "New York",      "Illinois", "Ohio",
                                     "Georgia",    "Washington", "Massachusetts", "Florida",  "Minnesota"};
constexpr const char* KR_SECTORS[] = {"반도체와반도체장비",
                                      "자동차부품",
                                      "화학",
                                      "제약",
                                      "기계",
                                      "IT서비스",
                                      "게임엔터테인먼트",
                                      "전기제품",
                                      "건설",
                                      "디스플레이장비및부품",
                                      "식료품",
                                      "섬유,의류,신발,호화품"};
constexpr const char* KOSDAQ_DEPTS[] = {"우량기업부", "벤처기업부", "중견기업부", "기술성장기업부"};

Date parse_iso(const char* s) {
  int y = 0;
  unsigned m = 0, d = 0;
  // The text comes from the tables above, so a malformed date is a programming mistake and throws.
  if (std::sscanf(s, "%d-%u-%u", &y, &m, &d) != 3) throw std::logic_error("bad date");
  return core::make_date(y, m, d);
}

// Counts in base 26 with the last letter moving fastest: 0 is "AAA", 26 is "ABA" and 27 is "ABB".
// Codes stay distinct for i below 17,576, far above the largest count used.
std::string letters3(int i) {
  std::string s(3, 'A');
  for (int k = 2; k >= 0; --k) {
    s[static_cast<size_t>(k)] = static_cast<char>('A' + i % 26);
    i /= 26;
  }
  return s;
}

// Pads to four digits. A larger number would come out longer and break the six-character codes
// built from it, but the serials used for codes stay below 10,000.
std::string four(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", i);
  return buf;
}

// The numbers of entries drawn for each market, on top of the named ones. Changing one of them
// shifts the random stream for all that the constructor draws later.
constexpr int KOSPI_GENERATED = 920, KOSDAQ_GENERATED = 1730, KONEX_GENERATED = 110;
constexpr int KR_ETF_GENERATED = 890;
constexpr int NASDAQ_GENERATED = 2983, NYSE_GENERATED = 1979, AMEX_GENERATED = 298;
constexpr int HISTORY_YEARS = 14;

}  // namespace

// ---------------------------------------------------------------- the world

World::World(WorldOptions options) : seed_(options.seed), today_(options.today.value_or(local_today())) {
  // 14 * 365 + 4 = 5,114 days back, about fourteen years with their leap days.
  const Date start = today_ - days{HISTORY_YEARS * 365 + 4};
  const int y0 = static_cast<int>(year_month_day{start}.year()), y1 = static_cast<int>(year_month_day{today_}.year());
  kr_days_ = trading_calendar(start, today_, kr_holidays(y0, y1));
  us_days_ = trading_calendar(start, today_, us_holidays(y0, y1));

  Rng rng(hash64(seed_, "world"));
  auto add = [this](Instrument in) {
    // index_ stores positions in instruments_, so the position is taken just before the push. It
    // holds up when the vector grows, where a pointer would not. A repeated code stops
    // construction.
    if (!index_.emplace(in.code, instruments_.size()).second) throw std::logic_error("duplicate code " + in.code);
    instruments_.push_back(std::move(in));
  };
  const auto shape_at = [](size_t i) { return static_cast<Shape>(i % static_cast<size_t>(Shape::Count)); };
  const Date kr_start = kr_days_.front();
  const Date us_start = us_days_.front();

  // The theme file's stocks take the places of the last generated entries of their market, so
  // every listing keeps its size; those entries are still drawn, so the rest stays as it was.
  std::vector<Instrument> theme = theme_stocks::instruments(seed_, kr_start, us_start);
  // A theme stock that is already in a named table is dropped, because adding its code twice would
  // throw.
  std::erase_if(theme, [](const Instrument& t) {
    for (const auto& k : KR_SHARES)
      if (t.code == k.code) return true;
    for (const auto& u : US_SHARES)
      if (t.code == u.code) return true;
    return false;
  });
  // Counted after that removal, so only stocks that will really be added take the place of
  // generated ones. A market without theme stocks reads as 0.
  std::map<std::string, int> theme_count;
  for (const auto& t : theme) ++theme_count[t.market];

  // Korean shares: the named ones, then generated ones (codes 99xxxx, some with a letter).
  size_t shaped = 0;
  for (const auto& k : KR_SHARES) {
    Instrument in;
    in.code = k.code;
    in.name = k.name;
    in.kind = Kind::KrShare;
    in.market = k.market;
    in.dept = in.market == "KOSDAQ" ? "우량기업부" : "";
    in.named = true;
    in.shares = k.shares;
    in.end_price = k.price;
    // The order of these draws is part of the data: swapping two of them changes this share and
    // the ones after it.
    in.mu = rng.uniform(0.04, 0.14);
    in.sigma = rng.uniform(0.22, 0.42);
    in.base_volume = k.shares * rng.uniform(0.0015, 0.006);
    in.shape = shape_at(shaped++);
    // An empty listing date puts the share on the first day of the calendar, which gives it the
    // full history.
    in.listed = *k.listed ? parse_iso(k.listed) : kr_start;
    in.foreign_ratio = rng.uniform(8, 55);
    in.sector = k.sector;
    add(std::move(in));
  }
  // Runs on through all three markets, so codes and names stay distinct between them.
  int serial = 1;
  auto kr_generated = [&](const char* market, int count) {
    const int keep = count - theme_count[market];
    for (int i = 0; i < count; ++i, ++serial) {
      Instrument in;
      const bool letter = serial % 46 == 7;  // about 60 codes with a letter, as KRX issues since 2024
      if (letter) {
        static constexpr char L[] = "ABCDEFGHJKLMNPQRSTVWXYZ";
        char buf[16];
        // Serial 53, for example, leaves 7 when divided by 46 and gives "99", "01", 'B' and "3",
        // so "9901B3". The two digits differ for each such serial in use, which keeps these codes
        // distinct.
        std::snprintf(buf, sizeof buf, "99%02d%c%d", (serial / 46) % 100, L[(serial / 46) % 23], serial % 10);
        in.code = buf;
      } else {
        in.code = "99" + four(serial);
      }
      in.name = "샘플종목" + four(serial);
      in.kind = Kind::KrShare;
      in.market = market;
      if (in.market == "KOSDAQ") {
        // The new label comes after `keep` was worked out, so these entries still count as KOSDAQ
        // ones. They also share its value range below, which singles out only KONEX and KOSPI.
        if (serial % 43 == 5) in.market = "KOSDAQ GLOBAL";
        in.dept = KOSDAQ_DEPTS[serial % 4];
        // A few special-purpose acquisition companies, as the exchange lists them.
        if (serial % 89 == 3) {
          in.name = "샘플" + four(serial) + "호스팩";
          in.dept = "SPAC(소속부없음)";
        }
      } else if (in.market == "KONEX") {
        in.dept = "일반기업부";
      } else if (serial % 97 == 11) {
        in.name = "샘플리츠" + four(serial);  // real-estate trusts
      } else if (serial % 97 == 41) {
        in.name = "샘플종목" + four(serial) + "우B";  // preferred shares
      }
      // Market values in won: KONEX companies are small, KOSPI has the large ones.
      const double cap_lo = in.market == "KONEX" ? 5e8 : in.market == "KOSPI" ? 2e10 : 1e10;
      const double cap_hi = in.market == "KONEX" ? 1.5e11 : in.market == "KOSPI" ? 8e12 : 3e12;
      // Drawn evenly on a logarithmic scale: 2e10 to 2e11 is as likely as 2e11 to 2e12, so small
      // companies outnumber large ones as in a real market.
      const double cap = std::exp(rng.uniform(std::log(cap_lo), std::log(cap_hi)));
      const double price_hi = in.market == "KONEX" ? 30000 : 250000;
      in.end_price = std::round(std::exp(rng.uniform(std::log(150), std::log(price_hi))));
      // The share count follows from value and price: 2e10 won at 5,000 won makes 4,000,000
      // shares. The floor of 100,000 can lift a tiny company above its drawn value.
      in.shares = std::max(100000.0, std::round(cap / in.end_price));
      in.mu = rng.uniform(-0.06, 0.16);
      in.sigma = rng.uniform(0.25, 0.65);
      in.base_volume = in.market == "KONEX" ? in.shares * 0.0002 : in.shares * rng.uniform(0.001, 0.01);
      // About a quarter are listed later than the start. Leaving out the last 400 calendar days
      // gives even the youngest more than 400 bars. The listing day is drawn only in that case, so
      // the stream moves on by one value or by two.
      in.listed = rng.uniform() < 0.25
                      ? kr_days_[static_cast<size_t>(rng.below(static_cast<int>(kr_days_.size()) - 400))]
                      : kr_start;
      in.foreign_ratio = rng.uniform(0, 35);
      in.sector = KR_SECTORS[rng.below(12)];
      // The entries past `keep` are drawn in full and then dropped; leaving the loop early would
      // shift every later draw.
      if (i < keep) add(std::move(in));
    }
  };
  kr_generated("KOSPI", KOSPI_GENERATED);
  kr_generated("KOSDAQ", KOSDAQ_GENERATED);
  kr_generated("KONEX", KONEX_GENERATED);

  // Korean ETFs.
  for (const auto& e : KR_ETFS) {
    Instrument in;
    in.code = e.code;
    in.name = e.name;
    in.kind = Kind::KrEtf;
    in.market = "ETF";
    in.etf_tab = e.tab;
    in.named = true;
    in.shares = e.shares;
    in.end_price = e.price;
    // Inverse funds, told by their name, drift down; the leveraged fund in the same tab drifts up
    // like the rest.
    in.mu = e.tab == 3 && std::string_view(e.name).find("인버스") != std::string_view::npos ? -0.06 : 0.06;
    in.sigma = e.tab == 3 ? 0.35 : 0.18;
    in.base_volume = e.shares * 0.02;
    in.listed = kr_start;
    add(std::move(in));
  }
  for (int i = 1; i <= KR_ETF_GENERATED; ++i) {
    Instrument in;
    in.code = "98" + four(i);
    in.name = "샘플ETF" + four(i);
    in.kind = Kind::KrEtf;
    in.market = "ETF";
    in.etf_tab = 1 + rng.below(7);
    const double cap = std::exp(rng.uniform(std::log(5e9), std::log(2e12)));
    // Rounded to a multiple of 5, the one price step that krx_tick gives ETFs, so the last close
    // comes out exactly as set.
    in.end_price = 5 * std::round(std::exp(rng.uniform(std::log(2000), std::log(60000))) / 5);
    in.shares = std::round(cap / in.end_price);
    in.mu = rng.uniform(-0.04, 0.12);
    in.sigma = rng.uniform(0.08, 0.35);
    in.base_volume = in.shares * rng.uniform(0.002, 0.03);
    in.listed = rng.uniform() < 0.4 ? kr_days_[static_cast<size_t>(rng.below(static_cast<int>(kr_days_.size()) - 300))]
                                    : kr_start;
    add(std::move(in));
  }

  // US shares: named, then generated per exchange with falling market values.
  shaped = 3;  // start the US cycle elsewhere so both markets show every shape early
  for (const auto& u : US_SHARES) {
    Instrument in;
    in.code = u.code;
    in.name = u.name;
    in.name_kor = u.name_kor;
    in.kind = Kind::UsShare;
    in.market = u.market;
    in.named = true;
    in.shares = u.shares;
    in.end_price = u.price;
    in.mu = rng.uniform(0.05, 0.15);
    in.sigma = rng.uniform(0.18, 0.40);
    in.base_volume = u.shares * rng.uniform(0.002, 0.008);
    in.shape = shape_at(shaped++);
    in.listed = us_start;
    in.sector = u.sector;
    in.sub_industry = u.sub_industry;
    in.hq = u.hq;
    in.sp500 = !in.sector.empty();
    in.industry_kor = u.industry_kor;
    // Hashed with seed 0 and not the world's seed, so an industry has the same code, from 40 to
    // 99, in every world and for named and generated shares alike.
    in.industry_code = std::to_string(40 + static_cast<int>(hash64(0, u.industry_kor) % 60));
    in.date_added = "19" + std::to_string(70 + rng.below(30)) + "-0" + std::to_string(1 + rng.below(9)) + "-1" +
                    std::to_string(rng.below(10));
    // Stays below 1,910,000, while generated companies count up from 2,000,001, so the two ranges
    // never meet.
    in.cik = 10000 + static_cast<long long>(rng.below(1900000));
    in.founded = 1850 + rng.below(160);
    add(std::move(in));
  }
  int us_serial = 1;
  auto us_generated = [&](const char* market, const char* prefix, int count, double top_cap) {
    // As with the Korean shares, the theme stocks replace the last entries, which here are the
    // smallest companies.
    const int keep = count - theme_count[market];
    for (int i = 0; i < count; ++i, ++us_serial) {
      Instrument in;
      // i starts again at 0 for each exchange, so the prefix alone keeps the codes apart: "ZXAAA"
      // and "ZYAAA".
      in.code = std::string(prefix) + letters3(i);
      in.name = "Sample Company " + four(us_serial) + " Inc.";
      in.name_kor = "샘플기업" + four(us_serial);
      in.kind = Kind::UsShare;
      in.market = market;
      // Value falls with the rank: for NASDAQ the first is near 120e9 and the tenth near 8.5e9 (10
      // to the power -1.15 is about 0.071), each within 15 percent. The choice of S&P 500 members
      // below relies on this order.
      const double cap = top_cap * std::pow(i + 1.0, -1.15) * rng.uniform(0.85, 1.15);
      in.end_price = std::round(std::exp(rng.uniform(std::log(2), std::log(400))) * 100) / 100;
      in.shares = std::max(1e5, std::round(cap / in.end_price));
      in.mu = rng.uniform(-0.05, 0.15);
      in.sigma = rng.uniform(0.25, 0.7);
      in.base_volume = in.shares * rng.uniform(0.002, 0.012);
      in.listed = rng.uniform() < 0.25
                      ? us_days_[static_cast<size_t>(rng.below(static_cast<int>(us_days_.size()) - 400))]
                      : us_start;
      in.sector = GICS_SECTORS[rng.below(11)];
      in.sub_industry = in.sector + " Sample Industry";
      in.hq = std::string("Sample City, ") + US_STATES[rng.below(10)];
      // About one company in ten is left without an industry name and code.
      if (rng.uniform() < 0.9) {
        in.industry_kor = INDUSTRY_KOR[rng.below(14)];
        in.industry_code = std::to_string(40 + static_cast<int>(hash64(0, in.industry_kor) % 60));
      }
      // The fixed '0' and '2' pad the drawn digits to months 01 to 09 and days 20 to 27, which
      // exist in every month.
      in.date_added = std::to_string(1990 + rng.below(35)) + "-0" + std::to_string(1 + rng.below(9)) + "-2" +
                      std::to_string(rng.below(8));
      in.cik = 2000000 + us_serial;
      in.founded = 1900 + rng.below(120);
      if (i < keep) add(std::move(in));
    }
  };
  us_generated("NASDAQ", "ZX", NASDAQ_GENERATED, 120e9);
  us_generated("NYSE", "ZY", NYSE_GENERATED, 150e9);
  us_generated("AMEX", "ZW", AMEX_GENERATED, 4e9);

  // S&P 500: the named members plus the largest generated NASDAQ and NYSE entries.
  int members = 0;
  for (const auto& in : instruments_) members += in.sp500 ? 1 : 0;
  // 38 named shares carry a sector, so 503 - 38 - 150 leaves 315 places for NYSE. The theme stocks
  // are not in the list yet and don't enter this count.
  int nasdaq_left = 150, nyse_left = 503 - members - 150;
  for (auto& in : instruments_) {
    if (in.named || in.kind != Kind::UsShare) continue;
    // Only shares with the full history qualify. The list runs roughly from large to small within
    // an exchange, so taking the first ones that fit picks the large ones.
    if (in.market == "NASDAQ" && nasdaq_left > 0 && in.listed == us_start) {
      in.sp500 = true;
      --nasdaq_left;
    } else if (in.market == "NYSE" && nyse_left > 0 && in.listed == us_start) {
      in.sp500 = true;
      --nyse_left;
    }
  }

  for (const auto& e : US_ETFS) {
    Instrument in;
    in.code = e.code;
    in.name = e.name;
    in.kind = Kind::UsEtf;
    in.market = "ETF";
    in.named = true;
    in.end_price = e.price;
    in.shares = 1e9 * rng.uniform(0.1, 1.0);
    in.mu = rng.uniform(0.0, 0.12);
    in.sigma = rng.uniform(0.06, 0.30);
    in.base_volume = in.shares * 0.01;
    in.listed = us_start;
    add(std::move(in));
  }

  // Added last, after the S&P 500 choice, so the theme stocks can't take a member's place.
  for (auto& t : theme) add(std::move(t));
}

const Instrument* World::find(std::string_view code) const {
  auto it = index_.find(code);
  // The pointer leads into instruments_, which is filled in the constructor, so it is good while
  // this World lives. An unknown code gives null.
  return it == index_.end() ? nullptr : &instruments_[it->second];
}

std::vector<const Instrument*> World::of_kind(Kind kind) const {
  std::vector<const Instrument*> v;
  for (const auto& in : instruments_)
    if (in.kind == kind) v.push_back(&in);
  return v;
}

const std::vector<Date>& World::trading_days(Kind kind) const {
  return kind == Kind::KrShare || kind == Kind::KrEtf ? kr_days_ : us_days_;
}

bool World::is_trading_day(Kind kind, Date d) const {
  const auto& v = trading_days(kind);
  return std::binary_search(v.begin(), v.end(), d);
}

Date World::last_trading_day(Kind kind) const {
  return trading_days(kind).back();
}

std::vector<Bar> World::daily(const Instrument& in) const {
  // The largest size_t stands for "all bars"; generate cuts it to the number of days since the
  // listing.
  return generate(in, static_cast<size_t>(-1));
}

std::vector<Bar> World::last_bars(const Instrument& in, size_t count) const {
  return generate(in, count);
}

std::vector<Bar> World::bars_between(const Instrument& in, Date start, Date end) const {
  const auto& all = trading_days(in.kind);
  // The first trading day that is neither before `start` nor before the listing.
  const auto from = std::lower_bound(all.begin(), all.end(), std::max(start, in.listed));
  if (from == all.end() || start > end) return {};
  // generate can only count back from the last bar, so it makes all bars from that day to today,
  // and the loop then drops those after `end`. An old window therefore costs as much as the whole
  // stretch since.
  auto bars = generate(in, static_cast<size_t>(all.end() - from));
  std::vector<Bar> out;
  for (const auto& b : bars)
    if (b.date >= start && b.date <= end) out.push_back(b);
  return out;
}

std::optional<Date> World::first_bar_date(const Instrument& in) const {
  const auto& all = trading_days(in.kind);
  const auto first = std::lower_bound(all.begin(), all.end(), in.listed);
  if (first == all.end()) return std::nullopt;
  return *first;
}

std::optional<World::Quote> World::quote_at(const Instrument& in, Date d) const {
  const auto& all = trading_days(in.kind);
  // Finds the first day after d and steps back one, so a Sunday gives the last trading day before
  // it. A date before the calendar gives nothing.
  auto it = std::upper_bound(all.begin(), all.end(), d);
  if (it == all.begin()) return std::nullopt;
  --it;
  if (*it < in.listed) return std::nullopt;
  const size_t from_end = static_cast<size_t>(all.end() - it) - 1;  // 0 = last bar
  // One bar more than needed to reach the day, so that the close before it is there too. For the
  // last day from_end is 0, two bars are made, and i is 1.
  auto bars = generate(in, from_end + 2);
  if (bars.size() < from_end + 1) return std::nullopt;
  const size_t i = bars.size() - 1 - from_end;
  // The very first bar has no earlier close, so its own open stands in for one.
  Quote q{bars[i], i > 0 ? bars[i - 1].close : bars[i].open};
  return q;
}

// Bars are drawn backwards from the last one, so the last n bars never depend on how many
// earlier bars are asked for: a listing of one day and a 12-year chart agree.
std::vector<Bar> World::generate(const Instrument& in, size_t count) const {
  const auto& all = trading_days(in.kind);
  const auto first = std::lower_bound(all.begin(), all.end(), in.listed);
  const size_t total = static_cast<size_t>(all.end() - first);
  if (total == 0 || count == 0) return {};

  detail::Tail tail;
  if (in.shape != Shape::None) {
    // The tail has its own stream, so its draws don't move those of the bars below.
    Rng trng(hash64(seed_, "tail:" + in.code));
    tail = detail::build_tail(in.shape, trng);
    // A scripted shape needs at least 30 ordinary bars before it; a share listed too recently goes
    // without and is drawn as plain history.
    if (tail.bars.size() + 30 > total) tail.bars.clear();
  }
  const size_t T = tail.bars.size();
  size_t want = std::min(total, count);
  // With a tail, at least 21 bars before it are made as well, even for a request of one bar. The
  // turning points look five bars to each side and the last volume needs twenty earlier ones; a
  // shorter run would give other values for the same day. The surplus is cut off near the end.
  if (T) want = std::max(want, std::min(total, T + 21));
  const size_t m = std::min(total, want + 1);  // one more bar for the first open

  const bool kr = in.kind == Kind::KrShare || in.kind == Kind::KrEtf;
  const bool etf = in.kind == Kind::KrEtf || in.kind == Kind::UsEtf;
  // Yearly figures turned into daily ones over 252 trading days: a sigma of 0.32 gives about 0.02
  // a day.
  const double sd = in.sigma / std::sqrt(252.0), md = in.mu / 252.0;
  // Stretches the whole tail so that its last close lands on end_price.
  const double scale = T ? in.end_price / tail.bars.back().close : 1.0;
  const double s0 = T ? tail.bars.front().close * scale : in.end_price;
  // History under a tail stays below its start, so the tail's climb breaks every old high.
  const double hi = std::log(T ? s0 * 0.97 : in.end_price * 6), lo = std::log(T ? s0 * 0.15 : in.end_price * 0.1);

  // Quirks placed by bars-from-end: a short trading halt (Korean shares) and Yahoo's null rows.
  const std::uint64_t qh = hash64(seed_, "quirk:" + in.code);
  size_t halt_at = 0, halt_len = 0, null_all = 0, null_close = 0;
  if (in.kind == Kind::KrShare && (qh % 100 < 18 || in.code == "035720" || in.code == "263750") && total > 700) {
    // Different bits of the one hash pick position and length. The check for more than 700 days
    // keeps the divisor positive and the halt inside the history: with 701 days it starts 300 to
    // 400 bars from the end and lasts one to three bars.
    halt_at = 300 + (qh >> 8) % std::min<size_t>(2200, total - 600);
    halt_len = 1 + (qh >> 20) % 3;
  }
  if ((in.kind == Kind::UsShare || in.kind == Kind::UsEtf) && (qh % 10 < 3 || in.code == "AAPL") && total > T + 300) {
    // Beyond the scripted tail, so the gaps never touch the drawn shapes.
    const size_t base = T + 40;
    null_all = base + (qh >> 8) % std::min<size_t>(1500, total - base - 100);
    null_close = base + 5 + (qh >> 24) % std::min<size_t>(1500, total - base - 100);
    // Keeps the two kinds of gap on separate bars; on a shared one the second mark would overwrite
    // the first.
    if (null_close == null_all) ++null_close;
  }
  // KONEX shares often do not trade at all on a day: no volume, the close carried.
  const bool thin = in.market == "KONEX";
  auto halted = [&](size_t k) {
    if (halt_len && k >= halt_at && k < halt_at + halt_len) return true;
    // Hashed from k and not drawn from the stream, because the question is asked twice for a bar,
    // once while drawing closes and once while building bars, and the answers must match. The last
    // bar, k = 0, always trades.
    return thin && k > 0 && hash64(qh, std::to_string(k)) % 10 < 3;
  };

  struct Draw {
    double gap, wh, wl, vn;
  };
  std::vector<double> c(m);
  std::vector<Draw> dr(m);
  Rng rng(hash64(seed_, "bars:" + in.code));
  // Going from the newest bar to the oldest ties each draw to its distance from the end. With m =
  // 5, k = 0 fills index 4 and k = 4 fills index 0.
  for (size_t k = 0; k < m; ++k) {  // k = bars from the end
    const size_t j = m - 1 - k;
    const double z = rng.normal();
    // Drawn for each bar, even where a tail or a halt leaves some of it unused, so the stream
    // doesn't depend on what the bar turns out to be. The braces make the four draws run from left
    // to right.
    dr[j] = Draw{rng.normal(), rng.uniform(), rng.uniform(), rng.normal()};
    if (k < T) {
      c[j] = tail.bars[T - 1 - k].close * scale;
    } else if (k == 0) {
      c[j] = in.end_price;
    } else if (halted(k - 1)) {
      c[j] = c[j + 1];  // the halted bar carries this close
    } else {
      // The usual forward step, solved for the day before: the newer log price less the day's
      // drift and its random move. With sd = 0.02 and md = 0.0004 the drift is 0.0004 - 0.0002 =
      // 0.0002.
      double x = std::log(c[j + 1]) - (md - sd * sd / 2) - sd * z;
      // Folds a price that leaves the band back inside: with hi = 5.0, a log price of 5.2 becomes
      // 4.8. The clamp below catches a move so large that folding carries it out on the other
      // side.
      if (x > hi) x = 2 * hi - x;
      if (x < lo) x = 2 * lo - x;
      c[j] = std::exp(std::clamp(x, lo, hi));
    }
  }

  // Rounds to the price step for Korean instruments and to whole cents for US ones: 71,234 won
  // becomes 71,200, and 231.237 dollars becomes 231.24. The sign of `dir` rounds up or down, and
  // 0, as passed below, to the nearest.
  auto round_price = [&](double v, int dir) {
    if (kr) {
      const double t = krx_tick(v, etf);
      return (dir > 0 ? std::ceil(v / t) : dir < 0 ? std::floor(v / t) : std::round(v / t)) * t;
    }
    const double cents = v * 100;
    return (dir > 0 ? std::ceil(cents) : dir < 0 ? std::floor(cents) : std::round(cents)) / 100;
  };

  // This is 1 when an extra older close was drawn, used only as the previous close of the first
  // bar, and 0 when the bars reach back to the listing.
  const size_t first_out = m - std::min(total, want);  // index in c of the first bar returned
  std::vector<Bar> bars;
  bars.reserve(m - first_out);
  // The position in the calendar of c[0]; the last close always falls on the last calendar day.
  const size_t day0 = static_cast<size_t>(all.end() - all.begin()) - m;
  for (size_t j = first_out; j < m; ++j) {
    const size_t k = m - 1 - j;
    Bar b;
    b.date = all[day0 + j];
    const double close = c[j];
    const double prev = j > 0 ? c[j - 1] : close;
    double o, h, l;
    if (k < T) {
      const auto& tb = tail.bars[T - 1 - k];
      // The factor runs from -0.2 to just under 0.5, so the open lies between a little behind the
      // previous close and halfway to the new one. From 100 to 110 with wh = 0.5 it is 0.15, an
      // open of 101.5.
      o = prev + (close - prev) * (dr[j].wh * 0.7 - 0.2);
      h = std::max(o, close) * (1 + tb.wick * dr[j].wh);
      l = std::min(o, close) * (1 - tb.wick * dr[j].wl);
      // A high or low fixed by the shape replaces the drawn one and is scaled like the closes.
      if (tb.high) h = *tb.high * scale;
      if (tb.low) l = *tb.low * scale;
    } else {
      // The clamp holds the overnight gap to 0.9 of a day's sd, under 2 percent when sd is 0.02.
      o = prev * std::exp(0.3 * sd * std::clamp(dr[j].gap, -3.0, 3.0));
      // The wicks start from the outer of open and close, so the high is never below either of
      // them, nor the low above.
      h = std::max(o, close) * (1 + 0.6 * sd * dr[j].wh);
      l = std::min(o, close) * (1 - 0.6 * sd * dr[j].wl);
    }
    b.open = o;
    b.high = h;
    b.low = l;
    b.close = close;
    const double ret = prev > 0 ? std::fabs(close / prev - 1) : 0;
    const double vm = k < T ? tail.bars[T - 1 - k].vol : 1.0;
    // Volume grows with the size of the move, so a 5 percent day trades 1.3 times as much as a
    // flat one, before the noise and the tail's own factor.
    b.volume = std::round(in.base_volume * std::exp(0.3 * std::clamp(dr[j].vn, -3.0, 3.0)) * (1 + 6 * ret) * vm);
    // This must come after the ordinary prices, which it overwrites. The close needs no change,
    // since the draw loop has already carried the previous one forward.
    if (halted(k)) {
      b.open = b.high = b.low = close;
      b.volume = 0;
      b.halted = true;
    }
    if (null_all && k == null_all) b.nulls = 1;
    if (null_close && k == null_close) b.nulls = 2;
    bars.push_back(b);
  }

  const size_t nb = bars.size();
  for (auto& b : bars) {
    b.open = round_price(b.open, 0);
    b.close = round_price(b.close, 0);
    // Open and close are rounded first and then taken into the extremes, so rounding can't leave a
    // close above its high or below its low.
    b.high = std::max({round_price(b.high, 0), b.open, b.close});
    b.low = std::min({round_price(b.low, 0), b.open, b.close});
  }
  // Pinned turning points: each one is strictly the extreme of its swing window (one tick
  // beyond its neighbours), so rounding never leaves a flat top of two equal highs.
  for (size_t k = 0; k < T && k < nb; ++k) {
    const auto& tb = tail.bars[T - 1 - k];
    if (!tb.pin) continue;
    const size_t i = nb - 1 - k;
    // Five bars to each side, cut off at the ends of the history that was made.
    const size_t a = i >= 5 ? i - 5 : 0, z = std::min(nb - 1, i + 5);
    for (size_t w = a; w <= z; ++w) {
      if (w == i) continue;
      const double tick = kr ? krx_tick(bars[w].high, etf) : 0.01;
      // The high only climbs in this loop, so it ends above every neighbour: a pinned 71,200
      // beside a 71,300 becomes 71,400. A low goes down in the same way.
      if (tb.pin > 0 && bars[i].high <= bars[w].high) bars[i].high = bars[w].high + tick;
      if (tb.pin < 0 && bars[i].low >= bars[w].low) bars[i].low = bars[w].low - tick;
    }
  }
  if (T && tail.last_volume_vs_average > 0 && nb >= 21) {
    double sum = 0;
    // Sums the twenty bars before the last one. Rounding up afterwards makes sure the last volume
    // reaches the wanted multiple: an average of 1,000,000 with a factor of 2.5 gives 2,500,000.
    for (size_t i = nb - 21; i + 1 < nb; ++i) sum += bars[i].volume;
    bars.back().volume = std::ceil(sum / 20 * tail.last_volume_vs_average);
  }
  // Drops the surplus oldest bars only now, after the turning points and the volume average have
  // used them.
  if (count < bars.size()) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(count));
  std::lock_guard lock(splits_mutex_);
  for (const auto& sp : splits_) {
    if (sp.code != in.code) continue;
    // The source re-writes the past in the new share's terms, as real sources do.
    for (auto& b : bars) {
      // The split day itself already trades in new shares and stays as it is. With a ratio of 5,
      // an earlier close of 50,000 becomes 10,000 and a volume of 1,000 becomes 5,000. Several
      // splits of one code multiply for the bars before all of them.
      if (b.date >= sp.day) continue;
      b.open /= sp.ratio;
      b.high /= sp.ratio;
      b.low /= sp.ratio;
      b.close /= sp.ratio;
      b.volume = std::round(b.volume * sp.ratio);
    }
  }
  return bars;
}

void World::script_split(std::string code, Date day, double ratio) const {
  std::lock_guard lock(splits_mutex_);
  // Bars are made anew on each query, so the next one already shows the split, while lists
  // returned earlier keep the old prices. Prices are divided by the ratio, so it must not be zero.
  splits_.push_back(Split{std::move(code), day, ratio});
}

void World::clear_splits() const {
  std::lock_guard lock(splits_mutex_);
  // The drawn bars were never changed, so the next query gives the prices from before any split.
  splits_.clear();
}

}  // namespace sample_market
