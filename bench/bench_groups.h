#pragma once
// The groups of benchmarks in copy_bench, each registered by its own file.
// Names start with the group, so that --benchmark_filter picks one:
//   <routine>/(fixed|cyclic)/bytes:N/src_offset:K   block copies, one thread
//   memmove/(fixed|cyclic)/bytes:N/src_offset:K      the C library's memmove alike
//   threads/<routine>/block:N/.../threads:T          aggregate bandwidth
//   mix/<mix>/<routine>                               mixed sizes and offsets
//   program/<routine>/(fixed|cyclic)/bytes:N          the program's own window
//   batched/<routine>/(fixed|cyclic)/bytes:N          the same copies in batches
//   clock/std_clock                                   one processor-time reading
//   overhead/library_loop                             one iteration of the timing loop
// Each Register function defers its registrations (shuffled_registry.h).

#include <cstdint>
#include <vector>

#include "bench/profile_mixes.h"

void RegisterCopyBenchmarks();
// blocks: the block sizes; empty for the group's own three.
void RegisterThreadBenchmarks(const std::vector<int64_t>& blocks);
// The four built-in mixes, then one per profile (bench/profile_mixes.h).
void RegisterMixBenchmarks(const std::vector<ProfileMix>& profiles);
// windowSeconds: the length of the short program window, at most 2.0.
void RegisterProgramWindowBenchmarks(double windowSeconds);
void RegisterLoopOverheadBenchmarks();
