// Stands in for an old or a new program version in the swap script's tests on Windows: appends
// its label and a line feed to started.txt in its own folder. The label is the text after the
// last "RAON-RECORDER:" appended to this executable's own bytes, so one build serves as any
// version.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

int main() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::wstring path(self, n);
  std::ifstream in(path.c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tag = "RAON-RECORDER:";
  const size_t at = bytes.rfind(tag);
  if (at == std::string::npos) return 3;
  std::string label = bytes.substr(at + tag.size());
  while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
  const std::wstring dir = path.substr(0, path.find_last_of(L"\\/") + 1);
  std::ofstream out((dir + L"started.txt").c_str(), std::ios::binary | std::ios::app);
  out << label << '\n';
  return out ? 0 : 4;
}
