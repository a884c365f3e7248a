// raon-stock.exe of the installed Windows program. Windows resolves a program's DLLs before any
// of its code runs and never looks into a subfolder, while the installed layout keeps every
// library in _internal (the update swaps that folder whole). So the executable is this small
// launcher: it points the loader at _internal and hands over to the program there.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void fail(const wchar_t* text) {
  MessageBoxW(nullptr, text, L"라온 주식프로그램", MB_OK | MB_ICONERROR);
}

}  // namespace

int main() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return 1;
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::wstring internal = exe.substr(0, exe.find_last_of(L"\\/")) + L"\\_internal";
  SetDllDirectoryW(internal.c_str());
  // LOAD_WITH_ALTERED_SEARCH_PATH: the program's own DLLs come from its folder first.
  HMODULE program = LoadLibraryExW((internal + L"\\raon-stock-app.dll").c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
  if (program == nullptr) {
    fail(L"프로그램 파일(_internal 폴더)이 없거나 손상되었습니다.\n프로그램을 다시 설치해주세요.");
    return 1;
  }
  using Main = int (*)(int, char**);
  auto run = reinterpret_cast<Main>(reinterpret_cast<void*>(GetProcAddress(program, "raon_stock_main")));
  if (run == nullptr) {
    fail(L"프로그램 파일이 이 실행 파일과 맞지 않습니다.\n프로그램을 다시 설치해주세요.");
    return 1;
  }
  return run(__argc, __argv);
}
