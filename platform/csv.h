#pragma once
// CSV files as spreadsheets write them.
//
// Reading: UTF-8 with an optional byte-order mark; comma-separated; the first non-blank line is
// the header; fields may be quoted ("a, b", "say ""hi""", line breaks inside quotes); CRLF, LF
// or CR line ends; blank lines are skipped; every cell (header names too) is trimmed of white
// space; a short row reads as empty cells.
// Writing: a field is quoted when it holds a comma, a quote, CR or LF (quotes doubled); CRLF
// line ends; a byte-order mark when asked.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

using Row = std::vector<std::string>;

struct Table {
  Row header;
  std::vector<Row> rows;      // each at least header.size() cells wide
  std::vector<size_t> lines;  // the line each row starts on (the file's first line is 1)

  size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  // Index of the first column with this name, or nullopt.
  std::optional<size_t> index_of(std::string_view name) const;
  bool has(std::string_view name) const { return index_of(name).has_value(); }
  // The cell of `row` in the named column; an empty text when there is no such column.
  const std::string& cell(size_t row, std::string_view column) const;
};

// Throws std::runtime_error with a Korean text naming the file when it cannot be read, is not
// UTF-8, has no header row or ends inside a quoted field.
Table read_file(const std::filesystem::path& path);
// The same for text in memory; `source` names it in error texts.
Table read_string(std::string_view text, std::string_view source = "CSV");

// A file read one record at a time, by the rules of read_file, holding only the record at hand
// (for files too large to hold as a table of texts). The first record next() gives is the header.
class RecordReader {
 public:
  // Throws std::runtime_error (Korean, naming the file) when it cannot be opened.
  RecordReader(const std::filesystem::path& path, size_t max_record_bytes);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record that is not blank, each cell trimmed; false at the end of the file. Throws
  // std::runtime_error (Korean, naming the file and line) for a record longer than
  // max_record_bytes, text that is not UTF-8, or a quoted field left open at the end.
  bool next(Row& fields);
  // The line the record last given starts on (the file's first line is 1).
  size_t line() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One field as written (quoted when needed).
std::string quote_field(std::string_view field);
// Header and rows as CSV text.
std::string write_string(const Row& header, const std::vector<Row>& rows, bool bom = false);
// Replaces the file atomically (platform/atomic_file); throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, const Row& header, const std::vector<Row>& rows, bool bom = false);

}  // namespace csv
