// The check's rows from findings and the manifest reader.
#include "selfcheck/SelfCheck.h"

#include <gtest/gtest.h>

#include "log/ULogWriter.h"
#include "platform/testing/FakePlatform.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

using testing::FakePlatform;

// Findings are compared as UTF-8 so that test texts can be plain char literals.
std::string Utf8(std::u16string_view text) { return EncodeUtf8(text); }

// True when text occurs anywhere in the row's finding.
bool Contains(const CheckRow& row, std::string_view text) {
  return Utf8(row.finding).find(text) != std::string::npos;
}

// Each step changes the same finding further, so each expectation depends on the fields set by the
// steps before it.
TEST(SelfCheckRows, LogFile) {
  LogFinding log;
  log.folder = u"/d/Orvanta";
  log.path = u"/d/Orvanta/PelliportLog.txt";
  log.folderExists = false;
  CheckRow row = LogRow(log);
  EXPECT_EQ(row.status, CheckStatus::Fail);
  EXPECT_TRUE(Contains(row, "the folder /d/Orvanta does not exist, so nothing will be logged")) << Utf8(row.finding);

  log.folderExists = true;
  log.append = LogFinding::Append::Possible;
  EXPECT_EQ(LogRow(log).status, CheckStatus::Ok);
  EXPECT_TRUE(Contains(LogRow(log), "not there yet"));
  log.fileExists = true;
  log.size = kLogSizeLimit + 1;
  EXPECT_TRUE(Contains(LogRow(log), "begins it anew"));
  log.append = LogFinding::Append::Busy;
  EXPECT_EQ(LogRow(log).status, CheckStatus::Ok);
  log.append = LogFinding::Append::Refused;
  log.error = u"Permission denied";
  row = LogRow(log);
  EXPECT_EQ(row.status, CheckStatus::Fail);
  EXPECT_TRUE(Contains(row, "(Permission denied)"));

  log.append = LogFinding::Append::Possible;
  // The path is one slash plus 259 characters, 260 in all, which gives Fail while append is
  // Possible.
  log.path = u"/" + std::u16string(259, u'x');
  EXPECT_EQ(LogRow(log).status, CheckStatus::Fail);
  // A default finding has an empty path, so it gives the "folder is unknown" Fail.
  EXPECT_EQ(LogRow(LogFinding{}).status, CheckStatus::Fail);
}

TEST(SelfCheckRows, SettingsAndViewer) {
  struct Case {
    std::u16string aktiv, filename;
    bool exists;
    CheckStatus status;
    const char* says;
  } cases[] = {
      {u"0", u"", false, CheckStatus::Ok, "off ([Execute] Aktiv=0)"},
      {u"0", u"/gone", false, CheckStatus::Ok, "/gone, which does not exist"},
      {u"True", u"/gone", false, CheckStatus::Ok, "off"},  // only numbers switch it on
      {u"1", u"", false, CheckStatus::Fail, "no Filename is given"},
      {u"0x1", u"/gone", false, CheckStatus::Fail, "the viewer /gone does not exist"},
      {u"1", u"/bin/viewer", true, CheckStatus::Ok, "/bin/viewer is started"},
  };
  for (const auto& c : cases) {
    // The viewer fields are given in the order aktiv, filename, filename exists; the settings file
    // is always present here, so two rows come back.
    SettingsFinding settings{u"/d/Orvanta/PelliportHost.ini", true, {c.aktiv, c.filename, c.exists}};
    const auto rows = SettingsRows(settings);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].status, c.status) << c.says;
    EXPECT_TRUE(Contains(rows[1], c.says)) << Utf8(rows[1].finding);
  }
  // Without a settings file only the file row remains, and it is Ok.
  const auto none = SettingsRows({u"/d/Orvanta/PelliportHost.ini", false, u"", u"", false});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].status, CheckStatus::Ok);
}

TEST(SelfCheckRows, TemporaryFolder) {
  // These cover the four outcomes in order: no folder (Fail), no work folder (Fail), a folder not
  // removed (Note), and everything in order (Ok).
  EXPECT_EQ(TempRow({u"", false, u"", false}).status, CheckStatus::Fail);
  EXPECT_EQ(TempRow({u"/tmp", false, u"", false}).status, CheckStatus::Fail);
  EXPECT_EQ(TempRow({u"/tmp", true, u"/tmp/1A", false}).status, CheckStatus::Note);
  EXPECT_EQ(TempRow({u"/tmp", true, u"/tmp/1A", true}).status, CheckStatus::Ok);
}

TEST(SelfCheckRows, PortSettingAndPortInUse) {
  PortSetting setting;
  setting.outcome = PortSetting::Outcome::Read;
  setting.value = 6000;
  EXPECT_EQ(PortRow(u"where", setting).status, CheckStatus::Ok);
  EXPECT_EQ(PortInUse(setting), 6000);
  setting.value = 70000;  // no port: never its low 16 bits (4464)
  EXPECT_EQ(PortRow(u"where", setting).status, CheckStatus::Fail);
  EXPECT_TRUE(Contains(PortRow(u"where", setting), "70000 is no port number; the host connects nowhere"));
  // An out-of-range value is still returned, so the handshake is tried on it. The fallback applies
  // only when nothing was read.
  EXPECT_EQ(PortInUse(setting), 70000);
  setting.value = -1;
  EXPECT_EQ(PortInUse(setting), -1);

  // The setting is reset so that value and errors from the Read cases do not carry over.
  setting = {};
  setting.outcome = PortSetting::Outcome::Missing;
  EXPECT_EQ(PortRow(u"where", setting).status, CheckStatus::Ok);
  EXPECT_EQ(PortInUse(setting), 5414);
  setting.outcome = PortSetting::Outcome::Unreadable;
  setting.errorKind = u"ERegistryException";
  setting.errorMessage = u"bad";
  const CheckRow unreadable = PortRow(u"where", setting);
  EXPECT_EQ(unreadable.status, CheckStatus::Fail);
  EXPECT_TRUE(Contains(unreadable, "(ERegistryException: bad); the host uses the default port 5414"));
  EXPECT_EQ(PortInUse(setting), 5414);
  setting.outcome = PortSetting::Outcome::NotReachable;
  EXPECT_EQ(PortRow(u"where", setting).status, CheckStatus::Fail);
}

TEST(SelfCheckRows, DesktopApplication) {
  using Outcome = HandshakeFinding::Outcome;
  EXPECT_EQ(DesktopRow({5414, Outcome::Answered, u""}).status, CheckStatus::Ok);
  // Every outcome other than Answered must fail and must name the address that was tried.
  for (const auto outcome : {Outcome::NotListening, Outcome::NoAnswer, Outcome::Rejected}) {
    const CheckRow row = DesktopRow({5414, outcome, u"why"});
    EXPECT_EQ(row.status, CheckStatus::Fail);
    EXPECT_TRUE(Contains(row, "127.0.0.1:5414"));
  }
}

// Shows that a byte order mark is accepted, that a "name" nested inside another member is ignored,
// and that the list entries keep their order.
TEST(HostManifest, ReadsWhatTheBrowsersRead) {
  const HostManifest chrome = ParseHostManifest(
      "\xEF\xBB\xBF{\"name\": \"com.kelmarq.pelliport\", \"description\": \"x\", \"path\": \"C:\\\\P\\\\H.exe\",\n"
      " \"type\": \"stdio\", \"allowed_origins\": [\"chrome-extension://abc/\", \"b\"], \"x\": {\"name\": 1}}",
      false);
  ASSERT_TRUE(chrome.valid) << Utf8(chrome.problem);
  EXPECT_EQ(chrome.name, u"com.kelmarq.pelliport");
  EXPECT_EQ(chrome.type, u"stdio");
  EXPECT_EQ(chrome.path, u"C:\\P\\H.exe");
  EXPECT_TRUE(chrome.hasList);
  EXPECT_EQ(chrome.allowed, (std::vector<std::u16string>{u"chrome-extension://abc/", u"b"}));
  // Firefox reads its own list.
  EXPECT_FALSE(ParseHostManifest("{\"allowed_origins\": [\"a\"]}", true).hasList);
  EXPECT_TRUE(ParseHostManifest("{\"allowed_extensions\": [\"a@b\"]}", true).hasList);
  EXPECT_TRUE(ParseHostManifest("{\"allowed_extensions\": [\"a@b\", 3]}", true).listHoldsOther);
  // A later member of the same name counts.
  EXPECT_EQ(ParseHostManifest("{\"name\": \"a\", \"name\": \"b\"}", false).name, u"b");
  EXPECT_FALSE(ParseHostManifest("{\"name\": \"a\", \"name\": null}", false).name);

  // Empty input, a non-object top level, unfinished or trailing text, comments, single quotes and
  // trailing commas must each be rejected with a problem text.
  for (const char* bad : {"", "   ", "[]", "\"x\"", "{", "{\"name\": \"a\",}", "{} x", "{} {}",
                          "// note\n{}", "{\"a\": 1 /* c */}", "{\"a\": \"\xC3\"}", "{'a': 1}", "3"}) {
    const HostManifest manifest = ParseHostManifest(bad, false);
    EXPECT_FALSE(manifest.valid) << bad;
    EXPECT_FALSE(manifest.problem.empty()) << bad;
  }
}

TEST(HostManifest, ProgramPaths) {
  EXPECT_TRUE(IsAbsolutePath(u"/usr/bin/x", u'/'));
  EXPECT_FALSE(IsAbsolutePath(u"bin/x", u'/'));
  EXPECT_FALSE(IsAbsolutePath(u"C:\\x", u'/'));
  EXPECT_TRUE(IsAbsolutePath(u"C:\\x", u'\\'));
  EXPECT_TRUE(IsAbsolutePath(u"c:/x", u'\\'));
  EXPECT_TRUE(IsAbsolutePath(u"\\\\server\\share\\x", u'\\'));
  EXPECT_FALSE(IsAbsolutePath(u"C:x", u'\\'));
  EXPECT_FALSE(IsAbsolutePath(u"PelliportHost.exe", u'\\'));
  // A relative program path on a backslash platform is placed in the manifest's folder; an
  // absolute one is kept as it is.
  EXPECT_EQ(ResolveManifestProgram(u"C:\\P\\m.json", u"PelliportHost.exe", u'\\'), u"C:\\P\\PelliportHost.exe");
  EXPECT_EQ(ResolveManifestProgram(u"C:\\P\\m.json", u"D:\\H.exe", u'\\'), u"D:\\H.exe");
  EXPECT_EQ(ResolveManifestProgram(u"/m.json", u"H", u'/'), std::nullopt);
}

// Gives a browser with no registrations; the tests pass the registration separately.
BrowserRegistrations Browser(bool firefox) {
  BrowserRegistrations browser;
  browser.browser = firefox ? u"Firefox" : u"Chromium";
  browser.firefox = firefox;
  browser.searched = u"/a, /b";
  return browser;
}

ManifestRegistration Registered() {
  ManifestRegistration registration;
  // Registration place and manifest file are the same, so the findings show no "->".
  registration.registeredAt = registration.manifestPath = u"/a/com.kelmarq.pelliport.json";
  registration.content = "{}";
  return registration;
}

// Builds a manifest that passes every check, with an allowed entry of the right form for each kind
// of browser.
HostManifest Good(bool firefox) {
  HostManifest manifest;
  manifest.valid = true;
  manifest.name = u"com.kelmarq.pelliport";
  manifest.type = u"stdio";
  manifest.path = u"/h";
  manifest.hasList = true;
  manifest.allowed = {firefox ? u"a@b" : u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"};
  return manifest;
}

const ProgramFinding kThisProgram{ProgramFinding::Outcome::ThisProgram, u"/h"};

// Both kinds of browser give three Ok rows and count as usable.
TEST(SelfCheckRows, BrowserInstalledForThisProgram) {
  for (const bool firefox : {false, true}) {
    const ManifestRegistration registration = Registered();
    const auto rows = BrowserRows(Browser(firefox), &registration, Good(firefox), kThisProgram);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_EQ(row.status, CheckStatus::Ok) << Utf8(row.finding);
    EXPECT_TRUE(BrowserUsable(rows));
    EXPECT_TRUE(Contains(rows[2], firefox ? "allowed: a@b" : "allowed: chrome-extension://abcdefghijklmnop"));
  }
}

TEST(SelfCheckRows, BrowserProblems) {
  // Not installed: a note, not a failure, and not usable.
  auto rows = BrowserRows(Browser(false), nullptr, HostManifest{}, ProgramFinding{});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, CheckStatus::Note);
  EXPECT_TRUE(Contains(rows[0], "looked at /a, /b"));
  EXPECT_FALSE(BrowserUsable(rows));

  struct Case {
    const char* what;
    std::function<void(ManifestRegistration&, HostManifest&, ProgramFinding&)> change;
    const char* says;
  } cases[] = {
      {"key without a value", [](auto& r, auto&, auto&) { r.manifestPath.clear(); }, "names no manifest file"},
      {"missing manifest", [](auto& r, auto&, auto&) { r.content.reset(); r.readError = u"No such file"; },
       "cannot be read (No such file)"},
      {"invalid manifest", [](auto&, auto& m, auto&) { m.valid = false; m.problem = u"empty"; },
       "not valid JSON (empty)"},
      {"wrong name", [](auto&, auto& m, auto&) { m.name = u"x"; }, "its name is \"x\""},
      {"no type", [](auto&, auto& m, auto&) { m.type.reset(); }, "it has no type"},
      {"stale path", [](auto&, auto&, auto& p) { p = {ProgramFinding::Outcome::NoFile, u"/old"}; },
       "names no existing program: /old"},
      {"other program", [](auto&, auto&, auto& p) { p = {ProgramFinding::Outcome::OtherProgram, u"/o"}; },
       "names another program: /o"},
      {"relative path", [](auto&, auto&, auto& p) { p = {ProgramFinding::Outcome::Relative, u""}; },
       "is relative"},
      {"no path", [](auto&, auto& m, auto&) { m.path.reset(); }, "has no path"},
      {"no list", [](auto&, auto& m, auto&) { m.hasList = false; }, "no list allowed_origins"},
      {"empty list", [](auto&, auto& m, auto&) { m.allowed.clear(); }, "is empty"},
      {"origin without its slash", [](auto&, auto& m, auto&) {
         m.allowed = {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop"}; }, "not an extension's origin"},
  };
  // Each case starts from a good registration, manifest and program and changes exactly one thing.
  for (const auto& c : cases) {
    ManifestRegistration registration = Registered();
    HostManifest manifest = Good(false);
    ProgramFinding program = kThisProgram;
    c.change(registration, manifest, program);
    rows = BrowserRows(Browser(false), &registration, manifest, program);
    EXPECT_FALSE(BrowserUsable(rows)) << c.what;
    bool said = false;
    for (const auto& row : rows) {
      if (row.status == CheckStatus::Fail && Contains(row, c.says)) said = true;
    }
    // On failure the whole formatted report is printed so the rows can be read.
    EXPECT_TRUE(said) << c.what << ": " << Utf8(FormatReport(rows, u"\n"));
  }
}

TEST(SelfCheckReport, FormatAndExitCode) {
  std::vector<CheckRow> rows = {{CheckStatus::Ok, u"version", u"PelliportHost 1"},
                                {CheckStatus::Note, u"Chrome manifest", u"not installed"},
                                {CheckStatus::Warn, u"Chrome policy", u"a.json: empty"}};
  // A warning alone does not fail the check.
  EXPECT_EQ(CheckExitCode(rows), 0);
  EXPECT_EQ(Utf8(FormatReport(rows, u"\n")),
            "PelliportHost --check: what a capture needs\n"
            "OK    version                PelliportHost 1\n"
            "INFO  Chrome manifest        not installed\n"
            "WARN  Chrome policy          a.json: empty\n"
            "Result: everything a capture needs is in place.\n");
  rows.push_back({CheckStatus::Fail, u"log file", u"x"});
  EXPECT_EQ(CheckExitCode(rows), 1);
  // The line end passed in is used verbatim, and the count covers all four rows.
  EXPECT_NE(Utf8(FormatReport(rows, u"\r\n")).find("FAIL  log file               x\r\nResult: 1 of 4 checks failed"),
            std::string::npos);
  // An empty list of usable browsers fails the closing row; one usable browser is enough for Ok.
  EXPECT_EQ(BrowsersRow({}).status, CheckStatus::Fail);
  EXPECT_EQ(BrowsersRow({u"Firefox"}).status, CheckStatus::Ok);
}

}  // namespace
}  // namespace pelliport
