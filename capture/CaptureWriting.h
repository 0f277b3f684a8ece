// The writing of the files a capture leaves for the desktop application:
// each file written whole or not at all, text in the system's code page.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace pelliport {

// Creates the file (or empties an existing one) and writes the bytes. A file
// that could not be written completely is removed, and the failure thrown as
// a HostError: "EFCreateError" when the file cannot be created,
// "EWriteError" when it cannot be written.
void WriteWholeFile(Platform& platform, std::u16string_view path, std::span<const std::uint8_t> bytes);

// The text in the ANSI code page, written whole as above; only the UTF-8
// code page puts a signature in front.
void WriteTextFile(Platform& platform, std::u16string_view path, std::u16string_view text);

}  // namespace pelliport
