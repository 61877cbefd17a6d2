#pragma once
// The whole run of the benchmark, from the command line to the reports.

// Returns main's result: 0 after a complete run, a negative value that the
// process reports as 255 down to 251 when the run could not be completed.
int RunBenchmark(int argc, const char* const* argv);
