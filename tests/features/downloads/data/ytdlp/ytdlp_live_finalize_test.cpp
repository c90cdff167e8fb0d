/*
 * Checks the ffmpeg arguments that turn a live capture into the requested container, or the
 * refusal when container and kind do not fit. Each case fills a request, finds the input in the
 * result and compares all that follows it, so options placed before the input are left open.
 */
#include "features/downloads/data/ytdlp/ytdlp_live_finalize.h"

#include "features/downloads/domain/services/media_source_bundle.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(LiveCaptureArgumentsTest, VideoIsCopiedAndAudioIsEncodedAsRequested) {
  struct Case {
    const char* name;
    QString container;
    bool audioOnly;
    std::optional<int> bitrate;
    // Arguments after the input; none: refused.
    std::optional<QStringList> expected;
  };
  // The "?" in a map makes a stream optional, so a capture without sound or picture can still be
  // copied. "0:a:0" has none: audio output needs an audio stream. A lossy format without a bit
  // rate gets 192k, and the container's letter case does not matter.
  const Case cases[] = {
      {"mp4 copy", QStringLiteral("mp4"), false, std::nullopt,
       QStringList{"-map", "0:v?", "-map", "0:a?", "-sn", "-dn", "-c", "copy", "/w/out"}},
      {"mkv copy, bitrate ignored", QStringLiteral("MKV"), false, 96,
       QStringList{"-map", "0:v?", "-map", "0:a?", "-sn", "-dn", "-c", "copy", "/w/out"}},
      {"mp3 at its bitrate", QStringLiteral("mp3"), true, 192,
       QStringList{"-map", "0:a:0", "-vn", "-sn", "-dn", "-c:a", "libmp3lame", "-b:a", "192k", "/w/out"}},
      {"m4a at the default", QStringLiteral("m4a"), true, std::nullopt,
       QStringList{"-map", "0:a:0", "-vn", "-sn", "-dn", "-c:a", "aac", "-b:a", "192k", "/w/out"}},
      {"flac has no bitrate", QStringLiteral("flac"), true, 320,
       QStringList{"-map", "0:a:0", "-vn", "-sn", "-dn", "-c:a", "flac", "/w/out"}},
      {"unknown audio container", QStringLiteral("xyz"), true, std::nullopt, std::nullopt},
      {"audio container for video", QStringLiteral("mp3"), false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaOutputRequest request;
    request.container = c.container;
    request.audioOnly = c.audioOnly;
    request.audioBitrateKbps = c.bitrate;
    const std::optional<QStringList> arguments =
        liveCaptureArguments(QStringLiteral("-capture.part"), request, QStringLiteral("/w/out"));
    // Stops the test on a mismatch, so the expected list is known to exist when it is read below.
    ASSERT_EQ(arguments.has_value(), c.expected.has_value());
    if (!arguments) continue;
    const qsizetype input = arguments->indexOf(QStringLiteral("-i"));
    ASSERT_GE(input, 0);
    // A capture whose name starts with "-" is never read as an option.
    EXPECT_EQ(arguments->at(input + 1), QStringLiteral("./-capture.part"));
    EXPECT_EQ(arguments->mid(input + 2), *c.expected);
  }
}

}  // namespace
}  // namespace app::downloads
