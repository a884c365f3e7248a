// Every client that reads an outside service, fed arbitrary answers over loopback. The first
// byte of an input picks the call; the rest are the server's answers (see fuzz_server.h).
// A client may throw its documented errors; anything else (a crash, a sanitizer report, an
// unexpected exception type) is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "tests/fuzz/fuzz_calls.h"
#include "tests/fuzz/fuzz_server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch();
  fuzz::start_server();
  fuzz::live();
  core::detail::set_naver_timeout_for_tests(5);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& c = fuzz::calls();
  const std::size_t pick = data[0] % c.size();
  fuzz::serve(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  core::detail::clear_company_caches();
  try {
    c[pick]();
  } catch (const market_data::Error&) {
  } catch (const http::Error&) {
  } catch (const std::runtime_error&) {
    // Documented failures of these calls (Korean texts); a logic_error or anything else escapes.
  }
  return 0;
}
