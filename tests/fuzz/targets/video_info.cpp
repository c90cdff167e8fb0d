// The media description `yt-dlp -J` prints, read into the choices the dialogs offer.
#include "features/downloads/records/video_info.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(video_info) {
  const auto info = app::engines::YtDlpInfoReader::read(app::fuzz::bytesOf(data, size),
                                                          QStringLiteral("http://127.0.0.1:8080/clip.mp4"));
  (void)info.isSuccess();
  return 0;
}
