#pragma once
// Shared pieces of the maintenance tests: fake installed layouts and release archives, and the
// folder of the test programs.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/archive.h"
#include "maintenance/installed_layout.h"
#include "maintenance/release_signature.h"
#include "maintenance/update.h"
#include "tests/support/test_support.h"

namespace mtest {

namespace fs = std::filesystem;
using maintenance::ArchiveEntry;

inline fs::path program_folder() {
  return maintenance::running_executable().parent_path();
}

#ifdef _WIN32
// The installed executable's name.
inline const std::string kExeName = "raon-stock.exe";

// A program that records its start: it appends "<label>" and a line feed to started.txt in its
// own folder (the recorder program, with its label appended to its bytes).
inline std::string recording_program(const std::string& label) {
  static const std::string recorder = testsupport::read_file(program_folder() / "swap_recorder.exe");
  return recorder + "\nRAON-RECORDER:" + label + "\n";
}
#else
inline const std::string kExeName = "raon-stock";

// A program that records its start: it appends "<label>" and a line feed to started.txt in its
// own folder.
inline std::string recording_program(const std::string& label) {
  return "#!/bin/sh\necho " + label + " >> \"$(dirname \"$0\")/started.txt\"\n";
}
#endif

inline ArchiveEntry file_entry(std::string name, std::string bytes, unsigned mode = 0644) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.bytes = std::move(bytes);
  e.mode = mode;
  return e;
}

inline ArchiveEntry link_entry(std::string name, std::string target) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.kind = ArchiveEntry::Kind::Link;
  e.bytes = std::move(target);
  e.mode = 0777;
  return e;
}

// The entries of a release of `label`: the executable "raon-stock", the internal folder with
// both markers and a version file, and (with `pad_to`) a stored filler that brings the archive
// to that size.
inline std::vector<ArchiveEntry> release_entries(const std::string& label, std::size_t pad_to = 0,
                                                 bool with_internal = true) {
  std::vector<ArchiveEntry> e;
  e.push_back(file_entry(kExeName, recording_program(label), 0755));
  if (with_internal) {
    e.push_back(file_entry("_internal/" + std::string(maintenance::RUNTIME_MARKER), "runtime " + label));
    e.push_back(file_entry("_internal/" + std::string(maintenance::DATA_DEFAULTS_ARCHIVE), "defaults " + label));
    e.push_back(file_entry("_internal/version.txt", label));
  }
  if (pad_to) e.push_back(file_entry("_internal/filler.bin", std::string(pad_to, '\0')));
  return e;
}

// An installed layout in `dir`: the executable recording `label`, _internal with both markers.
inline fs::path make_install(const fs::path& dir, const std::string& label) {
  fs::create_directories(dir / "_internal");
  testsupport::write_file(dir / kExeName, recording_program(label));
  fs::permissions(dir / kExeName, fs::perms(0755), fs::perm_options::replace);
  testsupport::write_file(dir / "_internal" / maintenance::RUNTIME_MARKER, "runtime " + label);
  testsupport::write_file(dir / "_internal" / maintenance::DATA_DEFAULTS_ARCHIVE, "defaults " + label);
  testsupport::write_file(dir / "_internal" / "version.txt", label);
  return dir / kExeName;
}

// The text a step failed with, or nothing when it went through.
template <class Step>
std::optional<std::string> failure_of(Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace mtest
