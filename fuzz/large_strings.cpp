// The reading of large strings: a page of 64K code units or more is decoded
// in place over the request's text (DoParseJsonTakingText), every smaller
// value by the ordinary decoding. Both must give the same values. An input of
// a fuzzer stays far below the threshold, so this target pads it: one or two
// of its strings get a run of filler that brings them to just below, at or
// just above the threshold, which puts the input's own escapes, surrogates
// and bytes where the two ways of decoding meet. It starts from bytes, as the
// host does: the padded input is decoded strictly as UTF-8 first.
//
// The input: four bytes of layout, then the request's bytes.
//   byte 0: bit 0 a second run; bits 1-2 the filler; bits 3-7 after which
//           quotation mark the first run goes (counted from 0, wrapping)
//   bytes 1-2: the first run's length in code units, around the threshold
//   byte 3: bits 0-3 after which quotation mark the second run goes; bits 4-7
//           how much longer or shorter than the first it is
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzTargets.h"
#include "json/JsonTokenizer.h"
#include "json/ParseJson.h"
#include "platform/platform.h"

namespace pelliport::fuzz {
namespace {

constexpr std::size_t kLayoutBytes = 4;
// The runs are this many code units around the threshold.
constexpr std::size_t kReach = 512;

struct Filler {
  std::string_view bytes;  // one piece of filler, as it stands in the request
  std::size_t units;       // the code units it takes in the text
};
// Plain, two-byte UTF-8, a surrogate pair, and an escape.
constexpr std::array<Filler, 4> kFillers = {{{"a", 1}, {"\xC3\xA9", 1}, {"\xF0\x9F\x98\x80", 2}, {"\\u00e9", 6}}};

// The request's bytes with `units` code units of filler after the
// `quote`-th quotation mark (counted round), or unchanged without one.
std::string Pad(std::string_view bytes, std::size_t quote, std::size_t units, const Filler& filler) {
  const std::size_t quotes = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '"'));
  if (quotes == 0) return std::string(bytes);
  std::size_t at = 0;
  for (std::size_t seen = 0;; ++at) {
    if (bytes[at] == '"' && seen++ == quote % quotes) break;
  }
  std::string padded(bytes.substr(0, at + 1));
  padded.reserve(bytes.size() + (units / filler.units + 1) * filler.bytes.size());
  for (std::size_t made = 0; made < units; made += filler.units) padded += filler.bytes;
  padded += bytes.substr(at + 1);
  return padded;
}

void ExpectSameValues(const TValues& ordinary, const TValues& taken) {
  Expect(ordinary.Count() == taken.Count(), "large strings: a different number of records");
  // A large index is cheap, so only the records up to a bound are compared.
  for (std::size_t r = 0; r < ordinary.Count() && r < 4096; ++r) {
    const auto a = ordinary.Record(r);
    const auto b = taken.Record(r);
    Expect(std::equal(a.begin(), a.end(), b.begin(), b.end()), "large strings: a value differs");
  }
}

}  // namespace

void FuzzLargeStrings(Input input) {
  if (input.size() < kLayoutBytes) return;
  const std::string_view bytes = InputBytes(input).substr(kLayoutBytes);
  const Filler& filler = kFillers[(input[0] >> 1) & 3];
  const std::size_t first = kTextTakingThreshold - kReach + ((input[1] << 8 | input[2]) % (2 * kReach));
  std::string padded = Pad(bytes, input[0] >> 3, first, filler);
  if ((input[0] & 1) != 0) {
    const std::size_t second = first + (input[3] >> 4) * filler.units - 8 * filler.units;
    padded = Pad(padded, input[3] & 15, second, filler);
  }

  Platform& platform = SystemPlatform();
  std::u16string text;
  // Ill-formed UTF-8 ends the request before any JSON is read.
  if (!platform.text.Utf8ToUnicode(padded, text)) return;
  const UpperCaseFunction upper = [&](std::u16string_view t) { return platform.text.ToUpper(t); };

  for (const auto& keys : RequestKeyLists()) {
    TValues ordinary;
    const bool found = DoParseJson(text, keys, ordinary, upper);
    std::u16string taken = text;
    TValues values;
    const bool tookFound = DoParseJsonTakingText(taken, keys, values, upper);
    Expect(found == tookFound, "large strings: found by one way of decoding only");
    if (!found) {
      Expect(taken == text, "large strings: the text changed though nothing was found");
      continue;
    }
    Expect(taken.empty() || taken == text, "large strings: the text neither taken nor left as it was");
    ExpectSameValues(ordinary, values);
  }

  // Every large string token on its own, including names and strings under
  // no key: decoded in place, it is the ordinary decoding.
  JsonTokenizer tokenizer(text);
  for (std::size_t compared = 0; compared < 4;) {
    const JsonToken token = tokenizer.Next();
    if (token.kind == JsonTokenKind::End || token.kind == JsonTokenKind::Failure) break;
    if (token.kind != JsonTokenKind::String && token.kind != JsonTokenKind::PropertyName) continue;
    const JsonTokenizer::Span span = tokenizer.TokenSpan();
    if (span.length < kTextTakingThreshold) continue;
    std::u16string inPlace = text;
    DecodeStringToFront(inPlace, span);
    Expect(inPlace == DecodeString(text, span), "large strings: decoded in place, a string differs");
    Expect(inPlace.size() == span.decodedLength, "large strings: the decoded length differs from the span's");
    ++compared;
  }
}

}  // namespace pelliport::fuzz
