/*
 * Checks the conversion job and the small types around it: status names, copying, labels, size and
 * time texts, media information, playback entries and the two providers. Labels are compared at
 * their rounding and unit boundaries. The translated texts run in a fixture that loads a tiny
 * catalogue into the shared localization layer, so the expected strings show the key and argument
 * that were used. The playback test works on a real file in a temporary directory, because the
 * size is taken from disk when the job does not hold one.
 */
#include "features/conversion/public/conversion_providers.h"
#include "features/conversion/public/domain/conversion_job.h"
#include "features/conversion/public/domain/conversion_playback_adapter.h"
#include "features/conversion/public/domain/media_info.h"
#include "features/conversion/public/domain/output_format.h"

#include "core/l10n/localization_layer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtTest/QSignalSpy>

#include <chrono>

namespace app::conversion {
namespace {

using std::chrono::milliseconds;

// Builds a job from just the two sizes that the size rules look at. The id is fixed, so all jobs
// made here compare equal; tests must compare fields, not jobs, to see a difference. An empty
// outputSize stands for a result whose size is not known.
ConversionJob job(qint64 inputSize, std::optional<qint64> outputSize) {
  ConversionJob j;
  j.id = QStringLiteral("job-1");
  j.inputSize = inputSize;
  j.outputSize = outputSize;
  return j;
}

// The size and time texts go through the catalogue; a document of our own shows which key and
// which argument were used.
class ConversionJobTextTest : public ::testing::Test {
protected:
  // The stub words differ from key to key, so a text built from the wrong one is noticed. A fatal
  // failure in SetUp makes gtest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadFromJson(
        QStringLiteral("en"), R"({"converter":{"sameSize":"same","smaller":"smaller {percent}","larger":"larger {percent}"},)"
                              R"("studio":{"job":{"timeLeft":"left {time}"}}})"));
  }
  // The localization layer is a single shared instance, so the stub would otherwise stay loaded
  // for the tests that follow. gtest calls this even when the test has failed.
  void TearDown() override { l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")); }
};

TEST(ConversionJobTest, StatusNamesReadBackAndUnknownNamesAreQueued) {
  for (ConversionStatus status : kConversionStatusValues) EXPECT_EQ(conversionStatusFromString(name(status)), status);
  // An unknown name gives queued instead of an error. Matching is exact, so "Paused" with a
  // capital is unknown as well.
  EXPECT_EQ(conversionStatusFromString(u"running"), ConversionStatus::queued);
  EXPECT_EQ(conversionStatusFromString(u"paused"), ConversionStatus::paused);
  EXPECT_EQ(conversionStatusFromString(u"Paused"), ConversionStatus::queued);
  EXPECT_EQ(conversionStatusFromString(u""), ConversionStatus::queued);
}

TEST(ConversionJobTest, CopyReplacesGivenValuesAndClearFlagsWin) {
  ConversionJob j = job(1000, std::nullopt);
  j.speed = QStringLiteral("1.5x");
  j.eta = milliseconds(5000);
  j.errorMessage = QStringLiteral("old");
  j.startedAt = QDateTime::fromSecsSinceEpoch(1000);
  j.completedAt = QDateTime::fromSecsSinceEpoch(2000);
  // An argument with nothing set must leave the fields as they were.
  EXPECT_EQ(j.copyWith({}).speed, j.speed);
  // Each of the five fields gets a new value and its clear flag in the same call; the flag has to
  // win for all of them.
  const ConversionJob cleared = j.copyWith({.speed = QStringLiteral("2x"), .eta = milliseconds(1), .errorMessage = QStringLiteral("new"),
                                            .startedAt = QDateTime::fromSecsSinceEpoch(5), .completedAt = QDateTime::fromSecsSinceEpoch(6),
                                            .clearSpeed = true, .clearEta = true, .clearErrorMessage = true,
                                            .clearStartedAt = true, .clearCompletedAt = true});
  EXPECT_FALSE(cleared.speed || cleared.eta || cleared.errorMessage || cleared.startedAt || cleared.completedAt);
  const ConversionJob changed = j.copyWith({.outputPath = QStringLiteral("/o.mp4"), .status = ConversionStatus::converting,
                                            .progress = 0.5, .outputSize = 7, .errorMessage = QStringLiteral("new")});
  EXPECT_EQ(changed.outputPath, QStringLiteral("/o.mp4"));
  EXPECT_EQ(changed.status, ConversionStatus::converting);
  EXPECT_EQ(changed.progress, 0.5);
  EXPECT_EQ(changed.outputSize, 7);
  EXPECT_EQ(changed.errorMessage, QStringLiteral("new"));
  EXPECT_EQ(changed.speed, j.speed);
  // Jobs are the same job by id.
  EXPECT_EQ(changed, j);
  // Equality looks at the id alone, so path, status and progress may differ as they do here. Equal
  // jobs must have equal hashes, or lookups in hashed containers would miss them.
  EXPECT_EQ(changed.hash(), j.hash());
}

TEST(ConversionJobTest, LabelsAndTextForm) {
  ConversionJob j = job(1536, std::nullopt);
  j.inputFilename = QStringLiteral("a.mkv");
  j.outputFilename = QStringLiteral("a.mp4");
  j.status = ConversionStatus::failed;
  EXPECT_EQ(j.toString(), QString::fromUtf8("ConversionJob(job-1, a.mkv → a.mp4, ConversionStatus.failed)"));
  // 1536 / 1024 = 1.5, so units step by 1024 and not by 1000.
  EXPECT_EQ(j.inputSizeLabel(), QStringLiteral("1.5 KB"));
  EXPECT_EQ(j.outputSizeLabel(), QString());
  struct Size {
    qint64 bytes;
    const char* text;
  };
  // The unit is picked from the byte count before rounding. 1048575 bytes is one short of a
  // megabyte, so it stays in KB, and 1023.999 rounds to "1024.0 KB" instead of moving up to "1.0
  // MB". Gigabytes get two decimals, the smaller units one, and plain bytes none.
  for (const Size& s : {Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1024, "1.0 KB"}, Size{1048575, "1024.0 KB"},
                        Size{1048576, "1.0 MB"}, Size{1073741823, "1024.0 MB"}, Size{1073741824, "1.00 GB"},
                        Size{5'905'580'032, "5.50 GB"}})
    EXPECT_EQ(conversionBytesText(s.bytes), QString::fromUtf8(s.text)) << s.bytes;
  // The stored progress is a fraction from 0 to 1: 0.4237 becomes 42.37 and is rounded to one
  // decimal.
  for (auto [progress, text] : {std::pair{0.4237, "42.4%"}, std::pair{1.0, "100.0%"}, std::pair{0.0, "0.0%"}}) {
    j.progress = progress;
    EXPECT_EQ(j.progressPercent(), QString::fromUtf8(text));
  }
}

TEST(ConversionJobTest, SameSizeMeansLessThanOnePercentApart) {
  EXPECT_FALSE(job(1000, std::nullopt).isSameSize());
  // A percentage of an empty input does not exist, so even two zero sizes do not count as the
  // same.
  EXPECT_FALSE(job(0, 0).isSameSize());
  EXPECT_TRUE(job(1000, 995).isSameSize());
  EXPECT_TRUE(job(1000, 1009).isSameSize());
  // The limit itself is excluded: 1009 is 0.9 % away and still the same, 1010 is exactly 1 % away
  // and is not. The next line shows the same limit for a smaller output.
  EXPECT_FALSE(job(1000, 1010).isSameSize());
  EXPECT_FALSE(job(1000, 990).isSameSize());
}

TEST_F(ConversionJobTextTest, SizeChangeTexts) {
  EXPECT_EQ(conversionSizeChangeText(job(1000, std::nullopt)), QString());
  // With an input of 0 there is nothing to relate the change to, so the text is empty, as it is
  // for an unknown output size.
  EXPECT_EQ(conversionSizeChangeText(job(0, 5)), QString());
  EXPECT_EQ(conversionSizeChangeText(job(1000, 995)), QStringLiteral("same"));
  // (1000 - 750) / 1000 is 25 %. The percentage is given without a sign, and the choice of key
  // carries the direction.
  EXPECT_EQ(conversionSizeChangeText(job(1000, 750)), QStringLiteral("smaller 25"));
  EXPECT_EQ(conversionSizeChangeText(job(1000, 1200)), QStringLiteral("larger 20"));
  // Halves round away from zero: 12.5 % is 13.
  EXPECT_EQ(conversionSizeChangeText(job(1000, 875)), QStringLiteral("smaller 13"));
  // Growth rounds like shrinking: 12.5 % becomes 13, where rounding halves to even would give 12.
  EXPECT_EQ(conversionSizeChangeText(job(1000, 1125)), QStringLiteral("larger 13"));
}

TEST_F(ConversionJobTextTest, TimeLeftTexts) {
  EXPECT_EQ(conversionEtaText(std::nullopt), QString());
  EXPECT_EQ(conversionEtaText(milliseconds(65'000)), QStringLiteral("left 1:05"));
  // 3725 s is 1 h, 2 min and 5 s. The hours appear only when there are some, and the minutes are
  // padded to two digits only behind hours.
  EXPECT_EQ(conversionEtaText(milliseconds(3'725'000)), QStringLiteral("left 1:02:05"));
  // An estimate that has run past its end is shown as zero, not as a negative time.
  EXPECT_EQ(conversionEtaText(milliseconds(-5'000)), QStringLiteral("left 0:00"));
  // Part seconds are cut off, not rounded, so 59.999 s does not become 1:00.
  EXPECT_EQ(conversionEtaText(milliseconds(59'999)), QStringLiteral("left 0:59"));
  EXPECT_EQ(conversionEtaText(milliseconds(600'000)), QStringLiteral("left 10:00"));
  // Hours keep counting beyond a day: 360,000,000 ms is 100 hours.
  EXPECT_EQ(conversionEtaText(milliseconds(360'000'000)), QStringLiteral("left 100:00:00"));
}

TEST(ConversionJobTest, MediaInfoLabels) {
  MediaInfo info;
  info.path = QStringLiteral("/a.mkv");
  info.filename = QStringLiteral("a.mkv");
  // Unset values give N/A. That is different from zero, which the loops below expect as "00:00"
  // and "0p".
  EXPECT_EQ(info.durationLabel(), QStringLiteral("N/A"));
  EXPECT_EQ(info.qualityLabel(), QStringLiteral("N/A"));
  EXPECT_EQ(info.resolutionLabel(), QStringLiteral("N/A"));
  // Unlike the time-left text, this label pads its first part to two digits: 59.999 s is "00:59"
  // and one hour is "01:00:00".
  for (auto [ms, text] : {std::pair{59'999, "00:59"}, std::pair{3'600'000, "01:00:00"}, std::pair{0, "00:00"},
                          std::pair{360'000'000, "100:00:00"}}) {
    info.duration = milliseconds(ms);
    EXPECT_EQ(info.durationLabel(), QString::fromUtf8(text)) << ms;
  }
  // The named qualities are lower bounds on the height. 4319 misses 8K by one line and counts as
  // 4K; below 1440 the height itself is printed.
  for (auto [h, text] : {std::pair{4320, "8K"}, std::pair{4319, "4K"}, std::pair{2160, "4K"}, std::pair{1440, "2K"},
                         std::pair{1439, "1439p"}, std::pair{0, "0p"}}) {
    info.height = h;
    EXPECT_EQ(info.qualityLabel(), QString::fromUtf8(text)) << h;
  }
  info.width = 1920;
  info.height = 1080;
  info.audioPresent = true;
  info.audioCodec = QStringLiteral("aac");
  info.duration = milliseconds(61'000);
  // The video part reads "no video" because no video codec is set, even though a width and height
  // are known.
  EXPECT_EQ(info.toString(), QStringLiteral("MediaInfo(a.mkv, no video, aac, 1920x1080, 01:01)"));
  MediaInfo other = info;
  other.videoCodec = QStringLiteral("h264");
  // The video codec does not take part in equality, but the size does, as the next two lines show.
  EXPECT_EQ(other, info);
  other.size = 1;
  EXPECT_NE(other, info);
}

TEST(ConversionJobTest, OutputFormatFromExtension) {
  struct Case {
    const char* text;
    std::optional<OutputFormat> format;
  };
  // Case is ignored and dots are removed wherever they stand, so "m.p4" reads as mp4 and "..." is
  // left with nothing. "mpegts" is the muxer name of ts and not its extension, so it finds no
  // format.
  const Case cases[] = {{"MP4", OutputFormat::mp4}, {".mp4", OutputFormat::mp4}, {"m.p4", OutputFormat::mp4},
                        {"OPUS", OutputFormat::opus}, {"ts", OutputFormat::ts}, {"mpegts", std::nullopt},
                        {"mpeg", std::nullopt}, {"", std::nullopt}, {"...", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(outputFormatFromExtension(QString::fromUtf8(c.text)), c.format) << c.text;
  EXPECT_EQ(extension(OutputFormat::m4a), QStringLiteral("m4a"));
}

TEST(ConversionJobTest, PlaybackIdsAreStableNegativeFnvHashes) {
  // With no characters to hash, the result is the negated FNV offset basis without the 31-bit
  // mask. That lies below the range checked for the other ids further down.
  EXPECT_EQ(ConversionPlaybackAdapter::stablePlaybackId(QString()), -2166136261LL);
  // FNV-1a over "a": (2166136261 ^ 97) * 16777619 mod 2^32 = 3826002220, masked to 31 bits.
  EXPECT_EQ(ConversionPlaybackAdapter::stablePlaybackId(QStringLiteral("a")), -(3826002220LL & 2147483647LL));
  // The samples cover a single letter, a UUID, text outside ASCII and an id of 10,000 characters,
  // over which an unmasked product would overflow.
  for (const QString& id : {QStringLiteral("a"), QStringLiteral("0f8b2c1e-93d4-4b1a-8d2e-6c1f0a9b7e55"), QString::fromUtf8("ジョブ"),
                            QString(10000, QLatin1Char('x'))}) {
    const qint64 value = ConversionPlaybackAdapter::stablePlaybackId(id);
    EXPECT_GE(value, -2147483647LL) << id.left(20).toStdString();
    EXPECT_LE(value, -1) << id.left(20).toStdString();
    // Computed twice, because the value must depend on the id alone.
    EXPECT_EQ(value, ConversionPlaybackAdapter::stablePlaybackId(id));
  }
}

TEST(ConversionJobTest, AFinishedOutputPlaysAsACompletedDownload) {
  testing::TempDir dir;
  // The name has two dots so that the test can tell a title with just the last suffix removed
  // ("clip.final") from one cut at the first dot.
  const QString output = dir.path() + QStringLiteral("/clip.final.mp4");
  {
    // The inner block closes the file, which flushes the 1234 bytes to disk before the size is
    // measured below.
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
  }
  ConversionJob j;
  j.id = QStringLiteral("job-7");
  j.outputPath = output;
  j.createdAt = QDateTime::fromSecsSinceEpoch(100);
  // Not a whole number of seconds: the entity is expected to cut it down to 61, not to round it up
  // to 62.
  j.duration = milliseconds(61'999);
  j.config = ConversionConfig(OutputFormat::mkv);
  downloads::DownloadEntity entity = ConversionPlaybackAdapter::toDownloadEntity(j);
  EXPECT_EQ(entity.id, ConversionPlaybackAdapter::stablePlaybackId(QStringLiteral("job-7")));
  EXPECT_EQ(entity.url, QStringLiteral("file://") + output);
  EXPECT_EQ(entity.filename, QStringLiteral("clip.final.mp4"));
  EXPECT_EQ(entity.savePath, dir.path());
  EXPECT_EQ(entity.status, downloads::DownloadStatus::completed);
  // The job has no outputSize yet, so the number comes from the file itself.
  EXPECT_EQ(entity.totalBytes, 1234);
  EXPECT_EQ(entity.downloadedBytes, 1234);
  EXPECT_EQ(entity.platform, QStringLiteral("converter"));
  EXPECT_EQ(entity.engine, downloads::DownloadEngine::converter);
  EXPECT_EQ(entity.createdAt, j.createdAt);
  EXPECT_TRUE(entity.updatedAt.isValid());
  EXPECT_EQ(entity.title, QStringLiteral("clip.final"));
  EXPECT_EQ(entity.duration, 61);
  // Without a preset name the label is the output format in capitals.
  EXPECT_EQ(entity.qualityLabel, QStringLiteral("MKV"));
  j.outputSize = 99;
  j.presetName = QStringLiteral("Quick Edit");
  j.completedAt = QDateTime::fromSecsSinceEpoch(500);
  j.duration.reset();
  entity = ConversionPlaybackAdapter::toDownloadEntity(j);
  // A size held by the job wins over the 1234 bytes on disk.
  EXPECT_EQ(entity.totalBytes, 99);
  EXPECT_EQ(entity.qualityLabel, QStringLiteral("Quick Edit"));
  // Once a completion time is set it replaces the creation time of 100 in both timestamps.
  EXPECT_EQ(entity.createdAt, *j.completedAt);
  EXPECT_EQ(entity.updatedAt, *j.completedAt);
  EXPECT_FALSE(entity.duration.has_value());
  // A missing output measures as 0.
  j.outputSize.reset();
  j.outputPath = dir.path() + QStringLiteral("/gone.mp4");
  EXPECT_EQ(ConversionPlaybackAdapter::toDownloadEntity(j).totalBytes, 0);
}

TEST(ConversionJobTest, ProvidersHoldOneValueEach) {
  ConversionProviders providers;
  EXPECT_EQ(providers.conversionConfigProvider().value(), ConversionConfig(OutputFormat::mp4));
  EXPECT_FALSE(providers.studioLaunchRequestProvider().value().has_value());
  // The spy counts from the moment it is connected, so it has to exist before the value is set.
  QSignalSpy configChanged(&providers.conversionConfigProvider(), &ConversionConfigNotifier::changed);
  // set replaces the whole configuration, so the new one is derived from the current value to keep
  // the other fields.
  providers.conversionConfigProvider().set(
      providers.conversionConfigProvider().value().copyWith({.trim = TrimRange{0, 1000}}));
  EXPECT_EQ(configChanged.count(), 1);
  EXPECT_EQ(providers.conversionConfigProvider().value().trim, (TrimRange{0, 1000}));
  providers.conversionConfigProvider().set(providers.conversionConfigProvider().value().copyWith({.clearTrim = true}));
  EXPECT_FALSE(providers.conversionConfigProvider().value().trim.has_value());
  QSignalSpy requestChanged(&providers.studioLaunchRequestProvider(), &StudioLaunchRequestNotifier::changed);
  providers.studioLaunchRequestProvider().set(StudioLaunchRequest{QStringLiteral("/a.mp4"), StudioToolId(1)});
  // ASSERT protects the access to the optional on the next line.
  ASSERT_TRUE(providers.studioLaunchRequestProvider().value().has_value());
  EXPECT_EQ(providers.studioLaunchRequestProvider().value()->path, QStringLiteral("/a.mp4"));
  providers.studioLaunchRequestProvider().set(std::nullopt);
  EXPECT_FALSE(providers.studioLaunchRequestProvider().value().has_value());
  // Setting the request and clearing it both announce a change, which makes two signals.
  EXPECT_EQ(requestChanged.count(), 2);
}

}  // namespace
}  // namespace app::conversion
