#pragma once
// The sample market: a loopback HTTP server that answers every outside service the program
// uses, each under "/<service>" (the names of platform/sources.h) with the service's real paths
// and wire formats, from one deterministic World.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sample_market/knobs.h"
#include "sample_market/world.h"

namespace sample_market {

struct ServerOptions {
  WorldOptions world;
  int threads = 64;  // request workers; each open keep-alive connection holds one
};

class SampleMarket {
 public:
  explicit SampleMarket(ServerOptions options = {});
  ~SampleMarket();  // stops the server
  SampleMarket(const SampleMarket&) = delete;
  SampleMarket& operator=(const SampleMarket&) = delete;

  // Binds 127.0.0.1 on a free port and serves on a background thread. Returns the address
  // ("http://127.0.0.1:PORT"). Throws std::runtime_error (Korean text) when it cannot bind.
  std::string start();
  // Stops serving, ends stalled and delayed requests, and joins the server thread.
  void stop();

  std::string address() const;  // empty before start()
  int port() const;
  // address() + "/" + service: the base URL a client uses for that service.
  std::string url(std::string_view service) const;

  Knobs& knobs();
  const World& world() const;

  // TCP connections accepted and requests answered since start (a client that reuses its
  // connections makes many requests over few connections).
  std::uint64_t connections_accepted() const;
  std::uint64_t requests() const;
  // Bytes of the answers' bodies before compression (streamed fault bodies not counted).
  std::uint64_t body_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sample_market
