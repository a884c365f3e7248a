#include "company/html_text.h"

#include <gumbo.h>
#include <re2/re2.h>

#include "platform/http.h"

namespace core::detail {

namespace {

void collect_text(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  const GumboVector& children = node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
  for (unsigned i = 0; i < children.length; ++i) collect_text(static_cast<const GumboNode*>(children.data[i]), out);
}

// Length in bytes of the UTF-8 sequence that starts with byte c (1 for a stray byte).
std::size_t seq_len(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

// Byte offset just past the first n code points.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    std::size_t len = seq_len(static_cast<unsigned char>(text[i]));
    std::size_t j = 1;
    while (j < len && i + j < text.size() && (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80) ++j;
    i += j;
  }
  return i;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // Parsed as the content of a <div>; '<' is escaped first so that nothing but the character
  // references changes (a headline may well contain "<" or a tag-like text).
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '<')
      escaped += "&lt;";
    else if (c == '\0')
      escaped += "&#xFFFD;";
    else
      escaped += c;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput* output = gumbo_parse_with_options(&options, escaped.data(), escaped.size());
  std::string out;
  collect_text(output->root, out);
  gumbo_destroy_output(&options, output);
  return out;
}

std::string strip_tags(std::string_view html) {
  static const RE2* tag = new RE2("<[^>]*>");
  std::string s(html);
  RE2::GlobalReplace(&s, *tag, "");
  return s;
}

std::string utf8_prefix(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, prefix_bytes(text, n)));
}

std::vector<std::string> utf8_pieces(std::string_view text, std::size_t n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  while (!text.empty()) {
    std::size_t b = prefix_bytes(text, n);
    out.emplace_back(text.substr(0, b));
    text.remove_prefix(b);
  }
  return out;
}

std::string path_segment(std::string_view text) {
  std::string s = http::escape(text);
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return s;
}

}  // namespace core::detail
