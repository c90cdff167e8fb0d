#pragma once

// What the dispatcher remembers about starts: the starts the user asked for and a pass still owes,
// the rows being handed to their engine right now, and why the last start of a row failed.

#include "features/downloads/records/download_status.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

class DownloadStartRequests {
public:
  void request(qint64 id) { requested_.insert(id); }
  void withdraw(qint64 id) { requested_.remove(id); }
  bool isRequested(qint64 id) const { return requested_.contains(id); }
  bool hasRequests() const { return !requested_.isEmpty(); }
  QList<qint64> requestedIds() const { return requested_.values(); }
  // Drops the requests whose row left the list or is no longer queued or pending.
  void retainRows(const QHash<qint64, DownloadStatus>& statusById);

  // Answers false when `id` is already being dispatched.
  bool beginDispatch(qint64 id);
  void endDispatch(qint64 id) { dispatching_.remove(id); }
  // A start of `id` is being handed to its engine now.
  bool isDispatching(qint64 id) const { return dispatching_.contains(id); }

  // Why the last start of `id` failed; none when it did not.
  std::optional<QString> failure(qint64 id) const;
  void noteFailure(qint64 id, const QString& message) { failures_.insert(id, message); }
  void forgetFailure(qint64 id) { failures_.remove(id); }

private:
  QSet<qint64> requested_;
  QSet<qint64> dispatching_;
  QHash<qint64, QString> failures_;
};

}  // namespace app::downloads
