/*
 * Fills the caller's array with the routines to time, each with this host's reason against running
 * it, and finds entries by name.
 */
#include "bench/copy_subjects.h"

#include <cstring>

#include "bench/reference_copies.h"
#include "bench/routine_availability.h"
#include "fastcopy/fast_copy.h"

void ListCopySubjects(CopySubject (&subjects)[kCopySubjectCount]) {
  // Every slot must be set: callers pass an uninitialised array, and FindCopySubject compares
  // names until one matches.
  subjects[0] = {"memcpy", std::memcpy, nullptr};
  subjects[1] = {"FastCopy", FastCopy, nullptr};
  subjects[2] = {"CopyRealignSse2", CopyRealignSse2, nullptr};
  subjects[3] = {"CopyRealignSsse3", CopyRealignSsse3, Ssse3Missing()};
  subjects[4] = {"CopyUnaligned128", CopyUnaligned128, nullptr};
  subjects[5] = {"CopyUnaligned256", CopyUnaligned256, AvxMissing()};
  subjects[6] = {"rep_movsb", CopyRepMovsb, nullptr};
  subjects[7] = {"unrolled256", CopyUnrolled256, AvxMissing()};
  subjects[8] = {"stream256", CopyStream256, AvxMissing()};
}

const CopySubject* FindCopySubject(const CopySubject (&subjects)[kCopySubjectCount],
                                   const char* name) {
  for (const CopySubject& subject : subjects)
    if (std::strcmp(subject.name, name) == 0) return &subject;
  return nullptr;
}

const char* SelectedVariantName() {
  // Only reads the pointer, so asking for the name does not trigger the selection that the first
  // FastCopy call makes.
  const CopyRoutine chosen = FastCopyRoutine;
  if (chosen == SelectCopyRoutine) return "none (not selected yet)";
  return CopyRoutineName(chosen);
}
