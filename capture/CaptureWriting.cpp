#include "capture/CaptureWriting.h"

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

constexpr unsigned kUtf8CodePage = 65001;

// Text is converted and written in pieces of this many code units, so that
// a page of megabytes is never held a second time in the file's encoding.
constexpr std::size_t kTextPieceUnits = 32 * 1024;

// Creates the file, or empties an existing one.
std::unique_ptr<File> CreateNewFile(Platform& platform, std::u16string_view path) {
  OpenResult opened = platform.files.OpenFile(path, OpenMode::CreateAlways);
  if (!opened.file) {
    throw HostError(u"EFCreateError",
                    u"Datei \"" + std::u16string(path) + u"\" kann nicht erstellt werden. " +
                        opened.errorText);
  }
  return std::move(opened.file);
}

HostError WriteError(std::u16string_view path, std::u16string_view reason) {
  return HostError(u"EWriteError",
                   u"Datei \"" + std::u16string(path) + u"\" kann nicht geschrieben werden. " + std::u16string(reason));
}

// Creates the file and lets `fill` write it. A file that could not be written
// completely (a failed or short write, or a close that reports lost data) is
// removed: the desktop application would read what is left as complete.
template <typename Fill>
void FillWholeFile(Platform& platform, std::u16string_view path, Fill fill) {
  const std::unique_ptr<File> file = CreateNewFile(platform, path);
  const auto write = [&](std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && !file->Append(bytes)) {
      const std::u16string reason = file->ErrorText();
      file->Close();
      platform.files.DeleteFile(path);
      throw WriteError(path, reason);
    }
  };
  fill(write);
  if (!file->Close()) {
    const std::u16string reason = file->ErrorText();
    platform.files.DeleteFile(path);
    throw WriteError(path, reason);
  }
}

}  // namespace

void WriteWholeFile(Platform& platform, std::u16string_view path, std::span<const std::uint8_t> bytes) {
  FillWholeFile(platform, path, [&](const auto& write) { write(bytes); });
}

void WriteTextFile(Platform& platform, std::u16string_view path, std::u16string_view text) {
  const unsigned codePage = platform.text.AnsiCodePage();
  FillWholeFile(platform, path, [&](const auto& write) {
    if (codePage == kUtf8CodePage) write(AsBytes(kUtf8Signature));
    // One buffer for every piece: written over while it is still in cache.
    std::string piece;
    for (std::size_t begin = 0; begin < text.size();) {
      const std::size_t end = PieceEnd(text, begin, kTextPieceUnits);
      write(AsBytes(platform.text.FromUnicodeInto(text.substr(begin, end - begin), codePage, piece)));
      begin = end;
    }
  });
}

}  // namespace pelliport
