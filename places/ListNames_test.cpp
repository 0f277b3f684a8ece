// Which paths a list file may name, through the conversions of this build's
// system: exactly what the code page holds, nothing it would change.
#include "places/ListNames.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

Text& SystemConversions() { return SystemPlatform().text; }

TEST(ListNames, ExactOnlyWhatTheCodePageHoldsAsItIs) {
  struct Case {
    std::u16string path;
    bool in1252;
    bool inUtf8;
  };
  const Case cases[] = {
      {u"C:\\Users\\Erika\\Temp", true, true},
      {u"/home/jos\u00e9/tmp", true, true},           // é: in Windows-1252
      {u"C:\\Users\\\u20ac\u2013", true, true},      // € and the en dash: 1252's own 0x80 and 0x96
      {u"C:\\users\\\u0418\u0432\u0430\u043d\\Temp", false, true},  // Cyrillic: "?" in 1252
      {u"C:\\Users\\\u0141ukasz", false, true},      // Ł: best fit "L"
      {u"C:\\Users\\\u0100", false, true},           // Ā: best fit "A"
      {u"C:\\Users\\\uFF21", false, true},           // full-width A: best fit "A"
      {u"C:\\Users\\\uFFFD", false, true},           // the replacement character itself
      {u"C:\\Users\\\U0001F600", false, true},       // a pair
      {u"C:\\Users\\?", true, true},                 // a question mark that is one
      {std::u16string(u"C:\\Users\\") + char16_t(0xD800), false, false},  // lone surrogates
      {std::u16string(u"/tmp/t") + char16_t(0xDCFF), false, false},
      {u"", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.path));
    EXPECT_EQ(IsExactInCodePage(SystemConversions(), 1252, c.path), c.in1252);
    EXPECT_EQ(IsExactInCodePage(SystemConversions(), 65001, c.path), c.inUtf8);
    // What is exact is written as the conversion of the files writes it.
    if (c.in1252) {
      EXPECT_EQ(SystemConversions().FromUnicodeExact(c.path, 1252), SystemConversions().FromUnicode(c.path, 1252));
    }
    if (c.inUtf8) {
      EXPECT_EQ(SystemConversions().FromUnicodeExact(c.path, 65001), EncodeUtf8(c.path));
    }
  }
}

TEST(ListNames, ThePathItselfElseAnExactShortFormElseNone) {
  const std::u16string cyrillic = u"C:\\users\\\u0418\u0432\u0430\u043d\\Temp";
  struct Case {
    const char* name;
    std::u16string path;
    std::optional<std::u16string> shortForm;
    std::optional<std::u16string> named;
    bool shortFormAsked;
  };
  const Case cases[] = {
      {"exact path", u"C:\\Users\\Erika\\Temp", u"C:\\Users\\ERIKA~1\\Temp", u"C:\\Users\\Erika\\Temp", false},
      {"exact short form", cyrillic, u"C:\\users\\____~J3S\\Temp", u"C:\\users\\____~J3S\\Temp", true},
      // A volume without short names gives the path as it is.
      {"short form is the path", cyrillic, cyrillic, std::nullopt, true},
      {"no short form", cyrillic, std::nullopt, std::nullopt, true},
      {"short form not exact either", u"C:\\\u0141\\Temp", u"C:\\\u0141~1\\Temp", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    const auto named = FolderNameForList(SystemConversions(), 1252, c.path, [&] {
      asked = true;
      return c.shortForm;
    });
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(asked, c.shortFormAsked);
  }
}

}  // namespace
}  // namespace pelliport
