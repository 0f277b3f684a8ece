/*
 * Decides, from one browser's policy settings in the order it applies them, whether that browser
 * starts the native host and which of its registrations it then uses, and turns both decisions
 * into report rows. Effective picks the one setting per policy that holds, and DecidePolicies
 * turns those into a PolicyVerdict. ChooseRegistration walks the registrations using the verdict's
 * user-level flag. RegistrationsRow and PolicyRows then describe the choice and the verdict. The
 * verdict and EffectivePolicies point into the BrowserPolicies they were made from, so that object
 * must outlive them.
 */
#include "selfcheck/BrowserPolicy.h"

#include <algorithm>

#include "platform/utf.h"

namespace pelliport {
namespace {

// Wraps the text in double quotes for the findings; quotes inside it are not escaped.
std::u16string Quoted(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

// True only when the list is set and one of its texts equals the text exactly; a null list, as for
// an unset policy, holds nothing.
bool Holds(const PolicySetting* list, std::u16string_view text) {
  if (list == nullptr) return false;
  const auto& items = list->value.items;
  return std::find(items.begin(), items.end(), text) != items.end();
}

// UserLevelHosts needs a Boolean and the two other policies need a List; any other kind counts as
// a wrong value for that policy, even a List given to UserLevelHosts.
PolicyValue::Kind KindOf(PolicyName name) {
  return name == PolicyName::UserLevelHosts ? PolicyValue::Kind::Boolean : PolicyValue::Kind::List;
}

// The setting of a policy that holds: the last of its name, unless a wrong
// value after it unsets it.
const PolicySetting* EffectiveOf(const BrowserPolicies& policies, PolicyName name) {
  // Walked from front to back, so a later valid setting replaces an earlier one. For example, a
  // Blocklist List at a.json followed by a Blocklist Wrong at b.json gives null; with
  // wrongReplacesEarlier false it stays a.json.
  const PolicySetting* effective = nullptr;
  for (const auto& setting : policies.settings) {
    if (setting.name != name) continue;
    if (setting.value.kind == KindOf(name)) {
      effective = &setting;
    } else if (setting.wrongReplacesEarlier) {
      // A wrong value that does not replace anything leaves the earlier setting in force, which is
      // how registry values behave.
      effective = nullptr;
    }
  }
  return effective;
}

// Lower case, blanks around removed: how an administrator may have meant a
// host name that the browser, comparing exactly, does not match.
std::u16string Loosely(std::u16string_view text) {
  // Trims only spaces and tabs, and lowers only ASCII A–Z; every other character passes through
  // unchanged. For example, " A.B\t" becomes "a.b".
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  std::u16string out(text.substr(begin, end - begin));
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// Entries of the allowlist that look meant for the host but do not count.
std::u16string AllowlistHint(const PolicySetting* allowlist, std::u16string_view hostName) {
  // Empty when no allowlist holds; the caller appends the result as is, so an empty hint adds
  // nothing.
  if (allowlist == nullptr) return {};
  for (const auto& item : allowlist->value.items) {
    // The first entry that matches either test returns, so a "*" before a near miss is the one
    // reported.
    if (item == u"*") return u" (\"*\" in NativeMessagingAllowlist allows no host: it takes host names only)";
    // item != hostName leaves out the exact entry, which does count. Only an entry that differs
    // but matches after Loosely is a near miss. hostName is not itself loosened, so it must
    // already be lower case for any match.
    if (item != hostName && Loosely(item) == hostName) {
      return u" (NativeMessagingAllowlist holds " + Quoted(item) +
             u", which does not count: host names are compared exactly)";
    }
  }
  return {};
}

// Gives, for example, "NativeMessagingBlocklist at HKLM\P": the prefix every finding uses to name
// a setting and where it was set.
std::u16string At(const PolicySetting& setting) {
  return std::u16string(PolicyKey(setting.name)) + u" at " + setting.place;
}

}  // namespace

// Allowlist, and any value outside the three cases, fall through to the allowlist's key.
std::u16string_view PolicyKey(PolicyName name) {
  switch (name) {
    case PolicyName::UserLevelHosts:
      return u"NativeMessagingUserLevelHosts";
    case PolicyName::Blocklist:
      return u"NativeMessagingBlocklist";
    case PolicyName::Allowlist:
      break;
  }
  return u"NativeMessagingAllowlist";
}

// Each pointer goes into policies.settings and is null when the policy is unset, or was unset
// again by a later wrong value.
EffectivePolicies Effective(const BrowserPolicies& policies) {
  return {EffectiveOf(policies, PolicyName::UserLevelHosts), EffectiveOf(policies, PolicyName::Blocklist),
          EffectiveOf(policies, PolicyName::Allowlist)};
}

PolicyVerdict DecidePolicies(const BrowserPolicies& policies, std::u16string_view hostName) {
  const EffectivePolicies effective = Effective(policies);
  PolicyVerdict verdict;
  // Only a Boolean false turns per-user registrations off; an unset or true value leaves them on.
  // userLevelOff is set exactly when userLevelAllowed becomes false, and PolicyRows relies on that
  // when it dereferences it.
  if (effective.userLevelHosts != nullptr && !effective.userLevelHosts->value.boolean) {
    verdict.userLevelAllowed = false;
    verdict.userLevelOff = effective.userLevelHosts;
  }
  // The allowlist in force is kept even when nothing is blocked, so the rows can say where to add
  // the host.
  verdict.allowlist = effective.allowlist;
  // An exact name wins over "*": a blocklist holding both reports wildcard false, so the row says
  // to remove the name there.
  const bool byName = Holds(effective.blocklist, hostName);
  if (byName || Holds(effective.blocklist, u"*")) {
    verdict.blockedBy = effective.blocklist;
    verdict.wildcard = !byName;
    // Only the exact host name in the allowlist lifts a block; a "*" or a differently cased entry
    // there does not.
    if (Holds(effective.allowlist, hostName)) {
      verdict.allowedBy = effective.allowlist;
    } else {
      verdict.blocked = true;
    }
  }
  return verdict;
}

// All five conditions must hold. A manifest without a path fails before the absolute-path test,
// which uses the given separator.
bool ManifestUsable(const HostManifest& manifest, std::u16string_view hostName, char16_t separator) {
  return manifest.valid && manifest.name == hostName && manifest.type == u"stdio" && manifest.path &&
         IsAbsolutePath(*manifest.path, separator);
}

RegistrationChoice ChooseRegistration(const BrowserRegistrations& browser, bool userLevelAllowed,
                                      const std::vector<HostManifest>& manifests, std::u16string_view hostName,
                                      char16_t separator) {
  using Skip = RegistrationChoice::Skip;
  // used stays empty until a registration passes every check; `if (choice.used)` tests presence,
  // so index 0 counts as used.
  RegistrationChoice choice;
  // One skip is pushed for each registration, so skips lines up with registrations by index. For
  // example, a user and a machine registration with user-level hosts off give [UserLevelOff,
  // NotSkipped], with used 1.
  for (std::size_t i = 0; i < browser.registrations.size(); ++i) {
    Skip skip = Skip::NotSkipped;
    // Once a registration is used, every later one is AfterUsed whatever its own state; the checks
    // below run only before that.
    if (choice.used) {
      skip = Skip::AfterUsed;
    } else if (browser.registrations[i].userLevel && !userLevelAllowed) {
      skip = Skip::UserLevelOff;
    } else if (browser.registrations[i].manifestPath.empty()) {
      skip = Skip::NoManifest;
    } else if (browser.skipsUnusable &&
               (i >= manifests.size() || !ManifestUsable(manifests[i], hostName, separator))) {
      // Only a browser that checks manifests gets here. A registration with no manifest at its
      // index (past the end of manifests) counts as unusable; without skipsUnusable a broken
      // manifest is still taken.
      skip = Skip::UnusableManifest;
    } else {
      choice.used = i;
    }
    choice.skips.push_back(skip);
  }
  return choice;
}

std::optional<CheckRow> RegistrationsRow(const BrowserRegistrations& browser, const RegistrationChoice& choice,
                                         const PolicyVerdict& verdict) {
  using Skip = RegistrationChoice::Skip;
  // Only skips that have a reason count; AfterUsed alone does not make the row worth showing.
  const bool skipsOne = std::any_of(choice.skips.begin(), choice.skips.end(), [](Skip skip) {
    return skip == Skip::UserLevelOff || skip == Skip::NoManifest || skip == Skip::UnusableManifest;
  });
  // A single plain registration, or none, gives nullopt; a single skipped registration still gets
  // a row.
  if (browser.registrations.size() < 2 && !skipsOne) return std::nullopt;
  const std::u16string& name = browser.browser;
  std::u16string finding = name + u" finds, in its order: ";
  for (std::size_t i = 0; i < browser.registrations.size(); ++i) {
    if (i > 0) finding += u"; ";
    // Numbered from 1 in the browser's order, each followed by its reason in parentheses.
    finding += Decimal(static_cast<long long>(i + 1)) + u". " + browser.registrations[i].registeredAt;
    // A registration with no recorded skip is described as not used, rather than indexing past the
    // vector.
    switch (i < choice.skips.size() ? choice.skips[i] : Skip::AfterUsed) {
      case Skip::NotSkipped:
        finding += u" (used)";
        break;
      case Skip::UserLevelOff:
        finding += u" (skipped: per-user registrations are off, " +
                   (verdict.userLevelOff ? At(*verdict.userLevelOff) : std::u16string(u"by policy")) + u")";
        break;
      case Skip::NoManifest:
        finding += u" (skipped: it names no manifest file)";
        break;
      case Skip::UnusableManifest:
        finding += u" (skipped: " + name + u" cannot use its manifest)";
        break;
      case Skip::AfterUsed:
        finding += u" (not used: " + name + u" takes the first it can use)";
        break;
    }
  }
  // Added when no registration passed, for example when every one was skipped.
  if (!choice.used) finding += u"; none is used";
  return CheckRow{CheckStatus::Note, name + u" registrations", finding};
}

std::vector<CheckRow> PolicyRows(const BrowserPolicies& policies, const PolicyVerdict& verdict,
                                 std::u16string_view hostName, bool registered,
                                 const std::optional<std::u16string>& userLevelOnly,
                                 std::u16string_view machineInstall) {
  const std::u16string& name = policies.browser;
  const std::u16string item = name + u" policy";
  // What stops the host fails only when the host is registered for this browser; otherwise the
  // same findings are notes.
  const CheckStatus against = registered ? CheckStatus::Fail : CheckStatus::Note;
  const std::u16string host(hostName);
  std::vector<CheckRow> rows;

  // With the policies unread, nothing else can be said: one row is returned, a warning when
  // registered and a note when not.
  if (!policies.notRead.empty()) {
    rows.push_back({registered ? CheckStatus::Warn : CheckStatus::Note, item,
                    name + u"'s policies are not read: " + policies.notRead + u"; whether they let " + name +
                        u" start this host is not known"});
    return rows;
  }

  // What the browser skips leaves the decision to the rest; what it was
  // meant to set does not hold, which the administrator should know.
  bool uncertain = false;
  // Each unreadable place gets a warning of its own. A place the check could not read but the
  // browser may read marks the final verdict as uncertain.
  for (const auto& problem : policies.problems) {
    rows.push_back({CheckStatus::Warn, item,
                    problem.place + u": " + problem.problem + u"; " +
                        (problem.unknownToCheck ? u"this check does not read it, " + name + u" does"
                                                : name + u" skips it, so whatever it sets does not hold")});
    uncertain = uncertain || problem.unknownToCheck;
  }
  for (std::size_t i = 0; i < policies.settings.size(); ++i) {
    const PolicySetting& setting = policies.settings[i];
    // A value marked Wrong gets a warning naming the kind of value this policy needs.
    if (setting.value.kind == PolicyValue::Kind::Wrong) {
      const std::u16string wanted = setting.name == PolicyName::UserLevelHosts ? u"true or false (0 or 1)"
                                                                               : u"a list of host names";
      std::u16string finding = At(setting) + u" is " + setting.value.found + u", not " + wanted + u"; " + name +
                               u" ignores it";
      // The value it replaces, when it replaces one.
      for (std::size_t j = i; setting.wrongReplacesEarlier && j-- > 0;) {
        const PolicySetting& earlier = policies.settings[j];
        if (earlier.name != setting.name) continue;
        // An earlier wrong value held nothing, so nothing is lost with it; the loop stops at the
        // first setting of the same name either way.
        if (earlier.value.kind != PolicyValue::Kind::Wrong) {
          finding += u", and with it the value at " + earlier.place + u", which it replaces";
        }
        break;
      }
      rows.push_back({CheckStatus::Warn, item, finding});
    } else if (setting.value.otherItems > 0) {
      rows.push_back({CheckStatus::Warn, item,
                      At(setting) + u" holds " + Decimal(static_cast<long long>(setting.value.otherItems)) +
                          u" entries that are no texts; " + name + u" leaves them out"});
    }
  }

  bool stopped = false;
  if (verdict.blocked && verdict.blockedBy != nullptr) {
    // The host should be added where the allowlist already is, or else beside the blocklist, so
    // that one place gets the change.
    const std::u16string addAt = verdict.allowlist ? verdict.allowlist->place : verdict.blockedBy->place;
    std::u16string finding;
    if (verdict.wildcard) {
      finding = At(*verdict.blockedBy) + u" holds \"*\" (every host not on the allowlist), and " +
                (verdict.allowlist ? At(*verdict.allowlist) + u" does not list " + host
                                   : std::u16string(u"no NativeMessagingAllowlist is set")) +
                u": " + name + u" does not start this host; add " + Quoted(host) + u" to NativeMessagingAllowlist at " +
                addAt;
    } else {
      finding = At(*verdict.blockedBy) + u" lists " + host + u": " + name +
                u" does not start this host; remove it there, or add " + Quoted(host) +
                u" to NativeMessagingAllowlist at " + addAt;
    }
    // The hint explains an allowlist entry that looks meant for the host but fails the exact
    // comparison.
    rows.push_back({against, item, finding + AllowlistHint(verdict.allowlist, hostName)});
    stopped = true;
  }
  // userLevelOnly names the per-user registration when it is the only one. With user-level hosts
  // off the browser has nothing left to use, and userLevelOff is set in that case.
  if (!verdict.userLevelAllowed && userLevelOnly) {
    rows.push_back({against, item,
                    At(*verdict.userLevelOff) + u" is 0 (false): " + name + u" skips the per-user registration " +
                        *userLevelOnly + u" and finds no per-machine one; " + std::u16string(machineInstall)});
    stopped = true;
  }
  // Once something stops the host, a row saying that it starts would contradict the failures, so
  // none is added.
  if (stopped) return rows;

  std::vector<std::u16string> why;
  // A block that the allowlist lifts is still stated, since removing that allowlist entry would
  // stop the host.
  if (verdict.blockedBy != nullptr && verdict.allowedBy != nullptr) {
    why.push_back(At(*verdict.blockedBy) + (verdict.wildcard ? u" holds \"*\"" : u" lists " + host) + u", and " +
                  At(*verdict.allowedBy) + u" lists " + host);
  }
  if (!verdict.userLevelAllowed) {
    why.push_back(At(*verdict.userLevelOff) + u" is 0 (false): " + name + u" uses per-machine registrations only");
  }
  // Gains ": reason; reason" from why. With no reasons it is replaced by the plain no-policy text,
  // which names the places searched.
  std::u16string finding = name + u" starts this host";
  if (why.empty()) {
    finding = u"no policy of " + name + u" stops this host (read " + policies.searched + u")";
  } else {
    for (std::size_t i = 0; i < why.size(); ++i) finding += (i == 0 ? u": " : u"; ") + why[i];
  }
  // If any skipped place might be read by the browser, the all-clear becomes a note, since a
  // policy there could stop the host.
  if (uncertain) {
    rows.push_back({CheckStatus::Note, item, u"as far as this check reads its policies, " + finding});
  } else {
    rows.push_back({CheckStatus::Ok, item, finding});
  }
  return rows;
}

}  // namespace pelliport
