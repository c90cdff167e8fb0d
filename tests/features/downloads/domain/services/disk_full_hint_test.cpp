/*
 * Checks that a disk-full error saved as text can be turned back into a hint that names the folder
 * and the figures. The tests write the stored message through DiskSpaceShortfall and
 * DownloadErrorCodeX, then hand it to diskFullHintFor, so the written form and the parser are
 * tested together. Text without usable details must give the general disk-full hint instead.
 */
#include "features/downloads/public/domain/services/disk_full_hint.h"

#include "core/desktop/disk_space_service.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/records/download_error_code.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Builds the input by the round trip's writing side instead of spelling the message out, so a
// change in the shortfall's text that the parser does not follow breaks the tests. Sizes are in
// bytes.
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
  // Shifting by 20 gives mebibytes and by 30 gibibytes, so 200LL << 20 is shown as "200 MB" and
  // 5LL << 30 as "5.0 GB". The LL is needed because 5 << 30 does not fit in a 32-bit int. The
  // space in the path checks that parsing does not stop at a blank.
  const QString temporary = diskFullHintFor(diskFullStored(5LL << 30, 200LL << 20, true, work));
  const QString download = diskFullHintFor(diskFullStored(3LL << 30, 1LL << 30, false, videos));

  // The disk is named by the folder that was short, with rounded figures.
  EXPECT_EQ(temporary, l10n::translate(QStringLiteral("home.notEnoughSpaceOnDisk"),
                                       {{QStringLiteral("location"), work},
                                        {QStringLiteral("available"), QStringLiteral("200 MB")},
                                        {QStringLiteral("required"), QStringLiteral("5.0 GB")}}));
  EXPECT_EQ(download, l10n::translate(QStringLiteral("home.notEnoughSpaceOnDisk"),
                                      {{QStringLiteral("location"), videos},
                                       {QStringLiteral("available"), QStringLiteral("1.0 GB")},
                                       {QStringLiteral("required"), QStringLiteral("3.0 GB")}}));
  // Compares against literal English text, so it also covers the wording and the home folder
  // shortened to "~", which the translate() comparisons above would not reveal.
  EXPECT_EQ(diskFullHintFor(diskFullStored(203LL << 20, 180LL << 20, false, QDir::homePath() + QStringLiteral("/Downloads"))),
            QStringLiteral("Not enough space on the disk of ~/Downloads: 180 MB free, about 203 MB needed"));
  EXPECT_TRUE(temporary.contains(work)) << temporary.toStdString();
  EXPECT_TRUE(download.contains(QStringLiteral("3.0 GB"))) << download.toStdString();
  EXPECT_NE(temporary, download);
}

TEST(DiskFullHintTest, WithoutTheDetailsTheGeneralHint) {
  const QString general = DownloadErrorCodeX::hint(DownloadErrorCode::diskFull);
  // If the general hint were empty, the comparisons below could pass on two empty strings.
  ASSERT_FALSE(general.isEmpty());
  // Covers absent and empty text, the bare code, a code with a foreign system message, and a
  // shortfall whose figures are fine but whose path is empty. A hint that cannot name a place is
  // not worth its figures, so that last one is general too.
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
