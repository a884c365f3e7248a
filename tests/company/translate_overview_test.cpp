/*
 * Checks the two ways a company description is obtained: English text translated in pieces over
 * HTTP, and Korean text read from an HTML page and cached. The Translation fixture answers each
 * piece with its length and its own text, so the joined result shows how the input was cut. The
 * Overview fixture serves a fixed page and counts fetches; a cache hit shows as a count that does
 * not rise. A failed translation must return the source text, a failed page an empty result. Cases
 * needing other replies start their own server and repoint the sources.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "company/company_data.h"
#include "company/translate.h"
#include "platform/utf8text.h"
#include "tests/company/company_fixture.h"

namespace {

using companytest::seconds_since;
using nlohmann::json;

// ---------------------------------------------------------------- translation

class Translation : public companytest::CompanyTest {
 protected:
  // Extends the inherited set-up with an endpoint that accepts only English to Korean requests and
  // keeps every piece it was sent.
  void SetUp() override {
    CompanyTest::SetUp();
    server.server().Post("/google_translate/translate_a/single", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
      EXPECT_EQ(req.get_param_value("client"), "gtx");
      EXPECT_EQ(req.get_param_value("sl"), "en");
      EXPECT_EQ(req.get_param_value("tl"), "ko");
      EXPECT_EQ(req.get_param_value("dt"), "t");
      const std::string q = req.get_param_value("q");
      {
        // The handler runs on the server's thread, so the list is guarded while it grows. The
        // tests read it without the lock, after the call under test has returned.
        std::lock_guard lock(mu);
        pieces.push_back(q);
      }
      // Stands for a refusal: an error status and a page that is not JSON.
      if (fail) {
        res.status = 429;
        res.set_content("<html>unusual traffic</html>", "text/html");
        return;
      }
      // Two segments and a transliteration segment with null text, as the service sends them.
      const size_t n = utf8text::length(q);
      // The first segment starts with the piece's length in characters, the second is a fixed
      // word, and the third has null where the text should be. The client has to join the first
      // two and pass over the third.
      json body = json::array(
          {json::array({json::array({"[" + std::to_string(n) + "]", q, nullptr, nullptr, 10}),
                        json::array({"번역", "", nullptr, nullptr, 10}), json::array({nullptr, nullptr, "beon-yeok"})}),
           nullptr, "en"});
      res.set_content(body.dump(), "application/json; charset=utf-8");
    });
  }
  std::mutex mu;
  std::vector<std::string> pieces;
  // Set by the test and read by the handler on another thread.
  std::atomic<bool> fail{false};
};

TEST_F(Translation, LongTextGoesInPiecesOf1800Characters) {
  std::string text;
  for (int i = 0; i < 3700; ++i) text += (i % 7 == 0) ? "é" : "a";  // two-byte characters must not be split
  // 3,700 characters are cut into 1,800 + 1,800 + 100. With 529 two-byte letters the text is 4,229
  // bytes long, so cutting by bytes would give other lengths.
  EXPECT_EQ(core::_translate_to_korean(text), "[1800]번역[1800]번역[100]번역");
  ASSERT_EQ(pieces.size(), 3u);
  // Nothing may be lost, repeated or reordered at the cuts, and the check below makes sure no cut
  // falls inside a character.
  EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], text);
  for (const auto& p : pieces) EXPECT_TRUE(utf8text::is_valid(p));

  // Starts the count anew, so the size checked below covers only the next two calls.
  pieces.clear();
  EXPECT_EQ(core::_translate_to_korean("Apple designs phones."), "[21]번역");
  EXPECT_EQ(core::_translate_to_korean(""), "");
  EXPECT_EQ(pieces.size(), 1u);  // the empty text is not sent
}

TEST_F(Translation, AnyFailureGivesTheEnglishText) {
  // Long enough for two pieces: the caller must get the whole text back, not just the piece that
  // failed.
  const std::string text(2000, 'x');
  fail = true;
  EXPECT_EQ(core::_translate_to_korean(text), text);  // 429 with an HTML page

  // The first body is not JSON. The other three parse but have no list of segments in first place,
  // so a successful parse alone is not enough.
  for (const char* body : {"<html>maintenance</html>", "{}", "[]", "[null]"}) {
    testsupport::LoopbackServer s;
    s.server().Post("/google_translate/translate_a/single", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    s.start();
    sources::point_all_at(s.base());
    EXPECT_EQ(core::_translate_to_korean("Hello."), "Hello.") << body;
  }

  // Translation obeys the general HTTP time-out, not the Naver one that the page test at the end
  // lowers.
  http::set_default_timeout(0.4);
  testsupport::LoopbackServer stalled;
  stalled.server().Post("/google_translate/translate_a/single",
                        [&](const httplib::Request&, httplib::Response&) { stalled.stall(); });
  stalled.start();
  sources::point_all_at(stalled.base());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(core::_translate_to_korean("Hello."), "Hello.");
  EXPECT_LT(seconds_since(t0), 3.0);

  core::set_translator(nullptr);  // no translator at all
  EXPECT_EQ(core::_translate_to_korean("Hello."), "Hello.");
}

// ---------------------------------------------------------------- WiseReport description

const char* kPage2026 = R"(<html><head><meta charset="euc-kr"/></head><body>
<div class="header-table"><p>[기준:2026.09.14]</p></div>
<div class="cmp_comment">
<ul class="dot_cmp">
<li class="dot_cmp" data-cd="005930">동사는 1969년 설립된 글로벌 전자 기업으로, 309개의 종속기업을 보유하고 있음.</li>
<li class="dot_cmp" data-cd="005930">DX 부문은 TV, 냉장고, 스마트폰을, DS 부문은 DRAM, NAND Flash 등의 반도체를 생산·판매하고 있음.</li>
<li class="dot_cmp" data-cd="005930">AI 기술 도입과 R&amp;D 투자로 <b>질적 성장</b>에 주력하고 있음.</li>
</ul>
</div>
<div class="cmp_comment"><ul><li>두 번째 블록은 읽지 않음</li></ul></div>
</body></html>)";

// Indented markup with entities inside an item: &#44; becomes a comma and &nbsp; the no-break
// space U+00A0, not a plain blank. White space around an item is trimmed, and the last item, which
// holds nothing else, must not add an empty sentence.
const char* kPage2021 =
    "<div class=\"cmp_comment\">\n\t<ul class=\"dot_cmp\">\n\t\t\n\t\t<li class=\"dot_cmp\" data-cd=\"035720\">"
    "동사는 2017년 7월 10일에 유가증권시장에 신규상장하였음.</li>\n\t\t\n\t\t<li class=\"dot_cmp\" data-cd=\"035720\">"
    "\n\t\t\t신규사업 개발사 다음글로벌홀딩스&#44; 카카오&nbsp;모빌리티 등을 보유함.\n\t\t</li>\n\t\t\n\t\t<li>   "
    "</li>\n\t</ul>\n</div>";

class Overview : public companytest::CompanyTest {
 protected:
  // Registers one reply for every company code; the code arrives as a query parameter and is only
  // recorded. The arguments are captured by value because the handler runs after this method
  // returns.
  void page(std::string body, int status = 200, std::string type = "text/html; charset=utf-8") {
    server.server().Get("/wisereport/v2/company/c1010001.aspx",
                        [this, body, status, type](const httplib::Request& req, httplib::Response& res) {
                          ++calls;
                          codes.push_back(req.get_param_value("cmp_cd"));
                          agent = req.get_header_value("User-Agent");
                          res.status = status;
                          res.set_content(body, type);
                        });
  }
  std::atomic<int> calls{0};
  std::vector<std::string> codes;
  std::string agent;
};

TEST_F(Overview, ItemsOfTheFirstBlockJoined) {
  page(kPage2026, 200, "text/html; charset=euc-kr");  // the bytes are UTF-8 whatever the header says
  // Items are joined with one blank. The <b> tags go but their text stays, and &amp; is decoded.
  EXPECT_EQ(core::get_kr_company_overview("005930"),
            "동사는 1969년 설립된 글로벌 전자 기업으로, 309개의 종속기업을 보유하고 있음. "
            "DX 부문은 TV, 냉장고, 스마트폰을, DS 부문은 DRAM, NAND Flash 등의 반도체를 생산·판매하고 있음. "
            "AI 기술 도입과 R&D 투자로 질적 성장에 주력하고 있음.");
  EXPECT_EQ(codes, std::vector<std::string>{"005930"});
  EXPECT_EQ(agent, "Mozilla/5.0 AppleWebKit/537.36 Edg/122.0.0.0");
  EXPECT_TRUE(core::get_kr_company_overview("005930"));
  EXPECT_EQ(calls, 1);  // cached
}

// Only the companies last asked for are kept: the oldest is fetched again, a recent one is not.
TEST_F(Overview, TheCacheKeepsTheLastCompaniesAskedFor) {
  page(kPage2021);
  // Gives distinct six-digit codes: 100000, 100001 and so on.
  const auto code = [](std::size_t i) { return std::to_string(100000 + i); };
  // Fills the cache exactly to its size, with code(0) the oldest entry. Nothing has been pushed
  // out yet.
  for (std::size_t i = 0; i < core::KR_OVERVIEW_CACHE_SIZE; ++i) ASSERT_TRUE(core::get_kr_company_overview(code(i)));
  EXPECT_EQ(calls, static_cast<int>(core::KR_OVERVIEW_CACHE_SIZE));
  core::get_kr_company_overview(code(0));  // still kept, and now the newest
  EXPECT_EQ(calls, static_cast<int>(core::KR_OVERVIEW_CACHE_SIZE));
  core::get_kr_company_overview(code(core::KR_OVERVIEW_CACHE_SIZE));  // one more pushes out code(1)
  core::get_kr_company_overview(code(0));
  // One fetch for the new code and none for code(0). If reading did not renew an entry, code(0)
  // would have been the one pushed out and the count would be one higher.
  EXPECT_EQ(calls, static_cast<int>(core::KR_OVERVIEW_CACHE_SIZE) + 1);
  core::get_kr_company_overview(code(1));
  EXPECT_EQ(calls, static_cast<int>(core::KR_OVERVIEW_CACHE_SIZE) + 2);
  EXPECT_EQ(codes.back(), code(1));
}

TEST_F(Overview, RawPageLayout) {
  page(kPage2021);
  EXPECT_EQ(core::get_kr_company_overview("035720"),
            "동사는 2017년 7월 10일에 유가증권시장에 신규상장하였음. "
            "신규사업 개발사 다음글로벌홀딩스, 카카오\u00a0모빌리티 등을 보유함.");
}

TEST_F(Overview, NoDescriptionIsCachedToo) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* reason;  // a failure's text holds it; nullptr: the page has no description
  };
  // The block is found only if its class is exactly cmp_comment; a second class name makes it a
  // page without a description. Items holding just a blank or a <br/> count as empty. The garbage
  // row passes its length of 9, because the text starts with a zero byte and would otherwise end
  // there.
  const Case cases[] = {
      {"no block", "<html><body><div class=\"other\"><li>x</li></div></body></html>", 200, nullptr},
      {"other class list", "<div class=\"cmp_comment wide\"><ul><li>x</li></ul></div>", 200, nullptr},
      {"empty items", "<div class=\"cmp_comment\"><ul><li> </li><li><br/></li></ul></div>", 200, nullptr},
      {"5xx", kPage2026, 503, "503"},
      {"garbage", std::string("\x00\xff\xfe<<<>>>", 9), 200, nullptr},
  };
  // Returns the text of the exception, or an empty string if the load went through. A page without
  // a description counts as a load that went through.
  auto failure_of_load = [] {
    try {
      core::load_kr_company_overview("005930");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  for (const Case& c : cases) {
    testsupport::LoopbackServer s;
    std::atomic<int> n{0};
    s.server().Get("/wisereport/v2/company/c1010001.aspx", [&](const httplib::Request&, httplib::Response& res) {
      ++n;
      res.status = c.status;
      res.set_content(c.body, "text/html");
    });
    s.start();
    sources::point_all_at(s.base());
    // Every case asks for the same code, so without this the result kept from the case before
    // would answer.
    core::detail::clear_company_caches();
    EXPECT_FALSE(core::get_kr_company_overview("005930")) << c.name;
    EXPECT_FALSE(core::get_kr_company_overview("005930")) << c.name;
    // The loader tells a failure from a page without a description, from the cache as well.
    const std::string failure = failure_of_load();
    // With a 503 the page body is complete, yet the status alone makes it a failure, and its
    // number must appear in the text.
    if (c.reason)
      EXPECT_NE(failure.find(c.reason), std::string::npos) << c.name << ": " << failure;
    else
      EXPECT_EQ(failure, "") << c.name;
    // Three calls, two through get and one through load, share a single fetch. A page without a
    // description is kept in the same way as a failure.
    EXPECT_EQ(n, 1) << c.name;  // the failure is kept for the run
  }
}

TEST_F(Overview, StalledPageGivesUpWithinItsTimeout) {
  // The page is read under the Naver time-out; 0.4 against a bound of 2.0 seconds tells giving up
  // from waiting out the stall.
  core::detail::set_naver_timeout_for_tests(0.4);
  server.server().Get("/wisereport/v2/company/c1010001.aspx",
                      [this](const httplib::Request&, httplib::Response&) { server.stall(); });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(core::get_kr_company_overview("005930"));
  EXPECT_LT(seconds_since(t0), 2.0);
}

}  // namespace
