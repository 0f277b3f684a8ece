/*
 * Sets up browser policies and helper runs for tests on POSIX systems. ChromePolicies keeps a
 * policy root, which is taken from PELLIPORT_POLICY_ROOT in the environment or else made under the
 * scratch folder and then exported. Under that root it writes two JSON policy files, a lower and a
 * higher one, one member at a time, and its destructor removes the root's etc tree. RegistryKeys
 * has nothing to work on here: it reports no support, and Set and Remove throw. The free functions
 * prepare an app folder and a second browser's blocklist, and run a program either without the
 * capabilities that override file modes or behind a private tmpfs holding just one manifest.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "host/testing/Policies.h"
#include "platform/testing/ScratchFolder.h"

namespace pelliport::testing {
namespace {

namespace fs = std::filesystem;

// Quotes the text without escaping anything, so names and items must hold no quote or backslash
// for the file to stay valid JSON.
std::string JsonText(const std::string& text) { return "\"" + text + "\""; }

fs::path FileOf(const fs::path& root, PolicyPlace place) {
  // Both places share one managed folder. Higher maps to "20-higher.json" and Lower to
  // "10-lower.json".
  return root / "etc/opt/chrome/policies/managed" / (place == PolicyPlace::Higher ? "20-higher.json" : "10-lower.json");
}

// Adds a member to the place's file, which holds one JSON object.
void AddMember(const fs::path& root, PolicyPlace place, const std::string& name, const std::string& value) {
  const fs::path file = FileOf(root, place);
  std::string members;
  if (fs::exists(file)) {
    members = ReadFileBytes(file);
    // Relies on the file ending in "}\n" exactly as written below. For example, the 12-byte file
    // {"A": true}\n gives substr(1, 9) = "A": true, and the new member then follows after ",\n".
    members = members.substr(1, members.size() - 3) + ",\n";  // "{...}\n" without its braces
  }
  // A second call on the same place gives {"A": true,\n"B": false}\n.
  WriteFileBytes(file, "{" + members + JsonText(name) + ": " + value + "}\n");
}

}  // namespace

ChromePolicies::ChromePolicies(const fs::path& scratch, Environment& environment) : root_(scratch / "policy-root") {
  // Tracks whether the environment already names a root, in which case that root wins over the
  // scratch default.
  bool set = false;
  for (auto& [name, value] : environment) {
    if (name == "PELLIPORT_POLICY_ROOT") {
      root_ = value;
      set = true;
    }
  }
  // Exports the default only when it is absent, so the program under test and
  // BlockEveryHostInBrave look under the same root.
  if (!set) environment.push_back({"PELLIPORT_POLICY_ROOT", root_.string()});
  // Creates the folder up front so the first AddMember can write its file.
  fs::create_directories(root_ / "etc/opt/chrome/policies/managed");
}

// Removes only root_/etc, so a root given by the environment survives. The other browser's folder
// under the same etc goes too.
ChromePolicies::~ChromePolicies() { fs::remove_all(root_ / "etc"); }

void ChromePolicies::SetBoolean(PolicyPlace place, const std::string& name, bool value) {
  AddMember(root_, place, name, value ? "true" : "false");
}

void ChromePolicies::SetList(PolicyPlace place, const std::string& name, const std::vector<std::string>& items) {
  std::string list;
  // Separates items with ", ", so an empty vector gives "[]".
  for (const auto& item : items) list += (list.empty() ? "" : ", ") + JsonText(item);
  AddMember(root_, place, name, "[" + list + "]");
}

std::string ChromePolicies::SetWrongType(PolicyPlace place, const std::string& name) {
  // Writes a number where a boolean or list is expected. The returned words describe the written
  // type.
  AddMember(root_, place, name, "0");
  return "a number";
}

std::string ChromePolicies::SetUnreadable(PolicyPlace place) {
  // Replaces every earlier member of this place with a text that lacks its closing brace.
  WriteFileBytes(FileOf(root_, place), "{\"NativeMessagingBlocklist\": [\"*\"]\n");
  return "not valid JSON";
}

std::string ChromePolicies::PlaceName(PolicyPlace place) const { return FileOf(root_, place).string(); }

std::string ChromePolicies::SetSkipped(PolicyPlace place, Skipped kind) {
  const fs::path file = FileOf(root_, place);
  // Removes any earlier file first, because mkfifo and create_symlink fail on an existing path.
  // create_symlink throws in that case.
  fs::remove(file);
  switch (kind) {
    case Skipped::Fifo:
      if (::mkfifo(file.c_str(), 0644) != 0) throw std::runtime_error("cannot make a FIFO");
      return file.string() + ": a FIFO, not a file (not opened); Chrome skips it";
    case Skipped::DanglingLink:
      fs::create_symlink(root_ / "gone.json", file);
      return file.string() + ": a symbolic link to nothing; Chrome skips it";
    // Unreadable falls through to the steps below.
    case Skipped::Unreadable:
      break;
  }
  // Writes valid content and then takes away every permission. Root can still read such a file
  // unless RunUnprivileged drops its capabilities.
  WriteFileBytes(file, "{\"NativeMessagingBlocklist\": [\"*\"]}\n");
  fs::permissions(file, fs::perms::none);
  return file.string() + ": cannot be read (Permission denied); Chrome skips it";
}

// There is no per-machine registration here, so the caller learns nothing was registered.
bool ChromePolicies::RegisterPerMachine(const fs::path&) { return false; }

bool PretendFlatpakChrome(const Environment& environment) {
  for (const auto& [name, value] : environment) {
    if (name == "XDG_DATA_HOME") {
      // Uses the first XDG_DATA_HOME entry.
      fs::create_directories(fs::path(value) / "flatpak" / "app" / "com.google.Chrome");
      return true;
    }
  }
  throw std::runtime_error("the test environment sets no XDG_DATA_HOME");
}

RegistryKeys::~RegistryKeys() = default;
bool RegistryKeys::Supported() { return false; }
bool RegistryKeys::TwoViews() { return false; }
void RegistryKeys::Set(KeyPlace, const std::string&, const fs::path&) {
  throw std::logic_error("no registry on this system");
}
void RegistryKeys::Remove(KeyPlace, const std::string&) { throw std::logic_error("no registry on this system"); }

bool BlockEveryHostInBrave(const Environment& environment) {
  for (const auto& [name, value] : environment) {
    if (name != "PELLIPORT_POLICY_ROOT") continue;
    // Uses the first PELLIPORT_POLICY_ROOT entry, so the file lands under the same etc tree that
    // ~ChromePolicies removes.
    const fs::path folder = fs::path(value) / "etc/brave/policies/managed";
    fs::create_directories(folder);
    WriteFileBytes(folder / "block.json", "{\"NativeMessagingBlocklist\": [\"*\"]}\n");
    return true;
  }
  throw std::runtime_error("the test environment sets no PELLIPORT_POLICY_ROOT");
}

ProcessResult RunUnprivileged(const fs::path& program, const std::vector<std::string>& arguments,
                              const Environment& environment) {
  // Runs ordinary users directly, since file modes already bind them.
  if (::geteuid() != 0) return RunProcess(program, arguments, "", environment);
  // Root keeps his user id (the scratch files are his), without the
  // capabilities that let him read and search what the modes forbid.
  std::vector<std::string> wrapped = {"--inh-caps=-dac_override,-dac_read_search",
                                      "--bounding-set=-dac_override,-dac_read_search", program.string()};
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  // setpriv removes both capabilities from the inheritable and bounding sets, so the program
  // cannot regain them. A permission-less file from SetSkipped therefore stays unreadable even for
  // root.
  return RunProcess("/usr/bin/setpriv", wrapped, "", environment);
}

// Mounting over /etc/opt needs root and an existing folder.
bool CanSetChromeSystemManifest() { return ::geteuid() == 0 && fs::is_directory("/etc/opt"); }

ProcessResult RunWithChromeSystemManifest(const fs::path& program, const std::vector<std::string>& arguments,
                                          const Environment& environment, const fs::path& manifest) {
  if (!CanSetChromeSystemManifest()) throw std::logic_error("the system's folder of manifests cannot be set aside");
  // The script's own arguments: the manifest, the program, its arguments.
  std::vector<std::string> wrapped = {
      "--mount", "--propagation", "private", "/bin/sh", "-ec",
      "mount -t tmpfs tmpfs /etc/opt\n"
      "mkdir -p /etc/opt/chrome/native-messaging-hosts\n"
      "cp \"$0\" /etc/opt/chrome/native-messaging-hosts/com.kelmarq.pelliport.json\n"
      "exec \"$@\"\n",
      manifest.string(), program.string()};
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  // unshare --mount with private propagation keeps the tmpfs visible only to this process tree.
  // With sh -c the first argument after the script becomes $0, the manifest, and the rest become
  // "$@", which exec runs. The -e option stops at the first failing step.
  return RunProcess("/usr/bin/unshare", wrapped, "", environment);
}

}  // namespace pelliport::testing
