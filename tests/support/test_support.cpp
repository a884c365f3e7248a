/*
 * Gives tests scratch folders, scoped environment changes, a starting gate for threads and
 * whole-file reads and writes in binary; on Windows it also runs child programs. The scoped
 * helpers do their work in the constructor and undo it in the destructor. For a child program,
 * quote_argument builds the command line and open_for_child the output handles, which run_program
 * passes on and then closes on its own side.
 */
#include "tests/support/test_support.h"

#include "platform/env.h"
#include "platform/storage.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto p = fs::temp_directory_path() / ("raon-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false when the name already exists, so a clash just draws another
    // number; after 100 failures the constructor throws.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away rights on the folder, which would block the removal. Errors go to
  // ec because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Must be read before the set below, or the old value is lost.
  old_ = env::get(name_.c_str());
  env::set(name_.c_str(), value);
}

ScopedEnv::~ScopedEnv() {
  env::set(name_.c_str(), old_);
}

#ifdef _WIN32
namespace {

// Quoting that CommandLineToArgvW and the C runtime read back as the same argument.
std::wstring quote_argument(const std::wstring& a) {
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only before a quote: there they are doubled and one more escapes the
    // quote, so one backslash and a quote become three and a quote. Elsewhere they stay as they
    // are.
    if (c == L'"') q.append(slashes * 2 + 1, L'\\');
    else q.append(slashes, L'\\');
    slashes = 0;
    q += c;
  }
  // Doubled so that a trailing backslash does not escape the closing quote.
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

HANDLE open_for_child(const fs::path& p) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(p.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int run_program(const fs::path& exe, const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                unsigned timeout_ms) {
  std::wstring command = quote_argument(exe.wstring());
  for (const auto& a : args) command += L" " + quote_argument(storage::from_utf8(a).wstring());
  HANDLE out_h = open_for_child(out);
  // Opening the same file twice would truncate it again, so both streams share one handle, which
  // is closed once below.
  HANDLE err_h = out == err ? out_h : open_for_child(err);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_h;
  si.hStdOutput = out_h;
  si.hStdError = err_h;
  PROCESS_INFORMATION pi{};
  const bool started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(in_h);
  CloseHandle(out_h);
  if (err_h != out_h) CloseHandle(err_h);
  if (!started) return -1;
  // Stays -1 on a time-out, whatever code the terminated process ends with.
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    // Termination is asynchronous; this waits until the process has really ended.
    WaitForSingleObject(pi.hProcess, INFINITE);
  } else {
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

void StartGate::arrive_and_wait() {
  std::unique_lock lock(m_);
  // With three threads the count goes 2, 1, 0: the first two wait and the third wakes them. The
  // gate then stays open for later arrivals.
  if (--left_ <= 0) {
    open_.notify_all();
    return;
  }
  open_.wait(lock, [this] { return left_ <= 0; });
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + storage::to_utf8(p));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + storage::to_utf8(p));
  out << bytes;
}

}  // namespace testsupport
