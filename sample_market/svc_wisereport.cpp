// navercomp.wisereport.co.kr (and its older host companyinfo.stock.naver.com): the company page
// that carries the encparam token, and the cF1001 summary fragment that needs it (a placeholder
// table first, then the real one).
#include <cmath>
#include <httplib.h>

#include "sample_market/company_figures.h"
#include "sample_market/company_profiles.h"
#include "sample_market/knobs.h"
#include "sample_market/world.h"
#include "sample_market/wire.h"

namespace sample_market {

namespace {

// Standard base64 with padding: three bytes become four characters, so "Man" gives "TWFu". Bytes
// are widened through unsigned char, since a negative char would spread its sign bits over the
// neighbouring groups.
std::string base64(const std::string& bytes) {
  static const char* T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, which would wrap around for inputs shorter
  // than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += T[v >> 18 & 63];
    out += T[v >> 12 & 63];
    out += T[v >> 6 & 63];
    out += T[v & 63];
  }
  // One or two bytes are left over: "M" ends as "TQ==" and "Ma" as "TWE=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += T[v >> 18 & 63];
    out += T[v >> 12 & 63];
    out += i + 1 < bytes.size() ? T[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// One token for the whole site, as readers have observed.
std::string encparam(const World& world) {
  // Three 64-bit hashes give 24 raw bytes, lowest byte first. They depend only on the seed, so the
  // page and the fragment handler arrive at the same token without storing it.
  std::string raw;
  for (int k = 0; k < 3; ++k) {
    const std::uint64_t h = hash64(world.seed(), "encparam" + std::to_string(k));
    for (int b = 0; b < 8; ++b) raw += static_cast<char>(h >> (8 * b) & 0xFF);
  }
  // The first 22 characters plus "==" make a 24-character text; encoding that again gives a
  // 32-character token without padding of its own.
  return base64(base64(raw).substr(0, 22) + "==");
}

// Ten characters, each taken from the hash shifted five bits further. The largest shift is 45,
// which stays inside the 64 bits.
std::string page_id(const World& world) {
  std::string id;
  const std::uint64_t h = hash64(world.seed(), "page-id");
  for (int k = 0; k < 10; ++k) id += "abcdefghijklmnopqrstuvwxyz0123456789"[(h >> (5 * k)) % 36];
  return id;
}

// Unknown codes and instruments of another kind both come back as null, so callers treat them
// alike.
const Instrument* korean_share(const World& world, const std::string& code) {
  const Instrument* in = world.find(code);
  return in && in->kind == Kind::KrShare ? in : nullptr;
}

std::string wics(const Instrument& in) { return in.sector.empty() ? "기타" : in.sector; }

// `in` may be null for a code that isn't a Korean share. The script with the token is written
// before that is checked, so even the "no data" page carries a usable encparam; it names the
// requested code because there may be no instrument to ask.
std::string company_page(const World& world, const Instrument* in, const std::string& code) {
  std::string h =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
      "<title>기업현황 | 종목분석 | 기업정보</title>\n<script type=\"text/javascript\">\n//<![CDATA[\n"
      "\tvar cmpCd = '" +
      wire::html_escape(code) + "';\n\t$(function () {\n\t\tgetFinanceSummary({\n\t\t\tcmp_cd: '" + wire::html_escape(code) +
      "',\n\t\t\tencparam: '" + encparam(world) + "',\n\t\t\tid: '" + page_id(world) +
      "'\n\t\t});\n\t});\n//]]>\n</script>\n</head>\n<body>\n";
  if (!in) return h + "<div class=\"body\">\n<p class=\"noData\">해당 자료가 없습니다.</p>\n</div>\n</body>\n</html>\n";
  // Any market other than KOSPI and KONEX is shown as KOSDAQ.
  const std::string market = in->market == "KOSPI" ? "KOSPI : 코스피 " : in->market == "KONEX" ? "KONEX : 코넥스 " : "KOSDAQ : 코스닥 ";
  h += "<table class=\"cmp-table\">\n<tr>\n<td class=\"cmp-table-cell td0101\">\n<span class=\"name\">" +
       wire::html_escape(in->name) + "</span>\n<b class=\"num\">" + in->code +
       "</b>\n<dl>\n<dt class=\"line-left\">" + market + wics(*in) + "</dt>\n<dt class=\"line-left\">WICS : " + wics(*in) +
       "</dt>\n</dl>\n</td>\n</tr>\n</table>\n";
  const std::string day = wire::iso(world.last_trading_day(Kind::KrShare));
  std::string dotted = day;
  for (auto& c : dotted)
    if (c == '-') c = '.';
  h += "<div class=\"tit-empty\"></div>\n<div class=\"all-width\">\n<div class=\"header-table\">\n"
       "<dl class=\"header-table-row\">\n<dd class=\"header-table-cell\">\n<h5><span>기업개요</span></h5>\n</dd>\n"
       "<dd class=\"header-table-cell unit\">\n<p>[기준:" +
       dotted + "]</p>\n</dd>\n</dl>\n</div>\n<div class=\"cmp_comment\">\n\t<ul class=\"dot_cmp\">\n\t\t\n";
  for (const std::string& item : profiles::kr_overview_items(*in))
    h += "\t\t<li class=\"dot_cmp\" data-cd=\"" + in->code + "\">" + wire::html_escape(item) + "</li>\n\t\t\n";
  h += "\t</ul>\n</div>\n</div>\n";
  return h + "</body>\n</html>\n";
}

// Three identical rows of eight equal cells. The table has the same class and summary attribute as
// the real one but no caption or header row, so a reader that stops at the first match gets these
// filler numbers.
std::string placeholder_table() {
  std::string h = "<table class='gHead01 all-width' summary='주요재무정보를 제공합니다.'>\n<tbody>\n";
  for (int r = 0; r < 3; ++r) {
    h += "<tr><th class=\"bg txt \">매출액</th>";
    for (int c = 0; c < 8; ++c) h += "<td class=\"num \">3,320</td>";
    h += "</tr>\n";
  }
  return h + "</tbody></table>\n";
}

// Three outcomes: no value gives an empty cell, NaN gives "N/A", and a number is printed with
// separators. Negative numbers get the class cUp, zero and positive ones cBk.
std::string summary_cell(const std::optional<double>& v, int decimals, bool estimate, bool last_row) {
  std::string cls = std::string("num ") + (estimate ? " bgE" : "") + (last_row ? " line-bottom" : "");
  if (!v) return "<td class=\"" + cls + "\"></td>";
  if (std::isnan(*v)) return "<td class=\"" + cls + "\">N/A</td>";
  const std::string text = wire::commas(*v, decimals);
  return "<td class=\"" + cls + "\"><span class=\"" + (*v < 0 ? "cUp" : "cBk") + "\">" + text + "</span></td>";
}

// fin_typ changes only the basis printed under each period; the figures are the same for every
// value. Anything but 1, 2 or 3 keeps the basis the table came with.
std::string summary(const World& world, const Instrument& in, char freq, int fin_typ) {
  const auto periods = figures::periods(world, freq);
  figures::Table t = figures::wisereport(world, in, periods);
  std::string basis = t.basis;
  if (fin_typ == 1) basis = "GAAP개별";
  if (fin_typ == 2) basis = "GAAP연결";
  if (fin_typ == 3) basis = "IFRS별도";
  // The counts become the colspans of the annual and quarterly headings. Annual is written first,
  // so the headings sit over the right columns only if `periods` lists annual periods before
  // quarterly ones. A group without periods gets no heading.
  size_t annual = 0;
  for (const auto& p : periods) annual += p.quarter ? 0 : 1;
  const size_t quarterly = periods.size() - annual;
  std::string h = placeholder_table();
  h += "<table class='gHead01 all-width' summary='주요재무정보를 제공합니다.'>\n<caption class='blind'>주요재무정보</caption>\n"
       "<thead><tr>\n<th class=\"r01c01 bg \" rowspan=\"2\" style=\"width:125px\">주요재무정보</th>\n";
  if (annual)
    h += "<th class=\"r01c02 bg line-bottom\"colspan=\"" + std::to_string(annual) +
         "\">연간<a class='btn_moreY fl_ri' data-ext='1'><span class='icon-sprite icon-moreYQ on'>연간컨센서스보기</span></a></th>\n";
  if (quarterly)
    h += "<th class=\"r01c03 bg  line-bottom endLine\"colspan=\"" + std::to_string(quarterly) +
         "\">분기<a class='btn_moreQ fl_ri' data-ext='1'><span class='icon-sprite icon-moreYQ on'>분기컨센서스보기</span></a></th>\n";
  h += "</tr><tr>\n";
  for (size_t i = 0; i < periods.size(); ++i) {
    char label[32];
    std::snprintf(label, sizeof label, "%04d/%02d", periods[i].year, periods[i].month);
    h += "<th class=\"r02c0" + std::to_string(i) + " bg" + (i + 1 == periods.size() ? " endLine" : "") + "\">" + label +
         (periods[i].estimate ? "(E)" : "") + "<br/><span class='span-sub'>(" + basis + ")</span></th>\n";
  }
  h += "</tr></thead><tbody>\n";
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    const bool last = r + 1 == t.rows.size();
    // Two searches are needed: "(지배)" includes the opening bracket and so doesn't match inside
    // "(비지배)". Both kinds of row are indented under the row they belong to.
    const bool sub = row.title.find("(지배)") != std::string::npos || row.title.find("(비지배)") != std::string::npos;
    h += std::string("<tr><th class=\"bg txt ") + (last ? "line-bottom" : "") + "\">" + (sub ? "&nbsp;&nbsp;" : "") +
         row.title + "</th>\n";
    // Cells and periods share the index, so a row must not have more cells than there are periods.
    // The period decides whether the cell is marked as an estimate.
    for (size_t i = 0; i < row.cells.size(); ++i) h += summary_cell(row.cells[i], row.decimals, periods[i].estimate, last);
    h += "\n</tr>\n";
  }
  return h + "</tbody></table>\n";
}

}  // namespace

void install_wisereport(httplib::Server& s, const World& world, Knobs&) {
  auto page = [&world](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("cmp_cd");
    res.set_content(company_page(world, korean_share(world, code), code), "text/html; charset=utf-8");
  };
  auto ajax = [&world](const httplib::Request& req, httplib::Response& res) {
    // A wrong or absent token yields an empty body without an error status, so callers have to
    // look at the content.
    if (req.get_param_value("encparam") != encparam(world)) {
      res.set_content("", "text/html; charset=utf-8");
      return;
    }
    const Instrument* in = korean_share(world, req.get_param_value("cmp_cd"));
    const std::string freq = req.get_param_value("freq_typ");
    const int fin_typ = static_cast<int>(wire::parse_int(req.get_param_value("fin_typ")).value_or(0));
    // With a good token but an unknown share, only the placeholder table is sent and no real one
    // follows.
    if (!in) {
      res.set_content(placeholder_table(), "text/html; charset=utf-8");
      return;
    }
    // Only exactly "Y" or "Q" is passed on; an absent, lower-case or longer value becomes 'A'.
    const char f = freq == "Y" || freq == "Q" ? freq[0] : 'A';
    res.set_content(summary(world, *in, f, fin_typ), "text/html; charset=utf-8");
  };
  s.Get(wire::route("wisereport", "/v2/company/c1010001.aspx"), page);
  s.Get(wire::route("wisereport", "/v2/company/ajax/cF1001.aspx"), ajax);
  // Both hosts share the two handlers, so a token read from one is accepted by the other.
  s.Get(wire::route("naver_companyinfo", "/v1/company/c1010001.aspx"), page);
  s.Get(wire::route("naver_companyinfo", "/v1/company/ajax/cF1001.aspx"), ajax);
}

}  // namespace sample_market
