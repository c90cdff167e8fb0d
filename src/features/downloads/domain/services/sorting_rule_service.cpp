/*
 * Picks the sorting rule that fits a download and moves its file to the folder and name the rule
 * asks for. findMatchingRule chooses the rule; applyRule builds the name through applyRename and
 * bareFileName, then publishes the file without replacing another. Publishing and restoring share
 * publishAtFirstFree and differ in how many names it may try. When applyRule cannot carry out the
 * rule, it logs a warning and returns the source path instead of throwing.
 */
#include "features/downloads/public/domain/services/sorting_rule_service.h"

#include "core/files/file_placement.h"
#include "core/files/file_utils.h"
#include "core/files/publishing.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace app::downloads {

namespace {

// A template can repeat tokens without end; what is kept of a name is far shorter than this, so
// the expansion stops growing here instead of building megabytes.
constexpr qsizetype kSortingExpansionCap = 8192;
// A longer "extension" is part of the name, not an extension to keep whole.
constexpr int kSortingExtensionByteCap = 32;

// Looks at the entry itself, so a link whose target is gone still exists here. Any lstat failure,
// not just a missing entry, reads as absent.
bool sortingEntryExists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

SortingRuleService::SortingRuleService(PublishFile publishFile) : publishFile_(std::move(publishFile)) {
  // An empty function selects the default publisher, so callers need to pass one only to replace
  // that step.
  if (!publishFile_) {
    publishFile_ = [](QString source, QString target) {
      return core::publishFileWithoutReplacement(std::move(source), std::move(target));
    };
  }
}

QString SortingRuleService::extensionOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A dot in first place marks a hidden name, not an extension: ".config" has none, while
  // "a.tar.gz" has "gz". A name ending in a dot gives an empty text too.
  if (dot <= 0) return {};
  return fileName.mid(dot + 1);
}

// All conditions that are set must hold. An empty one is skipped, so a rule without conditions
// matches every download.
bool SortingRuleService::matchesRule(const DownloadEntity& download, const SortingRule& rule) const {
  const SortingCondition& condition = rule.condition;
  if (!condition.platform.isEmpty() && condition.platform.compare(download.platform, Qt::CaseInsensitive) != 0) {
    return false;
  }
  if (!condition.fileExtension.isEmpty()) {
    const QString extension = extensionOf(download.filename);
    // Compared without the dot and without regard to case: "mp4" matches "clip.MP4". A file
    // without an extension fails any extension condition.
    if (extension.isEmpty() || condition.fileExtension.compare(extension, Qt::CaseInsensitive) != 0) return false;
  }
  if (!condition.urlContains.isEmpty() && !download.browserUrl().contains(condition.urlContains, Qt::CaseInsensitive)) {
    return false;
  }
  return true;
}

std::optional<SortingRule> SortingRuleService::findMatchingRule(const DownloadEntity& download,
                                                                const QList<SortingRule>& rules) const {
  // Positions are sorted instead of the rules, which leaves the caller's list as it is and copies
  // only the rule returned.
  std::vector<qsizetype> positions(static_cast<size_t>(rules.size()));
  for (qsizetype i = 0; i < rules.size(); ++i) positions[static_cast<size_t>(i)] = i;
  // Stable: equal orders keep list order.
  std::stable_sort(positions.begin(), positions.end(),
                   [&rules](qsizetype a, qsizetype b) { return rules[a].order < rules[b].order; });
  for (const qsizetype position : positions) {
    const SortingRule& rule = rules[position];
    if (!rule.isEnabled) continue;
    // A rule that neither moves nor renames is passed over, so that it cannot hide a later one
    // that does.
    if (rule.destFolder.trimmed().isEmpty() && rule.renameTemplate.trimmed().isEmpty()) continue;
    if (matchesRule(download, rule)) return rule;
  }
  return std::nullopt;
}

QString SortingRuleService::formatDate(const QDateTime& time) {
  // An invalid time gives an empty text, and its token then vanishes from the name.
  return time.toString(QStringLiteral("yyyyMMdd"));
}

// Makes a value fit for use inside a file name, where a slash would otherwise split the path. Runs
// of white space, line breaks included, shrink to one space: "AC/DC:  Live" becomes "AC_DC_ Live".
QString SortingRuleService::sanitize(const QString& text) {
  static const QString refused = QStringLiteral("/\\:*?\"<>|");
  QString out;
  out.reserve(text.size());
  bool inSpace = false;
  for (const QChar c : text) {
    if (c.isSpace()) {
      if (!inSpace) out += QLatin1Char(' ');
      inSpace = true;
      continue;
    }
    inSpace = false;
    out += refused.contains(c) ? QLatin1Char('_') : c;
  }
  return out.trimmed();
}

// Joins stem and extension into one name within the byte limit. The extension is held apart so
// that shortening cuts the stem and the file keeps its type; it may come with or without its dot.
QString SortingRuleService::bareFileName(const QString& stem, const QString& extension) {
  QString safeExtension;
  if (!extension.isEmpty()) {
    const QString bare = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    const QString cleaned = core::FileUtils::sanitizeFilename(bare);
    // Kept whole only if cleaning would not change it and it is short enough. Otherwise it joins
    // the stem below and is cleaned and cut with it.
    if (!bare.isEmpty() && cleaned == bare && bare.toUtf8().size() <= kSortingExtensionByteCap) {
      safeExtension = QLatin1Char('.') + bare;
    }
  }
  QString name = safeExtension.isEmpty() && !extension.isEmpty() ? stem + extension : stem;
  // Guarded before cleaning, which would drop a leading "." and with it the sign of a hidden name.
  name = core::guardLeadingDashOrDot(core::FileUtils::sanitizeFilename(core::guardLeadingDashOrDot(name.trimmed())));
  // The extension's bytes, dot included, come off first: ".mp4" leaves the stem four bytes less
  // than the limit.
  const int budget = core::FileUtils::kFileNameByteLimit - int(safeExtension.toUtf8().size());
  // The cut may land just after a space or dot, which is why trailing ones are removed after it.
  name = core::truncateToUtf8Bytes(name, budget);
  while (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.'))) name.chop(1);
  // Without a stem the result would be the bare extension, such as ".mp4", which is a hidden name
  // on Unix.
  if (name.isEmpty()) name = QStringLiteral("download");
  return name + safeExtension;
}

QString SortingRuleService::applyRename(const QString& renameTemplate, const DownloadEntity& download) const {
  const QString& fileName = download.filename;
  if (renameTemplate.trimmed().isEmpty()) return fileName;
  const QString extension = extensionOf(fileName);
  // Missing values become empty text, so their tokens disappear. A missing title falls back to the
  // file name with its extension, which the stem step below takes off again: "{title}" for "a.mp4"
  // gives the stem "a".
  const std::pair<const char*, QString> tokens[] = {
      {"{title}", sanitize(download.title ? *download.title : fileName)},
      {"{uploader}", sanitize(download.uploader.value_or(QString()))},
      {"{date}", sanitize(download.uploadDate.value_or(QString()))},
      {"{download_date}", sanitize(formatDate(download.updatedAt))},
      {"{platform}", sanitize(download.platform)},
      {"{quality}", sanitize(download.qualityLabel.value_or(QString()))},
      {"{ext}", extension},
  };
  QString result = renameTemplate.left(kSortingExpansionCap);
  for (const auto& [token, value] : tokens) {
    result.replace(QLatin1String(token), value);
    // Cut after each token, so that the next replacement starts from a bounded text.
    if (result.size() > kSortingExpansionCap) result.truncate(kSortingExpansionCap);
  }
  const QString dotExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
  QString stem = result;
  if (!dotExtension.isEmpty()) {
    // bareFileName adds the extension again, so a template such as "{title}.{ext}" would otherwise
    // end in ".mp4.mp4".
    if (stem.endsWith(dotExtension)) {
      stem.chop(dotExtension.size());
    } else if (stem.endsWith(QLatin1Char('.'))) {
      // Drops the template's own final dot, which would double the one in front of the extension.
      stem.chop(1);
    }
  }
  if (stem.trimmed().isEmpty()) {
    // Nothing of the template is left to name the file: keep the download's own name.
    return bareFileName(dotExtension.isEmpty() ? fileName : fileName.left(fileName.size() - dotExtension.size()),
                        dotExtension);
  }
  return bareFileName(stem, dotExtension);
}

// Takes the download and the rule by value, since the coroutine still reads them after it has been
// suspended.
QCoro::Task<QString> SortingRuleService::applyRule(DownloadEntity download, SortingRule rule) const {
  const QString source = QDir(download.savePath).filePath(download.filename);
  try {
    const QString newName = rule.renameTemplate.isEmpty() ? QFileInfo(source).fileName()
                                                           : applyRename(rule.renameTemplate, download);
    const QString newFolder = rule.destFolder.isEmpty() ? download.savePath : rule.destFolder;
    if (QDir::isRelativePath(newFolder)) {
      // A relative folder would land wherever the process happens to run.
      core::appLogger.warning(QStringLiteral("[SortingRule] Failed to apply rule: the destination folder is not an "
                                             "absolute path: ") +
                              newFolder);
      co_return source;
    }
    const QString target = QDir(newFolder).filePath(newName);
    // Compares the cleaned text of the paths only: "a//b" equals "a/b", but links are not
    // resolved.
    if (QDir::cleanPath(target) == QDir::cleanPath(source)) co_return source;
    // Checked before the folder is made, so that a missing file does not leave a new empty folder
    // behind.
    if (!sortingEntryExists(source)) {
      core::appLogger.warning(QStringLiteral("[SortingRule] Source file not found: ") + source);
      co_return source;
    }
    (co_await core::FileUtils::ensureDirectoryExists(newFolder)).dataOrThrow();
    // The file may end up under another name than target when that one is taken, so the returned
    // path is the one to use.
    const QString finalPath = (co_await publishWithoutReplacement(source, target)).dataOrThrow();
    core::appLogger.info(QStringLiteral("[SortingRule] Applied rule \"%1\": %2 → %3").arg(rule.name, source, finalPath));
    co_return finalPath;
  } catch (...) {
    // Failures that dataOrThrow raises above, from making the folder or publishing, end here too.
    core::appLogger.warning(QStringLiteral("[SortingRule] Failed to apply rule: "), core::exceptionFromCurrent());
    co_return source;
  }
}

QCoro::Task<core::Result<QString>> SortingRuleService::publishWithoutReplacement(QString file, QString target) const {
  return publishAtFirstFree(std::move(file), std::move(target), kCandidateLimit);
}

QCoro::Task<core::Result<QString>> SortingRuleService::restoreFile(QString file, QString original) const {
  // A single candidate: the file gets its original name back or the call fails, and no other name
  // is tried.
  return publishAtFirstFree(std::move(file), std::move(original), 1);
}

QCoro::Task<core::Result<QString>> SortingRuleService::publishAtFirstFree(QString file, QString target,
                                                                          int candidates) const {
  const QFileInfo targetInfo(target);
  const QString name = targetInfo.fileName();
  const QString extension = extensionOf(name);
  core::FreeNameRequest request;
  request.source = std::move(file);
  request.folder = targetInfo.path();
  request.firstName = name;
  // The extra 1 is the dot: "clip.tar.gz" splits into the stem "clip.tar" and the extension ".gz".
  // A name without an extension is all stem.
  request.stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
  request.extension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
  request.attempts = candidates;
  request.move.publish = publishFile_;
  request.move.stagingPrefix = QStringLiteral(".sorting-");
  const core::Result<core::FreeNamePlacement> placed = co_await core::placeFileUnderFreeName(std::move(request));
  // Passed on as a failed result, so the caller decides whether it becomes an exception.
  if (placed.isFailure()) co_return core::Result<QString>::failure(placed.exceptionOrNull());
  co_return core::Result<QString>::success(placed.dataOrThrow().path);
}

}  // namespace app::downloads
