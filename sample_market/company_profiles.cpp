/*
 * Builds the sample market's company material from text tables looked up by code, from filled-in
 * sentences for codes the tables lack, and from numbers drawn out of generators seeded with the
 * world's seed and the instrument's code. Each generating function seeds its own generator, so the
 * same world and instrument give the same answer whatever was called before. Inside such a
 * function the order of draws is part of the result: adding, removing or moving one changes the
 * values drawn after it. The long English summary and the translator share phrase constants and
 * word lists, so those have to be edited together.
 */
#include "sample_market/company_profiles.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <utility>

namespace sample_market::profiles {

namespace {

// ---------------------------------------------------------------- Korean shares (WiseReport)

struct KrText {
  // Compared as text with the instrument's code, so leading zeros count: "005930" matches, "5930"
  // does not.
  const char* code;
  // kr_overview_items turns all three slots into std::string, so an entry needs three texts; a
  // shorter one would leave a null pointer, from which no std::string can be built. Neighbouring
  // literals without a comma between them join into one item, as in the first item of 035720.
  std::array<const char*, 3> items;
};

// What the companies are generally known to do, in the page's "…함/…음." style.
constexpr KrText KR_TEXTS[] = {
    {"005930",
     {"동사는 1969년 설립된 종합 전자 기업으로, 국내외에 다수의 종속기업을 보유하고 있음.",
      "DX 부문은 TV, 냉장고, 스마트폰 등을, DS 부문은 D램, 낸드플래시 등 메모리 반도체와 파운드리 사업을 영위함.",
      "자회사 삼성디스플레이는 OLED 패널을, 하만은 전장부품과 오디오 제품을 생산·판매하고 있음."}},
    {"000660",
     {"동사는 D램과 낸드플래시 등 메모리 반도체를 주력으로 생산·판매하는 반도체 기업임.",
      "AI 서버용 HBM(고대역폭 메모리)과 고용량 서버 D램, 기업용 SSD 제품을 공급하고 있음.",
      "이천·청주 등 국내 사업장과 중국 등 해외 생산거점을 운영함."}},
    {"373220",
     {"동사는 2020년 LG화학의 전지사업부문이 물적분할되어 설립되었으며, 2022년 1월 유가증권시장에 상장함.",
      "전기차용 중대형 배터리, ESS용 배터리, IT 기기용 소형 배터리를 생산·판매함.",
      "한국, 미국, 폴란드, 중국 등에 생산법인을 두고 글로벌 완성차 업체에 배터리를 공급하고 있음."}},
    {"207940",
     {"동사는 바이오의약품 위탁개발생산(CDMO)을 주력으로 하는 바이오 기업임.",
      "인천 송도에 대규모 생산설비를 갖추고 글로벌 제약사로부터 항체의약품 생산을 수주하고 있음.",
      "자회사를 통해 바이오시밀러 개발·판매 사업도 영위함."}},
    {"005380",
     {"동사는 1967년 설립된 완성차 제조 기업으로, 승용차, RV, 상용차를 생산·판매함.",
      "제네시스 브랜드와 아이오닉 전기차 라인업을 운영하며 수소전기차 사업을 추진하고 있음.",
      "금융 부문 종속회사를 통해 할부금융, 리스, 신용카드 사업도 영위함."}},
    {"000270",
     {"동사는 1944년 설립된 완성차 제조 기업으로, 승용차와 RV, 상용차를 생산·판매함.",
      "국내 공장과 미국, 슬로바키아, 인도, 멕시코 등 해외 생산거점을 운영함.",
      "EV 전용 라인업과 PBV(목적기반차량) 사업을 확대하고 있음."}},
    {"005490",
     {"동사는 2022년 지주회사 체제로 전환한 철강·소재 그룹의 지주회사임.",
      "자회사 포스코를 통해 열연, 냉연, 후판 등 철강제품을 생산·판매함.",
      "리튬, 니켈, 양·음극재 등 이차전지 소재 사업을 신성장 분야로 육성하고 있음."}},
    {"035420",
     {"동사는 국내 대표 검색 포털 네이버를 운영하는 인터넷 기업임.",
      "검색 광고, 커머스, 핀테크, 콘텐츠(웹툰), 클라우드 사업을 영위함.",
      "종속회사와 관계회사를 통해 해외 플랫폼 사업에도 참여하고 있음."}},
    {"035720",
     {"동사는 2017년 7월 10일 유가증권시장으로 이전상장하였으며 메신저, 포털, 커머스, 모빌리티, 핀테크 등 다양한 "
      "서비스를 제공함.",
      "카카오톡 기반 광고와 커머스가 플랫폼 부문의 주요 수익원임.",
      "게임, 뮤직, 스토리, 미디어 등 콘텐츠 부문 종속회사를 보유하고 있음."}},
    {"051910",
     {"동사는 석유화학, 첨단소재, 생명과학 사업을 영위하는 종합 화학 기업임.",
      "석유화학 부문은 에틸렌, 프로필렌 등 기초유분과 합성수지를 생산함.",
      "자회사 LG에너지솔루션을 통해 전지 사업을 영위하며 양극재 등 전지 소재 사업을 확대하고 있음."}},
    {"006400",
     {"동사는 1970년 설립된 이차전지 및 전자재료 전문 기업임.",
      "전기차용 중대형 전지, ESS, 전동공구·IT 기기용 소형 전지를 생산·판매함.",
      "반도체·디스플레이용 전자재료 사업도 영위하고 있음."}},
    {"068270",
     {"동사는 항체 바이오시밀러를 개발·생산·판매하는 바이오의약품 기업임.",
      "2023년 셀트리온헬스케어와 합병하여 개발부터 판매까지 일원화된 구조를 갖춤.",
      "자가면역질환과 항암 분야 바이오시밀러와 신약 파이프라인을 보유하고 있음."}},
    {"105560",
     {"동사는 2008년 설립된 금융지주회사로, KB국민은행을 핵심 자회사로 보유함.",
      "은행, 증권, 보험, 카드, 캐피탈 등 종합 금융 서비스를 제공함.",
      "이자이익이 주요 수익원이며 비은행 부문 비중 확대를 추진하고 있음."}},
    {"055550",
     {"동사는 2001년 설립된 금융지주회사로, 신한은행을 중심으로 한 금융그룹을 운영함.",
      "은행, 카드, 증권, 생명보험, 캐피탈 등 종합 금융 서비스를 제공함.",
      "동남아시아 등 해외 시장에서 현지 법인을 통해 영업하고 있음."}},
    {"012330",
     {"동사는 현대자동차그룹의 자동차 부품 전문 기업임.", "모듈 및 핵심부품 제조와 A/S용 부품 공급 사업을 영위함.",
      "전동화, 자율주행, 커넥티비티 등 미래차 부품 개발에 투자하고 있음."}},
    {"028260",
     {"동사는 건설, 상사, 패션, 리조트 부문을 영위하는 기업임.", "건설 부문은 빌딩, 플랜트, 주택 사업을 수행함.",
      "주요 계열사 지분을 보유하고 있어 그룹 지배구조의 중심에 있음."}},
    {"066570",
     {"동사는 1958년 설립된 가전 및 전자제품 제조 기업임.",
      "생활가전(H&A), TV(HE), 전장(VS), 비즈니스 솔루션(BS) 사업본부를 운영함.",
      "가전 구독 서비스와 전장 부품 사업을 성장 동력으로 육성하고 있음."}},
    {"003550",
     {"동사는 LG그룹의 지주회사로, 자회사 지분 보유를 통해 그룹을 관리함.",
      "주요 자회사로 LG전자, LG화학, LG유플러스, LG생활건강 등이 있음.",
      "배당수익, 상표권 사용수익, 임대수익이 주요 수익원임."}},
    {"096770",
     {"동사는 석유, 화학, 윤활유 사업을 영위하는 에너지 기업의 중간지주회사임.",
      "정유, 석유화학, 윤활유 자회사를 보유함.", "배터리 자회사를 통해 전기차 배터리 사업을 영위하고 있음."}},
    {"017670",
     {"동사는 국내 대표 이동통신 사업자임.", "이동전화, 초고속인터넷, IPTV 등 유무선 통신 서비스를 제공함.",
      "AI 데이터센터와 AI 서비스 사업을 신성장 분야로 추진하고 있음."}},
    {"030200",
     {"동사는 유무선 통신 서비스를 제공하는 종합 통신 기업임.", "이동전화, 초고속인터넷, IPTV, 기업통신 사업을 영위함.",
      "클라우드, IDC, 금융, 미디어 등 그룹사를 통해 사업을 다각화하고 있음."}},
    {"015760",
     {"동사는 전력의 송전, 변전, 배전 및 판매를 담당하는 공기업임.", "발전 자회사로부터 전력을 구매하여 전국에 공급함.",
      "전기요금 수준과 연료비 변동이 실적에 큰 영향을 줌."}},
    {"032830",
     {"동사는 1957년 설립된 생명보험 회사임.", "보장성 보험, 저축성 보험, 변액보험 등을 판매함.",
      "계열사 지분과 대규모 운용자산을 보유하고 있음."}},
    {"086790",
     {"동사는 2005년 설립된 금융지주회사로, 하나은행을 핵심 자회사로 보유함.",
      "은행, 증권, 카드, 캐피탈, 보험 등 종합 금융 서비스를 제공함.", "외국환 업무에 강점을 가지고 있음."}},
    {"009150",
     {"동사는 전자부품 전문 기업으로 적층세라믹콘덴서(MLCC)를 주력으로 생산함.",
      "카메라 모듈, 반도체 패키지 기판 사업을 영위함.", "전장용, 서버용 고부가 부품 비중을 확대하고 있음."}},
    {"034020",
     {"동사는 발전설비와 담수설비를 제작하는 중공업 기업임.", "원자력, 화력, 가스터빈, 풍력 발전 기자재를 공급함.",
      "소형모듈원전(SMR) 기자재와 가스터빈 사업을 성장 동력으로 추진하고 있음."}},
    {"012450",
     {"동사는 항공기 엔진 부품과 방산 장비를 생산하는 기업임.",
      "자주포, 장갑차 등 지상 방산과 항공엔진, 우주 사업을 영위함.", "해외 방산 수출이 성장 동력임."}},
    {"259960",
     {"동사는 게임 개발 및 퍼블리싱 기업으로 2021년 8월 유가증권시장에 상장함.",
      "대표작 배틀그라운드(PUBG)의 PC·콘솔·모바일 버전을 서비스함.",
      "신규 IP 확보를 위해 국내외 개발 스튜디오에 투자하고 있음."}},
    {"247540",
     {"동사는 이차전지용 하이니켈 양극재를 생산하는 소재 기업임.", "주요 고객은 국내외 배터리 제조사임.",
      "국내 생산거점과 해외 생산기지를 확충하고 있음."}},
    {"086520",
     {"동사는 이차전지 소재와 환경 사업을 영위하는 지주회사임.", "자회사를 통해 양극재 사업을 영위함.",
      "전구체, 리튬 가공, 리사이클링 등 소재 밸류체인을 구축하고 있음."}},
    {"196170",
     {"동사는 바이오의약품 플랫폼 기술을 보유한 바이오 기업임.",
      "정맥주사 제형을 피하주사로 바꾸는 인간 히알루로니다제 기술을 글로벌 제약사에 기술이전함.",
      "바이오시밀러와 지속형 바이오베터를 개발하고 있음."}},
    {"028300",
     {"동사는 항암 신약 개발을 주력으로 하는 바이오 기업임.", "표적항암제의 글로벌 임상과 허가를 추진하고 있음.",
      "종속회사를 통해 제약, 의료기기 사업도 영위함."}},
    {"293490",
     {"동사는 게임 퍼블리싱 및 개발 기업으로 2020년 9월 코스닥시장에 상장함.",
      "모바일, PC 온라인 게임을 국내외에 서비스함.", "스포츠, 메타버스 등 관련 종속회사를 보유하고 있음."}},
    {"263750",
     {"동사는 게임 개발 기업으로 자체 게임 엔진을 보유함.", "대표작 검은사막을 PC, 콘솔, 모바일로 서비스함.",
      "차기작을 개발하고 있음."}},
    {"035900",
     {"동사는 음반 기획·제작 및 매니지먼트 사업을 영위하는 엔터테인먼트 기업임.",
      "소속 아티스트의 음반·음원, 공연, MD & 라이선싱 매출이 주요 수익원임.",
      "현지화 그룹을 통해 해외 사업을 확대하고 있음."}},
    {"041510",
     {"동사는 1995년 설립된 엔터테인먼트 기업으로 음반 기획·제작과 매니지먼트 사업을 영위함.",
      "소속 아티스트의 음반·음원, 콘서트, 굿즈 매출이 주요 수익원임.",
      "멀티 프로덕션 체제로 아티스트 IP를 관리하고 있음."}},
    {"058470",
     {"동사는 반도체 검사용 프로브와 소켓을 생산하는 부품 기업임.",
      "자체 브랜드 프로브 핀과 IC 테스트 소켓을 국내외 반도체 업체에 공급함.",
      "의료기기용 초음파 프로브 부품도 생산하고 있음."}},
    {"240810",
     {"동사는 반도체, 디스플레이, 태양광 장비를 제조하는 기업임.", "CVD, ALD 등 증착 장비가 주력 제품임.",
      "국내 주요 반도체 업체를 고객으로 두고 있음."}},
    {"039030",
     {"동사는 레이저 응용기기를 생산하는 장비 기업임.", "반도체 마킹, 커팅, 어닐링용 레이저 장비를 공급함.",
      "첨단 패키징용 레이저 장비를 개발하고 있음."}},
    {"277810",
     {"동사는 2011년 설립된 로봇 플랫폼 기업으로 2021년 2월 코스닥시장에 상장함.",
      "협동로봇, 이족·사족 보행로봇, 천체망원경 마운트 등을 개발·생산함.",
      "대기업과의 전략적 제휴를 통해 서비스 로봇 사업을 확대하고 있음."}},
};

// ---------------------------------------------------------------- US shares (Naver, Yahoo)

struct UsText {
  // Written with a dot before the share class, as in BRK.B, and not in the form that naver_symbol
  // returns (BRKb).
  const char* code;
  const char* summary_kor;  // sentences separated by <br> as Naver sends them
  // Copied by us_figures into the website field, which stays empty for an instrument without an
  // entry here.
  const char* website;
};

// Searched from the front by us_text, so a second entry with the same code would never be reached.
// The order has no other meaning.
constexpr UsText US_TEXTS[] = {
    {"AAPL",
     "애플은 스마트폰, 개인용 컴퓨터, 태블릿, 웨어러블 기기와 액세서리를 설계·제조·판매하며 아이폰, 맥, 아이패드, "
     "애플워치, 에어팟 등의 제품군을 전 세계 소비자와 기업, 교육기관, 정부기관에 공급하는 회사다. 또한 앱스토어, "
     "애플뮤직, 애플TV+, 아이클라우드, 애플페이 등 구독형 디지털 서비스와 애플케어 보증 서비스를 제공하며 직영 매장, "
     "온라인 스토어, 통신사와 도매상, 소매상을 통해 제품을 판매한다.<br>본사는 캘리포니아주 쿠퍼티노에 있다.",
     "https://www.apple.com"},
    {"MSFT",
     "마이크로소프트는 소프트웨어, 서비스, 기기와 솔루션을 개발하고 라이선스하며 지원하는 회사다. 생산성 및 비즈니스 "
     "프로세스, 인텔리전트 클라우드, 개인 컴퓨팅의 세 부문으로 운영하며 오피스, 애저, 윈도, 엑스박스, 링크드인 등의 "
     "제품과 서비스를 제공한다.<br>본사는 워싱턴주 레드먼드에 있다.",
     "https://www.microsoft.com"},
    {"NVDA",
     "엔비디아는 풀스택 컴퓨팅 인프라 회사다.<br>컴퓨팅 및 네트워킹과 그래픽 부문으로 운영하며 데이터센터용 GPU 가속 "
     "컴퓨팅 플랫폼, 게이밍용 지포스 GPU, 전문 시각화용 GPU와 자동차용 플랫폼을 공급한다.",
     "https://www.nvidia.com"},
    {"AMZN",
     "아마존닷컴은 전 세계 소비자를 대상으로 온라인과 오프라인 매장을 통해 상품을 소매 판매하고 구독 서비스를 제공하는 "
     "회사다. 북미, 해외, 아마존웹서비스(AWS)의 세 부문으로 운영하며 AWS는 기업과 정부기관에 컴퓨팅, 스토리지, "
     "데이터베이스, 인공지능 서비스를 제공한다.",
     "https://www.aboutamazon.com"},
    {"GOOGL",
     "알파벳은 구글의 지주회사로 검색, 유튜브, 안드로이드, 크롬, 지메일, 구글 지도 등의 서비스를 제공한다.<br>구글 "
     "서비스, 구글 클라우드, 기타 사업 부문으로 운영하며 매출의 대부분은 광고에서 발생한다.",
     "https://abc.xyz"},
    {"META",
     "메타 플랫폼스는 페이스북, 인스타그램, 메신저, 왓츠앱 등 사람들이 서로 연결되고 소통할 수 있는 기술을 개발하는 "
     "회사다.<br>패밀리 오브 앱스와 리얼리티 랩스 부문으로 운영하며 가상현실·증강현실 기기와 소프트웨어도 개발한다.",
     "https://investor.atmeta.com"},
    {"TSLA",
     "테슬라는 전기차와 에너지 생성·저장 시스템을 설계, 개발, 제조, 판매 및 임대하는 회사다.<br>자동차 부문과 에너지 "
     "생성 및 저장 부문으로 운영하며 전기차와 가정용·전력망용 배터리 저장 제품을 공급한다.",
     "https://www.tesla.com"},
    {"AVGO",
     "브로드컴은 반도체와 인프라 소프트웨어 솔루션을 설계, 개발, 공급하는 회사다.<br>데이터센터, 네트워킹, 광대역, "
     "무선, 스토리지용 반도체와 기업용 인프라 소프트웨어를 제공한다.",
     "https://www.broadcom.com"},
    {"COST",
     "코스트코 홀세일은 회원제 창고형 할인매장을 운영하는 회사다.<br>식료품, 생활용품, 가전, 의류 등 다양한 상품을 "
     "대용량으로 저렴하게 판매하며 미국, 캐나다, 멕시코, 일본, 한국 등에서 매장을 운영한다.",
     "https://www.costco.com"},
    {"ADBE",
     "어도비는 디지털 미디어와 디지털 경험 소프트웨어를 제공하는 회사다.<br>포토샵, 일러스트레이터, 프리미어 프로, "
     "애크로뱃 등을 구독 방식으로 공급한다.",
     "https://www.adobe.com"},
    {"NFLX",
     "넷플릭스는 전 세계 회원에게 TV 시리즈, 다큐멘터리, 장편 영화, 모바일 게임 등을 제공하는 스트리밍 엔터테인먼트 "
     "서비스 회사다.<br>회원은 인터넷에 연결된 다양한 기기에서 광고 없이 또는 광고 요금제로 콘텐츠를 시청할 수 있다.",
     "https://www.netflix.com"},
    {"AMD",
     "AMD는 컴퓨팅과 그래픽 제품을 설계하는 반도체 회사다.<br>데이터센터, 클라이언트, 게이밍, 임베디드 부문으로 "
     "운영하며 CPU, GPU와 적응형 반도체를 공급한다.",
     "https://www.amd.com"},
    {"INTC",
     "인텔은 컴퓨팅과 통신 제품을 설계, 제조, 판매하는 반도체 회사다.<br>PC용, 데이터센터용 프로세서를 공급하며 "
     "파운드리 사업을 추진한다.",
     "https://www.intel.com"},
    {"CSCO",
     "시스코 시스템즈는 네트워킹, 보안, 협업, 클라우드 관리 제품과 서비스를 설계, 제조, 판매하는 회사다.<br>스위치, "
     "라우터, 무선 장비와 협업 소프트웨어를 기업과 통신사에 공급한다.",
     "https://www.cisco.com"},
    {"QCOM",
     "퀄컴은 무선 기술의 개발과 상용화에 주력하는 반도체 회사다.<br>모바일 칩셋을 공급하는 부문과 이동통신 특허를 "
     "라이선스하는 부문으로 운영한다.",
     "https://www.qualcomm.com"},
    {"TXN",
     "텍사스 인스트루먼트는 아날로그와 임베디드 프로세싱 반도체를 설계, 제조, 판매하는 회사다.<br>산업, 자동차, "
     "개인용 전자기기, 통신장비 고객에게 전력관리, 신호처리 칩과 마이크로컨트롤러를 공급한다.",
     "https://www.ti.com"},
    {"PEP",
     "펩시코는 음료와 간편식품을 제조, 판매하는 식음료 회사다.<br>탄산음료, 스포츠음료, 주스, 스낵, 시리얼 브랜드를 "
     "보유하고 있다.",
     "https://www.pepsico.com"},
    {"BRK.B",
     "버크셔 해서웨이는 보험, 철도, 에너지, 제조, 서비스, 소매 등 다양한 사업을 영위하는 지주회사다.<br>보험, 철도, "
     "전력 자회사를 두고 있으며 주식 투자 포트폴리오를 운용한다.",
     "https://www.berkshirehathaway.com"},
    {"JPM",
     "JP모건 체이스는 전 세계에서 영업하는 금융지주회사다.<br>소비자·커뮤니티 뱅킹, 기업·투자은행, 자산·자산관리 "
     "부문으로 운영하며 예금, 대출, 카드, 투자은행, 자산운용 서비스를 제공한다.",
     "https://www.jpmorganchase.com"},
    {"V",
     "비자는 전 세계 결제 기술 회사다.<br>소비자, 가맹점, 금융기관, 정부 간의 전자 결제를 처리하는 결제 네트워크를 "
     "운영하며 신용·직불·선불 카드 결제 서비스를 제공한다.",
     "https://www.visa.com"},
    {"UNH",
     "유나이티드헬스 그룹은 의료 보험과 의료 서비스를 제공하는 헬스케어 회사다.<br>건강보험 부문과 의료 서비스, "
     "데이터 분석, 약제 관리 부문으로 운영한다.",
     "https://www.unitedhealthgroup.com"},
    {"XOM",
     "엑슨 모빌은 원유와 천연가스의 탐사, 생산, 정제, 판매를 영위하는 종합 에너지 회사다.<br>업스트림, 에너지 제품, "
     "화학 제품, 특수 제품 부문으로 운영한다.",
     "https://corporate.exxonmobil.com"},
    {"JNJ",
     "존슨앤드존슨은 헬스케어 제품을 연구, 개발, 제조, 판매하는 회사다.<br>혁신 의약품과 의료기술 부문으로 운영하며 "
     "면역, 종양, 신경과학 분야 의약품과 수술·정형외과 기기를 공급한다.",
     "https://www.jnj.com"},
    {"WMT",
     "월마트는 전 세계에서 할인점, 슈퍼센터, 창고형 매장과 전자상거래를 운영하는 소매 회사다.<br>미국, 해외, 회원제 "
     "창고형 매장 부문으로 운영한다.",
     "https://corporate.walmart.com"},
    {"MA",
     "마스터카드는 결제 산업 전반의 거래 처리와 결제 관련 제품 및 서비스를 제공하는 기술 회사다.<br>카드 소지자, "
     "가맹점, 금융기관, 정부를 연결하는 결제 네트워크를 운영한다.",
     "https://www.mastercard.com"},
    {"PG",
     "프록터 앤드 갬블은 생활용품을 제조, 판매하는 소비재 회사다.<br>뷰티, 그루밍, 헬스케어, 패브릭·홈케어, "
     "베이비·페미닌·패밀리 케어 부문으로 운영한다.",
     "https://us.pg.com"},
    {"HD",
     "홈디포는 주택 개량용 건축자재, 공구, 가전, 원예용품 등을 판매하는 소매 회사다.<br>미국, 캐나다, 멕시코에서 "
     "매장과 온라인 채널을 운영하며 일반 소비자와 전문 시공업자를 고객으로 한다.",
     "https://corporate.homedepot.com"},
    {"LLY",
     "일라이 릴리는 의약품을 발견, 개발, 제조, 판매하는 제약 회사다.<br>당뇨병, 비만, 종양, 면역, 신경과학 분야 "
     "의약품을 공급한다.",
     "https://www.lilly.com"},
    {"ORCL",
     "오라클은 기업용 정보기술 솔루션을 제공하는 회사다.<br>데이터베이스, 클라우드 인프라, 클라우드 애플리케이션과 "
     "하드웨어를 공급하며 라이선스와 지원 서비스를 제공한다.",
     "https://www.oracle.com"},
    {"CVX",
     "셰브론은 원유와 천연가스의 탐사, 생산과 정제, 판매를 영위하는 종합 에너지 회사다.<br>업스트림과 다운스트림 "
     "부문으로 운영한다.",
     "https://www.chevron.com"},
    {"KO",
     "코카콜라는 음료 원액과 시럽을 제조, 판매하는 음료 회사다.<br>탄산음료, 스포츠음료, 주스, 생수 브랜드를 보유하며 "
     "보틀링 파트너를 통해 전 세계에 판매한다.",
     "https://www.coca-colacompany.com"},
    {"CRM",
     "세일즈포스는 고객관계관리(CRM) 기술을 제공하는 클라우드 소프트웨어 회사다.<br>영업, 서비스, 마케팅, 커머스, "
     "협업, 데이터 분석 제품을 구독 방식으로 공급한다.",
     "https://www.salesforce.com"},
    {"DIS",
     "월트 디즈니는 엔터테인먼트와 미디어 회사다.<br>엔터테인먼트, 스포츠, 익스피리언스 부문으로 운영하며 영화·TV "
     "콘텐츠 제작, 스트리밍, 스포츠 방송, 테마파크와 크루즈 사업을 영위한다.",
     "https://thewaltdisneycompany.com"},
    {"MCD",
     "맥도날드는 전 세계에서 패스트푸드 레스토랑을 운영하고 프랜차이즈하는 회사다.<br>매장의 대부분은 가맹점주가 "
     "운영하며 임대료와 로열티가 주요 수익원이다.",
     "https://corporate.mcdonalds.com"},
    {"NKE",
     "나이키는 운동화, 의류, 장비와 액세서리를 설계, 개발, 판매하는 회사다.<br>직영 매장, 온라인과 도매 채널을 통해 "
     "판매한다.",
     "https://about.nike.com"},
    {"BA",
     "보잉은 상업용 항공기, 군용기, 위성, 미사일 방어 시스템 등을 설계, 제조, 판매하는 항공우주 회사다.<br>상용기, "
     "방위·우주·보안, 글로벌 서비스 부문으로 운영한다.",
     "https://www.boeing.com"},
    {"CAT",
     "캐터필러는 건설·광산 장비, 디젤·천연가스 엔진, 산업용 가스터빈, 디젤-전기 기관차를 제조하는 회사다.<br>건설, "
     "자원, 에너지·운송, 금융 상품 부문으로 운영한다.",
     "https://www.caterpillar.com"},
    {"IBM",
     "IBM은 하이브리드 클라우드와 인공지능 솔루션을 제공하는 기술 회사다.<br>소프트웨어, 컨설팅, 인프라, 금융 "
     "부문으로 운영하며 메인프레임과 기업용 소프트웨어 플랫폼을 공급한다.",
     "https://www.ibm.com"},
    {"IMO",
     "임페리얼 오일은 캐나다에서 원유와 천연가스를 탐사, 생산하고 석유제품을 정제, 판매하는 에너지 "
     "회사다.<br>업스트림, "
     "다운스트림, 화학 부문으로 운영한다.",
     "https://www.imperialoil.ca"},
};

// The named ticker Naver's world-stock API has nothing on (the Yahoo path's demo case).
constexpr const char* NAVER_UNKNOWN = "UEC";

// Returns a pointer into the constant table, which stays valid for the whole run and must not be
// freed. Callers use the null result to choose between a written text and a generated one.
const UsText* us_text(const std::string& code) {
  for (const auto& t : US_TEXTS)
    if (code == t.code) return &t;
  // An ordinary outcome: us_summary_kor then builds a sentence, and us_figures leaves the website
  // empty.
  return nullptr;
}

// ---------------------------------------------------------------- the long English summary

constexpr const char* PROJECT_FIRST[] = {"Red",    "Blue",   "North", "South", "East",  "West",
                                         "Silver", "Golden", "Eagle", "Pine",  "Cedar", "Stone"};
// Each name has to be one capitalised word of plain letters, because the translator's pattern
// looks for two such words in a row. The sizes of both name lists, 12 and 7, are written out as
// divisors in uec_summary and must change with them.
constexpr const char* PROJECT_SECOND[] = {"Creek", "Ridge", "Mesa", "Butte", "Draw", "Flats", "Hill"};
// English name first, Korean second. The translator's pattern spells out the same seven English
// names; a region added only here would leave its projects in English.
constexpr std::pair<const char*, const char*> REGIONS[] = {
    {"Wyoming", "와이오밍주"},  {"Texas", "텍사스주"}, {"New Mexico", "뉴멕시코주"},    {"Arizona", "애리조나주"},
    {"Colorado", "콜로라도주"}, {"Utah", "유타주"},    {"Saskatchewan", "서스캐처원주"}};

// Has to end right before the first project name, since uec_summary appends the list with no
// separator. The translator replaces this constant as a whole, so the two functions agree on the
// wording by sharing it.
constexpr const char* UEC_LEAD =
    "explores for, develops, and mines uranium and titanium properties in the United States, Canada, and the Republic "
    "of Paraguay, and holds interests in ";
// Ends in a colon and a space because the translated project list follows directly.
constexpr const char* UEC_LEAD_KOR =
    "미국, 캐나다, 파라과이에서 우라늄과 티타늄 광구를 탐사·개발·채굴하며 다음 프로젝트의 지분을 보유한다: ";
// Begins with a comma and has no full stop, as it continues the project list; uec_summary adds the
// stop after it.
constexpr const char* UEC_TAIL = ", and it also holds a portfolio of exploration-stage claims";
constexpr const char* UEC_TAIL_KOR = ", 그 밖에 탐사 단계의 광업권 포트폴리오를 보유한다";
constexpr const char* UEC_LAST = "The company was incorporated in 2003 and is headquartered in Corpus Christi, Texas.";
constexpr const char* UEC_LAST_KOR = "회사는 2003년에 설립되었으며 본사는 텍사스주 코퍼스크리스티에 있다.";

// Joins 110 generated project names into one very long sentence and closes with a short second
// one. The count is what gives the first sentence its length, so lowering it can defeat the
// purpose of this text as a case for translation in pieces.
std::string uec_summary() {
  std::string s = std::string("Uranium Energy Corp. ") + UEC_LEAD;
  for (int i = 0; i < 110; ++i) {
    // The separator goes before each project but the first, so none is left hanging in front of
    // the tail.
    if (i) s += ", ";
    // The first word changes at each step and the second every twelve, which gives 12 * 7 = 84
    // different pairs. For example i = 13 picks index 1 in both lists: "the Blue Ridge".
    s += std::string("the ") + PROJECT_FIRST[i % 12] + " " + PROJECT_SECOND[(i / 12) % 7];
    // From i = 84 the pairs start again, so a number keeps the names distinct: i = 84 gives 84 /
    // 84 + 1 = 2 and thus "Red Creek 2". The translator's pattern allows for this optional number.
    if (i >= 84) s += " " + std::to_string(i / 84 + 1);
    s += std::string(" project in ") + REGIONS[i % 7].first;
  }
  return s + UEC_TAIL + ". " + UEC_LAST;
}

// ---------------------------------------------------------------- numbers

double last_close(const World& world, const Instrument& in) {
  // Looks up the quote for the world's current date; when there is none, the instrument's own end
  // price stands in, so callers get a price either way.
  auto q = world.quote_at(in, world.today());
  return q ? q->bar.close : in.end_price;
}

// Taken from the world's date and not from the system clock, so the fiscal years in us_figures
// follow the simulated calendar.
int current_year(const World& world) {
  return static_cast<int>(std::chrono::year_month_day{world.today()}.year());
}

// A name as HTML text (headlines travel with character references).
std::string escape(std::string_view s) {
  // Works in a single pass over the input, so the ampersands it writes are not escaped again:
  // "A&B" becomes "A&amp;B" once. Bytes of multi-byte UTF-8 characters never equal these ASCII
  // characters and pass through whole. Apostrophes are left alone.
  std::string o;
  for (char c : s) {
    if (c == '&')
      o += "&amp;";
    else if (c == '<')
      o += "&lt;";
    else if (c == '>')
      o += "&gt;";
    else if (c == '"')
      o += "&quot;";
    else
      o += c;
  }
  return o;
}

}  // namespace

// Gives three items for a company in the table and two generic ones otherwise, so callers can't
// count on a fixed number.
std::vector<std::string> kr_overview_items(const Instrument& in) {
  for (const auto& t : KR_TEXTS)
    if (in.code == t.code) return {t.items.begin(), t.items.end()};
  // An empty sector would leave a gap in the sentence, so the Korean word for "other" fills it.
  const std::string sector = in.sector.empty() ? "기타" : in.sector;
  return {"동사는 샘플 시장의 예시 기업으로, " + sector + " 업종에 속함.",
          "이 설명과 수치는 시연용 샘플 데이터이며 실제 기업 정보가 아님."};
}

// Korean instruments give false whatever their code. The comparison is by content, since one side
// is a std::string.
bool naver_knows(const Instrument& in) {
  return (in.kind == Kind::UsShare || in.kind == Kind::UsEtf) && in.code != NAVER_UNKNOWN;
}

// Folds a share class into the ticker first and then adds the suffix for the listing. A NASDAQ
// share AAPL becomes "AAPL.O", while BRK.B on the NYSE becomes plain "BRKb".
std::string naver_symbol(const Instrument& in) {
  std::string base = in.code;
  // Splits at the first dot only. The class letters are lowered and the dot is dropped, so that a
  // dot in the result comes from the suffix.
  if (const size_t dot = base.find('.'); dot != std::string::npos) {
    std::string cls = base.substr(dot + 1);
    // The cast to unsigned char is required because std::tolower is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (auto& c : cls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    base = base.substr(0, dot) + cls;  // BRK.B -> BRKb
  }
  // Tested before the markets so that a fund gets ".K" wherever it is listed; a NASDAQ fund would
  // otherwise end in ".O".
  if (in.kind == Kind::UsEtf) return base + ".K";
  if (in.market == "NASDAQ") return base + ".O";
  if (in.market == "AMEX") return base + ".A";
  return base;  // NYSE listings carry no suffix
}

// Tries the written text first, then the fund sentence, then the generic company sentence. The
// generated texts use the same line-break tags as the table, so a caller can split them all in one
// way.
std::string us_summary_kor(const Instrument& in) {
  if (const UsText* t = us_text(in.code)) return t->summary_kor;
  if (in.kind == Kind::UsEtf)
    return in.name + "는 미국 증시에 상장된 상장지수펀드(ETF)다.<br>이 설명은 시연용 샘플 데이터다.";
  const std::string field = in.industry_kor.empty() ? "기타" : in.industry_kor;
  return in.name_kor + "는 샘플 시장의 예시 기업으로 " + field + " 분야의 제품과 서비스를 제공한다.<br>본사는 " +
         in.hq + "에 있다.<br>이 설명과 수치는 시연용 샘플 데이터다.";
}

// The code test comes first because the ticker unknown to Naver gets the long generated text;
// other codes get three short sentences filled from the instrument's fields.
std::string us_summary_eng(const Instrument& in) {
  if (in.code == NAVER_UNKNOWN) return uec_summary();
  const std::string industry = in.sub_industry.empty() ? "diversified" : in.sub_industry;
  // The article belongs to the replacement: "Energy" reads "within the Energy sector", and an
  // empty sector reads "within its sector".
  const std::string sector = in.sector.empty() ? "its" : "the " + in.sector;
  return in.name + " operates in the " + industry + " industry within " + sector +
         " sector. The company is headquartered in " + (in.hq.empty() ? std::string("North America") : in.hq) +
         ". Its figures on this server are sample data.";
}

// Works backwards from the market value: revenue comes from a drawn price-to-sales ratio, earlier
// years from drawn growth rates, and profits from drawn margins. This keeps price, revenue,
// earnings and ratios in proportion to each other. With zero shares, market value and revenue
// become zero and the price-earnings ratios stay unset.
UsFigures us_figures(const World& world, const Instrument& in) {
  // The text before the code keeps this sequence apart from those used for the same instrument's
  // headlines and stories.
  Rng rng(hash64(world.seed(), "us-figures:" + in.code));
  UsFigures f;
  f.price = last_close(world, in);
  f.shares = in.shares;
  f.market_cap = f.price * f.shares;
  const double ps = rng.uniform(1.5, 12);
  // With a price of 100, a billion shares and a ratio of 5, the market value is 100 billion and
  // the revenue 20 billion.
  const double revenue = f.market_cap / ps;
  // g1 is the growth of the latest year and g2 that of the year before. Neither goes below -0.05,
  // so the divisors built from them stay well above zero.
  const double g1 = rng.uniform(-0.05, 0.25), g2 = rng.uniform(-0.05, 0.25);
  const double margin = rng.uniform(0.05, 0.45);
  // Decided once for the company, so all three years share the sign of their net result. Operating
  // profit is still built on the positive margin in a loss case.
  const bool loss = rng.uniform() < 0.08;
  const double net_margin = loss ? -rng.uniform(0.02, 0.1) : margin * rng.uniform(0.6, 0.85);
  // Oldest first. With revenue of 20 billion and both growth rates at 0.25, this gives 12.8, 16
  // and 20 billion, and the last step matches the growth reported further down.
  const double revs[3] = {revenue / (1 + g1) / (1 + g2), revenue / (1 + g1), revenue};
  const int y = current_year(world);
  for (int i = 0; i < 3; ++i) {
    UsYear yr;
    // With a current year of 2025 this yields 2022, 2023 and 2024; the current year itself is not
    // included.
    yr.year = y - 3 + i;
    yr.revenue = revs[i];
    yr.ebit = revs[i] * margin * rng.uniform(0.9, 1.1);
    yr.net = revs[i] * net_margin * rng.uniform(0.9, 1.1);
    // A price-earnings ratio has no meaning without a profit, so zero marks that case, and the
    // test also avoids dividing by zero. The factor varies the market value, as past years would
    // not have had today's price.
    yr.per = yr.net > 0 ? f.market_cap * rng.uniform(0.7, 1.1) / yr.net : 0;
    yr.pbr = rng.uniform(1, 40);
    yr.roa_pct = yr.net > 0 ? rng.uniform(2, 25) : -rng.uniform(1, 8);
    yr.dividend_pct = rng.uniform() < 0.3 ? 0 : rng.uniform(0.1, 3.5);
    f.years.push_back(yr);
  }
  // Carries the last fiscal year forward by a quarter of its growth rate: 20 billion at 0.25
  // becomes 21.25 billion. Net income moves by the same factor, so the net margin of the last year
  // is kept.
  f.revenue_ttm = revenue * (1 + g1 / 4);
  f.net_ttm = f.years.back().net * (1 + g1 / 4);
  f.eps = f.shares > 0 ? f.net_ttm / f.shares : 0;
  // Both ratios stay absent when there is a loss or no shares, so readers have to check them
  // before use. The forward ratio needs the trailing one to be set first.
  if (f.eps > 0) {
    f.trailing_pe = f.price / f.eps;
    f.forward_pe = *f.trailing_pe * rng.uniform(0.75, 1.15);
  }
  // The two growth ratios are drawn separately, so either can be missing while the other is
  // present.
  if (rng.uniform() < 0.7) f.trailing_peg = rng.uniform(0.5, 3.5);
  if (rng.uniform() < 0.8) f.peg = rng.uniform(0.5, 3.5);
  // Price-to-book and dividend yield are taken from the newest year instead of being drawn again,
  // so the current figures agree with the yearly table.
  f.price_to_book = f.years.back().pbr;
  f.roe = loss ? -rng.uniform(0.02, 0.2) : rng.uniform(0.05, 0.6);
  f.operating_margin = margin;
  f.profit_margin = net_margin;
  f.revenue_growth = g1;
  f.dividend_pct = f.years.back().dividend_pct;
  // A loss goes straight to negative cash flow without using up the second chance draw. In the
  // other case cash flow is usually positive and follows net income.
  f.free_cashflow =
      (loss || rng.uniform() < 0.1) ? -f.revenue_ttm * rng.uniform(0.01, 0.08) : f.net_ttm * rng.uniform(0.6, 1.3);
  const auto bars = world.last_bars(in, 252);
  // Starting from the price keeps it inside the range, and leaves both ends equal to it when there
  // are no bars.
  f.low52 = f.high52 = f.price;
  for (const auto& b : bars) {
    // A bar whose low is zero or less is skipped, since it would drag the minimum down to a value
    // that is no price.
    if (b.low > 0) f.low52 = std::min(f.low52, b.low);
    f.high52 = std::max(f.high52, b.high);
  }
  // Divides revenue by a drawn revenue per head: 21.25 billion at one million each makes 21,250
  // people.
  f.employees = static_cast<long long>(std::round(f.revenue_ttm / rng.uniform(3e5, 1.5e6)));
  f.country = in.code == "IMO" ? "Canada" : "United States";
  if (const UsText* t = us_text(in.code)) f.website = t->website;
  // Stays empty for named companies, so no invented officer is attached to them.
  if (!in.named) f.representative = "Sample Officer " + in.code;
  // Named companies have all four consensus values; others have either all of them or none.
  if (in.named || rng.uniform() < 0.6) {
    f.recomm_mean = std::round(rng.uniform(1.3, 4.2) * 100) / 100;
    // Rounded to cents. The three target ranges, 0.6 to 0.9, 1.0 to 1.35 and 1.4 to 1.8 times the
    // price, don't overlap, which keeps low, mean and high in order.
    f.target_mean = std::round(f.price * rng.uniform(1.0, 1.35) * 100) / 100;
    f.target_low = std::round(f.price * rng.uniform(0.6, 0.9) * 100) / 100;
    f.target_high = std::round(f.price * rng.uniform(1.4, 1.8) * 100) / 100;
  }
  return f;
}

// Walks back in time from 17:40 on the world's current day while filling clusters, so headlines
// come out newest first both inside a cluster and from one cluster to the next.
std::vector<std::vector<Headline>> naver_headlines(const World& world, const Instrument& in) {
  // Each template must hold the {n} marker, because replacing at a position that was not found
  // throws std::out_of_range. Quotes and ampersands are already written as character references.
  static constexpr const char* KR_TEMPLATES[] = {
      "[샘플] {n}, 분기 실적 시장 예상치 상회",
      "[샘플] {n} 주가 강세…&quot;신제품 기대감 반영&quot;",
      "[샘플] {n}, R&amp;D 투자 확대 계획 발표",
      "[샘플] 외국인·기관 {n} 순매수 지속",
      "[샘플] {n} 목표주가 상향…&quot;업황 회복 수혜&quot;",
      "[샘플] {n}, 신규 공급 계약 체결",
      "[샘플] &lt;시황&gt; 코스피 상승 마감…{n} 등 대형주 강세",
      "[샘플] {n} 배당 정책 발표…주주환원 강화",
      "[샘플] {n}, 해외 생산거점 증설 검토",
      "[샘플] 증권가 &quot;{n} 하반기 실적 개선 전망&quot;",
      "[샘플] {n} 임원 자사주 매입",
      "[샘플] {n}, 업계 경쟁 심화에 수익성 우려 &#8211; 시연용 기사",
  };
  static constexpr const char* US_TEMPLATES[] = {
      "[샘플] {n}, 분기 실적 발표 후 시간외 거래서 강세",
      "[샘플] 뉴욕증시 혼조 마감…{n} 등 기술주 주목",
      "[샘플] {n} 목표주가 잇따라 상향…&quot;성장세 지속&quot;",
      "[샘플] {n}, 자사주 매입 &amp; 배당 확대 발표",
      "[샘플] 서학개미, 지난주 {n} 순매수",
      "[샘플] {n} 신제품 공개…&quot;시장 반응 엇갈려&quot;",
      "[샘플] &lt;월가 브리핑&gt; {n} 투자의견 조정",
      "[샘플] {n}, 규제 리스크에 주가 약세",
  };
  static constexpr std::pair<const char*, const char*> OFFICES[] = {
      {"901", "샘플경제"}, {"902", "시연일보"}, {"903", "샘플투데이"}, {"904", "예시뉴스"}, {"905", "샘플머니"}};
  const bool korean = in.kind == Kind::KrShare || in.kind == Kind::KrEtf;
  // Escaped before it goes into the title: escaping the finished title would turn the templates'
  // own "&quot;" into "&amp;quot;". US listings prefer the Korean name and fall back to the
  // English one.
  const std::string name = escape(korean ? in.name : (in.name_kor.empty() ? in.name : in.name_kor));
  Rng rng(hash64(world.seed(), "naver-news:" + in.code));
  std::vector<std::vector<Headline>> clusters;
  core::Date day = world.today();
  int minute = 17 * 60 + 40;
  const int total = 24;
  // The counter moves in the inner loop, one step per headline, so the outer loop has no step of
  // its own.
  for (int made = 0; made < total;) {
    std::vector<Headline> cluster;
    // Caps the last cluster so that the total is exactly 24: with 22 made and a draw of 3, the
    // size becomes 2.
    const int size = std::min(1 + rng.below(3), total - made);
    for (int k = 0; k < size; ++k, ++made) {
      const char* tmpl =
          korean ? KR_TEMPLATES[rng.below(std::size(KR_TEMPLATES))] : US_TEMPLATES[rng.below(std::size(US_TEMPLATES))];
      std::string title = tmpl;
      title.replace(title.find("{n}"), 3, name);
      const auto& office = OFFICES[rng.below(std::size(OFFICES))];
      Headline h;
      h.title = title;
      h.office = office.second;
      h.office_id = office.first;
      char id[32];
      // Hashed from the code and the running number, not drawn, so changes to the templates or
      // draws leave the ids as they are. The remainder fits ten digits and is padded with zeros:
      // 12345 becomes "0000012345".
      std::snprintf(
          id, sizeof id, "%010llu",
          static_cast<unsigned long long>(hash64(world.seed(), in.code + std::to_string(made)) % 10000000000ull));
      h.article_id = id;
      // Steps back by at least 20 minutes, so no two headlines of a listing share a time.
      minute -= 20 + rng.below(300);
      // Keeps times between 8:00 and 21:59. From 8:20, a step of 100 minutes gives 400, which is
      // before 8:00; adding 14 hours makes it 20:40 on the previous day.
      while (minute < 8 * 60) {
        minute += 14 * 60;
        day -= std::chrono::days{1};
      }
      h.date = day;
      h.minute_of_day = minute;
      cluster.push_back(std::move(h));
    }
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

// Makes ten stories, newest first, with the same backward walk through time as naver_headlines but
// around the whole clock and without clusters.
std::vector<YahooStory> yahoo_stories(const World& world, const Instrument& in) {
  static constexpr const char* TEMPLATES[] = {
      "[Sample] {n} shares climb after quarterly results", "[Sample] What analysts expect from {n} this quarter",
      "[Sample] {n} announces new buyback program",        "[Sample] Is {n} stock a buy after the pullback?",
      "[Sample] {n} expands production capacity",          "[Sample] {n} faces questions over rising costs",
      "[Sample] Options traders bet on a move in {n}",     "[Sample] {n} names new chief financial officer",
  };
  static constexpr const char* PROVIDERS[] = {"Sample Wire", "Demo Markets Daily", "Example Business News"};
  Rng rng(hash64(world.seed(), "yahoo-news:" + in.code));
  std::vector<YahooStory> out;
  core::Date day = world.today();
  int minute = 20 * 60 + 15;
  for (int i = 0; i < 10; ++i) {
    YahooStory s;
    // Built from the running number and not from a draw, so it holds when the templates change. It
    // is not padded, so its length can vary up to twelve digits.
    s.id = std::to_string(hash64(world.seed(), "story" + in.code + std::to_string(i)) % 1000000000000ull);
    s.title = TEMPLATES[rng.below(std::size(TEMPLATES))];
    // The name goes in as plain text, unlike in naver_headlines. Here too a template without the
    // marker would throw.
    s.title.replace(s.title.find("{n}"), 3, in.name);
    s.provider = PROVIDERS[rng.below(std::size(PROVIDERS))];
    minute -= 30 + rng.below(400);
    // Crossing midnight adds a day's minutes and moves the date back: 100 less 250 is -150, which
    // becomes 1290, or 21:30 the day before.
    while (minute < 0) {
      minute += 24 * 60;
      day -= std::chrono::days{1};
    }
    char t[48];
    // The Z marks the time as UTC. The random seconds can't upset the order, as stories lie at
    // least 30 minutes apart.
    std::snprintf(t, sizeof t, "T%02d:%02d:%02dZ", minute / 60, minute % 60, rng.below(60));
    s.pub_date = core::iso_date(day) + t;
    // Some stories carry only the click-through link, some only the canonical one.
    const int kind = i % 3;
    const std::string path = "/news/sample-" + s.id + ".html";
    // Kind 0 has only the canonical link, kind 1 only the click-through link, and kind 2 both, so
    // each case turns up among the ten stories.
    if (kind != 1) s.canonical_url = path;
    if (kind != 0) s.click_url = path;
    out.push_back(std::move(s));
  }
  return out;
}

// Replaces fixed phrases first, then turns the project phrases around into Korean word order, and
// last translates the region names that this step has moved. Text that matches nothing passes
// through unchanged, so part of a summary can be translated by itself.
std::string translate_en_ko(std::string_view text) {
  std::string s(text);
  // A Korean replacement must not contain its English phrase, or the search loop, which starts
  // from the front each time, would never end. The company name is spelled out here and in
  // uec_summary, and both spellings have to match.
  static const std::pair<std::string, std::string> PHRASES[] = {
      {"Uranium Energy Corp", "우라늄 에너지"},
      {UEC_LEAD, UEC_LEAD_KOR},
      {UEC_TAIL, UEC_TAIL_KOR},
      {UEC_LAST, UEC_LAST_KOR},
  };
  for (const auto& [en, ko] : PHRASES)
    for (size_t p; (p = s.find(en)) != std::string::npos;) s.replace(p, en.size(), ko);
  // Compiled once on first use and kept until the process ends. Matching on a const RE2 may run in
  // several threads at once.
  static const RE2* project = new RE2(
      "the ([A-Z][a-z]+ [A-Z][a-z]+(?: [0-9]+)?) project in (Wyoming|Texas|New Mexico|Arizona|Colorado|Utah|"
      "Saskatchewan)");
  // Puts the region in front: "the Red Creek 2 project in Wyoming" becomes "Wyoming의 Red Creek 2
  // 프로젝트". The project name itself stays in English.
  RE2::GlobalReplace(&s, *project, "\\2의 \\1 프로젝트");
  for (const auto& [en, ko] : REGIONS) {
    const std::string e = en;
    // Looks for the region together with the particle added above, so region names elsewhere in
    // the text are left alone. Only the English name is replaced and the particle stays: "와이오밍주의".
    for (size_t p; (p = s.find(e + "의")) != std::string::npos;) s.replace(p, e.size(), ko);
  }
  return s;
}

}  // namespace sample_market::profiles
