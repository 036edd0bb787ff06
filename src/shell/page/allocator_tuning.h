#pragma once
#include <cstdint>

namespace orvix::page {

// WebKit's allocator looks every 100 ms for memory that has stayed free for
// 300 ms and hands it back to the system. A streaming answer frees and reuses
// memory all the time: what went back is touched fresh when it is reused, and
// each look holds the allocator's lock. Where a fresh page is dear (virtual
// machines) that made frames of 60-120 ms. Looking once a second, and handing
// back what has stayed free for a second, keeps that memory in use while the
// page works; an idle page still returns it, within about five seconds
// instead of one.
inline constexpr double kWebKitPeriodMs = 100.0;
inline constexpr std::uint64_t kWebKitMaxAgeNs = 300'000'000;
inline constexpr double kPeriodMs = 1000.0;
inline constexpr std::uint64_t kMaxAgeNs = 1'000'000'000;

// Sets both when both hold WebKit's defaults; any other value means a WebKit
// whose allocator this code does not know, and both stay as they are.
bool tune_allocator(double* period_ms, std::uint64_t* max_age_ns);

}  // namespace orvix::page
