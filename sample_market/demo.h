#pragma once
// --demo for every program: run on an in-process sample market instead of the outside services.
//
//   int main(int argc, char** argv) {
//     sample_market::setup_demo(argc, argv);  // takes its options out of argv, may throw
//     ...
//
// Options: --demo; --demo-latency-ms N (fixed latency per request); --demo-fault ROUTE=KIND[:N]
// (repeatable; ROUTE a service name or a path prefix, KIND stall, reset, 5xx, malformed,
// truncated, oversized or trickle, N the number of requests it hits); --demo-today YYYY-MM-DD
// (the day the world ends at, and the program's own today); --demo-update-offer (the update
// server offers a newer version; without it the program is up to date). All also accept
// "--opt=value".
#include <optional>
#include <string>
#include <vector>

#include "sample_market/knobs.h"
#include "sample_market/server.h"

namespace sample_market {

struct DemoArgs {
  bool demo = false;
  std::optional<int> latency_ms;
  std::vector<Fault> faults;
  std::optional<core::Date> today;  // pins the world's day and the process's today (platform/today.h)
  bool update_offer = false;        // the update server offers a newer version (else: up to date)
};

// Removes the demo options from argv (argc shrinks, argv[argc] stays null) and returns them.
// Throws std::invalid_argument with a Korean text for a bad value, and, when require_demo is
// set, for latency, fault or day options given without --demo.
DemoArgs take_demo_args(int& argc, char** argv, bool require_demo = true);

// Applies latency and faults to a market's knobs.
void apply_knobs(const DemoArgs& args, Knobs& knobs);

// Starts the in-process sample market (the first call; later calls return the same address and
// add their knobs), on threads that never keep the process alive, points every service address
// at it and makes the live reader the process's market-data reader. With a day given, the world
// ends at it and the process's today is pinned to it; a later call may not ask for another day
// (std::invalid_argument). Returns its address.
std::string start_demo(const DemoArgs& args = {});

// The command line of a console program that takes only the demo options and -h/--help. Fills
// `demo`; gives the exit status to leave with (0 after the help text, 2 after a bad argument,
// with the usage and "{program}: 오류: …" on standard error), or nothing to carry on.
std::optional<int> take_console_args(int& argc, char** argv, const char* program, const char* usage,
                                     DemoArgs& demo);

// take_demo_args + start_demo when --demo is given; the address, or nothing without --demo.
std::optional<std::string> setup_demo(int& argc, char** argv);

// The service addresses, set up the same way by every program: the entries of the file named by
// RAON_SOURCES over the real hosts, then, with --demo, the in-process sample market (started
// here) in place of all of them. Returns the market's address with --demo. Throws
// std::runtime_error with a Korean text when the address file cannot be read.
std::optional<std::string> setup_sources(const DemoArgs& demo);

// The in-process market, or nullptr before start_demo.
SampleMarket* demo_market();
// Stops the in-process market, if one runs, and waits for its workers: a program calls it before
// it ends, so that no worker is inside a network call while the process is torn down (under wine
// a worker killed there can leave the exit hanging). The market is kept, stopped.
void stop_demo();

}  // namespace sample_market
