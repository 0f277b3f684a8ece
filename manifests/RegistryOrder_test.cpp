// The browsers' order of registry keys on Windows, as their vendors give it.
#include "manifests/RegistryOrder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/utf.h"

namespace pelliport {
namespace {

// The display name of each step for host "h", in UTF-8, so expected rows are plain string literals
// and a mismatch prints readably.
std::vector<std::string> Names(const RegistryBrowser& browser) {
  std::vector<std::string> names;
  for (const auto& step : browser.steps) names.push_back(EncodeUtf8(RegistryPlaceName(step, u"h")));
  return names;
}

// Finds a browser by its name; throwing instead of returning a reference to nothing makes a
// missing browser fail the test with that browser's name.
const RegistryBrowser& Of(const std::vector<RegistryBrowser>& all, std::u16string_view browser) {
  for (const auto& entry : all) {
    if (entry.browser == browser) return entry;
  }
  throw std::runtime_error("no order for " + EncodeUtf8(browser));
}

// Built with two views, so every browser has its 64-bit machine steps.
TEST(RegistryOrder, EachBrowserInItsVendorsOrder) {
  const auto all = RegistrySearchOrder(true);
  // ASSERT rather than EXPECT: with another count, the row checks below would only repeat the
  // failure.
  ASSERT_EQ(all.size(), 3u);
  // Microsoft's list for Edge: every place of the user before the machine's,
  // the 32-bit view (WOW6432Node) before the 64-bit one, and in each Edge's
  // own key, then Chromium's, then Google Chrome's.
  EXPECT_EQ(Names(Of(all, u"Edge")), (std::vector<std::string>{
                                         "HKEY_CURRENT_USER\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\h",
                                         "HKEY_CURRENT_USER\\Software\\Chromium\\NativeMessagingHosts\\h",
                                         "HKEY_CURRENT_USER\\Software\\Google\\Chrome\\NativeMessagingHosts\\h",
                                         "HKEY_LOCAL_MACHINE (32-bit)\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\h",
                                         "HKEY_LOCAL_MACHINE (32-bit)\\Software\\Chromium\\NativeMessagingHosts\\h",
                                         "HKEY_LOCAL_MACHINE (32-bit)\\Software\\Google\\Chrome\\NativeMessagingHosts\\h",
                                         "HKEY_LOCAL_MACHINE (64-bit)\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\h",
                                         "HKEY_LOCAL_MACHINE (64-bit)\\Software\\Chromium\\NativeMessagingHosts\\h",
                                         "HKEY_LOCAL_MACHINE (64-bit)\\Software\\Google\\Chrome\\NativeMessagingHosts\\h",
                                     }));
  // Google Chrome reads its own key only.
  EXPECT_EQ(Names(Of(all, u"Chrome")), (std::vector<std::string>{
                                           "HKEY_CURRENT_USER\\Software\\Google\\Chrome\\NativeMessagingHosts\\h",
                                           "HKEY_LOCAL_MACHINE (32-bit)\\Software\\Google\\Chrome\\NativeMessagingHosts\\h",
                                           "HKEY_LOCAL_MACHINE (64-bit)\\Software\\Google\\Chrome\\NativeMessagingHosts\\h",
                                       }));
  // Firefox reads Mozilla's key only, so it has one step per place, three in all.
  EXPECT_EQ(Names(Of(all, u"Firefox")), (std::vector<std::string>{
                                            "HKEY_CURRENT_USER\\Software\\Mozilla\\NativeMessagingHosts\\h",
                                            "HKEY_LOCAL_MACHINE (32-bit)\\Software\\Mozilla\\NativeMessagingHosts\\h",
                                            "HKEY_LOCAL_MACHINE (64-bit)\\Software\\Mozilla\\NativeMessagingHosts\\h",
                                        }));
  // The flag travels with each browser into FindHostManifests' entries, so it must be set for
  // Firefox and clear for the Chromium-based browsers.
  EXPECT_TRUE(Of(all, u"Firefox").firefox);
  EXPECT_FALSE(Of(all, u"Edge").firefox);

  // One view: the same order without the 64-bit one.
  const auto oneView = RegistrySearchOrder(false);
  // Six is Edge's three keys times the two places left, User and Machine32.
  EXPECT_EQ(Names(Of(oneView, u"Edge")).size(), 6u);
  // Checks every browser, not only Edge, for a leftover 64-bit step.
  for (const auto& browser : oneView) {
    for (const auto& step : browser.steps) EXPECT_NE(step.place, RegistryPlace::Machine64);
  }
  // Step 1 is the user's Chromium key, the second key of the first place; RegistryKeyPath has no
  // root label, unlike RegistryPlaceName.
  EXPECT_EQ(EncodeUtf8(RegistryKeyPath(Of(oneView, u"Edge").steps[1], u"com.kelmarq.pelliport")),
            "Software\\Chromium\\NativeMessagingHosts\\com.kelmarq.pelliport");
}

}  // namespace
}  // namespace pelliport
