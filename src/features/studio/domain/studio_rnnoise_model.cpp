/*
 * Copies a model resource byte for byte to a fixed place under a support folder and answers with
 * its path, or with a failure carrying a message. The blocking file work sits in one function,
 * which the coroutine runs on a thread-pool thread. An identical file already in place is kept.
 */
#include "features/studio/domain/studio_rnnoise_model.h"

#include "core/errors/exception.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::studio {

namespace {

// A model is a few hundred kilobytes; anything far larger is no model.
constexpr qint64 kModelLimit = 16LL * 1024 * 1024;

core::Result<QString> placeModel(const QString& supportFolder, const QString& resource) {
  using Outcome = core::Result<QString>;
  const auto failed = [](const QString& why) { return Outcome::failure(std::make_shared<const core::PlainException>(why)); };
  QFile source(resource);
  if (!source.open(QIODevice::ReadOnly)) return failed(QStringLiteral("This build has no rnnoise model"));
  if (source.size() > kModelLimit) return failed(QStringLiteral("The rnnoise model is too large"));
  const QByteArray model = source.readAll();
  const QString folder = QDir(supportFolder).filePath(QStringLiteral("models"));
  if (!QDir().mkpath(folder)) return failed(QStringLiteral("Cannot create ") + folder);
  const QString target = QDir(folder).filePath(QStringLiteral("rnnoise.rnnn"));
  const QFileInfo present(target);
  // Only a regular file is opened: a FIFO in its place would block the reader.
  if (present.isFile() && !present.isSymLink() && present.size() == model.size()) {
    QFile existing(target);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == model) return Outcome::success(target);
  }
  // The target is left alone until the new bytes are written in full, so a write that fails
  // halfway costs nothing that stood there before.
  const QString part = target + QStringLiteral(".part");
  QFile::remove(part);
  QFile out(part);
  if (!out.open(QIODevice::WriteOnly) || out.write(model) != model.size() || !out.flush()) {
    QFile::remove(part);
    return failed(QStringLiteral("Cannot write ") + part);
  }
  out.close();
  // QFile::rename refuses an existing destination, so the old entry has to go first. isSymLink is
  // asked separately because exists follows links and is false for a dangling one. A link to a
  // folder is removed as a link, leaving the folder behind it untouched.
  if (present.exists() || present.isSymLink()) {
    if (present.isDir() && !present.isSymLink()) QDir(target).removeRecursively();
    else QFile::remove(target);
  }
  if (!QFile::rename(part, target)) {
    QFile::remove(part);
    return failed(QStringLiteral("Cannot place ") + target);
  }
  return Outcome::success(target);
}

}  // namespace

bool rnnoiseModelShipped(const QString& resource) { return QFileInfo(resource).isFile(); }

QCoro::Task<core::Result<QString>> rnnoiseModelPath(QString supportFolder, QString resource) {
  co_return co_await QtConcurrent::run([supportFolder, resource] { return placeModel(supportFolder, resource); });
}

}  // namespace app::studio
