// The common copies of 64 bytes and more, run one instruction at a time:
// a destination on its boundary (k = 0) or 16 bytes past a 32-byte one (the
// program's own buffers), the source on the same offset, and a tail of 0 or
// 16 bytes. The trap flag stops the copy after every instruction; each
// conditional jump met is decoded from the code bytes and seen taken or not
// from the next address. Only the loops' back edges may be taken, and the
// one jump that tells a non-zero k, or a non-zero tail, from zero: one of
// the two ways of that test is necessarily taken.
//
// Built only for optimised, unsanitized code, whose layout is the one laid
// down; not run under qemu-user, where the trap flag does not stop the
// emulated code.

#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fastcopy/copy_variants.h"

extern "C" void* SteppedCopy(CopyRoutine routine, void* destination, const void* source,
                             uint64_t count);
extern "C" const char SteppedCopyEnd[];

// Sets the trap flag, calls the routine, clears the flag. The first stop is
// at the routine's entry.
asm(R"(
        .text
        .p2align 4
        .type SteppedCopy, @function
SteppedCopy:
        sub $8, %rsp
        mov %rdi, %rax
        mov %rsi, %rdi
        mov %rdx, %rsi
        mov %rcx, %rdx
        pushfq
        orq $0x100, (%rsp)
        popfq
        call *%rax
        pushfq
        andq $-0x101, (%rsp)
        popfq
        add $8, %rsp
        ret
SteppedCopyEnd:
        .size SteppedCopy, .-SteppedCopy
)");

namespace {

constexpr size_t kMaxStops = 1 << 15;
uintptr_t gStops[kMaxStops];
volatile size_t gStopCount = 0;

void OnTrap(int, siginfo_t*, void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
  const size_t n = gStopCount;
  if (n < kMaxStops) {
    gStops[n] = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
    gStopCount = n + 1;
  }
}

// The instruction addresses the copy ran through, from the routine's entry
// to its return.
std::vector<uintptr_t> StepThrough(CopyRoutine routine, void* destination, const void* source,
                                   uint64_t count) {
  struct sigaction action = {}, previous = {};
  action.sa_sigaction = OnTrap;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTRAP, &action, &previous);
  gStopCount = 0;
  SteppedCopy(routine, destination, source, count);
  sigaction(SIGTRAP, &previous, nullptr);
  const auto begin = reinterpret_cast<uintptr_t>(&SteppedCopy);
  const auto end = reinterpret_cast<uintptr_t>(SteppedCopyEnd);
  std::vector<uintptr_t> path;
  for (size_t i = 0; i < gStopCount && i < kMaxStops; ++i)
    if (gStops[i] < begin || gStops[i] >= end) path.push_back(gStops[i]);
  return path;
}

struct ConditionalJump {
  bool isJump;
  uintptr_t next;    // the address after it
  uintptr_t target;
};

// Jcc rel8 (70..7F) or rel32 (0F 80..8F), behind any legacy or REX prefixes
// the assembler's padding may have put in front.
ConditionalJump Decode(uintptr_t at) {
  const auto* code = reinterpret_cast<const uint8_t*>(at);
  size_t i = 0;
  while (i < 15 && (code[i] == 0x26 || code[i] == 0x2E || code[i] == 0x36 || code[i] == 0x3E ||
                    code[i] == 0x64 || code[i] == 0x65 || code[i] == 0x66 || code[i] == 0x67 ||
                    code[i] == 0xF2 || code[i] == 0xF3 || (code[i] & 0xF0) == 0x40))
    ++i;
  if ((code[i] & 0xF0) == 0x70) {
    const uintptr_t next = at + i + 2;
    return {true, next, next + static_cast<int8_t>(code[i + 1])};
  }
  if (code[i] == 0x0F && (code[i + 1] & 0xF0) == 0x80) {
    int32_t displacement;
    std::memcpy(&displacement, code + i + 2, 4);
    const uintptr_t next = at + i + 6;
    return {true, next, next + displacement};
  }
  return {false, 0, 0};
}

struct PathCount {
  int forwardTaken = 0;
  int backEdges = 0;
  std::string where;
};

PathCount CountTakenJumps(const std::vector<uintptr_t>& path, uintptr_t entry) {
  PathCount count;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const ConditionalJump jump = Decode(path[i]);
    if (!jump.isJump || path[i + 1] == jump.next) continue;
    if (jump.target <= path[i]) {
      ++count.backEdges;
    } else {
      ++count.forwardTaken;
      count.where += " +" + std::to_string(path[i] - entry);
    }
  }
  return count;
}

bool HostHasAvx() { return __builtin_cpu_supports("avx"); }
bool HostHasSsse3() { return __builtin_cpu_supports("ssse3"); }
bool Always() { return true; }

TEST(CommonPath, CopiesOf64BytesAndMoreTakeNoBranchButTheLoopsAndTheOneTheyNeed) {
  struct Variant {
    const char* name;
    CopyRoutine routine;
    bool (*available)();
    uint64_t boundary;
  };
  const Variant variants[] = {
      {"CopyUnaligned256", CopyUnaligned256, HostHasAvx, 32},
      {"CopyUnaligned128", CopyUnaligned128, Always, 16},
      {"CopyRealignSsse3", CopyRealignSsse3, HostHasSsse3, 16},
      {"CopyRealignSse2", CopyRealignSse2, Always, 16},
  };
  // Far below any threshold: the ordinary loops.
  CopyCacheLimit();
  alignas(64) static uint8_t source[4096 + 64];
  alignas(64) static uint8_t destination[4096 + 64];
  for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);

  // Tried on the host first: qemu-user and some debuggers do not stop.
  const auto probe = StepThrough(CopyRealignSse2, destination, source, 64);
  if (probe.empty() || probe.front() != reinterpret_cast<uintptr_t>(&CopyRealignSse2))
    GTEST_SKIP() << "the trap flag does not stop this process after each instruction "
                    "(emulated processor or a tracer)";

  int checked = 0;
  for (const Variant& variant : variants) {
    if (!variant.available()) continue;
    for (uint64_t placement : {0, 16}) {
      for (uint64_t count : {64, 80, 128, 2048, 2064}) {
        // Alignment bytes and tail as the variant sees them.
        const uint64_t k = (variant.boundary - placement) % variant.boundary;
        const uint64_t tail = (count - k) % 32;
        if (tail != 0 && tail != 16) continue;
        SCOPED_TRACE(std::string(variant.name) + " destination " + std::to_string(placement) +
                     " past 64, count " + std::to_string(count));
        std::memset(destination, 0, sizeof destination);
        const auto path =
            StepThrough(variant.routine, destination + placement, source + placement, count);
        ASSERT_FALSE(path.empty());
        const auto entry = reinterpret_cast<uintptr_t>(variant.routine);
        EXPECT_EQ(path.front(), entry);
        ASSERT_EQ(std::memcmp(destination + placement, source + placement, count), 0);
        const PathCount taken = CountTakenJumps(path, entry);
        const int allowed = (k != 0) + (tail != 0);
        EXPECT_LE(taken.forwardTaken, allowed)
            << "k " << k << ", tail " << tail << "; taken forward at" << taken.where;
        // Every block but the last closes with a taken back edge.
        EXPECT_EQ(taken.backEdges, static_cast<int>((count - k) / 32) - 1);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
