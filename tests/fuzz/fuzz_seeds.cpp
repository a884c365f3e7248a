// Writes the seed corpora of the fuzzers: fuzz_seeds <out-dir> <source-dir>
//   <out>/clients/: each client call run once against the sample market through a recording
//                   proxy; a seed is the call's byte and its answers in order (fuzz_server.h).
//   <out>/files/:   each file reader's byte and a file the program itself writes (or ships).
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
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

std::mutex mutex;
std::vector<std::string> answers;

void save(const fs::path& file, char pick, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.put(pick);
  out << bytes;
}

std::string file_bytes(const fs::path& p) {
  return atomic_file::read(p).value_or("");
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
  fuzz::scratch();

  sample_market::SampleMarket market;
  const std::string upstream = market.start();

  // The proxy: forwards to the sample market and keeps every body it passes on.
  httplib::Server proxy;
  const auto forward = [&](const httplib::Request& req, httplib::Response& res) {
    httplib::Client cli(upstream);
    httplib::Headers headers;
    for (const auto& [k, v] : req.headers)
      if (k != "Host" && k != "Accept-Encoding" && k != "Content-Length" && k != "REMOTE_ADDR" && k != "REMOTE_PORT" &&
          k != "LOCAL_ADDR" && k != "LOCAL_PORT")
        headers.emplace(k, v);
    const std::string target =
        req.params.empty() ? req.path : req.path + "?" + httplib::detail::params_to_query_str(req.params);
    auto r = req.method == "POST" ? cli.Post(target, headers, req.body, req.get_header_value("Content-Type"))
                                  : cli.Get(target, headers);
    if (!r) {
      res.status = 502;
      return;
    }
    res.status = r->status;
    for (const auto& [k, v] : r->headers)
      if (k == "Set-Cookie" || k == "Location") res.headers.emplace(k, v);
    res.set_content(r->body, r->get_header_value("Content-Type"));
    std::lock_guard lock(mutex);
    answers.push_back(r->body);
  };
  proxy.Get(".*", forward);
  proxy.Post(".*", forward);
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::yield();
  sources::point_all_at("http://127.0.0.1:" + std::to_string(port));

  fuzz::live();
  const auto& calls = fuzz::calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    {
      std::lock_guard lock(mutex);
      answers.clear();
    }
    core::detail::clear_company_caches();
    try {
      calls[i]();
    } catch (const std::exception& e) {
      std::cerr << "seed " << i << ": " << e.what() << "\n";
    }
    std::string joined;
    {
      std::lock_guard lock(mutex);
      for (std::size_t k = 0; k < answers.size(); ++k) {
        if (k) joined += fuzz::PART_SEPARATOR;
        joined += answers[k];
      }
    }
    // A whole listing is megabytes; the fuzzer only needs its shape.
    if (joined.size() > 200000) joined.resize(200000);
    save(out / "clients" / ("call_" + std::to_string(i)), static_cast<char>(i), joined);
  }
  proxy.stop();
  serving.join();

  // Files, in the order of fuzz_files.cpp's readers.
  const std::vector<holdings::StockRow> rows = {{"005930", "삼성전자"}, {"AAPL", "Apple, \"Inc\""}};
  holdings::_write_stock_csv(storage::holdings_path(), rows);
  toss::_save_config(nlohmann::ordered_json{
      {"client_id", "id"}, {"client_secret", "secret"}, {"account_seq", 1}, {"account_no", nullptr}});
  app::_save_password("비밀번호");
  screener::_save_marketcap_cache("KOSPI", {{"005930", "삼성전자"}, {"000660", "SK하이닉스"}});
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
    save(out / "files" / "file_9", 9, v.empty() ? v : v.substr(1));
  }
  const fs::path zip = fuzz::scratch() / "seed.zip";
  app::write_backup(zip, app::existing_backup_entries());
  save(out / "files" / "file_10", 10, file_bytes(zip));
  maintenance::write_archive(zip,
                             {{"a/version.txt", maintenance::ArchiveEntry::Kind::File, "2.0.5\n", {}, 0644},
                              {"a/dir", maintenance::ArchiveEntry::Kind::Directory, "", {}, 0755}},
                             true);
  save(out / "files" / "file_11", 11, file_bytes(zip));
  std::cout << calls.size() << " client seeds, 12 file seeds in " << out << "\n";
  return 0;
}
