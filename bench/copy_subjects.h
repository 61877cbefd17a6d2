#pragma once
// The copy routines that the benchmark times, and whether this host can run
// each of them.

#include "fastcopy/copy_variants.h"

struct CopySubject {
  const char* name;
  CopyRoutine routine;
  // Why this host cannot run the routine, or null when it can.
  const char* unavailableReason;
};

// memcpy, FastCopy, the four variants of FastCopy called directly, then the
// three reference copies of this directory.
inline constexpr int kCopySubjectCount = 9;

// The subject of this name, or null; names as ListCopySubjects gives them.
const CopySubject* FindCopySubject(const CopySubject (&subjects)[kCopySubjectCount],
                                   const char* name);

// Asks the processor (CPUID, and XGETBV for the AVX register state) at every call.
void ListCopySubjects(CopySubject (&subjects)[kCopySubjectCount]);

// The name of the variant that FastCopy forwards to, or "none (not selected
// yet)" before its first call.
const char* SelectedVariantName();
