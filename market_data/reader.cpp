#include "market_data/reader.h"

#include <atomic>
#include <mutex>

namespace market_data {

namespace {
std::mutex g_mutex;
// Never destroyed: a worker still inside a download at exit must not touch a dead reader.
std::shared_ptr<Reader>* g_reader = new std::shared_ptr<Reader>();
thread_local std::optional<ScopedTimeLimit::Clock::time_point> t_limit;
}  // namespace

ScopedTimeLimit::ScopedTimeLimit(Clock::duration limit) : end_(Clock::now() + limit), previous_(t_limit) {
  if (previous_ && *previous_ < end_) end_ = *previous_;
  t_limit = end_;
}

ScopedTimeLimit::~ScopedTimeLimit() {
  t_limit = previous_;
}

std::optional<ScopedTimeLimit::Clock::time_point> ScopedTimeLimit::current() {
  return t_limit;
}

Table Reader::annual_financial_summary(const std::string& code) {
  throw Error("이 시세 데이터 소스(" + name() + ")는 " + code + "의 연간 재무 요약을 제공하지 않습니다.");
}

Reader& reader() {
  std::lock_guard lock(g_mutex);
  if (!*g_reader) throw Error("시세 데이터 소스가 설정되지 않았습니다.");
  return **g_reader;  // readers are set once at start-up and live for the process
}

void set_reader(std::shared_ptr<Reader> r) {
  std::lock_guard lock(g_mutex);
  // Keep the old reader alive: a worker may still be inside it.
  if (*g_reader) new std::shared_ptr<Reader>(*g_reader);
  *g_reader = std::move(r);
}

namespace detail {
std::shared_ptr<Reader> current_reader() {
  std::lock_guard lock(g_mutex);
  return *g_reader;
}
}  // namespace detail

}  // namespace market_data
