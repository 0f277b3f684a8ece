// The built host installed for this system's browsers by the project's own
// install script (install.sh, install.cmd), for the tests of --check.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/HostProcess.h"

namespace pelliport::testing {

inline constexpr const char* kChromeExtension = "abcdefghijklmnopabcdefghijklmnop";
inline constexpr const char* kFirefoxExtension = "pelliport-test@kelmarq.example";

// The program's file name on this system.
std::string HostFileName();
// The browsers of this system, as --check names them.
std::vector<std::string> SystemBrowsers();
// What the host needs besides the sandbox to find the user's browser folders
// (and, off Windows, to read the browsers' policies from an empty folder).
Environment BrowserEnvironment(const std::filesystem::path& scratch);

// Installs the program for both extensions (every browser of this system);
// throws when the script fails.
void InstallForBrowsers(const std::filesystem::path& program, const Environment& environment);
// Removes the installation of the program again.
void UninstallForBrowsers(const std::filesystem::path& program, const Environment& environment);
// The manifest files an installation of the program wrote.
std::vector<std::filesystem::path> ManifestFiles(const std::filesystem::path& program,
                                                 const Environment& environment);

// The built host installed as above for the cases of one test program, each
// case with its own user folders (its environment). Each case gets the
// installation as the script left it, whatever the case before changed.
// Where starting a program is dear (Windows programs under Wine), the script
// runs once, for the first case, and each case gets back what it wrote: its
// registry keys and its manifests beside the program. Elsewhere each case
// runs the script itself.
class Installation {
 public:
  explicit Installation(const std::filesystem::path& host);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // The installed program of a case; `folder` is the case's, which names a
  // folder to install in (where each case installs its own).
  std::filesystem::path InstallFor(const std::filesystem::path& folder, const Environment& environment);
  // Ends the case's installation.
  void UninstallFor(const std::filesystem::path& program, const Environment& environment);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelliport::testing
