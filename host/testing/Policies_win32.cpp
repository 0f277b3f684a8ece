/*
 * Provides the same test helpers on Windows, backed by the registry. ChromePolicies writes policy
 * values under the browser policy key, in HKEY_CURRENT_USER for the lower place and the 64-bit
 * view of HKEY_LOCAL_MACHINE for the higher one. Its constructor and destructor both delete those
 * keys and the per-machine host registration, so each test starts and ends without them.
 * WritableKey creates or opens one key for writing and closes it when it goes out of scope.
 * RegistryKeys writes per-vendor host registrations into the user, 32-bit or 64-bit machine view,
 * records each one and removes them all on destruction. The POSIX-only helpers report false or
 * throw.
 */
#include <windows.h>

#include <stdexcept>

#include "host/testing/Policies.h"

namespace pelliport::testing {
namespace {

// RemoveAll deletes the "Chrome" subkey under this parent, so the parent itself stays.
constexpr const wchar_t* kPolicyParent = L"SOFTWARE\\Policies\\Google";
constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Google\\Chrome";
constexpr const wchar_t* kRegistrationParent = L"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts";
constexpr const wchar_t* kHostName = L"com.kelmarq.pelliport";

// Higher maps to the machine hive and Lower to the user hive.
HKEY RootOf(PolicyPlace place) { return place == PolicyPlace::Higher ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
// Forces the machine hive into its 64-bit view, so 32-bit and 64-bit test builds reach the same
// key. The user hive passes 0, the default view.
REGSAM ViewOf(HKEY root) { return root == HKEY_LOCAL_MACHINE ? KEY_WOW64_64KEY : 0; }

// Widens each byte to one wchar_t. ASCII comes through as the same characters, while each byte of
// a multi-byte UTF-8 sequence becomes a separate character.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A key created (or opened) for writing for as long as the object lives.
class WritableKey {
 public:
  WritableKey(HKEY root, const std::wstring& path) {
    // Opens the key if it exists and creates it otherwise. On failure the constructor throws, so
    // no destructor runs on the null key_.
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewOf(root), nullptr, &key_,
                          nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot create a registry key for the test's policies");
    }
  }
  // In uses like SetBoolean the temporary closes its key at the end of the full expression.
  ~WritableKey() { ::RegCloseKey(key_); }
  WritableKey(const WritableKey&) = delete;
  WritableKey& operator=(const WritableKey&) = delete;

  void Set(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    // An empty name writes the key's default value.
    if (::RegSetValueExW(key_, name.empty() ? nullptr : name.c_str(), 0, type, static_cast<const BYTE*>(data),
                         size) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot write a registry value for the test's policies");
    }
  }
  void SetText(const std::wstring& name, const std::wstring& text) {
    // The size counts the terminating null, so "*" takes 2 wchar_t, which is 4 bytes.
    Set(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

 private:
  HKEY key_ = nullptr;
};

// Removes the key `name` under `parent` with everything in it.
void RemoveTree(HKEY root, const wchar_t* parent, const wchar_t* name) {
  HKEY key = nullptr;
  // A missing parent means there is nothing to remove.
  if (::RegOpenKeyExW(root, parent, 0, KEY_ALL_ACCESS | ViewOf(root), &key) != ERROR_SUCCESS) return;
  ::RegDeleteTreeW(key, name);
  ::RegCloseKey(key);
}

void RemoveAll() {
  // Policies may sit in either hive. The host registration below exists only per machine.
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RemoveTree(root, kPolicyParent, L"Chrome");
  RemoveTree(HKEY_LOCAL_MACHINE, kRegistrationParent, kHostName);
}

}  // namespace

// The prefix is the tests' own: what an earlier run left is removed first.
ChromePolicies::ChromePolicies(const std::filesystem::path&, Environment&) { RemoveAll(); }

// Deletes everything the test wrote.
ChromePolicies::~ChromePolicies() { RemoveAll(); }

void ChromePolicies::SetBoolean(PolicyPlace place, const std::string& name, bool value) {
  // Booleans are stored as REG_DWORD 1 or 0.
  const DWORD number = value ? 1 : 0;
  WritableKey(RootOf(place), kPolicyKey).Set(Wide(name), REG_DWORD, &number, sizeof number);
}

void ChromePolicies::SetList(PolicyPlace place, const std::string& name, const std::vector<std::string>& items) {
  // A list is a subkey named after the policy.
  WritableKey list(RootOf(place), std::wstring(kPolicyKey) + L"\\" + Wide(name));
  // Values are numbered from 1, so {"a", "b"} gives 1="a" and 2="b". An empty list leaves an empty
  // subkey.
  for (std::size_t i = 0; i < items.size(); ++i) list.SetText(std::to_wstring(i + 1), Wide(items[i]));
}

std::string ChromePolicies::SetWrongType(PolicyPlace place, const std::string& name) {
  // Two bytes of REG_BINARY stand where a number or a list subkey is expected.
  const BYTE bytes[] = {0, 1};
  WritableKey(RootOf(place), kPolicyKey).Set(Wide(name), REG_BINARY, bytes, sizeof bytes);
  return "REG_BINARY";
}

std::string ChromePolicies::SetUnreadable(PolicyPlace place) {
  // A plain REG_SZ value on the policy key itself, unlike the list subkeys that SetList writes.
  WritableKey(RootOf(place), kPolicyKey).SetText(L"NativeMessagingBlocklist", L"*");
  return "a text that is no JSON list";
}

std::string ChromePolicies::PlaceName(PolicyPlace place) const {
  // Spells out the same key path as kPolicyKey, prefixed with the hive's name.
  return std::string(place == PolicyPlace::Higher ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") +
         "\\SOFTWARE\\Policies\\Google\\Chrome";
}

bool ChromePolicies::RegisterPerMachine(const std::filesystem::path& manifest) {
  // The host key's default value holds the manifest path.
  WritableKey(HKEY_LOCAL_MACHINE, std::wstring(kRegistrationParent) + L"\\" + kHostName)
      .SetText(L"", manifest.wstring());
  return true;
}

// Changes nothing and returns an empty text.
std::string ChromePolicies::SetSkipped(PolicyPlace, Skipped) { return {}; }

namespace {

// Both machine places map to HKEY_LOCAL_MACHINE.
HKEY RootOf(KeyPlace place) { return place == KeyPlace::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
// Machine32 and Machine64 select the 32-bit or 64-bit view, and User gets the default view.
REGSAM ViewOf(KeyPlace place) {
  return place == KeyPlace::Machine32 ? KEY_WOW64_32KEY : place == KeyPlace::Machine64 ? KEY_WOW64_64KEY : 0;
}
// For vendor "X" the key is Software\X\NativeMessagingHosts, widened by Wide.
std::wstring HostsKey(const std::string& vendor) { return L"Software\\" + Wide(vendor) + L"\\NativeMessagingHosts"; }

}  // namespace

RegistryKeys::~RegistryKeys() {
  // Removes every key that Set recorded. Remove ignores keys that are already gone, so duplicates
  // are harmless.
  for (const auto& [place, vendor] : set_) Remove(place, vendor);
}

bool RegistryKeys::Supported() { return true; }

bool RegistryKeys::TwoViews() {
  BOOL wow64 = FALSE;
  // Two views exist in a 64-bit process or in a 32-bit one under WOW64. A failing IsWow64Process
  // counts as one view.
  return sizeof(void*) == 8 || (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64);
}

void RegistryKeys::Set(KeyPlace place, const std::string& vendor, const std::filesystem::path& manifest) {
  HKEY key = nullptr;
  const std::wstring path = HostsKey(vendor) + L"\\" + kHostName;
  // Opens an existing key or creates it along with any missing parents.
  if (::RegCreateKeyExW(RootOf(place), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewOf(place), nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create a registration key for the test");
  }
  const std::wstring text = manifest.wstring();
  const LONG status = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) throw std::runtime_error("cannot write a registration for the test");
  // Records the key only after a successful write, so the destructor never touches a registration
  // this object did not make.
  set_.emplace_back(place, vendor);
}

void RegistryKeys::Remove(KeyPlace place, const std::string& vendor) {
  HKEY parent = nullptr;
  // A missing vendor key means there is nothing to remove.
  if (::RegOpenKeyExW(RootOf(place), HostsKey(vendor).c_str(), 0, KEY_ALL_ACCESS | ViewOf(place), &parent) !=
      ERROR_SUCCESS) {
    return;
  }
  ::RegDeleteTreeW(parent, kHostName);
  ::RegCloseKey(parent);
}

// This system has no such app folder to fake.
bool PretendFlatpakChrome(const Environment&) { return false; }

bool BlockEveryHostInBrave(const Environment&) { return false; }

ProcessResult RunUnprivileged(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const Environment& environment) {
  // No privileges are dropped here.
  return RunProcess(program, arguments, "", environment);
}

bool CanSetChromeSystemManifest() { return false; }

ProcessResult RunWithChromeSystemManifest(const std::filesystem::path&, const std::vector<std::string>&,
                                          const Environment&, const std::filesystem::path&) {
  throw std::logic_error("no system folder of manifests on this system");
}

}  // namespace pelliport::testing
