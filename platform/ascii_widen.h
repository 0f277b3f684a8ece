// The leading ASCII of UTF-8 bytes copied into UTF-16 code units: the
// decoder's common case, sixteen bytes at a time as one 128-bit vector (SSE2
// on both builds), and the same one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelliport::ascii {

// Copies bytes up to the first one above 0x7F (at most n), each widened to a
// code unit; returns how many.
inline std::size_t WidenScalar(const std::uint8_t* p, std::size_t n, char16_t* out) {
  std::size_t i = 0;
  while (i < n && p[i] < 0x80) {
    out[i] = static_cast<char16_t>(p[i]);
    ++i;
  }
  return i;
}

// The same, a vector at a time while whole vectors remain; the last bytes
// and the vector that holds a byte above 0x7F go one at a time.
inline std::size_t Widen(const std::uint8_t* p, std::size_t n, char16_t* out) {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Signed = std::int8_t __attribute__((vector_size(16)));
  using Units = std::uint16_t __attribute__((vector_size(32)));
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    Bytes bytes;
    std::memcpy(&bytes, p + i, sizeof bytes);
    // A byte above 0x7F is negative as a signed byte.
    Signed signedBytes;
    std::memcpy(&signedBytes, p + i, sizeof signedBytes);
    const Signed high = signedBytes < 0;
    std::uint64_t halves[2];
    std::memcpy(halves, &high, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
    const Units units = __builtin_convertvector(bytes, Units);
    std::memcpy(out + i, &units, sizeof units);
  }
  return i + WidenScalar(p + i, n - i, out + i);
}

}  // namespace pelliport::ascii
