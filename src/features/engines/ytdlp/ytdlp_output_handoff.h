#pragma once

// What a finished yt-dlp transfer hands to the media output pipeline. yt-dlp only transfers: it
// leaves each selected format as its own file (plus captions and a cover when asked) and prints
// what it knows of the media into two small files of the workspace. From those, the run's request
// becomes the handoff document the pipeline plans, converts, verifies and journals. A split into
// one file per chapter is handed over for a single downloaded file with chapters; separate video
// and audio files are delivered whole.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace app::media_output {
struct MediaOutputSource;
}

namespace app::engines {


// Written by yt-dlp before the transfer: the media's own facts (title, chapters, ...) and the
// formats it selected, one JSON line per run.
inline constexpr char kYtDlpRunFactsName[] = ".run-facts.ndjson";
inline constexpr char kYtDlpRunFormatsName[] = ".run-formats.ndjson";
QString ytdlpRunFactsTemplate();
QString ytdlpRunFormatsTemplate();
// The same for a run that transfers its formats one by one: one object line per format.
QString ytdlpRunFormatTemplate();

// The output the run asks for, as the pipeline's request (container, codecs, playback target,
// audio, cover, captions, chapters).
media_output::MediaOutputRequest ytdlpOutputRequest(const YtDlpDownloadRequest& request);

// The finished files of a workspace by role: media, captions, cover. Internal, partial and hidden
// files and every folder are left out.
struct YtDlpWorkspaceFiles {
  QStringList media;
  QStringList subtitles;
  QStringList covers;
};
YtDlpWorkspaceFiles ytdlpWorkspaceFiles(const QString& workspace);

using YtDlpSourceProbe = std::function<QCoro::Task<core::Result<media_output::MediaOutputSource>>(QString path)>;

// The handoff document of the finished transfer in `workspace`: its files, the streams kept from
// each (probed), the request, tags, chapters, and the selected sections, chapters and removed
// segments as a content range with exclusions. Fails with a clear text when nothing usable is
// there (no media, no audio where the request needs it).
QCoro::Task<core::Result<media_output::MediaSourceBundle>> describeYtDlpWorkspace(QString workspace, YtDlpDownloadRequest request,
                                                                    YtDlpSourceProbe probe);

}  // namespace app::engines
