#pragma once
// The two stock list files, 보유종목.csv and 관심종목.csv (storage::holdings_path(),
// storage::watchlist_path()), and the three functions every part of the program reads and
// changes them with.
//
// Format: UTF-8, written with a byte-order mark (read with or without one); spreadsheet CSV
// (fields with a comma, quote or line break quoted, quotes doubled), CRLF after every row; the
// header "종목코드","종목명", then one row per stock in list order. Reading finds the two
// columns by name (other columns are ignored), trims both cells and skips rows without a code.
// Every write replaces the file atomically.
//
// Writes happen on the user-interface thread only, so they never overlap.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace holdings {

inline constexpr std::string_view CODE_COLUMN = "종목코드";
inline constexpr std::string_view NAME_COLUMN = "종목명";

using StockRow = std::pair<std::string, std::string>;  // (code, name)

// The rows of the file in file order. A missing file is created with the header alone (its
// folder too) and gives an empty list; an empty file gives an empty list.
// Throws std::runtime_error with a Korean text when the file cannot be read, is not UTF-8 or
// has no "종목코드" column, so that a later write cannot replace a file it did not understand.
std::vector<StockRow> _load_stock_csv(const std::filesystem::path& path);

// Replaces the file with the header and the rows, in order. Throws std::runtime_error (Korean)
// when it cannot be written; the old file stays then.
void _write_stock_csv(const std::filesystem::path& path, const std::vector<StockRow>& rows);

// Appends (code, name) at the end: true when added, false when a row with exactly this code is
// already in the file (the file is then left as it was). Code and name are trimmed as reading
// would trim them. Throws std::invalid_argument (Korean) for an empty code and the errors of
// _load_stock_csv and _write_stock_csv.
bool _append_stock_csv(const std::filesystem::path& path, const std::string& code, const std::string& name);

}  // namespace holdings
