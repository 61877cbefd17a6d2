#pragma once
// Runs a call one instruction at a time until it is about to execute one of
// a few given addresses, and says which. With the trap flag (EFLAGS.TF) set
// the processor stops after every instruction and the kernel delivers
// SIGTRAP; the handler reads the interrupted instruction pointer and, once
// it is one of the addresses, clears the flag, so that the rest of the call
// runs at full speed. This shows which of several routines a call went on
// to where all of them write the same bytes.

struct StepTrace {
  int reached;  // index of the first address reached, -1 when none was
  long steps;   // SIGTRAPs taken: 0 means the flag was never honoured
};

StepTrace StepUntilOneOf(const void* const* addresses, int count, void (*call)(void* context),
                         void* context);
