/*
 * Reads, rewrites and extends a two-column CSV list of stocks. Nothing is kept in memory between
 * calls: an append loads the whole file, compares the new code with each row and writes the whole
 * file back.
 */
#include "holdings/stock_lists.h"

#include <stdexcept>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/csv.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace holdings {

namespace fs = std::filesystem;

namespace {

const csv::Row& header() {
  static const csv::Row h = {std::string(CODE_COLUMN), std::string(NAME_COLUMN)};
  return h;
}

void ensure_folder(const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows up as the write's own error
}

bool only_blank(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return utf8text::trim_view(bytes).empty();
}

}  // namespace

std::vector<StockRow> _load_stock_csv(const fs::path& path) {
  std::error_code ec;
  // A list is created just when the file is known to be absent. If the existence test itself
  // fails, control goes on to the read instead of writing an empty list over one that may be
  // there.
  if (!fs::exists(path, ec) && !ec) {
    _write_stock_csv(path, {});
    return {};
  }
  const std::string name = storage::to_utf8(path);
  const auto bytes = atomic_file::read(path);
  if (!bytes) throw std::runtime_error("'" + name + "' 파일을 읽을 수 없습니다.");
  // A file of just a byte-order mark or white space has no header, so it must return here ahead of
  // the column test.
  if (only_blank(*bytes)) return {};
  const csv::Table t = csv::read_string(*bytes, name);
  const auto code_col = t.index_of(CODE_COLUMN);
  if (!code_col)
    throw std::runtime_error("'" + name + "' 파일에 '" + std::string(CODE_COLUMN) +
                             "' 열이 없어 종목 목록으로 읽을 수 없습니다.");
  const auto name_col = t.index_of(NAME_COLUMN);
  std::vector<StockRow> rows;
  for (const auto& r : t.rows) {
    if (r[*code_col].empty()) continue;
    rows.emplace_back(r[*code_col], name_col ? r[*name_col] : std::string());
  }
  return rows;
}

void _write_stock_csv(const fs::path& path, const std::vector<StockRow>& rows) {
  std::vector<csv::Row> out;
  out.reserve(rows.size());
  for (const auto& [code, name] : rows) out.push_back({code, name});
  ensure_folder(path);
  csv::write_file(path, header(), out, /*bom=*/true);
}

bool _append_stock_csv(const fs::path& path, const std::string& code, const std::string& name) {
  const std::string c = utf8text::trim(code);
  if (c.empty()) throw std::invalid_argument("종목코드가 비어 있어 목록에 추가할 수 없습니다.");
  auto rows = _load_stock_csv(path);
  // The new code is already trimmed, so " 005930" matches a stored "005930". The name plays no
  // part: a known code with a new name changes nothing.
  for (const auto& r : rows)
    if (r.first == c) return false;
  rows.emplace_back(c, utf8text::trim(name));
  _write_stock_csv(path, rows);
  return true;
}

}  // namespace holdings
