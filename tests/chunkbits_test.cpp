// Tests of the bits of a chunk found eight bytes to a word, and sixteen
// with NEON where the processor has it, against a byte-by-byte search.
#include "chunkbits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

// Bit i set where the i-th of the 64 bytes at "chunk" is "c", a byte at a
// time.
uint64_t byteByByte(const char* chunk, char c) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= uint64_t{chunk[i] == c} << i;
  return bits;
}

// Chunks of bytes drawn from "alphabet" at every offset of a buffer, with
// the wanted bytes at random places among them, and the bytes next to
// them (the neighbours a carry or a borrow would spoil).
template <typename Search>
void expectSameAsByteByByte(Search search) {
  std::mt19937 random(35);
  const std::string alphabets[] = {
      std::string("\n \x7f\x80\x81\xff\x00\x01\x09\x0b", 10), "ab killed by\n",
      std::string(1, '\0')};
  for (const std::string& alphabet : alphabets) {
    for (int round = 0; round < 2000; ++round) {
      char buffer[64 + 8];
      for (char& c : buffer) {
        c = alphabet[random() % alphabet.size()];
        if (random() % 4 == 0) c = static_cast<char>(random());
      }
      const char* chunk = buffer + round % 8;  // any alignment
      const char wanted = round % 3 == 0
                              ? static_cast<char>(random())
                              : chunk[random() % 64];  // one that is there
      SCOPED_TRACE(round);
      EXPECT_EQ(byteByByte(chunk, wanted), search(chunk, wanted));
    }
  }
  // Every byte value as the wanted one, with its neighbours around it.
  for (int c = 0; c < 256; ++c) {
    char chunk[64];
    for (int i = 0; i < 64; ++i) chunk[i] = static_cast<char>(c + i % 3 - 1);
    EXPECT_EQ(byteByByte(chunk, static_cast<char>(c)),
              search(chunk, static_cast<char>(c)));
  }
}

}  // namespace

TEST(chunkBitsTest, WordsFindTheBytesAByteByByteSearchFinds) {
  expectSameAsByteByByte(swar::bytesEqual);
}

// Each byte value against each, in each of a word's eight places: the top
// bit of exactly the equal bytes, gathered into the byte's own bit.
TEST(chunkBitsTest, EqualBytesIsExactForEveryPairOfBytes) {
  for (int place = 0; place < 8; ++place) {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; b += place + 1) {
        const uint64_t word =
            uint64_t(a) << (8 * place) |
            (uint64_t(b) * swar::kOnes & ~(uint64_t{0xff} << (8 * place)));
        const uint64_t bits = swar::gather(
            swar::equalBytes(word, swar::spread(static_cast<char>(b))));
        uint64_t expected = 0xff & ~(uint64_t{1} << place);
        if (a == b) expected |= uint64_t{1} << place;
        ASSERT_EQ(expected, bits) << a << " " << b << " " << place;
      }
    }
  }
}

// The load puts the text's first byte lowest, whatever the byte order.
TEST(chunkBitsTest, LoadPutsTheFirstByteLowest) {
  const char text[9] = "\x01\x02\x03\x04\x05\x06\x07\x08";
  EXPECT_EQ(uint64_t{0x0807060504030201}, swar::load(text));
}

#if defined(__aarch64__)
TEST(chunkBitsTest, NeonFindsTheBytesAByteByByteSearchFinds) {
  expectSameAsByteByByte(neon::bytesEqual);
}
#endif
