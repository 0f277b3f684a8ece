// Text and code pages: the system's conversions between its UTF-16 texts
// and bytes, and its upper-case mapping.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelliport {

class Text {
 public:
  virtual ~Text() = default;
  // Strict UTF-8 decoding (MultiByteToWideChar with MB_ERR_INVALID_CHARS),
  // appended to `text`: false when the bytes are not well-formed UTF-8
  // anywhere, and `text` then holds part of them.
  virtual bool Utf8ToUnicode(std::string_view bytes, std::u16string& text) = 0;
  virtual unsigned AnsiCodePage() = 0;           // GetACP
  virtual unsigned ConsoleOutputCodePage() = 0;  // GetConsoleOutputCP
  // WideCharToMultiByte without flags: a character the code page lacks
  // becomes its best-fit equivalent, or "?". A conversion that the system
  // refuses (a code page it does not have) throws HostError "EEncodingError"
  // with the system's reason.
  virtual std::string FromUnicode(std::u16string_view text, unsigned codePage) = 0;
  // The same bytes, written into `buffer`, which the caller keeps for its
  // next conversion; the view (into `buffer`) is the conversion. A system
  // that has no faster way converts as FromUnicode does.
  virtual std::string_view FromUnicodeInto(std::u16string_view text, unsigned codePage, std::string& buffer) {
    buffer = FromUnicode(text, codePage);
    return buffer;
  }
  // The text in the code page when the code page holds it exactly: no
  // character becomes a best-fit equivalent or the default character, and
  // no lone surrogate is in it (WideCharToMultiByte with
  // WC_NO_BEST_FIT_CHARS and the used-default flag; for UTF-8 with
  // WC_ERR_INVALID_CHARS). nullopt where it does not, or where the system
  // refuses the code page.
  virtual std::optional<std::string> FromUnicodeExact(std::u16string_view text, unsigned codePage) = 0;
  // Upper case, code unit for code unit (CharUpperBuffW); the length stays.
  virtual std::u16string ToUpper(std::u16string_view text) = 0;
};

}  // namespace pelliport
