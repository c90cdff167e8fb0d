#include "features/library/ui/library_import_notice.h"

#include "features/library/data/library_import_service.h"
#include "features/library/ui/library_workspace_text.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace app::library {

namespace {

// The order the reasons are named in, with the plural text of each.
constexpr std::array<std::pair<LibraryImportSkipReason, const char*>, 4> kImportSkipTexts{{
    {LibraryImportSkipReason::symbolicLink, "skippedLinks"},
    {LibraryImportSkipReason::brokenLink, "skippedBrokenLinks"},
    {LibraryImportSkipReason::notAFile, "skippedNotFiles"},
    {LibraryImportSkipReason::missing, "skippedMissing"},
}};

QLatin1String importSkipName(LibraryImportSkipReason reason) {
  switch (reason) {
    case LibraryImportSkipReason::symbolicLink: return QLatin1String("link");
    case LibraryImportSkipReason::brokenLink: return QLatin1String("broken link");
    case LibraryImportSkipReason::notAFile: return QLatin1String("not a file");
    case LibraryImportSkipReason::missing: return QLatin1String("missing");
  }
  return QLatin1String("skipped");
}

}  // namespace

QString libraryImportNotice(const LibraryImportReport& report) {
  const QString added = _lxp("filesAddedToLibrary", report.importedCount);
  if (report.skipped.isEmpty()) return added;
  QStringList reasons;
  for (const auto& [reason, key] : kImportSkipTexts) {
    qint64 count = 0;
    for (const LibraryImportSkip& skip : report.skipped) count += skip.reason == reason ? 1 : 0;
    if (count > 0) reasons.append(_lxp(key, count));
  }
  const QString skipped = _lxp("itemsNotImported", report.skipped.size(),
                               {{QStringLiteral("reasons"), reasons.join(_lx("skipReasonSeparator"))}});
  return added + QLatin1Char('\n') + skipped;
}

QString libraryImportSkipLog(const LibraryImportReport& report, int maxNames) {
  if (report.skipped.isEmpty()) return {};
  QStringList lines{QStringLiteral("Library import skipped %1 of %2 entries:")
                        .arg(report.skipped.size())
                        .arg(report.skipped.size() + report.importedCount)};
  const qsizetype shown = std::min<qsizetype>(report.skipped.size(), std::max(0, maxNames));
  for (qsizetype i = 0; i < shown; ++i) {
    const LibraryImportSkip& skip = report.skipped.at(i);
    lines.append(QString(importSkipName(skip.reason)) + QStringLiteral(": ") + skip.path);
  }
  if (shown < report.skipped.size()) lines.append(QStringLiteral("and %1 more").arg(report.skipped.size() - shown));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace app::library
