#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace process_exit {

void leave_now(int rc) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef _WIN32
  // MinGW's runtime has no quick_exit, and ExitProcess would run every DLL's teardown (Qt's
  // among them) while the workers are stopped wherever they were.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));
  std::_Exit(rc);
#else
  std::quick_exit(rc);
#endif
}

}  // namespace process_exit
