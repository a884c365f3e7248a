#pragma once
// The sample market's data: every listed instrument and its daily bars, generated
// deterministically from a seed. Built once; read-only afterwards, so any thread may read it.
//
// The named instruments carry real names and codes of well-known companies and funds; their
// prices, volumes and figures are sample data. Generated entries have names and codes that
// cannot be mistaken for real ones ("샘플종목0123", codes 99xxxx, tickers ZX.../ZY.../ZW...).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/price_table.h"

namespace sample_market {

inline constexpr std::uint64_t DEFAULT_SEED = 20261220;

enum class Kind { KrShare, KrEtf, UsShare, UsEtf };

// The tail scripted for a named share: the last months of its bars are drawn so that the
// engine reads the signal and the position in the name.
enum class Shape {
  None = -1,
  BreakoutNewHigh,   // S-돌파, P-신고가
  BreakoutMidRange,  // S-돌파, P-중립
  BounceSupport,     // S-반등, P-지지
  BounceMixed,       // S-반등, P-혼조
  BreakdownMid,      // S-이탈, P-중립
  BreakdownSupport,  // S-이탈, P-지지
  DivergenceTop,     // S-경고, P-신고가
  DivergenceResist,  // S-경고, P-저항
  QuietNewHigh,      // S-관망, P-신고가
  QuietResist,       // S-관망, P-저항
  QuietSupport,      // S-관망, P-지지
  QuietMid,          // S-관망, P-중립
  QuietMixed,        // S-관망, P-혼조
  Count
};

// The signal and position code a shape is drawn to produce.
struct ShapeIntent {
  std::string_view signal;
  std::string_view position;
};
ShapeIntent shape_intent(Shape s);
std::string_view shape_name(Shape s);

struct Instrument {
  std::string code;      // 005930; AAPL; class shares with a dot (BRK.B)
  std::string name;      // Korean names for Korean listings, English names for US ones
  std::string name_kor;  // US: the Korean name Naver shows
  Kind kind = Kind::KrShare;
  std::string market;  // KOSPI, KOSDAQ, KOSDAQ GLOBAL, KONEX; NASDAQ, NYSE, AMEX; ETF
  std::string dept;    // KOSDAQ/KONEX segment
  int etf_tab = 0;     // Naver ETF category (1..7)
  bool named = false;
  bool sp500 = false;
  double shares = 0;     // listed shares
  double end_price = 0;  // price level at the last bar
  double mu = 0;         // yearly drift
  double sigma = 0;      // yearly volatility
  double base_volume = 0;
  Shape shape = Shape::None;
  core::Date listed{};                      // first trading day
  std::string industry_code, industry_kor;  // US (Naver industry group); empty = null
  std::string sector, sub_industry, hq;     // US (S&P 500 table)
  std::string date_added;
  long long cik = 0;
  int founded = 0;
  double foreign_ratio = 0;  // Korean shares: foreign ownership in percent
};

struct Bar {
  core::Date date;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
  bool halted = false;  // Korean trading halt: Naver sends 0 for open/high/low and volume
  // Yahoo gaps: bit 0 = every field null, bit 1 = only the close null.
  std::uint8_t nulls = 0;
};

struct WorldOptions {
  std::uint64_t seed = DEFAULT_SEED;
  std::optional<core::Date> today;  // default: the local calendar date
};

class World {
 public:
  explicit World(WorldOptions options = {});

  std::uint64_t seed() const { return seed_; }
  // The calendar date the data ends at; bars end at the last trading day on or before it.
  core::Date today() const { return today_; }
  core::Date last_trading_day(Kind kind) const;

  const std::vector<Instrument>& instruments() const { return instruments_; }
  // By code (Korean) or ticker (US, dot form for class shares); nullptr when unknown.
  const Instrument* find(std::string_view code) const;
  // Instruments of a market, in the order they were built.
  std::vector<const Instrument*> of_kind(Kind kind) const;

  // Trading days (oldest first) of Korean or US listings up to the last trading day.
  const std::vector<core::Date>& trading_days(Kind kind) const;
  bool is_trading_day(Kind kind, core::Date d) const;

  // Every bar of an instrument, oldest first; computed on each call (pure in seed, code, today).
  std::vector<Bar> daily(const Instrument& in) const;
  // The last `count` bars (fewer for a young listing), the same values as the tail of daily().
  std::vector<Bar> last_bars(const Instrument& in, size_t count) const;
  // Bars dated from start to end inclusive.
  std::vector<Bar> bars_between(const Instrument& in, core::Date start, core::Date end) const;
  // Date of the instrument's first bar (nullopt when it has none yet).
  std::optional<core::Date> first_bar_date(const Instrument& in) const;
  // The last bar on or before d, with the bar before it; nullopt before the listing.
  struct Quote {
    Bar bar;
    double prev_close = 0;
  };
  std::optional<Quote> quote_at(const Instrument& in, core::Date d) const;

  // Tests: from now on the code's bars before `day` are divided by `ratio` (volumes multiplied),
  // as after a split of one share into `ratio`. The only state of the world that changes.
  void script_split(std::string code, core::Date day, double ratio) const;
  void clear_splits() const;

 private:
  std::vector<Bar> generate(const Instrument& in, size_t count) const;

  std::uint64_t seed_;
  core::Date today_;
  std::vector<Instrument> instruments_;
  std::map<std::string, size_t, std::less<>> index_;
  std::vector<core::Date> kr_days_, us_days_;
  struct Split {
    std::string code;
    core::Date day;
    double ratio;
  };
  mutable std::mutex splits_mutex_;
  mutable std::vector<Split> splits_;
};

// Deterministic hashing and random numbers (the same on every platform and compiler).
std::uint64_t hash64(std::uint64_t seed, std::string_view text);

class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t next();
  double uniform();  // [0, 1)
  double uniform(double lo, double hi);
  double normal();   // standard normal
  int below(int n);  // [0, n)

 private:
  std::uint64_t s_[4];
  bool has_spare_ = false;
  double spare_ = 0;
};

// Korean tick size for a price (shares; ETFs use 5 won).
double krx_tick(double price, bool etf);

}  // namespace sample_market
