// A stand-in for the speech engine: takes its arguments, checks that the model file starts with
// the "ggml" word and that the audio is 16 kHz mono 16-bit WAV, prints "progress = N%" lines on
// standard error and writes an SRT with one cue per voiced stretch of the audio (a stretch of
// loud 10 ms frames; 300 ms of quiet ends one). Each cue reads "speech N".
//
// Environment, for the tests' faults:
//   STT_STAND_IN_EXIT=<code>    exit with it at once, writing nothing
//   STT_STAND_IN_HANG=1         print one progress line, then sleep until stopped
//   STT_STAND_IN_DELAY_MS=<ms>  wait that long after each progress line
//   STT_STAND_IN_NO_SRT=1       exit 0 without writing the SRT
//   STT_STAND_IN_SRT_BYTES=<n>  write an SRT of about n bytes (padding cue)
//   STT_STAND_IN_PID_FILE=<p>   write the process id there first
//   STT_STAND_IN_TIMES_FILE=<p> on a normal end, write three wall-clock times in nanoseconds
//                               there: the audio file's last change, this run's start and its end

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

int fail(const char* why) {
  std::fprintf(stderr, "stand-in: %s\n", why);
  return 3;
}

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

long long wallNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string stamp(long long ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const long long startedAt = wallNanoseconds();
  std::string model, audio, base;
  bool srt = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-m" && i + 1 < argc) model = argv[++i];
    else if (a == "-f" && i + 1 < argc) audio = argv[++i];
    else if (a == "-of" && i + 1 < argc) base = argv[++i];
    else if (a == "-osrt") srt = true;
  }
  if (const char* pidFile = std::getenv("STT_STAND_IN_PID_FILE")) {
    std::ofstream(pidFile) << ::getpid() << "\n";
  }
  if (const char* code = std::getenv("STT_STAND_IN_EXIT")) return std::atoi(code);
  if (model.empty() || audio.empty() || base.empty() || !srt) return fail("missing arguments");

  std::ifstream modelFile(model, std::ios::binary);
  unsigned char magic[4] = {};
  if (!modelFile.read(reinterpret_cast<char*>(magic), 4) || le32(magic) != 0x67676d6cu) return fail("not a ggml model");

  std::ifstream wav(audio, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return fail("not a WAV file");
  // Walk the chunks for "fmt " and "data".
  std::size_t at = 12, dataAt = 0, dataSize = 0;
  bool format = false;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = le32(bytes.data() + at + 4);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 8 + 16 <= bytes.size()) {
      const unsigned char* f = bytes.data() + at + 8;
      if (le16(f) != 1 || le16(f + 2) != 1 || le32(f + 4) != 16000 || le16(f + 14) != 16)
        return fail("not 16 kHz mono 16-bit PCM");
      format = true;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      dataAt = at + 8;
      dataSize = std::min<std::size_t>(size, bytes.size() - dataAt);
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (!format || dataAt == 0) return fail("no audio");

  const bool hang = std::getenv("STT_STAND_IN_HANG") != nullptr;
  const char* delay = std::getenv("STT_STAND_IN_DELAY_MS");
  const int delayMs = delay ? std::atoi(delay) : 0;
  std::fprintf(stderr, "whisper_init_from_file: loading model\n");
  std::fprintf(stderr, "whisper_print_progress_callback: progress =  10%%\n");
  std::fflush(stderr);
  if (hang) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  const std::size_t samples = dataSize / 2;
  const std::size_t frame = 160;  // 10 ms
  std::vector<std::pair<long long, long long>> stretches;
  long long start = -1, lastLoud = -1;
  for (std::size_t f = 0; f * frame < samples; ++f) {
    double sum = 0;
    const std::size_t n = std::min(frame, samples - f * frame);
    for (std::size_t i = 0; i < n; ++i) {
      const auto s = std::int16_t(le16(bytes.data() + dataAt + 2 * (f * frame + i)));
      sum += double(s) * s;
    }
    const bool loud = std::sqrt(sum / double(n)) > 300.0;
    const long long ms = (long long)(f * 10);
    if (loud) {
      if (start < 0) start = ms;
      lastLoud = ms + 10;
    } else if (start >= 0 && ms - lastLoud >= 300) {
      stretches.emplace_back(start, lastLoud);
      start = -1;
    }
    if (f % 100 == 0) {
      std::fprintf(stderr, "whisper_print_progress_callback: progress = %d%%\n",
                   int(10 + 90.0 * double(f * frame) / double(samples)));
      std::fflush(stderr);
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
  }
  if (start >= 0) stretches.emplace_back(start, lastLoud);

  if (std::getenv("STT_STAND_IN_NO_SRT")) return 0;
  std::ofstream out(base + ".srt", std::ios::binary);
  int index = 1;
  for (const auto& [from, to] : stretches) {
    out << index << "\n" << stamp(from) << " --> " << stamp(to) << "\nspeech " << index << "\n\n";
    ++index;
  }
  if (const char* padding = std::getenv("STT_STAND_IN_SRT_BYTES")) {
    const long long want = std::atoll(padding);
    out << index << "\n" << stamp(0) << " --> " << stamp(1) << "\n";
    const std::string block(1 << 20, 'x');
    for (long long written = 0; written < want; written += (long long)block.size()) out << block;
    out << "\n\n";
  }
  std::fprintf(stderr, "whisper_print_progress_callback: progress = 100%%\n");
  std::printf("[00:00:00.000 --> 00:00:01.000]  speech\n");
  if (const char* timesFile = std::getenv("STT_STAND_IN_TIMES_FILE")) {
    struct stat audioStat{};
    const long long audioChanged =
        ::stat(audio.c_str(), &audioStat) == 0
            ? (long long)audioStat.st_mtim.tv_sec * 1000000000LL + audioStat.st_mtim.tv_nsec
            : 0;
    out.close();
    std::ofstream(timesFile) << audioChanged << " " << startedAt << " " << wallNanoseconds() << "\n";
  }
  return 0;
}
