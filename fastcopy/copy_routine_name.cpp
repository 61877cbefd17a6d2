/*
 * Names a copy routine by comparing its address with each candidate in turn; a new variant needs a
 * line here.
 */
#include "fastcopy/copy_variants.h"

const char* CopyRoutineName(CopyRoutine routine) {
  if (routine == SelectCopyRoutine) return "SelectCopyRoutine";
  if (routine == CopyRealignSse2) return "CopyRealignSse2";
  if (routine == CopyRealignSsse3) return "CopyRealignSsse3";
  if (routine == CopyUnaligned128) return "CopyUnaligned128";
  if (routine == CopyUnaligned256) return "CopyUnaligned256";
  return nullptr;
}
