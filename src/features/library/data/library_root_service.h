#pragma once

// The Library Root: the one folder the whole library lives under. A path becomes the root once it
// is confirmed (checked, created, proven writable, its identity stored in app_settings). Changing
// a confirmed root either starts empty in the new folder or moves the library: the tree is copied
// and verified, then the stored paths of finished downloads and assets are rewritten. A move keeps
// a record in app_settings from before the copy until the paths are rewritten, so that one cut
// short is finished by asking for the same folder again. The old files are never deleted.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::database {
class AppDatabase;
}  // namespace app::database

namespace app::database::detail {
class OnceLatch;
}  // namespace app::database::detail

namespace app::library {

// Keys of app_settings.
namespace library_root_key {
inline constexpr char confirmedRoot[] = "pelmor_library_confirmed_root_v1";
inline constexpr char operation[] = "pelmor_library_root_operation_v1";
}  // namespace library_root_key

// Steps of a move, for callers that watch its progress.
namespace library_root_step {
// The record says "copying"; nothing is copied yet.
inline constexpr char copying[] = "copying";
// One more file is copied (called on the worker that copies).
inline constexpr char fileCopied[] = "file_copied";
// The record says "copied": the copy is verified, the paths are not rewritten yet.
inline constexpr char copied[] = "copied";
}  // namespace library_root_step

struct LibraryRootServiceOptions {
  // None: $HOME when it is set.
  std::optional<QString> homeDirectory;
  // Held for the whole of a change; none: changes are not admitted against running work.
  core::ProcessWorkAdmissionGate* gate = nullptr;
  std::function<void(const QString& step)> onStep;
  // Called once a root has been confirmed where none was, or the same one again.
  std::function<void()> onConfirmed;
};

class LibraryRootService final {
 public:
  explicit LibraryRootService(database::AppDatabase& db, LibraryRootServiceOptions options = {});
  ~LibraryRootService();
  LibraryRootService(const LibraryRootService&) = delete;
  LibraryRootService& operator=(const LibraryRootService&) = delete;

  // The stored identity of the confirmed root, exactly as stored.
  QCoro::Task<core::Result<std::optional<QString>>> confirmedRoot();
  // Whether `root` is the confirmed root and no change is under way. Brings assets marked
  // "detached" back to "available" or "missing" first (unless a change is under way).
  QCoro::Task<core::Result<bool>> isConfirmed(QString root);
  QCoro::Task<core::Result<void>> confirm(QString root);
  // `moveLibrary`: copy the library into `newRoot` and point the stored paths there; otherwise
  // start empty there. Refused while process work runs.
  QCoro::Task<core::Result<void>> changeRoot(bool moveLibrary, QString newRoot);

  // The trimmed path made absolute and normalised textually (links are not resolved).
  static QString identity(const QString& path);

 private:
  struct ChangeRecord;

  QCoro::Task<void> confirmNow(QString root);
  QCoro::Task<void> changeNow(bool moveLibrary, QString newRoot);
  QCoro::Task<void> moveLibrary(QString oldRoot, QString target);
  QCoro::Task<void> startEmpty(QString oldRoot, QString target);
  QCoro::Task<void> resume(QString recordText, QString target);
  QCoro::Task<void> copyAndVerify(QString source, QString target);
  QCoro::Task<void> rewriteRootPaths(QString oldRoot, QString newRoot, bool oldRootGone);
  QCoro::Task<void> ensureNoNonTerminalDownloads(QString oldRoot, QString newRoot);
  QCoro::Task<void> verifyWritable(QString folder);
  // Brings "detached" assets back to "available" or "missing"; one run at a time, shared.
  QCoro::Task<void> refreshDetached();
  QCoro::Task<void> refreshAvailability(QStringList assetIds, QStringList files);
  QCoro::Task<void> storeRecord(const ChangeRecord& record);
  QCoro::Task<void> clearRecord();
  QCoro::Task<std::optional<QString>> setting(const char* key);
  QCoro::Task<void> store(const char* key, QString value);
  QCoro::Task<qint64> rowCount(const char* table);
  void ensureSafeDestination(const std::optional<QString>& currentRoot, const QString& target) const;
  void step(const char* name) const;

  database::AppDatabase& db_;
  std::optional<QString> home_;
  core::ProcessWorkAdmissionGate* gate_;
  std::function<void(const QString&)> onStep_;
  std::function<void()> onConfirmed_;
  std::shared_ptr<database::detail::OnceLatch> detachedRefresh_;
};

}  // namespace app::library
