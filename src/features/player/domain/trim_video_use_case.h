#pragma once

// Exports the marked range of a download as a new file beside it: checks the request, names the
// output "<name> (trimmed)<ext>" (made unique in the folder) and hands the work to the ffmpeg runner.

#include "features/downloads/records/download_entity.h"
#include "features/player/data/ffmpeg_datasource.h"

#include <functional>
#include <memory>

namespace app::player {

class TrimVideoUseCase final {
 public:
  using PathSource = FFmpegDatasource::PathSource;
  TrimVideoUseCase(std::shared_ptr<FFmpegDatasource> runner, PathSource ffmpegPath);

  // Every refusal is one error item; the task completes after the last item.
  QCoro::Task<void> call(downloads::DownloadEntity download, Micros start, Micros end, TrimMode mode,
                         std::function<void(const TrimProgress&)> onItem);
  void cancel();

  // "clip (trimmed).MP4" for "clip.MP4": the extension's case kept.
  static QString trimmedName(const QString& fileName);

 private:
  std::shared_ptr<FFmpegDatasource> runner_;
  PathSource ffmpegPath_;
};

}  // namespace app::player
