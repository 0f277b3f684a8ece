/*
 * Tests ParseJsonObject on texts written as UTF-8 request bytes. A parameterised table fixes which
 * texts give Success, Empty or Failure, and checks that only Success keeps members. Single tests
 * check the value texts, lookup by exact name, nesting exactly at and just past
 * kJsonObjectNestingLimit, and the handling of NUL and lone surrogates. Nested builds the deep
 * texts from the constant, so those tests follow the limit rather than a fixed count.
 */
#include "json/JsonObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

// The cases are written as the request's bytes; the parser reads them decoded.
JsonObject Parse(std::string_view utf8) { return ParseJsonObject(DecodeUtf8Lenient(utf8)); }

// A raw UTF-8 request text and the outcome it must give.
struct OutcomeCase {
  const char* json;
  JsonObjectOutcome outcome;
};

// Shows the case's text when a case fails.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.json; }

class ObjectOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ObjectOutcome, IsAsExpected) {
  const JsonObject object = Parse(GetParam().json);
  EXPECT_EQ(object.outcome, GetParam().outcome) << GetParam().json;
  // Members are checked only off Success, since Empty and Failure both return none.
  if (object.outcome != JsonObjectOutcome::Success) {
    EXPECT_TRUE(object.members.empty()) << GetParam().json;
  }
}

// Empty comes only from the first character, so white space before a non-object gives Failure, as
// in " [1]". The empty text also gives Failure, because the parser returns its default before any
// check. A comment fails wherever it appears before the closing brace. "{{" fails because a brace
// is not a property name.
INSTANTIATE_TEST_SUITE_P(
    All, ObjectOutcome,
    ::testing::Values(
        OutcomeCase{R"({"command":"c","URL":"u"})", JsonObjectOutcome::Success},
        OutcomeCase{" \r\n\t{}", JsonObjectOutcome::Success},
        // What follows the closing brace does not count, however broken.
        OutcomeCase{R"({"URL":"u"} trailing [ "text)", JsonObjectOutcome::Success},
        OutcomeCase{R"({"URL":"u"}/*)", JsonObjectOutcome::Success},
        // The first character decides the empty outcome: anything but "{" or white space.
        OutcomeCase{"[1]", JsonObjectOutcome::Empty},
        OutcomeCase{R"("text")", JsonObjectOutcome::Empty},
        OutcomeCase{"\xEF\xBB\xBF{\"URL\":\"u\"}", JsonObjectOutcome::Empty},
        OutcomeCase{"x{", JsonObjectOutcome::Empty},
        OutcomeCase{"", JsonObjectOutcome::Failure},
        OutcomeCase{" [1]", JsonObjectOutcome::Failure},
        OutcomeCase{" ", JsonObjectOutcome::Failure},
        OutcomeCase{"{", JsonObjectOutcome::Failure},
        OutcomeCase{R"({"command":"c","URL":"u")", JsonObjectOutcome::Failure},
        OutcomeCase{R"({"command":"c","URL":"u",})", JsonObjectOutcome::Failure},
        OutcomeCase{R"({"command":"c","URL":"u" "x"})", JsonObjectOutcome::Failure},
        OutcomeCase{R"({"command":"c",/*note*/"URL":"u"})", JsonObjectOutcome::Failure},
        OutcomeCase{R"( /*note*/ {"URL":"u"})", JsonObjectOutcome::Failure},
        OutcomeCase{R"({"URL":"bad \q"})", JsonObjectOutcome::Failure},
        OutcomeCase{"{{", JsonObjectOutcome::Failure}));

TEST(ParseJsonObject, ValueTextsOfTopLevelMembers) {
  const JsonObject object = Parse(
      R"({"s":"a\/b\"c\u00e9","t":true,"f":false,"n":null,"i":-12,"big":12345678901234,)"
      R"("r":1.5,"e":1E2,"o":{"URL":"inner"},"a":[1,{"x":2}],"empty":""})");
  ASSERT_EQ(object.outcome, JsonObjectOutcome::Success);
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"s", u"a/b\"c\u00e9"}, {u"t", u"true"}, {u"f", u"false"}, {u"n", u"null"},
      {u"i", u"-12"}, {u"big", u"12345678901234"}, {u"r", u"1.5"}, {u"e", u"100"},
      {u"o", u""}, {u"a", u""}, {u"empty", u""}};
  ASSERT_EQ(object.members.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(object.members[i].name, expected[i].first);
    EXPECT_EQ(object.members[i].valueText, expected[i].second) << EncodeUtf8(expected[i].first);
  }
}

// The "URL" inside "inner" is not top-level, and "url" is a separate member because names compare
// exactly. Of the two top-level "URL" members, the first wins.
TEST(ParseJsonObject, FindsTheFirstTopLevelMemberByExactName) {
  const JsonObject object =
      Parse(R"({"inner":{"URL":"nested"},"url":"lower","URL":"first","URL":"second"})");
  ASSERT_EQ(object.outcome, JsonObjectOutcome::Success);
  ASSERT_NE(object.Find(u"URL"), nullptr);
  EXPECT_EQ(*object.Find(u"URL"), u"first");
  EXPECT_EQ(object.Value(u"url"), u"lower");
  EXPECT_EQ(object.Find(u"command"), nullptr);
  // Value must throw for a missing name, with the kind EJSONException and the name inside the
  // message.
  try {
    object.Value(u"command");
    ADD_FAILURE() << "a missing member must be a failure";
  } catch (const HostError& error) {
    EXPECT_EQ(error.Kind(), u"EJSONException");
    EXPECT_NE(error.Message().find(u"command"), std::u16string::npos);
  }
}

// The array's first character gives Empty even though the array holds an object with a URL member.
TEST(ParseJsonObject, EmptyOutcomeHasNoMembers) {
  const JsonObject object = Parse(R"([{"URL":"u"}])");
  EXPECT_EQ(object.outcome, JsonObjectOutcome::Empty);
  EXPECT_EQ(object.Find(u"URL"), nullptr);
}

// Wraps "0" in the given number of openers and closers under the member "deep". Nested("[", 2,
// "]") gives {"URL":"u","deep":[[0]]}. With "{\"a\":" each level is an object instead.
std::string Nested(const std::string& open, std::size_t levels, const std::string& close) {
  std::string text = R"({"URL":"u","deep":)";
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += "0";
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text + "}";
}

// Exactly kJsonObjectNestingLimit levels below the top-level object still parse, for arrays and
// for objects alike.
TEST(ParseJsonObject, NestingUpToTheLimitIsRead) {
  EXPECT_EQ(Parse(Nested("[", kJsonObjectNestingLimit, "]")).outcome, JsonObjectOutcome::Success);
  EXPECT_EQ(Parse(Nested("{\"a\":", kJsonObjectNestingLimit, "}")).outcome,
            JsonObjectOutcome::Success);
}

// One level more must throw rather than give Failure. The third text is never closed, but the
// depth passes the limit while its brackets are read, before the text runs out.
TEST(ParseJsonObject, NestingBeyondTheLimitIsAFailureOfTheParser) {
  const std::vector<std::string> texts = {
      Nested("[", kJsonObjectNestingLimit + 1, "]"),
      Nested("{\"a\":", kJsonObjectNestingLimit + 1, "}"),
      "{\"a\":" + std::string(100000, '['),  // broken further on, but too deep first
  };
  for (const std::string& text : texts) {
    try {
      Parse(text);
      ADD_FAILURE() << "no failure for nesting of " << text.size() << " bytes";
    } catch (const HostError& error) {
      EXPECT_EQ(error.Kind(), u"EJSONException");
      EXPECT_EQ(error.Message(), u"JSON nesting deeper than 512 levels");
    }
  }
}

// A syntax error met before the depth limit gives Failure, not a throw. In the first text, "}"
// inside an array fails; in the second, the second "{" is not a property name.
TEST(ParseJsonObject, ASyntaxErrorBeforeTheLimitIsAFailure) {
  EXPECT_EQ(Parse("{\"a\":[[[}" + std::string(1000, '[')).outcome, JsonObjectOutcome::Failure);
  EXPECT_EQ(Parse(std::string(100000, '{')).outcome, JsonObjectOutcome::Failure);
}

TEST(ParseJsonObject, NulAndLoneSurrogates) {
  using namespace std::string_literals;
  EXPECT_EQ(Parse("{\"URL\":\"a\0b\"}"s).outcome, JsonObjectOutcome::Failure);
  const JsonObject object = Parse(R"({"URL":"a\u0000b\ud800"})");
  ASSERT_EQ(object.outcome, JsonObjectOutcome::Success);
  EXPECT_EQ(object.Value(u"URL"), (std::u16string{u'a', u'\0', u'b', char16_t{0xD800}}));
}

}  // namespace
}  // namespace pelliport
