/*
 * Checks the settings backup in both directions. Names from existing_backup_entries go to
 * write_backup, which packs the files into a zip; read_backup returns the recognised entries of a
 * zip, and restore_entry writes one of them to its place. Places supplies the function that turns
 * an entry name into a path, so that everything lands under a scratch root. Archives are built and
 * inspected here with libzip directly, which keeps the checks independent of the code under test.
 */
#include "app/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/secrets.h"
#include "platform/storage.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// One archive entry after inflating; method keeps how it was compressed inside the archive.
struct ZipEntry {
  std::string name;
  std::string bytes;
  zip_int32_t method;
};

// Reads every entry of a zip file with libzip, in archive order.
std::vector<ZipEntry> read_zip(const fs::path& p) {
  int err = 0;
  zip_t* za = zip_open(storage::to_utf8(p).c_str(), ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("not a zip");
  std::vector<ZipEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // st.size is the uncompressed size, so the one zip_fread below can fill the buffer with the
    // whole entry.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, bytes.data(), bytes.size());
    zip_fclose(f);
    // The raw flag returns the name's bytes as stored, without libzip guessing or converting an
    // encoding.
    out.push_back({zip_get_name(za, i, ZIP_FL_ENC_RAW), bytes, st.comp_method});
  }
  // Closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

// Writes a zip with the given (name, bytes) entries, stored uncompressed like some tools do.
void make_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* za = zip_open(storage::to_utf8(p).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The last argument, 0, leaves ownership with the caller, and libzip reads the buffer only in
    // zip_close. The strings in entries must therefore stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  // The file is written here, not by the calls above, so trouble with the data or the target path
  // shows up at this point.
  ASSERT_EQ(zip_close(za), 0);
}

// The three backup places under a scratch root, laid out like the real per-user folders.
struct Places {
  // Must stay the first member: the paths below are initialised from it, in order of declaration.
  TempDir dir;
  fs::path holdings = dir.path() / std::filesystem::u8path("라온마루") / std::filesystem::u8path("주식프로그램") / std::filesystem::u8path("보유종목.csv");
  fs::path watchlist = dir.path() / std::filesystem::u8path("라온마루") / std::filesystem::u8path("주식프로그램") / std::filesystem::u8path("관심종목.csv");
  // The settings live one folder above the two lists.
  fs::path settings = dir.path() / std::filesystem::u8path("라온마루") / std::filesystem::u8path("토스api_설정.json");
  // The returned function holds a pointer to this object, so it must not outlive it. A name
  // outside the three throws instead of yielding some default path.
  app::BackupPathFn fn() const {
    return [this](std::string_view n) -> fs::path {
      if (n == "보유종목.csv") return holdings;
      if (n == "관심종목.csv") return watchlist;
      if (n == "토스api_설정.json") return settings;
      throw std::out_of_range(std::string(n));
    };
  }
};

// Byte-order mark, Korean text and Windows line breaks: a text conversion on the way would change
// these bytes.
const std::string kWatchlist = "\xEF\xBB\xBF종목코드,종목명\r\n005930,삼성전자\r\n";

TEST(Backup, SuggestedNameUsesTheLocalDate) {
  // tm counts years from 1900 and months from 0: 125, 0 and 2 stand for 2 January 2025. Month and
  // day are padded, giving 20250102; below, month 11 gives 12.
  std::tm d{};
  d.tm_year = 2025 - 1900;
  d.tm_mon = 0;
  d.tm_mday = 2;
  EXPECT_EQ(app::backup_file_name(d), "주식프로그램_설정백업_20250102.zip");
  d.tm_mon = 11;
  d.tm_mday = 31;
  EXPECT_EQ(app::backup_file_name(d), "주식프로그램_설정백업_20251231.zip");
}

TEST(Backup, OnlyTheWatchlistGivesOneDeflatedEntryWithUnchangedBytes) {
  Places p;
  fs::create_directories(p.watchlist.parent_path());
  write_file(p.watchlist, kWatchlist);
  const auto names = app::existing_backup_entries(p.fn());
  ASSERT_EQ(names, std::vector<std::string>{"관심종목.csv"});

  const fs::path zip = p.dir / "백업.zip";
  app::write_backup(zip, names, p.fn());
  const auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "관심종목.csv");
  EXPECT_EQ(entries[0].bytes, kWatchlist);
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
}

TEST(Backup, AllThreeInListOrderAndAnExistingZipIsReplaced) {
  Places p;
  // Creates the settings folder too, as it is the parent of this one.
  fs::create_directories(p.holdings.parent_path());
  write_file(p.settings, R"({"app_key": "k"})");
  write_file(p.watchlist, kWatchlist);
  write_file(p.holdings, "종목코드,종목명\r\n000660,SK하이닉스\r\n");
  const fs::path zip = p.dir / "backup.zip";
  // Not a zip at all, so write_backup has to replace the file; opening it to add entries would
  // fail.
  write_file(zip, "an older file of that name");

  app::write_backup(zip, app::existing_backup_entries(p.fn()), p.fn());
  const auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 3u);
  // The files were created in the opposite order, so this order comes from the fixed list and not
  // from the disk.
  EXPECT_EQ(entries[0].name, "보유종목.csv");
  EXPECT_EQ(entries[1].name, "관심종목.csv");
  EXPECT_EQ(entries[2].name, "토스api_설정.json");
  EXPECT_EQ(entries[2].bytes, R"({"app_key": "k"})");
}

TEST(Backup, NothingPresentMeansNoEntries) {
  Places p;
  EXPECT_TRUE(app::existing_backup_entries(p.fn()).empty());
  fs::create_directories(p.watchlist);  // a folder of that name is no list file
  EXPECT_TRUE(app::existing_backup_entries(p.fn()).empty());
}

TEST(Restore, OnlyExactBareNamesAreRecognisedInArchiveOrder) {
  TempDir dir;
  const fs::path zip = dir / "mixed.zip";
  // Two of the eight names match a known one byte for byte; a folder in front, a suffix or another
  // case is enough to drop an entry. The settings stand before the watchlist here, the reverse of
  // the order a backup uses, so the checks below can tell archive order from list order.
  make_zip(zip, {{"readme.txt", "hello"},
                 {"backup/보유종목.csv", "under a folder"},
                 {"../보유종목.csv", "climbing out"},
                 {"/보유종목.csv", "absolute"},
                 {"토스api_설정.json", "{}"},
                 {"관심종목.csv.bak", "other name"},
                 {"관심종목.csv", "watch"},
                 {"보유종목.CSV", "other case"}});
  const auto entries = app::read_backup(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "토스api_설정.json");
  EXPECT_EQ(entries[0].bytes, "{}");
  EXPECT_EQ(entries[1].name, "관심종목.csv");
  EXPECT_EQ(entries[1].bytes, "watch");
}

TEST(Restore, EntriesUnderAFolderAreRefused) {
  TempDir dir;
  const fs::path zip = dir / "nested.zip";
  make_zip(zip, {{"backup/보유종목.csv", "a"}, {"backup/관심종목.csv", "b"}, {"backup/토스api_설정.json", "c"}});
  // The archive itself is readable, so the result is an empty list and not an exception; the
  // folder part is not stripped to make the names fit.
  EXPECT_TRUE(app::read_backup(zip).empty());
}

TEST(Restore, NoZipGivesAKoreanError) {
  TempDir dir;
  const fs::path not_zip = dir / "notes.zip";
  write_file(not_zip, "이것은 zip 파일이 아닙니다");
  try {
    app::read_backup(not_zip);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("zip 파일이 아니거나 손상되었습니다"), std::string::npos) << e.what();
  }
  EXPECT_THROW(app::read_backup(dir / "missing.zip"), std::runtime_error);
}

TEST(Restore, CreatesMissingFoldersAndWritesOnlyTheTargets) {
  Places p;
  const fs::path zip = p.dir / "from-old-pc.zip";
  make_zip(zip, {{"보유종목.csv", "h"}, {"관심종목.csv", "w"}, {"토스api_설정.json", "s"}, {"extra.txt", "x"}});
  // Places only builds paths, so no target folder exists yet and restore_entry has to create them.
  // extra.txt is already dropped by read_backup.
  for (const auto& e : app::read_backup(zip)) app::restore_entry(e, p.fn());
  EXPECT_EQ(read_file(p.holdings), "h");
  EXPECT_EQ(read_file(p.watchlist), "w");
  EXPECT_EQ(read_file(p.settings), "s");

  // Nothing but the three files (and the zip itself) exists afterwards.
  std::vector<fs::path> files;
  for (const auto& f : fs::recursive_directory_iterator(p.dir.path()))
    if (f.is_regular_file()) files.push_back(f.path());
  EXPECT_EQ(files.size(), 4u);
}

TEST(Restore, ReplacesAnExistingFileWhole) {
  Places p;
  fs::create_directories(p.watchlist.parent_path());
  // Longer than the new content: writing over it without truncating would leave x's behind
  // "short".
  write_file(p.watchlist, std::string(5000, 'x'));
  app::restore_entry({"관심종목.csv", "short"}, p.fn());
  EXPECT_EQ(read_file(p.watchlist), "short");
}

TEST(Restore, AnEntryOfAnotherNameIsNeverWritten) {
  Places p;
  // The path function would throw std::out_of_range for this name, which is a logic_error and
  // would not satisfy this check. The refusal has to reach the caller as a runtime_error.
  EXPECT_THROW(app::restore_entry({"../../etc/passwd", "x"}, p.fn()), std::runtime_error);
  EXPECT_FALSE(fs::exists(p.dir.path() / std::filesystem::u8path("라온마루")));
}

TEST(Restore, RoundTripKeepsBytes) {
  Places p;
  fs::create_directories(p.holdings.parent_path());
  std::string binary;
  // All 256 byte values, among them zero, line breaks and bytes that are not valid UTF-8, so any
  // handling as text would show.
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  write_file(p.holdings, binary);
  write_file(p.settings, "{\"secret\": \"aesgcm:v1:AAAA\"}");
  const fs::path zip = p.dir / "round.zip";
  app::write_backup(zip, app::existing_backup_entries(p.fn()), p.fn());
  // Removes the originals, so what is read below can only come from the restore. The zip lies
  // outside this folder and survives.
  fs::remove_all(p.dir.path() / std::filesystem::u8path("라온마루"));

  for (const auto& e : app::read_backup(zip)) app::restore_entry(e, p.fn());
  EXPECT_EQ(read_file(p.holdings), binary);
  EXPECT_EQ(read_file(p.settings), "{\"secret\": \"aesgcm:v1:AAAA\"}");
  EXPECT_FALSE(fs::exists(p.watchlist));
}

// A deflated zip of one entry whose declared (uncompressed) size, in both headers, is replaced.
std::string zip_declaring(const std::string& name, const std::string& bytes, std::optional<std::uint32_t> declared) {
  TempDir dir;
  const fs::path p = dir / "x.zip";
  int err = 0;
  zip_t* za = zip_open(storage::to_utf8(p).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  zip_int64_t idx = zip_file_add(za, name.c_str(), zip_source_buffer(za, bytes.data(), bytes.size(), 0), 0);
  // Deflate is set explicitly, so the stored data is small whatever size the headers declare.
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  zip_close(za);
  // Readable only after zip_close has written the file; the scratch folder goes away when the
  // function returns, so the archive travels as a string.
  std::string z = read_file(p);
  if (!declared) return z;
  auto patch = [&](const char* sig, size_t offset) {
    const size_t at = z.find(std::string(sig, 4));
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) std::memcpy(z.data() + at + offset, &*declared, 4);  // little-endian host
  };
  // The uncompressed size is at byte 22 of an entry's local header and at byte 24 of its central
  // directory record. Both copies are changed so that they agree with each other. With one entry,
  // the first match of each signature is the right one.
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  return z;
}

// The three files are small: an entry above the cap, by its header or by what it inflates to,
// and an archive of absurd size are refused with a Korean text before memory fills up.
TEST(Restore, OversizedEntriesAndArchivesAreRefused) {
  TempDir dir;
  // One byte above the cap. A run of a single digit deflates to a tiny fraction of its size, so
  // such an entry fits in a small archive.
  const std::string big(app::MAX_BACKUP_ENTRY_BYTES + 1, '0');
  // 0xF0000000 is 4,026,531,840 bytes, declared for 8 bytes of content: the header alone must be
  // enough to refuse. The row declaring 100 bytes passes a check of the header, so its excess has
  // to be caught while inflating; there only the entry's name is expected in the message.
  struct Case {
    const char* what;
    std::string zip;
    const char* message;
  } cases[] = {
      {"a tiny entry that declares 4 GB", zip_declaring("보유종목.csv", "005930\r\n", 0xF0000000u), "너무 큽니다"},
      {"a bomb that declares its real size", zip_declaring("관심종목.csv", big, std::nullopt), "너무 큽니다"},
      {"a bomb that declares 100 bytes", zip_declaring("보유종목.csv", big, 100u), "보유종목.csv"},
      {"an archive above its cap", std::string(app::MAX_BACKUP_ARCHIVE_BYTES + 1, 'P'), "너무 큽니다"},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / "bomb.zip";
    write_file(p, c.zip);
    try {
      app::read_backup(p);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
      // "No error" is libzip's text for a state without an error; it would be a nonsensical reason
      // for a refusal.
      EXPECT_EQ(text.find("No error"), std::string::npos) << c.what << ": " << text;
    }
  }
  // Right at the cap is still a backup.
  write_file(dir / "full.zip",
             zip_declaring("관심종목.csv", std::string(app::MAX_BACKUP_ENTRY_BYTES, '1'), std::nullopt));
  ASSERT_EQ(app::read_backup(dir / "full.zip").size(), 1u);
}

#ifndef _WIN32  // permission bits and the key file as Linux has them
// Restored brokerage settings are stored as saved ones: owner-only, a plain secret protected;
// a protected secret from another PC is kept as it is.
TEST(Restore, BrokerageSettingsAreOwnerOnlyAndTheirSecretProtected) {
  Places p;
  // Has to be set before the first restore, so that the key used to protect the secret is kept
  // under the scratch root.
  ScopedEnv key_home("XDG_CONFIG_HOME", (p.dir / "config").string());
  fs::create_directories(p.settings.parent_path());
  write_file(p.settings, "{}");
  // Starts readable by everyone, so the 0600 found later is the work of the restore.
  chmod(p.settings.c_str(), 0644);

  app::restore_entry(
      {"토스api_설정.json", R"({"client_id": "id-1", "client_secret": "plain-secret-77", "memo": "유지"})"}, p.fn());
  const std::string stored = read_file(p.settings);
  EXPECT_EQ(stored.find("plain-secret-77"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"memo\": \"유지\""), std::string::npos) << stored;
  const auto cfg = nlohmann::json::parse(stored);
  EXPECT_TRUE(secrets::is_protected(cfg["client_secret"].get<std::string>()));
  EXPECT_EQ(secrets::unprotect(cfg["client_secret"].get<std::string>()), "plain-secret-77");
  struct stat st {};
  ASSERT_EQ(stat(p.settings.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string foreign =
      R"({"client_id": "id-2", "client_secret": "aesgcm:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";
  // Opened up again: the second restore must tighten the mode even though it leaves the content
  // alone.
  chmod(p.settings.c_str(), 0644);
  app::restore_entry({"토스api_설정.json", foreign}, p.fn());
  EXPECT_EQ(read_file(p.settings), foreign);
  ASSERT_EQ(stat(p.settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

}  // namespace
