/*
 * Checks the two texts made from an import report: a notice in the current language and a log
 * entry in fixed English. The notice gives the number of added files, then the skipped ones
 * counted by reason, then a few failed files by name; the log keeps full paths and whole errors.
 * Reports are built by hand, so no file is copied. The language belongs to the process, so each
 * test that changes it depends on the fixture to set English again.
 */
#include "features/library/ui/library_import_notice.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/l10n/localization_layer.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/data/library_import_service.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace app::library {
namespace {

using Reason = LibraryImportSkipReason;

// Paths are numbered in the order of the reasons, /in/entry0, /in/entry1 and so on, and carry no
// error. The log tests rely on that numbering.
LibraryImportReport reportOf(int imported, const QList<Reason>& reasons) {
  LibraryImportReport report;
  report.importedCount = imported;
  int n = 0;
  for (const Reason reason : reasons) report.skipped.append({QStringLiteral("/in/entry%1").arg(n++), reason});
  return report;
}

class LibraryImportNoticeTest : public ::testing::Test {
 protected:
  // The localization layer is a single shared instance, so a language left behind would reach
  // whatever test runs next in the process.
  void TearDown() override { l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")); }
};

// The reasons come counted, in one fixed order whatever order they were met in, each plural in the
// language's own forms.
TEST_F(LibraryImportNoticeTest, CountsWhatStayedBehindByReason) {
  // The totals are sums over the reasons: 5 links and 21 missing files make 26 in Russian, where
  // 21 takes the singular form and 5 and 26 the plural one. The Japanese case meets the missing
  // file first, yet the broken link is listed first. With nothing skipped the notice is a single
  // line.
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
    // The test stops if a language does not load, since the comparison would then run against the
    // texts of another one.
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QLatin1String(c.language)));
    EXPECT_EQ(libraryImportNotice(c.report), c.expected) << c.language << ": " << c.expected.toStdString();
  }
}

// Files that failed are named with why, in the language, a few of them and then a count; the log
// keeps the whole error.
TEST_F(LibraryImportNoticeTest, FilesThatFailedAreNamedWithTheirReason) {
  const auto failedWith = [](const QString& path, core::ExceptionPtr error) {
    return LibraryImportSkip{path, Reason::failed, std::move(error)};
  };
  // The error's own path, /lib/x, differs from the skipped file's, so the expected texts show that
  // the notice takes its name from the skipped entry.
  const auto osError = [](int code) {
    return std::make_shared<core::FileSystemException>(QStringLiteral("Cannot create file"), QStringLiteral("/lib/x"),
                                                       core::OsError::fromErrno(code));
  };
  LibraryImportReport report;
  report.importedCount = 39;
  report.skipped = {failedWith(QStringLiteral("/in/a very long name.mp4"), osError(ENAMETOOLONG))};
  EXPECT_EQ(libraryImportNotice(report),
            QStringLiteral("39 files added to the library\n1 item was not imported: 1 file that could not be copied\n"
                           "a very long name.mp4: File name too long"));
  // The 40 is 39 imported and 1 skipped. Unlike the notice, the log gives the full source path and
  // the error's complete text.
  EXPECT_EQ(libraryImportSkipLog(report),
            QStringLiteral("Library import skipped 1 of 40 entries:\nfailed: /in/a very long name.mp4 (") +
                osError(ENAMETOOLONG)->toString() + QLatin1Char(')'));

  // Five skipped entries of which four failed: three are named and the fourth falls into the
  // closing count. The link is counted among the reasons but gets no line of its own. One failure
  // is a validation error instead of a system error, and it too gets a translated reason.
  report.importedCount = 2;
  report.skipped = {failedWith(QStringLiteral("/in/one.mp4"), osError(EACCES)),
                    {QStringLiteral("/in/link.mp4"), Reason::symbolicLink, {}},
                    failedWith(QStringLiteral("/in/two.mp4"),
                               std::make_shared<core::ValidationException>(
                                   QString::fromLatin1(LibraryPathPolicy::kTooLongMessage))),
                    failedWith(QStringLiteral("/in/three.mp4"), osError(ENOSPC)),
                    failedWith(QStringLiteral("/in/four.mp4"), osError(EIO))};
  // The errors were created before German is loaded, so their reasons must be translated when the
  // notice is made.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("de")));
  EXPECT_EQ(libraryImportNotice(report),
            QStringLiteral("2 Dateien zur Bibliothek hinzugefügt\n"
                           "5 Elemente wurden nicht importiert: 4 Dateien, die nicht kopiert werden konnten, "
                           "1 Verknüpfung\n"
                           "one.mp4: Zugriff verweigert\ntwo.mp4: Dateiname zu lang\n"
                           "three.mp4: Nicht genügend Speicherplatz\nund 1 weitere"));
}

// The log names every skipped entry with its reason, up to the bound, then counts the rest.
TEST_F(LibraryImportNoticeTest, TheLogNamesTheSkippedEntriesWithinABound) {
  // With nothing skipped there is no log entry, not even a heading.
  EXPECT_TRUE(libraryImportSkipLog(reportOf(4, {})).isEmpty());
  const LibraryImportReport report = reportOf(2, {Reason::brokenLink, Reason::notAFile, Reason::missing});
  EXPECT_EQ(libraryImportSkipLog(report),
            QStringLiteral("Library import skipped 3 of 5 entries:\n"
                           "broken link: /in/entry0\nnot a file: /in/entry1\nmissing: /in/entry2"));
  // The bound limits the entries named, not the totals: one is written out, the other two are
  // counted, and the heading still says 3 of 5.
  EXPECT_EQ(libraryImportSkipLog(report, 1),
            QStringLiteral("Library import skipped 3 of 5 entries:\nbroken link: /in/entry0\nand 2 more"));
}

}  // namespace
}  // namespace app::library
