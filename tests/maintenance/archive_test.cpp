// Unpacking never writes outside its folder; the data defaults of an installed program.
#include "maintenance/archive.h"

#include <gtest/gtest.h>

#include "maintenance/installed_layout.h"
#include "tests/maintenance/fixtures.h"

namespace fs = std::filesystem;
using maintenance::ArchiveEntry;
using mtest::file_entry;
using mtest::link_entry;

namespace {

TEST(Unpack, FilesFoldersModesAndLinksInside) {
  testsupport::TempDir dir;
  ArchiveEntry folder;
  folder.name = "_internal/plugins/";
  folder.kind = ArchiveEntry::Kind::Directory;
  folder.mode = 0755;
#ifdef _WIN32
  // Windows releases hold no links: an archive with one is refused.
  maintenance::write_archive(dir / "link.zip", {file_entry("a.txt", "a"), link_entry("_internal/l", "a.txt")}, true);
  EXPECT_THROW(maintenance::unpack_archive(dir / "link.zip", dir / "refused"), std::runtime_error);
  const std::vector<ArchiveEntry> entries = {
      file_entry("raon-stock", "#!/bin/sh\n", 0755),
      folder,
      file_entry("_internal/한글 이름.txt", "가나다"),
      file_entry("./_internal//dots/./x.txt", "x"),
  };
  maintenance::write_archive(dir / "a.zip", entries, /*compress=*/true);
  maintenance::unpack_archive(dir / "a.zip", dir / "out");
  const fs::path out = dir / "out";
  EXPECT_EQ(testsupport::read_file(out / "raon-stock"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::is_directory(out / "_internal" / "plugins"));
#else
  const std::vector<ArchiveEntry> entries = {
      file_entry("raon-stock", "#!/bin/sh\n", 0755),
      folder,
      file_entry("_internal/libQt6Core.so.6.4.2", "library"),
      link_entry("_internal/libQt6Core.so.6", "libQt6Core.so.6.4.2"),
      link_entry("_internal/plugins/current", "sub/dir"),
      file_entry("_internal/한글 이름.txt", "가나다"),
      file_entry("./_internal//dots/./x.txt", "x"),
  };
  maintenance::write_archive(dir / "a.zip", entries, /*compress=*/true);
  maintenance::unpack_archive(dir / "a.zip", dir / "out");

  const fs::path out = dir / "out";
  EXPECT_EQ(testsupport::read_file(out / "raon-stock"), "#!/bin/sh\n");
  // The mask leaves the permission bits alone for the comparison. Without the execute bits the
  // unpacked program could not be started.
  EXPECT_EQ(fs::status(out / "raon-stock").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::is_directory(out / "_internal" / "plugins"));
  EXPECT_TRUE(fs::is_symlink(out / "_internal" / "libQt6Core.so.6"));
  // Read through the link: the target is relative to the link's own folder, so libQt6Core.so.6
  // leads to the file beside it.
  EXPECT_EQ(testsupport::read_file(out / "_internal" / "libQt6Core.so.6"), "library");
  // Nothing in the archive is called sub/dir, so this link dangles. It is created all the same,
  // with its target text unchanged.
  EXPECT_EQ(fs::read_symlink(out / "_internal" / "plugins" / "current"), "sub/dir");
#endif
  // u8path() takes the literal as UTF-8; on Windows a plain narrow string would be read in the
  // system's code page.
  EXPECT_EQ(testsupport::read_file(out / "_internal" / fs::u8path("한글 이름.txt")), "가나다");
  // The entry was named ./_internal//dots/./x.txt; single dots and empty parts drop out and leave
  // _internal/dots/x.txt.
  EXPECT_EQ(testsupport::read_file(out / "_internal" / "dots" / "x.txt"), "x");
}

TEST(Unpack, EscapingEntriesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    const char* reason;
  };
  // Backslashes, drive letters and share names are refused on each platform, since those rows
  // stand outside the #ifdef. The link that climbs and comes back would resolve to _internal
  // itself, inside the folder, and is refused all the same: for such a target, ending up inside is
  // not enough.
  const std::vector<Case> cases = {
      {"dot-dot", {file_entry("../escaped.txt", "x")}, "상위 폴더(..)"},
      {"dot-dot inside", {file_entry("_internal/../../escaped.txt", "x")}, "상위 폴더(..)"},
      {"backslash dot-dot", {file_entry("_internal\\..\\..\\escaped.txt", "x")}, "상위 폴더(..)"},
      {"absolute", {file_entry("/tmp/escaped.txt", "x")}, "절대 경로"},
      {"drive", {file_entry("C:/escaped.txt", "x")}, "절대 경로"},
      {"unc", {file_entry("\\\\server\\share\\escaped.txt", "x")}, "절대 경로"},
      {"link outside, absolute", {link_entry("_internal/link", "/etc")}, "폴더 밖을 가리킬 수 있는 링크"},
      {"link outside, relative", {link_entry("_internal/link", "../../..")}, "폴더 밖을 가리킬 수 있는 링크"},
      {"link that climbs and comes back", {link_entry("_internal/link", "../_internal")}, "폴더 밖을"},
#ifdef _WIN32
      // Windows unpacks no links at all.
      {"write through a link",
       {link_entry("_internal/dir", "sub"), file_entry("_internal/dir/escaped.txt", "x")},
       "링크는 풀 수 없음"},
#else
      {"write through a link",
       {link_entry("_internal/dir", "sub"), file_entry("_internal/dir/escaped.txt", "x")},
       "앞서 푼 링크를 거쳐"},
#endif
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    maintenance::write_archive(dir / "bad.zip", c.entries);
    // Three levels down, so that a climb lands in the scratch folder, where the scan below finds
    // it: ../escaped.txt would become deep/er/escaped.txt.
    const fs::path out = dir / "deep" / "er" / "out";
    // Caught by hand rather than with EXPECT_THROW because the text matters: the shared opening at
    // position 0 and this case's own reason somewhere in it.
    try {
      maintenance::unpack_archive(dir / "bad.zip", out);
      ADD_FAILURE() << c.what << ": unpacked";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find("업데이트 파일을 풀 수 없습니다"), 0u) << e.what();
    }
    // Nothing outside the unpack folder: the scratch folder holds only the archive and it.
    for (const auto& p : fs::recursive_directory_iterator(dir.path())) {
      const std::string rel = fs::relative(p.path(), dir.path()).generic_string();
      const bool inside =
          rel == "bad.zip" || rel == "deep" || rel == "deep/er" || rel.starts_with("deep/er/out");
      // This checks where things landed, not that out is empty: in the last case the link may
      // already be there when the file behind it is refused.
      EXPECT_TRUE(inside) << c.what << ": " << rel;
    }
    // The absolute path would land outside the scratch folder, beyond the reach of the scan.
    EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
  }
}

TEST(Unpack, NotAZipIsAReadableError) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "x.zip", "no zip at all");
  EXPECT_THROW(maintenance::unpack_archive(dir / "x.zip", dir / "out"), std::runtime_error);
}

TEST(InstalledLayout, MarkersDecide) {
  testsupport::TempDir dir;
  const fs::path exe = mtest::make_install(dir.path(), "old");
  EXPECT_TRUE(maintenance::is_installed_layout(exe));
  // A single marker gone is enough to lose the installed status, even with the program and the
  // rest of _internal in place.
  fs::remove(dir / "_internal" / maintenance::DATA_DEFAULTS_ARCHIVE);
  EXPECT_FALSE(maintenance::is_installed_layout(exe));
  // The test program itself runs from the build tree: the development version.
  EXPECT_FALSE(maintenance::running_as_installed());
}

TEST(InstalledLayout, DataDefaultsFillOnlyMissingFiles) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "_internal");
  // Three entries for three outcomes: one file exists already, one is absent, and one has a folder
  // in its name.
  maintenance::write_archive(dir / "_internal" / maintenance::DATA_DEFAULTS_ARCHIVE,
                             {file_entry("관심업종.csv", "기본 테마"), file_entry("회사분석.csv", "기본 분석"),
                              file_entry("sub/x.csv", "not a plain name")});
  testsupport::write_file(dir / "관심업종.csv", "사용자가 고친 테마");

  const auto written = maintenance::provide_data_defaults(dir.path());
  // The result names just what was written. The user's edited file is neither listed nor touched,
  // and the entry with a folder part is skipped without creating sub.
  EXPECT_EQ(written, (std::vector<std::string>{"회사분석.csv"}));
  EXPECT_EQ(testsupport::read_file(dir / "관심업종.csv"), "사용자가 고친 테마");
  EXPECT_EQ(testsupport::read_file(dir / "회사분석.csv"), "기본 분석");
  EXPECT_FALSE(fs::exists(dir / "sub"));
  // A second run finds both files present and writes nothing, so the call can be repeated without
  // harm to the data.
  EXPECT_TRUE(maintenance::provide_data_defaults(dir.path()).empty());

  EXPECT_TRUE(maintenance::provide_qt_conf(dir.path()));
  EXPECT_EQ(testsupport::read_file(dir / "qt.conf"), maintenance::installed_qt_conf());
  EXPECT_TRUE(maintenance::provide_data_defaults(dir / "nowhere").empty());
}

}  // namespace

namespace {

#ifndef _WIN32  // the archiver runs on the build machine
// scripts/make-release.sh zips the installed folder with CMake's own archiver; the update must
// unpack that archive into a complete, runnable tree.
TEST(ReleaseArchive, TheReleaseScriptsArchiverIsUnpackedWithItsModes) {
  testsupport::TempDir dir;
  mtest::make_install(dir / "stage", "new");
  // Changing into the stage folder keeps its path out of the entry names, which then begin with
  // raon-stock and _internal as the layout needs. The quotes protect paths with spaces.
  const std::string cmd = "cd '" + (dir / "stage").string() + "' && '" + RAON_CMAKE_COMMAND + "' -E tar cf '" +
                          (dir / "release.zip").string() + "' --format=zip raon-stock _internal";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  maintenance::unpack_archive(dir / "release.zip", dir / "out");
  EXPECT_TRUE(maintenance::is_installed_layout(dir / "out" / "raon-stock"));
  EXPECT_EQ(fs::status(dir / "out" / "raon-stock").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(testsupport::read_file(dir / "out" / "_internal" / "version.txt"), "new");
}
#endif

}  // namespace
