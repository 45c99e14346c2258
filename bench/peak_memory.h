#pragma once
// Peak resident memory of this process, for the benchmarks.

namespace veltis::bench {

// MiB; 0 when the platform does not say.
double peakResidentMiB();

// Starts a new peak where the platform allows it (Linux: /proc/self/clear_refs), so the next
// peakResidentMiB covers only what follows. Returns false when the peak cannot be reset.
bool resetPeakResident();

}  // namespace veltis::bench
