// Unpacking an arbitrary zip (an update archive from outside). Whether the archive is refused or
// unpacked, nothing may appear or change outside the destination folder, and no link inside it
// may point outside it. A broken promise aborts, so libFuzzer keeps the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "maintenance/archive.h"
#include "tests/fuzz/fuzz_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* SENTINEL_TEXT = "바깥 파일: 바뀌면 안 됨\n";

// The destination sits deep below the watched tree, so a name that climbs a few folders up still
// lands somewhere the check looks.
struct Place {
  fs::path watched;   // the process's scratch tree
  fs::path zip;       // the input
  fs::path dest;      // unpacked into, emptied after every input
  fs::path sentinel;  // a file next to dest that must keep its bytes
  std::vector<std::string> before;
};

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "unpack safety broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Every entry of the watched tree but dest's contents and the input, with its kind and size.
std::vector<std::string> listing(const Place& p) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p.watched, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& path = it->path();
    if (path == p.zip) continue;
    const auto st = fs::symlink_status(path);
    std::string line = path.lexically_relative(p.watched).string();
    if (fs::is_symlink(st))
      line += " -> " + fs::read_symlink(path).string();
    else if (fs::is_directory(st))
      line += "/";
    else
      line += " " + std::to_string(fs::file_size(path));
    out.push_back(std::move(line));
    if (path == p.dest) it.disable_recursion_pending();
  }
  if (ec) broken("cannot list " + p.watched.string() + ": " + ec.message());
  std::sort(out.begin(), out.end());  // a folder's order may change as dest comes and goes
  return out;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

const Place& place() {
  static const Place p = [] {
    Place q;
    q.watched = fuzz::scratch();
    const fs::path deep = q.watched / "unpack" / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8";
    fs::create_directories(deep);
    fs::create_directories(q.watched / "unpack" / "neighbour");
    q.zip = deep / "input.zip";
    q.dest = deep / "dest";
    q.sentinel = deep / "sentinel.txt";
    std::ofstream(q.sentinel, std::ios::binary) << SENTINEL_TEXT;
    std::ofstream(q.watched / "unpack" / "neighbour" / "keep.txt", std::ios::binary) << SENTINEL_TEXT;
    fs::create_directories(q.dest);
    q.before = listing(q);
    return q;
  }();
  return p;
}

void check(const Place& p) {
  const auto dest_status = fs::symlink_status(p.dest);
  if (!fs::is_directory(dest_status) || fs::is_symlink(dest_status)) broken("dest is no longer a plain folder");
  if (listing(p) != p.before) broken("an entry appeared or changed outside dest");
  if (file_text(p.sentinel) != SENTINEL_TEXT) broken("the file next to dest changed");

  std::error_code ec;
  const fs::path real_dest = fs::canonical(p.dest);
  for (auto it = fs::recursive_directory_iterator(p.dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& path = it->path();
    if (!fs::is_symlink(fs::symlink_status(path))) continue;
    const fs::path target = fs::read_symlink(path);
    if (target.is_absolute()) broken(path.string() + " -> absolute " + target.string());
    if (!inside(path.parent_path() / target, p.dest)) broken(path.string() + " -> outside: " + target.string());
    // Followed through the other links too (a loop or a dangling link resolves to nothing).
    std::error_code rec;
    const fs::path real = fs::weakly_canonical(path, rec);
    if (!rec && real != real_dest && !inside(real, real_dest))
      broken(path.string() + " resolves outside: " + real.string());
  }
  if (ec) broken("cannot list dest: " + ec.message());
}

void empty_dest(const Place& p) {
  std::error_code ec;
  fs::remove_all(p.dest, ec);
  if (ec || fs::exists(fs::symlink_status(p.dest))) broken("cannot empty dest: " + ec.message());
  fs::create_directory(p.dest);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  place();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Place& p = place();
  fuzz::write_file(p.zip, data, size);
  try {
    maintenance::unpack_archive(p.zip, p.dest);
  } catch (const std::runtime_error&) {
    // The documented refusals: not a zip, a hostile name or link, a damaged entry.
  }
  check(p);
  empty_dest(p);
  return 0;
}
