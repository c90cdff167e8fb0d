#pragma once

// Publishing verified outputs into the save folder. A file is published under its final name only
// once it is whole, and never over a file already there: a copy-on-write clone when the file
// system can, else a hard link, else a copy through a hidden staging file.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::media_output {
class MediaOutputCheckpoint;
}

namespace app::engines {


// Whether `target` already holds `source`'s content (the same file, or equal bytes).
bool holdsSameContent(const QString& source, const QString& target);

struct YtDlpDeliveredFiles {
  QStringList paths;  // in output order; the first is the main output
  QString way;  // the weakest way used: "clone", "link" or "copy"
};

// When the delivery's last journal record is written: after the lease's action answered (the
// files flushed and the record written on a worker, off the caller's path), or before this call
// answers, a failure to write it being this call's failure.
enum class YtDlpDeliveryRecord { afterLease, now };

// Delivers the verified outputs of a leased checkpoint into `saveFolder` under `plannedNames`
// (numbered " (n)" when taken): announces the names in the journal (a delivery by link on the
// workspace's disk needs no announcement), publishes each file, and records the delivery. Also
// finishes a delivery a stopped run had announced: files already published are kept, names taken
// meanwhile by other files get the next free name.
QCoro::Task<core::Result<YtDlpDeliveredFiles>> deliverCheckpointOutputs(
    media_output::MediaOutputCheckpoint checkpoint, QString saveFolder, QStringList plannedNames,
    YtDlpDeliveryRecord record = YtDlpDeliveryRecord::afterLease);

}  // namespace app::engines
