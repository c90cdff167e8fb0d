// The crash-safe journal of a media-output workspace, read back after a restart: revisions found
// on disk (the input, split at record separators, 0x1e; "@DIR@" stands for the workspace) beside
// the downloaded file they name. A damaged or edited journal is refused, never trusted, and nothing
// is written outside the workspace and the destination.
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/plan/media_checkpoint_outcome.h"
#include "features/media_output/public/plan/media_source_bundle.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

#include <QtCore/QDir>

namespace app::fuzz::media_checkpoint {

// The downloaded file of the seeds' journals.
QByteArray clipBytes() { return QByteArray(1000, 'v'); }

}  // namespace app::fuzz::media_checkpoint

APP_FUZZ_TARGET(media_checkpoint) {
  using app::media_output::MediaOutputCheckpoint;
  const QString root = app::fuzz::freshFolder();
  const QString workspace = root + QStringLiteral("/ws");
  const QString state = workspace + QLatin1Char('/') + QLatin1String(MediaOutputCheckpoint::kStateDirectoryName);
  const QString destination = root + QStringLiteral("/out");
  if (!QDir().mkpath(state) || !QDir().mkpath(destination)) return 0;
  if (!app::fuzz::writeFile(workspace + QStringLiteral("/clip.mp4"), app::fuzz::media_checkpoint::clipBytes())) return 0;
  QByteArray input = app::fuzz::bytesOf(data, size);
  input.replace("@DIR@", workspace.toUtf8());
  const QList<QByteArray> revisions = input.split('\x1e');
  for (qsizetype i = 0; i < revisions.size() && i < MediaOutputCheckpoint::kMaxRevisionFiles; ++i) {
    if (!app::fuzz::writeFile(state + QStringLiteral("/%1.json").arg(i, 4, 10, QLatin1Char('0')), revisions[i])) return 0;
  }
  const auto run = app::fuzz::waitFor(MediaOutputCheckpoint::withLease(
      workspace, 7, [destination](MediaOutputCheckpoint checkpoint) -> QCoro::Task<app::core::Result<void>> {
        const bool readable = (co_await checkpoint.currentDocument()).isSuccess();
        (void)co_await checkpoint.recover(destination);
        // The other readers refuse a journal the document read refused, each after reading it
        // whole again; they are asked only about journals that read.
        if (readable) {
          (void)co_await checkpoint.outcome();
          (void)co_await checkpoint.retentionState();
          (void)co_await checkpoint.writersConfirmedStopped();
        }
        co_return app::core::Result<void>::success();
      }));
  (void)run;
  const QStringList top = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  APP_FUZZ_PROMISE(top == (QStringList{QStringLiteral("out"), QStringLiteral("ws")}));
  return 0;
}
