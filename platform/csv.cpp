#include "platform/csv.h"

#include <fstream>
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

struct RecordReader::Impl {
  std::ifstream in;
  std::string name;
  size_t max_bytes = 0;
  std::vector<char> buf = std::vector<char>(1 << 16);
  size_t pos = 0, end = 0;
  size_t next_line = 1;  // the line the next record starts on
  size_t line = 0;
  bool started = false;

  // The next byte, or -1 at the end of the file.
  int get() {
    if (pos == end) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      end = static_cast<size_t>(in.gcount());
      pos = 0;
      if (end == 0) return -1;
    }
    return static_cast<unsigned char>(buf[pos++]);
  }
  int peek() {
    const int c = get();
    if (c >= 0) --pos;
    return c;
  }

  [[noreturn]] void fail(size_t at, const std::string& what) const {
    throw std::runtime_error("'" + name + "' 파일 " + std::to_string(at) + "행: " + what);
  }

  // The bytes of the next record without its line end (quoted line breaks kept), by the same
  // quoting rule as split(): a quote opens a quoted field only at the field's start. False at
  // the end of the file.
  bool raw_record(std::string& rec) {
    rec.clear();
    line = next_line;
    bool in_quotes = false, field_blank = true;
    int c = get();
    if (c < 0) return false;
    for (; c >= 0; c = get()) {
      if (in_quotes) {
        if (c == '"') {
          if (peek() == '"') {
            rec.push_back('"');
            get();
          } else {
            in_quotes = false;
            field_blank = false;
          }
        } else if (c == '\n' || (c == '\r' && peek() != '\n')) {
          ++next_line;
        }
      } else if (c == '"' && field_blank) {
        in_quotes = true;
      } else if (c == ',') {
        field_blank = true;
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && peek() == '\n') get();
        ++next_line;
        return true;
      } else if (c != ' ' && c != '\t') {
        field_blank = false;
      }
      rec.push_back(static_cast<char>(c));
      if (rec.size() > max_bytes)
        fail(line, "한 행이 너무 깁니다 (" + std::to_string(max_bytes) +
                       "바이트 넘게 이어짐). CSV 파일이 맞는지 확인해주세요.");
    }
    if (in_quotes) fail(line, "따옴표가 닫히지 않았습니다.");
    return true;
  }
};

RecordReader::RecordReader(const std::filesystem::path& path, size_t max_record_bytes) : impl_(new Impl) {
  impl_->name = storage::to_utf8(path);
  impl_->max_bytes = max_record_bytes;
  impl_->in.open(path, std::ios::binary);
  if (!impl_->in) throw std::runtime_error("'" + impl_->name + "' 파일을 읽을 수 없습니다.");
}

RecordReader::~RecordReader() = default;

size_t RecordReader::line() const {
  return impl_->line;
}

bool RecordReader::next(Row& fields) {
  std::string rec;
  for (;;) {
    if (!impl_->raw_record(rec)) return false;
    if (!impl_->started) {
      impl_->started = true;
      if (std::string_view(rec).substr(0, kBom.size()) == kBom) rec.erase(0, kBom.size());
    }
    if (!utf8text::is_valid(rec)) impl_->fail(impl_->line, "UTF-8 형식이 아닙니다.");
    // The record's bytes hold no line end outside quotes: split() reads them as one record.
    std::vector<Record> one = split(rec, impl_->name);
    if (one.empty()) continue;  // an empty line
    if (one.front().blank) continue;
    fields = std::move(one.front().fields);
    return true;
  }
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
