#pragma once
// Character-set conversion of outside bodies to UTF-8 (iconv; on Windows its code pages).
#include <string>
#include <string_view>

namespace encoding {

// EUC-KR (decoded as CP949, its superset) to UTF-8. An invalid byte sequence becomes U+FFFD and
// decoding goes on, so one broken name never loses a whole listing.
std::string euckr_to_utf8(std::string_view bytes);

// Bytes in `charset` to UTF-8. An empty charset or a UTF-8 one returns the bytes as they are; the
// EUC-KR family (euc-kr, cp949, ks_c_5601-1987, x-windows-949, uhc) goes through euckr_to_utf8;
// another charset iconv knows is converted; an unknown one returns the bytes unchanged.
std::string to_utf8(std::string_view bytes, std::string_view charset);

// The charset parameter of a Content-Type value, lower-cased and unquoted ("text/html;
// charset=EUC-KR" -> "euc-kr"); empty when there is none.
std::string charset_from_content_type(std::string_view content_type);

// The charset an HTML page declares in its first 4 KiB (<meta charset="..."> or
// <meta http-equiv="Content-Type" content="...; charset=...">), or an XML prolog's encoding;
// lower-cased, empty when there is none.
std::string charset_from_markup(std::string_view document);

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

}  // namespace encoding
