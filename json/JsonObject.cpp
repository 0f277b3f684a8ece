/*
 * Turns a request text into a JsonObject by driving a JsonTokenizer token by token and keeping
 * only the top-level members. A depth counter tracks open containers. A name read at depth 1 is
 * held until its value arrives, then stored with the value's text, or with the empty text for a
 * nested container. Parsing stops at the top-level object's closing brace, so later text is never
 * read. Comments, an unclosed object and malformed text clear the members and keep the Failure
 * outcome, while nesting past kJsonObjectNestingLimit throws.
 */
#include "json/JsonObject.h"

#include <optional>

#include "json/JsonTokenizer.h"
#include "platform/error.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

bool IsWhitespace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Gives a scalar token its member text. An Integer -12 becomes "-12" through std::to_string, whose
// ASCII digits widen unit by unit. A Float read from 1E2 becomes "100" through FormatJsonFloat.
// Null falls to the default case.
std::u16string ScalarText(const JsonTokenizer& tokenizer, const JsonToken& token) {
  switch (token.kind) {
    case JsonTokenKind::String:
      return tokenizer.DecodedText();
    case JsonTokenKind::Integer: {
      const std::string digits = std::to_string(token.integer);
      return std::u16string(digits.begin(), digits.end());
    }
    case JsonTokenKind::Float:
      return FormatJsonFloat(token.number);
    case JsonTokenKind::Boolean:
      return token.boolean ? u"true" : u"false";
    default:
      return u"null";
  }
}

}  // namespace

// A linear scan in text order, so with duplicate names only the first is ever returned. The
// pointer points into members and stays valid only while members is unchanged.
const std::u16string* JsonObject::Find(std::u16string_view name) const {
  for (const JsonMember& member : members) {
    if (member.name == name) return &member.valueText;
  }
  return nullptr;
}

const std::u16string& JsonObject::Value(std::u16string_view name) const {
  if (const std::u16string* text = Find(name)) return *text;
  throw HostError(u"EJSONException", u"JSON member \"" + std::u16string(name) + u"\" not found");
}

JsonObject ParseJsonObject(std::u16string_view text) {
  JsonObject result;
  // The empty text keeps the default Failure outcome with no members.
  if (text.empty()) return result;
  // Only the first code unit is checked: "x{" gives Empty, while " [1]" passes on and then fails
  // as a non-object.
  if (text.front() != u'{' && !IsWhitespace(text.front())) {
    result.outcome = JsonObjectOutcome::Empty;
    return result;
  }
  JsonTokenizer tokenizer(text);
  // A leading comment, or a non-object after white space, fails here with no members.
  if (tokenizer.Next().kind != JsonTokenKind::StartObject) return result;

  std::size_t depth = 1;  // open containers, the top-level object included
  std::u16string name;
  for (;;) {
    const JsonToken token = tokenizer.Next();
    switch (token.kind) {
      case JsonTokenKind::StartObject:
      case JsonTokenKind::StartArray:
        // A container value at depth 1 gets the empty text. The moved-from name is assigned again
        // by the next PropertyName.
        if (depth == 1) result.members.push_back({std::move(name), {}});
        // depth counts the top-level object, so depth - 1 is the nesting below it. With 512 nested
        // arrays depth reaches 513 and 512 is not over the limit; a 513th makes 514 and throws.
        if (++depth - 1 > kJsonObjectNestingLimit) {
          throw HostError(u"EJSONException", u"JSON nesting deeper than 512 levels");
        }
        break;
      case JsonTokenKind::EndObject:
      case JsonTokenKind::EndArray:
        // Returning at depth 0 leaves the rest of the text unread, so whatever trails the object
        // cannot fail it.
        if (--depth == 0) {
          result.outcome = JsonObjectOutcome::Success;
          return result;
        }
        break;
      case JsonTokenKind::PropertyName:
        if (depth == 1) name = tokenizer.DecodedText();
        break;
      case JsonTokenKind::String:
      case JsonTokenKind::Integer:
      case JsonTokenKind::Float:
      case JsonTokenKind::Boolean:
      case JsonTokenKind::Null:
        if (depth == 1) result.members.push_back({std::move(name), ScalarText(tokenizer, token)});
        break;
      case JsonTokenKind::Comment:  // not part of standard JSON
      case JsonTokenKind::End:      // the object is not closed
      case JsonTokenKind::Failure:
        // End here means the text ran out while the object was open. Clearing keeps every
        // non-Success result free of members.
        result.members.clear();
        return result;
    }
  }
}

}  // namespace pelliport
