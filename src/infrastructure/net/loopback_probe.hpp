#pragma once
// Whether something accepts TCP connections on a loopback port: one non-blocking connect,
// bounded by a time limit, closed again at once. Nothing is sent.

#include <cstdint>

namespace dz::infrastructure {

enum class LoopbackHost : std::uint8_t { Ipv4, Ipv6 };

// True when a connection to 127.0.0.1 (or [::1]) at the port is accepted within the time.
bool probe_loopback_port(std::uint16_t port, int timeout_ms,
                         LoopbackHost host = LoopbackHost::Ipv4);

} // namespace dz::infrastructure
