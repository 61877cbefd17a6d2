#pragma once
// Moves of 1, 2, 4 or 8 bytes through one general-purpose register, at any
// alignment of either address.

#include <cstdint>
#include <cstring>

// The empty asm makes the loaded word the value of an instruction the
// compiler cannot see through, so it cannot fuse two neighbouring 8-byte
// moves into one 16-byte vector move: callers promise to touch no vector
// register at all.
template <typename Word>
[[gnu::always_inline]] inline Word LoadWordInRegister(const uint8_t* source) {
  static_assert(sizeof(Word) <= 8, "one general-purpose register");
  Word word;
  std::memcpy(&word, source, sizeof word);
  asm("" : "+r"(word));
  return word;
}

// The barrier keeps the stores in the order they are written; the compiler
// would otherwise sink one past the next.
template <typename Word>
[[gnu::always_inline]] inline void StoreWordFromRegister(uint8_t* destination, Word word) {
  std::memcpy(destination, &word, sizeof word);
  asm volatile("" ::: "memory");
}

template <typename Word>
[[gnu::always_inline]] inline void MoveWordInRegister(uint8_t* destination, const uint8_t* source) {
  StoreWordFromRegister(destination, LoadWordInRegister<Word>(source));
}
