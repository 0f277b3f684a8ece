// Reading the browsers' policy folders on Linux: every file (not the
// folders) of "managed", in the order of their names, each file's problem
// said; "recommended" not read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/testing/ScratchFolder.h"
#include "platform/utf.h"
#include "selfcheck/PolicyPlaces.h"

namespace pelliport {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// The policy root for the test's lifetime.
class PolicyRoot {
 public:
  explicit PolicyRoot(const fs::path& root) { ::setenv("PELLIPORT_POLICY_ROOT", root.c_str(), 1); }
  ~PolicyRoot() { ::unsetenv("PELLIPORT_POLICY_ROOT"); }
  PolicyRoot(const PolicyRoot&) = delete;
  PolicyRoot& operator=(const PolicyRoot&) = delete;
};

const BrowserPolicies& Of(const std::vector<BrowserPolicies>& all, std::u16string_view browser) {
  for (const auto& policies : all) {
    if (policies.browser == browser) return policies;
  }
  throw std::runtime_error("no policies of " + EncodeUtf8(browser));
}

TEST(PolicyPlaces, ReadsEveryFileOfTheManagedFolderInNameOrder) {
  ScratchFolder scratch;
  const PolicyRoot root(scratch.Path());
  const fs::path managed = scratch.Path() / "etc/opt/chrome/policies/managed";
  fs::create_directories(managed / "a-folder.json");
  WriteFileBytes(managed / "a-folder.json" / "inside.json", R"({"NativeMessagingBlocklist": ["inside"]})");
  WriteFileBytes(managed / "b.json", R"({"NativeMessagingBlocklist": ["*"], "NativeMessagingUserLevelHosts": false})");
  WriteFileBytes(managed / "B-upper.json", R"({"NativeMessagingAllowlist": ["upper"]})");
  WriteFileBytes(managed / "c.txt", R"({"NativeMessagingBlocklist": ["c"]})");  // any name counts
  WriteFileBytes(managed / ".hidden", "not JSON");
  ASSERT_EQ(::mkfifo((managed / "d.fifo").c_str(), 0600), 0);  // read without waiting for a writer
  fs::create_symlink(managed / "gone.json", managed / "e-dangling.json");
  fs::create_directories(scratch.Path() / "etc/opt/chrome/policies/recommended");
  WriteFileBytes(scratch.Path() / "etc/opt/chrome/policies/recommended/r.json",
                 R"({"NativeMessagingBlocklist": ["recommended"]})");

  const auto all = ReadBrowserPolicies();
  const BrowserPolicies& chrome = Of(all, u"Chrome");
  EXPECT_EQ(chrome.searched, managed.u16string());
  std::vector<std::string> settings;
  for (const auto& setting : chrome.settings) {
    settings.push_back(fs::path(setting.place).filename().string() + " " + EncodeUtf8(PolicyKey(setting.name)) +
                       (setting.value.items.empty() ? "" : " " + EncodeUtf8(setting.value.items.front())));
    EXPECT_TRUE(setting.wrongReplacesEarlier);
  }
  // Byte order: upper case before lower case; a folder is no policy file.
  EXPECT_EQ(settings, (std::vector<std::string>{"B-upper.json NativeMessagingAllowlist upper",
                                                "b.json NativeMessagingUserLevelHosts",
                                                "b.json NativeMessagingBlocklist *",
                                                "c.txt NativeMessagingBlocklist c"}));
  std::vector<std::string> problems;
  for (const auto& problem : chrome.problems) {
    problems.push_back(fs::path(problem.place).filename().string() + ": " + EncodeUtf8(problem.problem));
  }
  // The FIFO is not opened (the browser skips it; reading it would wait for
  // a writer); the link is followed, to nothing.
  EXPECT_EQ(problems, (std::vector<std::string>{".hidden: not valid JSON (unexpected character at character 2)",
                                                "d.fifo: a FIFO, not a file (not opened)",
                                                "e-dangling.json: a symbolic link to nothing"}));
  for (const auto& problem : chrome.problems) EXPECT_FALSE(problem.unknownToCheck);

  // The other browsers' folders do not exist: no policies, no problems.
  for (std::u16string_view browser : {u"Chromium", u"Edge", u"Brave"}) {
    const BrowserPolicies& other = Of(all, browser);
    EXPECT_TRUE(other.settings.empty());
    EXPECT_TRUE(other.problems.empty());
    EXPECT_TRUE(other.notRead.empty());
  }
}

// Brave's folder of managed policies is read as the others are; Vivaldi's
// policies are not read, and the reason is given.
TEST(PolicyPlaces, BraveIsReadVivaldiIsNot) {
  ScratchFolder scratch;
  const PolicyRoot root(scratch.Path());
  const fs::path managed = scratch.Path() / "etc/brave/policies/managed";
  fs::create_directories(managed);
  WriteFileBytes(managed / "block.json", R"({"NativeMessagingBlocklist": ["*"]})");
  // A link to a file is followed, as the browser follows it.
  WriteFileBytes(scratch.Path() / "allow.json", R"({"NativeMessagingAllowlist": ["a.b"]})");
  fs::create_symlink(scratch.Path() / "allow.json", managed / "c-link.json");
  const auto all = ReadBrowserPolicies();
  const BrowserPolicies& brave = Of(all, u"Brave");
  EXPECT_EQ(brave.searched, managed.u16string());
  ASSERT_EQ(brave.settings.size(), 2u);
  EXPECT_EQ(brave.settings[0].name, PolicyName::Blocklist);
  EXPECT_EQ(brave.settings[0].value.items, (std::vector<std::u16string>{u"*"}));
  EXPECT_EQ(brave.settings[1].name, PolicyName::Allowlist);
  EXPECT_TRUE(brave.problems.empty());

  const BrowserPolicies& vivaldi = Of(all, u"Vivaldi");
  EXPECT_NE(EncodeUtf8(vivaldi.notRead).find("Vivaldi documents no folder of policies on Linux"), std::string::npos);
  EXPECT_TRUE(vivaldi.settings.empty());
}

// A file larger than the check reads is one the browser may still read:
// said so, not taken for a file the browser skips.
TEST(PolicyPlaces, AFileTooLargeForTheCheck) {
  ScratchFolder scratch;
  const PolicyRoot root(scratch.Path());
  const fs::path managed = scratch.Path() / "etc/opt/edge/policies/managed";
  fs::create_directories(managed);
  WriteFileBytes(managed / "big.json", "{\"a\": \"" + std::string(5 << 20, 'x') + "\"}");
  const auto all = ReadBrowserPolicies();
  const BrowserPolicies& edge = Of(all, u"Edge");
  ASSERT_EQ(edge.problems.size(), 1u);
  EXPECT_TRUE(edge.problems[0].unknownToCheck);
  EXPECT_EQ(EncodeUtf8(edge.problems[0].problem), "cannot be read (larger than 4194304 bytes)");
}

TEST(PolicyPlaces, AFolderThatCannotBeListedOrIsAFile) {
  ScratchFolder scratch;
  const PolicyRoot root(scratch.Path());
  fs::create_directories(scratch.Path() / "etc/chromium/policies");
  WriteFileBytes(scratch.Path() / "etc/chromium/policies/managed", "a file");
  const auto all = ReadBrowserPolicies();
  const BrowserPolicies& chromium = Of(all, u"Chromium");
  ASSERT_EQ(chromium.problems.size(), 1u);
  EXPECT_EQ(EncodeUtf8(chromium.problems[0].problem), "cannot be listed (Not a directory)");
}

}  // namespace
}  // namespace pelliport
