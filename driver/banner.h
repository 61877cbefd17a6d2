#pragma once
// The four head lines of the console banner and of the results file.

#include <cstdio>

// Writes the rule, credit line, copyright line, rule and an empty line.
// Returns false when a write fails.
bool WriteBanner(FILE* out);

// The usage text that follows the banner on the console.
void PrintUsage();
