// Records the call chain at every throw, so that the last-resort handler can say where an
// error came from, not only where it was caught. g++ 12 has no <stacktrace>; instead the C++
// runtime's throw entry point is wrapped: our definition of __cxa_throw takes the backtrace
// (into a fixed per-thread buffer, no allocation) and hands over to the runtime's own. On
// Windows the linker redirects our calls to it (--wrap=__cxa_throw, set in app/CMakeLists.txt).
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <execinfo.h>
#endif

#include <cstdlib>

#include "app/error_report.h"

namespace app::detail {

namespace {

struct ThrowTrace {
  const void* object = nullptr;
  int depth = 0;
  void* frames[kMaxThrowFrames];
};

thread_local ThrowTrace t_last;

// The compiler declares the entry point itself, with the type information as void*.
using CxaThrow = void (*)(void*, void*, void (*)(void*));

#ifndef _WIN32
CxaThrow real_cxa_throw() {
  static CxaThrow fn = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return fn;
}
#endif

}  // namespace

std::vector<void*> throw_frames(const void* object) {
  const ThrowTrace& t = t_last;
  if (t.depth <= 0 || (object && t.object != object)) return {};
  // Frame 0 is our wrapper: the chain starts at the function that threw.
  return std::vector<void*>(t.frames + 1, t.frames + t.depth);
}

}  // namespace app::detail

#ifdef _WIN32
extern "C" [[noreturn]] void __real___cxa_throw(void* object, void* type, void (*destroy)(void*));

extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  auto& t = app::detail::t_last;
  t.object = object;
  t.depth = RtlCaptureStackBackTrace(0, app::detail::kMaxThrowFrames, t.frames, nullptr);
  __real___cxa_throw(object, type, destroy);
}
#else
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  auto& t = app::detail::t_last;
  t.object = object;
  t.depth = backtrace(t.frames, app::detail::kMaxThrowFrames);
  app::detail::CxaThrow real = app::detail::real_cxa_throw();
  if (!real) std::abort();
  real(object, type, destroy);
  __builtin_unreachable();
}
#endif
