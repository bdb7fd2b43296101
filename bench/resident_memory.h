// The resident memory of the running process, read from /proc, for the benchmarks' memory
// figures.
#pragma once

#include <unistd.h>

#include <cstdio>

// Resident memory of the process now, in MiB.
inline double residentMib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}
