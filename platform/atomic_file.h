#pragma once
// Whole-file replacement that never leaves a half-written file: the bytes go to a temporary
// file in the same folder, are flushed to disk, and the temporary file is renamed over the
// target. A crash or a failure at any point leaves the old file as it was.
//
// A target that is a symbolic link (a list kept in a synced folder) is written through: the
// link stays and the file it points to is replaced, with the temporary file in that file's folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace atomic_file {

// Replaces (or creates) `path` with `bytes`. An existing file keeps its permission bits.
// Throws std::runtime_error with a Korean text naming the file when it cannot be written;
// the temporary file is removed then.
void write(const std::filesystem::path& path, std::string_view bytes);

// The same for a file only its owner may read: created (or left) with mode 0600, whatever the
// old file's bits were. On Windows the same as write().
void write_private(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files ("<name>.tmp-<pid>-<n>") that a killed writer left in `dir` (not
// in its sub-folders): those of a process that no longer runs, and any older than a day (a
// process id may have been reused). A temporary file of a running process is kept. Never
// throws; returns how many were removed.
std::size_t remove_stale_temps(const std::filesystem::path& dir);

// The whole file, or nullopt when it does not exist or cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace atomic_file
