#pragma once
// The position codes (P-) and the signal codes (S-): compared as enums everywhere, written as
// their Korean codes only where output needs them. One table each.
#include <array>
#include <optional>
#include <string_view>

namespace core {

enum class PositionCode { NewHigh, Mixed, Support, Resistance, Neutral };

struct PositionCodeRow {
  PositionCode code;
  std::string_view text;
};
inline constexpr std::array<PositionCodeRow, 5> POSITION_CODES = {{
    {PositionCode::NewHigh, "P-신고가"},
    {PositionCode::Mixed, "P-혼조"},
    {PositionCode::Support, "P-지지"},
    {PositionCode::Resistance, "P-저항"},
    {PositionCode::Neutral, "P-중립"},
}};

enum class SignalCode { Warning, Breakout, Rebound, Breakdown, Watch };

struct SignalCodeRow {
  SignalCode code;
  std::string_view text;
  // The higher wins when several flags are on; ties go to the earlier row. S-관망 is no flag.
  int severity;
  std::string_view desc;
};
// The four flags in their order, then S-관망.
inline constexpr std::array<SignalCodeRow, 5> SIGNAL_CODES = {{
    {SignalCode::Warning, "S-경고", 4, "하락 다이버전스 발생 → 추세가 끝나가는지 점검, O:일부 매도 / X:물량 유지"},
    {SignalCode::Breakout, "S-돌파", 2,
     "거래량 동반 슈팅으로 고점/저항 돌파 → O:추격매수(물량증대) / X:거래량 붙을 때까지 대기"},
    {SignalCode::Rebound, "S-반등", 2, "지지를 받고 반등 발생 → O:추격매수(물량증대) / X:반등 나올 때까지 대기"},
    {SignalCode::Breakdown, "S-이탈", 3, "저점 방어 안 됨 → O:대기 / X:추가 반등 신호 대기"},
    {SignalCode::Watch, "S-관망", 0, "뚜렷한 신호 없음 (저점 방어 중) → 대기"},
}};

constexpr std::string_view to_text(PositionCode c) {
  for (const auto& row : POSITION_CODES)
    if (row.code == c) return row.text;
  return {};
}
constexpr const SignalCodeRow& signal_row(SignalCode c) {
  for (const auto& row : SIGNAL_CODES)
    if (row.code == c) return row;
  return SIGNAL_CODES.back();
}
constexpr std::string_view to_text(SignalCode c) {
  return signal_row(c).text;
}

// The code of a Korean code text; nothing for any other text.
constexpr std::optional<PositionCode> position_code(std::string_view text) {
  for (const auto& row : POSITION_CODES)
    if (row.text == text) return row.code;
  return std::nullopt;
}
constexpr std::optional<SignalCode> signal_code(std::string_view text) {
  for (const auto& row : SIGNAL_CODES)
    if (row.text == text) return row.code;
  return std::nullopt;
}

// S-돌파 and S-반등: the signals whose verdict is a buy and is blended with a score.
constexpr bool is_buy_signal(std::optional<SignalCode> c) {
  return c == SignalCode::Breakout || c == SignalCode::Rebound;
}

}  // namespace core
