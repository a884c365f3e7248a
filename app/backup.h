#pragma once
// Settings backup and restore: the holdings list, the watchlist and the brokerage settings in
// one zip archive, each under its bare name. The password file is never part of it.
#include <array>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// BACKUP_FILES: entry names in archive order.
inline constexpr std::array<std::string_view, 3> BACKUP_FILES = {"보유종목.csv", "관심종목.csv", "토스api_설정.json"};

// Place on disk of a backup entry: HOLDINGS_PATH, WATCHLIST_PATH or SHARED_CONFIG_PATH.
// Throws std::out_of_range for any other name.
std::filesystem::path _backup_source_path(std::string_view name);

// Maps an entry name to its place on disk (tests point it at a scratch folder).
using BackupPathFn = std::function<std::filesystem::path(std::string_view)>;

// "주식프로그램_설정백업_YYYYMMDD.zip" for a local date.
std::string backup_file_name(const std::tm& local_date);
// The same for today's local date.
std::string suggested_backup_name();

// Entry names, in BACKUP_FILES order, whose file exists.
std::vector<std::string> existing_backup_entries(const BackupPathFn& path_of = _backup_source_path);

// Writes the zip (deflate, bare entry names, bytes unchanged) and replaces zip_path atomically.
// Throws std::runtime_error with a Korean text.
void write_backup(const std::filesystem::path& zip_path, const std::vector<std::string>& names,
                  const BackupPathFn& path_of = _backup_source_path);

// The three files are small: a larger entry (declared or inflated) or archive is no backup of
// ours and is refused before it can fill the memory.
inline constexpr std::size_t MAX_BACKUP_ENTRY_BYTES = 4u * 1024u * 1024u;
inline constexpr std::size_t MAX_BACKUP_ARCHIVE_BYTES = 32u * 1024u * 1024u;

struct RestoreEntry {
  std::string name;   // one of BACKUP_FILES
  std::string bytes;  // the entry's content
};

// The entries of the archive whose name equals a BACKUP_FILES name exactly, in archive order.
// Entries under a folder or with other names are skipped. Throws std::runtime_error with a
// Korean text when the file cannot be read or is no zip archive.
std::vector<RestoreEntry> read_backup(const std::filesystem::path& zip_path);

// Creates the target's folder when missing and replaces the target file atomically. The target
// is always path_of(entry.name); nothing else is written. The brokerage settings are written
// owner-only, with a plain secret protected. Throws std::runtime_error (Korean).
void restore_entry(const RestoreEntry& entry, const BackupPathFn& path_of = _backup_source_path);

}  // namespace app
