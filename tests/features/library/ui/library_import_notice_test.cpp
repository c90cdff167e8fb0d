#include "features/library/ui/library_import_notice.h"

#include "core/l10n/localization_layer.h"
#include "features/library/data/library_import_service.h"

#include <gtest/gtest.h>

namespace app::library {
namespace {

using Reason = LibraryImportSkipReason;

LibraryImportReport reportOf(int imported, const QList<Reason>& reasons) {
  LibraryImportReport report;
  report.importedCount = imported;
  int n = 0;
  for (const Reason reason : reasons) report.skipped.append({QStringLiteral("/in/entry%1").arg(n++), reason});
  return report;
}

class LibraryImportNoticeTest : public ::testing::Test {
 protected:
  void TearDown() override { l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")); }
};

// The reasons come counted, in one fixed order whatever order they were met in, each plural in the
// language's own forms.
TEST_F(LibraryImportNoticeTest, CountsWhatStayedBehindByReason) {
  const struct {
    const char* language;
    LibraryImportReport report;
    QString expected;
  } cases[] = {
      {"en", reportOf(2, {}), QStringLiteral("2 files added to the library")},
      {"en", reportOf(1, {Reason::symbolicLink}), QStringLiteral("1 file added to the library\n1 item was not imported: 1 link")},
      {"en",
       reportOf(0, {Reason::missing, Reason::symbolicLink, Reason::brokenLink, Reason::symbolicLink, Reason::notAFile}),
       QStringLiteral("0 files added to the library\n"
                      "5 items were not imported: 2 links, 1 broken link, 1 folder or special file, 1 missing file")},
      {"en", reportOf(3, {Reason::missing, Reason::missing}),
       QStringLiteral("3 files added to the library\n2 items were not imported: 2 missing files")},
      {"ru",
       reportOf(3, QList<Reason>(5, Reason::symbolicLink) + QList<Reason>(21, Reason::missing)),
       QStringLiteral("3 файла добавлены в библиотеку\n"
                      "26 элементов не импортированы: 5 ссылок, 21 отсутствующий файл")},
      {"ja", reportOf(1, {Reason::missing, Reason::brokenLink}),
       QStringLiteral("1 件のファイルをライブラリに追加しました\n"
                      "2 件の項目を取り込めませんでした: 壊れたリンク 1 件、見つからないファイル 1 件")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QLatin1String(c.language)));
    EXPECT_EQ(libraryImportNotice(c.report), c.expected) << c.language << ": " << c.expected.toStdString();
  }
}

// The log names every skipped entry with its reason, up to the bound, then counts the rest.
TEST_F(LibraryImportNoticeTest, TheLogNamesTheSkippedEntriesWithinABound) {
  EXPECT_TRUE(libraryImportSkipLog(reportOf(4, {})).isEmpty());
  const LibraryImportReport report = reportOf(2, {Reason::brokenLink, Reason::notAFile, Reason::missing});
  EXPECT_EQ(libraryImportSkipLog(report),
            QStringLiteral("Library import skipped 3 of 5 entries:\n"
                           "broken link: /in/entry0\nnot a file: /in/entry1\nmissing: /in/entry2"));
  EXPECT_EQ(libraryImportSkipLog(report, 1),
            QStringLiteral("Library import skipped 3 of 5 entries:\nbroken link: /in/entry0\nand 2 more"));
}

}  // namespace
}  // namespace app::library
