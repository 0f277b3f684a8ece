// Where the browsers on Windows look for a native-messaging host's
// registration, in their order: one table, which `--check` follows
// (ManifestPlaces_win32.cpp) and the README repeats. Each browser takes the
// first key it finds that names a manifest.
//   Chrome: its own key, per user, then per machine in the 32-bit view and
//     in the 64-bit view (Chromium's native_process_launcher_win.cc).
//   Edge: in each of these places its own key, then Chromium's, then Google
//     Chrome's (Microsoft's page "Native messaging" for Edge extensions).
//   Firefox: Mozilla's key, per user, then per machine in both views.
// HKEY_CURRENT_USER\Software is one key for 32-bit and 64-bit programs, so
// it has one place only; 32-bit Windows has one view of the machine's keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelliport {

enum class RegistryPlace { User, Machine32, Machine64 };

struct RegistryStep {
  RegistryPlace place = RegistryPlace::User;
  std::u16string_view vendorKey;  // below Software: "Google\\Chrome", "Chromium", ...
};

struct RegistryBrowser {
  std::u16string_view browser;  // as --check names it
  bool firefox = false;
  std::vector<RegistryStep> steps;  // in the browser's order
};

// The browsers of Windows with their steps; the 64-bit view left out where
// the system has one view only.
std::vector<RegistryBrowser> RegistrySearchOrder(bool twoViews);

// The key a step opens for the host, below its root, and its name in the
// rows: "HKEY_LOCAL_MACHINE (32-bit)\Software\Chromium\NativeMessagingHosts\<host>".
std::u16string RegistryKeyPath(const RegistryStep& step, std::u16string_view hostName);
std::u16string RegistryPlaceName(const RegistryStep& step, std::u16string_view hostName);

}  // namespace pelliport
