/*
 * Rebuilds the path of each JSON token from the token stream alone, and reads a record subscript
 * out of such a path. Follow must see every token of one text in order: it keeps a stack of open
 * containers, where an object level holds the name of its current property and an array level the
 * index of its current element. A container opened by a token is held in opened_ and pushed only
 * when the next token arrives, so the opening token's own path leaves it out. SubscriptOfPath
 * works on any path text and shares no state with the tracker.
 */
#include "json/testing/JsonPath.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace pelliport::testing {

void JsonPathTracker::Follow(const JsonToken& token, const JsonTokenizer& tokenizer) {
  // Pushing the container opened by the previous token now, before this token is handled, puts
  // this token inside it.
  if (opened_) {
    levels_.push_back(std::move(*opened_));
    opened_.reset();
  }
  switch (token.kind) {
    case JsonTokenKind::PropertyName:
      if (!levels_.empty()) levels_.back().name = tokenizer.DecodedText();
      return;
    case JsonTokenKind::EndObject:
    case JsonTokenKind::EndArray:
      // A closing token pops its level at once, so its path is that of the container itself.
      if (!levels_.empty()) levels_.pop_back();
      return;
    case JsonTokenKind::Comment:
    case JsonTokenKind::End:
    case JsonTokenKind::Failure:
      return;
    case JsonTokenKind::StartObject:
    case JsonTokenKind::StartArray:
    case JsonTokenKind::String:
    case JsonTokenKind::Integer:
    case JsonTokenKind::Float:
    case JsonTokenKind::Boolean:
    case JsonTokenKind::Null:
      // A value is the next element of the array around it.
      if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
      // An index of -1 becomes 0 at the array's first element; an object's name stays empty until
      // its first property name.
      if (token.kind == JsonTokenKind::StartObject) opened_ = Level {true, {}, -1};
      if (token.kind == JsonTokenKind::StartArray) opened_ = Level {false, {}, -1};
      return;
  }
}

std::u16string JsonPathTracker::Path() const {
  std::u16string path;
  for (const Level& level : levels_) {
    if (level.object) {
      if (!path.empty()) path += u'.';
      path += level.name;
      continue;
    }
    // For an array holding an object at index 0 whose property is "x", the path is "[0].x": the
    // array adds no dot, and the object adds one because the path is no longer empty.
    const std::string index = std::to_string(level.index);
    path += u'[';
    path.append(index.begin(), index.end());
    path += u']';
  }
  return path;
}

std::optional<std::int32_t> SubscriptOfPath(std::u16string_view path) {
  // For "x[12]" the digits are "12"; for "2]", which has no "[", the whole path up to its "]"
  // gives "2"; for "x[1" there is no "]" and the result is nullopt.
  const std::size_t open = path.find(u'[');
  std::u16string_view text = open == std::u16string_view::npos ? path : path.substr(open + 1);
  const std::size_t close = text.find(u']');
  if (close == std::u16string_view::npos) return std::nullopt;
  text = text.substr(0, close);
  // Read otherwise than the tokenizer reads it: narrowed to ASCII, the sign
  // taken off by hand, the digits by from_chars.
  std::string ascii;
  for (const char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  std::string_view digits = ascii;
  // A sign followed by a non-digit, as in "-" or "+x", is rejected by the next check, since
  // from_chars would not reject every such case on its own.
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t magnitude = 0;
  // A magnitude that overflows 64 bits makes from_chars report an error, and trailing text such as
  // "3x" leaves end short of the digits' end; both give nullopt.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  // "-2147483648" passes because its magnitude is read into 64 bits before the sign is applied.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace pelliport::testing
