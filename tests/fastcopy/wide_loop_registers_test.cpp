// The 256-bit loops end in VZEROUPPER, which zeroes the upper halves of
// ymm0-15. The variants around them hold no vector value across the loop,
// but code built for AVX that inlines the loops may keep a 256-bit value in
// any of those registers, so each asm statement has to declare all sixteen.
// Declaring too few shows here as a value whose upper half comes back as 0.
//
// The functions below are built for AVX and called only where it is
// present: the test executables also run on emulated processors without it.

#include <immintrin.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu_info.h"
#include "fastcopy/unaligned_block_loops.h"
#include "tests/support/byte_pattern.h"

namespace {

constexpr int32_t kFeatureLevelAvx = 11;

enum class WideLoop { kStream, kUp, kDown };

// `kept` is loaded before the loop (whose asm may write any memory) and
// stored after it, so it lives in a register across the loop unless the
// asm's clobbers make the compiler keep it elsewhere.
template <WideLoop kLoop>
[[gnu::target("avx"), gnu::noinline]] void CopyKeepingAWideValue(uint8_t* destination,
                                                                 const uint8_t* source,
                                                                 uint64_t mainBytes,
                                                                 const float* in, float* out) {
  const __m256 kept = _mm256_loadu_ps(in);
  if constexpr (kLoop == WideLoop::kStream) {
    StreamWideBlocks(destination + mainBytes, source + mainBytes, mainBytes);
  } else if constexpr (kLoop == WideLoop::kUp) {
    CopyWideBlocksUp(destination + mainBytes, source + mainBytes, mainBytes);
  } else {
    CopyWideBlocksDown(destination, source, mainBytes);
  }
  _mm256_storeu_ps(out, kept);
}

using KeepingCopy = void (*)(uint8_t*, const uint8_t*, uint64_t, const float*, float*);

TEST(WideLoopRegistersTest, A256BitValueLiveAcrossEachLoopComesBackWhole) {
  if (CpuFeatureLevel() < kFeatureLevelAvx) {
    GTEST_SKIP() << "this processor (or its OS) cannot run 256-bit AVX code";
  }
  struct Loop {
    const char* name;
    KeepingCopy copy;
  };
  const Loop kLoops[] = {
      {"StreamWideBlocks", CopyKeepingAWideValue<WideLoop::kStream>},
      {"CopyWideBlocksUp", CopyKeepingAWideValue<WideLoop::kUp>},
      {"CopyWideBlocksDown", CopyKeepingAWideValue<WideLoop::kDown>},
  };
  constexpr uint64_t kMainBytes = 128;
  alignas(32) uint8_t source[kMainBytes];
  alignas(32) uint8_t destination[kMainBytes];
  FillPattern(source, kMainBytes, 13);
  const float kValue[8] = {1.5f, -2.25f, 3.0f, 4.75f, 5.5f, -6.0f, 7.25f, 8.5f};
  for (const Loop& loop : kLoops) {
    float out[8] = {};
    std::memset(destination, 0, sizeof destination);
    loop.copy(destination, source, kMainBytes, kValue, out);
    EXPECT_EQ(std::memcmp(destination, source, kMainBytes), 0) << loop.name;
    EXPECT_EQ(std::vector<float>(out, out + 8), std::vector<float>(kValue, kValue + 8))
        << loop.name << ": the value kept in a register across the loop";
  }
}

}  // namespace
