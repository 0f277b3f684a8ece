// Chrome's policies on this system, set for a test of --check and removed
// again: on Linux policy files in a scratch folder that the host reads in
// place of / (PELLIPORT_POLICY_ROOT), on Windows the registry values under
// SOFTWARE\Policies\Google\Chrome of the test's Wine prefix.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/HostProcess.h"

namespace pelliport::testing {

// Two places of which the browser prefers the higher one's value of a
// policy: Windows HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE; Linux two files
// of the folder of managed policies, the later by name being the higher.
enum class PolicyPlace { Lower, Higher };

class ChromePolicies {
 public:
  // Points the host's environment at the policies it sets.
  ChromePolicies(const std::filesystem::path& scratch, Environment& environment);
  ~ChromePolicies();
  ChromePolicies(const ChromePolicies&) = delete;
  ChromePolicies& operator=(const ChromePolicies&) = delete;

  void SetBoolean(PolicyPlace place, const std::string& name, bool value);
  void SetList(PolicyPlace place, const std::string& name, const std::vector<std::string>& items);
  // A value of a type the browser does not take for the policy; returns what
  // the check says it is.
  std::string SetWrongType(PolicyPlace place, const std::string& name);
  // Something at the place the browser cannot read as policies; returns
  // what the check says of it.
  std::string SetUnreadable(PolicyPlace place);
  // How the check names the place.
  std::string PlaceName(PolicyPlace place) const;

  // Something at the place that the browser skips without reading policies
  // from it: a FIFO, a symbolic link to nothing, a file the host may not
  // read (see RunUnprivileged). Returns what the check says of it; "" where
  // this system has no such thing (the registry).
  enum class Skipped { Fifo, DanglingLink, Unreadable };
  std::string SetSkipped(PolicyPlace place, Skipped kind);

  // Registers the manifest for Chrome per machine as well (the machine's
  // registry key, the system's folder); false where the test cannot do that
  // without touching the real system.
  bool RegisterPerMachine(const std::filesystem::path& manifest);

 private:
  std::filesystem::path root_;
};

// The host's registry keys of the Chromium family on Windows, written for a
// test and removed again when the object ends; nothing elsewhere.
enum class KeyPlace { User, Machine32, Machine64 };
class RegistryKeys {
 public:
  RegistryKeys() = default;
  ~RegistryKeys();
  RegistryKeys(const RegistryKeys&) = delete;
  RegistryKeys& operator=(const RegistryKeys&) = delete;

  // False where the browsers find the host in no registry.
  static bool Supported();
  // Whether the machine's keys have a 32-bit and a 64-bit view.
  static bool TwoViews();
  // The key Software\<vendor>\NativeMessagingHosts\com.kelmarq.pelliport,
  // vendor "Google\Chrome", "Chromium" or "Microsoft\Edge".
  void Set(KeyPlace place, const std::string& vendor, const std::filesystem::path& manifest);
  void Remove(KeyPlace place, const std::string& vendor);

 private:
  std::vector<std::pair<KeyPlace, std::string>> set_;
};

// Marks a Flatpak of Chrome as installed for the user whose environment this
// is; false on a system without Flatpaks.
bool PretendFlatpakChrome(const Environment& environment);

// Sets NativeMessagingBlocklist ["*"] in Brave's folder of managed policies
// below the environment's policy root; false on a system without Brave.
bool BlockEveryHostInBrave(const Environment& environment);

// Runs the program as a user who may read only what the files' modes let
// him: as root without the right to override them (root reads every file
// otherwise).
ProcessResult RunUnprivileged(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const Environment& environment);

// Runs the program where the system-wide folder of Chrome's manifests
// (which Brave reads too) holds `manifest`: in a private mount namespace
// with a scratch file system over /etc/opt, so that the real system is not
// touched; only where CanSetChromeSystemManifest() (root on Linux).
bool CanSetChromeSystemManifest();
ProcessResult RunWithChromeSystemManifest(const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments,
                                                         const Environment& environment,
                                                         const std::filesystem::path& manifest);

}  // namespace pelliport::testing
