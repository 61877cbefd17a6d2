#pragma once
// Benchmarks registered one by one in an order drawn from a seed, so that
// each process of the lab places the library's benchmark objects, and what
// they allocate, differently on its heap.

#include <cstdint>
#include <functional>

// Keeps one registration for RunRegistrations.
void DeferRegistration(std::function<void()> registration);

// Runs every kept registration once: in the order kept when seed is 0,
// otherwise in an order shuffled by seed. Then forgets them.
void RunRegistrations(uint64_t seed);
