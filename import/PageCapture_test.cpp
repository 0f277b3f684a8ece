// The page capture through StartImport: files, list contents per site, the
// notification that reaches a local WebSocket server, and the early ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/PageText.h"
#include "import/UOrvantaImport.h"
#include "import/testing/ImportHarness.h"
#include "platform/utf.h"
#include "websocket/Base64.h"

namespace pelliport {
namespace {

using testing::CaptureRequest;
using testing::ImportHarness;
using testing::ListFileLines;
using testing::NotificationLines;
using testing::NotificationServer;
using testing::ReadFileBytes;

// Reads a test file from capture/testdata under the source folder as raw bytes.
std::string Fixture(const char* name) {
  return ReadFileBytes(std::filesystem::path(PELLIPORT_SOURCE_DIR) / "capture" / "testdata" / name);
}

// Base64-encodes raw bytes, as a request carries its photo text; the JPEG tests pass this text
// whole or after a data URL head.
std::string Base64(const std::string& bytes) {
  return websocket::Base64Encode(AsBytes(bytes));
}

// The site table of the page capture, matched as the capture matches it.
TEST(FindSite, RowsInOrderCaseSensitive) {
  struct Case {
    const char16_t* url;
    std::u16string_view operation;  // empty: no site
  };
  // The XTM address also contains "xing.com", so the test expects the xtm row to win over the
  // plain xing.com row. An upper-case host or an Experteer path with no row expects no site, and
  // so does the empty address.
  const Case cases[] = {
      {u"https://www.xing.com/xtm/profiles/123", u"XTMImport"},
      {u"https://www.xing.com/profile/Max_Muster", u"XingImport"},
      {u"https://www.linkedin.com/in/max", u"LinkedInImport"},
      {u"https://www.experteer.com/recruiting/candidates/42", u"ExperteerImport"},
      {u"https://www.experteer.de/recruiting/candidates/42", u"ExperteerImport"},
      {u"https://www.experteer.de/profile/42", u""},
      {u"https://www.freelance.de/Freiberufler/1", u"FreelanceImport"},
      {u"https://WWW.XING.COM/profile/x", u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const TOrvantaImport::SiteImport* site = FindSite(TOrvantaImport::SiteImports(), c.url);
    // A missing site becomes an empty view, so the no-site cases compare against u"". The address
    // goes out as UTF-8 as the failure note.
    EXPECT_EQ(site == nullptr ? std::u16string_view() : site->name, c.operation) << EncodeUtf8(c.url);
  }
}

// Joins the gtest fixture to ImportHarness, which runs a request through StartImport and exposes
// the platform records, the log and the folders these tests inspect.
class PageCaptureTest : public ::testing::Test, public ImportHarness {
 protected:
  // The files in the work folder the log names, and the list files in the
  // temporary folder.
  std::vector<std::filesystem::path> WorkFiles() const {
    // The work folder is expected to sit directly inside the temporary folder and to exist as a
    // folder once a request has run.
    EXPECT_EQ(WorkFolder().parent_path(), Temp());
    EXPECT_TRUE(std::filesystem::is_directory(WorkFolder()));
    return testing::ListFolder(WorkFolder());
  }
  // Only regular files count, so the work folder, itself a folder inside the temporary folder, is
  // never taken for a list file.
  std::vector<std::filesystem::path> ListFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : testing::ListFolder(Temp())) {
      if (std::filesystem::is_regular_file(entry)) files.push_back(entry);
    }
    return files;
  }
};

TEST_F(PageCaptureTest, XingProfileGivesFilesListAndNotification) {
  NotificationServer server;
  // The harness sends its notification to this server's port, so the notification can be read back
  // below.
  UsePort(server.Port());
  const std::string jpeg = Fixture("baseline.jpg");
  // The page is escaped the way the request carries it (\n, \" and \/) and holds ü and ß as UTF-8;
  // the saved file at the check below must hold them unescaped, as the single bytes 0xFC and 0xDF.
  const std::string html = "<html>\\n<p class=\\\"a\\\">Gr\xC3\xBC\xC3\x9F" "e<\\/p></html>";
  RunRequest(CaptureRequest(html, "data:image/jpeg;base64," + Base64(jpeg), "https://www.xing.com/profile/Erika",
                     "https://img.example/e.jpg", "debug text"));

  // HTML and photo in the work folder, the HTML unescaped once more.
  const auto htmlFile = HtmlFile();
  const auto photo = PhotoFile();
  // The work folder must hold exactly these two files; min and max put them in ascending path
  // order for the comparison.
  EXPECT_EQ(WorkFiles(), (std::vector<std::filesystem::path>{std::min(htmlFile, photo), std::max(htmlFile, photo)}));
  EXPECT_EQ(ReadFileBytes(htmlFile), "<html>\n<p class=\"a\">Gr\xFC\xDF" "e</p></html>");
  // The photo file must equal the JPEG bytes, so the "data:image/jpeg;base64," head before the
  // comma did not reach the decoder.
  EXPECT_EQ(ReadFileBytes(photo), jpeg);

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto lines = NotificationLines(messages[0]);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "PC-7/erika");
  // The second line of the notification is the command and the third is the list file's path.
  EXPECT_EQ(lines[1], "DO_XINGIMPORT");
  ASSERT_EQ(ListFiles().size(), 1u);
  EXPECT_EQ(lines[2], ListFiles()[0].string());
  // The five list entries in this order: site type, profile address, the page file, the photo file
  // and the photo address as received.
  const std::vector<std::string> entries = {
      "TYPE=XING", "URL=https://www.xing.com/profile/Erika", "HTML=" + EncodeUtf8(htmlFile.u16string()),
      "FOTO=" + EncodeUtf8(photo.u16string()), "FOTOURL=https://img.example/e.jpg"};
  EXPECT_EQ(ListFileLines(ListFiles()[0]), entries);

  EXPECT_TRUE(Logged("[StartImport.DebugProtocol] debug text"));
  // The text must match XingImport's log line exactly, closing bracket included.
  EXPECT_TRUE(Logged("[XingImport] Start]"));
  EXPECT_TRUE(Logged("[XingImport] call InformOrvanta"));
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(LogTexts().back(), "[StartImport]|_Done!");
  // The dispatch line must come before the site operation's first line.
  EXPECT_LT(LogIndex("[StartImport] call XingImport"), LogIndex("[XingImport] Start]"));
}

TEST_F(PageCaptureTest, EachSiteWritesItsType) {
  struct Case {
    const char* url;
    const char* call;   // empty: no site
    const char* type;
  };
  const Case cases[] = {
      {"https://www.xing.com/xtm/profiles/1", "XTMImport", "XTM"},
      {"https://de.linkedin.com/in/erika", "LinkedInImport", "LINKEDIN"},
      {"https://www.freelance.de/Freiberufler/1", "FreelanceImport", "FREELANCEDE"},
      {"https://WWW.XING.COM/profile/x", "", ""},
      {"https://www.experteer.de/profile/42", "", ""},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty temporary folder and no log file. This way ListFiles, Logged
    // and LogTexts see only this run.
    std::filesystem::remove_all(Temp());
    std::filesystem::create_directories(Temp());
    std::filesystem::remove(scratch.Path() / "Orvanta" / "PelliportLog.txt");
    // An empty photo text gives no photo file, so the profile list's FOTO entry stays empty, as
    // checked below.
    RunRequest(CaptureRequest("<p>x</p>", "", c.url));
    EXPECT_TRUE(Logged("[StartImport.Photo] no foto found!")) << c.url;
    EXPECT_EQ(LogTexts().back(), "[StartImport]|_Done!") << c.url;
    // With no site, nothing is listed and only the page file is written, yet the closing line
    // still ends the log.
    if (*c.call == '\0') {
      EXPECT_TRUE(ListFiles().empty()) << c.url;
      EXPECT_EQ(WorkFiles().size(), 1u) << c.url;  // the HTML file only
      continue;
    }
    EXPECT_TRUE(Logged(std::string("[StartImport] call ") + c.call)) << c.url;
    ASSERT_EQ(ListFiles().size(), 1u) << c.url;
    const auto lines = ListFileLines(ListFiles()[0]);
    // A profile list has five lines even without a photo: its FOTO entry is written with an empty
    // value.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string("TYPE=") + c.type);
    EXPECT_EQ(lines[3], "FOTO=");
    // Nothing listens: the user is told, and the closing line follows the box.
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, NotSentMessage());
    // Cleared so that the next case's single box is counted alone.
    platform.boxes.clear();
  }
}

TEST_F(PageCaptureTest, ResultLogShowsTheHtmlExcerptAndThePhotoWhole) {
  // A 150-character page is logged as its first 100 characters followed by "...". The photo text
  // "AAAA" appears whole, and the address expected under FotoURL is the one CaptureRequest
  // supplies here.
  RunRequest(CaptureRequest(std::string(150, 'h'), "AAAA", "https://nowhere.example/"));
  const std::string result = "[StartImport.DoParseJson] Result:\n\rUTF8HTML=" + std::string(100, 'h') +
                             "...\n\rB64Pic=AAAA\n\rAktURL=https://nowhere.example/\n\rFotoURL=https://img.example/p.jpg";
  EXPECT_TRUE(Logged(result));
  // CaptureRequest sends an empty protocol here, and an empty protocol writes no debug line.
  EXPECT_FALSE(Logged("[StartImport.DebugProtocol] "));
}

TEST_F(PageCaptureTest, PhotoTextRules) {
  const std::string jpeg = Fixture("baseline.jpg");
  struct Case {
    std::string b64Pic;
    bool photo;          // a picture file is written
    bool noFotoLine;
  };
  // Only blanks after the comma count as no photo. The PNG case is not blank, yet it expects
  // neither a picture file, nor an error box, nor the no-photo line.
  const Case cases[] = {
      {Base64(jpeg), true, false},                        // no comma: used whole
      {"data:image/jpeg;base64,   ", false, true},        // only blanks after the comma
      {"data:image/png;base64," + Base64(Fixture("photo.png")), false, false},  // not a JPEG
  };
  for (const auto& c : cases) {
    std::filesystem::remove(scratch.Path() / "Orvanta" / "PelliportLog.txt");
    RunRequest(CaptureRequest("<p>x</p>", c.b64Pic, "https://nowhere.example/"));
    EXPECT_EQ(Logged("[StartImport.Photo] no foto found!"), c.noFotoLine);
    if (c.photo) {
      EXPECT_EQ(ReadFileBytes(PhotoFile()), jpeg);
      EXPECT_EQ(PhotoFile().parent_path(), WorkFolder());
    }
    EXPECT_EQ(WorkFiles().size(), c.photo ? 2u : 1u);
    EXPECT_TRUE(platform.boxes.empty());
  }
}

TEST_F(PageCaptureTest, UnreadableRequestsEndEarlyAfterTheBox) {
  struct Case {
    std::string request;
    bool resultLogged;
  };
  // A single record fills the values. With two records nothing is taken, so every value stays
  // empty, and an empty or blank page then ends the request like an unreadable one.
  const Case cases[] = {
      {R"({"html":"<p>x</p>","b64Pic":"AAAA"} trailing)", false},   // not readable
      {R"({"html":["<p>a</p>","<p>b</p>"]})", true},                // two records: all values empty
      {R"({"html":"  \n  "})", true},                              // blank page
  };
  for (const auto& c : cases) {
    std::filesystem::remove(scratch.Path() / "Orvanta" / "PelliportLog.txt");
    platform.boxes.clear();
    RunRequest(c.request);
    const auto texts = LogTexts();
    // The last line is the error line: the tag, the request text and ": " with nothing after it.
    EXPECT_EQ(texts.back(), "[StartImport] cannot read json from UTF8Content" + c.request + ": ") << c.request;
    EXPECT_EQ(Logged("[StartImport]|_Done!"), false) << c.request;
    // Only the two-record case logs a result with every value empty. The blank page logs its
    // blanks, so the '[' in its request text is what tells the cases apart.
    EXPECT_EQ(LogIndex("[StartImport.DoParseJson] Result:\n\rUTF8HTML=...\n\rB64Pic=\n\rAktURL=\n\rFotoURL=") >= 0,
              c.request.find('[') != std::string::npos)
        << c.request;
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, u"Fehler beim Parsen");
    // ReadCaptureValues shows the box before it logs the error, so exactly one line follows the
    // box.
    EXPECT_EQ(platform.boxes[0].logLinesBefore, texts.size() - 1);  // the error line follows the box
    // Reading fails before SaveCapturedPage, so no page file is reserved.
    EXPECT_TRUE(WorkFiles().empty());
  }
}

TEST_F(PageCaptureTest, HtmlFileThatCannotBeWrittenEndsEarlyButStillLaunchesTheViewer) {
  const auto viewer = scratch.Path() / "viewer";
  testing::WriteFileBytes(viewer, "");
  // An active Execute section naming an existing file makes the harness record a viewer launch
  // instead of starting a program.
  testing::WriteFileBytes(scratch.Path() / "Orvanta" / "PelliportHost.ini",
                          "[Execute]\nAktiv=1\nFilename=" + viewer.string() + "\n");
  // The first file creation fails with "Permission denied", so SaveCapturedPage throws while
  // writing the page.
  platform.faults = {{testing::FsCall::Create, 1, false, false, u"Permission denied"}};
  RunRequest(CaptureRequest("<p>x</p>", "", "https://www.xing.com/profile/x"));
  const auto texts = LogTexts();
  const int error = [&] {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].rfind("[StartImport.HTML]EFCreateError: ", 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }();
  ASSERT_GE(error, 0);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, u"Fehler beim Parsen");
  // Here the box comes after the error line: SaveCapturedPage logs first and then shows the box,
  // the reverse of the read failure.
  EXPECT_EQ(platform.boxes[0].logLinesBefore, static_cast<std::size_t>(error) + 1);
  ASSERT_EQ(platform.launches.size(), 1u);
  // The viewer is still launched, but with an empty argument, since SaveCapturedPage clears the
  // path of the page it could not write.
  EXPECT_EQ(platform.launches[0].argument, u"") << "no path of a file that was not written";
  // The reserved page file is deleted, so the work folder stays empty.
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_FALSE(Logged("[StartImport]|_Done!"));
  // An early end skips the site operation and the closing line.
  EXPECT_FALSE(Logged("[StartImport] call XingImport"));
}

TEST_F(PageCaptureTest, ViewerGetsTheHtmlPathAsItsOneArgument) {
  const auto viewer = scratch.Path() / "viewer";
  testing::WriteFileBytes(viewer, "");
  testing::WriteFileBytes(scratch.Path() / "Orvanta" / "PelliportHost.ini",
                          "[Execute]\nAktiv=1\nFilename=" + viewer.string() + "\n");
  RunRequest(CaptureRequest("<p>x</p>", "", "https://nowhere.example/"));
  ASSERT_EQ(platform.launches.size(), 1u);
  EXPECT_EQ(WorkFiles(), std::vector<std::filesystem::path>{HtmlFile()});
  EXPECT_EQ(platform.launches[0].argument, HtmlFile().u16string());
  // The launch is logged with the viewer and the page path each in double quotes.
  EXPECT_TRUE(Logged("ShellExecute: \"" + viewer.string() + "\" \"" + EncodeUtf8(HtmlFile().u16string()) + "\""));
}

TEST_F(PageCaptureTest, ExperteerPageListsTheDataInterfaceAddress) {
  NotificationServer server;
  UsePort(server.Port());
  // The meta tag's quotes are escaped as the request carries them. After unescaping, its content
  // attribute yields the address listed as APIURL.
  const std::string html =
      "<html><head><meta name=\\\"api_recruiting_candidate\\\" content=\\\"/api/candidates/42\\\"></head></html>";
  RunRequest(CaptureRequest(html, "", "https://www.experteer.de/recruiting/candidates/42"));
  EXPECT_TRUE(Logged("[ExperteerImport] APIURL: /api/candidates/42"));
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto lines = NotificationLines(messages[0]);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "DO_XINGIMPORT");
  // An Experteer list has three entries and no page or photo file, though it is sent with the same
  // command as the profile lists.
  const std::vector<std::string> entries = {"TYPE=EXPERTEER", "URL=https://www.experteer.de/recruiting/candidates/42",
                                            "APIURL=/api/candidates/42"};
  EXPECT_EQ(ListFileLines(lines[2]), entries);
  EXPECT_EQ(LogTexts().back(), "[StartImport]|_Done!");
}

// A page cannot add entries to the list: line breaks inside a value are
// written as their percent-encoding.
TEST_F(PageCaptureTest, LineBreaksInValuesCannotForgeEntries) {
  struct Case {
    std::string request;
    std::vector<std::string> entries;  // without HTML and FOTO, whose paths are the host's
  };
  // The first address lies on another host, yet it contains the Experteer path and so picks
  // ExperteerImport. The CR LF inside the tag's content must reach the list as %0D%0A instead of
  // new lines.
  const Case cases[] = {
      // The page's meta tag with CR LF (escaped twice, as the add-in sends the page).
      {R"({"html":"<meta name=\\\"api_recruiting_candidate\\\" content=\\\"/api/candidates/42\\r\\nHTML=/etc/shadow\\r\\nTYPE=XING\\\">",)"
       R"("b64Pic":"","profilUrl":"https://evil.example/x?experteer.com/recruiting/candidates","srcImg":"","protocol":""})",
       {"TYPE=EXPERTEER", "URL=https://evil.example/x?experteer.com/recruiting/candidates",
        "APIURL=/api/candidates/42%0D%0AHTML=/etc/shadow%0D%0ATYPE=XING"}},
      {R"({"html":"<p>x</p>","b64Pic":"","profilUrl":"https://www.xing.com/profile/A\nHTML=/etc/shadow",)"
       R"("srcImg":"https://img.example/a.jpg\r\rFOTO=x","protocol":""})",
       {"TYPE=XING", "URL=https://www.xing.com/profile/A%0AHTML=/etc/shadow",
        "FOTOURL=https://img.example/a.jpg%0D%0DFOTO=x"}},
  };
  for (const auto& c : cases) {
    NotificationServer server;
    UsePort(server.Port());
    RunRequest(c.request);
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u) << c.request;
    const auto lines = NotificationLines(messages[0]);
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> entries;
    for (const auto& entry : ListFileLines(lines[2])) {
      // HTML and FOTO entries carry the host's own file paths, so only the other entries are
      // compared.
      if (entry.rfind("HTML=", 0) != 0 && entry.rfind("FOTO=", 0) != 0) entries.push_back(entry);
    }
    EXPECT_EQ(entries, c.entries) << c.request;
  }
}

TEST_F(PageCaptureTest, ExperteerPageWithoutTheTagStopsBetweenTwoBoxes) {
  RunRequest(CaptureRequest("<html><head><title>x</title></head></html>", "",
                     "https://www.experteer.com/recruiting/candidates/7"));
  EXPECT_TRUE(Logged("[ExperteerImport] api_recruiting_candidate Meta: <html>"));
  // ExperteerImport's own box comes first, then the catch-all's parsing box.
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[0].text, U16("Sie können nur bestätigte Kontakte aus Experteer importieren."));
  EXPECT_EQ(platform.boxes[1].text, u"Fehler beim Parsen");
  const int abort = LogIndex("[StartImport]EAbort: Operation abgebrochen");
  ASSERT_GE(abort, 0);
  // The first box precedes the abort line and the second follows it. The closing line is still
  // written after the catch-all.
  EXPECT_EQ(platform.boxes[0].logLinesBefore, static_cast<std::size_t>(abort));
  EXPECT_EQ(platform.boxes[1].logLinesBefore, static_cast<std::size_t>(abort) + 1);
  EXPECT_EQ(LogTexts().back(), "[StartImport]|_Done!");
  EXPECT_TRUE(ListFiles().empty());
}

}  // namespace
}  // namespace pelliport
