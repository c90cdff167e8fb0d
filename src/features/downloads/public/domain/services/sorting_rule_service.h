#pragma once

// Chooses the sorting rule of a finished download and applies it: the new name from the rule's
// template, the new folder, and a move that never replaces a file. Names built from remote
// metadata or a template are always bare names inside the chosen folder.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/sorting_rule.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::downloads {

class SortingRuleService final {
public:
  // Puts a file at a path without replacing anything there (the file layer's publishing).
  using PublishFile = std::function<QCoro::Task<core::Result<void>>(QString source, QString target)>;

  // Candidate names tried per move: the target, then " (1)" to " (999)".
  static constexpr int kCandidateLimit = 1000;

  // None: the file layer's publishFileWithoutReplacement.
  explicit SortingRuleService(PublishFile publishFile = {});

  // The first enabled rule with an action that matches, by order then list position.
  std::optional<SortingRule> findMatchingRule(const DownloadEntity& download, const QList<SortingRule>& rules) const;
  bool matchesRule(const DownloadEntity& download, const SortingRule& rule) const;

  // The full path of the file after the rule, or the old path when nothing was moved. Never fails:
  // every problem is logged and leaves the file where it was.
  QCoro::Task<QString> applyRule(DownloadEntity download, SortingRule rule) const;

  // The new file name (no folder): always a bare name within the file layer's byte limit.
  QString applyRename(const QString& renameTemplate, const DownloadEntity& download) const;

  // Publishes `file` at `target`, or at "stem (n).ext" when the name is taken, copying through a
  // hidden ".part" file when the target lies on another volume (the file layer's placement under
  // a free name). Answers the path used.
  QCoro::Task<core::Result<QString>> publishWithoutReplacement(QString file, QString target) const;
  // Puts a moved file back at exactly `original` (no other name), the same way across volumes.
  QCoro::Task<core::Result<QString>> restoreFile(QString file, QString original) const;

  // "YYYYMMDD" in the time zone the value carries.
  static QString formatDate(const QDateTime& time);
  // Path separators and the characters other systems refuse become "_"; white space runs become
  // one space; trimmed.
  static QString sanitize(const QString& text);
  // Any text as a bare file name: no separators, NUL or control characters, never "." or "..",
  // no leading "-" or ".", at most the file layer's byte limit with `extension` (dot included) kept
  // whole at the end.
  static QString bareFileName(const QString& stem, const QString& extension);
  // The extension of a name without its dot; a leading dot does not count. Empty when none.
  static QString extensionOf(const QString& fileName);

private:
  QCoro::Task<core::Result<QString>> publishAtFirstFree(QString file, QString target, int candidates) const;

  PublishFile publishFile_;
};

}  // namespace app::downloads
