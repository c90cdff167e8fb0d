// A mixed batch over the container's home screen, probed by the container's own probe coordinator
// with Debian's yt-dlp against loopback pages: a clip, the same clip with a share parameter, a
// page of three videos and a link that answers 404. The draft drops the repeat, two of the page's
// videos are picked, and the plan becomes two executions at once; accepting the same plan again
// writes nothing new. Both executions finish and their completion is one grouped notice.

#include "features/home/handoffs/home_container_fixture.h"

#include "app/wiring/source_execution_home_wiring.h"
#include "core/desktop/notification_center_service.h"
#include "features/browse/browse_providers.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "features/home/batch/home_source_executions.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QFile>

namespace app::home {
namespace {

// Takes one batch draft through the container's wiring, from raw links to rows in the database.
// The order is fixed: the links are opened and probed, the page's entry gets its selection, and
// only then is the draft captured, because acceptance works on the captured controller and not on
// the live one. The two helpers read the session table with plain SQL, so the checks see what was
// stored and not what a controller reports.
class MixedBatchExecutionsTest : public HomeContainerTest {
 protected:
  // Answers -1 when the query fails or the count is no integer, so a broken read can't pass for a
  // real number of sessions. COUNT(*) gives one row even for an empty table, so front() has a row
  // to read.
  qint64 sessions() {
    const auto found = app::testing::awaitTask(
        container_->database().customSelect(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions"), {}));
    return found.isSuccess() ? found.dataOrThrow().rows.front().at(0).toInteger().value_or(-1) : -1;
  }

  // A failed query gives an empty list, which the wait for both sessions reads as not finished
  // yet. A null state becomes an empty string instead of being left out, so the size still equals
  // the number of sessions.
  QStringList sessionStates() {
    const auto found = app::testing::awaitTask(
        container_->database().customSelect(QStringLiteral("SELECT state FROM playlist_execution_sessions ORDER BY id"), {}));
    QStringList states;
    if (found.isFailure()) return states;
    for (const auto& row : found.dataOrThrow().rows) states.append(row.at(0).toText().value_or(QString()));
    return states;
  }
};

TEST_F(MixedBatchExecutionsTest, ALoopbackBatchBecomesTwoExecutionsAtOnceAndEndsInOneGroupedNotice) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  QFile file(clips.mp4);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray body = file.readAll();
  app::testing::LoopbackHttpServer server;
  QByteArray page = "<html><head><title>Clips</title></head><body>";
  for (int i = 1; i <= 3; ++i) {
    // One clip's bytes are served under each video path, so the downloads differ by address and
    // not by content. The page names its videos by paths from the root, which resolve to this same
    // server.
    server.addBody(QStringLiteral("/page/clip%1.mp4").arg(i), body, "video/mp4");
    page += "<video src=\"/page/clip" + QByteArray::number(i) + ".mp4\"></video>";
  }
  server.addBody(QStringLiteral("/page.html"), page + "</body></html>", "text/html");
  server.addBody(QStringLiteral("/single/clip.mp4"), body, "video/mp4");
  server.setStatus(QStringLiteral("/gone.mp4"), 404);
  const QString clip = server.url(QStringLiteral("/single/clip.mp4"));

  const auto factory =
      app::testing::awaitTask(container_->sources().sourceBrowse().sourceProbeCoordinatorFactoryProvider());
  ASSERT_TRUE(factory.isSuccess()) << factory.exceptionOrNull()->toString().toStdString();
  auto controller = std::make_shared<BatchDraftSessionController>(
      factory.dataOrThrow(),
      BatchDraftRoutingService([](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); }));
  // Opening only builds entries, the probing comes later. Four links go in and the second differs
  // from the first by its share parameter alone, so 4 - 1 = 3 entries stay, in the order clip,
  // page, missing link.
  const auto opened = controller->open({clip, clip + QStringLiteral("?utm_source=share"), server.url(QStringLiteral("/page.html")),
                                        server.url(QStringLiteral("/gone.mp4"))});
  ASSERT_TRUE(opened.isSuccess()) << opened.exceptionOrNull()->toString().toStdString();
  EXPECT_EQ(opened.dataOrThrow().duplicateCount, 1);
  ASSERT_EQ(opened.dataOrThrow().entries.size(), 3);
  const auto probed = app::testing::awaitTask(controller->probeAll(), std::chrono::seconds(180));
  ASSERT_TRUE(probed.isSuccess()) << probed.exceptionOrNull()->toString().toStdString();
  const BatchDraftSessionSnapshot& snapshot = probed.dataOrThrow();
  ASSERT_EQ(snapshot.entries.size(), 3);
  // An entry is a variant of a direct link and a source; both carry an id, so one generic visitor
  // reads it from either.
  const auto idOf = [](const BatchDraftEntry& entry) { return std::visit([](const auto& held) { return held.id; }, entry); };
  const QString clipId = idOf(snapshot.entries.at(0));
  const QString pageId = idOf(snapshot.entries.at(1));
  const QString goneId = idOf(snapshot.entries.at(2));
  EXPECT_EQ(snapshot.states.value(clipId).status, BatchDraftEntryStatus::directReady);
  EXPECT_EQ(snapshot.states.value(pageId).status, BatchDraftEntryStatus::requiresSelection);
  // The 404 ends as the state of its own entry. probeAll still succeeds, so one dead link doesn't
  // spoil the batch.
  EXPECT_EQ(snapshot.states.value(goneId).status, BatchDraftEntryStatus::failed);

  const auto loaded = app::testing::awaitTask(controller->loadPlaylistForSelection(pageId), std::chrono::seconds(120));
  ASSERT_TRUE(loaded.isSuccess()) << loaded.exceptionOrNull()->toString().toStdString();
  ASSERT_TRUE(loaded.dataOrThrow().browseResult.has_value());
  const browse::SourceBrowseResult& listed = *loaded.dataOrThrow().browseResult;
  ASSERT_EQ(listed.page.entries.size(), 3);
  QList<browse::SourceSelectedEntry> picked;
  // The third video stays unpicked, which lets the later counts tell a picked selection from the
  // whole page.
  for (int at = 0; at < 2; ++at) {
    picked.append(browse::SourceSelectedEntry::fromEntry(listed.page.entries.at(at), browse::SourceInputScope::defaultScope));
  }
  const settings::FormatPresetExtended preset =
      container_->settings().activePreset().controller().state().currentConfig;
  const QString presetJson = QString::fromStdString(preset.toJson().dump());
  ASSERT_TRUE(controller
                  ->resolveSourceSelection(pageId, listed, browse::SourceExplicitSelection(picked), presetJson, {},
                                           browse::SourceInputScope::defaultScope)
                  .isSuccess());
  auto captured = controller->captureForAcceptance();
  ASSERT_TRUE(captured.isSuccess()) << captured.exceptionOrNull()->toString().toStdString();
  std::shared_ptr<BatchDraftSessionController> frozen = std::move(captured).dataOrThrow();
  // One item for the clip and two for the page make 3; the failed link adds none.
  EXPECT_EQ(frozen->snapshot().selectedItemCount, 3);

  // The same ids twice: the second acceptance is the first one again.
  auto holder = std::make_shared<QPointer<QWidget>>(screen_.data());
  const auto acceptOnce = [&] {
    // The dependencies are built anew in each call, so the id counter below starts from zero both
    // times and the replay asks for the very same ids.
    HomeSourceExecutionDependencies deps = homeSourceExecutionDependencies(*container_, holder);
    auto counter = std::make_shared<int>(0);
    // The number is padded to twelve digits, so the first id ends in 000000000001 and the second
    // in 000000000002. The counter sits behind a shared pointer because a lambda that isn't
    // mutable can still advance it, and copies of the function go on with one count.
    deps.commands.newId = [counter] {
      return QStringLiteral("00000000-0000-4000-8000-%1").arg(++*counter, 12, 10, QLatin1Char('0'));
    };
    HomeSourceExecutions executions(std::move(deps));
    return app::testing::awaitTask(executions.acceptMixedBatchDraft({frozen, preset, QString(), false})).accepted;
  };
  ASSERT_TRUE(acceptOnce());
  EXPECT_EQ(sessions(), 2);
  // The replay is answered as accepted although it adds no session, so a caller can't tell it from
  // the first acceptance by the answer alone.
  ASSERT_TRUE(acceptOnce());
  EXPECT_EQ(sessions(), 2) << "a replay writes nothing";

  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        const QStringList states = sessionStates();
        // The size has to be checked as well: all_of is true for an empty list, so a failed query
        // would otherwise count as finished.
        return states.size() == 2 && !anyActive() &&
               std::all_of(states.cbegin(), states.cend(), [](const QString& state) {
                 return executions::PlaylistExecutionStates::terminalWireValues().contains(state);
               });
      },
      std::chrono::minutes(4)))
      << sessionStates().join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(sessionStates(), (QStringList{QStringLiteral("completed"), QStringLiteral("completed")}));
  const QList<downloads::DownloadEntity> downloaded = rows();
  EXPECT_EQ(downloaded.size(), 3);
  for (const downloads::DownloadEntity& row : downloaded) {
    EXPECT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
  }
  // The page's execution ends in one notice for its two items; the single clip is a download of
  // its own and may have its own note.
  const auto grouped = [&] {
    QStringList out;
    for (const desktop::AppNotification& note : container_->shell().notificationCenter().notifications()) {
      // A notice counts when it carries an execution id or when its own id has the group prefix.
      // The two tests are joined by an or, so a notice that meets both is listed once.
      const bool execution = note.metadata && note.metadata->count(QStringLiteral("executionId")) > 0;
      if (execution || note.id.startsWith(QLatin1String("download_group:"))) out.append(note.id + QLatin1Char(' ') + note.body);
    }
    return out;
  };
  ASSERT_TRUE(app::testing::runUntil([&] { return !grouped().isEmpty(); }, std::chrono::seconds(60)));
  // Long enough for a second notice of the same downloads to be due.
  app::testing::runFor(std::chrono::seconds(4));
  // The wait above proves that a notice came, and the pause after it gives a surplus one time to
  // show up, so exactly one is a real result and not an early look.
  EXPECT_EQ(grouped().size(), 1) << grouped().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace app::home
