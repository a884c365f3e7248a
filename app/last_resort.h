#pragma once
// The last-resort handler around creating the main window and running its event loop.
#include <filesystem>
#include <functional>

namespace app {

// Runs body and returns its result. An error escaping it is written in full to err_path
// (replacing the file), then the box "실행 오류" names that file; the result is then 1.
// A failure of the box itself is ignored.
int run_with_last_resort_handler(const std::function<int()>& body, const std::filesystem::path& err_path);

}  // namespace app
