/*
 * Sets the trap flag around one call and lets a SIGTRAP handler compare each next instruction with
 * the given addresses. Handler and caller share the globals below, so one trace can run at a time.
 */
#include "tests/support/single_step.h"

#include <signal.h>
#include <ucontext.h>

namespace {

constexpr greg_t kTrapFlag = 0x100;
// A call that reaches none of the addresses is stepped this far only.
constexpr long kMostSteps = 200000;

const void* const* gAddresses = nullptr;
int gCount = 0;
volatile sig_atomic_t gReached = -1;
volatile long gSteps = 0;

void OnTrap(int, siginfo_t*, void* context) {
  ucontext_t* const interrupted = static_cast<ucontext_t*>(context);
  gSteps = gSteps + 1;
  const void* const next = reinterpret_cast<const void*>(interrupted->uc_mcontext.gregs[REG_RIP]);
  for (int i = 0; i < gCount; ++i) {
    if (gAddresses[i] == next) {
      gReached = i;
      // This changes the saved flags, which the processor reloads when the handler returns.
      interrupted->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
      return;
    }
  }
  // Ends the stepping but not the call, which runs on to its end with gReached still -1.
  if (gSteps >= kMostSteps) interrupted->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
}

}  // namespace

StepTrace StepUntilOneOf(const void* const* addresses, int count, void (*call)(void* context),
                         void* context) {
  // The globals must be ready before the flag is set, as the first trap already reads them.
  gAddresses = addresses;
  gCount = count;
  gReached = -1;
  gSteps = 0;
  struct sigaction onTrap = {};
  struct sigaction previous = {};
  onTrap.sa_sigaction = OnTrap;
  onTrap.sa_flags = SA_SIGINFO;
  sigemptyset(&onTrap.sa_mask);
  sigaction(SIGTRAP, &onTrap, &previous);
  // PUSHF writes below the stack pointer: step over the red zone first
  // (LEA leaves the flags alone).
  asm volatile(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "orq $0x100, (%%rsp)\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp" ::: "cc", "memory");
  call(context);
  asm volatile(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "andq $~0x100, (%%rsp)\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp" ::: "cc", "memory");
  // Restored only after the flag is cleared, or a late trap would go to the previous handler.
  sigaction(SIGTRAP, &previous, nullptr);
  return {gReached, gSteps};
}
