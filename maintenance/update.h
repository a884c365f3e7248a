#pragma once
// The automatic update, without the screens: the version check, the download with its checks,
// the unpacked tree, the manual and the swap script that replaces the executable and its
// internal folder after the program has ended (update_ui.h asks the user and shows the boxes).
//
// Files in the program folder (the folder of the running executable):
//   _update_new.zip        the downloaded release archive (its signature is fetched beside it)
//   _update_extracted/     the unpack folder
//   _update_apply.sh       the swap script (_update_apply.bat on Windows)
//   사용설명서.pdf          the user manual
//   <executable>.bak, _internal_bak   backups while the script swaps
#include <compare>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace maintenance {

// ---- the maker's update server (the service "update" of platform/sources) -----------------------

std::string VERSION_CHECK_URL();  // /versions.json
std::string UPDATE_ZIP_URL();     // /downloads/라온주식프로그램.zip
std::string UPDATE_SIG_URL();     // the archive's detached signature: UPDATE_ZIP_URL() + ".sig"
std::string UPDATE_MANUAL_URL();  // /downloads/사용설명서.pdf

inline constexpr double VERSION_CHECK_TIMEOUT_SECONDS = 5;
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 60;
inline constexpr double MANUAL_TIMEOUT_SECONDS = 30;
inline constexpr std::uint64_t MIN_ARCHIVE_BYTES = 31457280;  // 30 MiB: anything smaller is no release
inline constexpr std::size_t MANUAL_MIN_BYTES = 10240;        // a manual must be larger than this

// ---- versions -----------------------------------------------------------------------------------

// A version number: the runs of decimal digits of a text, compared as whole numbers element by
// element; a proper prefix is smaller ("1.3.10" > "1.3.9" > "1.3"). Any length of digits.
class Version {
 public:
  Version() = default;
  explicit Version(std::vector<std::string> numbers) : numbers_(std::move(numbers)) {}
  const std::vector<std::string>& numbers() const { return numbers_; }  // without leading zeros
  bool empty() const { return numbers_.empty(); }
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const = default;

 private:
  std::vector<std::string> numbers_;
};

// "1.3.10" -> (1, 3, 10); "2.1-beta" -> (2, 1); "" -> ().
Version _ver(std::string_view text);

// The change summary of the update question, from the version file's "stock" object: the lines
// "• v{v}: {t}" of the changes newer than `current`, in file order, under "[바뀐 내용]", at most
// `limit` of them and then "  …외 {n}건"; without any, the "notice" text (or "").
std::string _change_lines(const nlohmann::json& stock, const std::string& current, std::size_t limit = 6);

struct UpdateOffer {
  std::string latest;   // "stock"."version"
  std::string message;  // the question's text
};
// The offer of a parsed version file, or nothing when it names no newer version (or no "stock").
std::optional<UpdateOffer> update_offer(const nlohmann::json& version_file, const std::string& current);
// Fetches the version file (5 s) and gives its offer; any failure gives nothing, silently.
std::optional<UpdateOffer> fetch_update_offer(const std::string& current);

// ---- paths ----------------------------------------------------------------------------------------

struct UpdatePaths {
  std::filesystem::path program_dir;
  std::filesystem::path executable;        // the running executable
  std::filesystem::path internal_dir;      // program_dir/_internal
  std::filesystem::path archive;           // _update_new.zip
  std::filesystem::path extracted;         // _update_extracted
  std::filesystem::path script;            // _update_apply.sh / .bat
  std::filesystem::path manual;            // 사용설명서.pdf
  std::filesystem::path new_executable;    // extracted / executable's file name
  std::filesystem::path new_internal_dir;  // extracted / _internal

  static UpdatePaths for_executable(const std::filesystem::path& executable);
};

// ---- the download (worker thread) ----------------------------------------------------------------

// The size checks of a finished download. Throws std::runtime_error with the interruption text
// when a length was announced, the body was not content-encoded and the count differs; with the
// size text below 30 MiB.
void _check_download_size(std::uint64_t total, std::optional<std::uint64_t> announced, bool encoded);

// Throws std::runtime_error saying why a release whose signature names `signed_version` is not
// installed in a program of version `current` that was offered `offered`: another version than
// the offer (an old release replayed under a new offer), or one not newer than the running one.
void _check_release_version(const std::string& signed_version, const std::string& offered, const std::string& current);

// Downloads the release archive and its signature, checks size, authenticity (against
// update_public_key()) and the signed version (_check_release_version), clears a leftover
// unpack folder, unpacks the archive and deletes it. Throws an exception whose text says what
// failed (the files are left for _remove_download).
void _download_update(const UpdatePaths& paths, const std::string& offered, const std::string& current);

// ---- after the download (UI thread) --------------------------------------------------------------

// Deletes the archive (and its partial download) and the unpack folder where they exist.
void _remove_download(const UpdatePaths& paths);
// The unpacked tree holds the executable under the running one's file name and a complete
// internal folder.
bool _unpacked_tree_complete(const UpdatePaths& paths);
// Fetches the manual (30 s) and replaces `manual_path` with it when the answer is a success
// larger than 10,240 bytes. Never fails.
void _update_manual_quietly(const std::filesystem::path& manual_path);

// Steps after the download (download_error: the text of its failure, if it failed): on a
// download failure, or an incomplete unpacked tree, cleans up and throws std::runtime_error with
// the text of the "업데이트 실패" box; otherwise refreshes the manual and writes the swap script
// (ready to start it).
void _finish_download(const UpdatePaths& paths, const std::optional<std::string>& download_error);

// ---- the swap script -----------------------------------------------------------------------------

// The script's text. Arguments: 1 the executable, 2 the new executable, 3 the internal folder,
// 4 the new internal folder, 5 the unpack folder (on Linux 6, optional: the program's process
// id, waited for). A pause lasts `pause_seconds` (Windows: pings of the local host, about one
// second each). Windows: ASCII with CR LF line ends.
std::string swap_script_text(double pause_seconds = 1.0);
namespace detail {
// Both systems' scripts, whichever system runs (swap_script_text picks the running one's).
std::string posix_swap_script(double pause_seconds);
std::string windows_swap_script(double pause_seconds);
}  // namespace detail
// Writes the script to `path` (replacing it). Throws std::runtime_error (Korean).
void write_swap_script(const std::filesystem::path& path, double pause_seconds = 1.0);
// Starts the written script detached from this process (its own session, no console window),
// in the program folder, with this process's environment. Throws std::runtime_error (Korean).
void start_swap_script(const UpdatePaths& paths);

}  // namespace maintenance
