// Preloaded into the benchmark to stand for a system whose processor-time
// clock is not available.
#include <ctime>

extern "C" clock_t clock() noexcept { return static_cast<clock_t>(-1); }
