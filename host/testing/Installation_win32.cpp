#include <windows.h>

#include <stdexcept>
#include <utility>

#include "host/testing/Installation.h"
#include "platform/testing/ScratchFolder.h"

namespace pelliport::testing {
namespace {

std::filesystem::path CommandProcessor() {
  wchar_t folder[MAX_PATH] = {};
  ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::filesystem::path(folder) / "cmd.exe";
}

ProcessResult Script(const std::string& name, const std::filesystem::path& program, std::vector<std::string> more,
                     const Environment& environment) {
  const std::filesystem::path script = std::filesystem::path(PELLIPORT_SOURCE_DIR) / "install" / "windows" / name;
  std::vector<std::string> arguments = {"/c", script.string(), "--program", program.string()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return RunProcess(CommandProcessor(), arguments, "", environment);
}

// The per-user keys install.cmd writes, below HKEY_CURRENT_USER.
constexpr const wchar_t* kScriptKeys[] = {
    L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.kelmarq.pelliport",
    L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.kelmarq.pelliport",
    L"Software\\Mozilla\\NativeMessagingHosts\\com.kelmarq.pelliport",
};

std::wstring DefaultValue(const wchar_t* key) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    throw std::runtime_error("install.cmd wrote no registry key it writes");
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    throw std::runtime_error("cannot read a registry key install.cmd wrote");
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

void SetDefaultValue(const wchar_t* key, const std::wstring& value) {
  HKEY handle = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    throw std::runtime_error("cannot create a registry key of the installation");
  }
  const LONG status = ::RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(handle);
  if (status != ERROR_SUCCESS) throw std::runtime_error("cannot write a registry key of the installation");
}

}  // namespace

std::string HostFileName() { return "PelliportHost.exe"; }

std::vector<std::string> SystemBrowsers() { return {"Chrome", "Edge", "Firefox"}; }

Environment BrowserEnvironment(const std::filesystem::path&) { return {}; }

void InstallForBrowsers(const std::filesystem::path& program, const Environment& environment) {
  const auto result = Script("install.cmd", program,
                             {"--chrome-extension", kChromeExtension, "--firefox-extension", kFirefoxExtension},
                             environment);
  if (result.exitCode != 0) {
    throw std::runtime_error("install.cmd failed: " + result.stdoutBytes + result.stderrBytes);
  }
}

void UninstallForBrowsers(const std::filesystem::path& program, const Environment& environment) {
  Script("uninstall.cmd", program, {}, environment);
}

std::vector<std::filesystem::path> ManifestFiles(const std::filesystem::path& program, const Environment&) {
  return {program.parent_path() / "com.kelmarq.pelliport.json",
          program.parent_path() / "com.kelmarq.pelliport.firefox.json"};
}

// Each program started under Wine costs much (a multiple of it in an
// emulated PC): the scripts run once for all cases, as a user installs the
// program once. They run in a sandbox of their own, taken only for as long
// (there is one sandbox at a time, across test programs).
struct Installation::State {
  ScratchFolder scratch;
  std::filesystem::path program;
  std::vector<std::pair<const wchar_t*, std::wstring>> keys;  // as the script wrote them
  std::vector<std::pair<std::filesystem::path, std::string>> manifests;
};

Installation::Installation(const std::filesystem::path& host) : state_(std::make_unique<State>()) {
  // Installed like a user would, in a folder whose name has a blank.
  state_->program = state_->scratch.Make("Pelliport Host") / HostFileName();
  std::filesystem::copy_file(host, state_->program);
  const HostSandbox sandbox(state_->scratch.Path());
  InstallForBrowsers(state_->program, sandbox.Variables());
  for (const wchar_t* key : kScriptKeys) state_->keys.emplace_back(key, DefaultValue(key));
  for (const auto& manifest : ManifestFiles(state_->program, sandbox.Variables())) {
    state_->manifests.emplace_back(manifest, ReadFileBytes(manifest));
  }
}

Installation::~Installation() {
  const HostSandbox sandbox(state_->scratch.Path());
  UninstallForBrowsers(state_->program, sandbox.Variables());
}

std::filesystem::path Installation::InstallFor(const std::filesystem::path&, const Environment&) {
  for (const auto& [key, value] : state_->keys) SetDefaultValue(key, value);
  for (const auto& [manifest, bytes] : state_->manifests) WriteFileBytes(manifest, bytes);
  return state_->program;
}

// The next case puts back what this one changed.
void Installation::UninstallFor(const std::filesystem::path&, const Environment&) {}

}  // namespace pelliport::testing
