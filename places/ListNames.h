// How the host names its folders in a list file. The desktop application
// reads a list in the system's ANSI code page, and a path there must lead to
// the file: a character that the code page lacks would become another one
// (its best fit, or "?"), and the path would name a file that does not exist.
// So a path is written only in a form that the code page holds exactly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace pelliport {

// Whether the code page holds the path exactly (Text::FromUnicodeExact): it
// comes back from the list as it is.
bool IsExactInCodePage(Text& text, unsigned codePage, std::u16string_view path);

// The form of a folder's path that a list may name: the path itself where
// the code page holds it exactly, else its short form where the system gives
// one that the code page holds; nullopt where neither. The short form is
// asked for only when the path itself will not do.
std::optional<std::u16string> FolderNameForList(Text& text, unsigned codePage, std::u16string_view path,
                                                const std::function<std::optional<std::u16string>()>& shortForm);

// The message when the temporary folder has no form that a list may name.
std::u16string TempFolderNotNamableMessage(std::u16string_view folder, unsigned codePage);

}  // namespace pelliport
