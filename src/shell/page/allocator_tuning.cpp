#include "shell/page/allocator_tuning.h"

namespace orvix::page {

bool tune_allocator(double* period_ms, std::uint64_t* max_age_ns) {
  if (!period_ms || !max_age_ns) return false;
  // The allocator's own thread reads both while this runs: whole-word stores.
  if (__atomic_load_n(max_age_ns, __ATOMIC_RELAXED) != kWebKitMaxAgeNs) return false;
  double period;
  __atomic_load(period_ms, &period, __ATOMIC_RELAXED);
  if (period != kWebKitPeriodMs) return false;
  double tuned = kPeriodMs;
  __atomic_store(period_ms, &tuned, __ATOMIC_RELAXED);
  __atomic_store_n(max_age_ns, kMaxAgeNs, __ATOMIC_RELAXED);
  return true;
}

}  // namespace orvix::page
