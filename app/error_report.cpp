#include "app/error_report.h"

#include <cxxabi.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/atomic_file.h"
#include "platform/local_time.h"
#include "platform/storage.h"
#include "ui_common/app_config.h"

namespace app {

namespace {

// Falls back to the raw name when demangling fails. The demangler returns a malloc buffer, hence
// std::free as the deleter.
std::string demangle(const char* name) {
  if (!name) return "?";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// Gives a real name only inside a catch block; elsewhere no exception is current and the result is
// "?".
std::string current_type_name() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  return t ? demangle(t->name()) : "?";
}

std::string hex(std::uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%zx", static_cast<std::size_t>(v));
  return buf;
}

#ifdef _WIN32
// The exported function of a loaded module nearest below an offset in it, or nullptr. The
// programs export their symbols (app/CMakeLists.txt), as dladdr needs on Linux.
const char* nearest_export(const unsigned char* base, std::uintptr_t offset, std::uintptr_t& start) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0 || dir.Size == 0) return nullptr;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  const char* best = nullptr;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const DWORD rva = functions[ordinals[i]];
    if (rva <= offset && (best == nullptr || rva > start)) {
      best = reinterpret_cast<const char*>(base + names[i]);
      start = rva;
    }
  }
  return best;
}

// MinGW's debug information is DWARF, which Windows cannot read: the nearest exported name, the
// module and the offset in it.
std::string frame_text(void* addr) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(addr), &module))
    return hex(reinterpret_cast<std::uintptr_t>(addr));
  wchar_t name[MAX_PATH] = L"";
  const DWORD n = GetModuleFileNameW(module, name, MAX_PATH);
  std::wstring_view file(name, n);
  if (auto slash = file.find_last_of(L"\\/"); slash != std::wstring_view::npos) file.remove_prefix(slash + 1);
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(addr) - base;
  std::uintptr_t start = 0;
  const char* symbol = nearest_export(reinterpret_cast<const unsigned char*>(module), offset, start);
  const std::string s = symbol ? demangle(symbol) + "+" + hex(offset - start) : "?";
  return s + "  (" + wide_text::to_utf8(file) + "+" + hex(offset) + ")";
}
#else
std::string frame_text(void* addr) {
  Dl_info info{};
  if (dladdr(addr, &info) == 0) return hex(reinterpret_cast<std::uintptr_t>(addr));
  std::string s;
  if (info.dli_sname)
    s = demangle(info.dli_sname) + "+" +
        hex(reinterpret_cast<std::uintptr_t>(addr) - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
  else
    s = "?";
  if (info.dli_fname)
    s += "  (" + std::string(info.dli_fname) + "+" +
         hex(reinterpret_cast<std::uintptr_t>(addr) - reinterpret_cast<std::uintptr_t>(info.dli_fbase)) + ")";
  return s;
}
#endif

// One level of the chain. A null object marks something not caught as std::exception, for which no
// address is available.
struct Described {
  std::string kind, message;
  const void* object = nullptr;
};

// One level of the exception chain; appends the nested causes after it.
void describe_chain(std::exception_ptr ep, std::vector<Described>& out) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    // The cast to void yields the start of the complete object, even if std::exception is not its
    // first base.
    out.push_back({current_type_name(), e.what(), dynamic_cast<const void*>(&e)});
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      // Stops at 16 levels: once out holds 16 entries, a further cause is dropped.
      if (out.size() < 16) describe_chain(std::current_exception(), out);
    }
  } catch (...) {
    out.push_back({current_type_name(), "(설명 없음)", nullptr});
  }
}

}  // namespace

std::string describe_current_exception() {
  std::vector<Described> chain;
  if (auto ep = std::current_exception()) describe_chain(ep, chain);

  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  local = platform_time::local(now);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);

  std::string r = "라온 주식프로그램 " + std::string(ui::APP_VERSION) + " 실행 오류 (" + when + ")\n\n";
  if (chain.empty()) return r + "종류: 알 수 없음\n";
  r += "종류: " + chain[0].kind + "\n내용: " + chain[0].message + "\n";
  for (std::size_t i = 1; i < chain.size(); ++i)
    r += "원인 " + std::to_string(i) + ": " + chain[i].kind + ": " + chain[i].message + "\n";

  // The outermost object was thrown last, so the recorded chain belongs to it.
  const auto frames = detail::throw_frames(chain[0].object);
  r += "\n호출 경로 (오류가 난 곳부터):\n";
  if (frames.empty()) r += "  (기록되지 않음)\n";
  for (std::size_t i = 0; i < frames.size(); ++i) r += "  #" + std::to_string(i) + " " + frame_text(frames[i]) + "\n";
  return r;
}

void write_error_log(const std::filesystem::path& path, const std::string& report) {
  atomic_file::write(path, report);
}

std::filesystem::path error_log_path() {
  return storage::program_file("에러로그.txt");
}

}  // namespace app
