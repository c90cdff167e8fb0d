/*
 * Places the verified outputs of a checkpoint's workspace in the save folder and answers their
 * paths with the weakest way used. A delivery already finished only has its paths worked out
 * again. A new one with both folders on one device places the files first and records them once,
 * while the others announce their names through beginDelivery before a file is published. Both
 * publishing routes go through deliveryPublish, where a taken name is a success without a value,
 * so that the caller can try the next number. Both end in deliveryRecord, which must come after
 * the last file is placed because it flushes or defers those paths.
 */
#include "features/engines/ytdlp/ytdlp_output_delivery.h"

#include "core/backend/engine_kill_switches.h"
#include "core/database/database_errors.h"
#include "core/files/file_system_exception.h"
#include "core/files/publishing.h"
#include "core/files/write_back.h"
#include "features/engines/ytdlp/ytdlp_run_delivery.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <cerrno>
#include <sys/stat.h>

namespace app::engines {
namespace {

// Limit on the numbers tried for one output; the publishing loops answer EEXIST when they reach
// it.
constexpr int kDeliveryMaxNumbers = 10000;

// Tells a name lost to another file from a real failure. Another exception type, or none at all,
// makes the cast yield null and the answer false.
bool deliveryNameTaken(const core::ExceptionPtr& error) {
  const auto* fileError = dynamic_cast<const core::FileSystemException*>(error.get());
  return fileError && fileError->errorCode() == EEXIST;
}

// lstat does not follow links, so a dangling symbolic link also counts as taken. An lstat that
// fails for another reason reads as free, which is tolerable because publishing never replaces a
// file and so has the last word.
bool deliveryExists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// "name (2).ext" back to "name.ext".
QString unnumberedFileName(const QString& fileName) {
  // "clip (3).mp4" gives "clip" and ".mp4", joined to "clip.mp4". At most one extension may follow
  // the number, so "clip (3).tar.gz" does not match and comes back unchanged.
  static const QRegularExpression numbered(QStringLiteral("^(.+) \\(\\d+\\)(\\.[^.]*)?$"));
  const QRegularExpressionMatch match = numbered.match(fileName);
  return match.hasMatch() ? match.captured(1) + match.captured(2) : fileName;
}

// Copies into a staging file beside the target, then publishes it without replacement.
core::Result<void> deliveryCopyNow(const QString& source, const QString& target) {
  // The staging path is built from the target's own folder, which keeps the final publish on one
  // file system.
  const QString staging = core::transferStagingPath(QFileInfo(target).absolutePath());
  QFile in(source);
  QFile out(staging);
  // The source is opened first, so an unreadable one fails before a staging file exists.
  if (!in.open(QIODevice::ReadOnly)) {
    return core::Result<void>::failure(core::FileSystemException(QStringLiteral("Could not read the verified output"), source));
  }
  // NewOnly refuses a staging file that is already there, so a failure here removes nothing: such
  // a file would not be this call's own.
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    return core::Result<void>::failure(core::FileSystemException(QStringLiteral("Could not create the delivery copy"), staging));
  }
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  while (true) {
    // A negative count is a read error and zero is the end. A short write counts as a failure too,
    // since it would leave the copy incomplete.
    const qint64 read = in.read(buffer.data(), buffer.size());
    if (read < 0 || (read > 0 && out.write(buffer.constData(), read) != read)) {
      out.close();
      QFile::remove(staging);
      return core::Result<void>::failure(core::FileSystemException(QStringLiteral("Could not copy the verified output"), target,
                                                                   core::OsError::fromErrno(errno ? errno : EIO)));
    }
    if (read == 0) break;
  }
  // The copy reaches the disk with the delivery's last record, off the caller's path.
  if (!out.flush()) {
    out.close();
    QFile::remove(staging);
    return core::Result<void>::failure(core::FileSystemException(QStringLiteral("Could not copy the verified output"), target,
                                                                 core::OsError::fromErrno(errno ? errno : EIO)));
  }
  // Closed before it gets its final name, so that nobody finds a file under that name which is
  // still being written.
  out.close();
  core::FsOps& ops = core::FsOps::system();
  core::Result<void> published = core::publishWithoutReplacementNow(ops, staging, target);
  // A name taken in the meantime also drops the staging copy. The error goes back to
  // deliveryPublish, which tells EEXIST apart, and a retry under another name copies the source
  // again.
  if (published.isFailure()) QFile::remove(staging);
  return published;
}

// One output to its final name: the way it took, or nothing when the name is taken.
QCoro::Task<core::Result<std::optional<QString>>> deliveryPublish(QString source, QString target) {
  using R = core::Result<std::optional<QString>>;
  // The backend's kill switch leaves only the copy.
  if (!backend::EngineKillSwitches::linkDeliveryOff()) {
    // Three results are possible: a failure (EEXIST meaning a taken name), a success with the way
    // used, or a success without one, which falls through to the copy.
    core::Result<std::optional<core::DeliveryWay>> placed = co_await core::cloneOrLinkFileWithoutReplacement(source, target);
    if (placed.isFailure()) {
      if (deliveryNameTaken(placed.exceptionOrNull())) co_return R::success(std::nullopt);
      co_return R::failure(placed.exceptionOrNull());
    }
    if (const std::optional<core::DeliveryWay> way = placed.dataOrThrow()) {
      co_return R::success(core::deliveryWayName(*way));
    }
  }
  // The copy blocks on disk work, so it runs on a thread pool thread while the coroutine waits.
  // The lambda owns its two paths.
  const core::Result<void> copied = co_await QtConcurrent::run([source, target] { return deliveryCopyNow(source, target); });
  if (copied.isFailure()) {
    if (deliveryNameTaken(copied.exceptionOrNull())) co_return R::success(std::nullopt);
    co_return R::failure(copied.exceptionOrNull());
  }
  co_return R::success(QStringLiteral("copy"));
}

// Whether both folders lie on one file system, so that a link can place a file.
bool deliverySameDevice(const QString& a, const QString& b) {
  struct stat left {};
  struct stat right {};
  // stat follows links, so a save folder that is a link to another disk is judged by where it
  // leads. If either call fails the answer is false and the delivery takes the announced route.
  return ::stat(QFile::encodeName(a).constData(), &left) == 0 && ::stat(QFile::encodeName(b).constData(), &right) == 0 &&
         left.st_dev == right.st_dev;
}

// Only a hard link to the source passes, as a clone or copy has an inode of its own. The target is
// read with lstat, so a symbolic link pointing at the source is not mistaken for a delivered file.
bool deliverySameFile(const QString& a, const QString& b) {
  struct stat left {};
  struct stat right {};
  return ::stat(QFile::encodeName(a).constData(), &left) == 0 && ::lstat(QFile::encodeName(b).constData(), &right) == 0 &&
         S_ISREG(right.st_mode) && left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

// The delivery's last record: left to the lease's end, or flushed and written now.
QCoro::Task<core::Result<void>> deliveryRecord(media_output::MediaOutputCheckpoint checkpoint, QString saveFolder, QStringList names,
                                               QStringList paths, bool announced, YtDlpDeliveryRecord record) {
  // Success here means only that the checkpoint took the work over; no flush result can be
  // reported from this branch.
  if (record == YtDlpDeliveryRecord::afterLease) {
    checkpoint.deferDurableDelivery(saveFolder, names, paths, announced);
    co_return core::Result<void>::success();
  }
  // Files and folder are flushed before the journal is written, so that it does not call a file
  // delivered whose bytes or name could still be lost.
  const int flushError = co_await core::flushToDiskBatched(paths, {saveFolder});
  if (flushError != 0) {
    co_return core::Result<void>::failure(core::FileSystemException(QStringLiteral("Cannot flush the delivered files"),
                                                                    saveFolder, core::OsError::fromErrno(flushError)));
  }
  // Announced names are already in the journal through beginDelivery, so confirming needs only the
  // folder. Otherwise the names are passed to it here for the first time.
  co_return announced ? co_await checkpoint.confirmDelivered(saveFolder) : co_await checkpoint.recordDelivered(saveFolder, names);
}

}  // namespace

// Goes from cheap checks to costly ones: file type, inode, size, then the bytes in 1 MiB pieces. A
// missing or unreadable file gives false, and so does a target that is a symbolic link.
bool holdsSameContent(const QString& source, const QString& target) {
  struct stat a {};
  struct stat b {};
  if (::stat(QFile::encodeName(source).constData(), &a) != 0 || ::lstat(QFile::encodeName(target).constData(), &b) != 0) {
    return false;
  }
  if (!S_ISREG(b.st_mode)) return false;
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  if (a.st_size != b.st_size) return false;
  QFile left(source);
  QFile right(target);
  if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly)) return false;
  while (!left.atEnd()) {
    if (left.read(1 << 20) != right.read(1 << 20)) return false;
  }
  // Catches a target that grew after the sizes were compared.
  return right.atEnd();
}

// For a delivery not yet announced, plannedNames must match the outputs one to one by position. An
// announced or finished one takes its names from the outputs and does not look at plannedNames.
QCoro::Task<core::Result<YtDlpDeliveredFiles>> deliverCheckpointOutputs(media_output::MediaOutputCheckpoint checkpoint, QString saveFolder,
                                                                        QStringList plannedNames, YtDlpDeliveryRecord record) {
  using R = core::Result<YtDlpDeliveredFiles>;
  if (!QFileInfo(saveFolder).isDir()) {
    co_return R::failure(core::FileSystemException(QStringLiteral("The save folder does not exist"), saveFolder,
                                                   core::OsError::fromErrno(ENOENT)));
  }
  core::Result<QList<media_output::MediaCheckpointOutput>> listed = co_await checkpoint.outputs(saveFolder);
  if (listed.isFailure()) co_return R::failure(listed.exceptionOrNull());
  const QList<media_output::MediaCheckpointOutput> outputs = listed.dataOrThrow();
  const QDir workspace(checkpoint.workspace());
  const QDir folder(saveFolder);

  // A finished delivery (its files checked by the journal's recovery) only answers its files.
  if (co_await checkpoint.recordsFinishedDelivery()) {
    YtDlpDeliveredFiles finished;
    // A fixed answer: the way the earlier run used is not read back.
    finished.way = QStringLiteral("clone");
    for (const media_output::MediaCheckpointOutput& output : outputs) finished.paths.append(folder.filePath(output.finalName.value_or(output.name)));
    co_return R::success(std::move(finished));
  }

  // A delivery announced before keeps its names; a new one takes the planned names, numbered
  // past the files already in the folder.
  QStringList names;
  // beginDelivery receives the names of all outputs in one call, so the first output stands for
  // the rest. An empty list counts as not announced.
  const bool announced = !outputs.isEmpty() && outputs.first().finalName.has_value();
  if (!announced && deliverySameDevice(checkpoint.workspace(), saveFolder)) {
    if (plannedNames.size() != outputs.size()) {
      co_return R::failure(database::StateError(QStringLiteral("The planned names do not match the verified outputs")));
    }
    // Links on the workspace's own disk: placed first and recorded once, in one journal write. A
    // redo after a stop finds a link it placed under the name it took (the same file, not merely
    // the same bytes: a user's own copy is never taken for the delivery).
    YtDlpDeliveredFiles delivered;
    // Starts at the best way and only moves to a higher rank, so one copy among several clones
    // makes the whole delivery answer "copy".
    delivered.way = QStringLiteral("clone");
    QSet<QString> chosen;
    for (int i = 0; i < outputs.size(); ++i) {
      const QString source = workspace.filePath(outputs[i].name);
      // Asked before publishing, because a link changes the source's own identity.
      const std::optional<QString> digest = co_await media_output::MediaOutputCheckpoint::provenDigestOf(source);
      QString name = plannedNames[i];
      for (int n = 1;; ++n) {
        const QString target = folder.filePath(name);
        // Names given out in this call are skipped before the disk is looked at, so two outputs
        // planned as "a.mp4" cannot end up sharing one path.
        if (!chosen.contains(name)) {
          // Accepts the name with nothing to publish; the reported way stays as it was.
          if (deliverySameFile(source, target)) break;
          if (!deliveryExists(target)) {
            core::Result<std::optional<QString>> published = co_await deliveryPublish(source, target);
            if (published.isFailure()) co_return R::failure(published.exceptionOrNull());
            if (const std::optional<QString> way = published.dataOrThrow()) {
              if (core::deliveryWayRank(*way) > core::deliveryWayRank(delivered.way)) delivered.way = *way;
              if (*way != QLatin1String("copy") && digest) {
                const QStringList same = *way == QLatin1String("link") ? QStringList{target, source} : QStringList{target};
                co_await media_output::MediaOutputCheckpoint::rememberProvenDigest(same, *digest);
              }
              break;
            }
          }
        }
        if (n >= kDeliveryMaxNumbers) {
          co_return R::failure(core::FileSystemException(QStringLiteral("No free file name in the save folder"), target,
                                                         core::OsError::fromErrno(EEXIST)));
        }
        // The number goes on the planned name, not on the last one tried, so suffixes do not pile
        // up.
        name = numberedFileName(plannedNames[i], n);
      }
      chosen.insert(name);
      names.append(name);
      delivered.paths.append(folder.filePath(name));
    }
    // The route's only journal step. After a stop before it, the links already placed are found
    // again by the same-file check above.
    core::Result<void> recorded = co_await deliveryRecord(checkpoint, saveFolder, names, delivered.paths, false, record);
    if (recorded.isFailure()) co_return R::failure(recorded.exceptionOrNull());
    co_return R::success(std::move(delivered));
  }
  if (announced) {
    for (const media_output::MediaCheckpointOutput& output : outputs) names.append(output.finalName.value_or(QString()));
  } else {
    if (plannedNames.size() != outputs.size()) {
      co_return R::failure(database::StateError(QStringLiteral("The planned names do not match the verified outputs")));
    }
    QSet<QString> chosen;
    for (const QString& planned : plannedNames) {
      QString name = planned;
      // At the limit the name may still be taken; publishing below notices that and goes on
      // numbering.
      for (int n = 1; (deliveryExists(folder.filePath(name)) || chosen.contains(name)) && n < kDeliveryMaxNumbers; ++n) {
        name = numberedFileName(planned, n);
      }
      chosen.insert(name);
      names.append(name);
    }
    // The whole set of names is announced while the folder is still untouched, so a failure here
    // leaves nothing to clean up.
    core::Result<void> begun = co_await checkpoint.beginDelivery(saveFolder, names);
    if (begun.isFailure()) co_return R::failure(begun.exceptionOrNull());
  }

  YtDlpDeliveredFiles delivered;
  delivered.way = QStringLiteral("clone");
  for (int i = 0; i < outputs.size(); ++i) {
    const QString source = workspace.filePath(outputs[i].name);
    const std::optional<QString> digest = co_await media_output::MediaOutputCheckpoint::provenDigestOf(source);
    for (int n = 1;; ++n) {
      const QString target = folder.filePath(names[i]);
      // After a stop, a file already published under its name is this delivery's own.
      if (announced && holdsSameContent(source, target)) break;
      core::Result<std::optional<QString>> published = co_await deliveryPublish(source, target);
      if (published.isFailure()) co_return R::failure(published.exceptionOrNull());
      if (const std::optional<QString> way = published.dataOrThrow()) {
        if (core::deliveryWayRank(*way) > core::deliveryWayRank(delivered.way)) delivered.way = *way;
        // A clone or link holds the verified bytes: its digest is known without reading it again
        // (for a link, the source's own identity changed with the new name).
        if (*way != QLatin1String("copy") && digest) {
          const QStringList same = *way == QLatin1String("link") ? QStringList{target, source} : QStringList{target};
          co_await media_output::MediaOutputCheckpoint::rememberProvenDigest(same, *digest);
        }
        break;
      }
      // Taken meanwhile by another file: the next free name, announced before anything moves.
      if (n >= kDeliveryMaxNumbers) {
        co_return R::failure(core::FileSystemException(QStringLiteral("No free file name in the save folder"), target,
                                                       core::OsError::fromErrno(EEXIST)));
      }
      // An announced name may already carry a number. Without stripping it, "clip (2).mp4" would
      // get a second suffix.
      const QString base = announced ? unnumberedFileName(names[i]) : plannedNames[i];
      // The loop below also looks through names, since those of later outputs are announced but
      // not yet on disk. It advances the same n, so numbers found taken are not tried again.
      QString next = numberedFileName(base, n);
      while (deliveryExists(folder.filePath(next)) || names.contains(next)) next = numberedFileName(base, ++n);
      names[i] = next;
      core::Result<void> rebegun = co_await checkpoint.beginDelivery(saveFolder, names);
      if (rebegun.isFailure()) co_return R::failure(rebegun.exceptionOrNull());
    }
    delivered.paths.append(folder.filePath(names[i]));
  }
  core::Result<void> confirmed = co_await deliveryRecord(checkpoint, saveFolder, names, delivered.paths, true, record);
  if (confirmed.isFailure()) co_return R::failure(confirmed.exceptionOrNull());
  co_return R::success(std::move(delivered));
}

}  // namespace app::engines
