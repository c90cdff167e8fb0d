// The journal of moving a finished YouTube download into the output folder. "@DIR@" in the input
// stands for the temporary folder it is read from; a line "@@STAGING@@" starts the staging file of
// an interrupted write. No path of a receipt that reads leaves its folder.
#include "features/engines/public/youtube/youtube_promotion_receipt.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

#include <QtCore/QDir>

APP_FUZZ_TARGET(promotion_receipt) {
  using app::engines::YouTubePromotionReceipt;
  const QString folder = app::fuzz::freshFolder() + QStringLiteral("/temp");
  QDir().mkpath(folder);
  QByteArray input = app::fuzz::bytesOf(data, size);
  input.replace("@DIR@", folder.toUtf8());
  const qsizetype split = input.indexOf("\n@@STAGING@@\n");
  if (!app::fuzz::writeFile(folder + QLatin1Char('/') + QLatin1String(YouTubePromotionReceipt::kFileName),
                            split < 0 ? input : input.left(split)))
    return 0;
  if (split >= 0 && !app::fuzz::writeFile(folder + QLatin1Char('/') + QLatin1String(YouTubePromotionReceipt::kStagingFileName),
                                          input.mid(split + 13)))
    return 0;
  const std::optional<YouTubePromotionReceipt> read = app::fuzz::waitFor(YouTubePromotionReceipt::read(folder));
  if (!read) return 0;
  APP_FUZZ_PROMISE(read->entries.size() <= YouTubePromotionReceipt::kMaxEntries);
  for (const auto& entry : read->entries) {
    APP_FUZZ_PROMISE(YouTubePromotionReceipt::_isSafeRelativePath(entry.sourceRelativePath));
    APP_FUZZ_PROMISE(YouTubePromotionReceipt::_isSafeRelativePath(entry.destinationRelativePath));
  }
  return 0;
}
