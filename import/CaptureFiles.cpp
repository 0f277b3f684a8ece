// The files a request leaves for the desktop application: list files, the
// captured page and the profile photo (written by capture/CaptureWriting).
#include <string>

#include "capture/Base64Decode.h"
#include "capture/CaptureWriting.h"
#include "capture/JpegHeader.h"
#include "import/UOrvantaImport.h"
#include "places/HostPlaces.h"
#include "platform/error.h"
#include "platform/utf.h"

namespace pelliport {

std::u16string TOrvantaImport::SaveListFile(const std::vector<std::u16string>& entries) {
  // The temporary folder in the same spelling as the work folder's paths.
  const std::u16string name = GetUniqueTempName(TempFolderForList(platform_));
  std::u16string text;
  for (const auto& entry : entries) {
    text += entry;
    text += u"\r\n";
  }
  // Written over the name's reservation, which goes when the list cannot be
  // written.
  try {
    WriteTextFile(platform_, name, text);
  } catch (...) {
    platform_.files.DeleteFile(name);
    throw;
  }
  return platform_.files.FileExists(name) ? name : std::u16string();
}

void TOrvantaImport::SaveHTMLFile(std::u16string_view text, std::u16string_view path) {
  WriteTextFile(platform_, path, text);
}

void TOrvantaImport::SavePicture(std::u16string_view base64, std::u16string_view path) {
  const std::vector<std::uint8_t> bytes = DecodeBase64(base64);
  // A picture file that cannot be written reaches the caller, which leaves
  // the photo out of the import; only a picture that is no JPEG image is
  // merely logged.
  bool fileFailed = false;
  try {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!bytes.empty()) {
      const JpegHeaderCheck header = ReadJpegHeader(bytes);
      if (!header.ok) {
        // What is not a JPEG image leaves no file: the empty file that
        // reserved the name goes, anything with content stays untouched.
        if (platform_.files.FileExists(path) && platform_.files.FindFileSize(path) == std::optional<std::uint64_t>(0)) {
          platform_.files.DeleteFile(path);
        }
        throw HostError(u"EJPEG", u"JPEG-Fehler #" + Decimal(header.messageCode));
      }
      width = header.width;
      height = header.height;
    }
    try {
      WriteWholeFile(platform_, path, bytes);
    } catch (...) {
      fileFailed = true;
      throw;
    }
    Log(u"[SavePicture] " + Decimal(height) + u" x " + Decimal(width) + u" Pixel, " + std::u16string(path));
  } catch (...) {
    if (fileFailed) throw;
    const auto failure = DescribeCurrentFailure();
    LogError(u"[SavePicture]", failure.kind, failure.message);
  }
}

}  // namespace pelliport
