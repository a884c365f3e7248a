#pragma once
// Small readers of outside HTML and text shared by the company sources.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::detail {

// HTML character references (&amp;, &quot;, &#39;, &#x2F; and the rest of the HTML5 table)
// decoded to UTF-8; every other character, '<' included, stays as it is.
std::string decode_html_entities(std::string_view text);

// The text with every tag (<...>) removed.
std::string strip_tags(std::string_view html);

// The first `n` code points of a UTF-8 text (the whole text when it is shorter).
std::string utf8_prefix(std::string_view text, std::size_t n);

// Consecutive pieces of `n` code points each (the last one shorter); none for an empty text.
std::vector<std::string> utf8_pieces(std::string_view text, std::size_t n);

// A URL path segment: percent-escaped, and "." or ".." written escaped so that outside input
// can never step out of the path it is put into.
std::string path_segment(std::string_view text);

}  // namespace core::detail
