#pragma once

// The check, at a run's resume, of a journal that lacks its durable "delivered" record. The
// delivery no longer waits for the disk, so after a power cut the files the journal knows by
// identity (device, inode, size, time) may keep that identity while their last pages never
// reached the disk: what the resume relies on is read back first. A media file survived when it
// has its recorded size, no page of its last 64 KiB is all zeros (a page that never reached the
// disk reads as zeros), and its index reads back in process (MP4/M4A) or ffprobe finds its
// duration (any other container).

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <memory>

namespace app::media_output {
class MediaOutputCheckpoint;
class MediaOutputService;
}

namespace app::engines {


inline constexpr qint64 kDeliveryCheckTailBytes = 64 * 1024;

// Whether the media file at `path` survived as recorded (`bytes`).
QCoro::Task<bool> ytdlpMediaFileSurvived(QString path, qint64 bytes, std::shared_ptr<media_output::MediaOutputService> prober);

enum class YtDlpDeliveryCheck {
  durable,  // no journal, or its delivery is recorded durably: nothing to check
  intact,   // the files the resume relies on read back as recorded
  damaged,  // one of them did not; the files published from it were taken back
};

// Checks the journal of a leased workspace: with outputs recorded, the main output (and a file
// published from it in `saveFolder`); before that, the media sources. When one is damaged, the
// files this delivery published are removed from `saveFolder` (a link to the damaged output, or
// a file under a name the journal announced that does not survive either), so no broken file
// stays under a final name.
QCoro::Task<YtDlpDeliveryCheck> checkUndurableDelivery(media_output::MediaOutputCheckpoint& checkpoint, QString saveFolder,
                                                       std::shared_ptr<media_output::MediaOutputService> prober);

}  // namespace app::engines
