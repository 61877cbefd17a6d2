/*
 * Queues callbacks in one function-local static list, then drains it in kept or seeded order.
 */
#include "bench/shuffled_registry.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

std::vector<std::function<void()>>& Kept() {
  static std::vector<std::function<void()>> kept;
  return kept;
}

}  // namespace

void DeferRegistration(std::function<void()> registration) {
  Kept().push_back(std::move(registration));
}

void RunRegistrations(uint64_t seed) {
  std::vector<std::function<void()>> kept;
  // Emptied before anything runs, so a callback that defers another cannot invalidate the loop's
  // iterators.
  kept.swap(Kept());
  if (seed != 0) {
    std::mt19937_64 generator(seed);
    std::shuffle(kept.begin(), kept.end(), generator);
  }
  for (const std::function<void()>& registration : kept) registration();
}
