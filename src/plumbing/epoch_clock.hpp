#pragma once
// The engine's wall clock in milliseconds since the Unix epoch: message timestamps, snapshot
// times, receipts and file names all read it through here.

#include <chrono>
#include <cstdint>
#include <functional>

namespace dz::plumbing {

// Milliseconds since the Unix epoch of a point in time, the fraction dropped; 0 for any
// point before the epoch.
std::uint64_t epoch_ms_of(std::chrono::system_clock::time_point when);

// Milliseconds since the Unix epoch now; 0 when the system clock reads before 1970.
std::uint64_t now_epoch_ms();

// A wall clock in epoch milliseconds, for code whose behaviour depends on time: production
// passes `now_epoch_ms`, tests a clock they move by hand.
using EpochClock = std::function<std::uint64_t()>;

} // namespace dz::plumbing
