#include "programs/raon_stock/update_demo.h"

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "maintenance/archive.h"
#include "maintenance/installed_layout.h"
#include "maintenance/release_signature.h"
#include "maintenance/update.h"
#include "platform/atomic_file.h"
#include "sample_market/server.h"
#include "sample_market/svc_update.h"
#include "ui_common/app_config.h"

namespace fs = std::filesystem;

namespace maintenance {

void serve_demo_update(sample_market::SampleMarket& market, bool offer_newer) {
  serve_demo_update(market, running_executable(), offer_newer);
}

void serve_demo_update(sample_market::SampleMarket& market, const fs::path& exe, bool offer_newer) {
  const SigningKey key = generate_signing_key();
  set_update_public_key(key.public_hex);
  auto& service = sample_market::update_service(market);
  if (!offer_newer) {
    // The demo asks nothing at start unless the update flow is what the user wants to see.
    service.set_version_file(sample_market::latest_version_file(ui::APP_VERSION));
    return;
  }
  service.set_version_file(sample_market::sample_version_file(ui::APP_VERSION));
  if (!is_installed_layout(exe)) return;  // the development version offers no download

  const UpdatePaths paths = UpdatePaths::for_executable(exe);
  if (auto manual = atomic_file::read(paths.manual)) service.set_manual(std::move(*manual));
  // Signed as the version the market's version file offers, as the maker signs each release.
  const auto file = nlohmann::json::parse(service.version_file(), nullptr, false);
  const nlohmann::json* stock = file.is_object() && file.contains("stock") ? &file["stock"] : nullptr;
  if (!stock || !stock->is_object() || !stock->contains("version") || !(*stock)["version"].is_string()) return;
  const std::string version = (*stock)["version"].get<std::string>();
  service.set_release_maker(
      [paths, version, private_pem = key.private_pem]() -> std::optional<sample_market::UpdateRelease> {
        // One file per user, rewritten by every demo run, so that demo releases do not pile up.
        std::error_code ec;
#ifdef _WIN32
        const fs::path zip = fs::temp_directory_path(ec) / "raon-demo-release.zip";  // a per-user folder there
#else
        const fs::path zip = fs::temp_directory_path(ec) / ("raon-demo-release-" + std::to_string(::getuid()) + ".zip");
#endif
        if (ec) return std::nullopt;
        ArchiveEntry program;
        program.name = paths.executable.filename().string();
        program.source = paths.executable;
        program.mode = 0755;
        std::vector<ArchiveEntry> entries = {program};
        for (auto& e : folder_entries(paths.internal_dir, std::string(INTERNAL_DIR_NAME) + "/"))
          entries.push_back(std::move(e));
        write_archive(zip, entries);
        return sample_market::UpdateRelease{zip, sign_release(zip, version, private_pem)};
      });
}

}  // namespace maintenance
