/*
 * Translates text through Google's web endpoint and keeps the process-wide translator function,
 * which can be replaced at run time from any thread.
 */
#include "company/translate.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/http.h"
#include "platform/sources.h"

namespace core {

std::string google_translate(const std::string& text, const std::string& from, const std::string& to) {
  http::Options opt;
  opt.query = {{"client", "gtx"}, {"sl", from}, {"tl", to}, {"dt", "t"}};
  opt.headers = {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"}};
  // The text goes in the form body: a long text would not fit in a URL.
  http::Response r = http::post_form(sources::url("google_translate", "/translate_a/single"), {{"q", text}}, opt);
  r.raise_for_status();
  const nlohmann::json data = nlohmann::json::parse(r.body, nullptr, false);
  // Parsing runs without exceptions, so bad JSON arrives here as a discarded value. The empty test
  // must precede data[0].
  if (data.is_discarded() || !data.is_array() || data.empty() || !data[0].is_array())
    throw std::runtime_error("번역 응답의 형식이 다릅니다");
  std::string out;
  // Segments of another shape are skipped; "Hello " and "world" join to "Hello world".
  for (const auto& seg : data[0])
    if (seg.is_array() && !seg.empty() && seg[0].is_string()) out += seg[0].get<std::string>();
  if (out.empty() && !text.empty()) throw std::runtime_error("번역 결과가 비어 있습니다");
  return out;
}

namespace {
struct Slot {
  std::mutex mutex;
  Translator fn = google_translate;
};
Slot& slot() {
  static Slot* s = new Slot();  // never destroyed: workers may translate at exit
  return *s;
}
}  // namespace

// Returns a copy, so the translation itself runs outside the lock and a replaced function may
// still be finishing.
Translator translator() {
  std::lock_guard lock(slot().mutex);
  return slot().fn;
}

void set_translator(Translator t) {
  std::lock_guard lock(slot().mutex);
  slot().fn = std::move(t);
}

}  // namespace core
