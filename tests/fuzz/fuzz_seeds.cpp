// Writes the seed corpora of the fuzzers: fuzz_seeds <out-dir> <source-dir>
//   <out>/clients/: each client call run once against the sample market through a recording
//                   proxy; a seed is the call's byte and its answers in order (fuzz_server.h).
//   <out>/files/:   each file reader's byte and a file the program itself writes (or ships).
//   <out>/unpack/:  zip archives, plain ones as the program writes them and hostile ones.
#include <httplib.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/auth.h"
#include "app/backup.h"
#include "holdings/stock_lists.h"
#include "maintenance/archive.h"
#include "platform/atomic_file.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "sample_market/server.h"
#include "screening/universe.h"
#include "tests/fuzz/fuzz_calls.h"
#include "tests/fuzz/fuzz_server.h"

namespace fs = std::filesystem;

namespace {

// Guards answers, which the proxy's handler threads append to while the main thread clears and
// reads it.
std::mutex mutex;
std::vector<std::string> answers;

// The pick byte goes first and the content follows unframed, which is how the fuzzers take an
// input apart. Binary mode keeps line ends as they are.
void save(const fs::path& file, char pick, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.put(pick);
  out << bytes;
}

std::string file_bytes(const fs::path& p) {
  // With no content to return, the seed shrinks to its pick byte, which is still a valid input.
  return atomic_file::read(p).value_or("");
}

// An entry as an archive from outside may hold it: any name, any Unix mode with its type bits.
struct RawEntry {
  std::string name;
  unsigned mode;  // e.g. 0100644 file, 0040755 folder, 0120777 link (bytes = target), 0010644 fifo
  std::string bytes;
  bool deflate = false;
};

// Written with libzip itself, which stores whatever name it is given.
void write_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("cannot create " + path.string());
  for (const auto& e : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it as late as
    // zip_close. The entries must therefore outlive the whole function, not just this loop.
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t i = src ? zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    // A source belongs to the archive once it is added, so it is freed here just when the add
    // failed. The error text is copied first because it lives inside z.
    if (i < 0) {
      const std::string why = zip_strerror(z);
      if (src) zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("cannot add " + e.name + ": " + why);
    }
    const auto index = static_cast<zip_uint64_t>(i);
    zip_set_file_compression(z, index, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // Unix modes sit in the upper 16 bits of the external attributes: link mode 0120777 is 0xA1FF
    // and is stored as 0xA1FF0000. Without the type bits a link or fifo would look like an
    // ordinary file.
    zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(e.mode) << 16);
  }
  // The archive is written here, not by the adds above. A failed close leaves z open, so it still
  // has to be discarded.
  if (zip_close(z) != 0) {
    const std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("cannot write " + path.string() + ": " + why);
  }
}

// Seeds of the unpacker; returns how many.
int write_unpack_seeds(const fs::path& dir) {
  using maintenance::ArchiveEntry;
  using K = ArchiveEntry::Kind;
  // An ordinary program tree: nested folders, an empty folder, a link beside its target, non-ASCII
  // names and differing modes. "\x7f" and "ELF" are separate literals because E is a hex digit and
  // would be read as part of the escape.
  const std::vector<ArchiveEntry> plain = {
      {"raon/", K::Directory, "", {}, 0755},
      {"raon/version.txt", K::File, "2.0.5\n", {}, 0644},
      {"raon/raon-stock", K::File, std::string(3000, 'x') + "\x7f" + "ELF", {}, 0755},
      {"raon/_internal/lib/libfoo.so.6.2", K::File, std::string(5000, '\0'), {}, 0644},
      {"raon/_internal/lib/libfoo.so.6", K::Link, "libfoo.so.6.2", {}, 0777},
      {"raon/_internal/data/관심업종.csv", K::File, "업종,종목코드\n반도체,005930\n", {}, 0600},
      {"raon/empty/", K::Directory, "", {}, 0700},
  };
  int n = 0;
  // Numbers the files and counts them at once: two plain and twelve hostile archives end at
  // unpack_13.zip with n = 14. These seeds carry no pick byte, as the unpack fuzzer uses its whole
  // input as the zip.
  const auto name = [&] { return dir / ("unpack_" + std::to_string(n++) + ".zip"); };
  maintenance::write_archive(name(), plain, false);
  maintenance::write_archive(name(), plain, true);

  // The cases cover names that climb out, absolute and drive names, writing through a link, links
  // that loop, special files, and one name used as both file and folder. Order inside a case
  // matters: a link has to come before the entry that passes through it.
  const std::vector<std::vector<RawEntry>> hostile = {
      {{"../escape.txt", 0100644, "out"}},
      {{"a/", 0040755, ""}, {"a/../../escape.txt", 0100644, "out", true}},
      {{"/tmp/raon-absolute.txt", 0100644, "abs"}},
      {{"C:/windows.txt", 0100644, "drive"}, {"..\\back.txt", 0100644, "back"}},
      {{"sub/", 0040755, ""}, {"l", 0120777, "sub"}, {"l/through.txt", 0100644, "through the link"}},
      {{"d/l", 0120777, "x"}, {"d/l/y", 0100644, "y"}},
      {{"up", 0120777, "../.."}, {"up/escape.txt", 0100644, "out"}},
      {{"abs", 0120777, "/etc"}, {"abs/passwd", 0100644, "root"}},
      {{"self", 0120777, "self"}, {"a", 0120777, "b"}, {"b", 0120777, "a"}, {"a/x", 0100644, "loop"}},
      {{"fifo", 0010644, ""}, {"dev", 0060644, ""}},
      {{"dir-without-slash", 0040755, ""}, {"dir-without-slash/f", 0100644, "f", true}},
      {{"same", 0100644, "first"}, {"same/", 0040755, ""}, {"./same/./x", 0100644, "x"}},
  };
  for (const auto& entries : hostile) write_raw_zip(name(), entries);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "사용법: fuzz_seeds <출력 폴더> <소스 폴더>\n";
    return 2;
  }
  const fs::path out = argv[1], src = argv[2];
  fs::create_directories(out / "clients");
  fs::create_directories(out / "files");
  fs::create_directories(out / "unpack");
  // Comes before any storage path is used, so the password, holdings and config written further
  // down land in the temporary folder.
  fuzz::scratch();

  sample_market::SampleMarket market;
  const std::string upstream = market.start();

  // The proxy: forwards to the sample market and keeps every body it passes on.
  httplib::Server proxy;
  const auto forward = [&](const httplib::Request& req, httplib::Response& res) {
    httplib::Client cli(upstream);
    httplib::Headers headers;
    // Host and Content-Length are set anew by the client for the upstream request, and the address
    // and port entries are added by httplib's server rather than sent by the caller. Leaving out
    // Accept-Encoding keeps the caller's compression wishes from reaching the sample market.
    for (const auto& [k, v] : req.headers)
      if (k != "Host" && k != "Accept-Encoding" && k != "Content-Length" && k != "REMOTE_ADDR" && k != "REMOTE_PORT" &&
          k != "LOCAL_ADDR" && k != "LOCAL_PORT")
        headers.emplace(k, v);
    // req.path comes without the query, so the query is put together again from the parsed
    // parameters.
    const std::string target =
        req.params.empty() ? req.path : req.path + "?" + httplib::detail::params_to_query_str(req.params);
    auto r = req.method == "POST" ? cli.Post(target, headers, req.body, req.get_header_value("Content-Type"))
                                  : cli.Get(target, headers);
    // No answer from the sample market becomes a 502 and records nothing.
    if (!r) {
      res.status = 502;
      return;
    }
    res.status = r->status;
    // A client that follows a cookie or redirect step needs these two to get to its next request.
    for (const auto& [k, v] : r->headers)
      if (k == "Set-Cookie" || k == "Location") res.headers.emplace(k, v);
    res.set_content(r->body, r->get_header_value("Content-Type"));
    // Locked after the upstream request, so parallel requests do not wait for one another; their
    // bodies are then kept in the order they finished. The body alone is recorded, since the fuzz
    // server replays no status or headers.
    std::lock_guard lock(mutex);
    answers.push_back(r->body);
  };
  proxy.Get(".*", forward);
  proxy.Post(".*", forward);
  const int port = proxy.bind_to_any_port("127.0.0.1");
  // Listening blocks, so it gets its own thread. Binding came first, which makes the port known
  // before any service is pointed at it.
  std::thread serving([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::yield();
  sources::point_all_at("http://127.0.0.1:" + std::to_string(port));

  // Registers the live reader before the first call, as some of the calls read through the
  // registered reader.
  fuzz::live();
  const auto& calls = fuzz::calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    {
      std::lock_guard lock(mutex);
      answers.clear();
    }
    // A call answered from a cache would send no request and leave its seed without answers.
    core::detail::clear_company_caches();
    // A call that fails still gets a seed, made of the answers it received up to then.
    try {
      calls[i]();
    } catch (const std::exception& e) {
      std::cerr << "seed " << i << ": " << e.what() << "\n";
    }
    std::string joined;
    {
      std::lock_guard lock(mutex);
      for (std::size_t k = 0; k < answers.size(); ++k) {
        // Placed between answers and not after the last, so serve() splits the text back into the
        // same number of parts; an empty answer stays an empty part.
        if (k) joined += fuzz::PART_SEPARATOR;
        joined += answers[k];
      }
    }
    // A whole listing is megabytes; the fuzzer only needs its shape.
    if (joined.size() > 200000) joined.resize(200000);
    save(out / "clients" / ("call_" + std::to_string(i)), static_cast<char>(i), joined);
  }
  proxy.stop();
  // stop() makes the listening call return. Joining before it would wait forever, and destroying
  // an unjoined thread ends the program.
  serving.join();

  // Files, in the order of fuzz_files.cpp's readers.
  const std::vector<holdings::StockRow> rows = {{"005930", "삼성전자"}, {"AAPL", "Apple, \"Inc\""}};
  // The second name holds a comma and quotes, so the seed contains a quoted CSV field.
  holdings::_write_stock_csv(storage::holdings_path(), rows);
  toss::_save_config(nlohmann::ordered_json{
      {"client_id", "id"}, {"client_secret", "secret"}, {"account_seq", 1}, {"account_no", nullptr}});
  app::_save_password("비밀번호");
  screener::_save_marketcap_cache("KOSPI", {{"005930", "삼성전자"}, {"000660", "SK하이닉스"}});
  // Positions 0 to 8 are the reader indexes. The industry file serves twice, at 4 for its own
  // loader and at 7 for the bare CSV parser; the last text has empty cells in its second row.
  const std::vector<std::string> files = {
      file_bytes(storage::holdings_path()),
      file_bytes(storage::shared_config_path()),
      file_bytes(storage::auth_path()),
      file_bytes(screener::MARKETCAP_CACHE_PATH()),
      file_bytes(src / "data" / "관심업종.csv"),
      file_bytes(src / "data" / "회사분석.csv"),
      file_bytes(src / "data" / "해외ETF후보.csv"),
      file_bytes(src / "data" / "관심업종.csv"),
      "Date,Open,High,Low,Close,Volume\n2024-01-02,100,110,90,105,1000\n2024-01-03,105,,95,100,\n",
  };
  for (std::size_t i = 0; i < files.size(); ++i)
    save(out / "files" / ("file_" + std::to_string(i)), static_cast<char>(i), files[i]);
  // The version file, as the update server sends it (the last client call fetched it).
  {
    std::ifstream in(out / "clients" / ("call_" + std::to_string(calls.size() - 1)), std::ios::binary);
    std::string v((std::istreambuf_iterator<char>(in)), {});
    // Strips the pick byte that save() put in front. An empty string is passed on as it is,
    // because substr(1) on it would throw.
    save(out / "files" / "file_9", 9, v.empty() ? v : v.substr(1));
  }
  const fs::path zip = fuzz::scratch() / "seed.zip";
  app::write_backup(zip, app::existing_backup_entries());
  save(out / "files" / "file_10", 10, file_bytes(zip));
  // Reuses the path of the backup archive, whose bytes are already saved as file_10.
  maintenance::write_archive(zip,
                             {{"a/version.txt", maintenance::ArchiveEntry::Kind::File, "2.0.5\n", {}, 0644},
                              {"a/dir", maintenance::ArchiveEntry::Kind::Directory, "", {}, 0755}},
                             true);
  save(out / "files" / "file_11", 11, file_bytes(zip));
  const int unpack_seeds = write_unpack_seeds(out / "unpack");
  std::cout << calls.size() << " client seeds, 12 file seeds, " << unpack_seeds << " unpack seeds in " << out << "\n";
  return 0;
}
