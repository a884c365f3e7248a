// The annual financial summary of a Korean company against loopback stand-ins of WiseReport's
// 주요재무정보 table and Naver Finance's 기업실적분석 table.
#include <atomic>

#include "sample_market/wire.h"
#include "tests/market_data/live_fixture.h"

namespace {

using livetest::error_text;
using livetest::LiveFixture;

// Only the Naver main page goes through this helper. The other stub pages are sent as UTF-8 and
// say so in their Content-Type.
std::string to_cp949(const std::string& utf8) {
  return sample_market::wire::to_euckr(utf8);
}

// Returns a copy of the row. at() throws when the index is past the end, so the tests assert the
// row count before they index.
std::vector<std::string> row_of(const market_data::Table& t, size_t i) {
  return t.rows.at(i);
}

// Looks a cell up by column name, so a check does not depend on column order. A missing column is
// recorded as a non-fatal failure and yields "", which means a check expecting "" cannot hide a
// renamed column: the test still fails.
std::string cell(const market_data::Table& t, size_t row, const std::string& column) {
  auto c = t.index_of(column);
  if (!c) {
    ADD_FAILURE() << "no column " << column;
    return "";
  }
  return t.rows.at(row).at(*c);
}

// The page from which the reader must take encparam and id before it can make the ajax call. The
// grid line is a decoy: "paid: 'not-this'" contains the text "id: 'not-this'", so a search without
// a word boundary would pick up the wrong id. fin_typ and freq_typ appear only as script
// variables, so their values cannot be read from here.
const std::string COMPANY_PAGE = R"(<html><head><script type="text/javascript">
  var grid = { paid: 'not-this' };
  function load(fin_typ, freq_typ) {
    $.ajax({ url: '/v2/company/ajax/cF1001.aspx', data: { cmp_cd: '005930', fin_typ: fin_typ,
             freq_typ: freq_typ, encparam: 'RW5jUGFyYW0xMjM=', id: 'aGdCOX' } });
  }
</script></head><body><div id="wrapper"></div></body></html>)";

// The ajax answer: a placeholder table first, then the real one (4 annual + 4 quarterly columns).
std::string cf1001(int y, bool past_estimate) {
  // Puts the forecast marker straight after the label, as in "/12(E)", with the accounting basis
  // following in the same header cell. A parser has to separate the period from both.
  auto head = [&](const std::string& label, bool e) {
    return "<th class=\"r02c00 bg\">" + label + (e ? "(E)" : "") + "<br/><span class='span-sub'>(IFRS연결)</span></th>";
  };
  // Years are counted from y, so the annual columns run from y-3 to y and the test data does not
  // age with the calendar.
  std::string y3 = std::to_string(y - 3), y2 = std::to_string(y - 2), y1 = std::to_string(y - 1),
              y0 = std::to_string(y);
  // Same class, title and annual labels as the real table, but with 3,320 in every revenue cell. A
  // reader that took the first matching table would report 3320 where the test expects 24170.
  std::string placeholder =
      "<table class='gHead01 all-width'><thead><tr><th rowspan=\"2\">주요재무정보</th><th colspan=\"4\">연간</th></tr>"
      "<tr>" +
      head(y3 + "/12", false) + head(y2 + "/12", false) + head(y1 + "/12", false) + head(y0 + "/12", true) +
      "</tr></thead><tbody><tr><th class=\"bg txt \">매출액</th><td>3,320</td><td>3,320</td><td>3,320</td>"
      "<td>3,320</td></tr></tbody></table>";
  // Builds one body row. A cell that already starts with "<td" is used verbatim, which lets a row
  // carry a title attribute, a different span or a bare empty cell; other text is wrapped in the
  // usual markup.
  auto row = [](const std::string& title, std::vector<std::string> cells) {
    std::string r = "<tr><th class=\"bg txt \">" + title + "</th>";
    for (const auto& c : cells)
      r += c.starts_with("<td") ? c : "<td class=\"num \"><span class=\"cBk\">" + c + "</span></td>";
    return r + "</tr>";
  };
  // The title cell spans both header rows, so the second row holds only the eight periods. The
  // label for December of y-1 occurs under both the annual and the quarterly heading, so a label
  // alone does not identify a column. Some rows are near-duplicates with different figures: 영업이익
  // has 2,068 where 영업이익(발표기준) has 2,066, and the indented 당기순이익(지배) has -999, so a loose title
  // match shows up in the results.
  std::string real =
      "<table class='gHead01 all-width' summary='주요재무정보를 제공합니다.'><caption "
      "class='blind'>주요재무정보</caption>"
      "<thead><tr><th class=\"r01c01 bg \" rowspan=\"2\" style=\"width:125px\">주요재무정보</th>"
      "<th class=\"r01c02 bg line-bottom\"colspan=\"4\">연간<a class='btn_moreY fl_ri' data-ext='1'><span "
      "class='icon-sprite icon-moreYQ on'>연간컨센서스보기</span></a></th>"
      "<th class=\"r01c03 bg  line-bottom endLine\"colspan=\"4\">분기<a class='btn_moreQ "
      "fl_ri'><span>분기컨센서스보기</span></a></th>"
      "</tr><tr>" +
      head(y3 + "/12", false) + head(y2 + "/12", false) + head(y1 + "/12", past_estimate) + head(y0 + "/12", true) +
      head(y1 + "/09", false) + head(y1 + "/12", false) + head(y0 + "/03", false) + head(y0 + "/06", true) +
      "</tr></thead><tbody>" + row("매출액", {"24,170", "30,701", "41,568", "59,656", "1", "2", "3", "4"}) +
      row("영업이익", {"2,068", "1,750", "4,559", "8,000", "", "", "", ""}) +
      row("영업이익(발표기준)", {"2,066", "1,750", "4,559", "8,100", "", "", "", ""}) +
      row("세전계속사업이익",
          {"1,307", "<td class=\"num \"><span class=\"cUp\">-2,343</span></td>", "5,000", "9,000", "", "", "", ""}) +
      row("당기순이익", {"-1,590", "-3,419", "1,733", "6,000", "", "", "", ""}) +
      row("&nbsp;&nbsp;당기순이익(지배)", {"-999", "-999", "-999", "-999", "", "", "", ""}) +
      row("영업이익률", {"8.56", "5.70", "10.97", "13.41", "", "", "", ""}) +
      row("순이익률", {"-6.58", "-11.14", "4.17", "10.06", "", "", "", ""}) +
      row("ROE(%)", {"-3.47", "-5.04", "2.11", "7.00", "", "", "", ""}) +
      row("ROA(%)", {"-2.21", "-3.10", "1.30", "", "", "", "", ""}) +
      row("부채비율", {"48.21", "44.99", "<td class=\"num \" title=\"40.12\"></td>", "38.00", "", "", "", ""}) +
      row("EPS(원)", {"-2,088", "-4,343", "3,870", "5,000", "", "", "", ""}) +
      row("PER(배)", {"N/A", "N/A", "168.01", "60.00", "", "", "", ""}) +
      row("PBR(배)", {"4.05", "6.58", "5.20", "4.00", "", "", "", ""}) +
      row("현금배당수익률", {"0.07", "0.05", "0.04", "<td class=\"num  bgE\"></td>", "", "", "", ""}) +
      row("발행주식수(보통주)", {"416,938,865", "433,000,000", "440,000,000", "", "", "", "", ""}) + "</tbody></table>";
  return placeholder + real;
}

// Adds the WiseReport routes to the shared live fixture. Each test registers its handlers first,
// then calls start(), then uses the reader.
class FinancialSummaryTest : public LiveFixture {
 protected:
  // The body is a callable, run again for each ajax request. The handler keeps its own copy, so it
  // stays valid after this function returns.
  void serve_wisereport(std::function<std::string()> ajax_body) {
    srv.server().Get("/wisereport/v2/company/c1010001.aspx", [](const httplib::Request&, httplib::Response& res) {
      reply(res, 200, COMPANY_PAGE, "text/html; charset=utf-8");
    });
    srv.server().Get("/wisereport/v2/company/ajax/cF1001.aspx",
                     [ajax_body](const httplib::Request&, httplib::Response& res) {
                       reply(res, 200, ajax_body(), "text/html; charset=utf-8");
                     });
  }
};

TEST_F(FinancialSummaryTest, WiseReportRowsByFiscalYearWithTheForecastLast) {
  int y = this_year();
  serve_wisereport([y] { return cf1001(y, false); });
  start();
  auto t = reader.annual_financial_summary("005930");
  // The columns follow a fixed order, not that of the page: the dividend yield comes before EPS
  // here but after PBR in the source. Rows such as 세전계속사업이익 and the share count are left out.
  EXPECT_EQ(t.columns, (std::vector<std::string>{"Date", "매출액", "영업이익(발표기준)", "당기순이익", "영업이익률",
                                                 "순이익률", "ROE(%)", "ROA(%)", "부채비율", "현금배당수익률",
                                                 "EPS(원)", "PER(배)", "PBR(배)", "Estimate"}));
  // Four rows from eight period columns: the quarterly half must not come through.
  ASSERT_EQ(t.rows.size(), 4u);
  // Shows the normalisation: "24,170" loses its comma, December of y-3 becomes that year's 31
  // December, "N/A" becomes an empty cell, and Estimate stays empty for reported years.
  EXPECT_EQ(row_of(t, 0),
            (std::vector<std::string>{std::to_string(y - 3) + "-12-31", "24170", "2066", "-1590", "8.56", "-6.58",
                                      "-3.47", "-2.21", "48.21", "0.07", "-2088", "", "4.05", ""}));
  EXPECT_EQ(cell(t, 2, "부채비율"), "40.12");  // the value kept in the cell's title
  EXPECT_EQ(cell(t, 2, "PER(배)"), "168.01");
  EXPECT_EQ(cell(t, 3, "Date"), std::to_string(y) + "-12-31");
  EXPECT_EQ(cell(t, 3, "Estimate"), "Y");
  // 8100 is from the 발표기준 row; the plain 영업이익 row would give 8000.
  EXPECT_EQ(cell(t, 3, "영업이익(발표기준)"), "8100");
  // This source cell has neither text nor a title to fall back on, so it stays empty.
  EXPECT_EQ(cell(t, 3, "현금배당수익률"), "");
  EXPECT_EQ(cell(t, 3, "ROA(%)"), "");

  auto ajax = requests("/wisereport/v2/company/ajax/cF1001.aspx");
  ASSERT_EQ(ajax.size(), 1u);
  EXPECT_EQ(ajax[0].param("cmp_cd"), "005930");
  EXPECT_EQ(ajax[0].param("encparam"), "RW5jUGFyYW0xMjM=");
  EXPECT_EQ(ajax[0].param("id"), "aGdCOX");
  // The page names freq_typ only as a variable, so the reader itself must supply "Y".
  EXPECT_EQ(ajax[0].param("freq_typ"), "Y");
  EXPECT_NE(ajax[0].header("Referer").find("c1010001.aspx?cmp_cd=005930"), std::string::npos);
  // A successful WiseReport answer must not cause any request to Naver.
  EXPECT_TRUE(requests("/naver_finance").empty());
}

// Here the y-1 annual column is marked (E) although that year has ended. It must be dropped,
// leaving y-3, y-2 and the forecast for y.
TEST_F(FinancialSummaryTest, ForecastOfAYearAlreadyOverIsLeftOut) {
  int y = this_year();
  serve_wisereport([y] { return cf1001(y, true); });
  start();
  auto t = reader.annual_financial_summary("005930");
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(cell(t, 1, "Date"), std::to_string(y - 2) + "-12-31");
  EXPECT_EQ(cell(t, 1, "Estimate"), "");
  // Row 2 jumps from y-2 to y, which shows that the stale forecast was removed, not kept as a
  // reported year.
  EXPECT_EQ(cell(t, 2, "Date"), std::to_string(y) + "-12-31");
  EXPECT_EQ(cell(t, 2, "Estimate"), "Y");
}

// Naver's main page: EUC-KR declared only in the page, the forecast marker in its own element.
std::string main_page(int y) {
  std::string s3 = std::to_string(y - 3), s2 = std::to_string(y - 2), s1 = std::to_string(y - 1),
              s0 = std::to_string(y);
  // Wraps plain values in cells; an empty string gives an empty cell.
  auto tds = [](std::vector<std::string> v) {
    std::string r;
    for (const auto& c : v) r += "<td>" + c + "</td>";
    return r;
  };
  // Every body row ends with these six quarterly cells, so a reader that runs past the four annual
  // columns would pick up the figures 1 to 6.
  std::string quarter = tds({"1", "2", "3", "4", "5", "6"});
  // The header is awkward on purpose: the first year is split from ".12" by a newline, the annual
  // forecast marker follows a line break in its own element, the quarterly one is inline, and a
  // third header row holds only the accounting basis.
  return R"(<html><head><meta http-equiv="Content-Type" content="text/html; charset=euc-kr"></head><body>
<div class="section cop_analysis"><h4>기업실적분석</h4>
<table summary="기업실적분석에 관한표이며 주요재무정보를 최근 연간 실적, 분기 실적에 따라 정보를 제공합니다." class="tb_type1 tb_num tb_type1_ifrs">
<thead><tr class="t_line"><th rowspan="3"><strong>주요재무정보</strong></th>
<th scope="col" colspan="4"><strong>최근 연간 실적</strong></th><th scope="col" colspan="6"><strong>최근 분기 실적</strong></th></tr>
<tr><th scope="col">)" +
         s3 + "\n.12</th><th scope=\"col\">" + s2 + ".12</th><th scope=\"col\">" + s1 + ".12</th><th scope=\"col\">" +
         s0 + R"(.12<br><em>(E)</em></th>
<th>)" + s1 +
         ".06</th><th>" + s1 + ".09</th><th>" + s1 + ".12</th><th>" + s0 + ".03</th><th>" + s0 + ".06</th><th>" + s0 +
         R"(.09(E)</th></tr>
<tr class="b_line"><th scope="col"><span>IFRS연결</span></th></tr></thead>
<tbody>
<tr><th scope="row" class="h_th2 th_cop_anal8"><strong>매출액</strong></th>)" +
         tds({"2,589,355", "3,008,709", "3,333,000", ""}) + quarter + R"(</tr>
<tr><th scope="row"><strong>영업이익</strong></th>)" +
         tds({"65,670", "327,260", "400,000", "500,000"}) + quarter + R"(</tr>
<tr><th scope="row"><strong>당기순이익</strong></th>)" +
         tds({"154,871", "344,514", "", "-"}) + quarter + R"(</tr>
<tr><th scope="row" class="h_th2 th_cop_anal13"><strong>ROE(지배주주)</strong></th>)" +
         tds({"4.15", "9.03", "10.85", "32.84"}) + quarter + R"(</tr>
<tr><th scope="row"><strong>부채비율</strong></th>)" +
         tds({"25.36", "27.93", "29.00", ""}) + quarter + R"(</tr>
<tr><th scope="row"><strong>PER(배)</strong></th>)" +
         tds({"38.08", "10.75", "12.00", ""}) + quarter + R"(</tr>
<tr><th scope="row"><strong>시가배당률(%)</strong></th>)" +
         tds({"1.95", "2.70", "2.10", ""}) + quarter + R"(</tr>
</tbody></table></div></body></html>)";
}

TEST_F(FinancialSummaryTest, NaverMainPageIsTheFallback) {
  int y = this_year();
  // The status is 200, so the reader has to notice from the content that the page is unusable
  // before it turns to Naver.
  srv.server().Get("/wisereport/v2/company/c1010001.aspx", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, "<html><body>점검 중입니다</body></html>", "text/html; charset=utf-8");  // no encparam
  });
  std::string page = to_cp949(main_page(y));
  // The Content-Type carries no charset, so the Korean titles can be matched only if the encoding
  // is taken from the page's meta tag.
  srv.server().Get("/naver_finance/item/main.naver",
                   [page](const httplib::Request&, httplib::Response& res) { reply(res, 200, page, "text/html"); });
  start();
  auto t = reader.annual_financial_summary("005930");
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(cell(t, 0, "Date"), std::to_string(y - 3) + "-12-31");
  EXPECT_EQ(cell(t, 0, "매출액"), "2589355");
  // Naver has only a plain 영업이익 row, which fills the 발표기준 column. Likewise ROE(지배주주) fills ROE(%)
  // and 시가배당률(%) fills 현금배당수익률.
  EXPECT_EQ(cell(t, 0, "영업이익(발표기준)"), "65670");
  EXPECT_EQ(cell(t, 1, "ROE(%)"), "9.03");
  // The source cell is "2.70"; the trailing zero is gone from the result.
  EXPECT_EQ(cell(t, 1, "현금배당수익률"), "2.7");
  // The Naver table has no ROA row, yet the column must still exist, because cell() fails the test
  // on a missing one.
  EXPECT_EQ(cell(t, 1, "ROA(%)"), "");
  EXPECT_EQ(cell(t, 2, "당기순이익"), "");
  EXPECT_EQ(cell(t, 3, "Estimate"), "Y");
  // The source cell is "-", which must read as no value, just like the empty cell a year earlier.
  EXPECT_EQ(cell(t, 3, "당기순이익"), "");
  EXPECT_EQ(requests("/naver_finance/item/main.naver")[0].param("code"), "005930");
}

TEST_F(FinancialSummaryTest, NoFiguresIsEmptyAndTwoFailuresAreAnError) {
  // Atomic because the server's handler reads it while the test body changes it. The handler
  // captures it by reference, so the next request sees the new value.
  std::atomic<bool> noinfo{true};
  // WiseReport fails in both halves of the test; only Naver's answer changes.
  srv.server().Get("/wisereport/v2/company/c1010001.aspx",
                   [](const httplib::Request&, httplib::Response& res) { reply(res, 500, "error", "text/plain"); });
  srv.server().Get("/naver_finance/item/main.naver", [&](const httplib::Request&, httplib::Response& res) {
    if (noinfo)
      reply(res, 200,
            "<html><body><div class=\"section cop_analysis\"><p class=\"noinfo\">정보 없음</p></div></body></html>",
            "text/html; charset=utf-8");
    else
      reply(res, 200, "<html><body>차단되었습니다</body></html>", "text/html; charset=utf-8");
  });
  start();
  // An explicit "no information" page from Naver counts as an answer, so the result is an empty
  // table and not an error, even though WiseReport failed.
  auto t = reader.annual_financial_summary("069500");
  EXPECT_TRUE(t.rows.empty());
  noinfo = false;
  // The same code is asked for again, so an empty result remembered from the first call would hide
  // this failure.
  std::string e = error_text([&] { reader.annual_financial_summary("069500"); });
  // The message must open with the WiseReport failure and also contain Naver's, so both causes are
  // visible when neither source works.
  EXPECT_TRUE(e.starts_with("연간 재무 요약(WiseReport, 069500)을 가져오지 못했습니다: 서버 오류 (HTTP 500)")) << e;
  EXPECT_NE(e.find("연간 재무 요약(네이버 금융, 069500)을 가져오지 못했습니다: 기업실적분석 표가 없는 페이지입니다"),
            std::string::npos)
      << e;
}

}  // namespace
