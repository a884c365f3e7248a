/*
 * Plays an input back as the bodies of a loopback HTTP server. serve() cuts the input into parts
 * and rewinds the position, and each GET or POST then takes its body through take_part(), with one
 * mutex between the fuzzer's thread and the server's. start_server() has to run before the clients
 * make requests, and scratch() before anything touches storage, because it redirects the storage
 * folders.
 */
#include "tests/fuzz/fuzz_server.h"

#include <httplib.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/sources.h"
#include "platform/storage.h"

namespace fuzz {
namespace {

std::mutex mutex;
std::vector<std::string> parts;
std::size_t next_part = 0;

std::string take_part() {
  std::lock_guard lock(mutex);
  if (parts.empty()) return {};
  // Clamps to the last part: with two parts, requests 0, 1, 2 and 3 get parts 0, 1, 1 and 1. The
  // empty check above keeps size() - 1 from wrapping.
  const std::size_t i = std::min(next_part, parts.size() - 1);
  ++next_part;
  return parts[i];
}

}  // namespace

void start_server() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* server = new httplib::Server;  // lives for the process, like the clients' caches
    const auto answer = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(take_part(), "application/octet-stream");
    };
    server->Get(".*", answer);
    server->Post(".*", answer);
    const int port = server->bind_to_any_port("127.0.0.1");
    std::thread([server] { server->listen_after_bind(); }).detach();
    while (!server->is_running()) std::this_thread::yield();
    sources::point_all_at("http://127.0.0.1:" + std::to_string(port));
    http::set_default_timeout(5);
  });
}

void serve(std::string_view input) {
  std::vector<std::string> split;
  for (;;) {
    const auto at = input.find(PART_SEPARATOR);
    // With no separator left, at is npos and substr takes the whole rest. An empty input therefore
    // still gives one empty part, and "a\n@@\n" gives "a" and "".
    split.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) break;
    input.remove_prefix(at + PART_SEPARATOR.size());
  }
  // The parts and the position change under one lock, so no request sees new parts with an old
  // position.
  std::lock_guard lock(mutex);
  parts = std::move(split);
  next_part = 0;
}

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "raon-fuzz-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, hence the writable string. If it fails, the
    // unfilled template name is used as the folder.
    const char* made = mkdtemp(tmpl.data());
    std::filesystem::path d = made ? made : tmpl;
    std::filesystem::create_directories(d / "program");
    std::filesystem::create_directories(d / "user");
    // The variables and the base folder are set before storage::init(), so that it starts from the
    // scratch folders.
    setenv("LOCALAPPDATA", (d / "user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    storage::set_base_dir_for_tests(d / "program");
    storage::init();
    return d;
  }();
  return dir;
}

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzz
