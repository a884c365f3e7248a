// The download of the release archive and what follows it: size checks, authenticity, unpacking,
// the unpacked tree, the manual.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

#include "maintenance/update.h"
#include "platform/sources.h"
#include "programs/raon_stock/update_demo.h"
#include "sample_market/server.h"
#include "sample_market/svc_update.h"
#include "tests/maintenance/fixtures.h"
#include "tests/support/loopback_server.h"
#include "ui_common/app_config.h"

namespace fs = std::filesystem;
using maintenance::UpdatePaths;

namespace {

// Just over the minimum, so that the size check passes and a test reaches the step it is about.
constexpr std::size_t kReleaseSize = maintenance::MIN_ARCHIVE_BYTES + 4096;
// The version the release is offered and signed as, and the version that runs.
constexpr const char* kOffered = "2.0.5";
constexpr const char* kCurrent = "2.0.4";

// Gives the failure text, or nullopt when the download went through. Passing nullopt on to
// finish() therefore means a good download.
std::optional<std::string> download(const UpdatePaths& paths, const std::string& offered = kOffered,
                                    const std::string& current = kCurrent) {
  return mtest::failure_of([&] { maintenance::_download_update(paths, offered, current); });
}
std::optional<std::string> finish(const UpdatePaths& paths, const std::optional<std::string>& download_error) {
  return mtest::failure_of([&] { maintenance::_finish_download(paths, download_error); });
}

TEST(DownloadSize, AnnouncedLengthAndSizeChecks) {
  struct Case {
    std::uint64_t total;
    std::optional<std::uint64_t> announced;
    bool encoded;
    std::optional<std::string> failure;
  };
  // Two checks are at work. The announced length counts when the transfer is not encoded, as an
  // encoded one announces the compressed size; that is why 39000000 of 40000000 fails plain and
  // passes encoded. The minimum holds in both cases: 30 * 1024 * 1024 = 31457280 bytes is the
  // smallest size accepted, and one byte less is refused.
  const Case cases[] = {
      {39'000'000, 40'000'000, false, "다운로드가 중간에 끊겼습니다 (39000000/40000000바이트)"},
      {39'000'000, 40'000'000, true, std::nullopt},
      {40'000'000, 40'000'000, false, std::nullopt},
      {39'000'000, std::nullopt, false, std::nullopt},
      {31'457'280, std::nullopt, false, std::nullopt},
      {31'457'279, std::nullopt, false, "다운로드된 파일 크기가 비정상적으로 작습니다 (31457279바이트)"},
      {20'000'000, 20'000'000, false, "다운로드된 파일 크기가 비정상적으로 작습니다 (20000000바이트)"},
      {20'000'000, 40'000'000, true, "다운로드된 파일 크기가 비정상적으로 작습니다 (20000000바이트)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mtest::failure_of([&] { maintenance::_check_download_size(c.total, c.announced, c.encoded); }), c.failure)
        << c.total;
}

// A signed release archive of a fake newer version, made once: building and signing 30 MiB
// takes a moment.
struct Release {
  testsupport::TempDir dir;
  fs::path zip;
  std::string signature;
  maintenance::SigningKey key;
};

// Built on the first call and shared by the tests that follow. The object is not deleted, so the
// reference stays valid until the process ends.
const Release& release() {
  static Release* r = [] {
    auto* r = new Release;
    r->zip = r->dir / "release.zip";
    maintenance::write_archive(r->zip, mtest::release_entries("new", kReleaseSize));
    r->key = maintenance::generate_signing_key();
    // The signature covers the finished file together with the version, so the archive has to be
    // written before this.
    r->signature = maintenance::sign_release(r->zip, kOffered, r->key.private_pem);
    return r;
  }();
  return *r;
}

// An installed program in a scratch folder, the sample market as update server, the release's
// key trusted.
class UpdateDownload : public ::testing::Test {
 protected:
  // The market has to run before its address is handed out. The trusted key is global state and is
  // set anew for each test, because one test clears it and would otherwise leave it empty for
  // those after it.
  void SetUp() override {
    market.start();
    sources::point_all_at(market.address());
    maintenance::set_update_public_key(release().key.public_hex);
    paths = UpdatePaths::for_executable(mtest::make_install(dir / "program", "old"));
  }

  sample_market::UpdateService& service() { return sample_market::update_service(market); }
  void serve(const fs::path& zip, std::optional<std::string> signature) {
    service().set_release(sample_market::UpdateRelease{zip, std::move(signature)});
  }
  // A copy of a release file with entries of our own, signed with the release's key.
  fs::path signed_archive(const std::string& name, const std::vector<maintenance::ArchiveEntry>& entries) {
    // A valid signature gets these archives past the authenticity check, so the test sees how the
    // later steps treat the contents.
    const fs::path zip = dir / name;
    maintenance::write_archive(zip, entries);
    serve(zip, maintenance::sign_release(zip, kOffered, release().key.private_pem));
    return zip;
  }

  testsupport::TempDir dir;
  sample_market::SampleMarket market;
  UpdatePaths paths;
};

TEST_F(UpdateDownload, AuthenticReleaseIsUnpackedAndReady) {
  serve(release().zip, release().signature);
  EXPECT_EQ(download(paths), std::nullopt);
  EXPECT_FALSE(fs::exists(paths.archive));
  EXPECT_EQ(testsupport::read_file(paths.new_internal_dir / "version.txt"), "new");
  EXPECT_TRUE(maintenance::_unpacked_tree_complete(paths));
  // The executable keeps its permission bits.
  EXPECT_NE(fs::status(paths.new_executable).permissions() & fs::perms::owner_exec, fs::perms::none);

  // Ready: the swap script is written beside the program.
  EXPECT_EQ(finish(paths, std::nullopt), std::nullopt);
  EXPECT_EQ(testsupport::read_file(paths.script), maintenance::swap_script_text());
#ifdef _WIN32
  EXPECT_EQ(paths.script.filename(), "_update_apply.bat");
#else
  EXPECT_EQ(paths.script.filename(), "_update_apply.sh");
#endif
}

TEST_F(UpdateDownload, TamperedOrUnsignedArchivesAreNotAuthentic) {
  const fs::path tampered = dir / "tampered.zip";
  fs::copy_file(release().zip, tampered);
  {
    std::string bytes = testsupport::read_file(tampered);
    bytes[bytes.size() / 2] ^= 0x01;  // inside the filler: the zip itself stays readable
    testsupport::write_file(tampered, bytes);
  }
  // Its signature will be well formed and match the file, but come from a key that is not trusted.
  const maintenance::SigningKey stranger = maintenance::generate_signing_key();
  struct Case {
    fs::path zip;
    std::optional<std::string> signature;
    const char* reason;
  };
  const Case cases[] = {
      {tampered, release().signature, "서명이 맞지 않습니다"},
      {release().zip, std::nullopt, "서명 파일이 없습니다"},
      {release().zip, std::string(64, '\0'), "형식이 올바르지 않습니다"},
      {release().zip, std::string("short"), "형식이 올바르지 않습니다"},
      {release().zip, maintenance::sign_release(release().zip, kOffered, stranger.private_pem), "서명이 맞지 않습니다"},
  };
  for (const auto& c : cases) {
    serve(c.zip, c.signature);
    const auto failure = download(paths);
    ASSERT_TRUE(failure) << c.reason;
    EXPECT_EQ(failure->find("업데이트 파일이 정품이 아닙니다"), 0u) << *failure;
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(paths.extracted)) << "unpacked before the check";
  }
  // A build without the maker's key trusts nothing.
  maintenance::set_update_public_key("");
  // The file and its signature are both good here, so the refusal is due to the empty key alone.
  serve(release().zip, release().signature);
  const auto failure = download(paths);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("정품인지 확인할 수 없습니다"), std::string::npos) << *failure;

  // The failure box removes the download.
  EXPECT_TRUE(fs::exists(paths.archive));
  const auto text = finish(paths, failure);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "새 버전을 내려받지 못했습니다.\n(" + *failure + ")\n\n홈페이지에서 직접 다운로드해주세요.");
  EXPECT_FALSE(fs::exists(paths.archive));
}

// Whoever controls the update host can serve any release the maker ever signed: only one signed
// as the offered version, and newer than the running one, is installed.
TEST_F(UpdateDownload, OlderOrOtherVersionsSignedByTheMakerAreRefused) {
  const fs::path old_zip = dir / "old.zip";
  // Full size and, in each case below, properly signed, which leaves the version as the ground for
  // refusal.
  maintenance::write_archive(old_zip, mtest::release_entries("old release", kReleaseSize));
  const std::string& pem = release().key.private_pem;
  struct Case {
    const char* name;
    fs::path zip;
    std::string signed_as, offered, current;
    const char* reason;  // nullptr: installed
  };
  // Two rules are at work: the signed version must equal the offered one, and it must be newer
  // than the running one. A replayed 2.0.3 offered as 2.0.5 breaks the first; 2.0.4 offered as
  // 2.0.4 over a running 2.0.4 meets the first and breaks the second. Parts compare as numbers:
  // 1.3.10 beats 1.3.9 since 10 > 9, while as text it would sort lower.
  const Case cases[] = {
      {"old release replayed under a newer offer", old_zip, "2.0.3", "2.0.5", "2.0.4",
       "안내된 새 버전(2.0.5)과 다릅니다"},
      {"the running version again", old_zip, "2.0.4", "2.0.4", "2.0.4", "더 오래된 버전은 설치하지 않습니다"},
      {"an older version offered as such", old_zip, "2.0.3", "2.0.3", "2.0.4", "더 오래된 버전은 설치하지 않습니다"},
      {"last release replayed once it runs", release().zip, "2.0.5", "2.0.6", "2.0.5",
       "안내된 새 버전(2.0.6)과 다릅니다"},
      {"the offered newer release", release().zip, "2.0.5", "2.0.5", "2.0.4", nullptr},
      {"1.3.10 is newer than 1.3.9", release().zip, "1.3.10", "1.3.10", "1.3.9", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case. Without it the tree unpacked by one accepted release would still
    // be there and could make the next case's completeness check pass.
    maintenance::_remove_download(paths);
    serve(c.zip, maintenance::sign_release(c.zip, c.signed_as, pem));
    const auto failure = download(paths, c.offered, c.current);
    if (!c.reason) {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_TRUE(maintenance::_unpacked_tree_complete(paths));
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
    EXPECT_NE(failure->find("받은 업데이트 파일의 버전(" + c.signed_as + ")"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(paths.extracted)) << "unpacked before the check";
  }

  // The version line of a valid signature file cannot be edited to fit the offer.
  std::string edited = maintenance::sign_release(old_zip, "2.0.3", pem);
  // 13 is the length of version=2.0.3, and the new text has the same length. The edited version
  // agrees with the offer, so what stops it is the signature, which covers the version line too.
  edited.replace(edited.find("version=2.0.3"), 13, "version=2.0.5");
  serve(old_zip, edited);
  const auto failure = download(paths);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("서명이 맞지 않습니다"), std::string::npos) << *failure;
}

TEST_F(UpdateDownload, ArchiveWithoutInternalFolderIsIncompleteAndLeavesNothing) {
  // The archive is genuine and large enough, so the download step has no objection; the gap shows
  // up in finish(), which checks the tree.
  signed_archive("no-internal.zip", mtest::release_entries("new", kReleaseSize, /*with_internal=*/false));
  ASSERT_EQ(download(paths), std::nullopt);
  ASSERT_TRUE(fs::exists(paths.extracted));
  const auto text = finish(paths, std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "받은 파일이 불완전해 업데이트를 진행할 수 없습니다(내려받기가 중간에 끊겼을 수 있습니다).\n"
            "잠시 후 다시 시도하거나, 홈페이지에서 직접 다운로드해주세요.");
  EXPECT_FALSE(fs::exists(paths.extracted));
  // No script is written, so there is nothing that could swap in the incomplete tree.
  EXPECT_FALSE(fs::exists(paths.script));
}

TEST_F(UpdateDownload, InternalFolderWithoutAMarkerIsIncomplete) {
  auto entries = mtest::release_entries("new", kReleaseSize);
  // Takes out a single marker and leaves the rest of _internal, which shows that the presence of
  // the folder does not suffice.
  std::erase_if(entries, [](const auto& e) { return e.name.ends_with(maintenance::DATA_DEFAULTS_ARCHIVE); });
  signed_archive("one-marker.zip", entries);
  ASSERT_EQ(download(paths), std::nullopt);
  EXPECT_TRUE(finish(paths, std::nullopt));
  EXPECT_FALSE(fs::exists(paths.extracted));
}

TEST_F(UpdateDownload, PathEscapingEntryIsRefusedAndNothingLandsOutside) {
  auto entries = mtest::release_entries("new", kReleaseSize);
  // From the unpack folder this path goes into _internal and up two levels, and so ends one folder
  // above where it started. It stands last, after entries that are fine.
  entries.push_back(mtest::file_entry("_internal/../../escaped.txt", "outside"));
  signed_archive("escaping.zip", entries);
  const auto failure = download(paths);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("상위 폴더(..)로 나가는 경로"), std::string::npos) << *failure;
  EXPECT_FALSE(fs::exists(paths.program_dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_TRUE(finish(paths, failure));
  EXPECT_FALSE(fs::exists(paths.extracted));
}

TEST_F(UpdateDownload, LeftoverUnpackFolderIsClearedFirst) {
  // A file left by an earlier run would otherwise end up mixed into the new version.
  fs::create_directories(paths.extracted / "_internal");
  testsupport::write_file(paths.extracted / "_internal" / "stale.txt", "old run");
  serve(release().zip, release().signature);
  ASSERT_EQ(download(paths), std::nullopt);
  EXPECT_FALSE(fs::exists(paths.extracted / "_internal" / "stale.txt"));
}

TEST_F(UpdateDownload, ServerFailuresAreFailures) {
  EXPECT_TRUE(download(paths));  // no release: 404
  serve(release().zip, release().signature);
  // The 1 limits the fault to one answer. That is enough to fail the download, so a failed request
  // is not quietly repeated.
  market.knobs().add_fault({"/update/downloads", sample_market::FaultKind::Http5xx, 1});
  const auto failure = download(paths);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("503"), std::string::npos) << *failure;
}

TEST_F(UpdateDownload, ManualReplacedOnlyByALargerAnswer) {
  testsupport::write_file(paths.manual, "old manual");
  // 10240 bytes is exactly 10 KiB and still too small; the size that does replace the manual
  // further down is one byte more.
  service().set_manual(std::string(10240, 'm'));
  maintenance::_update_manual_quietly(paths.manual);
  EXPECT_EQ(testsupport::read_file(paths.manual), "old manual");

  service().set_manual(std::nullopt);  // 404
  maintenance::_update_manual_quietly(paths.manual);
  EXPECT_EQ(testsupport::read_file(paths.manual), "old manual");

  service().set_manual(std::string(10241, 'm'));
  market.knobs().add_fault({"/update/downloads", sample_market::FaultKind::Http5xx, 1});
  maintenance::_update_manual_quietly(paths.manual);
  EXPECT_EQ(testsupport::read_file(paths.manual), "old manual");
  maintenance::_update_manual_quietly(paths.manual);
  EXPECT_EQ(testsupport::read_file(paths.manual), std::string(10241, 'm'));

  market.stop();
  maintenance::_update_manual_quietly(paths.manual);  // no server: nothing happens
  EXPECT_EQ(testsupport::read_file(paths.manual).size(), 10241u);
  // Nothing is left beside the manual by the refused answers.
  std::vector<std::string> names;
  // Looks for names that begin with the manual's, which would catch a temporary file named after
  // it with an added ending.
  for (const auto& e : std::filesystem::directory_iterator(paths.manual.parent_path()))
    if (e.path().filename().string().starts_with(paths.manual.filename().string()))
      names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{paths.manual.filename().string()});
}

// ---- transfers the sample market does not make: a scripted server on loopback ------------------

std::string gzip(const std::string& data) {
  z_stream zs{};
  // 15 + 16 asks zlib for the largest window with a gzip header and trailer, the format that
  // Content-Encoding: gzip names; plain 15 would give a zlib stream.
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() needs the initialised stream. Its result is large enough for the one deflate()
  // call with Z_FINISH to take in everything.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

class ScriptedUpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/downloads/.*\\.sig", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(release().signature, "application/octet-stream");
    });
    server.start();
    sources::set("update", server.base());
    maintenance::set_update_public_key(release().key.public_hex);
    paths = UpdatePaths::for_executable(mtest::make_install(dir / "program", "old"));
  }

  // Zeros: `sent` bytes of a body announced as `announced` bytes, then the connection closes.
  void serve_zeros(std::size_t announced, std::size_t sent) {
    // Captured by value, since the handler runs when the request comes, after this function has
    // returned.
    server.server().Get("/downloads/.*\\.zip", [=](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(announced, "application/zip",
                               [sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                 static const std::string zeros(262144, '\0');
                                 // Returning false ends the transfer early; with `sent` equal to
                                 // `announced` the body is complete before this is reached.
                                 if (offset >= sent) return false;
                                 // At most 256 KiB at a time and not past `sent`: for 39000000,
                                 // 148 full chunks make 38797312 and the last holds 202688.
                                 const size_t n = std::min({length, zeros.size(), sent - offset});
                                 return sink.write(zeros.data(), n);
                               });
    });
  }

  testsupport::TempDir dir;
  testsupport::LoopbackServer server;
  UpdatePaths paths;
};

TEST_F(ScriptedUpdateServer, CutOffTransferFailsWithTheInterruptionText) {
  serve_zeros(40'000'000, 39'000'000);
  EXPECT_EQ(download(paths), "다운로드가 중간에 끊겼습니다 (39000000/40000000바이트)");
  EXPECT_FALSE(fs::exists(paths.archive));
}

TEST_F(ScriptedUpdateServer, SmallArchiveFailsOnSize) {
  serve_zeros(20'000'000, 20'000'000);
  // Zeros are no zip and do not match the served signature, yet the complaint is about size: that
  // check comes before the authenticity check.
  EXPECT_EQ(download(paths), "다운로드된 파일 크기가 비정상적으로 작습니다 (20000000바이트)");
}

TEST_F(ScriptedUpdateServer, CompressedTransferOfAnyAnnouncedLengthIsAccepted) {
  // The announced length is the compressed one; the archive itself is over 30 MiB.
  static const std::string body = gzip(testsupport::read_file(release().zip));
  // Makes sure the body is below the minimum, so that the download can pass only if the
  // decompressed bytes are counted.
  ASSERT_LT(body.size(), maintenance::MIN_ARCHIVE_BYTES);
  server.server().Get("/downloads/.*\\.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(body, "application/zip");
  });
  EXPECT_EQ(download(paths), std::nullopt);
  EXPECT_TRUE(maintenance::_unpacked_tree_complete(paths));
}

}  // namespace

namespace {

TEST(DemoUpdate, TheRunningInstallationIsOfferedSignedWithTheRunsKey) {
  testsupport::TempDir dir;
  const fs::path running = mtest::make_install(dir / "running", "same");
  // Filler that lifts the release built from this tiny installation over the minimum size.
  testsupport::write_file(dir / "running" / "_internal" / "big.bin", std::string(kReleaseSize, '\0'));
  // 12000 is over the 10240 limit, so the manual will be replaced.
  testsupport::write_file(dir / "running" / fs::u8path("사용설명서.pdf"), std::string(12000, 'p'));
  sample_market::SampleMarket market;
  market.start();
  sources::point_all_at(market.address());
  maintenance::serve_demo_update(market, running, /*offer_newer=*/true);
  // The test itself sets no key: serving the demo did. 64 hex digits stand for 32 bytes.
  EXPECT_EQ(maintenance::update_public_key().size(), 64u);

  // A second installation does the updating, and ends up with the files of the first.
  const UpdatePaths paths = UpdatePaths::for_executable(mtest::make_install(dir / "other", "old"));
  // Offered by the market's version file and signed as that version.
  const auto offer = maintenance::fetch_update_offer(kCurrent);
  ASSERT_TRUE(offer);
  ASSERT_EQ(download(paths, offer->latest), std::nullopt);
  EXPECT_TRUE(maintenance::_unpacked_tree_complete(paths));
  EXPECT_EQ(testsupport::read_file(paths.new_executable), testsupport::read_file(running));
  EXPECT_EQ(testsupport::read_file(paths.new_internal_dir / "version.txt"), "same");
  maintenance::_update_manual_quietly(paths.manual);
  EXPECT_EQ(testsupport::read_file(paths.manual), std::string(12000, 'p'));

  // A development build serves no release; the key is still the run's own.
  sample_market::SampleMarket dev;
  dev.start();
  sources::point_all_at(dev.address());
  // The path lies in the build tree and is no installed layout, so no release is served and the
  // download fails.
  maintenance::serve_demo_update(dev, mtest::program_folder() / "test_maintenance", /*offer_newer=*/true);
  EXPECT_TRUE(download(paths));
}

// Unless the demo asks for an offer, the running version is the latest: no question at start.
TEST(DemoUpdate, WithoutTheOfferTheProgramIsUpToDate) {
  testsupport::TempDir dir;
  const fs::path running = mtest::make_install(dir / "running", "same");
  sample_market::SampleMarket market;
  market.start();
  sources::point_all_at(market.address());
  maintenance::serve_demo_update(market, running, /*offer_newer=*/false);
  EXPECT_FALSE(maintenance::fetch_update_offer(ui::APP_VERSION));
  // The same market served again switches from no offer to an offer; the program and its version
  // are unchanged.
  maintenance::serve_demo_update(market, running, /*offer_newer=*/true);
  EXPECT_TRUE(maintenance::fetch_update_offer(ui::APP_VERSION));
}

}  // namespace
