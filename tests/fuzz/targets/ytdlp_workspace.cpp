// What yt-dlp leaves in a finished run's workspace: the media's facts and the selected formats it
// printed into two files (the input, split at a record separator, 0x1e), beside the downloaded
// file, read into the handoff document of the output pipeline. The file is probed by a stored
// ffprobe answer of a real clip. A document that reads must be one the pipeline reads back.
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/plan/media_source_bundle.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace app::fuzz::ytdlp_workspace {

// ffprobe's answer for a 3 s H.264 + AAC clip with two chapters.
const QString& probeAnswer() {
  static const QString answer = QStringLiteral(R"({"streams":[{"index":0,"codec_name":"h264","profile":"High",)"
      R"("codec_type":"video","codec_tag_string":"avc1","width":256,"height":144,"pix_fmt":"yuv420p","level":12,)"
      R"("r_frame_rate":"25/1","avg_frame_rate":"25/1","nb_frames":"75","bit_rate":"60000",)"
      R"("disposition":{"default":1,"attached_pic":0},"tags":{"language":"und"}},)"
      R"({"index":1,"codec_name":"aac","profile":"LC","codec_type":"audio","codec_tag_string":"mp4a",)"
      R"("sample_rate":"44100","channels":1,"channel_layout":"mono","bit_rate":"69000",)"
      R"("disposition":{"default":1,"attached_pic":0},"tags":{"language":"und"}}],)"
      R"("chapters":[{"id":0,"time_base":"1/1000","start":0,"start_time":"0.000000","end":1500,)"
      R"("end_time":"1.500000","tags":{"title":"Opening"}},{"id":1,"time_base":"1/1000","start":1500,)"
      R"("start_time":"1.500000","end":3000,"end_time":"3.000000","tags":{"title":"Ending"}}],)"
      R"("format":{"filename":"clip.mp4","nb_streams":2,"format_name":"mov,mp4,m4a,3gp,3g2,mj2",)"
      R"("start_time":"0.000000","duration":"3.000000","size":"42806","bit_rate":"114149",)"
      R"("tags":{"major_brand":"isom","title":"Loopback clip","artist":"Test Band"}}})");
  return answer;
}

}  // namespace app::fuzz::ytdlp_workspace

APP_FUZZ_TARGET(ytdlp_workspace) {
  using namespace app::downloads;
  using namespace app::engines;
  using namespace app::media_output;
  const QString workspace = app::fuzz::freshFolder();
  const QByteArray input = app::fuzz::bytesOf(data, size);
  const qsizetype split = input.indexOf('\x1e');
  if (!app::fuzz::writeFile(workspace + QLatin1Char('/') + QLatin1String(kYtDlpRunFactsName),
                            split < 0 ? input : input.left(split)) ||
      (split >= 0 && !app::fuzz::writeFile(workspace + QLatin1Char('/') + QLatin1String(kYtDlpRunFormatsName),
                                           input.mid(split + 1))) ||
      !app::fuzz::writeFile(workspace + QStringLiteral("/clip.mp4"), QByteArray(42806, 'm')))
    return 0;
  YtDlpDownloadRequest request;
  request.url = QStringLiteral("http://127.0.0.1:8080/clip.mp4");
  request.downloadId = 7;
  request.saveFolder = workspace + QStringLiteral("/out");
  request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  request.videoFormat = QStringLiteral("mp4");
  const YtDlpSourceProbe probe = [](QString path) -> QCoro::Task<app::core::Result<MediaOutputSource>> {
    co_return decodeMediaProbe(path, app::fuzz::ytdlp_workspace::probeAnswer());
  };
  const auto bundle = app::fuzz::waitFor(describeYtDlpWorkspace(workspace, request, probe));
  if (!bundle.isSuccess()) return 0;
  const nlohmann::ordered_json written = bundle.dataOrThrow().toJson();
  const auto again = MediaSourceBundle::fromJson(written);
  APP_FUZZ_PROMISE(again.isSuccess());
  if (again.isSuccess()) APP_FUZZ_PROMISE(again.dataOrThrow().toJson() == written);
  return 0;
}
