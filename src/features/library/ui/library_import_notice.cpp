/*
 * Words the outcome of an import in two ways from one LibraryImportReport: a translated notice for
 * the user and an English text for the log. The notice groups the skipped entries by reason and
 * names a few failures; the log lists entries one by one in report order. Both read the report
 * without changing it.
 */
#include "features/library/ui/library_import_notice.h"

#include "features/library/data/library_import_service.h"
#include "features/library/ui/library_failure_reason.h"
#include "features/library/ui/library_workspace_text.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace app::library {

namespace {

// The order the reasons are named in, with the plural text of each.
constexpr std::array<std::pair<LibraryImportSkipReason, const char*>, 5> kImportSkipTexts{{
    {LibraryImportSkipReason::failed, "skippedFailed"},
    {LibraryImportSkipReason::symbolicLink, "skippedLinks"},
    {LibraryImportSkipReason::brokenLink, "skippedBrokenLinks"},
    {LibraryImportSkipReason::notAFile, "skippedNotFiles"},
    {LibraryImportSkipReason::missing, "skippedMissing"},
}};

// Files that failed are named in the notice itself, as the user has to act on each; beyond a few
// the rest are counted.
constexpr qsizetype kNamedFailures = 3;

// These fixed English words keep the log independent of the active language, unlike the catalogue
// keys of kImportSkipTexts.
QLatin1String importSkipName(LibraryImportSkipReason reason) {
  switch (reason) {
    case LibraryImportSkipReason::symbolicLink: return QLatin1String("link");
    case LibraryImportSkipReason::brokenLink: return QLatin1String("broken link");
    case LibraryImportSkipReason::notAFile: return QLatin1String("not a file");
    case LibraryImportSkipReason::missing: return QLatin1String("missing");
    case LibraryImportSkipReason::failed: return QLatin1String("failed");
  }
  return QLatin1String("skipped");
}

}  // namespace

QString libraryImportNotice(const LibraryImportReport& report) {
  const QString added = _lxp("filesAddedToLibrary", report.importedCount);
  if (report.skipped.isEmpty()) return added;
  QStringList reasons;
  // Walking the table rather than the skips fixes the order of the reasons, and a reason with no
  // entries is left out. Two missing files and one failed file give the failed text first, then
  // the missing text with 2.
  for (const auto& [reason, key] : kImportSkipTexts) {
    qint64 count = 0;
    for (const LibraryImportSkip& skip : report.skipped) count += skip.reason == reason ? 1 : 0;
    if (count > 0) reasons.append(_lxp(key, count));
  }
  QStringList lines{added, _lxp("itemsNotImported", report.skipped.size(),
                                 {{QStringLiteral("reasons"), reasons.join(_lx("skipReasonSeparator"))}})};
  qsizetype failed = 0;
  for (const LibraryImportSkip& skip : report.skipped) {
    if (skip.reason != LibraryImportSkipReason::failed) continue;
    // Counting goes on past the cap, as the total is needed below: with 5 failures, three are
    // named and the last line counts the other 2.
    if (++failed > kNamedFailures) continue;
    lines.append(_lx("skippedFailedName",
                     {{QStringLiteral("name"), QFileInfo(skip.path).fileName()},
                      {QStringLiteral("reason"), skip.error ? libraryFailureReason(*skip.error) : _lx("failureUnknown")}}));
  }
  if (failed > kNamedFailures) lines.append(_lxp("skippedFailedMore", failed - kNamedFailures));
  return lines.join(QLatin1Char('\n'));
}

QString libraryImportSkipLog(const LibraryImportReport& report, int maxNames) {
  if (report.skipped.isEmpty()) return {};
  QStringList lines{QStringLiteral("Library import skipped %1 of %2 entries:")
                        .arg(report.skipped.size())
                        .arg(report.skipped.size() + report.importedCount)};
  // A negative maxNames counts as 0, leaving the heading and the count of the rest. With 120
  // skipped entries and a limit of 100, 100 are listed and the last line says 20 more.
  const qsizetype shown = std::min<qsizetype>(report.skipped.size(), std::max(0, maxNames));
  for (qsizetype i = 0; i < shown; ++i) {
    const LibraryImportSkip& skip = report.skipped.at(i);
    QString line = QString(importSkipName(skip.reason)) + QStringLiteral(": ") + skip.path;
    if (skip.error) line += QStringLiteral(" (") + skip.error->toString() + QLatin1Char(')');
    lines.append(line);
  }
  if (shown < report.skipped.size()) lines.append(QStringLiteral("and %1 more").arg(report.skipped.size() - shown));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace app::library
