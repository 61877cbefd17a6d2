#pragma once
// The process-wide values of processor identification, computed on first use.
// The program never resets them; tests that simulate one processor after
// another start each from the not-yet-computed state.

void ResetCpuInfoState();
