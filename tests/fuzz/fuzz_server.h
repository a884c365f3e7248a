#pragma once
// The fuzzers' loopback server: every service of platform/sources points at it, and it answers
// every request (any path, GET or POST) with the next part of the current input. An input is
// split at "\n@@\n" into parts; the k-th request gets part k, the last part repeats. This lets
// one input script a client's whole exchange (token, then data; cookie, crumb, then summary).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr std::string_view PART_SEPARATOR = "\n@@\n";

// Starts the server once and points every service at it; short time-outs so a hang shows.
void start_server();
// The answers for the next requests.
void serve(std::string_view input);

// A scratch folder for the process: program folder and per-user root (LOCALAPPDATA) under it.
const std::filesystem::path& scratch();
void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
