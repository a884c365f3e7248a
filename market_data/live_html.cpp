/*
 * Parses an HTML page with gumbo and reads elements, attributes, text and table rows out of the
 * tree. Document owns that tree, and the functions hand out plain pointers into it, including the
 * node in a Cell, so these may be used only while the Document exists. Elements are picked by tag,
 * either through a whole subtree or one level down. Table reading builds on the one-level step and
 * then asks for the text of each cell, which is gathered raw first and has its blanks tidied
 * afterwards.
 */
#include "market_data/live_html.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace market_data::live::html {

// Node text and attribute values are gumbo's own copies and outlast utf8; the original_text slices
// point into that string and must not be read once it is gone.
Document::Document(const std::string& utf8)
    : out_(gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size())) {}
Document::~Document() {
  gumbo_destroy_output(&kGumboDefaultOptions, out_);
}

namespace {

void walk(const GumboNode* n, const std::function<void(const GumboNode*)>& f) {
  // Iterative, so a deeply nested hostile page cannot exhaust the stack.
  std::vector<const GumboNode*> stack{n};
  while (!stack.empty()) {
    const GumboNode* cur = stack.back();
    stack.pop_back();
    f(cur);
    if (cur->type == GUMBO_NODE_ELEMENT || cur->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& kids = cur->v.element.children;
      // Pushed last to first, so the first child is popped first and f sees document order.
      for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    } else if (cur->type == GUMBO_NODE_DOCUMENT) {
      const GumboVector& kids = cur->v.document.children;
      for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
  }
}

bool is_element(const GumboNode* n, GumboTag tag) {
  return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag;
}

void collect_text(const GumboNode* n, std::string& out) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
    out += n->v.text.text;
    return;
  }
  // Document and template nodes add nothing, so text() of the document root is empty.
  if (n->type != GUMBO_NODE_ELEMENT) return;
  GumboTag t = n->v.element.tag;
  if (t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE) return;
  if (t == GUMBO_TAG_SUP && has_class(n, "reference")) return;
  if (t == GUMBO_TAG_BR) {
    out += ' ';
    return;
  }
  const GumboVector& kids = n->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) collect_text(static_cast<const GumboNode*>(kids.data[i]), out);
  // The blank keeps neighbours apart: cells A and B give "A B " rather than "AB", and collapse
  // drops the final one.
  if (t == GUMBO_TAG_P || t == GUMBO_TAG_DIV || t == GUMBO_TAG_LI || t == GUMBO_TAG_TD || t == GUMBO_TAG_TH) out += ' ';
}

std::string collapse(const std::string& s) {
  std::string out;
  // Starting as if a blank had just been written drops leading white space.
  bool space = true;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {  // U+00A0
      ws = true;
      ++i;
    }
    if (ws) {
      if (!space) out += ' ';
      space = true;
    } else {
      out += static_cast<char>(c);
      space = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::vector<const GumboNode*> find_all(const GumboNode* n, GumboTag tag) {
  std::vector<const GumboNode*> found;
  walk(n, [&](const GumboNode* x) {
    if (is_element(x, tag)) found.push_back(x);
  });
  return found;
}

std::vector<const GumboNode*> children(const GumboNode* n, GumboTag tag) {
  std::vector<const GumboNode*> found;
  if (n->type != GUMBO_NODE_ELEMENT) return found;
  const GumboVector& kids = n->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (is_element(k, tag)) found.push_back(k);
  }
  return found;
}

std::string attr(const GumboNode* n, const char* name) {
  if (n->type != GUMBO_NODE_ELEMENT) return "";
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
  return a ? a->value : "";
}

bool has_class(const GumboNode* n, const char* cls) {
  // Padding both sides makes the search match whole names: "sortable" is found in " wikitable
  // sortable ", "sort" is not.
  std::string c = " " + attr(n, "class") + " ";
  for (auto& ch : c)
    if (ch == '\t' || ch == '\n') ch = ' ';
  return c.find(" " + std::string(cls) + " ") != std::string::npos;
}

std::string text(const GumboNode* n) {
  std::string raw;
  collect_text(n, raw);
  return collapse(raw);
}

std::vector<std::vector<Cell>> rows(const GumboNode* t) {
  std::vector<std::vector<Cell>> out;
  std::vector<const GumboNode*> trs;
  // Rows of this table only, not of tables nested in its cells.
  std::function<void(const GumboNode*)> take = [&](const GumboNode* n) {
    // Rows directly under the node come first, then those of head, body and foot, whatever their
    // order in the source.
    for (auto* tr : children(n, GUMBO_TAG_TR)) trs.push_back(tr);
    for (GumboTag sec : {GUMBO_TAG_THEAD, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT})
      for (auto* s : children(n, sec)) take(s);
  };
  take(t);
  for (auto* tr : trs) {
    std::vector<Cell> row;
    const GumboVector& kids = tr->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (!is_element(k, GUMBO_TAG_TD) && !is_element(k, GUMBO_TAG_TH)) continue;
      int span = 1;
      std::string cs = attr(k, "colspan");
      // stoi throws on text without a leading number and on overflow, which leaves 1; "0" and "-2"
      // are raised to 1.
      if (!cs.empty()) {
        try {
          span = std::max(1, std::stoi(cs));
        } catch (...) {
          span = 1;
        }
      }
      // A spanning cell is one entry, so later indexes in the row no longer equal the visual
      // column.
      row.push_back(Cell{k, text(k), span, is_element(k, GUMBO_TAG_TH)});
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace market_data::live::html
