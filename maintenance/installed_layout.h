#pragma once
// The installed program's layout, the one the automatic update replaces:
//
//   <program folder>/raon-stock          the executable (any file name; the update keeps it)
//   <program folder>/_internal/          shared libraries, Qt plugins, fonts, data defaults
//   <program folder>/_internal/<RUNTIME_MARKER>       the Qt core library: without it nothing runs
//   <program folder>/_internal/<DATA_DEFAULTS_ARCHIVE> the shipped data files' defaults
//
// A program whose folder has no such internal folder runs from a build tree: the development
// version, which never updates itself.
#include <filesystem>
#include <string>
#include <vector>

namespace maintenance {

inline constexpr const char* INTERNAL_DIR_NAME = "_internal";
#ifdef _WIN32
inline constexpr const char* RUNTIME_MARKER = "Qt6Core.dll";
#else
inline constexpr const char* RUNTIME_MARKER = "libQt6Core.so.6";
#endif
// A zip of the data files that ship beside the program (관심업종.csv, ...), as released.
inline constexpr const char* DATA_DEFAULTS_ARCHIVE = "raon_data_defaults.zip";

// The running executable (/proc/self/exe; GetModuleFileNameW on Windows).
std::filesystem::path running_executable();

// Whether `executable` sits in an installed layout: its folder holds the internal folder with
// both marker files.
bool is_installed_layout(const std::filesystem::path& executable);
bool running_as_installed();

// Whether `internal_dir` holds both marker files (a complete internal folder).
bool internal_dir_complete(const std::filesystem::path& internal_dir);

// Copies each data file of the defaults archive into `program_dir` when the folder has no file
// of that name yet, so that a program unpacked from a release archive (executable and internal
// folder only) starts with the shipped data, and a file the user edited is never replaced.
// Returns the names it wrote. Never throws; a missing archive writes nothing.
std::vector<std::string> provide_data_defaults(const std::filesystem::path& program_dir);

// The qt.conf text of an installed program: Qt's plugins and translations in the internal folder.
std::string installed_qt_conf();
// Writes that qt.conf beside the executable unless it is already there with that text (Qt reads
// it from the executable's folder). Returns whether the file holds it now. Never throws.
bool provide_qt_conf(const std::filesystem::path& program_dir);

}  // namespace maintenance
