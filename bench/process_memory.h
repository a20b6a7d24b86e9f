#pragma once
// This process's resident memory, from /proc/self/status, in KiB; 0 where it cannot be read.

#include <cstdint>

uint64_t resident_kib();       // VmRSS
uint64_t peak_resident_kib();  // VmHWM
// Sets the peak back to the memory resident now, so a later peak covers only what follows. False where the
// kernel does not offer it.
bool reset_peak_resident();
