// Korvastelino: times memcpy against FastCopy on 20 block sizes.

#include "driver/benchmark_run.h"

int main(int argc, char** argv) { return RunBenchmark(argc, argv); }
