// The browsers' policies: reading a policy file, what the policies decide,
// which registration a browser uses, the rows; and the sandboxed browsers.
#include "selfcheck/BrowserPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/utf.h"
#include "selfcheck/BrowserSection.h"
#include "selfcheck/PolicyFile.h"
#include "selfcheck/SandboxedBrowsers.h"

namespace pelliport {
namespace {

using Kind = PolicyValue::Kind;
using Skip = RegistrationChoice::Skip;

// The host name every case decides on; policies compare it exactly, so its spelling matters.
const std::u16string kHost(kNativeHostName);

// Findings are UTF-16. Converting them to UTF-8 lets gtest print them and lets std::string::find
// search them.
std::string Utf8(std::u16string_view text) { return EncodeUtf8(text); }

// The whole report as one text, printed with a failing expectation so the actual rows can be read.
std::string Report(const std::vector<CheckRow>& rows) { return Utf8(FormatReport(rows, u"\n")); }

// A List value with no entries that are not texts.
PolicyValue List(std::vector<std::u16string> items) {
  PolicyValue value;
  value.kind = Kind::List;
  value.items = std::move(items);
  return value;
}

// A Boolean value; its boolean is only read when the kind is Boolean.
PolicyValue Bool(bool on) {
  PolicyValue value;
  value.kind = Kind::Boolean;
  value.boolean = on;
  return value;
}

// The kind stays at its default, Wrong, so only what was found needs setting.
PolicyValue WrongValue(std::u16string found) {
  PolicyValue value;
  value.found = std::move(found);
  return value;
}

TEST(PolicyFile, ReadsThePoliciesAsTheBrowsersDo) {
  // Each case gives a file's bytes and, for each of the three policies, the value expected from
  // it; an empty optional means the file does not set that policy.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<PolicyValue> userLevel, blocklist, allowlist;
  };
  // The cases cover an empty object, comments, trailing commas and leading bytes being accepted,
  // and a repeated member whose later value wins. They also cover that only top-level members
  // spelled exactly count, and that wrong types are kept with a description of what was found.
  const Case cases[] = {
      {"empty object", "{}", {}, {}, {}},
      {"the three", R"({"NativeMessagingUserLevelHosts": false, "NativeMessagingBlocklist": ["*"],
                        "NativeMessagingAllowlist": ["com.kelmarq.pelliport", "b.c"]})",
       Bool(false), List({u"*"}), List({u"com.kelmarq.pelliport", u"b.c"})},
      {"signature, comments, trailing commas",
       "\xEF\xBB\xBF// managed by IT\n{\"NativeMessagingBlocklist\": [\"*\", /* all */],\n"
       " \"HomepageLocation\": \"https://x/,]\",}",
       {}, List({u"*"}), {}},
      {"a later member of the same name counts",
       R"({"NativeMessagingBlocklist": ["*"], "NativeMessagingBlocklist": ["a"]})", {}, List({u"a"}), {}},
      {"other policies and nested names do not count",
       R"({"3rdparty": {"NativeMessagingBlocklist": ["*"]}, "x": [{"NativeMessagingAllowlist": ["a"]}],
           "nativemessagingblocklist": ["*"]})",
       {}, {}, {}},
      {"wrong types", R"({"NativeMessagingUserLevelHosts": 0, "NativeMessagingBlocklist": "*",
                          "NativeMessagingAllowlist": {"1": "a"}})",
       WrongValue(u"a number"), WrongValue(u"a text"), WrongValue(u"an object")},
      {"a list for the boolean, true for a list",
       R"({"NativeMessagingUserLevelHosts": [false], "NativeMessagingAllowlist": true})", WrongValue(u"a list"), {},
       WrongValue(u"true")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PolicyFileContent content = ParsePolicyFile(c.bytes);
    // The parser's problem text is printed if a file expected to parse is rejected.
    ASSERT_TRUE(content.valid) << Utf8(content.problem);
    // values[i] follows the order user-level, blocklist, allowlist.
    const std::optional<PolicyValue>* expected[] = {&c.userLevel, &c.blocklist, &c.allowlist};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& got = content.values[i];
      // ASSERT stops this iteration before an absent value could be dereferenced below.
      ASSERT_EQ(got.has_value(), expected[i]->has_value()) << i;
      if (!got) continue;
      EXPECT_EQ(got->kind, (*expected[i])->kind) << i;
      EXPECT_EQ(got->boolean, (*expected[i])->boolean) << i;
      EXPECT_EQ(got->items, (*expected[i])->items) << i;
      // found is compared for every value; for a valid value both sides are empty.
      EXPECT_EQ(Utf8(got->found), Utf8((*expected[i])->found)) << i;
    }
  }

  // Entries that are no texts are counted, not taken.
  const auto mixed = ParsePolicyFile(R"({"NativeMessagingBlocklist": ["a", 1, null, {"b": "c"}, ["d"], "e"]})");
  // The list keeps "a" and "e" in order and counts the four other entries, rather than rejecting
  // the file.
  ASSERT_TRUE(mixed.valid);
  EXPECT_EQ(mixed.values[1]->items, (std::vector<std::u16string>{u"a", u"e"}));
  EXPECT_EQ(mixed.values[1]->otherItems, 4u);

  // Texts that are not exactly one JSON object, or that are malformed inside, must be rejected
  // with a reason.
  for (const char* bad : {"", "  ", "[]", "\"x\"", "3", "{", "{\"a\": 1} x", "{} {}", "{\"a\": [,]}", "{,}",
                          "{\"a\": 1,,}", "{'a': 1}", "{\"a\": \"\xC3\"}", "{\"NativeMessagingBlocklist\": [\"*\"]",
                          "{\"a\": [1, 2}"}) {
    const PolicyFileContent content = ParsePolicyFile(bad);
    EXPECT_FALSE(content.valid) << bad;
    EXPECT_FALSE(content.problem.empty()) << bad;
    // A rejected file sets none of the three values, so nothing from a broken file enters the
    // decision.
    for (const auto& value : content.values) EXPECT_FALSE(value) << bad;
  }
}

// A trailing comma is replaced by a space, so the length and the position of everything else stay
// the same.
TEST(PolicyFile, TrailingCommasAndListTexts) {
  // Each pair is an input and the text expected back.
  const struct {
    std::u16string_view in, out;
  } commas[] = {
      {u"[1,]", u"[1 ]"},
      {u"{\"a\": 1 , /* c */\n}", u"{\"a\": 1   /* c */\n}"},
      {u"[\"a,]\", \"\\\",]\"]", u"[\"a,]\", \"\\\",]\"]"},  // inside strings nothing changes
      {u"[,]", u"[,]"},                                    // no value before it: stays wrong
      {u"[1,,]", u"[1,,]"},
      {u"[1, // x ]\n]", u"[1  // x ]\n]"},
      {u"\"open , ]", u"\"open , ]"},
  };
  // As the cases show, a comma goes only when a value comes before it and a closing bracket
  // follows, with comments allowed between. Inside strings, after another comma, or with nothing
  // before it, the comma stays, so the parser still rejects the text.
  for (const auto& c : commas) EXPECT_EQ(WithoutTrailingCommas(c.in), c.out) << Utf8(c.in);

  // A list held as text, as a registry value holds one, parses like a file's list, trailing comma
  // included.
  EXPECT_EQ(ParsePolicyListText(u"[\"*\", \"a\",]").items, (std::vector<std::u16string>{u"*", u"a"}));
  // Entries that are not texts are counted here as well.
  EXPECT_EQ(ParsePolicyListText(u"[\"*\", 2]").otherItems, 1u);
  // Anything other than exactly one JSON list becomes a Wrong value whose found text says it is no
  // JSON list.
  for (std::u16string_view bad : {u"*", u"\"*\"", u"{}", u"[", u"", u"[\"a\"] x"}) {
    const PolicyValue value = ParsePolicyListText(bad);
    EXPECT_EQ(value.kind, Kind::Wrong) << Utf8(bad);
    EXPECT_NE(Utf8(value.found).find("no JSON list"), std::string::npos) << Utf8(bad);
  }
}

// wrongReplaces defaults to true, the policy-file behaviour; the registry cases pass false.
PolicySetting Set(PolicyName name, std::u16string place, PolicyValue value, bool wrongReplaces = true) {
  return {name, std::move(place), std::move(value), wrongReplaces};
}

// The browser name and the searched places are fixed, so expected findings can spell them out.
BrowserPolicies Policies(std::vector<PolicySetting> settings) {
  BrowserPolicies policies;
  policies.browser = u"Chrome";
  policies.searched = u"HKCU, HKLM";
  policies.settings = std::move(settings);
  return policies;
}

// Short names keep the case tables compact.
constexpr auto UL = PolicyName::UserLevelHosts;
constexpr auto BL = PolicyName::Blocklist;
constexpr auto AL = PolicyName::Allowlist;

// Each case gives settings in the browser's order and checks whether the host is blocked, where it
// is blocked, whether by "*", where the block is lifted, and the user-level switch.
TEST(BrowserPolicy, DecidesAsTheBrowserDoes) {
  struct Case {
    const char* what;
    std::vector<PolicySetting> settings;
    bool blocked;
    bool wildcard;
    const char* blockedAt;  // "" when none blocks
    const char* allowedAt;  // "" when no allowlist lifts it
    bool userLevel;
  };
  // Among the cases: a name beats "*", and the allowlist compares exactly, with "*" there allowing
  // nothing. A later blocklist replaces an earlier one entirely. A later wrong value unsets a
  // file's blocklist, but in the registry it is dropped and the earlier "*" still blocks.
  const Case cases[] = {
      {"no policy", {}, false, false, "", "", true},
      {"blocklist *", {Set(BL, u"M", List({u"*"}))}, true, true, "M", "", true},
      {"blocklist names the host", {Set(BL, u"M", List({u"a.b", kHost}))}, true, false, "M", "", true},
      {"blocklist names the host and *", {Set(BL, u"M", List({u"*", kHost}))}, true, false, "M", "", true},
      {"blocklist names others", {Set(BL, u"M", List({u"a.b", u"com.kelmarq"}))}, false, false, "", "", true},
      {"allowlist lifts *", {Set(BL, u"M", List({u"*"})), Set(AL, u"M", List({kHost}))}, false, true, "M", "M", true},
      {"allowlist lifts the name", {Set(BL, u"M", List({kHost})), Set(AL, u"U", List({kHost}))}, false, false, "M",
       "U", true},
      {"allowlist compares exactly", {Set(BL, u"M", List({u"*"})), Set(AL, u"M", List({u"COM.KELMARQ.PELLIPORT"}))},
       true, true, "M", "", true},
      {"* in the allowlist allows nothing", {Set(BL, u"M", List({u"*"})), Set(AL, u"M", List({u"*"}))}, true, true,
       "M", "", true},
      {"the later blocklist wins", {Set(BL, u"U", List({u"*"})), Set(BL, u"M", List({u"other"}))}, false, false, "",
       "", true},
      {"each policy from its own place", {Set(BL, u"U", List({u"*"})), Set(AL, u"M", List({kHost}))}, false, true,
       "U", "M", true},
      {"a later wrong value unsets (files)",
       {Set(BL, u"a.json", List({u"*"})), Set(BL, u"b.json", WrongValue(u"a text"))},
       false, false, "", "", true},
      {"a wrong value is dropped (registry)",
       {Set(BL, u"U", List({u"*"}), false), Set(BL, u"M", WrongValue(u"REG_DWORD"), false)}, true, true, "U", "", true},
      {"user-level hosts off", {Set(UL, u"M", Bool(false))}, false, false, "", "", false},
      {"user-level hosts on", {Set(UL, u"M", Bool(true))}, false, false, "", "", true},
      {"the later user-level value wins", {Set(UL, u"U", Bool(false)), Set(UL, u"M", Bool(true))}, false, false, "",
       "", true},
      {"a wrong user-level value", {Set(UL, u"M", WrongValue(u"a number"))}, false, false, "", "", true},
  };
  // Each case runs on its own copy of the settings, and SCOPED_TRACE names it in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BrowserPolicies policies = Policies(c.settings);
    const PolicyVerdict verdict = DecidePolicies(policies, kHost);
    EXPECT_EQ(verdict.blocked, c.blocked);
    // Places are compared rather than pointers, since the pointers go into the copy held by
    // policies.
    EXPECT_EQ(Utf8(verdict.blockedBy ? verdict.blockedBy->place : u""), c.blockedAt);
    if (verdict.blockedBy) {
      // wildcard is only checked when something blocks, because it is left false otherwise.
      EXPECT_EQ(verdict.wildcard, c.wildcard);
    }
    EXPECT_EQ(Utf8(verdict.allowedBy ? verdict.allowedBy->place : u""), c.allowedAt);
    EXPECT_EQ(verdict.userLevelAllowed, c.userLevel);
    // userLevelOff must be set exactly when user-level hosts are off.
    EXPECT_EQ(verdict.userLevelOff != nullptr, !c.userLevel);
  }
}

// A registration whose place also serves as its manifest path, so findings name a single text.
ManifestRegistration At(std::u16string place, bool userLevel) {
  ManifestRegistration registration;
  registration.registeredAt = registration.manifestPath = std::move(place);
  registration.content = "{}";
  registration.userLevel = userLevel;
  return registration;
}

// A manifest that meets every ManifestUsable condition, with a path that is absolute under '/'.
HostManifest Usable() {
  HostManifest manifest;
  manifest.valid = true;
  manifest.name = kHost;
  manifest.type = u"stdio";
  manifest.path = u"/opt/p/PelliportHost";
  manifest.hasList = true;
  manifest.allowed = {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"};
  return manifest;
}

// Registrations are paired with manifests by index, and each case checks which one is used and the
// skip recorded for each.
TEST(BrowserPolicy, ChoosesTheRegistrationInTheBrowsersOrder) {
  // A default manifest with only a problem text set; the cases expect it to be unusable.
  HostManifest broken;
  broken.problem = u"empty";
  // Valid, but with a relative path, which ManifestUsable rejects under '/'.
  HostManifest relative = Usable();
  relative.path = u"PelliportHost";
  const ManifestRegistration user = At(u"/user", true);
  const ManifestRegistration machine = At(u"/machine", false);
  // A per-user key with no manifest path, skipped as NoManifest before its manifest is looked at.
  ManifestRegistration keyless = At(u"HKCU\\K", true);
  keyless.manifestPath.clear();
  struct Case {
    const char* what;
    std::vector<ManifestRegistration> registrations;
    std::vector<HostManifest> manifests;
    bool userLevelAllowed;
    bool skipsUnusable;
    std::optional<std::size_t> used;
    std::vector<Skip> skips;
  };
  // Without skipsUnusable a broken first manifest is still used. With it, the choice moves past to
  // the next one, and when none is usable nothing is used.
  const Case cases[] = {
      {"none", {}, {}, true, false, std::nullopt, {}},
      {"the first", {user, machine}, {Usable(), Usable()}, true, false, 0, {Skip::NotSkipped, Skip::AfterUsed}},
      {"user-level off: the machine's", {user, machine, machine}, {Usable(), Usable(), Usable()}, false, false, 1,
       {Skip::UserLevelOff, Skip::NotSkipped, Skip::AfterUsed}},
      {"user-level off, only the user's", {user}, {Usable()}, false, false, std::nullopt, {Skip::UserLevelOff}},
      {"Chromium takes a broken first one", {user, machine}, {broken, Usable()}, true, false, 0,
       {Skip::NotSkipped, Skip::AfterUsed}},
      {"Firefox moves past it", {user, machine}, {broken, Usable()}, true, true, 1,
       {Skip::UnusableManifest, Skip::NotSkipped}},
      {"Firefox refuses a relative path", {user, machine}, {relative, broken}, true, true, std::nullopt,
       {Skip::UnusableManifest, Skip::UnusableManifest}},
      {"a key that names no manifest", {keyless, machine}, {HostManifest{}, Usable()}, true, false, 1,
       {Skip::NoManifest, Skip::NotSkipped}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BrowserRegistrations browser;
    browser.browser = u"Chrome";
    browser.skipsUnusable = c.skipsUnusable;
    browser.registrations = c.registrations;
    // With '/' as the separator, the usable manifest's path counts as absolute.
    const RegistrationChoice choice = ChooseRegistration(browser, c.userLevelAllowed, c.manifests, kHost, u'/');
    EXPECT_EQ(choice.used, c.used);
    EXPECT_EQ(choice.skips, c.skips);
  }
}

// True when some row has this status and its finding contains the text; other rows may say
// anything.
bool Says(const std::vector<CheckRow>& rows, CheckStatus status, std::string_view text) {
  return std::any_of(rows.begin(), rows.end(), [&](const CheckRow& row) {
    return row.status == status && Utf8(row.finding).find(text) != std::string::npos;
  });
}

// Runs PolicyRows on DecidePolicies' verdict for the same policies. It checks each expected status
// and text, the row titles, and that the exit code follows the expected failures.
TEST(BrowserPolicy, RowsSayWhatStopsTheHostAndWhatToChange) {
  const std::u16string advice = u"install it per machine";
  struct Case {
    const char* what;
    std::vector<PolicySetting> settings;
    std::vector<PolicyProblem> problems;
    bool registered;
    std::optional<std::u16string> userLevelOnly;
    std::vector<std::pair<CheckStatus, const char*>> says;
  };
  // Expected texts are substrings, so one case can check both halves of a long finding through two
  // entries.
  const Case cases[] = {
      {"no policy", {}, {}, true, {}, {{CheckStatus::Ok, "no policy of Chrome stops this host (read HKCU, HKLM)"}}},
      {"blocked by *, no allowlist", {Set(BL, u"HKLM\\P", List({u"*"}))}, {}, true, {},
       {{CheckStatus::Fail, "NativeMessagingBlocklist at HKLM\\P holds \"*\""},
        {CheckStatus::Fail, "no NativeMessagingAllowlist is set: Chrome does not start this host; add "
                            "\"com.kelmarq.pelliport\" to NativeMessagingAllowlist at HKLM\\P"}}},
      {"blocked by *, the allowlist elsewhere",
       {Set(BL, u"HKCU\\P", List({u"*"})), Set(AL, u"HKLM\\P", List({u"x.y"}))},
       {}, true, {},
       {{CheckStatus::Fail, "NativeMessagingAllowlist at HKLM\\P does not list com.kelmarq.pelliport"},
        {CheckStatus::Fail, "to NativeMessagingAllowlist at HKLM\\P"}}},
      {"blocked by name", {Set(BL, u"/p/a.json", List({kHost}))}, {}, true, {},
       {{CheckStatus::Fail, "NativeMessagingBlocklist at /p/a.json lists com.kelmarq.pelliport: Chrome does not "
                            "start this host; remove it there, or add \"com.kelmarq.pelliport\" to "
                            "NativeMessagingAllowlist at /p/a.json"}}},
      {"an allowlist entry in capitals",
       {Set(BL, u"M", List({u"*"})), Set(AL, u"M", List({u" Com.Kelmarq.Pelliport"}))},
       {}, true, {}, {{CheckStatus::Fail, "holds \" Com.Kelmarq.Pelliport\", which does not count"}}},
      {"not registered: a note", {Set(BL, u"M", List({u"*"}))}, {}, false, {},
       {{CheckStatus::Note, "Chrome does not start this host"}}},
      {"lifted by the allowlist", {Set(BL, u"M", List({u"*"})), Set(AL, u"N", List({kHost}))}, {}, true, {},
       {{CheckStatus::Ok, "Chrome starts this host: NativeMessagingBlocklist at M holds \"*\", and "
                          "NativeMessagingAllowlist at N lists com.kelmarq.pelliport"}}},
      {"user-level off, a machine registration", {Set(UL, u"M", Bool(false))}, {}, true, {},
       {{CheckStatus::Ok, "NativeMessagingUserLevelHosts at M is 0 (false): Chrome uses per-machine registrations"}}},
      {"user-level off, only the user's", {Set(UL, u"M", Bool(false))}, {}, true, u"HKCU\\R",
       {{CheckStatus::Fail, "NativeMessagingUserLevelHosts at M is 0 (false): Chrome skips the per-user registration "
                            "HKCU\\R and finds no per-machine one; install it per machine"}}},
      // What the browser skips warns, and the verdict is the browser's own,
      // from what it reads.
      {"an unreadable file", {}, {{u"/p/b.json", u"empty"}}, true, {},
       {{CheckStatus::Warn, "/p/b.json: empty; Chrome skips it, so whatever it sets does not hold"},
        {CheckStatus::Ok, "no policy of Chrome stops this host"}}},
      {"an unreadable file beside a blocklist", {Set(BL, u"/p/a.json", List({u"*"}))},
       {{u"/p/b.json", u"a FIFO, not a file (not opened)"}}, true, {},
       {{CheckStatus::Warn, "/p/b.json: a FIFO, not a file (not opened); Chrome skips it"},
        {CheckStatus::Fail, "NativeMessagingBlocklist at /p/a.json holds \"*\""}}},
      {"a file the check does not read", {}, {{u"/p/big.json", u"cannot be read (larger than 4 bytes)", true}}, true,
       {},
       {{CheckStatus::Warn, "/p/big.json: cannot be read (larger than 4 bytes); this check does not read it, Chrome "
                            "does"},
        {CheckStatus::Note, "as far as this check reads its policies, no policy of Chrome stops this host"}}},
      {"a value of the wrong type", {Set(BL, u"/p/c.json", WrongValue(u"a text"))}, {}, true, {},
       {{CheckStatus::Warn, "NativeMessagingBlocklist at /p/c.json is a text, not a list of host names; Chrome "
                            "ignores it"},
        {CheckStatus::Ok, "no policy of Chrome stops this host"}}},
      {"a later file's wrong value unsets the earlier file's",
       {Set(BL, u"/p/a.json", List({u"*"})), Set(AL, u"/p/a.json", List({u"x.y"})),
        Set(BL, u"/p/b.json", WrongValue(u"a text"))},
       {}, true, {},
       {{CheckStatus::Warn, "NativeMessagingBlocklist at /p/b.json is a text, not a list of host names; Chrome "
                            "ignores it, and with it the value at /p/a.json, which it replaces"},
        {CheckStatus::Ok, "no policy of Chrome stops this host"}}},
      {"a wrong registry value leaves the user's in force",
       {Set(BL, u"HKCU\\P", List({u"*"}), false), Set(BL, u"HKLM\\P", WrongValue(u"REG_DWORD"), false)}, {}, true,
       {},
       {{CheckStatus::Warn, "NativeMessagingBlocklist at HKLM\\P is REG_DWORD, not a list of host names; Chrome "
                            "ignores it"},
        {CheckStatus::Fail, "NativeMessagingBlocklist at HKCU\\P holds \"*\""}}},
      {"entries that are no texts", {Set(BL, u"M", [] {
                                        // A list that dropped two entries that are not texts,
                                        // built in a lambda so otherItems can be set inline.
                                        PolicyValue list = List({u"a.b"});
                                        list.otherItems = 2;
                                        return list;
                                      }())},
       {}, true, {},
       {{CheckStatus::Warn, "NativeMessagingBlocklist at M holds 2 entries that are no texts; Chrome leaves them out"},
        {CheckStatus::Ok, "no policy of Chrome stops this host"}}},
      {"a wrong type where the host is not registered", {Set(UL, u"M", WrongValue(u"REG_BINARY"))}, {}, false, {},
       {{CheckStatus::Warn, "NativeMessagingUserLevelHosts at M is REG_BINARY, not true or false"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // problems is set after Policies, which fills only the settings.
    BrowserPolicies policies = Policies(c.settings);
    policies.problems = c.problems;
    // The verdict is made from the same policies object, so its pointers stay valid during the
    // call.
    const auto rows = PolicyRows(policies, DecidePolicies(policies, kHost), kHost, c.registered, c.userLevelOnly,
                                 advice);
    for (const auto& [status, text] : c.says) EXPECT_TRUE(Says(rows, status, text)) << text << "\n" << Report(rows);
    // Every row carries the same item title, whatever its status.
    for (const auto& row : rows) EXPECT_EQ(Utf8(row.item), "Chrome policy");
    // Only what stops the host fails.
    const bool stopped = std::any_of(c.says.begin(), c.says.end(),
                                     [](const auto& said) { return said.first == CheckStatus::Fail; });
    // Only failures set the exit code; warnings and notes leave it at 0.
    EXPECT_EQ(CheckExitCode(rows), stopped ? 1 : 0) << Report(rows);
    // When the host is not registered, nothing here fails, whatever blocks it.
    if (!c.registered) {
      for (const auto& row : rows) EXPECT_NE(row.status, CheckStatus::Fail) << Report(rows);
    }
  }
}

// A browser found with the given registrations, each paired with a usable manifest and the
// ThisProgram outcome, so only policies can stop it.
BrowserFinding Installed(std::u16string name, std::vector<ManifestRegistration> registrations) {
  BrowserFinding found;
  found.registrations.browser = std::move(name);
  found.registrations.searched = u"S";
  for (auto& registration : registrations) {
    found.registrations.registrations.push_back(std::move(registration));
    found.manifests.push_back(Usable());
    found.programs.push_back({ProgramFinding::Outcome::ThisProgram, u"/opt/p/PelliportHost"});
  }
  return found;
}

// Runs the whole section for one browser that has a per-user and a per-machine registration of the
// same manifest, then checks the rows and the closing summary.
TEST(BrowserSection, EachBrowserWithItsRegistrationsAndPolicies) {
  struct Case {
    const char* what;
    std::vector<PolicySetting> settings;
    std::vector<std::pair<CheckStatus, const char*>> says;
    // Whether the summary row should report the host as startable.
    bool usable;
  };
  const Case cases[] = {
      {"both registrations, the user's used", {},
       {{CheckStatus::Ok, "HKCU\\K -> /opt/p/m.json: valid"},
        {CheckStatus::Note, "Chrome finds, in its order: 1. HKCU\\K (used); 2. HKLM\\K (not used: Chrome takes the "
                            "first it can use)"},
        {CheckStatus::Ok, "no policy of Chrome stops this host"}},
       true},
      {"user-level off: the machine's used", {Set(UL, u"HKLM\\P", Bool(false))},
       {{CheckStatus::Ok, "HKLM\\K -> /opt/p/m.json: valid"},
        {CheckStatus::Note, "1. HKCU\\K (skipped: per-user registrations are off, NativeMessagingUserLevelHosts at "
                            "HKLM\\P); 2. HKLM\\K (used)"}},
       true},
      {"blocked", {Set(BL, u"HKLM\\P", List({u"*"}))},
       {{CheckStatus::Fail, "Chrome does not start this host"},
        {CheckStatus::Fail, "no browser is set up to start this program"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ManifestRegistration user = At(u"HKCU\\K", true);
    ManifestRegistration machine = At(u"HKLM\\K", false);
    user.manifestPath = machine.manifestPath = u"/opt/p/m.json";
    const std::vector<BrowserFinding> browsers = {Installed(u"Chrome", {user, machine})};
    const std::vector<BrowserPolicies> policies = {Policies(c.settings)};
    const auto rows = BrowserSectionRows(browsers, policies, {}, u"advice", u'/');
    for (const auto& [status, text] : c.says) EXPECT_TRUE(Says(rows, status, text)) << text << "\n" << Report(rows);
    // The last row is the summary: Ok when some browser can start the host, Fail otherwise.
    EXPECT_EQ(rows.back().status, c.usable ? CheckStatus::Ok : CheckStatus::Fail) << Report(rows);
  }

  // Only the user's registration while user-level hosts are off: a note for
  // the manifest, the policy fails, no browser can start the host.
  const std::vector<BrowserFinding> userOnly = {Installed(u"Chrome", {At(u"HKCU\\K", true)})};
  // With only a per-user registration and user-level hosts off, the manifest row is a note and the
  // policy row fails with the advice passed in, so the exit code is 1.
  auto rows = BrowserSectionRows(userOnly, {Policies({Set(UL, u"HKLM\\P", Bool(false))})}, {}, u"per machine!", u'/');
  EXPECT_TRUE(Says(rows, CheckStatus::Note, "registered only per user (HKCU\\K), which Chrome skips")) << Report(rows);
  EXPECT_TRUE(Says(rows, CheckStatus::Fail, "finds no per-machine one; per machine!")) << Report(rows);
  EXPECT_EQ(CheckExitCode(rows), 1);

  // Policies of a browser whose registrations are not looked for, and a
  // browser without policies: notes only.
  BrowserPolicies edge = Policies({Set(BL, u"/etc/opt/edge/policies/managed/a.json", List({u"*"}))});
  edge.browser = u"Edge";
  rows = BrowserSectionRows({Installed(u"Firefox", {At(u"/u/f.json", true)})}, {edge}, {}, u"", u'/');
  EXPECT_TRUE(Says(rows, CheckStatus::Note, "Edge does not start this host")) << Report(rows);
  EXPECT_EQ(CheckExitCode(rows), 0) << Report(rows);
  // The registered browser, untouched by those policies, is still listed as able to start the
  // host.
  EXPECT_TRUE(Says(rows, CheckStatus::Ok, "set up to start this program: Firefox")) << Report(rows);

  // A browser whose policies are not read: a warning where the host is
  // registered for it, which does not fail the check.
  BrowserPolicies vivaldi;
  // notRead being set means the policies were not read. The row is a warning when the host is
  // registered for that browser and a note when not, and neither fails the check.
  vivaldi.browser = u"Vivaldi";
  vivaldi.notRead = u"no folder is documented";
  rows = BrowserSectionRows({Installed(u"Vivaldi", {At(u"/u/v.json", true)})}, {vivaldi}, {}, u"", u'/');
  EXPECT_TRUE(Says(rows, CheckStatus::Warn, "Vivaldi's policies are not read: no folder is documented; whether they "
                                            "let Vivaldi start this host is not known"))
      << Report(rows);
  EXPECT_EQ(CheckExitCode(rows), 0) << Report(rows);
  // With no registrations at all, the same text comes as a note.
  rows = BrowserSectionRows({}, {vivaldi}, {}, u"", u'/');
  EXPECT_TRUE(Says(rows, CheckStatus::Note, "Vivaldi's policies are not read")) << Report(rows);
}

// For each known sandboxed browser, checks its two installation places and that its row is a note
// saying where it looks and that it cannot start the host.
TEST(SandboxedBrowsers, SaysWhereTheyLookAndThatTheyCannotStartTheHost) {
  std::vector<std::u16string> ids;
  for (const auto& browser : KnownSandboxedBrowsers()) {
    ids.emplace_back(browser.id);
    SCOPED_TRACE(Utf8(browser.id));
    // The second argument is the user's data folder, under which the per-user place of one sandbox
    // kind is built.
    const auto places = InstallationPlaces(browser, u"/home/u/.local/share");
    ASSERT_EQ(places.size(), 2u);
    // Snap places are two bin entries named by the id. The other kind has the system and per-user
    // app folders, and its manifest folder lies under the user's app data for that id.
    if (browser.sandbox == Sandbox::Snap) {
      EXPECT_EQ(places[0], u"/snap/bin/" + std::u16string(browser.id));
      EXPECT_EQ(places[1], u"/var/lib/snapd/snap/bin/" + std::u16string(browser.id));
    } else {
      EXPECT_EQ(places[0], u"/var/lib/flatpak/app/" + std::u16string(browser.id));
      EXPECT_EQ(places[1], u"/home/u/.local/share/flatpak/app/" + std::u16string(browser.id));
      // rfind with position 0 equals 0 only when the text starts with the prefix.
      EXPECT_EQ(browser.manifestFolder.rfind(u".var/app/" + std::u16string(browser.id) + u"/", 0), 0u);
    }
    // Both outcomes, manifest present and absent, are checked for each browser.
    for (const bool there : {false, true}) {
      const SandboxFinding finding{&browser, places[0], u"/home/u/" + std::u16string(browser.manifestFolder), there};
      const CheckRow row = SandboxRow(finding);
      const std::string text = Utf8(row.finding);
      EXPECT_EQ(row.status, CheckStatus::Note);
      EXPECT_EQ(Utf8(row.item), Utf8(browser.browser) + (browser.sandbox == Sandbox::Snap ? " (snap)" : " (Flatpak)"));
      // The finding must start with the first installation place and a colon.
      EXPECT_EQ(text.rfind(Utf8(places[0]) + ": ", 0), 0u) << text;
      EXPECT_NE(text.find(Utf8(finding.manifestFolder)), std::string::npos) << text;
      EXPECT_NE(text.find(there ? "which holds this host's manifest" : "which holds no manifest of this host"),
                std::string::npos)
          << text;
      // Browsers that reach the host through a portal get the conditional wording.
      EXPECT_NE(text.find(browser.throughPortal ? "without that portal it cannot start this host"
                                                : "cannot start this host"),
                std::string::npos)
          << text;
      // Rows for Flatpak browsers must also mention flatpak-spawn --host.
      if (browser.sandbox == Sandbox::Flatpak) {
        EXPECT_NE(text.find("flatpak-spawn --host"), std::string::npos);
      }
    }
  }
  // Each of these ids must be among the known sandboxed browsers, so none can drop out of the list
  // unnoticed.
  for (std::u16string_view id : {u"chromium", u"firefox", u"org.chromium.Chromium", u"com.google.Chrome",
                                  u"org.mozilla.firefox", u"com.microsoft.Edge", u"com.brave.Browser",
                                  u"com.vivaldi.Vivaldi"}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << Utf8(id);
  }
}

}  // namespace
}  // namespace pelliport
