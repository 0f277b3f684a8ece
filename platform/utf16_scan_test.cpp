#include "platform/utf16_scan.h"

#include "platform/ascii_widen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pelliport {
namespace {

// Every length around the vector's eight lanes, the unit at every position:
// the vector rounds, the code units after them, and the lane arithmetic.
TEST(Utf16Scan, FindsTheFirstUnitAtEveryPosition) {
  for (std::size_t length = 0; length <= 20; ++length) {
    const std::u16string none(length, u'a');
    EXPECT_EQ(scan::Find(none.data(), 0, length, u'\\'), length) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::u16string text = none;
      text[at] = u'\\';
      if (at + 2 < length) text[at + 2] = u'\\';  // a later one does not count
      for (std::size_t from = 0; from <= at; ++from) {
        EXPECT_EQ(scan::Find(text.data(), from, length, u'\\'), at) << length << "/" << at << "/" << from;
      }
    }
  }
}

TEST(Utf16Scan, OnlyWholeCodeUnitsMatch) {
  // The unit's byte in the other half of a code unit, or beside other bits.
  const std::u16string text{0x5C00, 0x015C, 0xFF5C, 0x5C5D, 0x005D, 0x5C5C, 0x0000, 0xFFFF, 0x005C};
  EXPECT_EQ(scan::Find(text.data(), 0, text.size(), u'\\'), 8u);
  EXPECT_EQ(scan::Find(text.data(), 0, text.size(), 0xFFFF), 7u);
}

// The vector and the byte-at-a-time widening agree: every length around the
// vector's sixteen bytes, with the first byte above 0x7F (each kind: a lead,
// a continuation, 0x80 and 0xFF) at every position or nowhere, NUL and DEL
// among the ASCII; and the units after the run are left as they were.
TEST(AsciiWiden, VectorAndScalarAgree) {
  const std::uint8_t stops[] = {0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xFF};
  for (std::size_t length = 0; length <= 40; ++length) {
    std::vector<std::uint8_t> ascii(length);
    for (std::size_t k = 0; k < length; ++k) ascii[k] = static_cast<std::uint8_t>((k * 37) % 128);
    std::vector<std::vector<std::uint8_t>> inputs = {ascii};
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::uint8_t stop : stops) {
        std::vector<std::uint8_t> bytes = ascii;
        bytes[at] = stop;
        inputs.push_back(bytes);
      }
    }
    for (const auto& bytes : inputs) {
      std::u16string widened(length + 1, u'#');
      std::u16string scalar(length + 1, u'#');
      const std::size_t expected = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b > 0x7F; }) -
                                   bytes.begin();
      ASSERT_EQ(ascii::Widen(bytes.data(), length, widened.data()), expected) << length;
      ASSERT_EQ(ascii::WidenScalar(bytes.data(), length, scalar.data()), expected) << length;
      EXPECT_EQ(widened, scalar) << length << "/" << expected;
      for (std::size_t k = 0; k < expected; ++k) ASSERT_EQ(widened[k], bytes[k]);
      EXPECT_EQ(widened.substr(expected), std::u16string(length + 1 - expected, u'#'));
    }
  }
}

}  // namespace
}  // namespace pelliport
