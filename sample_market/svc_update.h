#pragma once
// The maker's update server under "/update": the version file /versions.json, the release
// archive /downloads/라온주식프로그램.zip with its signature file (….zip.sig: the version and the
// archive's SHA-256, signed; see maintenance/release_signature.h) and the user
// manual /downloads/사용설명서.pdf.
//
// Each sample market has its own update service. The version file is a sample one that names the
// version after the program's own; the archive, its signature and the manual exist only once a
// test (or the demo) has set them.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace sample_market {

class World;
class Knobs;
class SampleMarket;

struct UpdateRelease {
  std::filesystem::path archive;         // served as the release archive, read at each request
  std::optional<std::string> signature;  // served as the .sig file; nothing answers 404
};

class UpdateService {
 public:
  UpdateService();

  void set_version_file(std::string body);
  std::string version_file() const;

  void set_release(std::optional<UpdateRelease> release);
  // Makes the release at the first request for it while none is set (the demo builds its
  // release only when someone asks for it); what it gives is kept.
  void set_release_maker(std::function<std::optional<UpdateRelease>()> make);
  std::optional<UpdateRelease> release();

  void set_manual(std::optional<std::string> bytes);
  std::optional<std::string> manual() const;

 private:
  mutable std::mutex mutex_;
  std::string version_file_;
  std::optional<UpdateRelease> release_;
  std::function<std::optional<UpdateRelease>()> maker_;
  std::optional<std::string> manual_;
};

// The update service of a running (or constructed) sample market.
UpdateService& update_service(const SampleMarket& market);

// A sample version file: "stock" names the version after `current` (last number plus one) with
// two sample change lines, one of them for `current` itself, and a notice.
std::string sample_version_file(std::string_view current);

// A version file that names `current` itself: the program is up to date.
std::string latest_version_file(std::string_view current);

void install_update(httplib::Server& server, const World& world, Knobs& knobs);

}  // namespace sample_market
