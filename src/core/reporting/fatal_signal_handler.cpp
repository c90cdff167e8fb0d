#include "core/reporting/fatal_signal_handler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(APP_HAVE_LIBUNWIND) && (defined(__x86_64__) || defined(__aarch64__))
#define APP_SIGNAL_UNWINDER 1
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#endif

namespace app::reporting {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kStackWords = 1024;

// Everything the handler touches exists before it runs.
std::atomic<int> reportFd{-1};
std::atomic<bool> handling{false};
std::atomic<bool> framePointersOnly{false};
int probePipe[2] = {-1, -1};
char lineBuffer[512];
char copyBuffer[4096];

// --- Arming (ordinary code) ---

bool makeFolders(const std::string& path) {
  std::string sofar;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at == path.size() || (path[at] == '/' && at > 0)) {
      sofar = path.substr(0, at);
      if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string hex(std::uintptr_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 0xf]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

// The GNU build-id of one loaded module, as hex, or empty.
std::string buildIdOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
    const unsigned char* end = at + header.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const unsigned char* name = at + sizeof(ElfW(Nhdr));
      const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
      if (desc + note->n_descsz > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static const char digits[] = "0123456789abcdef";
        std::string id;
        for (unsigned k = 0; k < note->n_descsz; ++k) {
          id += digits[desc[k] >> 4];
          id += digits[desc[k] & 0xf];
        }
        return id;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return {};
}

void writeModuleMap(const std::string& path, const std::string& release) {
  std::string text = release.empty() ? std::string() : "release " + release + '\n';
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* into) {
        auto& lines = *static_cast<std::string*>(into);
        lines += hex(info->dlpi_addr) + ' ' + (buildIdOf(info).empty() ? "-" : buildIdOf(info)) + ' ' +
                 (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : "[main]") + '\n';
        return 0;
      },
      &text);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
}

// --- The handler (async-signal-safe only) ---

void put(const char* text, std::size_t length) {
  const int fd = reportFd.load(std::memory_order_relaxed);
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    // A full disk takes what fits.
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void put(const char* text) { put(text, std::strlen(text)); }

// Appends `value` to `line` at `*at` in hex, staying inside the buffer.
void appendHex(char* line, std::size_t& at, std::uintptr_t value) {
  char digits[2 + sizeof(value) * 2];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  if (at + 2 + static_cast<std::size_t>(count) >= sizeof(lineBuffer)) return;
  line[at++] = '0';
  line[at++] = 'x';
  while (count > 0) line[at++] = digits[--count];
}

void appendDecimal(char* line, std::size_t& at, long long value) {
  char digits[24];
  int count = 0;
  const bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (at + 1 + static_cast<std::size_t>(count) >= sizeof(lineBuffer)) return;
  if (negative) line[at++] = '-';
  while (count > 0) line[at++] = digits[--count];
}

void appendText(char* line, std::size_t& at, const char* text) {
  while (*text != '\0' && at + 1 < sizeof(lineBuffer)) line[at++] = *text++;
}

void putField(const char* key, std::uintptr_t value) {
  std::size_t at = 0;
  appendText(lineBuffer, at, key);
  appendText(lineBuffer, at, "=");
  appendHex(lineBuffer, at, value);
  lineBuffer[at++] = '\n';
  put(lineBuffer, at);
}

void putNumber(const char* key, long long value) {
  std::size_t at = 0;
  appendText(lineBuffer, at, key);
  appendText(lineBuffer, at, "=");
  appendDecimal(lineBuffer, at, value);
  lineBuffer[at++] = '\n';
  put(lineBuffer, at);
}

// Reads a word without faulting on an unmapped address: the kernel copies it through a pipe and
// answers EFAULT instead of raising a signal. The system call itself, not libc's `write`: a
// sanitizer's wrapper would check the word first and stop at a stack slot it keeps poisoned.
bool readWord(std::uintptr_t address, std::uintptr_t& value) {
  const int in = probePipe[1];
  const int out = probePipe[0];
  if (in < 0 || out < 0) return false;
  if (::syscall(SYS_write, in, reinterpret_cast<const void*>(address), sizeof(value)) != static_cast<long>(sizeof(value))) return false;
  return ::read(out, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

// The frame-pointer chain from the interrupted frame: each frame holds the caller's frame
// pointer and the return address; a chain that does not grow up the stack ends the walk.
void putFrames(std::uintptr_t pc, std::uintptr_t framePointer) {
  putField("frame", pc);
  for (int count = 1; count < kMaxSignalFrames && framePointer != 0 && framePointer % sizeof(void*) == 0; ++count) {
    std::uintptr_t next = 0;
    std::uintptr_t returnAddress = 0;
    if (!readWord(framePointer, next) || !readWord(framePointer + sizeof(void*), returnAddress)) return;
    if (returnAddress == 0) return;
    putField("frame", returnAddress);
    if (next <= framePointer || next - framePointer > (1u << 24)) return;
    framePointer = next;
  }
}

#ifdef APP_SIGNAL_UNWINDER
// The unwinder's own walk from the interrupted context, through code without frame pointers too;
// local unwinding is safe in a signal handler. Static: one report is written at a time.
unw_cursor_t unwindCursor;
std::uintptr_t unwoundFrames[kMaxSignalFrames];

int unwindFrames(void* rawContext) {
  if (rawContext == nullptr) return 0;
  if (::unw_init_local2(&unwindCursor, static_cast<unw_context_t*>(rawContext), UNW_INIT_SIGNAL_FRAME) < 0) return 0;
  int count = 0;
  do {
    unw_word_t pc = 0;
    if (::unw_get_reg(&unwindCursor, UNW_REG_IP, &pc) < 0 || pc == 0) break;
    unwoundFrames[count++] = static_cast<std::uintptr_t>(pc);
  } while (count < kMaxSignalFrames && ::unw_step(&unwindCursor) > 0);
  return count;
}
#endif

// The unwinder's frames when it found more than the faulting one, else the frame-pointer walk.
void putWalk(void* rawContext, std::uintptr_t pc, std::uintptr_t framePointer) {
#ifdef APP_SIGNAL_UNWINDER
  if (!framePointersOnly.load(std::memory_order_relaxed)) {
    const int count = unwindFrames(rawContext);
    if (count > 1) {
      put("walk=unwinder\n");
      for (int i = 0; i < count; ++i) putField("frame", unwoundFrames[i]);
      return;
    }
  }
#else
  (void)rawContext;
#endif
  put("walk=frame_pointers\n");
  putFrames(pc, framePointer);
}

void putRegisters(const ucontext_t* context, std::uintptr_t& pc, std::uintptr_t& framePointer,
                  std::uintptr_t& stackPointer) {
#if defined(__x86_64__)
  static const char* const names[] = {"reg r8",  "reg r9",  "reg r10", "reg r11", "reg r12", "reg r13",
                                      "reg r14", "reg r15", "reg rdi", "reg rsi", "reg rbp", "reg rbx",
                                      "reg rdx", "reg rax", "reg rcx", "reg rsp", "reg rip"};
  for (int i = 0; i <= REG_RIP; ++i) putField(names[i], static_cast<std::uintptr_t>(context->uc_mcontext.gregs[i]));
  pc = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
  framePointer = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RBP]);
  stackPointer = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  putField("reg fp", static_cast<std::uintptr_t>(context->uc_mcontext.regs[29]));
  putField("reg lr", static_cast<std::uintptr_t>(context->uc_mcontext.regs[30]));
  putField("reg sp", static_cast<std::uintptr_t>(context->uc_mcontext.sp));
  putField("reg pc", static_cast<std::uintptr_t>(context->uc_mcontext.pc));
  pc = static_cast<std::uintptr_t>(context->uc_mcontext.pc);
  framePointer = static_cast<std::uintptr_t>(context->uc_mcontext.regs[29]);
  stackPointer = static_cast<std::uintptr_t>(context->uc_mcontext.sp);
#else
  (void)context;
  pc = 0;
  stackPointer = 0;
  framePointer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}

// Raw words from the stack pointer up: where frame pointers are missing (libc, optimised code),
// the reader picks the return addresses among them with the copied maps at the next start.
void putStackWords(std::uintptr_t stackPointer) {
  for (int i = 0; i < kStackWords && stackPointer != 0; ++i) {
    std::uintptr_t word = 0;
    if (!readWord(stackPointer + static_cast<std::uintptr_t>(i) * sizeof(void*), word)) return;
    putField("stack", word);
  }
}

void copyMaps() {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  put("maps\n");
  for (;;) {
    const ssize_t got = ::read(maps, copyBuffer, sizeof(copyBuffer));
    if (got <= 0) break;
    put(copyBuffer, static_cast<std::size_t>(got));
  }
  ::close(maps);
}

void onFatalSignal(int signal, siginfo_t* info, void* rawContext) {
  // SA_RESETHAND already put the default action back; a second thread's fault waits for the
  // first report rather than interleaving with it.
  if (!handling.exchange(true)) {
    put("report 1\n");
    putNumber("signal", signal);
    putNumber("code", info != nullptr ? info->si_code : 0);
    putField("address", info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    putNumber("pid", ::getpid());
    putNumber("tid", ::syscall(SYS_gettid));
    std::uintptr_t pc = 0;
    std::uintptr_t framePointer = 0;
    std::uintptr_t stackPointer = 0;
    if (rawContext != nullptr) putRegisters(static_cast<const ucontext_t*>(rawContext), pc, framePointer, stackPointer);
    putWalk(rawContext, pc, framePointer);
    putStackWords(stackPointer);
    copyMaps();
    put("end\n");
    ::fsync(reportFd.load());
  } else {
    // Another thread is writing: let it finish; this one ends with the default action.
    for (int i = 0; i < 200; ++i) {
      timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  // Blocked until the handler returns, then delivered with the default action: the process ends
  // by this very signal and a core dumper still sees it. A fault signal raised by the faulting
  // instruction comes again on return anyway.
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
}

// A thread's signal stack: mapped memory with a guard page below it, so that a fault inside the
// handler itself ends in the default action instead of running into other memory. Mapped, not
// allocated, so arming works wherever a thread starts and leaves nothing for a leak check to find.
struct ThreadSignalStack {
  void* mapping = nullptr;
  std::size_t length = 0;

  ~ThreadSignalStack() {
    if (mapping == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mapping, length);
  }
};

constexpr std::size_t kSignalStackBytes = 128 * 1024;

}  // namespace

void armThreadSignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = kSignalStackBytes + page;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kSignalStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, length);
    return;
  }
  // The main thread keeps its stack to the very end; any other thread gives it back as it ends.
  if (::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) return;
  thread_local ThreadSignalStack owned;
  owned.mapping = mapping;
  owned.length = length;
}

std::string armFatalSignalHandler(const std::string& crashDirectory, long long startMicros, const std::string& release) {
  static std::string armedPath;
  if (!armedPath.empty() || crashDirectory.empty()) return armedPath;
  if (!makeFolders(crashDirectory)) return {};
  ::chmod(crashDirectory.c_str(), 0700);
  const std::string base = crashDirectory + '/' + std::to_string(startMicros) + '-' + std::to_string(::getpid());
  const std::string path = base + ".crash";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  writeModuleMap(base + ".modules", release);
  if (::pipe2(probePipe, O_CLOEXEC | O_NONBLOCK) != 0) probePipe[0] = probePipe[1] = -1;
  reportFd.store(fd);
  armThreadSignalStack();
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
#ifdef APP_SIGNAL_UNWINDER
  // The unwinder sets itself up on first use: done here, the handler finds it ready.
  unw_context_t here;
  if (::unw_getcontext(&here) == 0 && ::unw_init_local(&unwindCursor, &here) == 0) ::unw_step(&unwindCursor);
#endif
  // Tells the native core of this very process that fatal signals are reported already; a child
  // inherits the variable but not the pid.
  ::setenv(kFatalSignalOwnerVariable, std::to_string(::getpid()).c_str(), 1);
  armedPath = path;
  return armedPath;
}

bool fatalSignalHandlerArmed() { return reportFd.load() >= 0; }

void useFramePointerWalkOnly() { framePointersOnly.store(true); }

bool signalUnwinderBuiltIn() {
#ifdef APP_SIGNAL_UNWINDER
  return true;
#else
  return false;
#endif
}

std::string defaultCrashDirectory(const std::string& brandWord) {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.local/share";
  }
  return base + '/' + brandWord + "/crashes";
}

}  // namespace app::reporting
