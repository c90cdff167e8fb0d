// The journal of failed YouTube attempts in a download's temporary folder, with an interrupted
// append beside it. "@DIR@" in the input stands for that folder, so that stored receipts from
// real runs read as receipts of this folder; a line "@@STAGING@@" starts the staging file.
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

#include <QtCore/QDir>

APP_FUZZ_TARGET(recovery_receipt) {
  using app::engines::YouTubeRecoveryReceipt;
  const QString folder = app::fuzz::freshFolder();
  QByteArray input = app::fuzz::bytesOf(data, size);
  input.replace("@DIR@", folder.toUtf8());
  const qsizetype split = input.indexOf("\n@@STAGING@@\n");
  const QByteArray receipt = split < 0 ? input : input.left(split);
  if (!app::fuzz::writeFile(folder + QLatin1Char('/') + YouTubeRecoveryReceipt::fileName(), receipt)) return 0;
  if (split >= 0 &&
      !app::fuzz::writeFile(folder + QLatin1Char('/') + YouTubeRecoveryReceipt::stagingFilePrefix() + QStringLiteral("1"),
                            input.mid(split + 13)))
    return 0;
  const std::optional<YouTubeRecoveryReceipt> read = app::fuzz::waitFor(YouTubeRecoveryReceipt::read(folder));
  if (!read) return 0;
  APP_FUZZ_PROMISE(read->attempts().size() <= YouTubeRecoveryReceipt::kMaxAttempts);
  for (const auto& attempt : read->attempts()) {
    for (const auto& checkpoint : attempt.checkpoints()) {
      APP_FUZZ_PROMISE(app::engines::isSafeRelativePath(checkpoint.workingRelativePath()));
      APP_FUZZ_PROMISE(app::engines::isSafeRelativePath(checkpoint.checkpointRelativePath()));
    }
  }
  (void)read->hasFailedHlsFallback();
  (void)read->canRefreshLocatorForAuthMode(QStringLiteral("anonymous"));
  // What reads is written back to a receipt that reads equal.
  const std::string written = read->toJson().dump();
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  if (!app::fuzz::writeFile(folder + QLatin1Char('/') + YouTubeRecoveryReceipt::fileName(),
                            QByteArray::fromStdString(written)))
    return 0;
  const std::optional<YouTubeRecoveryReceipt> again = app::fuzz::waitFor(YouTubeRecoveryReceipt::read(folder));
  APP_FUZZ_PROMISE(again.has_value());
  if (again) APP_FUZZ_PROMISE(*again == *read);
  return 0;
}
