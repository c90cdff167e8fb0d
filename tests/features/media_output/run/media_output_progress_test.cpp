/*
 * Checks the two places where a running media output leaves its figures: the progress of each
 * download, with its estimate of the time left, and the step statistics that are collected per
 * download and taken once. Both are process-wide and keep a bounded number of downloads, dropping
 * the oldest. The tests therefore compare counts with a starting value, clear what they reported,
 * or reset the tables before they begin. The last test covers the functions that turn a plan and a
 * finished encode into such facts.
 */
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/run/engine_step_stats.h"
#include "features/media_output/public/run/media_output_progress.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace app::media_output {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(MediaOutputProgressTest, FractionsRemainingTimeAndTheBoundOfDownloads) {
  MediaOutputProgress& progress = MediaOutputProgress::instance();
  // Other tests in the process may have reported already, so the count is compared with this
  // starting value.
  const qint64 before = progress.reports();
  qint64 signalled = 0;
  // The slot writes to a local variable by reference while the sender lives as long as the
  // process. That is why the connection is cut at the end of the test.
  const QMetaObject::Connection connection =
      QObject::connect(&progress, &MediaOutputProgress::reportsChanged, [&](qint64 reports) { signalled = reports; });
  struct Case {
    double fraction;
    double stored;
    std::optional<milliseconds> remaining;
  };
  // The time left follows from the time spent: 30 s for a quarter makes 120 s in all, so 90 s
  // remain. Out of range fractions are brought into 0 to 1 and NaN becomes 0. No estimate is given
  // at 0, at 1 or as early as 0.005, where 30 s would stretch to 100 minutes.
  const std::vector<Case> cases{
      {0.25, 0.25, milliseconds(90000)},
      {1.2, 1.0, std::nullopt},
      {0.005, 0.005, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 0, std::nullopt},
      {-3, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    progress.report(7001, seconds(30), QStringLiteral("h264_videotoolbox"), c.fraction);
    const std::optional<MediaOutputProgressRecord> record = progress.of(7001);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fraction, c.stored) << c.fraction;
    EXPECT_EQ(record->remaining, c.remaining) << c.fraction;
    EXPECT_EQ(record->encoder, QStringLiteral("h264_videotoolbox"));
  }
  // Reports whose fraction had to be corrected count like the others.
  EXPECT_EQ(progress.reports(), before + static_cast<qint64>(cases.size()));
  EXPECT_EQ(signalled, progress.reports());

  // A 65th download evicts the one reported first; a download reported again keeps its place, so
  // it is still the oldest.
  for (qint64 id = 8000; id < 8064; ++id) progress.report(id, seconds(1), std::nullopt, 0.5);
  // The ids 8000 to 8063 are 64 downloads; with 7001 before them that makes 65, one over the
  // bound.
  EXPECT_FALSE(progress.of(7001));
  progress.report(8000, seconds(1), std::nullopt, 0.6);
  progress.report(9000, seconds(1), std::nullopt, 0.5);
  EXPECT_FALSE(progress.of(8000));
  EXPECT_TRUE(progress.of(8001));
  // This loop includes 8000, which is already evicted: clearing an unknown id has to be harmless.
  for (qint64 id = 8000; id < 8064; ++id) progress.clear(id);
  progress.clear(9000);
  EXPECT_FALSE(progress.of(9000));
  QObject::disconnect(connection);
}

class EngineStepStatsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    testing::TempDirTest::SetUp();
    // The tables are static, so figures from an earlier test would add to this one's under the
    // same ids.
    EngineStepStats::resetForTesting();
  }
};

TEST_F(EngineStepStatsTest, DeliveryKeepsTheWeakestWayAndKeptReadsFollowTheirRule) {
  struct Case {
    QStringList ways;
    QString kept;
  };
  // From best to weakest the ways are link, clone, copy, and a name the table does not know counts
  // as weaker still. The order of the reports does not matter: copy stays even when a clone
  // follows it.
  const std::vector<Case> deliveries{
      {{"link", "clone", "copy"}, "copy"}, {{"copy", "clone"}, "copy"}, {{"clone", "mystery"}, "mystery"}, {{"clone"}, "clone"}};
  for (const Case& c : deliveries) {
    for (const QString& way : c.ways) EngineStepStats::recordDelivery(1, way);
    // Taking the record also removes it, which lets the next case start from nothing under the
    // same id.
    EXPECT_EQ(EngineStepStats::take(1).delivery, c.kept) << c.ways.join(',').toStdString();
  }
  // The same outcome repeated stays as it is; only a kept read that was used and then followed by
  // a fresh one gets the combined name.
  const std::vector<Case> keptReads{{{"used", "fresh"}, "used_then_link"}, {{"fresh"}, "fresh"}, {{"fresh", "fresh"}, "fresh"},
                                    {{"used", "used"}, "used"}};
  for (const Case& c : keptReads) {
    for (const QString& outcome : c.ways) EngineStepStats::recordKeptRead(2, outcome);
    EXPECT_EQ(EngineStepStats::take(2).keptRead, c.kept) << c.ways.join(',').toStdString();
  }
}

TEST_F(EngineStepStatsTest, TakeEmptiesEveryTableAndTheBoundEvictsTheOldest) {
  EngineStepStats::addFrameDecodes(3);
  EngineStepStats::addFrameDecodes(3);
  EngineStepStats::recordOutput(3, {{"encoder_used", "h264_videotoolbox"}, {"output_tuple", QVariant()}});
  // The second call is merged by key into the first: the encoder's name is replaced in its place,
  // the null tuple stays, and the new key goes to the end.
  EngineStepStats::recordOutput(3, {{"encoder_used", "libx264"}, {"encoder_fallback", true}});
  EngineStepStats::recordOutput(4, {{"output_tuple", "ios-mp4-h264-aac"}});
  EngineStepStats::addFrameDecodes(4);
  // Taking the output facts alone leaves the other figures of that download, so its frame decode
  // is still there for take().
  EXPECT_EQ(EngineStepStats::takeOutput(4), (EngineOutputFacts{{"output_tuple", "ios-mp4-h264-aac"}}));
  EXPECT_EQ(EngineStepStats::take(4).frameGuardDecodes, 1);
  const EngineStepStatsRecord record = EngineStepStats::take(3);
  EXPECT_EQ(record.frameGuardDecodes, 2);
  EXPECT_EQ(record.output, (EngineOutputFacts{{"encoder_used", "libx264"}, {"output_tuple", QVariant()}, {"encoder_fallback", true}}));
  EXPECT_EQ(EngineStepStats::take(3), EngineStepStatsRecord{});

  // One download more than the bound: id 100 came first and is dropped, and a dropped id reads as
  // zero. Id 101 keeps its count.
  for (qint64 id = 100; id < 100 + EngineStepStats::kMaxDownloads + 1; ++id) EngineStepStats::addFrameDecodes(id);
  EXPECT_EQ(EngineStepStats::take(100).frameGuardDecodes, 0);
  EXPECT_EQ(EngineStepStats::take(101).frameGuardDecodes, 1);
}

TEST_F(EngineStepStatsTest, PlanAndEncodeFacts) {
  MediaOutputStream video;
  video.codecType = QStringLiteral("video");
  video.codecName = QStringLiteral("vp9");
  video.width = 1920;
  video.height = 1080;
  // The rate is reported as a whole number, so 29.97 becomes 30 in the facts.
  video.avgFrameRate = 29.97;
  MediaOutputSource source;
  source.path = tempDir().writeFile("in.webm", QByteArray(1000, 'x'));
  source.streams = {video};
  source.duration = 120;
  MediaOutputPlan plan;
  plan.sources = {source};
  plan.mappings = {{0, video, QStringLiteral("libx264")}};
  // A plan without a playback tuple still lists the key, with a null value.
  EXPECT_EQ(mediaOutputPlanFacts(plan), (EngineOutputFacts{{"output_tuple", QVariant()},
                                                           {"encoder_used", "libx264"},
                                                           {"source_vcodec", "vp9"},
                                                           {"source_height", 1080},
                                                           {"source_fps", qint64(30)}}));
  const QString output = tempDir().writeFile("out.mp4", QByteArray(400, 'y'));
  // The speed is media time over time spent: 120 s in 40 s gives 3.0. With no encoder named, the
  // name comes from the plan's mapping. In the second call no time has passed, so a speed cannot
  // be worked out and its key is missing, while the zero seconds are kept.
  EXPECT_EQ(mediaOutputEncodeFacts(true, std::nullopt, {source.path}, output, plan, milliseconds(40000)),
            (EngineOutputFacts{{"encoder_used", "libx264"},
                               {"encoder_fallback", true},
                               {"encode_speed", 3.0},
                               {"encode_seconds", qint64(40)},
                               {"output_bytes", qint64(400)},
                               {"source_bytes", qint64(1000)}}));
  // Unreadable sizes and an instant pass leave their facts out.
  EXPECT_EQ(mediaOutputEncodeFacts(false, QStringLiteral("h264_videotoolbox"), {tempDir().filePath("gone")},
                                   tempDir().filePath("none.mp4"), plan, milliseconds(0)),
            (EngineOutputFacts{{"encoder_used", "h264_videotoolbox"}, {"encoder_fallback", false}, {"encode_seconds", qint64(0)}}));
}

}  // namespace
}  // namespace app::media_output
