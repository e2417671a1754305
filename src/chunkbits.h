// The bytes of a chunk of the log that equal a given one, as bits: eight
// bytes at a time in a 64-bit word on the portable path, sixteen at a time
// with NEON on aarch64. How the scan uses them is written down in
// doc/scan.md ("The portable and NEON paths").
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>

// Eight bytes in a 64-bit word (SWAR): byte i of the text in bits 8i to
// 8i + 7 whatever the processor's byte order, so that a byte's bit in the
// masks below is its place in the text.
namespace swar {

constexpr uint64_t kOnes = 0x0101010101010101;  // 1 in each byte
constexpr uint64_t kLow = 0x7f7f7f7f7f7f7f7f;   // each byte's low 7 bits
constexpr uint64_t kHigh = 0x8080808080808080;  // each byte's top bit

// The eight bytes at "at", which need no alignment.
inline uint64_t load(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// "c" in each of the eight bytes of a word.
constexpr uint64_t spread(char c) { return kOnes * static_cast<uint8_t>(c); }

// The top bit of each byte of "word" that is zero, and no other bit. Exact:
// adding 0x7f to a byte's low seven bits sets its top bit unless all seven
// are zero, and never carries into the next byte, as (0x7f + 0x7f) < 0x100.
constexpr uint64_t zeroBytes(uint64_t word) {
  return ~(((word & kLow) + kLow) | word) & kHigh;
}

// The top bit of each byte of "word" that equals the byte of "spread".
constexpr uint64_t equalBytes(uint64_t word, uint64_t spread) {
  return zeroBytes(word ^ spread);
}

// The top bits of the eight bytes of "tops" (no other bit set) as the low
// eight bits, byte i's as bit i. The product moves the bit of byte i from
// 8i to 56 + i; no two of its 64 partial products fall on the same bit (8i
// - 7j is the same for no two pairs of i and j below 8), so none carries.
constexpr uint64_t gather(uint64_t tops) {
  return (tops >> 7) * 0x0102040810204080 >> 56;
}

static_assert(gather(equalBytes(0x0a00'0a41'0000'0a0a, spread('\n'))) ==
              0b1010'0011);
static_assert(gather(zeroBytes(0x0080'ff01'7f00'8000)) == 0b1000'0101);

// Bit i set where the i-th of the 64 bytes at "chunk" is "c".
inline uint64_t bytesEqual(const char* chunk, char c) {
  const uint64_t wanted = spread(c);
  uint64_t bits = 0;
  for (int word = 0; word < 8; ++word) {
    bits |= gather(equalBytes(load(chunk + 8 * word), wanted)) << (8 * word);
  }
  return bits;
}

}  // namespace swar

#if defined(__aarch64__)
namespace neon {

// The 64 bytes at "chunk" as four vectors, byte 4i + k in lane i of vector
// k: what "toBits" needs to give each byte's bit in text order.
inline uint8x16x4_t load(const char* chunk) {
  return vld4q_u8(reinterpret_cast<const uint8_t*>(chunk));
}

// The lanes of "bytes" equal to "c", all ones or zero each.
inline uint8x16x4_t equalLanes(const uint8x16x4_t& bytes, char c) {
  const uint8x16_t wanted = vdupq_n_u8(static_cast<uint8_t>(c));
  return {{vceqq_u8(bytes.val[0], wanted), vceqq_u8(bytes.val[1], wanted),
           vceqq_u8(bytes.val[2], wanted), vceqq_u8(bytes.val[3], wanted)}};
}

// Those of "a" or "b".
inline uint8x16x4_t either(const uint8x16x4_t& a, const uint8x16x4_t& b) {
  return {{vorrq_u8(a.val[0], b.val[0]), vorrq_u8(a.val[1], b.val[1]),
           vorrq_u8(a.val[2], b.val[2]), vorrq_u8(a.val[3], b.val[3])}};
}

// The lanes of "lanes" (from bytes loaded by "load"; each all ones or
// zero) as 64 bits, byte j of the chunk's as bit j. Shifting and inserting
// leaves in each lane i of one vector the four bits of bytes 4i to 4i + 3,
// twice (high and low half); the narrowing shift by four then takes the
// high half of lane 2i and the low half of lane 2i + 1 into byte i: bits
// 8i to 8i + 7, those of bytes 8i to 8i + 7.
inline uint64_t toBits(const uint8x16x4_t& lanes) {
  const uint8x16_t low = vsriq_n_u8(lanes.val[1], lanes.val[0], 1);
  const uint8x16_t high = vsriq_n_u8(lanes.val[3], lanes.val[2], 1);
  const uint8x16_t four = vsriq_n_u8(high, low, 2);
  const uint8x16_t twice = vsriq_n_u8(four, four, 4);
  const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(twice), 4);
  return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

// Bit i set where the i-th of the 64 bytes at "chunk" is "c".
inline uint64_t bytesEqual(const char* chunk, char c) {
  return toBits(equalLanes(load(chunk), c));
}

}  // namespace neon
#endif
