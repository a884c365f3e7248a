#pragma once
// A small reading layer over gumbo for the HTML pages the live sources parse (internal).
#include <gumbo.h>

#include <string>
#include <vector>

namespace market_data::live::html {

class Document {
 public:
  explicit Document(const std::string& utf8);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  const GumboNode* root() const { return out_->root; }

 private:
  GumboOutput* out_;
};

// Every element with the tag below n (document order), n included.
std::vector<const GumboNode*> find_all(const GumboNode* n, GumboTag tag);
// Direct children with the tag.
std::vector<const GumboNode*> children(const GumboNode* n, GumboTag tag);
// An attribute's value, or empty.
std::string attr(const GumboNode* n, const char* name);
bool has_class(const GumboNode* n, const char* cls);
// The element's text: character references decoded, <br> and block ends as blanks, footnote
// markers (<sup class="reference">) left out, white space (also U+00A0) collapsed and trimmed.
std::string text(const GumboNode* n);

struct Cell {
  const GumboNode* node;
  std::string text;
  int colspan;
  bool header;  // th
};
// The rows (tr) of a table section or table, each as its th/td cells.
std::vector<std::vector<Cell>> rows(const GumboNode* table_or_section);

}  // namespace market_data::live::html
