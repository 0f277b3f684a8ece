// One capture of a 2 MB page and a 50 KB photo (the request of
// tools/bench/host_runs.py), taken apart into the stages the host runs it
// through, each timed in processor time on its own:
//
//   frame_read    the frame's bytes from standard input, checked and decoded
//                 into the request's UTF-16 text (Intake)
//   json          the five values out of the text (DoParseJsonTakingText)
//   page_text     the blank check and the second unescaping of the page
//   photo         base64 decoding, the JPEG header, the photo file
//   files         the page's HTML file in the file's encoding
//   notification  the list file and the notification's text (the WebSocket
//                 message itself: notify/WSClient_benchmark.cpp)
//
// Counters of each stage:
//   passes        full passes over the page's bytes the stage makes: reading
//                 or writing every byte of the page once, in one sweep over
//                 memory, is one pass, as counted from the code (the table
//                 below names each one; the floor, `cat > file`, makes 2);
//   page_faults   the minor page faults of the stage (memory it touched for
//                 the first time; a large page counts once): measured, with
//                 the freed memory handed back to the system before each
//                 run, as a fresh process starts without it.
// "whole" runs the stages one after the other, as the host does.
//
//   cmake -S . -B build/linux -DPELLIPORT_BENCHMARKS=ON ...
//   ninja -C build/linux capture_stages_benchmark && build/linux/host/capture_stages_benchmark
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/Base64Decode.h"
#include "capture/CaptureWriting.h"
#include "capture/JpegHeader.h"
#include "capture/PageText.h"
#include "host/Intake.h"
#include "json/ParseJson.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

constexpr std::size_t kPageBytes = 2'000'000;
constexpr std::size_t kPhotoBytes = 50'000;

// The passes over the page's bytes, stage by stage, as the code makes them.
struct StagePasses {
  const char* stage;
  int passes;
  const char* which;
};
constexpr StagePasses kPasses[] = {
    {"frame_read", 2, "read() copies into the piece buffer; UTF-8 checked and decoded into the text"},
    {"json", 2, "the tokenizer scans the page's string; the string decoded in place to the text's front"},
    {"page_text", 1, "the unescaping: each stretch between backslashes searched and moved while in cache"},
    {"photo", 0, "the photo's text only"},
    {"files", 2, "the UTF-16 page encoded a piece at a time; write() copies each piece into the file"},
    {"notification", 0, "paths only"},
};

int PassesOf(const char* stage) {
  for (const StagePasses& row : kPasses) {
    if (std::strcmp(row.stage, stage) == 0) return row.passes;
  }
  return 0;
}

// The request as host_runs.py builds it: the same page block, a JPEG stream
// with trailing data as the photo.
struct Capture {
  std::string payload;  // the frame's UTF-8 bytes, without the length
  std::size_t pageBytes = 0;
};

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    const unsigned v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

const Capture& TheCapture() {
  static const Capture capture = [] {
    const char* source = std::getenv("PELLIPORT_SOURCE_DIR");
    const std::filesystem::path jpegPath =
        std::filesystem::path(source ? source : PELLIPORT_SOURCE_DIR) / "capture" / "testdata" / "baseline.jpg";
    std::vector<std::uint8_t> photo(std::filesystem::file_size(jpegPath));
    std::FILE* file = std::fopen(jpegPath.string().c_str(), "rb");
    if (file == nullptr || std::fread(photo.data(), 1, photo.size(), file) != photo.size()) std::abort();
    std::fclose(file);
    photo.resize(std::max(photo.size(), kPhotoBytes), 0);
    const std::string block =
        "<div class=\\\"section\\\"><h2>Berufserfahrung</h2><p>Leitung der Qualit\xC3\xA4tssicherung "
        "f\xC3\xBCr gro\xC3\x9F" "e Kunden, M\xC3\xBCnchen</p></div>\\n";
    std::string page;
    while (page.size() < kPageBytes) page += block;
    page.resize(kPageBytes);
    while ((page.back() & 0xC0) == 0x80 || page.back() == '\\' || (page.back() & 0x80) != 0) page.pop_back();
    Capture c;
    c.pageBytes = page.size();
    c.payload = "{\"html\": \"" + page + "\", \"b64Pic\": \"data:image/jpeg;base64," + Base64(photo) +
                "\", \"profilUrl\": \"https://www.xing.com/profile/Erika_Mustermann\", "
                "\"srcImg\": \"https://www.xing.com/image/e.jpg\", \"protocol\": \"\"}";
    return c;
  }();
  return capture;
}

long MinorFaults() {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Processor time and fresh memory of the part of each iteration between
// Start and Stop; everything else is set up with the timer paused.
class StageMeter {
 public:
  explicit StageMeter(benchmark::State& state) : state_(state) {}
  void Start() {
    faultsAtStart_ = MinorFaults();
    state_.ResumeTiming();
  }
  void Stop() {
    state_.PauseTiming();
    faults_ += MinorFaults() - faultsAtStart_;
  }
  void Report(const char* stage) {
    const double iterations = static_cast<double>(state_.iterations());
    state_.counters["passes"] = PassesOf(stage);
    state_.counters["page_faults"] = static_cast<double>(faults_) / iterations;
    state_.SetBytesProcessed(static_cast<std::int64_t>(state_.iterations()) *
                             static_cast<std::int64_t>(TheCapture().payload.size()));
  }

 private:
  benchmark::State& state_;
  long faultsAtStart_ = 0;
  long faults_ = 0;
};

const std::vector<std::u16string>& Keys() {
  static const std::vector<std::u16string> keys = {u"html", u"b64Pic", u"profilUrl", u"srcImg", u"protocol"};
  return keys;
}

UpperCaseFunction Upper() {
  return [](std::u16string_view text) { return SystemPlatform().text.ToUpper(text); };
}

// Each stage, as the host runs it; the state between them.
struct Run {
  std::u16string text;
  TValues values;
  std::u16string html;
  std::u16string photo;
  std::u16string url;
  std::u16string folder;
};

std::u16string ReadFrame() {
  const std::string& payload = TheCapture().payload;
  std::size_t offset = 0;
  std::optional<std::u16string> text = ReadPayloadText(
      [&](std::span<std::uint8_t> into) {
        const std::size_t n = std::min(into.size(), payload.size() - offset);
        std::memcpy(into.data(), payload.data() + offset, n);
        offset += n;
        return n;
      },
      payload.size(),
      [](std::string_view bytes, std::u16string& decoded) { return SystemPlatform().text.Utf8ToUnicode(bytes, decoded); },
      ReserveText(payload.size()));
  if (!text) std::abort();
  return std::move(*text);
}

void ReadJson(Run& run) {
  if (!DoParseJsonTakingText(run.text, Keys(), run.values, Upper()) || run.values.Count() != 1) std::abort();
  run.html = run.values.TakeSlotText(0, 0);
  run.photo = run.values.TakeSlotText(0, 1);
  run.url = run.values.TakeSlotText(0, 2);
  run.values.Clear();
}

void PageTextStage(Run& run) {
  if (IsBlank(run.html)) std::abort();
  UnescapeCapturedHtml(run.html);
}

void PhotoStage(Run& run, const std::filesystem::path& folder) {
  const std::size_t comma = run.photo.find(u',');
  if (comma != std::u16string::npos) run.photo.erase(0, comma + 1);
  const std::vector<std::uint8_t> bytes = DecodeBase64(run.photo);
  if (!ReadJpegHeader(bytes).ok) std::abort();
  WriteWholeFile(SystemPlatform(), (folder / "photo.tmp").u16string(), bytes);
}

void FilesStage(Run& run, const std::filesystem::path& folder) {
  WriteTextFile(SystemPlatform(), (folder / "page.tmp").u16string(), run.html);
}

void NotificationStage(Run& run, const std::filesystem::path& folder) {
  const std::u16string htmlPath = (folder / "page.tmp").u16string();
  const std::u16string photoPath = (folder / "photo.tmp").u16string();
  const std::vector<std::u16string> entries = ProfileListEntries(
      {u"XING", run.url, htmlPath, photoPath, u"https://www.xing.com/image/e.jpg"});
  std::u16string list;
  for (const auto& entry : entries) list += entry + u"\r\n";
  const std::u16string listPath = (folder / "list.tmp").u16string();
  WriteTextFile(SystemPlatform(), listPath, list);
  benchmark::DoNotOptimize(u"PC/user\nDO_XINGIMPORT\n" + listPath);
}

std::filesystem::path Folder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "pelliport-stages";
  std::filesystem::create_directories(folder);
  return folder;
}

enum class Stage { FrameRead, Json, PageText, Photo, Files, Notification, Whole };

// Runs every stage each iteration; only `measured` is timed (or all of them
// for Stage::Whole).
void CaptureStage(benchmark::State& state, Stage measured, const char* name) {
  const std::filesystem::path folder = Folder();
  StageMeter meter(state);
  const auto timed = [&](Stage stage, auto&& work) {
    const bool on = measured == Stage::Whole || measured == stage;
    if (on) meter.Start();
    work();
    if (on) meter.Stop();
  };
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    Run run;
    timed(Stage::FrameRead, [&] { run.text = ReadFrame(); });
    timed(Stage::Json, [&] { ReadJson(run); });
    timed(Stage::PageText, [&] { PageTextStage(run); });
    timed(Stage::Photo, [&] { PhotoStage(run, folder); });
    timed(Stage::Files, [&] { FilesStage(run, folder); });
    timed(Stage::Notification, [&] { NotificationStage(run, folder); });
    run = Run();
    state.ResumeTiming();
  }
  meter.Report(name);
  if (measured == Stage::Whole) {
    int all = 0;
    for (const StagePasses& row : kPasses) all += row.passes;
    state.counters["passes"] = all;
  }
  std::filesystem::remove_all(folder);
}

void BM_Stage_frame_read(benchmark::State& s) { CaptureStage(s, Stage::FrameRead, "frame_read"); }
void BM_Stage_json(benchmark::State& s) { CaptureStage(s, Stage::Json, "json"); }
void BM_Stage_page_text(benchmark::State& s) { CaptureStage(s, Stage::PageText, "page_text"); }
void BM_Stage_photo(benchmark::State& s) { CaptureStage(s, Stage::Photo, "photo"); }
void BM_Stage_files(benchmark::State& s) { CaptureStage(s, Stage::Files, "files"); }
void BM_Stage_notification(benchmark::State& s) { CaptureStage(s, Stage::Notification, "notification"); }
void BM_Stage_whole(benchmark::State& s) { CaptureStage(s, Stage::Whole, "whole"); }

BENCHMARK(BM_Stage_frame_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stage_json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stage_page_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stage_photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stage_files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stage_notification)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stage_whole)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelliport

BENCHMARK_MAIN();
