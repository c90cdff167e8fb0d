// ffprobe's JSON answer read into the output pipeline's model, and the answers derived from it.
#include "features/media_output/public/plan/media_probe_model.h"
#include "fuzz_support.h"

#include <cmath>

APP_FUZZ_TARGET(media_probe) {
  using namespace app::downloads;
  using namespace app::media_output;
  const auto source = decodeMediaProbe(QStringLiteral("/media/clip.mp4"), app::fuzz::textOf(data, size));
  if (!source.isSuccess()) return 0;
  const MediaOutputSource& media = source.dataOrThrow();
  APP_FUZZ_PROMISE(!media.streams.isEmpty() && media.streams.size() <= kMaxProbedStreams);
  for (const MediaOutputStream& stream : media.streams) APP_FUZZ_PROMISE(stream.rotation >= 0 && stream.rotation < 360);
  // Times and rates read as unknown rather than as values a later conversion cannot hold.
  if (media.duration) {
    APP_FUZZ_PROMISE(std::isfinite(*media.duration) && *media.duration > 0 && *media.duration <= 9.0e12);
  }
  if (media.startTime) APP_FUZZ_PROMISE(std::isfinite(*media.startTime) && std::abs(*media.startTime) <= 9.0e12);
  if (media.bitRate) APP_FUZZ_PROMISE(*media.bitRate > 0);
  (void)media.isMp4();
  (void)media.presentationDuration();
  (void)media.audioBitrateKbps();
  (void)media.audioMeasurableByPackets();
  return 0;
}
