#pragma once
// Where the program keeps its files.
//
// Program folder (BASE_DIR): the folder of the running executable. Shipped data files, caches,
// logs and reports live there.
//
// Per-user root: LOCALAPPDATA when set and non-empty; otherwise, on Linux, XDG_DATA_HOME (or
// $HOME/.local/share); otherwise the program folder. Under it:
//   root/라온마루                     shared_config_dir()  brokerage settings 토스api_설정.json
//   root/라온마루/주식프로그램        stock_shared_dir()   보유종목.csv, 관심종목.csv
//   root/라온마루/주식                auth_dir()           app_auth.dat (or the program folder, see init)
//
// All names are UTF-8; paths are std::filesystem::path (built with u8path on Windows).
// The accessors are safe on any thread. Until init() runs they follow the current environment;
// init() fixes them for the run.
#include <filesystem>
#include <string>
#include <string_view>

namespace storage {

std::filesystem::path base_dir();
std::filesystem::path user_root();
std::filesystem::path shared_config_dir();   // root/라온마루
std::filesystem::path stock_shared_dir();    // root/라온마루/주식프로그램
std::filesystem::path holdings_path();       // stock_shared_dir()/보유종목.csv
std::filesystem::path watchlist_path();      // stock_shared_dir()/관심종목.csv
std::filesystem::path shared_config_path();  // shared_config_dir()/토스api_설정.json
std::filesystem::path auth_dir();
std::filesystem::path auth_path();  // auth_dir()/app_auth.dat

// A file in the program folder (shipped data, caches, logs, reports): base_dir()/name.
std::filesystem::path program_file(std::string_view name);

// Start-up: fixes the per-user folders from the environment, copies the legacy stock lists
// (_migrate_stock_csvs_to_shared_dir) and resolves the password folder
// (_move_auth_file_to_shared). Never throws. May run again (tests change the environment).
void init();

// Copies 보유종목.csv and 관심종목.csv from the program folder into stock_shared_dir() when the
// destination does not exist yet, keeping the modification time; the old files stay. A folder
// that cannot be created or a copy that fails leaves the legacy file where it is (the next start
// tries again) and is otherwise silent.
void _migrate_stock_csvs_to_shared_dir();

// Creates root/라온마루/주식, copies a legacy app_auth.dat from the program folder into it when
// it holds none, and fixes auth_dir(): that folder, or the program folder for the whole run when
// either step fails with a file-system error (silently).
void _move_auth_file_to_shared();

// UTF-8 text of a path (for messages) and a path from UTF-8 text.
std::string to_utf8(const std::filesystem::path& p);
std::filesystem::path from_utf8(std::string_view text);

// Tests: run the program as if its executable lived in `dir` (an empty path restores the real one).
void set_base_dir_for_tests(const std::filesystem::path& dir);

namespace detail {
// Forgets what init() fixed, so the accessors follow the environment again.
void reset();
// The folder set_base_dir_for_tests gave (empty: the executable's own).
std::filesystem::path base_dir_override();
}  // namespace detail

}  // namespace storage
