#include "platform/utf8_console.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wide_text.h"
#endif

namespace utf8_console {

void init(int& argc, char**& argv) {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);  // a failure leaves the console as it was
  // Line feeds as written: the output (often redirected to a file) is the same bytes everywhere.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return;
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < n; ++i) texts.push_back(wide_text::to_utf8(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  argc = n;
  argv = pointers.data();
#else
  (void)argc;
  (void)argv;
#endif
}

}  // namespace utf8_console
