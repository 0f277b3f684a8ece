// The numbers of unique names: a name is the folder, a 16-bit number in
// hexadecimal and ".tmp", and its file is created exclusively. Both systems
// count through the numbers the same way; only the creation is theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace pelliport {

// What became of one number's name.
enum class NameAttempt {
  Created,  // the file is new and the caller's
  Taken,    // a file or folder of that name exists
  Failed,   // no file can be made there (the caller keeps the reason)
};

// Tries the numbers from `start` up, through all 65535 of them (0 is none;
// after FFFF comes 1), until one's name is created or a try fails for
// another reason than a taken name. The created number; nullopt when a try
// failed or every number is taken (`allTaken` then says which).
std::optional<std::uint16_t> TryUniqueNumbers(std::uint32_t start,
                                              const std::function<NameAttempt(std::uint16_t)>& tryNumber,
                                              bool& allTaken);

}  // namespace pelliport
