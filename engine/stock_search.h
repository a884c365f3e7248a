#pragma once
// Stock lookup by a piece of the name or the code, over a name index gathered once per process
// from the listings and the two candidate files beside the program.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace core {

using CodeName = std::pair<std::string, std::string>;  // (code, name)

// The name index in gathering order, duplicates kept: the reader's listings "KRX" (KOSPI and
// KOSDAQ rows with six-digit codes), "ETF/KR", "NASDAQ", "NYSE", "AMEX", then 해외ETF후보.csv
// (티커, 이름) and 관심업종.csv (종목코드, 종목명; first row of each code, names not empty), both
// from the program folder. A source that fails is skipped.
std::vector<CodeName> _build_name_index();

// At most `limit` pairs whose lower-cased name or code contains the trimmed, lower-cased query;
// each code once (its first matching entry); exact name matches first, then exact code matches,
// then shorter names (in code points), ties in index order. An empty query gives nothing.
// The first call builds the index (concurrent first calls wait for one build); safe on any thread.
std::vector<CodeName> search_stock_by_name(const std::string& query, size_t limit = 15);

namespace detail {
// Tests and benchmarks: use this index from now on, or forget the index so that the next
// search builds it again. Earlier indexes stay alive for searches still running.
void set_name_index_for_tests(std::vector<CodeName> index);
void reset_name_index_for_tests();
}  // namespace detail

}  // namespace core
