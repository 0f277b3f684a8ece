// Text and code pages on Windows.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/system_seams.h"
#include "platform/system_win32.h"
#include "platform/utf.h"
#include "platform/utf16_scan.h"

namespace pelliport {
namespace {

using win32::FromWide;
using win32::SystemErrorText;
using win32::Wide;

// The conversion calls take int lengths: longer texts go in pieces that
// never split a character.
constexpr std::size_t kPiece = 1u << 26;

// GB18030, which like UTF-8 encodes all of Unicode.
constexpr unsigned kGb18030 = 54936;

// Ends the piece at `start` after the last whole character within kPiece bytes, or at the end when
// the rest fits, so that no call sees a character cut short.
std::size_t Utf8PieceEnd(std::string_view bytes, std::size_t start) {
  if (bytes.size() - start <= kPiece) return bytes.size();
  return start + Utf8CompleteEnd(bytes.substr(start, kPiece));
}

class Win32Text final : public Text {
 public:
  // Appends the decoded text piece by piece; false at the first piece with ill-formed bytes, which
  // MB_ERR_INVALID_CHARS turns into a return of 0, and `text` is then in no particular state.
  bool Utf8ToUnicode(std::string_view bytes, std::u16string& text) override {
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = Utf8PieceEnd(bytes, start);
      const int length = static_cast<int>(end - start);
      // Never more units than bytes: decoded straight into the text's end.
      const std::size_t base = text.size();
      text.resize(base + static_cast<std::size_t>(length));
      const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + start, length,
                                              reinterpret_cast<wchar_t*>(text.data() + base), length);
      if (units == 0) return false;
      // Gives back the room not used: the three bytes E2 82 AC decode to one unit, so two units
      // go.
      text.resize(base + static_cast<std::size_t>(units));
      start = end;
    }
    return true;
  }

  unsigned AnsiCodePage() override { return ::GetACP(); }
  unsigned ConsoleOutputCodePage() override { return ::GetConsoleOutputCP(); }

  // Two calls per piece, one for the size and one into the grown end; characters the code page
  // lacks become its default character, and only a failed call throws.
  std::string FromUnicode(std::u16string_view text, unsigned codePage) override {
    std::string bytes;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = PieceEnd(text, start, kPiece);
      const std::wstring piece = Wide(text.substr(start, end - start));
      const int length = static_cast<int>(piece.size());
      const int size =
          ::WideCharToMultiByte(codePage, 0, piece.data(), length, nullptr, 0, nullptr, nullptr);
      const std::size_t at = bytes.size();
      // Grown only for a positive size: a failed size call returns 0.
      if (size > 0) bytes.resize(at + static_cast<std::size_t>(size));
      if (size <= 0 || ::WideCharToMultiByte(codePage, 0, piece.data(), length, bytes.data() + at, size,
                                             nullptr, nullptr) != size) {
        // Text that silently went missing would be a file or log line cut
        // short without anyone knowing.
        const DWORD error = ::GetLastError();
        throw HostError(u"EEncodingError", u"Text kann nicht in die Codepage " + Decimal(codePage) +
                                               u" umgewandelt werden. " + SystemErrorText(error));
      }
      start = end;
    }
    return bytes;
  }

  // nullopt for any lossy result: a character the code page lacks, a lone surrogate in the Unicode
  // encodings, or a failed call.
  std::optional<std::string> FromUnicodeExact(std::u16string_view text, unsigned codePage) override {
    // The Unicode encodings hold every character; they take neither flag
    // nor default, only the refusal of lone surrogates.
    const bool unicode = codePage == CP_UTF8 || codePage == kGb18030;
    // Without best fit, a character outside the code page becomes the default character and sets
    // usedDefault, rather than turning into a look-alike.
    const DWORD flags = unicode ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    std::string bytes;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = PieceEnd(text, start, kPiece);
      const std::wstring piece = Wide(text.substr(start, end - start));
      const int length = static_cast<int>(piece.size());
      BOOL usedDefault = FALSE;
      BOOL* const used = unicode ? nullptr : &usedDefault;
      const int size = ::WideCharToMultiByte(codePage, flags, piece.data(), length, nullptr, 0, nullptr, used);
      // Checked already after the size call, so a lossy piece is refused before any bytes are
      // grown.
      if (size <= 0 || usedDefault) return std::nullopt;
      const std::size_t at = bytes.size();
      bytes.resize(at + static_cast<std::size_t>(size));
      if (::WideCharToMultiByte(codePage, flags, piece.data(), length, bytes.data() + at, size, nullptr, used) !=
              size ||
          usedDefault) {
        return std::nullopt;
      }
      start = end;
    }
    return bytes;
  }

  // Upper-cases a wide copy in place, at most kPiece units per call.
  std::u16string ToUpper(std::u16string_view text) override {
    std::wstring upper = Wide(text);
    for (std::size_t start = 0; start < upper.size(); start += kPiece) {
      const std::size_t length = std::min(kPiece, upper.size() - start);
      ::CharUpperBuffW(upper.data() + start, static_cast<DWORD>(length));
    }
    return FromWide(upper);
  }
};

}  // namespace

// Built once on the first call and shared by every caller.
Text& SystemText() {
  static Win32Text text;
  return text;
}

}  // namespace pelliport
