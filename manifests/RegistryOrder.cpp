/*
 * Builds the Windows search order of native-messaging registry keys and the key paths and row
 * names for each step. RegistrySearchOrder crosses each browser family's vendor keys with the
 * places User, Machine32 and Machine64, with places outermost. So every key of one place comes
 * before any key of the next place. RegistryKeyPath gives the key below its root, and
 * RegistryPlaceName prefixes that path with a readable root label for the rows of `--check`.
 */
#include "manifests/RegistryOrder.h"

namespace pelliport {
namespace {

constexpr std::u16string_view kChrome = u"Google\\Chrome";
constexpr std::u16string_view kChromium = u"Chromium";
constexpr std::u16string_view kEdge = u"Microsoft\\Edge";
constexpr std::u16string_view kMozilla = u"Mozilla";

// The places in search order; RegistrySearchOrder drops Machine64 when the system has one view.
constexpr RegistryPlace kPlaces[] = {RegistryPlace::User, RegistryPlace::Machine32, RegistryPlace::Machine64};

// The keys each browser tries in one place, in its order.
struct Family {
  std::u16string_view browser;
  bool firefox;
  std::vector<std::u16string_view> keys;
};

}  // namespace

std::vector<RegistryBrowser> RegistrySearchOrder(bool twoViews) {
  // Edge's three keys over three places give nine steps, or six with one view; Chrome and Firefox
  // each give three or two.
  const Family families[] = {
      {u"Chrome", false, {kChrome}},
      {u"Edge", false, {kEdge, kChromium, kChrome}},
      {u"Firefox", true, {kMozilla}},
  };
  std::vector<RegistryBrowser> browsers;
  for (const auto& family : families) {
    RegistryBrowser browser{family.browser, family.firefox, {}};
    for (const RegistryPlace place : kPlaces) {
      if (place == RegistryPlace::Machine64 && !twoViews) continue;
      // Keys are the inner loop, so for Edge the order is Edge, Chromium, Chrome within the user's
      // place before any of the machine's.
      for (const auto key : family.keys) browser.steps.push_back({place, key});
    }
    browsers.push_back(std::move(browser));
  }
  return browsers;
}

std::u16string RegistryKeyPath(const RegistryStep& step, std::u16string_view hostName) {
  // For {Machine32, "Chromium"} and host "h" this gives
  // "Software\Chromium\NativeMessagingHosts\h"; the view is chosen by the caller's open flags, not
  // by the path.
  return u"Software\\" + std::u16string(step.vendorKey) + u"\\NativeMessagingHosts\\" + std::u16string(hostName);
}

std::u16string RegistryPlaceName(const RegistryStep& step, std::u16string_view hostName) {
  // User is the default, so only the two machine places change the label.
  std::u16string_view root = u"HKEY_CURRENT_USER";
  if (step.place == RegistryPlace::Machine32) root = u"HKEY_LOCAL_MACHINE (32-bit)";
  if (step.place == RegistryPlace::Machine64) root = u"HKEY_LOCAL_MACHINE (64-bit)";
  return std::u16string(root) + u"\\" + RegistryKeyPath(step, hostName);
}

}  // namespace pelliport
