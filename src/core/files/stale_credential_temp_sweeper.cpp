/*
 * Deletes leftover temporary folders whose name, owner, contents and age mark them as abandoned.
 * Each public run picks a kind of sweep and a folder to search, and the work happens on a worker
 * thread. There the direct entries are filtered down to real folders of this user, tested for the
 * chosen kind, and removed with all they hold. A doubt, such as an unreadable entry or an
 * unexpected file, keeps the folder. The answer is the number of folders fully removed, and a
 * summary is logged when it is above zero.
 */
#include "core/files/stale_credential_temp_sweeper.h"

#include "core/files/private_files.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace app::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Ties a folder prefix to the one file name such a folder may hold; anything else inside rules out
// its removal.
struct CredentialFolder {
  const char* prefix;
  const char* expectedFile;
};

// Tested in this order.
constexpr CredentialFolder kCredentialFolders[] = {
    {".tarnu-ytdlp-auth-", "headers.conf"},
    {".pelmor-gallery-proxy-", "proxy.json"},
    {".tarnu-ytdlp-cookies-", "cookies.txt"},
    {"tarnu-browser-extract-", ".cookies.txt"},
    {".pelmor-ytdlp-webview-", "watch.html"},
};

constexpr const char* kScratchPrefixes[] = {"kvel_df_", "kvel_stt_", "kvel_sub_", "kvel_twopass_"};
constexpr char kGalleryCliPrefix[] = ".pelmor-gdl-";
constexpr char kGalleryDirectPrefix[] = ".pelmor-gallery-direct-";

// Six hours for credential folders.
constexpr std::chrono::seconds kCredentialAge{21600};
// Twenty-four hours for the other three kinds, measured from the newest change anywhere inside.
constexpr std::chrono::seconds kStagingAge{86400};

// The owners add a random suffix, so a name equal to the prefix is not theirs.
bool hasPrefix(const std::string& name, const char* prefix) {
  const std::string_view view(prefix);
  // "kvel_df_" has 8 characters, so that bare name fails and "kvel_df_a1" passes.
  return name.size() > view.size() && name.compare(0, view.size(), view) == 0;
}

bool endsWith(const std::string& name, std::string_view suffix) {
  // The length test must come first: without it the unsigned subtraction would wrap for a name
  // shorter than the suffix.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Clock::time_point modificationTime(const struct stat& info) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Uses lstat, so a link is described as a link and never as what it points to. Nothing means the
// entry could not be read, which callers take as a reason to keep the folder or skip the entry.
std::optional<struct stat> entryStatus(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// The latest modification time of the folder and of everything inside it, links not followed.
std::optional<Clock::time_point> newestChange(const fs::path& folder) {
  const std::optional<struct stat> own = entryStatus(folder);
  if (!own) return std::nullopt;
  // The folder's own time counts too, because adding or removing an entry changes it even when the
  // remaining files are old.
  Clock::time_point newest = modificationTime(*own);
  std::error_code error;
  // Without the option to follow directory links, the walk stays inside the folder.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  if (error) return std::nullopt;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    const std::optional<struct stat> info = entryStatus(it->path());
    if (!info) return std::nullopt;
    newest = std::max(newest, modificationTime(*info));
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop; this test
  // keeps a partial walk from passing as a full one.
  if (error) return std::nullopt;
  return newest;
}

// Every direct entry is a regular file whose name passes `accepts`; at most `maxEntries` of them.
template <typename Accepts>
bool holdsOnly(const fs::path& folder, Accepts accepts, std::size_t maxEntries) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  // An empty folder passes, so one whose owner stopped before writing its file can still be
  // removed.
  std::size_t count = 0;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    const std::optional<struct stat> info = entryStatus(it->path());
    if (!info || !S_ISREG(info->st_mode) || !accepts(it->path().filename().string())) return false;
    // With a limit of 1, the second entry brings the count to 2 and the folder is refused.
    if (++count > maxEntries) return false;
  }
  return !error;
}

// The pointer leads into the constant table, so it stays valid.
const CredentialFolder* credentialFolderFor(const std::string& name) {
  for (const CredentialFolder& folder : kCredentialFolders) {
    if (hasPrefix(name, folder.prefix)) return &folder;
  }
  return nullptr;
}

// Whether a candidate folder (already known to be a folder of ours) may go.
bool isStale(StaleCredentialTempSweeper::Sweep sweep, const fs::path& path, const std::string& name,
             const struct stat& info, Clock::time_point now) {
  using Sweep = StaleCredentialTempSweeper::Sweep;
  // Credential folders are decided inside their own case by the folder's own time. The other kinds
  // leave the switch with `break` and share the newest-change test below it.
  switch (sweep) {
    case Sweep::credentials: {
      const CredentialFolder* kind = credentialFolderFor(name);
      if (kind == nullptr) return false;
      const std::string expected = kind->expectedFile;
      if (!holdsOnly(path, [&expected](const std::string& file) { return file == expected; }, 1)) return false;
      // At 12:00 a folder last changed at 05:59 goes and one changed at exactly 06:00 stays. This
      // time moves when entries are added, removed or renamed, not when a file inside is
      // rewritten.
      return modificationTime(info) < now - kCredentialAge;
    }
    case Sweep::scratch: {
      bool matches = false;
      // Scratch folders are matched by name alone; their contents are not restricted, so
      // subfolders are allowed and count towards the age.
      for (const char* prefix : kScratchPrefixes) matches = matches || hasPrefix(name, prefix);
      if (!matches) return false;
      break;
    }
    case Sweep::galleryCli:
      if (!hasPrefix(name, kGalleryCliPrefix)) return false;
      // No limit on the number of files, but a single subfolder, link or file with another ending
      // keeps the folder.
      if (!holdsOnly(path, [](const std::string& file) { return endsWith(file, ".part"); }, SIZE_MAX)) return false;
      break;
    case Sweep::galleryDirect:
      if (!hasPrefix(name, kGalleryDirectPrefix)) return false;
      // rfind with position 0 can match only at the start, so "transfer.bin" passes and
      // "old-transfer.bin" does not.
      if (!holdsOnly(path, [](const std::string& file) { return file.rfind("transfer.", 0) == 0; }, SIZE_MAX)) {
        return false;
      }
      break;
  }
  const std::optional<Clock::time_point> newest = newestChange(path);
  // One file changed an hour ago keeps a folder that is otherwise days old. When the walk failed
  // there is no time to compare and the folder stays.
  return newest && *newest < now - kStagingAge;
}

int sweepFolder(StaleCredentialTempSweeper::Sweep sweep, const QString& folder) {
  const fs::path root(QFile::encodeName(folder).toStdString());
  // The searched folder itself may be reached through a link; what lies inside never is.
  struct stat rootInfo {};
  // An empty name, a missing folder or a plain file is not an error: there is nothing to sweep, so
  // the answer is 0.
  if (folder.isEmpty() || ::stat(root.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) return 0;

  // Taken once, so all entries are measured against the same moment however long the sweep lasts.
  const Clock::time_point now = Clock::now();
  const uid_t me = ::geteuid();
  int count = 0;
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return 0;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // Folders removed before a listing error still count and are still logged.
    if (error) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const std::optional<struct stat> info = entryStatus(path);
    // Only real folders of this user; files and links are never touched.
    if (!info || !S_ISDIR(info->st_mode) || info->st_uid != me) continue;
    if (!isStale(sweep, path, name, *info, now)) continue;
    std::error_code removeError;
    // remove_all deletes links themselves and not their targets, so nothing outside the folder is
    // removed.
    fs::remove_all(path, removeError);
    // A folder that could not be removed completely is not counted, and the sweep goes on with the
    // next one.
    if (!removeError) ++count;
  }
  if (count > 0) appLogger.info(StaleCredentialTempSweeper::summaryLine(sweep, count));
  return count;
}

// Takes its arguments by value and copies them into the lambda, so the worker does not depend on
// the caller's string.
QCoro::Task<int> sweepInBackground(StaleCredentialTempSweeper::Sweep sweep, QString folder) {
  QFuture<int> work = QtConcurrent::run([sweep, folder]() { return sweepFolder(sweep, folder); });
  co_return co_await work;
}

}  // namespace

// Only the path is computed, so a sweep does not create a root that is missing.
QCoro::Task<int> StaleCredentialTempSweeper::run() { return sweepInBackground(Sweep::credentials, privateTempRootPath()); }

QCoro::Task<int> StaleCredentialTempSweeper::runScratch() {
  return sweepInBackground(Sweep::scratch, privateTempRootPath());
}

QCoro::Task<int> StaleCredentialTempSweeper::runGalleryCli(const QString& stagingRoot) {
  return sweepInBackground(Sweep::galleryCli, stagingRoot);
}

QCoro::Task<int> StaleCredentialTempSweeper::runGalleryDirect(const QString& stagingRoot) {
  return sweepInBackground(Sweep::galleryDirect, stagingRoot);
}

// Runs the same sweep on the calling thread and blocks until it is done.
int StaleCredentialTempSweeper::sweep(Sweep sweep, const QString& folder) { return sweepFolder(sweep, folder); }

QString StaleCredentialTempSweeper::summaryLine(Sweep sweep, int count) {
  const QString reclaimed = QStringLiteral("Reclaimed ") + QString::number(count);
  // Only 1 takes the singular: 1 ends in "directory", 3 in "directories".
  const bool one = count == 1;
  switch (sweep) {
    case Sweep::credentials:
      return reclaimed + QStringLiteral(" stale credential temp director") + QLatin1String(one ? "y" : "ies");
    case Sweep::scratch:
      return reclaimed + QStringLiteral(" stale scratch temp director") + QLatin1String(one ? "y" : "ies");
    case Sweep::galleryCli:
      return reclaimed + QStringLiteral(" stale gallery-dl partial folder") + QLatin1String(one ? "" : "s");
    case Sweep::galleryDirect:
      return reclaimed + QStringLiteral(" stale gallery transfer workspace") + QLatin1String(one ? "" : "s");
  }
  return reclaimed;
}

}  // namespace app::core
