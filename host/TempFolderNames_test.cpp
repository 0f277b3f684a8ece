// The temporary folder's name against the list file's code page, through the
// main routine: a folder that the code page holds (as it is, or by its short
// name) gives a list whose paths open the stored files; one that it holds in
// neither form ends the request before anything is made, with the box, the
// error reply and the log line that name the folder, and nothing is sent.
// The volume without short names is the files seam's: Windows (and Wine)
// make a short name for every folder on the volumes tested here.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureTestData.h"
#include "host/HostMain.h"
#include "host/Intake.h"
#include "import/testing/ImportHarness.h"
#include "platform/testing/FakePlatform.h"
#include "platform/testing/HostProcess.h"
#include "platform/testing/ScratchFolder.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

namespace fs = std::filesystem;

// A list file's bytes as text: UTF-8 after its signature, or Windows-1252,
// of which the tests' paths use the Latin-1 range.
std::u16string ListText(const std::string& bytes, unsigned codePage) {
  if (codePage == 65001) {
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    return DecodeUtf8Strict(bytes.substr(3)).value_or(u"(not UTF-8)");
  }
  std::u16string text;
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    EXPECT_FALSE(b >= 0x80 && b < 0xA0) << "a byte outside Latin-1";
    text.push_back(static_cast<char16_t>(b));
  }
  return text;
}

class TempFolderNames : public ::testing::Test {
 protected:
  TempFolderNames() {
    const auto jpeg = testing::ReadFixture("baseline.jpg");
    photo.assign(jpeg.begin(), jpeg.end());
    request = testing::CaptureRequest(page, "data:image/jpeg;base64," + EncodeUtf8(testing::EncodeBase64(jpeg)),
                                      "https://www.xing.com/profile/Erika_Muster");
    fs::create_directories(scratch.Path() / "Orvanta");
  }

  // Runs the capture in a fresh host with the temporary folder `name` (in
  // the scratch folder) and the code page.
  void Run(const std::u16string& name, unsigned codePage, bool withoutShortNames = false) {
    temp = scratch.Path() / fs::path(name) / "Temp";
    fs::create_directories(temp);
    fs::remove(scratch.Path() / "Orvanta" / "PelliportLog.txt");
    host.emplace();
    testing::FakePlatform& platform = *host;
    platform.localAppData = scratch.U16();
    platform.userValue = UserValue{UserValue::Outcome::Read, server.Port()};
    platform.withoutShortNames = withoutShortNames;
    platform.temp = temp.u16string();
    platform.codePage = codePage;
    platform.stdinBytes = testing::Frame(request);
    exitCode = RunHost(platform);
    notifications = server.Take();
  }

  std::string LogBytes() const { return testing::ReadFileBytes(fs::path(host->LogFilePath())); }

  const std::string page = "<html><body>Erika</body></html>";
  std::string photo;
  std::string request;
  testing::NotificationServer server{100, /*readToEnd=*/false};
  testing::ScratchFolder scratch;
  std::optional<testing::FakePlatform> host;  // of the last run
  fs::path temp;
  int exitCode = -1;
  std::vector<std::string> notifications;
};

// Folders the code page holds as they are: the list names them unchanged
// and its paths open the page and the photo, as the desktop application
// opens them.
TEST_F(TempFolderNames, FolderTheCodePageHoldsIsNamedAsItIs) {
  struct Case {
    std::u16string name;
    unsigned codePage;
  };
  const Case cases[] = {
      {u"Jos\u00e9", 1252},
      {u"\u0418\u0432\u0430\u043d", 65001},
      {u"\u0141ukasz", 65001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.name) + " " + std::to_string(c.codePage));
    Run(c.name, c.codePage);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(host->boxes.empty());
    ASSERT_EQ(notifications.size(), 1u) << LogBytes();
    const auto lines = testing::NotificationLines(notifications[0]);
    ASSERT_EQ(lines.size(), 3u);
    const fs::path list = fs::path(U16(lines[2]));
    EXPECT_EQ(list.parent_path(), temp);
    int opened = 0;
    for (const auto& line : testing::SplitCrLfLines(EncodeUtf8(ListText(testing::ReadFileBytes(list), c.codePage)))) {
      // The page is a text file of the code page: UTF-8 gets its signature.
      const std::string html = (c.codePage == 65001 ? "\xEF\xBB\xBF" : "") + page;
      for (const auto& [key, content] : {std::pair{std::string("HTML="), html}, std::pair{std::string("FOTO="), photo}}) {
        if (line.rfind(key, 0) != 0) continue;
        const fs::path file = fs::path(U16(line.substr(key.size())));
        EXPECT_EQ(file.parent_path().parent_path(), temp) << line;
        EXPECT_EQ(testing::ReadFileBytes(file), content) << line;
        ++opened;
      }
    }
    EXPECT_EQ(opened, 2);
  }
}

// A folder that the code page holds neither as it is nor by a short name.
TEST_F(TempFolderNames, FolderWithoutAFormTheListCanNameEndsTheRequest) {
  Run(u"\u0418\u0432\u0430\u043d", 1252, /*withoutShortNames=*/true);
  const testing::FakePlatform& platform = *host;
  const std::u16string message = U16("Der Ordner für temporäre Dateien \"") + temp.u16string() +
                                 U16("\" enthält Zeichen, die in der Importliste (Codepage 1252) nicht "
                                     "dargestellt werden können. Der Import wurde abgebrochen.");
  EXPECT_EQ(exitCode, 0);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].caption, u"Orvanta Browser Add-In | Fehler");
  EXPECT_EQ(platform.boxes[0].text, message);
  // The log line and the reply say the same, in the code page (the folder's
  // letters as "?" there: only a person reads them).
  const std::string logged = SystemPlatform().text.FromUnicode(u"]: [PelliportHost]EEncodingError: " + message, 1252);
  EXPECT_NE(LogBytes().find(logged + "\r\n"), std::string::npos) << LogBytes();
  EXPECT_EQ(LogBytes().find("TmpFilePath"), std::string::npos) << "no work folder is named";
  EXPECT_EQ(platform.stdoutBytes, SystemPlatform().text.FromUnicode(BuildErrorReply(message), 1252));
  EXPECT_TRUE(notifications.empty());
  EXPECT_TRUE(testing::ListFolder(temp).empty()) << "nothing is made in the folder";
}

}  // namespace
}  // namespace pelliport
