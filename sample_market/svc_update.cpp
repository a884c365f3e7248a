/*
 * Answers update requests from a service object held in memory, one for each World. install_update
 * makes that object, files it under the World's address and gives every route handler a shared
 * pointer to it; update_service later finds the same object, so a value set through it shows in
 * the next response. One mutex guards the map of services, and each service has its own for its
 * fields. Getters return copies, so a handler works on a fixed snapshot.
 */
#include "sample_market/svc_update.h"

#include <httplib.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "sample_market/server.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

#ifndef RAON_APP_VERSION
#define RAON_APP_VERSION "2.0.4"
#endif

namespace sample_market {

namespace {

// Upper limit on the buffer of one provider call: a 600,000-byte archive goes out as 262,144,
// 262,144 and 75,712 bytes.
constexpr std::size_t kPiece = 262144;

// One service per market, found by its world (each market owns one). A market built where an
// earlier one lived gets a fresh service when its routes are installed.
std::mutex& registry_mutex() {
  // Allocated once and never deleted, so the mutex stays usable while other static objects are
  // destroyed at exit.
  static auto* m = new std::mutex;
  return *m;
}
std::map<const World*, std::shared_ptr<UpdateService>>& registry() {
  static auto* r = new std::map<const World*, std::shared_ptr<UpdateService>>;
  return *r;
}

void serve_file(const std::filesystem::path& path, httplib::Response& res) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
#ifdef _WIN32
  std::FILE* opened = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* opened = std::fopen(path.c_str(), "rb");
#endif
  // A shared_ptr with its own deleter runs it even for a null pointer, hence the test before
  // fclose.
  auto file = std::shared_ptr<std::FILE>(opened, [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  // The provider's copy of `file` keeps the handle open after serve_file returns, until the
  // response drops the provider.
  res.set_content_provider(static_cast<size_t>(size), "application/zip",
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::vector<char> buf(std::min(length, kPiece));
                             if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
                             const size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
                             // Zero bytes means the file can't supply the size already announced;
                             // returning false ends the transfer.
                             if (n == 0) return false;
                             return sink.write(buf.data(), n);
                           });
}

}  // namespace

UpdateService::UpdateService() : version_file_(sample_version_file(RAON_APP_VERSION)) {}

void UpdateService::set_version_file(std::string body) {
  std::lock_guard lock(mutex_);
  version_file_ = std::move(body);
}

std::string UpdateService::version_file() const {
  std::lock_guard lock(mutex_);
  return version_file_;
}

void UpdateService::set_release(std::optional<UpdateRelease> release) {
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
}

void UpdateService::set_release_maker(std::function<std::optional<UpdateRelease>()> make) {
  std::lock_guard lock(mutex_);
  maker_ = std::move(make);
}

// The maker runs with mutex_ held, so it must not call back into this service, and other calls on
// it wait until it has finished.
std::optional<UpdateRelease> UpdateService::release() {
  std::lock_guard lock(mutex_);
  if (!release_ && maker_) {
    // Taken out before the call, so the maker runs at most once even if it throws or gives
    // nothing. Later requests then find no release until a new one, or a new maker, is set.
    auto make = std::move(maker_);
    maker_ = nullptr;
    try {
      release_ = make();
    } catch (const std::exception&) {
      release_.reset();
    }
  }
  return release_;
}

void UpdateService::set_manual(std::optional<std::string> bytes) {
  std::lock_guard lock(mutex_);
  manual_ = std::move(bytes);
}

std::optional<std::string> UpdateService::manual() const {
  std::lock_guard lock(mutex_);
  return manual_;
}

// Call this after install_update: that call replaces the slot, so a service fetched earlier is not
// the one the routes answer from.
UpdateService& update_service(const SampleMarket& market) {
  std::lock_guard lock(registry_mutex());
  auto& slot = registry()[&market.world()];
  if (!slot) slot = std::make_shared<UpdateService>();
  return *slot;
}

std::string sample_version_file(std::string_view current) {
  // The next version: the last number of `current` plus one.
  std::string next(current);
  // Only the last run of digits changes: "2.0.9" gives "2.0.10", "2.0.4-beta" gives "2.0.5-beta",
  // and "dev", without a digit, gives "dev.1".
  size_t end = next.size();
  while (end > 0 && (next[end - 1] < '0' || next[end - 1] > '9')) --end;
  size_t begin = end;
  while (begin > 0 && next[begin - 1] >= '0' && next[begin - 1] <= '9') --begin;
  if (begin == end) {
    next += ".1";
  } else {
    const unsigned long long n = std::stoull(next.substr(begin, end - begin)) + 1;
    next.replace(begin, end - begin, std::to_string(n));
  }
  nlohmann::ordered_json doc = {
      {"stock",
       {{"version", next},
        {"changes",
         {{{"v", next}, {"t", "[견본] 데모 업데이트 서버의 안내입니다 (실제 새 버전이 아닙니다)"}},
          {{"v", std::string(current)}, {"t", "[견본] 현재 버전의 변경 내용"}}}},
        {"notice", "[견본] 데모 업데이트 서버입니다."}}},
  };
  return doc.dump(2);
}

std::string latest_version_file(std::string_view current) {
  nlohmann::ordered_json doc = {
      {"stock",
       {{"version", std::string(current)},
        {"changes", {{{"v", std::string(current)}, {"t", "[견본] 현재 버전의 변경 내용"}}}},
        {"notice", "[견본] 데모 업데이트 서버입니다."}}},
  };
  return doc.dump(2);
}

void install_update(httplib::Server& server, const World& world, Knobs&) {
  auto service = std::make_shared<UpdateService>();
  {
    std::lock_guard lock(registry_mutex());
    registry()[&world] = service;
  }
  server.Get(wire::route("update", "/versions.json"), [service](const httplib::Request&, httplib::Response& res) {
    res.set_content(service->version_file(), "application/json");
  });
  // The server matches routes as regular expressions against the whole path, so the dot is escaped
  // and this pattern does not also catch the .sig path built from it below.
  const std::string archive = wire::route("update", "/downloads/라온주식프로그램\\.zip");
  server.Get(archive, [service](const httplib::Request&, httplib::Response& res) {
    const auto release = service->release();
    if (!release) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    serve_file(release->archive, res);
  });
  server.Get(archive + "\\.sig", [service](const httplib::Request&, httplib::Response& res) {
    const auto release = service->release();
    if (!release || !release->signature) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(*release->signature, "application/octet-stream");
  });
  server.Get(wire::route("update", "/downloads/사용설명서\\.pdf"),
             [service](const httplib::Request&, httplib::Response& res) {
               const auto manual = service->manual();
               if (!manual) {
                 res.status = 404;
                 res.set_content("not found", "text/plain");
                 return;
               }
               res.set_content(*manual, "application/pdf");
             });
}

}  // namespace sample_market
