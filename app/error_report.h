#pragma once
// The report of the last-resort handler: what went wrong (kind, message, nested causes) and
// the chain of calls at the throw, written to 에러로그.txt in the program folder.
#include <filesystem>
#include <string>
#include <vector>

namespace app {

// Report of the exception being handled; call it inside a catch block.
std::string describe_current_exception();

// Replaces the file with the report (UTF-8, atomically). Throws on a write error.
void write_error_log(const std::filesystem::path& path, const std::string& report);

// "에러로그.txt" in the program folder.
std::filesystem::path error_log_path();

namespace detail {
inline constexpr int kMaxThrowFrames = 64;
// Return addresses recorded at the latest throw on this thread, innermost first; empty when
// the latest throw was of another object (object == nullptr accepts any).
std::vector<void*> throw_frames(const void* object);
}  // namespace detail

}  // namespace app
