/*
 * Turns CSV text into a header with rows and back again. read_string drops the byte-order mark,
 * checks the encoding and has split cut the text into records; the first non-blank one becomes the
 * header and sets the least width of the rest. Writing quotes field by field and builds the whole
 * text in memory before atomic_file replaces the target, so both directions hold the full file at
 * once.
 */
#include "platform/csv.h"

#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace csv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Record {
  Row fields;
  // Where the record starts, which differs from its last line when a quoted field holds line
  // breaks.
  size_t line = 0;
  bool blank = false;  // nothing but white space and no quotes
};

// Splits text into records. Throws when the text ends inside a quoted field.
std::vector<Record> split(std::string_view text, std::string_view source) {
  std::vector<Record> out;
  size_t line = 1;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    Record rec;
    rec.line = line;
    bool quoted_any = false;
    std::string field;
    bool at_record_end = false;
    while (!at_record_end) {
      // One field.
      field.clear();
      bool in_quotes = false;
      // Stops on the delimiter without consuming it; the code after the loop decides from text[i]
      // whether the record goes on.
      while (i < n) {
        const char c = text[i];
        if (in_quotes) {
          if (c == '"') {
            // A doubled quote stands for one: "say ""hi""" reads as say "hi".
            if (i + 1 < n && text[i + 1] == '"') {
              field.push_back('"');
              i += 2;
            } else {
              in_quotes = false;
              ++i;
            }
            continue;
          }
          // Counts CRLF once: the CR is passed over here and its LF counted.
          if (c == '\n' || (c == '\r' && (i + 1 >= n || text[i + 1] != '\n'))) ++line;
          field.push_back(c);
          ++i;
          continue;
        }
        // Later quotes are plain text, so ab"c keeps its quote; text after a closing quote joins
        // the field, so "a"b reads as ab.
        if (c == '"' && utf8text::trim_view(field).empty()) {
          // A quote opens a quoted field only at its start (white space before it is dropped).
          field.clear();
          in_quotes = true;
          quoted_any = true;
          ++i;
          continue;
        }
        if (c == ',' || c == '\n' || c == '\r') break;
        field.push_back(c);
        ++i;
      }
      if (in_quotes)
        throw std::runtime_error("'" + std::string(source) + "' 파일 " + std::to_string(rec.line) +
                                 "행: 따옴표가 닫히지 않았습니다.");
      // Trims quoted fields too, so outer white space does not survive even inside quotes.
      rec.fields.push_back(utf8text::trim(field));
      if (i >= n) {
        at_record_end = true;
      } else if (text[i] == ',') {
        ++i;
        // "a," at the end of the text gives two fields; before a line end the next pass of the
        // loop adds the empty one.
        if (i >= n) rec.fields.emplace_back();  // a trailing comma ends the file
        at_record_end = i >= n;
      } else {
        // Line end: CRLF, LF or a lone CR.
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
        ++line;
        at_record_end = true;
      }
    }
    // A line holding only "" is a real record with one empty cell, and ",," has three cells, so
    // neither is blank.
    rec.blank = !quoted_any && rec.fields.size() == 1 && rec.fields[0].empty();
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

std::optional<size_t> Table::index_of(std::string_view name) const {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  return std::nullopt;
}

const std::string& Table::cell(size_t row, std::string_view column) const {
  // Static, so the returned reference stays valid after the call.
  static const std::string empty_cell;
  const auto col = index_of(column);
  if (!col) return empty_cell;
  // Throws std::out_of_range for a row past the end, but an unknown column has already returned
  // the empty text by then.
  return rows.at(row)[*col];
}

Table read_string(std::string_view text, std::string_view source) {
  // Left in place, the mark would become part of the first header name and lookups of that column
  // would miss.
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  if (!utf8text::is_valid(text))
    throw std::runtime_error("'" + std::string(source) + "' 파일이 UTF-8 형식이 아닙니다.");
  Table t;
  bool have_header = false;
  for (auto& rec : split(text, source)) {
    if (rec.blank) continue;
    if (!have_header) {
      t.header = std::move(rec.fields);
      have_header = true;
      continue;
    }
    // Pads only; cells beyond the header's width are kept.
    if (rec.fields.size() < t.header.size()) rec.fields.resize(t.header.size());
    t.rows.push_back(std::move(rec.fields));
    t.lines.push_back(rec.line);
  }
  if (!have_header) throw std::runtime_error("'" + std::string(source) + "' 파일에 머리글 행이 없습니다.");
  return t;
}

Table read_file(const std::filesystem::path& path) {
  const std::string name = storage::to_utf8(path);
  auto bytes = atomic_file::read(path);
  if (!bytes) throw std::runtime_error("'" + name + "' 파일을 읽을 수 없습니다.");
  return read_string(*bytes, name);
}

std::string quote_field(std::string_view field) {
  // Outer white space alone does not cause quoting, as reading trims it either way.
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string write_string(const Row& header, const std::vector<Row>& rows, bool bom) {
  std::string out = bom ? std::string(kBom) : std::string();
  const auto line = [&out](const Row& r) {
    // A row of one empty field is written as "" so that it does not read back as a blank line.
    if (r.size() == 1 && r[0].empty()) {
      out += "\"\"\r\n";
      return;
    }
    // Each row is written at its own width; short rows are not padded to the header.
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) out.push_back(',');
      out += quote_field(r[i]);
    }
    out += "\r\n";
  };
  line(header);
  for (const auto& r : rows) line(r);
  return out;
}

void write_file(const std::filesystem::path& path, const Row& header, const std::vector<Row>& rows, bool bom) {
  atomic_file::write(path, write_string(header, rows, bom));
}

}  // namespace csv
