#include "update_installer.h"

#include "core/files/file_status_stamp.h"
#include "core/update/install_tree.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace app::host {

namespace tree = app::core::install_tree;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(500);
constexpr auto kPoll = std::chrono::milliseconds(20);

bool validNonce(const std::string& nonce) {
  if (nonce.size() != 32) return false;
  for (const char c : nonce)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool allDigits(const std::string& text) {
  if (text.empty() || text.size() > 18) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A folder, not a link, whose resolved path is exactly `path`.
bool canonicalFolder(const std::string& path) {
  struct stat info {};
  if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr && path == resolved;
}

bool regularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A regular file, not a link, whose bytes are exactly `text`.
bool matches(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::string read(text.size() + 1, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(text.size()))
    got = ::read(fd, read.data(), read.size());
  ::close(fd);
  return got == static_cast<ssize_t>(text.size()) && read.compare(0, text.size(), text) == 0;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Writes a new record: a temporary file created exclusively, then linked to the name, which must
// not exist yet.
bool publishNew(const std::string& path, const std::string& text) {
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
  ::unlink(temporary.c_str());
  return linked;
}

// Replaces a file that only this program writes.
void overwrite(const std::string& path, const std::string& text) {
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = writeAll(fd, text);
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

void syncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Points "<prefix>/current" at `folder` (a name in the prefix) in one rename(2).
bool switchCurrent(const std::string& prefix, const std::string& folder, const std::string& nonce,
                   const std::function<void()>& linked = {}) {
  const std::string temporary = prefix + "/.current-" + nonce;
  ::unlink(temporary.c_str());
  if (::symlink(folder.c_str(), temporary.c_str()) != 0) return false;
  if (linked) linked();
  if (::rename(temporary.c_str(), (prefix + "/current").c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncFolder(prefix);
  return true;
}

std::string currentTarget(const std::string& prefix) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink((prefix + "/current").c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool hasIdentity(const std::string& folder, const std::string& bundle, const std::string& version,
                 std::optional<tree::Manifest>* manifest = nullptr) {
  std::string error;
  std::optional<tree::Manifest> read = tree::readManifest(folder, &error);
  const bool same = read && tree::identityMismatch(read->bundle, read->version, bundle, version).empty();
  if (manifest) *manifest = std::move(read);
  return same;
}

// The start time of a process in clock ticks since boot (field 22 of its stat), 0 when gone; and
// its state (field 3) when asked.
unsigned long long startTicks(pid_t pid, char* state = nullptr) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (!file) return 0;
  char line[4096];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return 0;
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  const char* after = std::strrchr(line, ')');
  if (!after) return 0;
  if (state && after[1] == ' ') *state = after[2];
  unsigned long long value = 0;
  int field = 2;
  for (const char* p = after + 1; *p; ++p) {
    if (*p == ' ') {
      ++field;
      if (field == 22) value = std::strtoull(p + 1, nullptr, 10);
    }
  }
  return value;
}

// The same process still runs: its pid is taken and it started when the app said it did. One that
// has ended but whose parent has not collected it yet (a zombie) has ended: waiting for the parent
// would hold the switch for nothing, or for good under a parent that never collects.
bool stillRunning(pid_t pid, unsigned long long started) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  char state = 0;
  const unsigned long long now = startTicks(pid, &state);
  if (now == 0 || state == 'Z' || state == 'X') return false;
  return started == 0 || now == started;
}

// Waits until the process has ended, at most `limit`: woken by its end through a descriptor of
// the process where the kernel gives one, checked at least every kPoll.
bool waitUntilEnded(pid_t pid, unsigned long long started, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  while (!(ended = !stillRunning(pid, started)) && Clock::now() < deadline) {
    if (handle >= 0) {
      pollfd waiting{handle, POLLIN, 0};
      ::poll(&waiting, 1, static_cast<int>(kPoll.count()));
    } else {
      std::this_thread::sleep_for(kPoll);
    }
  }
  if (handle >= 0) ::close(handle);
  return ended;
}

// A process other than this one runs an executable inside `folder`.
bool folderInUse(const std::string& folder) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  const std::string inside = folder + "/";
  const pid_t own = ::getpid();
  bool used = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (!allDigits(entry->d_name) || std::atoi(entry->d_name) == own) continue;
    char target[PATH_MAX];
    const ssize_t length =
        ::readlink((std::string("/proc/") + entry->d_name + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<size_t>(length)).rfind(inside, 0) == 0) {
      used = true;
      break;
    }
  }
  ::closedir(proc);
  return used;
}

std::string installerVariable(const std::string& brandWord, const char* suffix) {
  std::string name;
  for (const char c : brandWord) name.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  return name + suffix;
}

long ticksFromEnvironment(const std::string& brandWord, const char* suffix, long fallback) {
  const char* value = std::getenv(installerVariable(brandWord, suffix).c_str());
  if (!value || !allDigits(value)) return fallback;
  return std::atol(value);
}

// Only the tests' build of the installer stops itself at a named step ("verifying", "hashed",
// "checked", "linked", "switched") when "<BRAND>_UPDATE_PAUSE_AT" names it, so that a test can end it exactly there.
void installerPauseAt([[maybe_unused]] const std::string& brandWord, [[maybe_unused]] const char* point) {
#if defined(APP_UPDATE_INSTALLER_PAUSES)
  const char* wanted = std::getenv(installerVariable(brandWord, "_UPDATE_PAUSE_AT").c_str());
  if (wanted && std::strcmp(wanted, point) == 0) ::raise(SIGSTOP);
#endif
}

// The write end of the pipe the app waits on for the staged tree's verdict, when it passed one:
// named by "<BRAND>_UPDATE_VERDICT_FD", and taken out of the environment so that nothing this
// program starts inherits the name; -1 without one.
int takeVerdictPipe(const std::string& brandWord) {
  const std::string name = installerVariable(brandWord, "_UPDATE_VERDICT_FD");
  const char* value = std::getenv(name.c_str());
  const int fd = value && allDigits(value) && std::strlen(value) < 6 ? std::atoi(value) : -1;
  ::unsetenv(name.c_str());
  struct stat info {};
  if (fd < 3 || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Tells the app the verdict ('v' the staged tree is whole, 'f' it is not) and closes the pipe.
// A whole tree counts as heard only once the app has taken the word out of the pipe: from then on
// it ends for the switch, while an app that went before (killed, crashed) or stopped waiting never
// agreed to it. False when it was not heard.
bool tellVerdict(int fd, bool whole) {
  const char word = whole ? 'v' : 'f';
  // A closed pipe answers EPIPE, not a signal that ends this program.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  ssize_t wrote = -1;
  do {
    wrote = ::write(fd, &word, 1);
  } while (wrote < 0 && errno == EINTR);
  std::signal(SIGPIPE, previous == SIG_ERR ? SIG_DFL : previous);
  bool heard = wrote == 1;
  while (heard && whole) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) break;
    // The read end closed with the word still in the pipe.
    pollfd closed{fd, 0, 0};
    if (::poll(&closed, 1, 0) > 0 && (closed.revents & POLLERR) != 0) heard = false;
    if (heard) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  return heard;
}

// Starts the executable as the leader of a session of its own, with standard input on /dev/null;
// answers its pid, or -1.
pid_t startDetached(const std::string& executable) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) ::dup2(null, STDIN_FILENO);
  // Nothing of this program reaches the app.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  ::execv(executable.c_str(), argv);
  ::_exit(127);
}

std::string whereOf(const std::string& prefix, const std::string& brandWord) {
  const char* home = std::getenv("HOME");
  if (home && *home) {
    char resolved[PATH_MAX];
    const std::string own = std::string(home) + "/.local/opt/" + brandWord;
    if (::realpath(own.c_str(), resolved) != nullptr && prefix == resolved) return "user_prefix";
  }
  return "other";
}

int removeTree(const std::string& path) {
  return ::nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry) == 0 ? 0 : -1; }, 32,
      FTW_DEPTH | FTW_PHYS);
}

struct PidLock {
  std::string path;
  std::string text;
  bool held = false;
  void take(const std::string& status) {
    path = status + ".pid";
    text = std::to_string(::getpid()) + "\n";
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    held = writeAll(fd, text);
    ::close(fd);
  }
  // Only a lock that still names this process is removed: another installer may hold it by now.
  void release() {
    if (held && matches(path, text)) ::unlink(path.c_str());
    held = false;
  }
  ~PidLock() { release(); }
};

// Watches the new version's start: its ready receipt within `limit` confirms it; its end first, or
// no receipt in time (it is killed then), rolls back.
int watchNewStart(pid_t started, const std::string& ready, const std::string& nonce, Clock::duration limit,
                  const std::function<void(const char*)>& mark, const std::function<int(const char*)>& rollBack) {
  if (started < 0) return rollBack("relaunch_failed");
  const std::string readyText = "ready " + nonce + "\n";
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (matches(ready, readyText)) {
      mark("ready_confirmed");
      int ignored = 0;
      ::waitpid(started, &ignored, WNOHANG);
      return 0;
    }
    int childStatus = 0;
    if (::waitpid(started, &childStatus, WNOHANG) == started) {
      // It may have confirmed just before it ended.
      if (matches(ready, readyText)) continue;
      return rollBack("relaunch_failed");
    }
    if (Clock::now() >= deadline) {
      ::kill(-started, SIGKILL);
      ::kill(started, SIGKILL);
      ::waitpid(started, &childStatus, 0);
      return rollBack("ready_timed_out");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// The device and inode of an entry (not followed), "" when there is none.
std::string identityOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

bool validSha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A staged AppImage the installer may put in place: a regular file, executable, without set-id
// bits, whose bytes hash to `sha256`; `stamp` is what its status was before it was read.
bool wholeAppImage(const std::string& path, const std::string& sha256, app::core::FileStatusStamp* stamp) {
  const std::optional<app::core::FileStatusStamp> before = app::core::fileStatusStampOf(path, false);
  if (!before || (before->mode & (S_ISUID | S_ISGID)) != 0 || (before->mode & S_IXUSR) == 0) return false;
  if (stamp) *stamp = *before;
  std::string error;
  return tree::sha256OfFile(path, &error) == sha256;
}

// The AppImage form of the install: one file in the prefix (the folder of the AppImage), staged
// as "<prefix>/.staging-<32 hex>". The old file stays as the backup under a second name
// "<prefix>/.backup-<nonce>" (a hard link, pinned by device and inode in "<nonce>.backup"), the
// staged file replaces the AppImage's path in one rename(2), and a rollback renames the backup
// back: every step leaves a runnable file at that path.
int installAppImage(char** argv, const std::string& brandWord) {
  const std::string oldPidText = argv[0], oldStartText = argv[1], prefix = argv[2], appImageName = argv[3],
                    stagedName = argv[4], status = argv[8], nonce = argv[9], receipts = argv[10], sha256 = argv[11];
  if (!allDigits(oldPidText) || !allDigits(oldStartText) || !validNonce(nonce) || !validSha256(sha256)) return 2;
  const pid_t oldPid = static_cast<pid_t>(std::atol(oldPidText.c_str()));
  if (oldPid <= 1 || oldPid == ::getpid()) return 2;
  if (!tree::isPlainRelativePath(appImageName) || appImageName.find('/') != std::string::npos ||
      appImageName.rfind(".staging-", 0) == 0 || appImageName.rfind(".backup-", 0) == 0 ||
      stagedName.rfind(".staging-", 0) != 0 || !validNonce(stagedName.substr(9)))
    return 2;
  if (!canonicalFolder(prefix) || !canonicalFolder(receipts) || status.empty() || status.front() != '/') return 2;
  if (!regularFile(receipts + "/" + nonce + ".json")) return 2;
  const std::string appImage = prefix + "/" + appImageName;
  const std::string staged = prefix + "/" + stagedName;
  const std::string backup = prefix + "/.backup-" + nonce;
  const std::string installed = receipts + "/" + nonce + ".installed";
  const std::string ready = receipts + "/" + nonce + ".ready";
  const std::string pinned = receipts + "/" + nonce + ".backup";
  if (!regularFile(appImage) || !regularFile(staged) || exists(backup) || exists(installed) || exists(ready) ||
      exists(pinned))
    return 2;

  const auto mark = [&status](const char* step) { overwrite(status, std::string(step) + " appimage\n"); };
  PidLock lock;
  lock.take(status);
  mark("started");

  const long waitTicks = ticksFromEnvironment(brandWord, "_UPDATE_WAIT_TICKS", 60);
  const long readyTicks = ticksFromEnvironment(brandWord, "_UPDATE_READY_TICKS", 120);
  const unsigned long long oldStart = std::strtoull(oldStartText.c_str(), nullptr, 10);
  const int verdict = takeVerdictPipe(brandWord);
  installerPauseAt(brandWord, "verifying");
  app::core::FileStatusStamp stamp;
  const bool checkedWhole = wholeAppImage(staged, sha256, &stamp);
  if (verdict >= 0) {
    const bool heard = tellVerdict(verdict, checkedWhole);
    if (!checkedWhole) {
      mark("stage_failed");
      return 1;
    }
    if (!heard) {
      if (stillRunning(oldPid, oldStart)) mark("app_still_running");
      return 1;
    }
  }
  installerPauseAt(brandWord, "hashed");
  if (!waitUntilEnded(oldPid, oldStart, kTick * waitTicks)) {
    mark("app_still_running");
    return 1;
  }
  const auto reopenOld = [&](const char* step) {
    mark(step);
    lock.release();
    startDetached(appImage);
    return 1;
  };
  // A file changed since its check (or checked in the tick it was last changed in) is read again.
  const std::optional<app::core::FileStatusStamp> now = app::core::fileStatusStampOf(staged, false);
  const bool unchanged = now && now->sameFileAs(stamp) && stamp.settled();
  if (!checkedWhole || (!unchanged && !wholeAppImage(staged, sha256, nullptr))) return reopenOld("stage_failed");
  installerPauseAt(brandWord, "checked");
  const std::string oldIdentity = identityOf(appImage);
  if (!publishNew(installed, "installed " + nonce + " " + oldPidText + "\n")) return reopenOld("ready_stage_failed");
  // The backup's pin comes first: a cleanup deletes only the very file that was the old AppImage.
  if (oldIdentity.empty() || !publishNew(pinned, "backup " + nonce + " " + oldIdentity + "\n") ||
      ::link(appImage.c_str(), backup.c_str()) != 0 || identityOf(backup) != oldIdentity) {
    if (identityOf(backup) == oldIdentity) ::unlink(backup.c_str());
    ::unlink(pinned.c_str());
    ::unlink(installed.c_str());
    return reopenOld("replace_failed");
  }
  installerPauseAt(brandWord, "linked");
  if (::rename(staged.c_str(), appImage.c_str()) != 0) {
    // The AppImage's path still holds the old file; the second name goes.
    ::unlink(backup.c_str());
    ::unlink(pinned.c_str());
    ::unlink(installed.c_str());
    return reopenOld("replace_failed");
  }
  syncFolder(prefix);
  installerPauseAt(brandWord, "switched");
  lock.release();

  const auto rollBack = [&](const char* step) {
    // Renamed back first: ended in between, the old file runs and the record names an attempt
    // that is over.
    const bool back = identityOf(backup) == oldIdentity && ::rename(backup.c_str(), appImage.c_str()) == 0;
    if (back) {
      syncFolder(prefix);
      ::unlink(installed.c_str());
      ::unlink(pinned.c_str());
      startDetached(appImage);
    }
    mark(step);
    return 1;
  };
  return watchNewStart(startDetached(appImage), ready, nonce, kTick * readyTicks, mark, rollBack);
}

// The AppImage form of the cleanup: the backup "<prefix>/.backup-<nonce>" goes once it is the very
// file the installer pinned and no longer the AppImage's own path.
int cleanupAppImage(const std::string& prefix, const std::string& nonce, const std::string& receipts,
                    const std::string& appImageName) {
  const std::string backup = prefix + "/.backup-" + nonce;
  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) return errno == ENOENT ? 0 : 2;
  if (!S_ISREG(info.st_mode)) return 2;
  const std::string identity = identityOf(backup);
  if (!matches(receipts + "/" + nonce + ".backup", "backup " + nonce + " " + identity + "\n")) return 2;
  if (identityOf(prefix + "/" + appImageName) == identity) return 2;
  const std::string pin = receipts + "/" + nonce + ".cleanup";
  const std::string pinText = "cleanup " + nonce + " " + identity + "\n";
  if (exists(pin) ? !matches(pin, pinText) : !publishNew(pin, pinText)) return 2;
  if (::unlink(backup.c_str()) != 0) return 1;
  syncFolder(prefix);
  return 0;
}

}  // namespace

void UpdateInstaller::runIfRequested(int argc, char** argv, const std::string& brandWord) {
  if (argc < 2) return;
  if (std::strcmp(argv[1], kUpdateInstallSwitch) == 0) std::exit(install(argc - 2, argv + 2, brandWord));
  if (std::strcmp(argv[1], kUpdateCleanupSwitch) == 0) std::exit(cleanup(argc - 2, argv + 2));
}

int UpdateInstaller::install(int argc, char** argv, const std::string& brandWord) {
  if (argc == 12) return installAppImage(argv, brandWord);
  if (argc != 11) return 2;
  const std::string oldPidText = argv[0], oldStartText = argv[1], prefix = argv[2], oldFolder = argv[3],
                    newFolder = argv[4], bundle = argv[5], previous = argv[6], target = argv[7], status = argv[8],
                    nonce = argv[9], receipts = argv[10];
  // Checked before anything is marked or changed.
  if (!allDigits(oldPidText) || !allDigits(oldStartText) || !validNonce(nonce)) return 2;
  const pid_t oldPid = static_cast<pid_t>(std::atol(oldPidText.c_str()));
  if (oldPid <= 1 || oldPid == ::getpid()) return 2;
  if (!tree::isPlainRelativePath(oldFolder) || !tree::isPlainRelativePath(newFolder) ||
      oldFolder.find('/') != std::string::npos || newFolder.find('/') != std::string::npos || oldFolder == newFolder)
    return 2;
  if (!canonicalFolder(prefix) || !canonicalFolder(receipts) || status.empty() || status.front() != '/') return 2;
  if (!regularFile(receipts + "/" + nonce + ".json")) return 2;
  const std::string oldPath = prefix + "/" + oldFolder;
  const std::string newPath = prefix + "/" + newFolder;
  if (currentTarget(prefix) != oldFolder || !canonicalFolder(oldPath) || !canonicalFolder(newPath)) return 2;
  std::optional<tree::Manifest> oldManifest;
  std::optional<tree::Manifest> manifest;
  if (!hasIdentity(oldPath, bundle, previous, &oldManifest) || !hasIdentity(newPath, bundle, target, &manifest))
    return 2;
  const std::string installed = receipts + "/" + nonce + ".installed";
  const std::string ready = receipts + "/" + nonce + ".ready";
  if (exists(installed) || exists(ready)) return 2;

  const std::string where = whereOf(prefix, brandWord);
  const auto mark = [&status, &where](const char* step) { overwrite(status, std::string(step) + " " + where + "\n"); };
  PidLock lock;
  lock.take(status);
  mark("started");

  const long waitTicks = ticksFromEnvironment(brandWord, "_UPDATE_WAIT_TICKS", 60);
  const long readyTicks = ticksFromEnvironment(brandWord, "_UPDATE_READY_TICKS", 120);
  const unsigned long long oldStart = std::strtoull(oldStartText.c_str(), nullptr, 10);
  const int verdict = takeVerdictPipe(brandWord);
  // The staged tree is read and hashed while the app still runs: an app that passed a pipe ends
  // only once it has heard the tree is whole, so the new version starts as soon as the old one
  // has gone, and on a damaged tree the app stays and says so. What the check saw of each entry
  // tells after the wait whether anything changed.
  installerPauseAt(brandWord, "verifying");
  tree::TreeStamps stamps;
  const bool checkedWhole = manifest && tree::checkTree(newPath, *manifest, &stamps).empty();
  if (verdict >= 0) {
    const bool heard = tellVerdict(verdict, checkedWhole);
    // The app stopped waiting before the verdict came and stays: it did not end for the install,
    // whatever the check found (the app removes the staged tree once it stops waiting).
    if (!heard && stillRunning(oldPid, oldStart)) {
      mark("app_still_running");
      return 1;
    }
    // A damaged tree changes nothing: the app stays and shows the failure (or, gone meanwhile, was
    // not ending for this attempt).
    if (!checkedWhole) {
      mark("stage_failed");
      return 1;
    }
    // The app went before it heard the verdict, so it did not end for the switch: the attempt
    // stops here, the last step left as it was.
    if (!heard) return 1;
  }
  // Without a pipe the install goes on as the app's end asks: a damaged tree then starts the old
  // version again below.
  installerPauseAt(brandWord, "hashed");
  if (!waitUntilEnded(oldPid, oldStart, kTick * waitTicks)) {
    mark("app_still_running");
    return 1;
  }
  // Another copy opened from the old folder meanwhile holds the switch until it ends.
  for (const auto deadline = Clock::now() + kTick * waitTicks; folderInUse(oldPath);) {
    if (Clock::now() >= deadline) {
      mark("app_reopened");
      return 1;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // From here on the app has ended: a step that fails before the switch leaves the old version
  // current and starts it again, so the user is not left without the app they asked to restart.
  const auto reopenOld = [&](const char* step) {
    mark(step);
    lock.release();
    startDetached(prefix + "/current/" + oldManifest->executable);
    return 1;
  };
  // A file changed since staging stops the switch: anything touched since the check above is
  // read again in full.
  if (!checkedWhole || (!tree::unchangedSince(newPath, stamps) && !tree::checkTree(newPath, *manifest).empty()))
    return reopenOld("stage_failed");
  installerPauseAt(brandWord, "checked");
  // Published before the switch: whatever ends this program after it, the version the switch
  // made current finds the record that lets it confirm its start and delete the old folder.
  if (!publishNew(installed, "installed " + nonce + " " + oldPidText + "\n")) return reopenOld("ready_stage_failed");
  if (!switchCurrent(prefix, newFolder, nonce, [&brandWord] { installerPauseAt(brandWord, "linked"); })) {
    ::unlink(installed.c_str());
    if (currentTarget(prefix) != oldFolder) {
      mark("replace_failed");
      return 1;
    }
    return reopenOld("replace_failed");
  }
  installerPauseAt(brandWord, "switched");
  lock.release();

  const auto rollBack = [&](const char* step) {
    // Switched back first: ended in between, the old version runs and the record names an attempt
    // that is over.
    const bool back = switchCurrent(prefix, oldFolder, nonce);
    ::unlink(installed.c_str());
    if (back) startDetached(prefix + "/current/" + oldManifest->executable);
    mark(step);
    return 1;
  };
  return watchNewStart(startDetached(prefix + "/current/" + manifest->executable), ready, nonce,
                       kTick * readyTicks, mark, rollBack);
}

int UpdateInstaller::cleanup(int argc, char** argv) {
  if (argc != 8) return 2;
  const std::string prefix = argv[0], bundle = argv[1], running = argv[2], previous = argv[3], nonce = argv[4],
                    receipts = argv[5], oldPid = argv[6], oldFolder = argv[7];
  if (!validNonce(nonce) || !allDigits(oldPid) || !canonicalFolder(prefix) || !canonicalFolder(receipts)) return 2;
  if (!tree::isPlainRelativePath(oldFolder) || oldFolder.find('/') != std::string::npos) return 2;
  if (!matches(receipts + "/" + nonce + ".installed", "installed " + nonce + " " + oldPid + "\n")) return 2;
  if (!matches(receipts + "/" + nonce + ".ready", "ready " + nonce + "\n")) return 2;
  // The old folder's name is the AppImage's own file for an AppImage install.
  if (regularFile(prefix + "/" + oldFolder)) return cleanupAppImage(prefix, nonce, receipts, oldFolder);
  const std::string current = currentTarget(prefix);
  if (current.empty() || current == oldFolder || current.find('/') != std::string::npos) return 2;
  if (!hasIdentity(prefix + "/" + current, bundle, running)) return 2;

  const std::string backup = prefix + "/" + oldFolder;
  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) return errno == ENOENT ? 0 : 2;
  if (S_ISLNK(info.st_mode) || !canonicalFolder(backup)) return 2;
  const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  const std::string pin = receipts + "/" + nonce + ".cleanup";
  const std::string pinText = "cleanup " + nonce + " " + identity + "\n";
  if (exists(pin)) {
    // A retry deletes only the very folder checked before: a failed removal may have taken its manifest.
    if (!matches(pin, pinText)) return 2;
  } else {
    if (!hasIdentity(backup, bundle, previous)) return 2;
    if (!publishNew(pin, pinText)) return 2;
  }
  return removeTree(backup) == 0 ? 0 : 1;
}

}  // namespace app::host
