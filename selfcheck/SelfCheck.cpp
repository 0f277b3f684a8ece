/*
 * Turns findings gathered elsewhere into report rows and prints them as a fixed-width table with
 * an exit code. Each XxxRow function is pure: it reads one finding struct and returns one or more
 * CheckRow values with a status, an item name and a finding text. BrowserRows chains
 * RegistrationRow, ManifestRow, ProgramRow and ExtensionsRow, and stops after the first when the
 * registration itself already settles the browser's outcome. BrowserUsable and BrowsersRow then
 * reduce each browser's rows to a closing verdict. FormatReport lays out every row and counts the
 * Fail rows, and CheckExitCode maps any Fail to 1.
 */
#include "selfcheck/SelfCheck.h"

#include <algorithm>

#include "log/ULogWriter.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

// Puts ", " between texts but not before the first one, so {"a", "b"} gives "a, b" and an empty
// list gives an empty text. An empty first text leaves out empty, so the text after it gets no
// separator.
std::u16string Joined(const std::vector<std::u16string>& texts) {
  std::u16string out;
  for (const auto& text : texts) out += (out.empty() ? u"" : u", ") + text;
  return out;
}

// Builds an Ok row; the strings are moved into the row rather than copied again.
CheckRow Ok(std::u16string item, std::u16string finding) {
  return {CheckStatus::Ok, std::move(item), std::move(finding)};
}
CheckRow Fail(std::u16string item, std::u16string finding) {
  return {CheckStatus::Fail, std::move(item), std::move(finding)};
}

// Wraps a text in double quotes for findings, as in its name is "x".
std::u16string Quoted(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

// "chrome-extension://<id>/" exactly, as the manifests name an extension.
bool IsExtensionOrigin(std::u16string_view origin) { return ChromiumOrigin(origin) == origin; }

}  // namespace

// The checks run in a fixed order and the first failing one decides the row: unknown folder,
// missing folder, a path that is too long, then the append outcome. The test with a 260-character
// path expects Fail here.
CheckRow LogRow(const LogFinding& log) {
  const std::u16string item = u"log file";
  if (log.path.empty()) return Fail(item, u"the local application-data folder is unknown: nothing will be logged");
  if (!log.folderExists) {
    return Fail(item, log.path + u": the folder " + log.folder +
                          u" does not exist, so nothing will be logged (create it to get a log)");
  }
  if (log.path.size() > kMaxLogPathLength) {
    return Fail(item, log.path + u": the path is longer than 259 characters, so nothing will be logged");
  }
  // A default LogFinding has append Refused, so any finding that never set append ends in the Fail
  // after the switch.
  switch (log.append) {
    case LogFinding::Append::Possible: {
      // A missing file is still Ok when appending is Possible, because the first log line creates
      // it.
      if (!log.fileExists) return Ok(item, log.path + u": not there yet; the first line creates it");
      std::u16string finding = log.path + u": lines can be appended (" + Decimal(static_cast<long long>(log.size)) +
                               u" bytes)";
      // The size note is only added on the Possible branch and only when the file exists, because
      // size stays 0 otherwise.
      if (log.size > kLogSizeLimit) finding += u"; larger than 2 MiB, so the next start begins it anew";
      return Ok(item, finding);
    }
    // Busy counts as Ok: another running host holds the file, which does not stop later lines from
    // being appended.
    case LogFinding::Append::Busy:
      return Ok(item, log.path + u": in use by a running host at this moment; lines are appended when it is free");
    case LogFinding::Append::Refused:
      break;
  }
  // Reached for Refused and for any enum value the switch does not list; log.error carries the
  // system's reason.
  return Fail(item, log.path + u": lines cannot be appended (" + log.error + u"), so nothing will be logged");
}

// Gives one row when there is no settings file and two when there is one: the file row and then
// the viewer row.
std::vector<CheckRow> SettingsRows(const SettingsFinding& settings) {
  std::vector<CheckRow> rows;
  if (!settings.exists) {
    rows.push_back(Ok(u"settings file", settings.path + u": not there, so no viewer is started"));
    return rows;
  }
  rows.push_back(Ok(u"settings file", settings.path + u": present"));
  const std::u16string item = u"viewer";
  const ViewerSettings& viewer = settings.viewer;
  const std::u16string aktiv = u"[Execute] Aktiv=" + viewer.aktiv;
  // On() decides what counts as switched on; the tests show that "0" and "True" read as off and
  // "1" and "0x1" read as on.
  if (!viewer.On()) {
    std::u16string finding = u"off (" + aktiv + u")";
    // When the viewer is off, a Filename that names a missing file is only mentioned. The row
    // stays Ok because nothing would be started.
    if (!viewer.filename.empty() && !viewer.filenameExists) {
      finding += u"; Filename names " + viewer.filename + u", which does not exist";
    }
    rows.push_back(Ok(item, finding));
  } else if (viewer.filename.empty()) {
    rows.push_back(Fail(item, aktiv + u" switches the launch on, but no Filename is given: no viewer is started"));
  } else if (!viewer.filenameExists) {
    rows.push_back(Fail(item, aktiv + u" switches the launch on, but the viewer " + viewer.filename +
                                  u" does not exist: it is not started"));
  } else {
    rows.push_back(Ok(item, u"on (" + aktiv + u"): " + viewer.filename + u" is started with each captured page"));
  }
  return rows;
}

// An empty temp folder fails first. The row is Note only when a work folder was made but could not
// be removed, since a capture still works then.
CheckRow TempRow(const TempFinding& temp) {
  const std::u16string item = u"temporary folder";
  if (temp.folder.empty()) {
    return Fail(item, u"not set (the variable temp): no work folder can be created");
  }
  if (!temp.workFolderCreated) {
    return Fail(item, temp.folder + u": no work folder can be created there");
  }
  if (!temp.removed) {
    return {CheckStatus::Note, item,
            temp.folder + u": a work folder can be created, but the check's own " + temp.workFolder +
                u" could not be removed again"};
  }
  return Ok(item, temp.folder + u": a work folder can be created (tried with " + temp.workFolder +
                      u", removed again)");
}

// The tests show that a value read is passed through even outside 1 to 65535 (70000 stays 70000,
// and -1 stays -1). Missing and Unreadable give 5414.
std::int32_t PortInUse(const PortSetting& setting) { return ServerPort(setting); }

CheckRow PortRow(std::u16string_view location, const PortSetting& setting) {
  const std::u16string item = u"port setting";
  const std::u16string where(location);
  const std::u16string fallback = u"; the host uses the default port " + Decimal(kDefaultPort);
  // Only a Read value from 1 to 65535 is Ok without a fallback. Missing is Ok with the fallback
  // note, while Unreadable and NotReachable are Fail with the same note.
  switch (setting.outcome) {
    case PortSetting::Outcome::Read:
      // For example, 6000 gives "where: 6000" with Ok, and 70000 gives Fail because it is outside
      // the range and is not folded into 16 bits.
      if (setting.value >= 1 && setting.value <= 65535) return Ok(item, where + u": " + Decimal(setting.value));
      return Fail(item, where + u": " + Decimal(setting.value) + u" is no port number; the host connects nowhere");
    case PortSetting::Outcome::Missing:
      return Ok(item, where + u": not set" + fallback);
    case PortSetting::Outcome::Unreadable:
      return Fail(item, where + u": cannot be read (" + setting.errorKind + u": " + setting.errorMessage + u")" +
                            fallback);
    case PortSetting::Outcome::NotReachable:
      break;
  }
  return Fail(item, where + u": its place cannot be opened for reading and writing" + fallback);
}

CheckRow DesktopRow(const HandshakeFinding& handshake) {
  const std::u16string item = u"desktop application";
  const std::u16string address = u"127.0.0.1:" + Decimal(handshake.port);
  // detail stays empty when the client gave no error text, so no empty "()" appears in the
  // finding.
  const std::u16string detail = handshake.error.empty() ? u"" : u" (" + handshake.error + u")";
  // Only Answered is Ok. The other three outcomes fail, and their texts tell nothing listening
  // apart from a silent or refusing listener.
  switch (handshake.outcome) {
    case HandshakeFinding::Outcome::Answered:
      return Ok(item, address + u" answers the WebSocket opening handshake (no message was sent)");
    case HandshakeFinding::Outcome::NotListening:
      return Fail(item, u"nothing listens on " + address + detail + u": is Orvanta running, and on this port?");
    case HandshakeFinding::Outcome::NoAnswer:
      return Fail(item, address + u" accepts the connection but does not answer the WebSocket opening handshake "
                                  u"within 1 s: notifications would be lost");
    case HandshakeFinding::Outcome::Rejected:
      break;
  }
  return Fail(item, address + u" does not accept the WebSocket opening handshake" + detail +
                        u": notifications would be lost");
}

// With '/' as the separator only a leading slash counts. Otherwise a drive letter, a colon and a
// slash of either kind ("C:\x", "c:/x") count, or two leading slashes (a share). "C:x" does not
// count, because path[2] is no separator.
bool IsAbsolutePath(std::u16string_view path, char16_t separator) {
  if (separator == u'/') return !path.empty() && path.front() == u'/';
  // "C:\..." or "\\server\share\..."
  const auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 3 && path[1] == u':' && isSeparator(path[2])) {
    const char16_t drive = path[0];
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  }
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::optional<std::u16string> ResolveManifestProgram(std::u16string_view manifestPath,
                                                     std::u16string_view programPath, char16_t separator) {
  // An absolute path is returned unchanged.
  if (IsAbsolutePath(programPath, separator)) return std::u16string(programPath);
  // With '/' as the separator a relative path has no result (nullopt), and FindProgram reports it
  // as Relative.
  if (separator == u'/') return std::nullopt;
  // The folder keeps its trailing separator: "C:\P\m.json" cuts at index 4, giving "C:\P\", and
  // "H.exe" then becomes "C:\P\H.exe". A manifest path without any separator leaves the program
  // path as it stands.
  const std::size_t cut = manifestPath.find_last_of(u"\\/");
  const std::u16string folder(cut == std::u16string_view::npos ? u"" : manifestPath.substr(0, cut + 1));
  return folder + std::u16string(programPath);
}

namespace {

// Where the manifest is registered and whether it can be read as JSON; the
// row when the browser's check ends there.
std::optional<CheckRow> RegistrationRow(const BrowserRegistrations& browser, const ManifestRegistration* registration,
                                        const HostManifest& manifest, const std::u16string& where) {
  const std::u16string& name = browser.browser;
  const std::u16string item = name + u" manifest";
  // A null registration means the browser uses none. It is "not installed" only when nothing was
  // found at all.
  if (registration == nullptr && browser.registrations.empty()) {
    return CheckRow{CheckStatus::Note, item, u"not installed for " + name + u" (looked at " + browser.searched + u")"};
  }
  // Registrations exist but none is used, so the first one found is named as the per-user place.
  if (registration == nullptr) {
    return CheckRow{CheckStatus::Note, item,
                    u"registered only per user (" + browser.registrations.front().registeredAt + u"), which " + name +
                        u" skips while its policy turns user-level hosts off (see " + name + u" policy)"};
  }
  // The three Fail cases run in order: no manifest file named, a file that cannot be read, then
  // invalid JSON. A valid manifest returns nullopt so that BrowserRows goes on.
  if (registration->manifestPath.empty()) {
    return Fail(item, registration->registeredAt + u" names no manifest file");
  }
  if (!registration->content) {
    return Fail(item, where + u": cannot be read (" + registration->readError + u")");
  }
  if (!manifest.valid) {
    return Fail(item, where + u": not valid JSON (" + manifest.problem + u")");
  }
  return std::nullopt;
}

// The manifest's name and type.
CheckRow ManifestRow(std::u16string_view browser, const HostManifest& manifest, const std::u16string& where) {
  const std::u16string item = std::u16string(browser) + u" manifest";
  std::vector<std::u16string> problems;
  // name is an optional, and an empty optional compares unequal to kNativeHostName, so a missing
  // name also lands here and gets the "no name" text.
  if (manifest.name != kNativeHostName) {
    problems.push_back(manifest.name ? u"its name is " + Quoted(*manifest.name) + u", not " + Quoted(kNativeHostName)
                                     : u"it has no name");
  }
  // Both the name problem and the type problem are collected, so one row can report both, joined
  // with ", ".
  if (manifest.type != u"stdio") {
    problems.push_back(manifest.type ? u"its type is " + Quoted(*manifest.type) + u", not \"stdio\""
                                     : u"it has no type");
  }
  if (problems.empty()) return Ok(item, where + u": valid, name " + Quoted(kNativeHostName) + u", type \"stdio\"");
  return Fail(item, where + u": " + Joined(problems));
}

// Whether the manifest's path names this program.
CheckRow ProgramRow(std::u16string_view browser, const HostManifest& manifest, const ProgramFinding& program) {
  const std::u16string item = std::u16string(browser) + u" program";
  // A missing path fails before the program outcome is looked at, whatever FindProgram found.
  if (!manifest.path) return Fail(item, u"the manifest has no path");
  switch (program.outcome) {
    case ProgramFinding::Outcome::ThisProgram:
      return Ok(item, u"the path names this program: " + program.resolved);
    case ProgramFinding::Outcome::OtherProgram:
      return Fail(item, u"the path names another program: " + program.resolved);
    case ProgramFinding::Outcome::NoFile:
      return Fail(item, u"the path names no existing program: " + program.resolved);
    case ProgramFinding::Outcome::Relative:
      return Fail(item, u"the path " + *manifest.path + u" is relative, which " + std::u16string(browser) +
                            u" refuses here");
    // NotChecked falls through to a Note. It is not a Fail, yet BrowserUsable still rejects the
    // browser because it needs every row to be Ok.
    case ProgramFinding::Outcome::NotChecked:
      break;
  }
  return {CheckStatus::Note, item, u"the path is " + *manifest.path + u"; this program cannot tell its own path"};
}

// The extensions the manifest allows.
CheckRow ExtensionsRow(const BrowserRegistrations& browser, const HostManifest& manifest) {
  // browser.firefox selects which manifest list is named in the texts.
  const std::u16string listName = browser.firefox ? u"allowed_extensions" : u"allowed_origins";
  const std::u16string item = browser.browser + u" extensions";
  // A missing list and a list holding non-text entries share one Fail row; hasList picks the
  // wording.
  if (!manifest.hasList || manifest.listHoldsOther) {
    return Fail(item, manifest.hasList ? listName + u" holds something other than texts"
                                       : u"the manifest has no list " + listName + u": no extension may start the host");
  }
  if (manifest.allowed.empty()) return Fail(item, listName + u" is empty: no extension may start the host");
  std::vector<std::u16string> wrong;
  // Only entries for browsers without the firefox flag are checked for form. Entries for the
  // firefox flag are listed as they are.
  if (!browser.firefox) {
    for (const auto& origin : manifest.allowed) {
      // An origin counts only if ChromiumOrigin returns it unchanged; the test shows that a
      // 32-letter origin without its trailing slash fails.
      if (!IsExtensionOrigin(origin)) wrong.push_back(Quoted(origin));
    }
  }
  if (wrong.empty()) return Ok(item, u"allowed: " + Joined(manifest.allowed));
  return Fail(item, u"not an extension's origin (chrome-extension://<32 letters a-p>/): " + Joined(wrong));
}

}  // namespace

// Ends with either the single row from RegistrationRow or exactly three rows in a fixed order:
// manifest, program, extensions.
std::vector<CheckRow> BrowserRows(const BrowserRegistrations& browser, const ManifestRegistration* registration,
                                  const HostManifest& manifest, const ProgramFinding& program) {
  std::u16string where;
  if (registration != nullptr) {
    where = registration->manifestPath;
    // When the registration place differs from the manifest file, for example a key naming the
    // file, where reads "place -> file"; otherwise it is the file alone.
    if (registration->registeredAt != registration->manifestPath) where = registration->registeredAt + u" -> " + where;
  }
  if (auto ended = RegistrationRow(browser, registration, manifest, where)) return {std::move(*ended)};
  return {ManifestRow(browser.browser, manifest, where), ProgramRow(browser.browser, manifest, program),
          ExtensionsRow(browser, manifest)};
}

// A browser counts as usable only with more than one row, that is, not a single registration row,
// and with every row Ok. A Note or Warn row also makes it unusable.
bool BrowserUsable(const std::vector<CheckRow>& rows) {
  return rows.size() > 1 &&
         std::all_of(rows.begin(), rows.end(), [](const CheckRow& row) { return row.status == CheckStatus::Ok; });
}

CheckRow BrowsersRow(const std::vector<std::u16string>& usableBrowsers) {
  if (usableBrowsers.empty()) return Fail(u"browsers", u"no browser is set up to start this program");
  return Ok(u"browsers", u"set up to start this program: " + Joined(usableBrowsers));
}

// Every line is a status padded to 6 characters, an item padded to 22 and the finding, for example
// "OK    version                PelliportHost 1". Longer items are not cut, which shifts the
// finding to the right. Note rows print as INFO.
std::u16string FormatReport(const std::vector<CheckRow>& rows, std::u16string_view lineEnd) {
  constexpr std::size_t kItemWidth = 22;
  std::u16string out = u"PelliportHost --check: what a capture needs";
  out += lineEnd;
  for (const auto& row : rows) {
    std::u16string status = row.status == CheckStatus::Ok     ? u"OK"
                            : row.status == CheckStatus::Fail ? u"FAIL"
                            : row.status == CheckStatus::Warn ? u"WARN"
                                                              : u"INFO";
    status.resize(6, u' ');
    std::u16string item = row.item;
    if (item.size() < kItemWidth) item.resize(kItemWidth, u' ');
    out += status + item + u" " + row.finding;
    out += lineEnd;
  }
  // Only Fail rows are counted, so Warn and Note rows still give the "everything … is in place"
  // result. For example, 1 Fail among 4 rows prints "1 of 4 checks failed".
  const auto failed = std::count_if(rows.begin(), rows.end(),
                                    [](const CheckRow& row) { return row.status == CheckStatus::Fail; });
  out += failed == 0 ? std::u16string(u"Result: everything a capture needs is in place.")
                     : u"Result: " + Decimal(failed) + u" of " + Decimal(static_cast<long long>(rows.size())) +
                           u" checks failed (FAIL).";
  out += lineEnd;
  return out;
}

// Warn and Note rows leave the code at 0; one Fail row makes it 1.
int CheckExitCode(const std::vector<CheckRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const CheckRow& row) { return row.status == CheckStatus::Fail; })
             ? 1
             : 0;
}

}  // namespace pelliport
