// The requested output of a directly fetched gallery item: converted by real ffmpeg after the
// transfer from a loopback server, with its disk claim, its cancel and its failures.
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/gallery/gallery_dl_output.h"

#include "core/files/files_test_helpers.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>

namespace app::engines {
namespace {

using testing::awaitTask;
using testing::failureOf;
using testing::LoopbackHttpServer;
using testing::makeMediaFile;
using testing::probedLayout;
using testing::readBytes;

// Sources made by a test lie in tempDir() beside save_, so whatever stands in save_ was put there
// by the engine. That is what lets leftovers() judge cleanup.
class GalleryRequestedOutputTest : public testing::EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so without this check the
    // rest would still run for a skipped test.
    if (IsSkipped()) return;
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
    engine_ = makeEngine(tools_);
  }
  void TearDown() override {
    engine_.reset();
    server_.stop();
    DownloadDataTest::TearDown();
  }

  // Every engine made here shares gate_ through a raw pointer, so one running count covers them
  // all. Passing null for tools gives an engine with no registry to look up a binary in.
  std::shared_ptr<GalleryDlDataSource> makeEngine(core::BinaryManager* tools) {
    GalleryDlDataSource::Options options;
    options.binaryManager = tools;
    options.admissionGate = &gate_;
    return std::make_shared<GalleryDlDataSource>(std::move(options));
  }

  // The page's one item, served at `path`, as the analysis remembers it.
  GalleryDlDownloadRequest itemRequest(const QString& path, const QString& name, const QString& container,
                                       bool audioOnly = false) {
    const QString page = QStringLiteral("file:///page") + path;
    GalleryDlInfo info;
    info.url = page;
    GalleryDlItem item;
    item.url = server_.url(path);
    item.extension = QFileInfo(path).suffix();
    info.items << item;
    engine_->rememberResolvedInfo(page, info);
    GalleryDlDownloadRequest request;
    request.url = page;
    request.outputDir = save_;
    request.outputFilename = name;
    request.range = QStringLiteral("1");
    request.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
    media_output::MediaOutputRequest output;
    output.container = container;
    output.audioOnly = audioOnly;
    request.outputRequest = output;
    return request;
  }

  // A download that fails still completes its task successfully and tells of the failure in its
  // last event, so the failure tests can use this helper too. The callback owns a share of the
  // list, which keeps the list valid for as long as the engine holds the callback.
  QList<GalleryDlProgressEvent> run(GalleryDlDownloadRequest request, const std::shared_ptr<GalleryDlDataSource>& engine) {
    auto events = std::make_shared<QList<GalleryDlProgressEvent>>();
    const core::Result<void> ran = awaitTask(engine->downloadWithProgress(
        std::move(request), [events](GalleryDlProgressEvent event) -> QCoro::Task<> {
          events->append(std::move(event));
          co_return;
        }));
    EXPECT_TRUE(ran.isSuccess()) << failureOf(ran);
    return *events;
  }
  static QString lastText(const QList<GalleryDlProgressEvent>& events) {
    return events.isEmpty() ? QString() : describeGalleryEvent(events.back());
  }
  // Hidden entries are listed as well, so a workspace folder whose name starts with a dot counts
  // as a leftover.
  QStringList leftovers() const {
    return QDir(save_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  // Members are destroyed in reverse order, so the gate has to stay declared before engine_, which
  // points to it.
  core::ProcessWorkAdmissionGate gate_;
  LoopbackHttpServer server_;
  QString save_;
  std::shared_ptr<GalleryDlDataSource> engine_;
};

TEST_F(GalleryRequestedOutputTest, TheFetchedItemArrivesInTheAskedContainerAndCodecs) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  server_.addBody(QStringLiteral("/post.mp4"), readBytes(clips.mp4), "video/mp4");
  const struct {
    QString container;
    bool audioOnly;
    QStringList layout;
  } cases[] = {
      // A remux keeps both streams as they are.
      {QStringLiteral("mkv"), false, {QStringLiteral("matroska,webm"), QStringLiteral("h264"), QStringLiteral("aac")}},
      {QStringLiteral("mp3"), true, {QStringLiteral("mp3"), QStringLiteral("mp3")}},
      {QStringLiteral("wav"), true, {QStringLiteral("wav"), QStringLiteral("pcm_s16le")}},
  };
  for (const auto& c : cases) {
    // The container is part of the name because all three outputs stay in one folder. For mkv the
    // file is d1_post_mkv.mkv, and no case can meet a name already taken by an earlier one.
    const QString name = QStringLiteral("d1_post_") + c.container;
    const QList<GalleryDlProgressEvent> events =
        run(itemRequest(QStringLiteral("/post.mp4"), name, c.container, c.audioOnly), engine_);
    ASSERT_FALSE(events.isEmpty());
    const auto* complete = std::get_if<GalleryDlDownloadComplete>(&events.back());
    ASSERT_TRUE(complete) << lastText(events).toStdString();
    const QString expected = QDir(save_).filePath(name + QLatin1Char('.') + c.container);
    // The whole list is compared, so the fetched mp4 must not be reported beside the converted
    // file.
    EXPECT_EQ(complete->files, QStringList{expected});
    // The probed layout is the format name followed by one codec per stream. For mp3 and wav the
    // single codec also proves that the video stream was dropped.
    EXPECT_EQ(probedLayout(expected), c.layout) << c.container.toStdString();
    const bool announced = std::any_of(events.cbegin(), events.cend(), [](const GalleryDlProgressEvent& event) {
      const auto* update = std::get_if<GalleryDlProgressUpdate>(&event);
      return update && update->isPostProcessing;
    });
    EXPECT_TRUE(announced) << c.container.toStdString();
  }
  // One file per case and nothing else: a fetched mp4 or a workspace left behind by any of the
  // three runs would raise the count.
  EXPECT_EQ(leftovers().size(), 3) << leftovers().join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(gate_.runningWorkCount(), 0);
}

TEST_F(GalleryRequestedOutputTest, FailuresEndInTheirMessagesWithoutFallbackOrLeftovers) {
  // The transfer itself can succeed, since the server really delivers 50,000 bytes. They are no
  // media, so the run has to fail in the step after it.
  server_.addBody(QStringLiteral("/noise.mp4"), QByteArray(50000, 'x'), "video/mp4");
  const QList<GalleryDlProgressEvent> unreadable = run(itemRequest(QStringLiteral("/noise.mp4"), QStringLiteral("d1_n"),
                                                                   QStringLiteral("mp4")), engine_);
  EXPECT_EQ(lastText(unreadable), QStringLiteral("error: FFmpeg error: Could not produce verified MP4 output."));

  // No ffmpeg given and no tool registry to find or repair one.
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  server_.addBody(QStringLiteral("/post.mp4"), readBytes(clips.mp4), "video/mp4");
  std::shared_ptr<GalleryDlDataSource> bare = makeEngine(nullptr);
  // itemRequest stores the page in engine_, so the bare engine must stand there while the request
  // is built and run. The second swap below gives the fixture its usual engine back.
  std::swap(engine_, bare);
  GalleryDlDownloadRequest missing = itemRequest(QStringLiteral("/post.mp4"), QStringLiteral("d1_m"), QStringLiteral("mkv"));
  missing.ffmpegPath.reset();
  const QList<GalleryDlProgressEvent> events = run(missing, engine_);
  std::swap(engine_, bare);
  EXPECT_EQ(lastText(events), QStringLiteral("error: FFmpeg error: FFmpeg is required for the selected output format."));
  ASSERT_FALSE(events.isEmpty());
  // std::get throws if the last event holds another type, and back() needs a non-empty list, hence
  // the assertion before it.
  EXPECT_FALSE(std::get<GalleryDlDownloadError>(events.back()).allowsFallback);
  // Checked once after both failures, so it covers the unreadable item as well as the run without
  // ffmpeg.
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
}

TEST_F(GalleryRequestedOutputTest, ACancelMidConversionEndsCancelledAndStopsFfmpeg) {
  const QString source = tempDir().filePath(QStringLiteral("long.mp4"));
  // At 30 frames a second this is 1,200 frames of 1280x720. The ultrafast preset keeps making the
  // clip cheap, as only the later conversion is meant to be slow.
  ASSERT_TRUE(makeMediaFile(source, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=1280x720:rate=30:duration=40"), QStringLiteral("-c:v"),
                                 QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast")}));
  server_.addBody(QStringLiteral("/long.mp4"), readBytes(source), "video/mp4");
  // A VP9 encode of 40 s of 720p takes far longer than the cancel below.
  const GalleryDlDownloadRequest request = itemRequest(QStringLiteral("/long.mp4"), QStringLiteral("d1_long"),
                                                       QStringLiteral("webm"));
  auto events = std::make_shared<QList<GalleryDlProgressEvent>>();
  auto ended = std::make_shared<bool>(false);
  // The coroutine takes everything as parameters, which are copied into its frame. Captures would
  // live in the lambda object, and that temporary is gone at the end of this statement while the
  // coroutine is still suspended.
  QCoro::Task<> running = [](std::shared_ptr<GalleryDlDataSource> engine, GalleryDlDownloadRequest r,
                             std::shared_ptr<QList<GalleryDlProgressEvent>> out, std::shared_ptr<bool> done) -> QCoro::Task<> {
    (void)co_await engine->downloadWithProgress(std::move(r), [out](GalleryDlProgressEvent event) -> QCoro::Task<> {
      out->append(std::move(event));
      co_return;
    });
    *done = true;
  }(engine_, request, events, ended);
  // Other ffmpeg processes may run on the same machine, so the path of this test's own save folder
  // is used to recognise the ones that belong to it.
  const QByteArray workspaceMark = QFile::encodeName(save_);
  // Waiting for the process puts the cancel into the conversion. Without the wait it could land in
  // the transfer and the test would prove something else.
  ASSERT_TRUE(pumpUntilTrue([&] { return !testing::processesWith("ffmpeg").isEmpty() &&
                                         !testing::processesWith(workspaceMark).isEmpty(); },
                            std::chrono::seconds(60)));
  // The cancel finds its download by name, range and address, so these must equal the request's.
  // The coroutine got a copy, which is why request can still be read here.
  awaitTask(engine_->cancelDownloadForPlan(request.outputFilename, request.range, request.url));
  // The events are complete only once the download call has returned, so the checks below wait for
  // its flag and not just for the cancel call.
  ASSERT_TRUE(pumpUntilTrue([&] { return *ended; }, std::chrono::seconds(30)));
  EXPECT_EQ(lastText(*events), QStringLiteral("cancelled"));
  EXPECT_TRUE(testing::processesWith(workspaceMark).isEmpty());
  EXPECT_EQ(engine_->activeDirectTransferCount(), 0);
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(gate_.runningWorkCount(), 0);
}

TEST(GalleryOutputDemandTest, UncompressedAudioIsBoundedByItsSamplesAndOnlyReencodesKeepHeadroom) {
  app::testing::TempDir dir;
  const QString source = dir.filePath(QStringLiteral("tone.mkv"));
  ASSERT_TRUE(makeMediaFile(source, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:sample_rate=48000:duration=60"), QStringLiteral("-ac"),
                                 QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac")}));
  media_output::MediaProbe probe(QStringLiteral("ffprobe"));
  const core::Result<media_output::MediaOutputSource> probed = awaitTask(probe.probe(source));
  ASSERT_TRUE(probed.isSuccess()) << failureOf(probed);
  media_output::MediaOutputBuildOptions audio;
  audio.audioOnly = true;
  const core::Result<media_output::MediaOutputPlan> wav = media_output::MediaOutputPlan::build({probed.dataOrThrow()}, QStringLiteral("wav"), true, audio);
  ASSERT_TRUE(wav.isSuccess()) << failureOf(wav);
  const qint64 size = QFileInfo(source).size();
  const gallery::OutputSpaceDemand wavDemand = gallery::requestedOutputDemand(wav.dataOrThrow(), size);
  // The bound is the size of the raw samples: 60 s x 48,000 samples x 2 channels x 2 bytes =
  // 23,040,000 bytes. The small AAC source says nothing about that, so a claim based on its file
  // size would be far too low.
  EXPECT_GE(wavDemand.bytes, 23'040'000);
  // The quarter of the claim is below the floor.
  EXPECT_EQ(wavDemand.headroom, std::optional<qint64>(524'288'000));

  // The same samples copied into another container.
  const core::Result<media_output::MediaOutputPlan> m4a = media_output::MediaOutputPlan::build({probed.dataOrThrow()}, QStringLiteral("m4a"), true, audio);
  ASSERT_TRUE(m4a.isSuccess()) << failureOf(m4a);
  ASSERT_FALSE(m4a.dataOrThrow().encodes());
  // The stream is copied, yet a new file is still written, so the plan has to claim bytes. Only
  // the headroom is left out.
  ASSERT_FALSE(m4a.dataOrThrow().sourceIsFinal);
  const gallery::OutputSpaceDemand copy = gallery::requestedOutputDemand(m4a.dataOrThrow(), size);
  EXPECT_GT(copy.bytes, 0);
  EXPECT_EQ(copy.headroom, std::nullopt);

  // When the source already is the final file nothing more is written, so the demand equals a
  // default one, although the rest of the plan still describes a wav encode.
  media_output::MediaOutputPlan unchanged = wav.dataOrThrow();
  unchanged.sourceIsFinal = true;
  EXPECT_EQ(gallery::requestedOutputDemand(unchanged, size), gallery::OutputSpaceDemand{});

  // A large re-encode keeps a quarter of its claim, up to the ceiling.
  media_output::MediaOutputPlan big = wav.dataOrThrow();
  // Only the duration changes and size stays that of the short tone, so the larger claim follows
  // from the samples. Three days are 259,200 s, at 192,000 bytes a second about 49.8 GB, and a
  // quarter of that lies well above the ceiling of 2 GiB.
  big.sources.first().duration = 60.0 * 60 * 24 * 3;
  const gallery::OutputSpaceDemand huge = gallery::requestedOutputDemand(big, size);
  EXPECT_EQ(huge.headroom, std::optional<qint64>(2'147'483'648));
  big.sources.first().duration = 60.0 * 60 * 2;
  const gallery::OutputSpaceDemand middle = gallery::requestedOutputDemand(big, size);
  // The plain quarter shows only for a claim between four times the floor, 2,097,152,000 bytes,
  // and four times the ceiling, 8,589,934,592 bytes. Two hours must therefore stay inside that
  // range.
  EXPECT_EQ(middle.headroom, std::optional<qint64>(middle.bytes / 4));
}

TEST(GalleryOutputDemandTest, FfprobeIsTheOneInTheFolderOfTheFfmpegInUse) {
  // The .exe ending is carried over to the probe's name.
  EXPECT_EQ(gallery::ffprobeBesideFfmpegPath(QStringLiteral("/opt/tools/ffmpeg.exe")), QStringLiteral("/opt/tools/ffprobe.exe"));
  // A version suffix is not carried over: ffmpeg-6 leads to plain ffprobe in the same folder.
  EXPECT_EQ(gallery::ffprobeBesideFfmpegPath(QStringLiteral("/opt/tools/ffmpeg-6")), QStringLiteral("/opt/tools/ffprobe"));
  EXPECT_EQ(gallery::ffprobeBesideFfmpegPath(QStringLiteral("/usr/bin/ffmpeg")), QStringLiteral("/usr/bin/ffprobe"));
}

}  // namespace
}  // namespace app::engines
