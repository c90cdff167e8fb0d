/*
 * Writes crash reports as JSON files by two routes. After initialize has prepared the settings, a
 * fatal signal makes the handler build its report in fixed stack buffers, while reportPanic runs
 * in ordinary code and may allocate, lock and look up symbols. Both write under a temporary name
 * and rename the file once it is complete, so a reader of the ".json" names does not meet half a
 * report. They share one counter, which keeps the names apart within the process.
 */
#include "crash_capture.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace app::native {
namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

// What the signal handler needs, prepared beforehand: it may not allocate.
struct SignalReportSettings {
  char prefix[4096] = {};         // "<folder>/panic-"
  char releaseJson[1024] = {};    // the release as a JSON text with quotes, or null
};

// Guards the folder and release strings and the filling of the buffers. The signal handler must
// not take it: the interrupted thread might be the one holding it.
std::mutex settingsMutex;
SignalReportSettings settingsBuffers[2];
// Null until the first successful initialize. It points to a completely filled buffer, which the
// handler reads without a lock.
std::atomic<const SignalReportSettings*> signalSettings{nullptr};
std::string reportFolder;
std::string reportRelease;
std::once_flag handlersInstalled;
// Indexed by signal number; holds what installHandlers replaced, for onFatalSignal to put back.
struct sigaction previousActions[NSIG];
std::atomic<unsigned> reportCounter{0};

// ---- async-signal-safe helpers --------------------------------------------------------------

struct Buffer {
  // Left uninitialised; only the first `size` bytes count. The add functions stop one byte before
  // the end and drop the rest silently, which leaves room for the terminator writeSignalReport
  // sets on its paths.
  char data[8192];
  std::size_t size = 0;
  void add(const char* text) {
    while (*text != '\0' && size + 1 < sizeof data) data[size++] = *text++;
  }
  void add(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && size + 1 < sizeof data; ++i) data[size++] = text[i];
  }
  // Collects the digits from the lowest up and then writes them in reverse. Zero still gives one
  // digit, and `width` pads with zeros: 7 with width 2 gives "07". The width must not exceed the
  // 24 digits of the array.
  void number(unsigned long long value, int width = 0) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count < width) digits[count++] = '0';
    while (count > 0 && size + 1 < sizeof data) data[size++] = digits[--count];
  }
  void hex(std::uintptr_t value) {
    add("0x");
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (count > 0 && size + 1 < sizeof data) data[size++] = digits[--count];
  }
};

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
  // Moves the origin to 1 March of year 0, so that a leap day is the last day of its year. Day 0
  // becomes 719468: era 4, day of era 135080, year of era 369, day of year 306, month part 10,
  // which gives 1 January 1970.
  days += 719468;
  // Division truncates toward zero; the shift by 146096 makes it round down for negative day
  // counts.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthPart = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthPart + 2) / 5 + 1;
  // Month part 0 is March, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  month = monthPart < 10 ? monthPart + 3 : monthPart - 9;
  year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Writes UTC as in "1970-01-01T01:01:01.000Z" for second 3661, with milliseconds cut, not rounded.
// Done by hand because gmtime and strftime are not async-signal-safe.
void addTimestamp(Buffer& out, const timespec& now) {
  long long year;
  unsigned month, day;
  const long long seconds = now.tv_sec;
  civilFromDays(seconds / 86400, year, month, day);
  const long long inDay = seconds % 86400;
  out.number(static_cast<unsigned long long>(year), 4);
  out.add("-");
  out.number(month, 2);
  out.add("-");
  out.number(day, 2);
  out.add("T");
  out.number(static_cast<unsigned long long>(inDay / 3600), 2);
  out.add(":");
  out.number(static_cast<unsigned long long>(inDay / 60 % 60), 2);
  out.add(":");
  out.number(static_cast<unsigned long long>(inDay % 60), 2);
  out.add(".");
  out.number(static_cast<unsigned long long>(now.tv_nsec / 1000000), 3);
  out.add("Z");
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void writeSignalReport(int signal) {
  const SignalReportSettings* settings = signalSettings.load();
  if (settings == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);

  Buffer path;
  path.add(settings->prefix);
  path.number(static_cast<unsigned long long>(now.tv_sec));
  path.add("-");
  path.number(static_cast<unsigned long long>(::getpid()));
  path.add("-");
  path.number(reportCounter.fetch_add(1));
  // Copied before the suffix is added, so both names share the stem
  // "panic-<seconds>-<pid>-<counter>".
  Buffer temporary = path;
  temporary.add(".json.tmp");
  path.add(".json");
  temporary.data[temporary.size] = '\0';
  path.data[path.size] = '\0';

  Buffer json;
  // The JSON is put together without escaping: it holds only fixed texts, digits, hexadecimal
  // addresses and the release, which initialize has already quoted. 64 frames of at most 24 bytes
  // make 1536, and the release stays under 1024, so the report fits the 8192 bytes.
  json.add("{\"message\":\"Fatal signal ");
  json.number(static_cast<unsigned long long>(signal));
  json.add(" (");
  json.add(signalName(signal));
  json.add(")\",\"backtrace\":\"");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    // Writes a backslash and an "n", the JSON escape, since a raw line break is not allowed inside
    // a JSON text.
    if (i > 0) json.add("\\n");
    json.add("#");
    json.number(static_cast<unsigned long long>(i));
    json.add(" ");
    // Only addresses: backtrace_symbols would allocate, which a signal handler may not do.
    json.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  json.add("\",\"release\":");
  json.add(settings->releaseJson);
  json.add(",\"timestamp\":\"");
  addTimestamp(json, now);
  json.add("\"}\n");

  // O_EXCL refuses a name that already exists instead of overwriting it.
  const int fd = ::open(temporary.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < json.size) {
    const ssize_t n = ::write(fd, json.data + written, json.size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (written == json.size) {
    ::rename(temporary.data, path.data);
  } else {
    ::unlink(temporary.data);
  }
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  writeSignalReport(signal);
  // Hand the signal to whoever handled it before (or to the default action). A fault happens
  // again when the instruction is retried, with its own details; a sent signal is sent again (it
  // is blocked while this handler runs and arrives once it returns).
  ::sigaction(signal, &previousActions[signal], nullptr);
  // A positive si_code marks a signal the kernel raised for a fault, such as a bad memory access;
  // kill and raise give zero or less. For a fault, returning is enough to bring it back.
  const bool fault = info != nullptr && info->si_code > 0 && signal != SIGABRT;
  if (!fault) ::raise(signal);
  errno = savedErrno;
}

// The host's own fatal-signal handler, when armed, reports every crash of this process: a second
// report from here would count it twice. Failures caught at the library's boundary stay ours.
bool fatalSignalsOwnedByHost() {
  const char* owner = std::getenv("APP_FATAL_SIGNAL_OWNER");
  // Compares the process id rather than testing for presence: a child process inherits the
  // variable but has another id, so it installs its own handlers.
  return owner != nullptr && std::to_string(::getpid()) == owner;
}

void installHandlers() {
  // call_once still counts this as done, so later initialize calls do not install the handlers
  // either. reportPanic works regardless.
  if (fatalSignalsOwnedByHost()) return;
  // backtrace() loads its unwinder on first use; do that now, not inside a signal handler.
  void* frames[4];
  ::backtrace(frames, 4);
  for (const int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    // SA_ONSTACK runs the handler on the thread's alternate stack if it has set one; after a stack
    // overflow the normal stack has no room left.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &previousActions[signal]);
  }
}

// Creates the parents one by one: "/a/b" makes "/a" and then "/a/b". Folders that exist already
// are accepted and keep their mode.
Error makeFolders(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return "the panic folder must be an absolute path";
  std::size_t at = 1;
  while (true) {
    const std::size_t slash = folder.find('/', at);
    const std::string prefix = folder.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot create the panic folder: " + std::string(std::strerror(errno));
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  // EEXIST also comes back when a plain file has the name, so the final path is checked to be a
  // folder.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "the panic folder is not a folder";
  return std::nullopt;
}

std::string timestampNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Buffer out;
  addTimestamp(out, now);
  return std::string(out.data, out.size);
}

}  // namespace

Error CrashCapture::initialize(const std::string& release, const std::string& folder) {
  if (Error error = makeFolders(folder)) return error;
  const std::lock_guard lock(settingsMutex);
  const std::string prefix = folder + (folder.back() == '/' ? "panic-" : "/panic-");
  // dump adds the quotes and escapes that the handler copies as they are. The replace mode
  // substitutes invalid UTF-8 where the default would throw.
  const std::string releaseJson =
      release.empty() ? std::string("null")
                      : nlohmann::json(release).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A length equal to the array size is refused too, as the terminator needs a byte. Nothing has
  // changed yet, so earlier settings stay in force.
  if (prefix.size() >= sizeof(SignalReportSettings::prefix) ||
      releaseJson.size() >= sizeof(SignalReportSettings::releaseJson)) {
    return "the panic folder path or the release text is too long";
  }
  // Two buffers: the handler may be reading the current one while the other is filled.
  const SignalReportSettings* current = signalSettings.load();
  SignalReportSettings* next = current == &settingsBuffers[0] ? &settingsBuffers[1] : &settingsBuffers[0];
  *next = SignalReportSettings{};
  std::memcpy(next->prefix, prefix.c_str(), prefix.size() + 1);
  std::memcpy(next->releaseJson, releaseJson.c_str(), releaseJson.size() + 1);
  // Published only after both texts are in place, and before the handlers are installed, so that a
  // handler finds complete settings.
  signalSettings.store(next);
  reportFolder = folder;
  reportRelease = release;
  std::call_once(handlersInstalled, installHandlers);
  return std::nullopt;
}

bool CrashCapture::isInitialized() { return signalSettings.load() != nullptr; }

void CrashCapture::reportPanic(std::string_view message) {
  std::string folder;
  std::string release;
  {
    // Copies the settings and releases the lock at once, so the slow backtrace and file work do
    // not hold it.
    const std::lock_guard lock(settingsMutex);
    if (reportFolder.empty()) return;
    folder = reportFolder;
    release = reportRelease;
  }
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::string backtrace;
  if (char** symbols = ::backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) backtrace += '\n';
      backtrace += "#" + std::to_string(i) + " " + symbols[i];
    }
    // The symbol texts lie in the same allocation as the array, so this one free releases them
    // all. If the lookup fails, the backtrace stays empty.
    std::free(symbols);
  }
  nlohmann::ordered_json report;
  report["message"] = std::string(message);
  report["backtrace"] = backtrace;
  // An empty release leaves the key out here, while a signal report writes null.
  if (!release.empty()) report["release"] = release;
  report["timestamp"] = timestampNow();
  const std::string text = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string base = folder + "/panic-" + std::to_string(seconds) + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(reportCounter.fetch_add(1));
  const std::string temporary = base + ".json.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A short write counts as a failure, and the incomplete file is removed below.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // fsync stands first so that it runs even when the write has failed.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), (base + ".json").c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace app::native
