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

// One piece of a copy addressed from its end: sizeof(Word) bytes at the
// negative offset when at least that many remain, and the offset moved past
// them.
template <typename Word>
[[gnu::always_inline]] inline void MoveEndPiece(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                                int64_t& offset) {
  if (offset <= -static_cast<int64_t>(sizeof(Word))) {
    MoveWordInRegister<Word>(destinationEnd + offset, sourceEnd + offset);
    offset += sizeof(Word);
  }
}

// The bytes that bring the destination to its boundary: 1, 2, 4 and 8 by the
// bits of `bytes` (0..15), smallest piece first, so each piece starts on a
// multiple of its own size. Advances both addresses past them.
[[gnu::always_inline]] inline void CopyAlignmentWords(uint8_t*& destination,
                                                      const uint8_t*& source, uint64_t bytes) {
  if (bytes & 1) {
    MoveWordInRegister<uint8_t>(destination, source);
    destination += 1;
    source += 1;
  }
  if (bytes & 2) {
    MoveWordInRegister<uint16_t>(destination, source);
    destination += 2;
    source += 2;
  }
  if (bytes & 4) {
    MoveWordInRegister<uint32_t>(destination, source);
    destination += 4;
    source += 4;
  }
  if (bytes & 8) {
    MoveWordInRegister<uint64_t>(destination, source);
    destination += 8;
    source += 8;
  }
}
