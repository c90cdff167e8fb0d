#include "features/downloads/domain/services/disk_full_hint.h"

#include "core/desktop/disk_space_service.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/domain/download_error_code.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

QString diskFullStored(qint64 required, qint64 available, bool temporary, const QString& path) {
  desktop::DiskSpaceShortfall shortfall;
  shortfall.required = required;
  shortfall.available = available;
  shortfall.temporary = temporary;
  shortfall.path = path;
  return DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::diskFull, shortfall.toString());
}

TEST(DiskFullHintTest, NamesThePlaceAndTheFiguresOfAShortfall) {
  const QString work = QStringLiteral("/var/tmp/work dir");
  const QString videos = QStringLiteral("/home/user/Videos");
  const QString temporary = diskFullHintFor(diskFullStored(5LL << 30, 200LL << 20, true, work));
  const QString download = diskFullHintFor(diskFullStored(3LL << 30, 1LL << 30, false, videos));

  EXPECT_EQ(temporary, l10n::translate(QStringLiteral("home.insufficientSpaceTemporary"),
                                       {{QStringLiteral("location"), work},
                                        {QStringLiteral("available"), core::FileUtils::formatBytes(200LL << 20)},
                                        {QStringLiteral("required"), core::FileUtils::formatBytes(5LL << 30)}}));
  EXPECT_EQ(download, l10n::translate(QStringLiteral("home.insufficientSpaceDownload"),
                                      {{QStringLiteral("location"), videos},
                                       {QStringLiteral("available"), core::FileUtils::formatBytes(1LL << 30)},
                                       {QStringLiteral("required"), core::FileUtils::formatBytes(3LL << 30)}}));
  EXPECT_TRUE(temporary.contains(work)) << temporary.toStdString();
  EXPECT_TRUE(download.contains(core::FileUtils::formatBytes(3LL << 30))) << download.toStdString();
  EXPECT_NE(temporary, download);
}

TEST(DiskFullHintTest, WithoutTheDetailsTheGeneralHint) {
  const QString general = DownloadErrorCodeX::hint(DownloadErrorCode::diskFull);
  ASSERT_FALSE(general.isEmpty());
  for (const std::optional<QString>& text :
       {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("diskFull:")),
        std::optional<QString>(QStringLiteral("diskFull:No space left on device")),
        std::optional<QString>(diskFullStored(10, 1, false, QString())),
        // Figures beyond 64 bits are no shortfall this app wrote.
        std::optional<QString>(QStringLiteral("Not enough disk space for media processing (required=99999999999999999999, "
                                              "available=1, scope=download), path = '/x'"))}) {
    EXPECT_EQ(diskFullHintFor(text), general) << text.value_or(QStringLiteral("<none>")).toStdString();
  }
}

}  // namespace
}  // namespace app::downloads
