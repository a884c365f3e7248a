/*
 * Keeps a process-wide table from service name to base address and builds request addresses from
 * it. The table starts with the built-in defaults; set(), point_all_at() and the override file
 * then replace entries, and the last change wins. One mutex guards the table, and lookups return
 * copies, so a request in progress keeps the address it got. Overrides loaded before
 * point_all_at() are therefore lost, while those loaded after it stay in force.
 */
#include "platform/sources.h"

#include "platform/env.h"
#include "platform/storage.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sources {

namespace {

// The transparent std::less<> lets base() search with a string_view without building a string
// first.
struct State {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> table;
  bool env_loaded = false;
};

// The static initialiser fills the table once, even when several threads arrive together.
State& state() {
  static State* s = [] {
    auto* st = new State();  // never destroyed: workers may read it during exit
    for (const auto& [k, v] : defaults()) st->table[k] = v;
    return st;
  }();
  return *s;
}

// Removes all trailing slashes, since url() appends a path that brings its own: "host//" becomes
// "host".
std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// These entries enter the table without passing through strip_slash(), so write them without a
// trailing slash. A base may contain a path, as "update" does. Two names may share a host, as
// "yahoo_chart" and "yahoo_query1" do, and can still be redirected separately.
const std::vector<std::pair<std::string, std::string>>& defaults() {
  static const std::vector<std::pair<std::string, std::string>> d = {
      // price bars
      {"naver_fchart", "https://fchart.stock.naver.com"},
      {"naver_api", "https://api.finance.naver.com"},
      {"yahoo_chart", "https://query1.finance.yahoo.com"},
      {"stooq", "https://stooq.com"},
      // listings and the Korean annual financial summary
      {"krx_cache", "https://raw.githubusercontent.com"},
      {"krx_data", "https://data.krx.co.kr"},
      {"naver_finance", "https://finance.naver.com"},
      {"nasdaq_api", "https://api.nasdaq.com"},
      {"wikipedia", "https://en.wikipedia.org"},
      // Naver stock APIs
      {"naver_stock_api", "https://api.stock.naver.com"},
      {"naver_mobile", "https://m.stock.naver.com"},
      {"naver_ac", "https://ac.stock.naver.com"},
      {"naver_companyinfo", "http://companyinfo.stock.naver.com"},
      {"wisereport", "https://navercomp.wisereport.co.kr"},
      // Yahoo information record and news
      {"yahoo_fc", "https://fc.yahoo.com"},
      {"yahoo_query1", "https://query1.finance.yahoo.com"},
      {"yahoo_query2", "https://query2.finance.yahoo.com"},
      {"yahoo_finance", "https://finance.yahoo.com"},
      // translation
      {"google_translate", "https://translate.googleapis.com"},
      // FunETF
      {"funetf", "https://www.funetf.co.kr"},
      // Toss Securities Open API
      {"toss", "https://openapi.tossinvest.com"},
      // the maker's update server (version file, release archive, manual)
      {"update", "https://update.raonmaru.kr/stock"},
      // the maker's KakaoTalk channel page (opened in the browser from the offer window)
      {"kakao_channel", "https://pf.kakao.com/_raonmaru"},
      // Investing.com (its search page is opened in the browser from the company window)
      {"investing", "https://www.investing.com"},
  };
  return d;
}

std::string base(std::string_view service) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.table.find(service);
  if (it == s.table.end()) throw std::out_of_range("unknown service: " + std::string(service));
  return it->second;
}

std::string url(std::string_view service, std::string_view path) { return base(service) + std::string(path); }

// A name that is not in the table is added rather than refused, so a misspelt service raises no
// error here.
void set(std::string_view service, std::string base_url) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.table[std::string(service)] = strip_slash(std::move(base_url));
}

void point_all_at(const std::string& server) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::string root = strip_slash(server);
  // Rewrites the entries present at this moment; with server "host/", the entry "toss" becomes
  // "host/toss".
  for (auto& [k, v] : s.table) v = root + "/" + k;
}

void load_overrides_from_env() {
  auto& s = state();
  {
    // The lock ends with this block because set() below takes the same non-recursive mutex. The
    // flag is raised before the file is read, so a call that throws is not repeated by a later
    // one.
    std::lock_guard lock(s.mutex);
    if (s.env_loaded) return;
    s.env_loaded = true;
  }
  const std::string path = env::get("RAON_SOURCES").value_or("");
  if (path.empty()) return;
  std::ifstream in(storage::from_utf8(path), std::ios::binary);
  if (!in) throw std::runtime_error("서비스 주소 파일을 읽을 수 없습니다: " + path);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(in);
  } catch (const std::exception&) {
    throw std::runtime_error(std::string("서비스 주소 파일의 형식이 올바르지 않습니다: ") + path);
  }
  if (!j.is_object()) throw std::runtime_error(std::string("서비스 주소 파일의 형식이 올바르지 않습니다: ") + path);
  // Entries are applied one at a time: when a value is not a string, those visited before it are
  // already in the table.
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_string())
      throw std::runtime_error(std::string("서비스 주소 파일의 형식이 올바르지 않습니다: ") + path);
    set(it.key(), it.value().get<std::string>());
  }
}

}  // namespace sources
