/*
 * Turns two fixed tables of real stocks, one Korean and one US, into instruments with made-up but
 * repeatable figures. Each row gets its own random generator, seeded from the caller's seed and
 * the stock's code, so a row's figures do not depend on its neighbours. From that generator come a
 * market value and a price, the share count follows from the two, and the daily volume follows
 * from the share count. The draws are taken in sequence, so inserting, removing or reordering one
 * changes every later figure of the same stock.
 */
#include "sample_market/theme_stocks.h"

#include <cmath>
#include <string>

namespace sample_market::theme_stocks {

namespace {

// Plain pointers to string literals, so the table can be constexpr and needs no construction at
// startup. The text lives as long as the program.
struct KrTheme {
  const char* code;
  const char* name;
  const char* market;
  const char* sector;  // WICS industry
};

// Unlike a Korean row, this one carries two names, and an industry from which a numeric code is
// also derived.
struct UsTheme {
  const char* code;
  const char* name;
  const char* name_kor;
  const char* market;
  const char* industry_kor;  // Naver's industry group
};

// Shared spellings for the industries that many rows use, so that those rows carry exactly the
// same text. Rarer industries are written out in their rows.
constexpr const char* SW = "IT서비스";
constexpr const char* SEMI = "반도체와반도체장비";
constexpr const char* MACH = "기계";
constexpr const char* ELEC = "전기제품";
constexpr const char* PHARMA = "제약";

// Codes are text because leading zeros count: 000990 as a number would lose three digits. The
// order of the rows is the order of the result. Nothing filters duplicates, so a code entered
// twice would come out as two instruments with the same figures. Correcting a name or sector
// leaves a stock's figures alone; changing its code redraws them.
constexpr KrTheme KR[] = {
    {"018260", "삼성에스디에스", "KOSPI", SW},
    {"304100", "솔트룩스", "KOSDAQ", SW},
    {"402030", "코난테크놀로지", "KOSDAQ", SW},
    {"108860", "셀바스AI", "KOSDAQ", SW},
    {"328130", "루닛", "KOSDAQ", SW},
    {"338220", "뷰노", "KOSDAQ", SW},
    {"315640", "딥노이드", "KOSDAQ", SW},
    {"322510", "제이엘케이", "KOSDAQ", SW},
    {"012510", "더존비즈온", "KOSPI", SW},
    {"030520", "한글과컴퓨터", "KOSPI", SW},
    {"047560", "이스트소프트", "KOSDAQ", SW},
    {"042700", "한미반도체", "KOSPI", SEMI},
    {"000990", "DB하이텍", "KOSPI", SEMI},
    {"036930", "주성엔지니어링", "KOSDAQ", SEMI},
    {"403870", "HPSP", "KOSDAQ", SEMI},
    {"095340", "ISC", "KOSDAQ", SEMI},
    {"357780", "솔브레인", "KOSDAQ", SEMI},
    {"005290", "동진쎄미켐", "KOSDAQ", SEMI},
    {"140860", "파크시스템스", "KOSDAQ", SEMI},
    {"319660", "피에스케이", "KOSDAQ", SEMI},
    {"089030", "테크윙", "KOSDAQ", SEMI},
    {"131970", "두산테스나", "KOSDAQ", SEMI},
    {"074600", "원익QnC", "KOSDAQ", SEMI},
    {"064760", "티씨케이", "KOSDAQ", SEMI},
    {"102710", "이엔에프테크놀로지", "KOSDAQ", SEMI},
    {"036830", "솔브레인홀딩스", "KOSDAQ", SEMI},
    {"222800", "심텍", "KOSDAQ", SEMI},
    {"007660", "이수페타시스", "KOSPI", SEMI},
    {"353200", "대덕전자", "KOSPI", SEMI},
    {"108320", "LX세미콘", "KOSPI", SEMI},
    {"281820", "케이씨텍", "KOSPI", SEMI},
    {"084370", "유진테크", "KOSDAQ", SEMI},
    {"067310", "하나마이크론", "KOSDAQ", SEMI},
    {"166090", "하나머티리얼즈", "KOSDAQ", SEMI},
    {"183300", "코미코", "KOSDAQ", SEMI},
    {"080220", "제주반도체", "KOSDAQ", SEMI},
    {"083450", "GST", "KOSDAQ", SEMI},
    {"348210", "넥스틴", "KOSDAQ", SEMI},
    {"322310", "오로스테크놀로지", "KOSDAQ", SEMI},
    {"440110", "파두", "KOSDAQ", SEMI},
    {"399720", "가온칩스", "KOSDAQ", SEMI},
    {"101490", "에스앤에스텍", "KOSDAQ", SEMI},
    {"092070", "디엔에프", "KOSDAQ", SEMI},
    {"094360", "칩스앤미디어", "KOSDAQ", SEMI},
    {"095610", "테스", "KOSDAQ", SEMI},
    {"054450", "텔레칩스", "KOSDAQ", SEMI},
    {"394280", "오픈엣지테크놀로지", "KOSDAQ", SEMI},
    {"454910", "두산로보틱스", "KOSPI", MACH},
    {"056080", "유진로봇", "KOSDAQ", MACH},
    {"090360", "로보스타", "KOSDAQ", MACH},
    {"108490", "로보티즈", "KOSDAQ", MACH},
    {"348340", "뉴로메카", "KOSDAQ", MACH},
    {"117730", "티로보틱스", "KOSDAQ", MACH},
    {"058610", "에스피지", "KOSDAQ", MACH},
    {"388720", "유일로보틱스", "KOSDAQ", MACH},
    {"090710", "휴림로봇", "KOSDAQ", MACH},
    {"060280", "큐렉소", "KOSDAQ", MACH},
    {"098460", "고영", "KOSDAQ", MACH},
    {"270660", "에브리봇", "KOSDAQ", MACH},
    {"010120", "LS ELECTRIC", "KOSPI", ELEC},
    {"022100", "포스코DX", "KOSPI", SW},
    {"282880", "코윈테크", "KOSDAQ", MACH},
    {"056190", "에스에프에이", "KOSDAQ", MACH},
    {"052690", "한전기술", "KOSPI", "건설"},
    {"051600", "한전KPS", "KOSPI", ELEC},
    {"267260", "HD현대일렉트릭", "KOSPI", ELEC},
    {"298040", "효성중공업", "KOSPI", ELEC},
    {"006260", "LS", "KOSPI", ELEC},
    {"001440", "대한전선", "KOSPI", ELEC},
    {"103590", "일진전기", "KOSPI", ELEC},
    {"033100", "제룡전기", "KOSDAQ", ELEC},
    {"000500", "가온전선", "KOSPI", ELEC},
    {"083650", "비에이치아이", "KOSDAQ", MACH},
    {"032820", "우리기술", "KOSDAQ", ELEC},
    {"094820", "일진파워", "KOSDAQ", MACH},
    {"006910", "보성파워텍", "KOSDAQ", ELEC},
    {"229640", "LS에코에너지", "KOSPI", ELEC},
    {"000720", "현대건설", "KOSPI", "건설"},
    {"457550", "우진엔텍", "KOSDAQ", MACH},
    {"199820", "제일일렉트릭", "KOSDAQ", ELEC},
    {"000100", "유한양행", "KOSPI", PHARMA},
    {"128940", "한미약품", "KOSPI", PHARMA},
    {"326030", "SK바이오팜", "KOSPI", PHARMA},
    {"302440", "SK바이오사이언스", "KOSPI", PHARMA},
    {"145020", "휴젤", "KOSDAQ", PHARMA},
    {"141080", "리가켐바이오", "KOSDAQ", PHARMA},
    {"298380", "에이비엘바이오", "KOSDAQ", PHARMA},
    {"214150", "클래시스", "KOSDAQ", PHARMA},
    {"214450", "파마리서치", "KOSDAQ", PHARMA},
    {"087010", "펩트론", "KOSDAQ", PHARMA},
    {"085660", "차바이오텍", "KOSDAQ", PHARMA},
    {"006280", "녹십자", "KOSPI", PHARMA},
    {"185750", "종근당", "KOSPI", PHARMA},
    {"069620", "대웅제약", "KOSPI", PHARMA},
    {"000250", "삼천당제약", "KOSDAQ", PHARMA},
    {"086900", "메디톡스", "KOSDAQ", PHARMA},
    {"096530", "씨젠", "KOSDAQ", PHARMA},
    {"237690", "에스티팜", "KOSDAQ", PHARMA},
    {"039200", "오스코텍", "KOSDAQ", PHARMA},
    {"310210", "보로노이", "KOSDAQ", PHARMA},
    {"009420", "한올바이오파마", "KOSPI", PHARMA},
    {"145720", "덴티움", "KOSPI", PHARMA},
    {"041830", "인바디", "KOSDAQ", PHARMA},
    {"214370", "케어젠", "KOSDAQ", PHARMA},
    {"095700", "제넥신", "KOSDAQ", PHARMA},
    {"199800", "툴젠", "KOSDAQ", PHARMA},
    {"195940", "HK이노엔", "KOSDAQ", PHARMA},
    {"041190", "우리기술투자", "KOSDAQ", "창업투자"},
    {"003530", "한화투자증권", "KOSPI", "증권"},
    {"112040", "위메이드", "KOSDAQ", "게임엔터테인먼트"},
    {"064260", "다날", "KOSDAQ", SW},
    {"063080", "컴투스홀딩스", "KOSDAQ", "게임엔터테인먼트"},
    {"094480", "갤럭시아머니트리", "KOSDAQ", SW},
};

// The market text matters elsewhere: the Yahoo chart service maps NASDAQ and NYSE by name and
// treats others, such as AMEX here, as its last case. A class share added here would need the dot
// form of its code, as that service turns the dash of a request into a dot before its lookup.
constexpr UsTheme US[] = {
    {"PLTR", "Palantir Technologies Inc.", "팔란티어 테크놀로지스", "NASDAQ", "소프트웨어"},
    {"AI", "C3.ai, Inc.", "C3.ai", "NYSE", "소프트웨어"},
    {"SNOW", "Snowflake Inc.", "스노우플레이크", "NYSE", "소프트웨어"},
    {"NOW", "ServiceNow, Inc.", "서비스나우", "NYSE", "소프트웨어"},
    {"SOUN", "SoundHound AI, Inc.", "사운드하운드 AI", "NASDAQ", "소프트웨어"},
    {"PATH", "UiPath Inc.", "유아이패스", "NYSE", "소프트웨어"},
    {"SMCI", "Super Micro Computer, Inc.", "슈퍼마이크로컴퓨터", "NASDAQ", "컴퓨터, 전화 및 가전제품"},
    {"DELL", "Dell Technologies Inc.", "델 테크놀로지스", "NYSE", "컴퓨터, 전화 및 가전제품"},
    {"ANET", "Arista Networks, Inc.", "아리스타 네트웍스", "NYSE", "통신장비"},
    {"TSM", "Taiwan Semiconductor Manufacturing Company Limited", "TSMC", "NYSE", "반도체"},
    {"ASML", "ASML Holding N.V.", "ASML 홀딩", "NASDAQ", "반도체"},
    {"MU", "Micron Technology, Inc.", "마이크론 테크놀로지", "NASDAQ", "반도체"},
    {"AMAT", "Applied Materials, Inc.", "어플라이드 머티어리얼즈", "NASDAQ", "반도체"},
    {"LRCX", "Lam Research Corporation", "램리서치", "NASDAQ", "반도체"},
    {"KLAC", "KLA Corporation", "KLA", "NASDAQ", "반도체"},
    {"ADI", "Analog Devices, Inc.", "아날로그 디바이스", "NASDAQ", "반도체"},
    {"MRVL", "Marvell Technology, Inc.", "마벨 테크놀로지", "NASDAQ", "반도체"},
    {"ARM", "Arm Holdings plc", "Arm 홀딩스", "NASDAQ", "반도체"},
    {"NXPI", "NXP Semiconductors N.V.", "NXP 반도체", "NASDAQ", "반도체"},
    {"ON", "ON Semiconductor Corporation", "온세미", "NASDAQ", "반도체"},
    {"MCHP", "Microchip Technology Incorporated", "마이크로칩 테크놀로지", "NASDAQ", "반도체"},
    {"TER", "Teradyne, Inc.", "테라다인", "NASDAQ", "반도체"},
    {"ENTG", "Entegris, Inc.", "엔테그리스", "NASDAQ", "반도체"},
    {"ISRG", "Intuitive Surgical, Inc.", "인튜이티브 서지컬", "NASDAQ", "의료장비"},
    {"ROK", "Rockwell Automation, Inc.", "로크웰 오토메이션", "NYSE", "기계"},
    {"SYM", "Symbotic Inc.", "심보틱", "NASDAQ", "기계"},
    {"ZBRA", "Zebra Technologies Corporation", "지브라 테크놀로지스", "NASDAQ", "전자장비"},
    {"EMR", "Emerson Electric Co.", "에머슨 일렉트릭", "NYSE", "전기장비"},
    {"CGNX", "Cognex Corporation", "코그넥스", "NASDAQ", "전자장비"},
    {"CEG", "Constellation Energy Corporation", "컨스텔레이션 에너지", "NASDAQ", "전력"},
    {"VST", "Vistra Corp.", "비스트라", "NYSE", "전력"},
    {"CCJ", "Cameco Corporation", "카메코", "NYSE", "금속 및 광업"},
    {"OKLO", "Oklo Inc.", "오클로", "NYSE", "전력"},
    {"SMR", "NuScale Power Corporation", "뉴스케일 파워", "NYSE", "전기장비"},
    {"BWXT", "BWX Technologies, Inc.", "BWX 테크놀로지스", "NYSE", "항공우주 및 방위"},
    {"LEU", "Centrus Energy Corp.", "센트러스 에너지", "AMEX", "석유 및 가스"},
    {"GEV", "GE Vernova Inc.", "GE 버노바", "NYSE", "전기장비"},
    {"ETN", "Eaton Corporation plc", "이튼", "NYSE", "전기장비"},
    {"VRT", "Vertiv Holdings Co", "버티브 홀딩스", "NYSE", "전기장비"},
    {"PWR", "Quanta Services, Inc.", "콴타 서비시스", "NYSE", "건설 및 엔지니어링"},
    {"NEE", "NextEra Energy, Inc.", "넥스트에라 에너지", "NYSE", "전력"},
    {"TLN", "Talen Energy Corporation", "탈렌 에너지", "NASDAQ", "전력"},
    {"NVO", "Novo Nordisk A/S", "노보 노디스크", "NYSE", "제약"},
    {"ABBV", "AbbVie Inc.", "애브비", "NYSE", "제약"},
    {"MRK", "Merck & Co., Inc.", "머크", "NYSE", "제약"},
    {"PFE", "Pfizer Inc.", "화이자", "NYSE", "제약"},
    {"AMGN", "Amgen Inc.", "암젠", "NASDAQ", "생명공학"},
    {"VRTX", "Vertex Pharmaceuticals Incorporated", "버텍스 파마슈티컬스", "NASDAQ", "생명공학"},
    {"REGN", "Regeneron Pharmaceuticals, Inc.", "리제네론 파마슈티컬스", "NASDAQ", "생명공학"},
    {"GILD", "Gilead Sciences, Inc.", "길리어드 사이언스", "NASDAQ", "생명공학"},
    {"TMO", "Thermo Fisher Scientific Inc.", "써모 피셔 사이언티픽", "NYSE", "생명과학 도구 및 서비스"},
    {"MRNA", "Moderna, Inc.", "모더나", "NASDAQ", "생명공학"},
    {"BMY", "Bristol-Myers Squibb Company", "브리스톨 마이어스 스큅", "NYSE", "제약"},
    {"COIN", "Coinbase Global, Inc.", "코인베이스 글로벌", "NASDAQ", "자본시장"},
    {"MSTR", "Strategy Inc", "스트래티지", "NASDAQ", "소프트웨어"},
    {"MARA", "MARA Holdings, Inc.", "마라 홀딩스", "NASDAQ", "소프트웨어"},
    {"RIOT", "Riot Platforms, Inc.", "라이엇 플랫폼스", "NASDAQ", "소프트웨어"},
    {"CLSK", "CleanSpark, Inc.", "클린스파크", "NASDAQ", "소프트웨어"},
    {"HOOD", "Robinhood Markets, Inc.", "로빈후드 마켓", "NASDAQ", "자본시장"},
    {"HUT", "Hut 8 Corp.", "헛 8", "NASDAQ", "소프트웨어"},
    {"CIFR", "Cipher Mining Inc.", "사이퍼 마이닝", "NASDAQ", "소프트웨어"},
    {"BITF", "Bitfarms Ltd.", "비트팜스", "NASDAQ", "소프트웨어"},
    {"IREN", "IREN Limited", "아이렌", "NASDAQ", "소프트웨어"},
    {"CORZ", "Core Scientific, Inc.", "코어 사이언티픽", "NASDAQ", "소프트웨어"},
};

// The number of entries must match the argument of rng.below in the Korean loop. Reordering them
// moves stocks to other departments without touching their prices.
constexpr const char* KOSDAQ_DEPTS[] = {"우량기업부", "벤처기업부", "중견기업부", "기술성장기업부"};

}  // namespace

// The same seed and tables give the same instruments on every call. The Korean and US loops run
// the same steps with different ranges, in won and in dollars, and fill different descriptive
// fields: department, foreign ratio and sector for Korea, Korean name and industry for the US.
std::vector<Instrument> instruments(std::uint64_t seed, core::Date kr_listed, core::Date us_listed) {
  std::vector<Instrument> out;
  for (const auto& k : KR) {
    // A fresh generator per row, so adding or moving rows leaves the other stocks as they were.
    // The text prefix is part of the seed, and changing it would redraw every stock in both tables
    // if done in both loops.
    Rng rng(hash64(seed, std::string("theme-stock:") + k.code));
    Instrument in;
    in.code = k.code;
    in.name = k.name;
    in.kind = Kind::KrShare;
    in.market = k.market;
    // Only KOSDAQ rows take this draw, and it comes first. Moving a stock between KOSPI and KOSDAQ
    // therefore shifts all its later draws and changes its price and volume too.
    if (in.market == "KOSDAQ") in.dept = KOSDAQ_DEPTS[rng.below(4)];
    in.named = true;
    // Uniform in the logarithm, so small companies are as common as large ones by ratio: half of
    // the values fall below about 2.2e12, the geometric middle, where a plain uniform draw would
    // put most of them above 1e13.
    const double cap = std::exp(rng.uniform(std::log(2e11), std::log(2.5e13)));  // won
    // Also drawn by logarithm, between 2,000 and 400,000, then rounded to whole won.
    in.end_price = std::round(std::exp(rng.uniform(std::log(2000), std::log(400000))));
    // Derived, so that price times shares gives back the market value: 1e12 won at 50,000 gives
    // 20,000,000 shares. The floor matters at the edge: 2e11 at 400,000 would be 500,000 shares
    // and is raised to 1,000,000, which doubles the value.
    in.shares = std::max(1e6, std::round(cap / in.end_price));
    in.mu = rng.uniform(-0.04, 0.16);
    in.sigma = rng.uniform(0.25, 0.55);
    // Between 0.2% and 1% of the shares, so 20,000,000 shares give a base volume of 40,000 to
    // 200,000.
    in.base_volume = in.shares * rng.uniform(0.002, 0.01);
    // All stocks of a market share the one date the caller passes; the tables hold no listing
    // dates of their own.
    in.listed = kr_listed;
    in.foreign_ratio = rng.uniform(2, 40);
    in.sector = k.sector;
    // The instrument is declared anew in each pass, so moving it out leaves nothing behind for the
    // next row.
    out.push_back(std::move(in));
  }
  for (const auto& u : US) {
    // Seeded the same way as the Korean rows; the codes of the two tables differ in form, so they
    // do not share a seed text.
    Rng rng(hash64(seed, std::string("theme-stock:") + u.code));
    Instrument in;
    in.code = u.code;
    in.name = u.name;
    in.name_kor = u.name_kor;
    in.kind = Kind::UsShare;
    in.market = u.market;
    in.named = true;
    // Spans 2 billion to 400 billion, again by logarithm.
    const double cap = std::exp(rng.uniform(std::log(2e9), std::log(4e11)));  // dollars
    // Rounded to the cent by scaling: 123.456 becomes 12346 and then 123.46.
    in.end_price = std::round(std::exp(rng.uniform(std::log(5), std::log(600))) * 100) / 100;
    // The same floor as above, though these ranges do not reach it: the smallest quotient, 2e9 /
    // 600, is about 3.3 million shares.
    in.shares = std::max(1e6, std::round(cap / in.end_price));
    in.mu = rng.uniform(-0.02, 0.2);
    in.sigma = rng.uniform(0.25, 0.7);
    in.base_volume = in.shares * rng.uniform(0.003, 0.015);
    in.listed = us_listed;
    in.industry_kor = u.industry_kor;
    // Hashed from the industry text with a constant seed, so stocks of one industry share a code
    // whatever seed the caller passes. The result lies between 40 and 99: a hash of 125 leaves 5
    // and gives 45.
    in.industry_code = std::to_string(40 + static_cast<int>(hash64(0, in.industry_kor) % 60));
    out.push_back(std::move(in));
  }
  return out;
}

}  // namespace sample_market::theme_stocks
