/*
 * Tests RunHost and RunProgram against a fake platform whose log and temp folders sit in a scratch
 * folder. Each test feeds bytes as standard input, optionally limits how many bytes one read
 * returns, and then checks log lines, error boxes, standard output, standard error and the exit
 * code. Log lines are compared without their timestamp prefix.
 */
#include "host/HostMain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/FakePlatform.h"
#include "platform/testing/HostProcess.h"
#include "platform/testing/ScratchFolder.h"
#include "platform/utf.h"
#include "version/Version.h"

namespace pelliport {
namespace {

using testing::Frame;

// Log lines without their timestamps.
std::vector<std::string> LogTextsOf(const testing::FakePlatform& platform) {
  std::vector<std::string> texts;
  // Keeps what follows the first "]: ", which is the text the host logged.
  for (const auto& line : platform.LogLines()) texts.push_back(line.substr(line.find("]: ") + 3));
  return texts;
}

bool LoggedIn(const testing::FakePlatform& platform, const std::string& text) {
  const auto texts = LogTextsOf(platform);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class HostMainTest : public ::testing::Test {
 protected:
  HostMainTest() {
    platform.localAppData = scratch.U16();
    platform.temp = (scratch.Path() / "temp").u16string();
    // With this single-byte code page, the expected log strings below spell non-ASCII characters
    // as single bytes such as \xFC.
    platform.codePage = 1252;
    std::filesystem::create_directories(scratch.Path() / "Orvanta");
    std::filesystem::create_directories(scratch.Path() / "temp");
  }

  int Run(const std::string& input) {
    platform.stdinBytes = input;
    return RunHost(platform);
  }

  std::vector<std::string> LogTexts() const { return LogTextsOf(platform); }
  bool Logged(const std::string& text) const { return LoggedIn(platform, text); }

  testing::ScratchFolder scratch;
  testing::FakePlatform platform;
};

TEST_F(HostMainTest, FrameIsReadAndHandedToTheImportEngine) {
  EXPECT_EQ(Run(Frame(R"({"a":1})")), 0);
  const auto texts = LogTexts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "[PelliportHost] Start (Version 2022.1 09.03.2022)");
  EXPECT_EQ(texts[1], "[PelliportHost] DataLength=7");
  EXPECT_EQ(texts[2], "[PelliportHost] call StartImport");
  EXPECT_TRUE(Logged("[StartImport] UTF8ContentLength=7"));
  EXPECT_EQ(texts[texts.size() - 2], "[StartImport]|_Done!");
  EXPECT_EQ(texts.back(), "[PelliportHost]|_Done!");
  EXPECT_EQ(platform.stdoutBytes, "");
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(HostMainTest, PayloadEdgesReachTheEngineAsTheyArrive) {
  struct Case {
    const char* name;
    std::string input;
    const char* dataLength;
    const char* contentLength;
  };
  const Case cases[] = {
      {"empty input", "", "0", "0"},
      {"zero length", std::string(4, '\0'), "0", "0"},
      {"short payload padded with NUL", std::string("\x0A\0\0\0abcd", 8), "10", "10"},
      {"second frame not read", Frame("{}") + Frame("{\"html\":1}"), "2", "2"},
      {"byte order mark kept", Frame("\xEF\xBB\xBF{}"), "5", "3"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh platform and a deleted log file, so the log lines checked belong to
    // that case alone.
    std::filesystem::remove(scratch.Path() / "Orvanta" / "PelliportLog.txt");
    testing::FakePlatform fresh;
    fresh.localAppData = scratch.U16();
    fresh.temp = (scratch.Path() / "temp").u16string();
    fresh.stdinBytes = c.input;
    EXPECT_EQ(RunHost(fresh), 0) << c.name;
    EXPECT_TRUE(LoggedIn(fresh, std::string("[PelliportHost] DataLength=") + c.dataLength)) << c.name;
    EXPECT_TRUE(LoggedIn(fresh, std::string("[StartImport] UTF8ContentLength=") + c.contentLength)) << c.name;
    EXPECT_EQ(fresh.stdoutBytes, "") << c.name;
  }
}

TEST_F(HostMainTest, NegativeLengthEndsInBoxAndErrorReply) {
  // A header of four 0xFF bytes is a negative length, which ends in a range error instead of a
  // read.
  EXPECT_EQ(Run("\xFF\xFF\xFF\xFF"), 0);
  const auto texts = LogTexts();
  const std::vector<std::string> expected = {
      "[PelliportHost] Start (Version 2022.1 09.03.2022)",
      "[PelliportHost]ERangeError: Fehler bei Bereichspr\xFC" "fung",
      "[PelliportHost]|_Done!",
  };
  EXPECT_EQ(texts, expected);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, U16("Fehler bei Bereichsprüfung"));
  EXPECT_EQ(platform.boxes[0].caption, u"Orvanta Browser Add-In | Fehler");
  // Two log lines, the start line and the error line, precede the box, so the failure is logged
  // before the user sees it.
  EXPECT_EQ(platform.boxes[0].logLinesBefore, 2u);
  EXPECT_EQ(platform.stdoutBytes,
            "{\"Errorcode\": \"100\", \"Errortext\": \"Fehler bei Bereichspr\xFC" "fung\", "
            "\"Detailcode\": \"0\", \"Detailtext\": \"\"}");
}

TEST_F(HostMainTest, InvalidUtf8IsLoggedAndTheEngineGetsTheEmptyText) {
  // 0xC3 starts a two-byte UTF-8 sequence, but "(" is not a continuation byte, so decoding fails.
  EXPECT_EQ(Run(Frame("{\"a\":\"\xC3(\"}")), 0);
  EXPECT_TRUE(Logged("[PelliportHost]GetUtf8Content: Keine Zuordnung f\xFCr Unicode-Zeichen in der "
                     "Multibyte-Zielcodeseite vorhanden"));
  EXPECT_TRUE(Logged("[StartImport] UTF8ContentLength=0"));
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(platform.stdoutBytes, "");
}

TEST_F(HostMainTest, PayloadArrivingInSmallPiecesDecodesAsAWhole) {
  platform.stdinReadLimit = 4;  // the header in one read, then characters split across reads
  EXPECT_EQ(Run(Frame("{\"a\":\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"}")), 0);
  // Twelve UTF-16 units: six for the opening characters, one each for the two-byte and three-byte
  // characters, two for the four-byte character as a surrogate pair, and two for the closing quote
  // and brace.
  EXPECT_TRUE(Logged("[StartImport] UTF8ContentLength=12"));
  EXPECT_FALSE(Logged("[PelliportHost]GetUtf8Content: Keine Zuordnung f\xFCr Unicode-Zeichen in der "
                      "Multibyte-Zielcodeseite vorhanden"));

  testing::FakePlatform cut;  // a character cut short by the end of the frame
  cut.localAppData = scratch.U16();
  cut.temp = (scratch.Path() / "temp").u16string();
  cut.codePage = 1252;
  cut.stdinReadLimit = 4;
  // The header declares 6 bytes: "abcd" and then two bytes of a three-byte sequence. The whole
  // text is therefore rejected and the engine gets the empty text.
  cut.stdinBytes = std::string("\x06\0\0\0", 4) + "abcd\xE2\x82";
  EXPECT_EQ(RunHost(cut), 0);
  EXPECT_TRUE(LoggedIn(cut, "[PelliportHost]GetUtf8Content: Keine Zuordnung f\xFCr Unicode-Zeichen in der "
                            "Multibyte-Zielcodeseite vorhanden"));
  EXPECT_TRUE(LoggedIn(cut, "[StartImport] UTF8ContentLength=0"));
}

TEST_F(HostMainTest, LargePayloadIsReadInLargePieces) {
  platform.stdinReadLimit = 65536;
  const std::string payload = "{\"a\":\"" + std::string(1 << 22, 'x') + "\"}";
  EXPECT_EQ(Run(Frame(payload)), 0);
  EXPECT_TRUE(Logged("[StartImport] UTF8ContentLength=" + std::to_string(payload.size())));
  // A payload of 4 MiB in reads of at most 65536 bytes needs 64 reads, so fewer than 100 shows the
  // host does not read in smaller pieces.
  EXPECT_LT(platform.stdinReads, 100u);
}

TEST_F(HostMainTest, UnwritableStandardOutputEndsWithExitCodeOne) {
  // With no writable standard output the error reply fails, and the run ends with exit code 1 and
  // the failure on standard error.
  platform.stdoutKind = OutputKind::None;
  EXPECT_EQ(Run("\xFF\xFF\xFF\xFF"), 1);
  EXPECT_EQ(LogTexts().back(), "[PelliportHost]|_Done!");  // written before the process ends
  EXPECT_NE(platform.stderrText.find(u"EInOutError"), std::u16string::npos);
}

// The browsers' arguments leave the host as it is: it reads its request.
TEST(ProgramOptions, BrowserArgumentsRunTheHost) {
  const std::vector<std::vector<std::u16string>> browserArguments = {
      {},
      {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
      {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", u"--parent-window=6620"},
      {u"/home/u/.mozilla/native-messaging-hosts/com.kelmarq.pelliport.json", u"pelliport@kelmarq.example"},
      {u"C:\\P\\com.kelmarq.pelliport.firefox.json", u"{3f1b1c6e-1d4e-4c8a-9b7a-3c8f6b1f2a10}"},
  };
  for (const auto& arguments : browserArguments) {
    testing::ScratchFolder scratch;
    testing::FakePlatform platform;
    scratch.Make("Orvanta");
    platform.localAppData = scratch.U16();
    platform.temp = scratch.U16();
    platform.arguments = arguments;
    platform.stdinBytes = std::string("\x02\x00\x00\x00{}", 6);
    EXPECT_EQ(RunProgram(platform), 0);
    EXPECT_EQ(platform.stdoutBytes, "");
    const auto lines = platform.LogLines();
    ASSERT_GE(lines.size(), 2u) << arguments.size();
    // The second log line is the length of the two-byte request, which shows the host read it
    // whatever the browser passed.
    EXPECT_NE(lines[1].find("[PelliportHost] DataLength=2"), std::string::npos) << lines[1];
  }
}

TEST(ProgramOptions, VersionAndHelp) {
  testing::FakePlatform platform;
  platform.arguments = {u"--version"};
  EXPECT_EQ(RunProgram(platform), 0);
  // Line ends follow the platform: CRLF where the path separator is a backslash, LF elsewhere.
  const std::string lineEnd = platform.files.PathSeparator() == u'\\' ? "\r\n" : "\n";
  EXPECT_EQ(platform.stdoutBytes, "PelliportHost " + EncodeUtf8(kProductVersion) + lineEnd);
  // Printing the version must not touch standard input.
  EXPECT_EQ(platform.stdinReads, 0u);

  testing::FakePlatform help;
  help.arguments = {u"--help"};
  EXPECT_EQ(RunProgram(help), 0);
  for (const char* option : {"--check", "--version", "--help", "--write-manifests"}) {
    EXPECT_NE(help.stdoutBytes.find(option), std::string::npos) << option;
  }

  testing::FakePlatform extra;
  extra.arguments = {u"--version", u"x"};
  // An extra argument after an option of the program is a usage error, exit code 2.
  EXPECT_EQ(RunProgram(extra), 2);
  EXPECT_NE(EncodeUtf8(extra.stderrText).find("--version takes no further arguments"), std::string::npos);
  EXPECT_EQ(extra.stdinReads, 0u);
}

}  // namespace
}  // namespace pelliport
