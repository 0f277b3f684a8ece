/*
 * Picks the form of a folder path that a list file may carry: the path itself when the code page
 * converts it exactly, else the system's short form under the same test.
 */
#include "places/ListNames.h"

#include "platform/utf.h"

namespace pelliport {

bool IsExactInCodePage(Text& text, unsigned codePage, std::u16string_view path) {
  return text.FromUnicodeExact(path, codePage).has_value();
}

std::optional<std::u16string> FolderNameForList(Text& text, unsigned codePage, std::u16string_view path,
                                                const std::function<std::optional<std::u16string>()>& shortForm) {
  if (IsExactInCodePage(text, codePage, path)) return std::u16string(path);
  // Reached only when the path itself is not exact. A short form that equals the path fails again
  // here, so a volume without short names gives nullopt.
  if (auto form = shortForm(); form && IsExactInCodePage(text, codePage, *form)) return form;
  return std::nullopt;
}

std::u16string TempFolderNotNamableMessage(std::u16string_view folder, unsigned codePage) {
  return U16("Der Ordner für temporäre Dateien \"") + std::u16string(folder) +
         U16("\" enthält Zeichen, die in der Importliste (Codepage ") + Decimal(codePage) +
         U16(") nicht dargestellt werden können. Der Import wurde abgebrochen.");
}

}  // namespace pelliport
