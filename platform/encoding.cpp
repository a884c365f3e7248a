/*
 * Turns bytes from outside services into UTF-8, reads charset names out of headers and markup, and
 * checks UTF-8 form. to_utf8 lower-cases the name it is given and picks a path: bytes handed back
 * unchanged, euckr_to_utf8 for Korean names, or convert with the name itself. convert exists in
 * two builds, over Windows code pages and over iconv, with one contract: false for an unknown
 * charset, otherwise output in which a byte that cannot be decoded has become U+FFFD. The two
 * charset_from functions end in trim_value, so the names they return are already in the form
 * to_utf8 compares against.
 */
#include "platform/encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <iconv.h>
#endif

namespace encoding {

namespace {

// The three UTF-8 bytes of U+FFFD, ready to append because the output is already UTF-8.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Touches A to Z alone, so the result does not depend on the locale, bytes above 0x7F stay as they
// are and the length never changes.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Skips leading blanks and quotes, then stops at the first delimiter. From ' "EUC-KR" ?>' it skips
// the space and the quote, stops at the closing quote and returns euc-kr. A value with nothing
// before a delimiter gives an empty text.
std::string trim_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '"' || v.front() == '\''))
    v.remove_prefix(1);
  size_t end = 0;
  while (end < v.size() && v[end] != ' ' && v[end] != '\t' && v[end] != '"' && v[end] != '\'' && v[end] != ';' &&
         v[end] != '>' && v[end] != '/' && v[end] != ',')
    ++end;
  return lower(v.substr(0, end));
}

// Compares whole names, so the caller must have lower-cased cs already.
bool is_euckr_family(const std::string& cs) {
  return cs == "euc-kr" || cs == "euckr" || cs == "cp949" || cs == "ks_c_5601-1987" || cs == "x-windows-949" ||
         cs == "windows-949" || cs == "uhc" || cs == "ks_c_5601" || cs == "korean";
}

bool is_utf8_name(const std::string& cs) {
  return cs == "utf-8" || cs == "utf8";
}

#ifdef _WIN32

// Windows code pages for the charsets outside services use (iconv's names as keys).
UINT code_page_of(const std::string& cs) {
  static const std::pair<const char*, UINT> table[] = {
      {"cp949", 949},          {"euc-kr", 949},       {"iso-8859-1", 28591}, {"latin1", 28591},
      {"windows-1252", 1252},  {"cp1252", 1252},      {"us-ascii", 20127},   {"ascii", 20127},
      {"shift_jis", 932},      {"sjis", 932},         {"cp932", 932},        {"euc-jp", 20932},
      {"gbk", 936},            {"gb2312", 936},       {"cp936", 936},        {"gb18030", 54936},
      {"big5", 950},           {"cp950", 950},        {"koi8-r", 20866},     {"windows-1251", 1251},
      {"iso-8859-15", 28605},  {"windows-1250", 1250}};
  for (const auto& [name, cp] : table)
    if (cs == name) return cp;
  return 0;
}

// Converts one character at a time, so that an invalid or truncated sequence becomes U+FFFD and
// one byte is skipped, as with iconv elsewhere. Returns false for an unknown charset.
bool convert(std::string_view in, const char* from, std::string& out) {
  const UINT cp = code_page_of(lower(from));
  if (cp == 0) return false;
  CPINFO info{};
  const bool dbcs = GetCPInfo(cp, &info) && info.MaxCharSize > 1;
  out.clear();
  out.reserve(in.size() * 3 / 2 + 16);
  std::wstring run;  // valid characters waiting for one UTF-8 conversion
  wchar_t w[4];
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    size_t len = 1;
    if (b >= 0x80 && dbcs && IsDBCSLeadByteEx(cp, b)) len = 2;
    int n = 0;
    // A lead byte in the last position has no partner; the call is skipped, n stays 0 and the byte
    // is replaced below.
    if (i + len <= in.size())
      n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data() + i, static_cast<int>(len), w, 4);
    if (n > 0) {
      run.append(w, static_cast<size_t>(n));
      i += len;
    } else {
      // The waiting characters go out before the replacement mark, which keeps the output in input
      // order.
      out += wide_text::to_utf8(run);
      run.clear();
      out.append(REPLACEMENT);
      // One byte is skipped even when len is 2, so an ASCII byte such as '<' after a stray lead
      // byte is still decoded by itself.
      ++i;
    }
  }
  out += wide_text::to_utf8(run);
  return true;
}

#else

// Converts with iconv; an invalid or truncated sequence becomes U+FFFD and one byte is skipped.
// Returns false when iconv does not know the charset.
bool convert(std::string_view in, const char* from, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  out.reserve(in.size() * 3 / 2 + 16);
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    // iconv moves src and dst past what it handled even when it fails, so the characters before a
    // bad byte are appended first.
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      // The buffer was full; its content has been taken, and the next round goes on from src with
      // an empty one.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated at the end): replace one byte and go on.
      out.append(REPLACEMENT);
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    }
  }
  // Flush any shift state.
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return true;
}


#endif

}  // namespace

std::string euckr_to_utf8(std::string_view bytes) {
  std::string out;
  // EUC-KR is a second try for an iconv without the CP949 name. If neither is known, out stays
  // empty.
  if (!convert(bytes, "CP949", out)) convert(bytes, "EUC-KR", out);
  return out;
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
  std::string cs = lower(charset);
  if (cs.empty() || is_utf8_name(cs)) return std::string(bytes);
  if (is_euckr_family(cs)) return euckr_to_utf8(bytes);
  std::string out;
  if (convert(bytes, cs.c_str(), out)) return out;
  return std::string(bytes);
}

std::string charset_from_content_type(std::string_view content_type) {
  std::string ct = lower(content_type);
  size_t pos = 0;
  while ((pos = ct.find("charset", pos)) != std::string::npos) {
    size_t p = pos + 7;
    while (p < ct.size() && (ct[p] == ' ' || ct[p] == '\t')) ++p;
    if (p < ct.size() && ct[p] == '=') return trim_value(std::string_view(ct).substr(p + 1));
    // p lies at least seven bytes past pos, so the search moves forward when no '=' follows the
    // word.
    pos = p;
  }
  return "";
}

std::string charset_from_markup(std::string_view document) {
  // Lower-casing the copy once makes the searches below independent of case.
  std::string head = lower(document.substr(0, std::min<size_t>(document.size(), 4096)));
  // XML prolog: <?xml version="1.0" encoding="EUC-KR" ?>
  if (head.find("<?xml") != std::string::npos) {
    size_t end = head.find("?>");
    size_t enc = head.find("encoding");
    // The word counts only inside the prolog; if "?>" lies beyond the 4 KiB, a match anywhere in
    // head is accepted.
    if (enc != std::string::npos && (end == std::string::npos || enc < end)) {
      size_t eq = head.find('=', enc);
      if (eq != std::string::npos) {
        std::string v = trim_value(std::string_view(head).substr(eq + 1));
        if (!v.empty()) return v;
      }
    }
  }
  size_t pos = 0;
  while ((pos = head.find("<meta", pos)) != std::string::npos) {
    size_t end = head.find('>', pos);
    std::string_view tag = std::string_view(head).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // One search covers both forms of the tag, because charset= inside a content attribute is also
    // part of the tag's text.
    size_t cs = tag.find("charset");
    if (cs != std::string::npos) {
      size_t p = cs + 7;
      while (p < tag.size() && tag[p] == ' ') ++p;
      if (p < tag.size() && tag[p] == '=') {
        std::string v = trim_value(tag.substr(p + 1));
        if (!v.empty()) return v;
      }
    }
    pos += 5;
  }
  return "";
}

bool is_utf8(std::string_view s) {
  size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    // Runs of ASCII go eight bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy avoids an unaligned read. The mask tests the top bit of eight bytes at once, so
      // byte order does not matter.
      std::memcpy(&w, b + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = b[i];
    // The number of continuation bytes that must follow the lead byte.
    size_t n;
    unsigned int cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // sequence cut short
    for (size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: EA B0 80 starts at 0x0A, becomes 0x2B0 and ends as
      // 0xAC00.
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace encoding
