// The studio's probe through the engine over the real ffprobe: the facts of files ffmpeg makes in the test.

#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using testing::awaitTask;

TEST(StudioMediaProbeTest, RawVideoFramesGiveTheirSizeDurationAndCodec) {
  testing::TempDir folder;
  const QString raw = folder.filePath(QStringLiteral("raw.mkv"));
  // The input is generated and has no sound, so the checks below follow from these arguments:
  // 320x240 from the source size, rawvideo from the codec and no audio stream.
  ASSERT_TRUE(testing::makeMediaFile(raw, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("testsrc2=size=320x240:rate=25"), QStringLiteral("-frames:v"),
                                           QStringLiteral("20"), QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
  StudioRealProbe engine;
  const StudioProbe probe = engine.probe();
  const core::Result<conversion::MediaInfo> found = awaitTask(probe(raw));
  // An assertion rather than an expectation, because dataOrThrow on the next line needs a success.
  // The streamed failure text is evaluated only when the assertion fails.
  ASSERT_TRUE(found.isSuccess()) << found.exceptionOrNull()->toString().toStdString();
  const conversion::MediaInfo& info = found.dataOrThrow();
  EXPECT_TRUE(info.videoPresent);
  EXPECT_FALSE(info.audioPresent);
  EXPECT_EQ(info.videoCodec, std::optional<QString>(QStringLiteral("rawvideo")));
  EXPECT_EQ(info.width, std::optional<qint64>(320));
  EXPECT_EQ(info.height, std::optional<qint64>(240));
  ASSERT_TRUE(info.duration.has_value());
  // 20 frames at 25 per second last 20 / 25 = 0.8 s, which is 800 in the milliseconds the duration
  // counts.
  EXPECT_EQ(info.duration->count(), 800);
}

}  // namespace
}  // namespace app::studio
