// A stand-in for the neural noise-removal engine: takes "-D -o <folder> <input.wav>", reads the
// 16-bit PCM WAV and writes "<folder>/<input's name>" with every sample at half its value (-6 dB),
// printing one line on each stream.
//
// Environment, for the tests' faults:
//   DF_STAND_IN_EXIT=<code>    exit with it at once, writing nothing
//   DF_STAND_IN_HANG=1         sleep until stopped
//   DF_STAND_IN_PID_FILE=<p>   write the process id there first

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int fail(const char* why) {
  std::fprintf(stderr, "stand-in: %s\n", why);
  return 3;
}

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

}  // namespace

int main(int argc, char** argv) {
  std::string folder, input;
  bool delay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-D") delay = true;
    else if (a == "-o" && i + 1 < argc) folder = argv[++i];
    else input = a;
  }
  if (const char* pidFile = std::getenv("DF_STAND_IN_PID_FILE")) std::ofstream(pidFile) << ::getpid() << "\n";
  if (const char* code = std::getenv("DF_STAND_IN_EXIT")) {
    std::fprintf(stderr, "stand-in: exiting with %s\n", code);
    return std::atoi(code);
  }
  if (std::getenv("DF_STAND_IN_HANG")) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!delay || folder.empty() || input.empty()) return fail("missing arguments");
  std::ifstream in(input, std::ios::binary);
  std::vector<unsigned char> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (wav.size() < 44 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    return fail("not a WAV file");
  std::size_t at = 12;
  std::size_t data = 0, length = 0;
  while (at + 8 <= wav.size()) {
    const std::uint32_t size = le32(wav.data() + at + 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      data = at + 8;
      length = std::min<std::size_t>(size, wav.size() - data);
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (data == 0) return fail("no data chunk");
  for (std::size_t i = data; i + 1 < data + length; i += 2) {
    const auto sample = static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8);
    const auto half = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample / 2));
    wav[i] = static_cast<unsigned char>(half & 0xff);
    wav[i + 1] = static_cast<unsigned char>(half >> 8);
  }
  const std::string name = input.substr(input.find_last_of('/') + 1);
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  if (!out) return fail("cannot write the output");
  std::printf("stand-in: enhanced %s\n", name.c_str());
  std::fprintf(stderr, "stand-in: done\n");
  return 0;
}
