#pragma once

// Where the next start of a download came from (its row, a bulk retry, a fix notification, an
// automatic retry), noted when the retry is asked for and taken out by the start event.

#include "features/downloads/records/download_status.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>
#include <utility>

namespace app::downloads {

class RetrySourceNotes {
public:
  void note(qint64 id, RetrySource source, std::optional<QString> adviceId = std::nullopt);
  bool contains(qint64 id) const { return notes_.contains(id); }
  // The noted source of `id` as its start event names it, taken out; none when none was noted.
  std::optional<std::pair<QString, std::optional<QString>>> take(qint64 id);
  void forget(qint64 id) { notes_.remove(id); }
  // Drops the notes of rows that left the list.
  void retainRows(const QHash<qint64, DownloadStatus>& statusById);

private:
  struct Note {
    std::optional<QString> adviceId;
    RetrySource source = RetrySource::row;
  };
  QHash<qint64, Note> notes_;
};

}  // namespace app::downloads
