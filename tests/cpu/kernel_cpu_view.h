#pragma once
// What Linux says about the processor a test runs on: its /proc/cpuinfo
// entry and the cache sizes under /sys. Read through the kernel, never
// through CPUID, so that tests can hold the program's CPUID readings against
// them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

std::string Trim(const std::string& text);

// "32K", "1024K", "36608K" (the kernel writes K; M and G are taken too).
std::optional<uint64_t> ParseSize(const std::string& text);

// The "key : value" fields of the /proc/cpuinfo entry of one CPU (the first
// entry when none carries that number, as under a container's renumbered
// view). Empty when /proc/cpuinfo cannot be read.
std::map<std::string, std::string> CpuinfoEntry(int cpu);

struct SysfsCaches {
  std::map<int, uint64_t> sizes;  // level -> bytes, data and unified caches only
  std::string problem;            // why nothing could be read; empty on success
};

// The data and unified caches listed under /sys/devices/system/cpu/cpuN/cache.
SysfsCaches ReadSysfsCaches(int cpu);
