/*
 * Checks how capture data survives its trips through storage, the popup channel and the download
 * tracker, and how the capture service starts, snoozes and shuts down. The storage and wire tests
 * feed raw JSON text or variant maps to decoders and compare the result with a default, an empty
 * optional or an error. The service, store and notifier calls are coroutines, so they are driven
 * to completion with finish(), while runUntil() and runFor() let pending work proceed where a test
 * depends on timing. Time and disk are replaced where a case needs them, through a clock callback,
 * a scripted disk or a store that holds back its answer. Objects that take raw pointers are
 * declared after what they point to, so that they are destroyed first.
 */
#include "features/capture/domain/capture_lifecycle.h"
#include "features/capture/domain/capture_output_summary.h"
#include "features/capture/domain/capture_service.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/home/clipboard/clipboard_test_host.h"
#include "features/capture/domain/capture_preferences.h"
#include "features/capture/domain/capture_requests.h"
#include "features/capture/domain/capture_side_effects.h"
#include "features/capture/domain/popup_protocol.h"
#include "core/config/brand_config.h"
#include "core/process/one_shot.h"
#include "features/capture/ui/popup_placement.h"
#include "features/downloads/records/download_entity.h"
#include "features/intake/public/domain/preset_display.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::capture {
namespace {

using settings::testing::finish;

// The text of what the task threw; empty when it did not.
QCoro::Task<QString> errorOf(QCoro::Task<void> task) {
  // A coroutine's exception surfaces at the co_await, so the await has to sit inside the try.
  // Something thrown that is not a std::exception passes through to the caller.
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
  co_return QString();
}

TEST(CaptureStores, DamagedOrForeignStoredValuesReadAsTheDefaults) {
  struct Case {
    const char* stored;
    bool enabled;
  };
  // A wrong type ("no" as a string), a wrong root (an array), broken JSON and empty text all give
  // enabled = true. Just a real boolean false switches capture off.
  for (const Case& c : {Case{R"({"enabled": "no"})", true}, Case{"[]", true}, Case{R"({"enabled": false})", false},
                        Case{"{not json", true}, Case{"", true}}) {
    EXPECT_EQ(SharedPreferencesCapturePreferencesStore::decode(QString::fromUtf8(c.stored)).enabled, c.enabled) << c.stored;
  }

  // The last three digits are not zero, so a decoder that dropped the milliseconds would fail the
  // comparison. The value also needs more than 32 bits.
  const qint64 m = 1767000000123;
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(m);
  struct Snooze {
    QString stored;
    SnoozeState expected;
  };
  // The second entry becomes 1767000000123.9 and must be cut to 1767000000123, not rounded up to
  // 124. An unknown or non-text duration, an end that is text, and 1e300, which no 64-bit integer
  // can hold, each discard the whole record, so the result is the inactive default and not a
  // half-filled snooze. The first entry pins that the stored name "untilEndOfDay" maps to oneDay.
  const Snooze snoozes[] = {
      {QStringLiteral(R"({"duration": "untilEndOfDay", "endsAtMs": %1})").arg(m), {at, SnoozeDuration::oneDay}},
      {QStringLiteral(R"({"duration": "oneHour", "endsAtMs": %1.9})").arg(m), {at, SnoozeDuration::oneHour}},
      {QStringLiteral(R"({"duration": "untilManuallyResumed"})"), {std::nullopt, SnoozeDuration::untilManuallyResumed}},
      {QStringLiteral(R"({"duration": "forever", "endsAtMs": %1})").arg(m), {}},
      {QStringLiteral(R"({"duration": 3, "endsAtMs": %1})").arg(m), {}},
      {QStringLiteral(R"({"duration": "oneHour", "endsAtMs": "soon"})"), {}},
      {QStringLiteral(R"({"duration": "oneHour", "endsAtMs": 1e300})"), {}},
      {QStringLiteral("[1]"), {}},
  };
  for (const Snooze& s : snoozes) {
    EXPECT_EQ(SharedPreferencesSnoozeStore::decode(s.stored), s.expected) << s.stored.toStdString();
  }

  // A duration without an end snoozes only when it waits for the user.
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_FALSE((SnoozeState{std::nullopt, SnoozeDuration::oneHour}).isActive(now));
  EXPECT_TRUE((SnoozeState{std::nullopt, SnoozeDuration::untilManuallyResumed}).isActive(now));
  // The end is exclusive: a snooze whose end equals now is already over, and one millisecond later
  // it still counts.
  EXPECT_FALSE((SnoozeState{now, SnoozeDuration::thirtyMinutes}).isActive(now));
  EXPECT_TRUE((SnoozeState{now.addMSecs(1), SnoozeDuration::thirtyMinutes}).isActive(now));
  // One day means a fixed 86400 seconds from now, although its stored name speaks of the end of
  // the day.
  EXPECT_EQ(resolveEnd(SnoozeDuration::oneDay, now), now.addSecs(86400));
}

TEST(CaptureStores, WritesGoToTheFileAndAFailingStoreIsReportedNotHidden) {
  testing::TempDir dir;
  // The test keeps its own pointer to the disk, so that it can make the already opened store start
  // failing later on.
  auto disk = std::make_shared<settings::testing::ScriptedDisk>();
  const auto store = settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")), disk);
  ASSERT_TRUE(store);
  SharedPreferencesSnoozeStore snoozes(store);
  const SnoozeState snoozed{QDateTime::fromMSecsSinceEpoch(1767000000000), SnoozeDuration::fourHours};
  finish(snoozes.write(snoozed));
  EXPECT_EQ(finish(snoozes.read()), snoozed);
  // The inactive state removes the key rather than storing "{}".
  finish(snoozes.write(SnoozeState{}));
  EXPECT_FALSE(store->containsKey(QString::fromLatin1(kSnoozeStateKey)));

  // Refusal starts here because the round trip and the key removal above need a working disk.
  disk->refuseAll(true);
  EXPECT_TRUE(finish(errorOf(snoozes.write(snoozed))).contains(QStringLiteral("snooze state was not written to storage")));

  // The switch keeps the user's choice even when it could not be saved, and says so.
  auto preferences = std::make_shared<SharedPreferencesCapturePreferencesStore>(store);
  CapturePreferencesNotifier notifier(preferences);
  // The false returned here means "not saved", not "not enabled". Nothing was stored for this
  // preference and the default is enabled, so a false state in the next check can come from
  // nowhere but the call itself.
  EXPECT_FALSE(finish(notifier.setEnabled(false)));
  EXPECT_FALSE(notifier.state().enabled);
}

// A store whose read answers only when told to.
class HeldPreferencesStore final : public CapturePreferencesStore {
 public:
  QCoro::Task<CapturePreferences> read() override {
    // Suspends the reader until release(). The answer is enabled, the opposite of what the test
    // chooses, so a load that overwrote the choice would be visible.
    co_await released_.wait();
    co_return CapturePreferences{true};
  }
  QCoro::Task<void> write(CapturePreferences preferences) override {
    // Completes without waiting for release(), so a write can finish while the read is still
    // pending.
    written = preferences;
    co_return;
  }
  void release() { released_.complete(true); }
  // Empty until the first write, which keeps "never written" apart from "written as disabled".
  std::optional<CapturePreferences> written;

 private:
  // Serves purely as a signal; the bool it carries is not looked at.
  core::OneShot<bool> released_;
};

TEST(CaptureStores, ASwitchDuringTheFirstLoadWinsOverWhatTheLoadFinds) {
  auto store = std::make_shared<HeldPreferencesStore>();
  CapturePreferencesNotifier notifier(store);
  // The load has not answered yet, so this is the value the notifier shows in the meantime.
  EXPECT_TRUE(notifier.state().enabled);
  // Must finish while the read is still held: a switch that waited for the first load would never
  // return here, because release() comes afterwards.
  EXPECT_TRUE(finish(notifier.setEnabled(false)));
  store->release();
  ASSERT_TRUE(testing::runUntil([&] { return notifier.isSettled(); }, std::chrono::seconds(30)));
  // Keeps the loop turning a little after settling, so that a late assignment from the load would
  // land before the state is checked.
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(notifier.state().enabled);
  // The stored value has to agree with the visible one, or the choice would be lost on the next
  // load.
  EXPECT_EQ(store->written, CapturePreferences{false});
}

TEST(CaptureLifecycle, AServiceThatCannotStartLeavesCapturePausedAndAfterDisposalEveryCallIsRefused) {
  testing::StandInHost host;
  clipboard::NativeClipboardSource source(&host.methods, &host.events);
  clipboard::ClipboardMonitorService monitor(&source);
  // Disposing the monitor before the service receives it is what makes the later start fail.
  finish(monitor.dispose());
  DefaultCaptureService::Dependencies deps;
  deps.monitor = &monitor;
  deps.focusQuery = []() -> QCoro::Task<bool> { co_return false; };
  DefaultCaptureService service(std::move(deps));
  CaptureLifecycleController lifecycle(&service, std::make_shared<const CaptureSideEffectRouter>());
  QList<bool> published;
  QObject::connect(&lifecycle, &CaptureLifecycleController::runningChanged, [&](bool running) { published.append(running); });
  // The failed start must not escape as an exception; it shows up as a state that is not running
  // and as a signal.
  finish(lifecycle.start());
  EXPECT_FALSE(lifecycle.isRunning());
  // Exactly one signal is expected, carrying false, even though capture was never running.
  // Listeners therefore learn the outcome of a failed start as well.
  EXPECT_EQ(published, QList<bool>{false});
  EXPECT_FALSE(service.isRunning());

  finish(lifecycle.dispose());
  // Disposing the controller also disposes the service it was given, so the calls below meet a
  // disposed service.
  EXPECT_TRUE(service.isDisposed());
  EXPECT_EQ(finish(errorOf(service.start())), QStringLiteral("Bad state: DefaultCaptureService.start() called after dispose()"));
  EXPECT_EQ(finish(errorOf(service.snoozeFor(SnoozeDuration::oneHour))),
            QStringLiteral("Bad state: DefaultCaptureService.snoozeFor() called after dispose()"));
  EXPECT_EQ(finish(errorOf(lifecycle.start())), QStringLiteral("Bad state: CaptureLifecycleController.start() called after dispose()"));
  // These two work at any time.
  service.resetCooldowns();
  service.allowDownloadRetry(QStringLiteral("https://youtu.be/a"));
}

TEST(CaptureLifecycle, ATimedSnoozeEndsOnTheStreamWithoutTheServiceSayingSo) {
  testing::TempDir dir;
  const auto store = settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")));
  DefaultCaptureService::Dependencies deps;
  deps.snoozeStore = std::make_shared<SharedPreferencesSnoozeStore>(store);
  // Half an hour ago, so that a thirty-minute snooze ends three seconds from now.
  deps.clock = [] { return QDateTime::currentDateTime().addSecs(-1800 + 3); };
  DefaultCaptureService service(std::move(deps));
  CaptureSnoozeStream stream(&service);
  QList<SnoozeState> seen;
  // Connected before begin(), so that a state sent by begin() itself is not missed.
  QObject::connect(&stream, &CaptureSnoozeStream::state, [&](const SnoozeState& state) { seen.append(state); });
  stream.begin();
  finish(service.snoozeFor(SnoozeDuration::thirtyMinutes));
  // Two states must have arrived by the time snoozeFor() is done, the later one carrying the
  // chosen duration.
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen.last().duration, SnoozeDuration::thirtyMinutes);
  // Nothing calls the service again, so the inactive state has to come from the passing of time.
  // With the shifted clock the end is -1797 s + 1800 s = 3 s ahead; the 60 s limit leaves room for
  // a slow machine.
  ASSERT_TRUE(testing::runUntil([&] { return seen.last() == SnoozeState{}; }, std::chrono::seconds(60)));
  // Both "-" and "_" separate the language from the rest of the code, and a language without its
  // own entry, such as nl, falls back to en.
  EXPECT_EQ(captureLocaleCodeFromSystem(QStringLiteral("zh-Hant-TW")), QStringLiteral("zh"));
  EXPECT_EQ(captureLocaleCodeFromSystem(QStringLiteral("nl_NL")), QStringLiteral("en"));
  EXPECT_EQ(captureLocaleCodeFromSystem(QStringLiteral("pt_BR")), QStringLiteral("pt"));
}

TEST(PopupWireRecords, EachBrandsPopupTalksOnAChannelOfItsOwn) {
  // The literal names are pinned because both ends of the channel must agree on them, and distinct
  // names keep the two brands' messages apart.
  EXPECT_EQ(floatingCaptureChannel(core::BrandConfig::resolve(core::Brand::tarnu)), "tarnu.floating_capture");
  EXPECT_EQ(floatingCaptureChannel(core::BrandConfig::resolve(core::Brand::dorvick)), "dorvick.floating_capture");
}

TEST(PopupWireRecords, ResultsFromThePopupChannelAreTakenOnlyWhenWhole) {
  // One character over the longest operation id that is accepted, which is 128.
  const QString longId(129, QLatin1Char('7'));
  // There are three outcomes. A whole message parses. A message with an unknown type, a missing
  // filename, an empty source or an overlong id succeeds with no value, so it is dropped. A field
  // of the wrong type, such as a number for an id, is a failure.
  struct Case {
    const char* name;
    QVariantMap map;
    bool parses;
    bool error;
  };
  const Case cases[] = {
      {"completed", {{"type", "completed"}, {"operationId", "1-1"}, {"filename", "a.mp4"}, {"savedPath", "/d/a.mp4"}}, true, false},
      {"128 characters", {{"type", "authRequired"}, {"operationId", QString(128, QLatin1Char('7'))}}, true, false},
      {"129 characters", {{"type", "authRequired"}, {"operationId", longId}}, false, false},
      {"empty source", {{"type", "authRequired"}, {"sourceUrl", ""}}, false, false},
      {"started without name", {{"type", "started"}}, false, false},
      {"unknown type", {{"type", "paused"}}, false, false},
      {"id as number", {{"type", "authRequired"}, {"operationId", 12}}, false, true},
      {"message as list", {{"type", "failed"}, {"message", QVariantList{1}}}, false, true},
  };
  for (const Case& c : cases) {
    const auto parsed = PopupActionResult::fromJson(c.map);
    EXPECT_EQ(parsed.isFailure(), c.error) << c.name;
    EXPECT_EQ(parsed.isSuccess() && parsed.dataOrNull().has_value(), c.parses) << c.name;
  }
  PopupActionResult failed{QStringLiteral("9-2"), QStringLiteral("https://x.test/v"), PopupActionFailed{QStringLiteral("No"), QStringLiteral("networkTimeout")}};
  // Compares the text itself, so the key order, the compact form and the names of the fields are
  // all part of what is fixed here.
  EXPECT_EQ(failed.toJsonText(),
            QStringLiteral(R"({"type":"failed","operationId":"9-2","sourceUrl":"https://x.test/v","message":"No","errorCode":"networkTimeout"})"));
  // Reading back what was written must give an equal result, including the optional operation id,
  // source and error code.
  EXPECT_EQ(PopupActionResult::fromJson(failed.toJson()).dataOrNull(), std::optional<PopupActionResult>(failed));
}

TEST(PopupWireRecords, PopupCallsBecomeEventsOrAreRefused) {
  using E = std::optional<FloatingWindowEvent>;
  // As with results, a call can yield an event, yield nothing or fail. A url of the wrong type is
  // a failure, while missing arguments, an unknown duration, an empty path or an unknown method
  // give a success without an event. Leaving out directDownload means true, and a dismissal
  // ignores whatever argument came with it.
  struct Case {
    const char* method;
    QVariant arguments;
    E expected;
    bool error;
  };
  const Case cases[] = {
      {"onDownloadClicked", QVariantMap{{"url", "https://youtu.be/a"}}, E(DownloadClicked{"https://youtu.be/a", {}, {}, true}), false},
      {"onDownloadClicked", QVariantMap{{"url", "u"}, {"directDownload", false}}, E(DownloadClicked{"u", {}, {}, false}), false},
      {"onDownloadClicked", QVariantMap{{"url", 5}}, E(), true},
      {"onDownloadClicked", QVariant(), E(), false},
      {"onSnoozeSelected", QVariantMap{{"duration", "untilEndOfDay"}}, E(SnoozeSelected{SnoozeDuration::oneDay}), false},
      {"onSnoozeSelected", QVariantMap{{"duration", "week"}}, E(), false},
      {"onPlayFile", QVariantMap{{"path", ""}}, E(), false},
      {"onPopupDismissed", QVariant(QStringLiteral("x")), E(PopupDismissed{}), false},
      {"onMenuOpenApp", QVariant(), E(MenuOpenAppRequested{}), false},
      {"dropTables", QVariantMap{{"url", "u"}}, E(), false},
  };
  for (const Case& c : cases) {
    const auto parsed = parseFloatingWindowEvent(QString::fromLatin1(c.method), c.arguments);
    EXPECT_EQ(parsed.isFailure(), c.error) << c.method;
    // A failure has no event to compare, so the expected value in an error row is just a filler.
    if (parsed.isSuccess()) EXPECT_EQ(parsed.dataOrNull(), c.expected) << c.method;
  }
  // Launch arguments must be a JSON object; an array or empty text yields nothing.
  EXPECT_FALSE(parseFloatingWindowLaunchArgs(QStringLiteral("[1]")));
  EXPECT_FALSE(parseFloatingWindowLaunchArgs(QString()));
  EXPECT_TRUE(parseFloatingWindowLaunchArgs(QStringLiteral(R"({"windowType":"floating_capture"})")));
}

TEST(PopupWireRecords, SummariesKeepTheirGoodLinesAndNeedAFallback) {
  const QVariantMap line{{"title", "MP4 · Best"}, {"detail", "Downloads"}, {"kind", "video"}};
  // The tiktok line has a number for its title and must be dropped on its own, leaving one
  // platform entry, youtube.
  const QVariantMap summary{{"fallback", line},
                            {"byPlatform", QVariantMap{{"youtube", line}, {"tiktok", QVariantMap{{"title", 1}}}}},
                            {"chooseLabel", "Choose quality"}};
  const auto parsed = CaptureOutputSummary::fromWire(summary);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->byPlatform.size(), 1);
  EXPECT_EQ(parsed->byPlatform.front().first, QStringLiteral("youtube"));
  // Each variant starts from a copy of the good summary and changes a single key, so a rejection
  // can be traced to that key.
  QVariantMap noFallback = summary;
  noFallback.remove(QStringLiteral("fallback"));
  EXPECT_FALSE(CaptureOutputSummary::fromWire(noFallback));
  QVariantMap badLabel = summary;
  // A label of the wrong type rejects the whole summary, unlike a bad platform line, which costs
  // just that line.
  badLabel.insert(QStringLiteral("chooseLabel"), 3);
  EXPECT_FALSE(CaptureOutputSummary::fromWire(badLabel));
}

// Builds an entity with the fields these tests need, leaving the others at their defaults. The
// file name comes from the id, for example clip-3.mp4 for id 3.
downloads::DownloadEntity download(qint64 id, downloads::DownloadStatus status, std::optional<QString> error = {}) {
  downloads::DownloadEntity entity;
  entity.id = id;
  entity.filename = QStringLiteral("clip-%1.mp4").arg(id);
  entity.savePath = QStringLiteral("/media/dl");
  entity.status = status;
  entity.errorMessage = std::move(error);
  return entity;
}

TEST(CaptureTracking, OneResultPerRequestOnceEveryDownloadEnded) {
  using S = downloads::DownloadStatus;
  CaptureOperationTracker tracker;
  // Says of each download that it is not being recovered, so a failed status counts as final.
  const auto noRecovery = [](const downloads::DownloadEntity&) { return false; };
  tracker.begin(QStringLiteral("op"), QStringLiteral("https://youtu.be/a"));
  for (qint64 id : {1, 2, 3}) tracker.registerDownload(id, QStringLiteral("op"), QStringLiteral("https://youtu.be/a"));
  const QList<downloads::DownloadEntity> running{download(1, S::downloading), download(2, S::downloading), download(3, S::downloading)};
  // update() takes the previous list and the current one. All three downloads are still running,
  // so there is nothing to report.
  EXPECT_TRUE(tracker.update({}, running, "Cancelled", "Not started", noRecovery).isEmpty());
  // Sealed after the last registration and before the update that is expected to give the result.
  tracker.seal(QStringLiteral("op"));
  const QList<downloads::DownloadEntity> ended{download(1, S::completed), download(2, S::completed),
                                               download(3, S::failed, QStringLiteral("networkTimeout:timed out"))};
  // Two completed downloads and one failed make one failed result for the request, not three
  // results. Its message starts with "1/3: ", the failed count over the total, and its error code
  // is the part of "networkTimeout:timed out" before the colon.
  const QList<PopupActionResult> results = tracker.update(running, ended, "Cancelled", "Not started", noRecovery);
  ASSERT_EQ(results.size(), 1);
  const auto* failed = std::get_if<PopupActionFailed>(&results.front().value);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->message.startsWith(QStringLiteral("1/3: "))) << failed->message.toStdString();
  EXPECT_EQ(failed->errorCode, QStringLiteral("networkTimeout"));
  // A reported request is forgotten, which is why it cannot be reported twice.
  EXPECT_EQ(tracker.size(), 0);

  // A download that appeared and vanished was cancelled; one not yet seen keeps its request open.
  tracker.registerDownload(7, std::nullopt, QStringLiteral("https://youtu.be/b"));
  tracker.registerDownload(8, std::nullopt, QStringLiteral("https://youtu.be/c"));
  EXPECT_TRUE(tracker.update({}, {download(7, S::downloading)}, "Cancelled", "Not started", noRecovery).isEmpty());
  // Download 7 is in the previous list and gone from the current one, so it ends with the
  // "Cancelled" text passed in. Download 8 has been in neither list and must not be mistaken for a
  // vanished one.
  const QList<PopupActionResult> vanished = tracker.update({download(7, S::downloading)}, {}, "Cancelled", "Not started", noRecovery);
  ASSERT_EQ(vanished.size(), 1);
  // The cast wraps the failure in the variant type of the result, so that both sides of the
  // comparison have the same type. A cancellation carries no error code.
  EXPECT_EQ(vanished.front().value, (decltype(vanished.front().value))(PopupActionFailed{QStringLiteral("Cancelled"), std::nullopt}));
  // A download registered without an operation id is tracked under "download:" plus its own id.
  EXPECT_TRUE(tracker.holds(QStringLiteral("download:8")));
}

TEST(CaptureTracking, DownloadsThatNeverEndCannotMakeTheTrackerGrow) {
  QDateTime now = QDateTime::fromMSecsSinceEpoch(1767000000000);
  // The clock reads the local variable by reference, so assigning to now moves the tracker's time
  // without waiting.
  CaptureOperationTracker tracker([&now] { return now; });
  // Each pass uses a new operation id, so the requests cannot be merged into one and the limit has
  // to take effect.
  for (int i = 0; i < 10000; ++i) tracker.registerDownload(i, QStringLiteral("op-%1").arg(i), std::nullopt);
  EXPECT_EQ(tracker.size(), CaptureOperationTracker::kLimit);
  // When the limit is reached the newest request must survive; older ones make room.
  EXPECT_TRUE(tracker.holds(QStringLiteral("op-9999")));
  // One second past 24 hours. The next registration then clears out the old requests, leaving just
  // "late".
  now = now.addSecs(86400 + 1);
  tracker.registerDownload(20000, QStringLiteral("late"), std::nullopt);
  EXPECT_EQ(tracker.size(), 1);
}

TEST(CaptureTracking, RequestsKeepTheirFirstPresetSnapshotAndPlaylistsPickTheirRoute) {
  CaptureDownloadRequest request;
  request.operationId = QStringLiteral("1-1");
  auto first = std::make_shared<const settings::FormatPresetExtended>();
  auto second = std::make_shared<const settings::FormatPresetExtended>();
  const CaptureDownloadRequest taken = request.withPresetSnapshot({first, false});
  // The second snapshot differs in its pointer and its flag, yet the request comes back unchanged.
  // Later preset changes therefore cannot alter a request that already has its snapshot.
  EXPECT_EQ(taken.withPresetSnapshot({second, true}), taken);
  // The picker opens for a YouTube playlist but not for a Vimeo showcase, although that is a
  // collection too.
  EXPECT_TRUE(opensPlaylistPickerFromCapture(QStringLiteral("https://www.youtube.com/playlist?list=PL0123456789abcdef")));
  EXPECT_FALSE(opensPlaylistPickerFromCapture(QStringLiteral("https://vimeo.com/showcase/123")));
}

TEST(CaptureOutput, ScopedPresetsListSavedChoicesThenTheirOwnPlatform) {
  settings::ActivePresetState state;
  state.currentConfig.maxResolution = 1080;
  state.currentConfig.fallbackBehavior = settings::FormatPresetFallback::nearest;
  // Limits the preset to YouTube, so it can describe that platform but not serve as the answer for
  // the others.
  state.currentConfig.platformScope = QStringLiteral("youtube");
  settings::PlatformQualityPreference tiktokChoice;
  tiktokChoice.platform = core::VideoPlatform::tiktok;
  tiktokChoice.qualityText = QStringLiteral("720p");
  const CaptureOutputLabels labels = CaptureOutputLabels::localized();
  intake::PresetDisplayDefaults defaults{QStringLiteral("mp4"), 0};
  TikTokDownloadOptions tiktok;
  tiktok.hdVideo = true;
  tiktok.mp3Audio = true;
  const CaptureOutputSummary summary =
      buildCaptureOutputSummary(state, defaults, QStringLiteral("/home/u/Videos"), labels, std::nullopt, {tiktokChoice}, tiktok);
  ASSERT_EQ(summary.byPlatform.size(), 2);
  EXPECT_EQ(summary.byPlatform[0].first, QStringLiteral("tiktok"));
  // The title is built from the two TikTok options that are switched on, joined by " + ", and not
  // from the saved "720p" choice. The saved choice still places TikTok ahead of the preset's own
  // platform.
  EXPECT_EQ(summary.byPlatform[0].second.title, labels.hdVideo + QStringLiteral(" + ") + labels.mp3Audio);
  EXPECT_EQ(summary.byPlatform[1].first, QStringLiteral("youtube"));
  // The preset sets no format here, so the container comes from the defaults, "mp4" shown in
  // capitals. A limit of 1080 with the nearest fallback reads as a maximum.
  EXPECT_EQ(summary.byPlatform[1].second.title, QStringLiteral("MP4 \u00B7 %1 1080p").arg(labels.maximum));
  // Just the last folder of the save path is shown: /home/u/Videos becomes Videos.
  EXPECT_EQ(summary.byPlatform[1].second.detail, QStringLiteral("Videos"));
  // The preset covers YouTube alone, so for a platform without a line the user has to be asked.
  EXPECT_EQ(summary.fallback.kind, CaptureOutputKind::ask);
  // Without a TikTok profile there is no TikTok line of its own.
  state.currentConfig.platformScope.reset();
  EXPECT_TRUE(buildCaptureOutputSummary(state, defaults, QStringLiteral("/v"), labels, std::nullopt, {}, std::nullopt)
                  .byPlatform.isEmpty());
  // The scope was cleared above, so this time the ask result cannot come from a scoped preset;
  // manual mode must produce it, even with a saved choice and TikTok options present.
  state.useManualMode = true;
  EXPECT_EQ(buildCaptureOutputSummary(state, defaults, QStringLiteral("/v"), labels, std::nullopt, {tiktokChoice}, tiktok)
                .fallback.kind,
            CaptureOutputKind::ask);
}

TEST(CaptureLinks, OnlyWebLinksOfKnownPlatformsAreOpened) {
  // The scheme and the host must both fit. The list has schemes other than web ones, a web link
  // without a host, an unknown host, and a known host behind ftp.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "https:///watch",
                              "https://example.test/video.mp4", "ftp://youtube.com/watch?v=abc"}) {
    EXPECT_FALSE(isSafeCaptureUrl(QString::fromLatin1(refused))) << refused;
  }
  EXPECT_TRUE(isSafeCaptureUrl(QStringLiteral("https://www.youtube.com/watch?v=abc")));
  // Of the four entries the first alone is usable. The others have a width of zero, a left edge
  // given as text, and no left edge; each is skipped without spoiling the good one.
  const auto rects = parseAvoidRects(QVariantList{
      QVariantMap{{"left", 1}, {"top", 2}, {"width", 10}, {"height", 20}}, QVariantMap{{"left", 1}, {"top", 2}, {"width", 0}, {"height", 20}},
      QVariantMap{{"left", "1"}, {"top", 2}, {"width", 10}, {"height", 20}}, QVariantMap{{"top", 2}, {"width", 10}, {"height", 20}}});
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects.front(), QRectF(1, 2, 10, 20));
  // Input that is not a list gives an empty result, not an error.
  EXPECT_TRUE(parseAvoidRects(QStringLiteral("x")).empty());
  // A position needs two numbers. One coordinate given as text discards both, so a window cannot
  // be placed from half a position.
  EXPECT_FALSE(SharedPreferencesWindowPositionStore::decode(QStringLiteral(R"({"x": 1, "y": "2"})")));
  EXPECT_EQ(SharedPreferencesWindowPositionStore::decode(QStringLiteral(R"({"x": 1, "y": 2.5})")), (WindowPosition{1, 2.5}));
}

}  // namespace
}  // namespace app::capture
