// The version check: version numbers, the change summary, the question and the version file
// fetched from the sample market's update server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "maintenance/update.h"
#include "platform/sources.h"
#include "sample_market/server.h"
#include "sample_market/svc_update.h"

using maintenance::_change_lines;
using maintenance::_ver;
using Json = nlohmann::json;

namespace {

TEST(Version, DigitRunsComparedAsWholeNumbers) {
  EXPECT_EQ(_ver("1.3.10").numbers(), (std::vector<std::string>{"1", "3", "10"}));
  EXPECT_EQ(_ver("2.1-beta").numbers(), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(_ver("v007.0").numbers(), (std::vector<std::string>{"7", "0"}));
  EXPECT_TRUE(_ver("").empty());

  struct Case {
    const char* a;
    const char* b;
    int sign;  // of a compared with b
  };
  const Case cases[] = {
      {"1.3.10", "1.3.9", 1}, {"2.0.10", "2.0.4", 1}, {"2.0.4", "2.0.4", 0},
      {"2.0.3", "2.0.4", -1}, {"1.3", "1.3.0", -1},   {"", "0", -1},
      {"2.0.4", "2.0.04", 0}, {"10", "9", 1},         {"99999999999999999999999", "99999999999999999999998", 1},
  };
  for (const auto& c : cases) {
    const auto cmp = _ver(c.a) <=> _ver(c.b);
    const int sign = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
  }
}

Json stock_with(const std::string& version, Json changes, const char* notice = "공지 문구") {
  return Json{{"version", version}, {"changes", std::move(changes)}, {"notice", notice}};
}

TEST(ChangeLines, NewerEntriesInFileOrderAtMostSixThenTheRest) {
  Json changes = Json::array();
  for (int i = 5; i <= 12; ++i)
    changes.push_back({{"v", "2.0." + std::to_string(i)}, {"t", "변경 " + std::to_string(i)}});
  changes.push_back({{"v", "2.0.4"}, {"t", "현재 버전"}});
  changes.push_back({{"v", "2.0.3"}, {"t", "이전 버전"}});
  changes.push_back("객체가 아닌 항목");
  const std::string text = _change_lines(stock_with("2.0.12", changes), "2.0.4");
  EXPECT_EQ(text,
            "[바뀐 내용]\n• v2.0.5: 변경 5\n• v2.0.6: 변경 6\n• v2.0.7: 변경 7\n• v2.0.8: 변경 8\n• v2.0.9: 변경 9\n"
            "• v2.0.10: 변경 10\n  …외 2건");
  EXPECT_EQ(text.find("현재 버전"), std::string::npos);
  EXPECT_EQ(text.find("이전 버전"), std::string::npos);
}

TEST(ChangeLines, ExactlyTheLimitAndMissingSummaries) {
  Json changes = Json::array({{{"v", "2.0.5"}}, {{"v", "2.0.6"}, {"t", "둘"}}});
  EXPECT_EQ(_change_lines(stock_with("2.0.6", changes), "2.0.4", 2), "[바뀐 내용]\n• v2.0.5: \n• v2.0.6: 둘");
}

TEST(ChangeLines, NoticeStandsInWhenNothingIsNewer) {
  Json old = Json::array({{{"v", "2.0.4"}, {"t", "현재"}}, {{"v", "1.9"}, {"t", "예전"}}});
  EXPECT_EQ(_change_lines(stock_with("2.0.4", old), "2.0.4"), "공지 문구");
  EXPECT_EQ(_change_lines(Json{{"changes", old}}, "2.0.4"), "");
  EXPECT_EQ(_change_lines(Json::object(), "2.0.4"), "");
}

TEST(UpdateOffer, OnlyANewerVersionIsOffered) {
  struct Case {
    Json file;
    bool offered;
  };
  const Case cases[] = {
      {Json{{"stock", stock_with("2.0.10", Json::array())}}, true},
      {Json{{"stock", stock_with("2.0.4", Json::array())}}, false},
      {Json{{"stock", stock_with("2.0.3", Json::array())}}, false},
      {Json{{"other", stock_with("9.9.9", Json::array())}}, false},
      {Json{{"stock", {{"changes", Json::array()}}}}, false},
      {Json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(maintenance::update_offer(c.file, "2.0.4").has_value(), c.offered) << c.file;
}

TEST(UpdateOffer, TheQuestionText) {
  Json changes = Json::array({{{"v", "2.0.10"}, {"t", "차트 개선"}}});
  const auto offer = maintenance::update_offer(Json{{"stock", stock_with("2.0.10", changes)}}, "2.0.4");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->latest, "2.0.10");
  EXPECT_EQ(offer->message,
            "새 버전(2.0.10)이 있습니다. (현재 버전: 2.0.4)\n\n[바뀐 내용]\n• v2.0.10: 차트 개선\n\n"
            "지금 자동으로 업데이트하시겠습니까?\n(보유·관심종목 등 기존에 등록해두신 데이터는 그대로 유지됩니다)");
}

TEST(UpdateOffer, FetchedFromTheUpdateServerAndSilentOnFailure) {
  sample_market::SampleMarket market;
  market.start();
  sources::point_all_at(market.address());
  auto& service = sample_market::update_service(market);

  // The sample version file names the version after the running one.
  auto offer = maintenance::fetch_update_offer("2.0.4");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->latest, "2.0.5");
  EXPECT_NE(offer->message.find("• v2.0.5: "), std::string::npos);
  EXPECT_EQ(offer->message.find("• v2.0.4: "), std::string::npos);

  service.set_version_file(R"({"stock": {"version": "2.0.4"}})");
  EXPECT_FALSE(maintenance::fetch_update_offer("2.0.4"));
  service.set_version_file("{ not json");
  EXPECT_FALSE(maintenance::fetch_update_offer("2.0.4"));
  service.set_version_file(R"({"stock": {"version": "3.0"}})");
  market.knobs().add_fault({"/update/versions.json", sample_market::FaultKind::Http5xx, 1});
  EXPECT_FALSE(maintenance::fetch_update_offer("2.0.4"));
  EXPECT_TRUE(maintenance::fetch_update_offer("2.0.4"));
  market.stop();
  EXPECT_FALSE(maintenance::fetch_update_offer("2.0.4"));
}

}  // namespace
