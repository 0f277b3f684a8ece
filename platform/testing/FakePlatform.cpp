/*
 * Stands in for the host's platform in tests by wrapping the real one. FakeSeams builds the fakes
 * from the real platform's parts, and FakePlatform hands references to them to its Platform base,
 * optionally with another network. FakeFiles numbers file system calls per kind and fails chosen
 * ones: the nth call, or the nth and all later ones, limited to the log file, to everything else
 * or to all files. Files it opens are wrapped in FaultyFile, whose writes and closes go through
 * the same fault lookup. FakeDesktop records each error box with the number of log lines present
 * when it was shown.
 */
#include "platform/testing/FakePlatform.h"
#include "platform/testing/ScratchFolder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/utf.h"

namespace pelliport::testing {

// fakeFiles is the test's FakeFiles when one is given, otherwise ownFiles, which wraps the real
// files. fakeDesktop reads the log through it.
FakeSeams::FakeSeams(Platform& real, FakeFiles* files)
    : fakeStreams(real.streams),
      fakeText(real.text),
      ownFiles(real.files),
      fakeFiles(files != nullptr ? *files : ownFiles),
      fakeClock(real.time),
      fakeDesktop(fakeFiles),
      fakeIdentity(real.identity),
      fakeSettings(real.settings) {}

FakePlatform::FakePlatform(Platform& real) : FakePlatform(real.network, real) {}

// Platform's references point at the FakeSeams members, with `sockets` as the network.
FakePlatform::FakePlatform(Network& sockets, Platform& real)
    : FakeSeams(real, nullptr),
      Platform{fakeStreams, fakeText, fakeFiles, fakeClock, fakeDesktop, fakeIdentity, fakeSettings, sockets} {}

FakePlatform::FakePlatform(FakeFiles& testFiles, Platform& real)
    : FakeSeams(real, &testFiles),
      Platform{fakeStreams, fakeText, fakeFiles, fakeClock, fakeDesktop, fakeIdentity, fakeSettings, real.network} {}

std::u16string FakeFiles::LogFilePath() const {
  const char16_t sep = real_.PathSeparator();
  // Joined with the real platform's separator, e.g. localAppData, a fixed folder, then the log
  // file's name.
  return localAppData + sep + u"Orvanta" + sep + u"PelliportLog.txt";
}

std::vector<std::string> FakeFiles::LogLines() const {
  return SplitCrLfLines(ReadFileBytes(std::filesystem::path(LogFilePath())));
}

// Every call is counted, including the last one, which returns 0 once all bytes are served. A
// non-zero stdinReadLimit caps each read: with 10 bytes left, an 8-byte buffer and a limit of 3,
// it returns 3.
std::size_t FakeStreams::ReadStdin(std::span<std::uint8_t> into) {
  ++stdinReads;
  std::size_t n = std::min(into.size(), stdinBytes.size() - stdinPos_);
  if (stdinReadLimit != 0) n = std::min(n, stdinReadLimit);
  std::memcpy(into.data(), stdinBytes.data() + stdinPos_, n);
  stdinPos_ += n;
  return n;
}

bool FakeStreams::WriteStdout(std::span<const std::uint8_t> bytes) {
  // While stdoutFails is set, writes fail and nothing is stored.
  if (stdoutFails) return false;
  stdoutBytes.append(AsChars(bytes));
  return true;
}

std::u16string FakeText::ToUpper(std::u16string_view text) {
  if (upperCaseFailure) throw HostError(upperCaseFailure->first, upperCaseFailure->second);
  return real_.ToUpper(text);
}

const char* FsCallName(FsCall call) {
  switch (call) {
    case FsCall::Create: return "create";
    case FsCall::ExclusiveCreate: return "exclusive create";
    case FsCall::Write: return "write";
    case FsCall::Close: return "close";
    case FsCall::FolderCreate: return "folder create";
    case FsCall::Rename: return "rename";
    case FsCall::Delete: return "delete";
  }
  return "?";
}

// The call is counted once, at the first fault of its kind whose scope matches. Without such a
// fault it is counted only when it is not on the log, so unfaulted log writes do not shift the
// numbering of other calls. Each matching fault compares the count with nth, and the last hit in
// the list wins. Example: nth 2 with fromThenOn lets the first call pass and fails the second and
// every later one. With an empty localAppData no path counts as the log.
const FsFault* FakeFiles::Fault(FsCall call, std::u16string_view path) {
  const bool isLog = !localAppData.empty() && path == LogFilePath();
  const auto inScope = [isLog](const FsFault& fault) {
    switch (fault.scope) {
      case FaultScope::AllButTheLog: return !isLog;
      case FaultScope::Everything: return true;
      case FaultScope::TheLogOnly: return isLog;
    }
    return false;
  };
  bool counted = false;
  const FsFault* hit = nullptr;
  for (const auto& fault : faults) {
    if (fault.call != call || !inScope(fault)) continue;
    if (!counted) {
      ++fsCalls[static_cast<std::size_t>(call)];
      counted = true;
    }
    const int n = FsCalls(call);
    if (n == fault.nth || (fault.fromThenOn && n > fault.nth)) hit = &fault;
  }
  if (!counted && !isLog) ++fsCalls[static_cast<std::size_t>(call)];
  return hit;
}

// A real file whose writes and close can be made to fail.
class FakeFiles::FaultyFile final : public File {
 public:
  FaultyFile(FakeFiles& owner, std::unique_ptr<File> real, std::u16string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}
  std::optional<std::uint64_t> Size() override { return real_->Size(); }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override { return real_->ReadAt(offset, into); }
  bool Truncate(std::uint64_t size) override { return real_->Truncate(size); }
  bool Append(std::span<const std::uint8_t> bytes) override {
    injected_.clear();
    if (const FsFault* fault = owner_.Fault(FsCall::Write, path_)) {
      // A short write stores the first half, e.g. 5 of 10 bytes, before failing.
      if (fault->shortWrite) real_->Append(bytes.first(bytes.size() / 2));
      injected_ = fault->errorText;
      return false;
    }
    return real_->Append(bytes);
  }
  bool Close() override {
    injected_.clear();
    // The real close runs before the fault check, so an injected close failure still releases the
    // file.
    const bool closed = real_->Close();
    if (const FsFault* fault = owner_.Fault(FsCall::Close, path_)) {
      injected_ = fault->errorText;
      return false;
    }
    return closed;
  }
  // injected_ is cleared at the start of each Append and Close, so an injected text belongs only
  // to the latest of those calls.
  std::u16string ErrorText() const override { return injected_.empty() ? real_->ErrorText() : injected_; }

 private:
  FakeFiles& owner_;
  std::unique_ptr<File> real_;
  std::u16string path_;
  std::u16string injected_;
};

bool FakeFiles::DeleteFile(std::u16string_view path) {
  if (Fault(FsCall::Delete, path)) return false;
  return real_.DeleteFile(path);
}

CreateDirectoryOutcome FakeFiles::CreateDirectory(std::u16string_view path) {
  if (const FsFault* fault = Fault(FsCall::FolderCreate, path)) {
    return {CreateDirectoryResult::Failed, fault->errorText};
  }
  return real_.CreateDirectory(path);
}

UniqueFileResult FakeFiles::CreateUniqueFile(std::u16string_view folder) {
  if (const FsFault* fault = Fault(FsCall::ExclusiveCreate, folder)) return {u"", fault->errorText};
  return real_.CreateUniqueFile(folder);
}

OpenResult FakeFiles::OpenFile(std::u16string_view path, OpenMode mode) {
  if (const FsFault* fault = Fault(FsCall::Create, path)) {
    OpenResult failed;
    failed.errorText = fault->errorText;
    return failed;
  }
  OpenResult result = real_.OpenFile(path, mode);
  // Only opens that passed the Create check and succeeded are wrapped, so their later writes and
  // closes can fail too.
  if (result.file) result.file = std::make_unique<FaultyFile>(*this, std::move(result.file), std::u16string(path));
  return result;
}

RotateResult FakeFiles::RenameFileIfLarger(std::u16string_view path, std::uint64_t limit,
                                              std::u16string_view newPath) {
  if (Fault(FsCall::Rename, path)) return RotateResult::Failed;
  return real_.RenameFileIfLarger(path, limit, newPath);
}

FileChange FakeFiles::ReplaceFile(std::u16string_view from, std::u16string_view to) {
  // A replace counts as a Rename of its target path, while RenameFileIfLarger is checked against
  // its source path.
  if (const FsFault* fault = Fault(FsCall::Rename, to)) return {false, fault->errorText};
  return real_.ReplaceFile(from, to);
}

std::optional<std::u16string> FakeFiles::ShortPathName(std::u16string_view path) {
  // With withoutShortNames set, an existing path comes back unchanged and a missing one gives
  // none.
  if (!withoutShortNames) return real_.ShortPathName(path);
  // What the system gives for a path that exists.
  if (!real_.FindFileSize(path)) return std::nullopt;
  return std::u16string(path);
}

void FakeDesktop::ShowErrorBox(std::u16string_view caption, std::u16string_view text) {
  // The log's line count at this moment is kept, so a test can tell which lines were written
  // before the box appeared.
  boxes.push_back({std::u16string(caption), std::u16string(text), files_.LogLines().size()});
}

}  // namespace pelliport::testing
