/*
 * Checks the text built for a caught exception (its type, message, call chain and nested causes)
 * and the log file it can be written to. report_of runs a throwing function and asks for the
 * description inside the catch block, because only there is an exception current. It returns an
 * empty string if nothing was thrown, which makes the searches fail.
 */
#include "app/error_report.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/test_support.h"

// Named, exported and neither inlined nor cloned (-O3 makes local copies the chain cannot name),
// so that the recorded call chain can be checked for it.
[[gnu::noipa]] void raon_test_throws_deep_inside(int depth) {
  // A start depth of 3 gives four nested calls, the innermost of which throws.
  if (depth == 0) throw std::invalid_argument("깊은 곳의 오류");
  raon_test_throws_deep_inside(depth - 1);
  asm volatile("");  // keep the recursion a real call
}

namespace {

std::string report_of(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return app::describe_current_exception();
  }
  return {};
}

TEST(ErrorReport, KindMessageAndTheChainOfCallsAtTheThrow) {
  const std::string r = report_of([] { raon_test_throws_deep_inside(3); });
  EXPECT_NE(r.find("종류: std::invalid_argument\n"), std::string::npos) << r;
  EXPECT_NE(r.find("내용: 깊은 곳의 오류\n"), std::string::npos) << r;
  EXPECT_NE(r.find("호출 경로"), std::string::npos) << r;
  EXPECT_NE(r.find("raon_test_throws_deep_inside"), std::string::npos) << r;
}

TEST(ErrorReport, NestedCausesAreListed) {
  const std::string r = report_of([] {
    try {
      throw std::out_of_range("안쪽 원인");
    } catch (...) {
      // throw_with_nested attaches the exception being handled, so it has to be called inside the
      // catch block.
      std::throw_with_nested(std::runtime_error("바깥 오류"));
    }
  });
  EXPECT_NE(r.find("내용: 바깥 오류\n"), std::string::npos) << r;
  EXPECT_NE(r.find("원인 1: std::out_of_range: 안쪽 원인\n"), std::string::npos) << r;
}

TEST(ErrorReport, ANonStandardExceptionStillHasItsKind) {
  // Not derived from std::exception, so it has no what(); the report must fall back to a
  // placeholder for the message.
  struct Odd {};
  const std::string r = report_of([] { throw Odd{}; });
  EXPECT_NE(r.find("Odd"), std::string::npos) << r;
  EXPECT_NE(r.find("(설명 없음)"), std::string::npos) << r;
}

TEST(ErrorReport, WriteReplacesTheWholeFile) {
  testsupport::TempDir dir;
  const auto path = dir / "에러로그.txt";
  // Far longer than the new text, so leftovers of the old content would show.
  testsupport::write_file(path, std::string(10000, 'o'));
  app::write_error_log(path, "새 내용\n");
  EXPECT_EQ(testsupport::read_file(path), "새 내용\n");
}

}  // namespace
