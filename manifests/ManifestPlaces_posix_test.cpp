// The browsers' manifest places on Linux: which folders each browser
// searches, where `--write-manifests` writes for the user and for every
// user, who may read what it writes, and which programs every user's
// browsers can start.
#include "manifests/ManifestPlaces_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "manifests/BrowserManifests.h"
#include "platform/testing/FakePlatform.h"
#include "platform/testing/ScratchFolder.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

namespace fs = std::filesystem;
using posix::BrowserFoldersOf;
using posix::JudgeProgramForEveryone;
using posix::PathStep;
using posix::TargetsOf;
using testing::ScratchFolder;

const std::string kConfig = "/home/zoe/.cfg";
const std::string kHome = "/home/zoe";

// The Chromium family builds its folders from the configuration folder, not the home folder.
// kConfig differs from kHome + "/.config", so a folder built from the wrong one would break these
// expectations.
TEST(PosixManifestPlaces, EachBrowserSearchesInItsOrder) {
  // The user's folder comes first for each browser, then the system-wide ones. Brave lists
  // Chrome's system folder, and Firefox has two system folders, lib before lib64.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"Chromium", {kConfig + "/chromium/NativeMessagingHosts", "/etc/chromium/native-messaging-hosts"}},
      {"Chrome", {kConfig + "/google-chrome/NativeMessagingHosts", "/etc/opt/chrome/native-messaging-hosts"}},
      {"Edge", {kConfig + "/microsoft-edge/NativeMessagingHosts", "/etc/opt/edge/native-messaging-hosts"}},
      {"Brave",
       {kConfig + "/BraveSoftware/Brave-Browser/NativeMessagingHosts", "/etc/opt/chrome/native-messaging-hosts"}},
      {"Vivaldi", {kConfig + "/vivaldi/NativeMessagingHosts", "/etc/opt/vivaldi/native-messaging-hosts"}},
      {"Firefox",
       {kHome + "/.mozilla/native-messaging-hosts", "/usr/lib/mozilla/native-messaging-hosts",
        "/usr/lib64/mozilla/native-messaging-hosts"}},
  };
  const auto browsers = BrowserFoldersOf(kConfig, kHome);
  // Checking the count first keeps expected[i] in range below. The comparison goes by index, so
  // the browsers' order in BrowserFoldersOf is itself checked.
  ASSERT_EQ(browsers.size(), expected.size());
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(EncodeUtf8(browsers[i].browser), expected[i].first);
    // Only the Firefox entry carries the firefox flag, which selects allowed_extensions over
    // allowed_origins when manifests are read and written.
    EXPECT_EQ(browsers[i].firefox, expected[i].first == "Firefox");
    EXPECT_EQ(posix::SearchedFolders(browsers[i]), expected[i].second);
  }
}

// This turns the targets into UTF-8 paths in their order, so one EXPECT_EQ compares the whole list
// and prints it readably when it fails.
std::vector<std::string> Paths(const std::vector<ManifestTarget>& targets) {
  std::vector<std::string> paths;
  for (const auto& target : targets) paths.push_back(EncodeUtf8(target.path));
  return paths;
}

// The callback throws, so the test fails if TargetsOf asks about a system folder for the user
// scope. TargetsOf adds each browser's user folder and continues before the system loop.
TEST(PosixManifestPlaces, TheUsersManifestsAreHisAlone) {
  const auto targets = TargetsOf(BrowserFoldersOf(kConfig, kHome), ManifestScope::User,
                                 [](const std::string&) -> bool { throw std::logic_error("no system folder asked"); });
  // FileName builds "/" + host name + ".json", which is then appended to each folder.
  const std::string file = "/com.kelmarq.pelliport.json";
  // There are six targets, one per browser: the user folders all differ, so the duplicate check
  // drops none.
  EXPECT_EQ(Paths(targets), (std::vector<std::string>{
                                kConfig + "/chromium/NativeMessagingHosts" + file,
                                kConfig + "/google-chrome/NativeMessagingHosts" + file,
                                kConfig + "/microsoft-edge/NativeMessagingHosts" + file,
                                kConfig + "/BraveSoftware/Brave-Browser/NativeMessagingHosts" + file,
                                kConfig + "/vivaldi/NativeMessagingHosts" + file,
                                kHome + "/.mozilla/native-messaging-hosts" + file,
                            }));
  for (const auto& target : targets) {
    EXPECT_FALSE(target.everyone);
    EXPECT_EQ(target.firefox, target.path.find(u".mozilla") != std::u16string::npos);
    // Folder plus file name gives the path, because WriteManifestFiles makes `folder` and then
    // writes `path` inside it.
    EXPECT_EQ(target.folder + u"/com.kelmarq.pelliport.json", target.path);
  }
}

// Every user's manifests: one per folder (Brave reads Chrome's), and
// Firefox's in the Mozilla folder of each library folder that has one.
TEST(PosixManifestPlaces, EveryUsersManifestsGoToTheSystemFolders) {
  const std::string file = "/com.kelmarq.pelliport.json";
  // There are four paths, not five. Brave's system folder is Chrome's, and TargetsOf adds a path
  // only once, keeping the first one in browser order (Chromium, Chrome, Edge, Vivaldi).
  const std::vector<std::string> chromiumFamily = {
      "/etc/chromium/native-messaging-hosts" + file, "/etc/opt/chrome/native-messaging-hosts" + file,
      "/etc/opt/edge/native-messaging-hosts" + file, "/etc/opt/vivaldi/native-messaging-hosts" + file};
  const std::string lib = "/usr/lib/mozilla/native-messaging-hosts" + file;
  const std::string lib64 = "/usr/lib64/mozilla/native-messaging-hosts" + file;
  // `existing` holds the parents that folderExists reports present. Each Chromium browser has one
  // system folder, so it is written whether or not its parent exists, and "/etc/opt" changes
  // nothing.
  const struct {
    const char* what;
    std::set<std::string> existing;
    std::vector<std::string> firefox;
  } cases[] = {
      {"Debian: /usr/lib/mozilla", {"/usr/lib/mozilla", "/etc/opt"}, {lib}},
      {"Fedora: /usr/lib64/mozilla", {"/usr/lib64/mozilla"}, {lib64}},
      {"both", {"/usr/lib/mozilla", "/usr/lib64/mozilla"}, {lib, lib64}},
      {"no Firefox yet", {}, {lib}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // folderExists receives the folder cut at its last '/'. For example,
    // "/usr/lib/mozilla/native-messaging-hosts" becomes "/usr/lib/mozilla".
    const auto targets = TargetsOf(BrowserFoldersOf(kConfig, kHome), ManifestScope::System,
                                   [&](const std::string& folder) { return c.existing.contains(folder); });
    std::vector<std::string> expected = chromiumFamily;
    expected.insert(expected.end(), c.firefox.begin(), c.firefox.end());
    EXPECT_EQ(Paths(targets), expected);
    for (const auto& target : targets) {
      EXPECT_TRUE(target.everyone);
      EXPECT_EQ(target.firefox, target.path.find(u"mozilla") != std::u16string::npos);
    }
  }
}

// The verdict is judged from hand-made steps, with no file system involved. The steps run from "/"
// down to the program, and the first name that fails decides.
TEST(PosixManifestPlaces, WhichProgramsEveryUsersBrowsersCanStart) {
  const auto folder = [](const char* path, unsigned owner, unsigned mode) {
    // The owner names are empty, so a verdict shows the owner by number alone.
    return PathStep{path, true, false, owner, mode, ""};
  };
  const auto program = [](const char* path, unsigned owner, unsigned mode) {
    return PathStep{path, false, true, owner, mode, ""};
  };
  // A walk must start at "/"; any other first step, or none, gives the refusal "not absolute".
  const PathStep root = folder("/", 0, 0755);
  // Within each step, the type and other-users-execute checks come before ownership. That is why
  // "a closed home" owned by 1000 gives only a refusal and no `changeable` text.
  const struct {
    const char* what;
    std::vector<PathStep> steps;
    const char* refusal;     // nullptr: none
    const char* changeable;  // what it starts with; nullptr: none
  } cases[] = {
      {"installed by root", {root, folder("/opt", 0, 0755), folder("/opt/pelliport", 0, 0755),
                             program("/opt/pelliport/PelliportHost", 0, 0755)}, nullptr, nullptr},
      {"root's home", {root, folder("/root", 0, 0700), program("/root/PelliportHost", 0, 0755)},
       "other users cannot enter \"/root\" (mode 0700)", nullptr},
      {"a closed home", {root, folder("/home", 0, 0755), folder("/home/zoe", 1000, 0750),
                         program("/home/zoe/PelliportHost", 1000, 0755)},
       "other users cannot enter \"/home/zoe\" (mode 0750)", nullptr},
      {"an open home", {root, folder("/home", 0, 0755), folder("/home/zoe", 1000, 0755),
                        program("/home/zoe/PelliportHost", 1000, 0755)},
       nullptr, "\"/home/zoe\" belongs to user 1000, who could put another program in its place"},
      {"an open home of a user known by name", {root, folder("/home", 0, 0755),
                                                PathStep{"/home/zoe", true, false, 1000, 0755, "zoe"},
                                                program("/home/zoe/PelliportHost", 1000, 0755)},
       nullptr, "\"/home/zoe\" belongs to user zoe (uid 1000), who could"},
      {"root's program in an open home", {root, folder("/home", 0, 0755), folder("/home/zoe", 1000, 0755),
                                          folder("/home/zoe/dl", 0, 0755), program("/home/zoe/dl/PelliportHost", 0, 0755)},
       nullptr, "\"/home/zoe\" belongs to user 1000"},
      {"another user's program", {root, folder("/opt", 0, 0755), program("/opt/PelliportHost", 1000, 0755)},
       nullptr, "\"/opt/PelliportHost\" belongs to user 1000"},
      {"not for others to run", {root, folder("/opt", 0, 0755), program("/opt/PelliportHost", 0, 0750)},
       "other users may not run \"/opt/PelliportHost\" (mode 0750)", nullptr},
      {"a folder all may change", {root, folder("/srv", 0, 0777), program("/srv/PelliportHost", 0, 0755)},
       nullptr, "\"/srv\" can be changed by every user (mode 0777)"},
      {"a folder its group may change", {root, folder("/srv", 0, 0775), program("/srv/PelliportHost", 0, 0755)},
       nullptr, "\"/srv\" can be changed by the users of its group (mode 0775)"},
      {"a sticky folder with root's program", {root, folder("/tmp", 0, 01777), folder("/tmp/p", 0, 0755),
                                               program("/tmp/p/PelliportHost", 0, 0755)}, nullptr, nullptr},
      {"a group may change the program", {root, program("/PelliportHost", 0, 0775)},
       nullptr, "\"/PelliportHost\" can be changed by the users of its group (mode 0775)"},
      {"a sticky program is no sticky folder", {root, program("/PelliportHost", 0, 01757)},
       nullptr, "\"/PelliportHost\" can be changed by every user (mode 1757)"},
      {"a folder as the program", {root, folder("/opt", 0, 0755)}, "\"/opt\" is no program file", nullptr},
      {"a file on the way", {root, program("/opt", 0, 0755), program("/opt/PelliportHost", 0, 0755)},
       "\"/opt\" is no folder", nullptr},
      {"no path", {}, "the program's path is not absolute", nullptr},
  };
  // Some entries show a rule at work. In "root's program in an open home", /home/zoe decides even
  // though the program is root's. With 01777, /tmp's sticky bit excuses others' write access. With
  // 01757, the program's sticky bit excuses nothing, and Octal prints "1757".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramForEveryone verdict = JudgeProgramForEveryone(c.steps);
    EXPECT_EQ(EncodeUtf8(verdict.refusal), c.refusal ? c.refusal : "");
    const std::string changeable = EncodeUtf8(verdict.changeable);
    if (c.changeable == nullptr) {
      EXPECT_EQ(changeable, "");
      continue;
    }
    // rfind at position 0 tests for a prefix: 0 means the verdict starts with the expected text.
    EXPECT_EQ(changeable.rfind(c.changeable, 0), 0u) << changeable;
    // Why it matters and what to do instead.
    EXPECT_NE(changeable.find("which root and the browsers of every user would start (unpack the download as root "
                              "in a folder of root's"), std::string::npos)
        << changeable;
    EXPECT_NE(changeable.find("install.sh --system"), std::string::npos) << changeable;
    EXPECT_NE(changeable.find("distribution package"), std::string::npos) << changeable;
  }
}

// The same judgement over the names as they are on this system.
TEST(PosixManifestPlaces, ProgramsOnThisSystem) {
  // The same judgement runs through CheckProgramForEveryone, which stats each real name from "/"
  // down.
  ScratchFolder scratch;
  const auto program = scratch.Make("opened") / "PelliportHost";
  testing::WriteFileBytes(program, "#!/bin/sh\n");
  // Every folder on the way open to others, as /tmp and the scratch folder's parents are.
  for (fs::path folder = program.parent_path(); folder != scratch.Path().parent_path(); folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms(0755));
  }
  fs::permissions(program, fs::perms(0755));
  const ProgramForEveryone open = CheckProgramForEveryone(program.u16string());
  EXPECT_EQ(EncodeUtf8(open.refusal), "");
  // Owned by whoever runs the test: refused unless that is root.
  EXPECT_EQ(open.changeable.empty(), ::geteuid() == 0) << EncodeUtf8(open.changeable);
  // chown needs root, so the group and owner cases run only then.
  if (::geteuid() == 0) {
    // A folder that its group may change; and one of another user.
    fs::permissions(program.parent_path(), fs::perms(0775));
    EXPECT_NE(EncodeUtf8(CheckProgramForEveryone(program.u16string()).changeable)
                  .find("\"" + program.parent_path().string() + "\" can be changed by the users of its group"),
              std::string::npos);
    fs::permissions(program.parent_path(), fs::perms(0755));
    ASSERT_EQ(::chown(program.parent_path().c_str(), 4242, 4242), 0);
    EXPECT_NE(EncodeUtf8(CheckProgramForEveryone(program.u16string()).changeable)
                  .find("\"" + program.parent_path().string() + "\" belongs to user 4242"),
              std::string::npos);
    // Handing the folder back to root makes the later checks see root's folder again.
    ASSERT_EQ(::chown(program.parent_path().c_str(), 0, 0), 0);
  }

  // Mode 0700 clears S_IXOTH on the program.
  fs::permissions(program, fs::perms(0700));
  EXPECT_NE(EncodeUtf8(CheckProgramForEveryone(program.u16string()).refusal).find("other users may not run"),
            std::string::npos);
  fs::permissions(program, fs::perms(0755));
  // Mode 0700 on the folder clears S_IXOTH, the bit others need to enter it.
  fs::permissions(program.parent_path(), fs::perms(0700));
  EXPECT_NE(EncodeUtf8(CheckProgramForEveryone(program.u16string()).refusal).find("other users cannot enter"),
            std::string::npos);
  // A missing name fails stat. The refusal is the quoted name followed by errno's text, so it
  // contains "missing".
  EXPECT_NE(EncodeUtf8(CheckProgramForEveryone((scratch.Path() / "missing").u16string()).refusal).find("missing"),
            std::string::npos);
  // A path without a leading '/' yields an empty walk and so the "not absolute" refusal.
  EXPECT_FALSE(CheckProgramForEveryone(u"relative/PelliportHost").refusal.empty());
}

// lstat reports a name's own mode without following links, and only the permission bits are kept.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every user's manifests, and the folders made for them, are readable by
// every user whatever the umask; the user's own stay his alone. Folders that
// were there keep their modes.
TEST(PosixManifestPlaces, WhoReadsWhatIsWritten) {
  // The umask of 077 would strip group and other bits from anything created with default modes.
  // The destructor restores the old umask even when an ASSERT returns early.
  struct UmaskScope {
    mode_t old = ::umask(077);
    ~UmaskScope() { ::umask(old); }
  } umaskScope;
  for (const bool everyone : {true, false}) {
    SCOPED_TRACE(everyone);
    ScratchFolder scratch;
    const auto existing = scratch.Make("etc");
    // Mode 0751 marks a folder that exists beforehand, so the test can show WriteManifestFiles
    // leaves its mode alone.
    fs::permissions(existing, fs::perms(0751));
    // Under `existing`, opt, edge and native-messaging-hosts are all missing, so
    // WriteManifestFiles has to make three folders.
    const auto folder = existing / "opt" / "edge" / "native-messaging-hosts";
    const auto manifest = folder / "com.kelmarq.pelliport.json";
    testing::FakePlatform platform;
    platform.programPath = (scratch.Path() / "PelliportHost").u16string();
    // The target is built by hand so that the write lands in the scratch folder, not in /etc.
    const std::vector<ManifestTarget> targets = {{folder.u16string(), manifest.u16string(), false, everyone}};
    AllowedExtensions allowed;
    allowed.chromium = true;
    allowed.chromiumOrigins = {u"chrome-extension://obdkkbiimnafdifiaejoobggdijljjln/"};
    ASSERT_EQ(WriteManifestFiles(platform, targets, allowed), 0) << EncodeUtf8(platform.stderrText);
    EXPECT_EQ(ModeOf(manifest), everyone ? 0644u : 0600u);
    for (const auto& made : {existing / "opt", existing / "opt" / "edge", folder}) {
      EXPECT_EQ(ModeOf(made), everyone ? 0755u : 0700u) << made;
    }
    EXPECT_EQ(ModeOf(existing), 0751u);
    // Written again over the manifest there: the same modes.
    ASSERT_EQ(WriteManifestFiles(platform, targets, allowed), 0);
    EXPECT_EQ(ModeOf(manifest), everyone ? 0644u : 0600u);
  }
}

// The user's folder as the browser reads it: a link is followed; a link to
// nothing is no registration, and the browser goes on to the system's folder.
TEST(PosixManifestPlaces, FindsWhatTheBrowserFindsInTheUsersFolder) {
  ScratchFolder scratch;
  const fs::path config = scratch.Path() / "config";
  const fs::path chromium = config / "chromium" / "NativeMessagingHosts";
  const fs::path edge = config / "microsoft-edge" / "NativeMessagingHosts";
  fs::create_directories(chromium);
  fs::create_directories(edge);
  const std::string file = "com.kelmarq.pelliport.json";
  // This link points at nothing, so stat fails and FindHostManifests moves on without a
  // registration.
  fs::create_symlink(scratch.Path() / "gone.json", chromium / file);
  testing::WriteFileBytes(scratch.Path() / "real.json", "{}");
  fs::create_symlink(scratch.Path() / "real.json", edge / file);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const auto found = FindHostManifests(kNativeHostName);
  ::unsetenv("XDG_CONFIG_HOME");
  std::size_t browsers = 0;
  for (const auto& browser : found) {
    // Only user-level registrations are counted, since the system folders of the machine running
    // the test may hold manifests of their own.
    const bool userLevel = std::ranges::any_of(browser.registrations, [](const auto& r) { return r.userLevel; });
    if (browser.browser == u"Chromium") {
      ++browsers;
      EXPECT_FALSE(userLevel) << "a link to nothing taken for a registration";
    } else if (browser.browser == u"Edge") {
      ++browsers;
      ASSERT_TRUE(userLevel);
      // The recorded path is the link's own name, not its target's, while the content comes from
      // the target.
      EXPECT_EQ(browser.registrations.front().manifestPath, (edge / file).u16string());
      EXPECT_EQ(browser.registrations.front().content, std::optional<std::string>("{}"));
    }
  }
  // This ensures both browsers were in the result, so neither branch above was skipped.
  EXPECT_EQ(browsers, 2u);
}

}  // namespace
}  // namespace pelliport
