#pragma once
// The fundamentals record of one company: finished display texts ("23.45배", "1.2조원", "+12.3%"),
// keyed by the Korean names that every reader looks up. A key that holds no value is nullopt.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

struct Fundamentals {
  using Text = std::optional<std::string>;

  Text 기준;
  Text 시가총액;
  Text 발행주식수;
  Text 매출액;
  Text 영업이익;
  Text 순이익;
  Text EPS;
  Text PER;
  Text PBR;
  Text 영업이익률;
  Text 순이익률;
  Text ROE;
  Text ROA;
  Text 부채비율;
  Text 배당수익률;
  Text PER비교;
  Text _52주범위;  // key "52주범위" (an identifier cannot start with a digit)
  Text 매출성장률;
  Text 재무경고;
  Text 태그라인;
  // 메타: (국가, 임직원수, 대표, 웹사이트) as far as known, in that order; empty for a Korean listing.
  std::vector<std::pair<std::string, std::string>> 메타;
  Text 섹터;
  Text 산업;

  // The numbers the rules and the company window read, beside their texts and rounded as the
  // texts show them (PER and PBR in 배, the rates in %); nothing where the text is absent or "-".
  std::optional<double> PER값;
  std::optional<double> PBR값;
  std::optional<double> 영업이익률값;
  std::optional<double> 배당수익률값;
  std::optional<double> 매출성장률값;

  // The text keys in record order (메타 sits between 태그라인 and 섹터 and is not a text).
  static constexpr std::array<std::string_view, 22> kTextKeys = {
      "기준",     "시가총액",   "발행주식수", "매출액",   "영업이익", "순이익",   "EPS",        "PER",
      "PBR",      "영업이익률", "순이익률",   "ROE",      "ROA",      "부채비율", "배당수익률", "PER비교",
      "52주범위", "매출성장률", "재무경고",   "태그라인", "섹터",     "산업"};

  // The member of a text key, or nullptr for a key the record does not have.
  const Text* get(std::string_view key) const { return const_cast<Fundamentals*>(this)->slot(key); }
  Text* slot(std::string_view key) {
    Text* all[] = {&기준,      &시가총액,   &발행주식수, &매출액,   &영업이익, &순이익,   &EPS,        &PER,
                   &PBR,       &영업이익률, &순이익률,   &ROE,      &ROA,      &부채비율, &배당수익률, &PER비교,
                   &_52주범위, &매출성장률, &재무경고,   &태그라인, &섹터,     &산업};
    for (size_t i = 0; i < kTextKeys.size(); ++i)
      if (kTextKeys[i] == key) return all[i];
    return nullptr;
  }

  // The text of a key, or "" when it holds no value (readers treat both alike).
  std::string text(std::string_view key) const {
    const Text* t = get(key);
    return t && *t ? **t : std::string();
  }

  // A record with no value under any key counts as no record.
  bool empty() const {
    for (auto k : kTextKeys)
      if (*get(k)) return false;
    return 메타.empty();
  }
};

}  // namespace core
