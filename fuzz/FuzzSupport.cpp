/*
 * Holds what the fuzz targets share: the table of targets by name, the aborting oracle, the key
 * lists of the request kinds, the input seen as bytes or as lenient UTF-8 text, and a small
 * xorshift generator of piece sizes.
 */
#include <array>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTargets.h"
#include "platform/utf.h"

namespace pelliport::fuzz {

std::span<const Target> AllTargets() {
  static constexpr std::array<Target, 15> kTargets = {{
      {"intake", FuzzIntake},
      {"json_tokenizer", FuzzJsonTokenizer},
      {"parse_json", FuzzParseJson},
      {"json_object", FuzzJsonObject},
      {"photo", FuzzPhoto},
      {"unescape", FuzzUnescape},
      {"experteer", FuzzExperteer},
      {"domain_lines", FuzzDomainLines},
      {"request_kind", FuzzRequestKind},
      {"handshake_answer", FuzzHandshakeAnswer},
      {"frame_reader", FuzzFrameReader},
      {"settings_files", FuzzSettingsFiles},
      {"whole_request", FuzzWholeRequest},
      {"policy_file", FuzzPolicyFile},
      {"large_strings", FuzzLargeStrings},
  }};
  return kTargets;
}

void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

const std::vector<std::vector<std::u16string>>& RequestKeyLists() {
  static const std::vector<std::vector<std::u16string>> kLists = {
      {u"html", u"b64Pic", u"profilUrl", u"srcImg", u"protocol"},
      {u"domain", u"protocol", u"", u"", u""},
      {u"OrvantaBrowserAddInErrorTitle", u"OrvantaBrowserAddInErrorDescription"},
  };
  return kLists;
}

std::u16string InputText(Input input) { return DecodeUtf8Lenient(InputBytes(input)); }

std::string_view InputBytes(Input input) { return AsChars(input); }

std::size_t Pieces::Next(std::size_t left) {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  // This is a 32-bit xorshift step. The constructor sets the seed's low bit, and these shifts
  // never turn a nonzero state into zero, so the sequence cannot stick at zero.
  state_ ^= state_ << 5;
  std::size_t size = 1 + state_ % largest_;
  // For example, with largest 8 and state % 8 == 6 the size is 7, which is cut to 3 when left is
  // 3; a left of 0 means no cap.
  if (left > 0 && size > left) size = left;
  return size;
}

}  // namespace pelliport::fuzz
