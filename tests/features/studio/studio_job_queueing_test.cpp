/*
 * Queues single jobs the way the studio does and checks what becomes of an output that is larger
 * than its input. The fixture puts a script in the place of ffmpeg that copies a bigger clip to
 * the output path, so growth is certain, and loads German so that a tool's id and its shown name
 * differ. The compress job must be recognised by its stored id and discarded, while the convert
 * job is kept. A last test without the fixture covers how stored preset names are turned into
 * labels.
 */
#include "features/studio/domain/studio_library_rules.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/domain/conversion_playback_adapter.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using conversion::StudioToolId;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// A job the studio queues, over the real queue and database, with an ffmpeg that writes a copy of
// a bigger clip as its output, shown in a language whose tool names differ from the ids.
class StudioJobQueueingTest : public testing::TempDirTest {
 protected:
  // German is loaded last, after the queue is ready, so the jobs are both queued and shown in that
  // language.
  void SetUp() override {
    TempDirTest::SetUp();
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    bigger_ = testing::ConversionClips::shared().hd;
    ASSERT_FALSE(bigger_.isEmpty());
    input_ = tempDir().filePath(QStringLiteral("small.mp4"));
    ASSERT_TRUE(QFile::copy(clips.mp4, input_));
    // The tests rest on this: a copy of the bigger clip must count as growth over the input.
    ASSERT_GT(QFileInfo(bigger_).size(), QFileInfo(input_).size());

    const QString tools = tempDir().filePath(QStringLiteral("tools"));
    QDir().mkpath(tools);
    // The real ffprobe is linked beside the script, so only the encoding is faked.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffprobe"), QDir(tools).filePath(QStringLiteral("ffprobe"))));
    ffmpeg_ = QDir(tools).filePath(QStringLiteral("ffmpeg"));
    QFile script(ffmpeg_);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The loop leaves the last argument in last, which is where ffmpeg takes its output path: for
    // "-i small.mp4 out.mp4" the script copies the bigger clip to out.mp4. The clip's path stands
    // in single quotes, so it may hold spaces but no single quote.
    script.write("#!/bin/bash\nfor a; do last=\"$a\"; done\n/bin/cp '" + bigger_.toUtf8() + "' \"$last\"\n");
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    const QString path = ffmpeg_;
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [path]() -> QCoro::Task<std::optional<QString>> { co_return path; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [path]() -> QCoro::Task<std::optional<QString>> { co_return path; };
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    options.processorCount = [] { return 1; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    awaitTask(queue_->waitUntilLoaded());
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("de"));
  }

  // The language belongs to the whole process, so English is restored for the tests that follow.
  // The queue is destroyed before the database it refers to is closed.
  void TearDown() override {
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Queues input_ under the tool's preset name and pumps the event loop until the job is
  // completed, failed or cancelled. Returns a default job when admission fails or the job has
  // vanished, so the callers' checks then fail without a crash.
  ConversionJob queueFromStudio(StudioToolId tool) {
    auto admitted = awaitTask(queue_->addToQueue({}, input_, studioJobPresetName(tool)));
    EXPECT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
    // Fatal googletest assertions need a void function, so the early return is written out before
    // the value is read.
    if (!admitted.isSuccess()) return {};
    const QString id = admitted.dataOrThrow().id;
    EXPECT_TRUE(runUntil(
        [&] {
          const std::optional<ConversionJob> job = queue_->job(id);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed ||
                         job->status == ConversionStatus::cancelled);
        },
        60s));
    return queue_->job(id).value_or(ConversionJob{});
  }

  QString input_;
  QString bigger_;
  QString ffmpeg_;
  // Declared before its users, so it is destroyed after them.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
};

// Discarding a grown result applies to the compress tool. The preset name stored with the job must
// therefore be the id "compress", not "Komprimieren", or the rule would depend on the language.
TEST_F(StudioJobQueueingTest, ACompressionFromTheStudioThatGrewIsDiscardedInAnotherLanguage) {
  const ConversionJob job = queueFromStudio(StudioToolId::compress);
  EXPECT_EQ(job.presetName, QStringLiteral("compress"));
  EXPECT_EQ(job.status, ConversionStatus::failed);
  // Only the beginning is compared; what follows "the result was" is left open.
  EXPECT_TRUE(job.errorMessage.value_or(QString()).startsWith(
      QStringLiteral("Already smaller than compressing can make it \u2014 the result was ")));
  // The script did write an output, so its absence shows that the grown file was deleted.
  EXPECT_FALSE(QFileInfo::exists(job.outputPath));
  // The views show the tool's name in the current language, never the stored id.
  const QString name = conversion::studioTool(StudioToolId::compress).name();
  // SetUp does not check that German loaded; this does, and stops the test if the name would prove
  // nothing.
  ASSERT_EQ(name, QStringLiteral("Komprimieren"));
  EXPECT_EQ(studioKeyFor(job, StudioGroupBy::tool, QDateTime::currentDateTime()), name);
}

// The counterpart: the script and the growth are the same, but a conversion may be larger than its
// source, so the file stays and the job completes.
TEST_F(StudioJobQueueingTest, AnotherToolsGrownOutputIsKeptAndShownUnderItsTranslatedName) {
  const ConversionJob job = queueFromStudio(StudioToolId::convert);
  EXPECT_EQ(job.presetName, QStringLiteral("convert"));
  ASSERT_EQ(job.status, ConversionStatus::completed);
  EXPECT_TRUE(QFileInfo::exists(job.outputPath));
  const QString name = conversion::studioTool(StudioToolId::convert).name();
  // Makes sure that name and id differ, so the two checks below can tell a translated label from
  // the raw id.
  EXPECT_NE(name, QStringLiteral("convert"));
  EXPECT_EQ(studioKeyFor(job, StudioGroupBy::tool, QDateTime::currentDateTime()), name);
  EXPECT_EQ(conversion::ConversionPlaybackAdapter::toDownloadEntity(job).qualityLabel, name);
}

// Ids match in any letter case, but nothing is trimmed: "COMPRESS" reads as the tool, while "
// compress" with its leading space stays as it is, and so does an empty name. Expected and actual
// names use the same loaded language, so it does not matter which one that is.
TEST(StudioJobPresetLabelTest, ToolIdsInAnyCaseReadAsTheToolAndOtherNamesStandAsTheyAre) {
  const QString compress = conversion::studioTool(StudioToolId::compress).name();
  const QString trim = conversion::studioTool(StudioToolId::trim).name();
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("compress"), compress},   {QStringLiteral("COMPRESS"), compress},
      {QStringLiteral("Trim"), trim},           {QStringLiteral("My small preset"), QStringLiteral("My small preset")},
      {QStringLiteral(" compress"), QStringLiteral(" compress")}, {QString(), QString()},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(conversion::studioJobPresetLabel(stored), shown) << stored.toStdString();
  EXPECT_EQ(studioJobPresetName(StudioToolId::tovideo), QStringLiteral("tovideo"));
}

}  // namespace
}  // namespace app::studio
