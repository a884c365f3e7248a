#pragma once
// Whole-file replacement that never leaves a half-written file: the bytes go to a temporary
// file in the same folder, are flushed to disk, and the temporary file is renamed over the
// target. A crash or a failure at any point leaves the old file as it was.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace atomic_file {

// Replaces (or creates) `path` with `bytes`. An existing file keeps its permission bits.
// Throws std::runtime_error with a Korean text naming the file when it cannot be written;
// the temporary file is removed then.
void write(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or nullopt when it does not exist or cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace atomic_file
