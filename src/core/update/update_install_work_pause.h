#pragma once

// The work a mandatory install paused, kept in the preferences so that the next run (or the same
// run after a failed install) brings it back. Stored as the text of one JSON object with sorted
// ids, so the same work always gives the same text.

#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::core {

struct UpdateInstallWorkPause {
  // Source executions whose control intent was set to pause.
  QSet<QString> executionIds;
  QSet<qint64> downloadIds;

  bool isEmpty() const { return executionIds.isEmpty() && downloadIds.isEmpty(); }
  UpdateInstallWorkPause merge(const UpdateInstallWorkPause& other) const;
  // {"execution_ids": [sorted texts], "download_ids": [sorted integers]}, compact.
  QString encode() const;
  // None for absent or blank text and for text that is not a JSON object. Entries of the wrong
  // kind (an execution id that is not a non-empty text, a download id that is not a positive
  // integer) are skipped; the valid ones are kept.
  static std::optional<UpdateInstallWorkPause> decode(const std::optional<QString>& text);
  // "app_update_install_paused_work_<brand word>_v1"
  static QString prefsKey(const QString& brandWord);

  bool operator==(const UpdateInstallWorkPause&) const = default;
};

}  // namespace app::core
