/*
 * Counts through the nonzero 16-bit numbers from `start` on, wrapping past FFFF to 1, and hands
 * each to the caller's try until one is created or a try fails.
 */
#include "platform/unique_numbers.h"

namespace pelliport {

std::optional<std::uint16_t> TryUniqueNumbers(std::uint32_t start,
                                              const std::function<NameAttempt(std::uint16_t)>& tryNumber,
                                              bool& allTaken) {
  allTaken = false;
  for (std::uint32_t k = 0; k < 0x10000; ++k) {
    const auto number = static_cast<std::uint16_t>((start + k) & 0xFFFF);
    // For example, start 0xFFFF tries FFFF, then 1.
    if (number == 0) continue;
    switch (tryNumber(number)) {
      case NameAttempt::Created:
        return number;
      case NameAttempt::Taken:
        continue;
      case NameAttempt::Failed:
        return std::nullopt;
    }
  }
  allTaken = true;
  return std::nullopt;
}

}  // namespace pelliport
