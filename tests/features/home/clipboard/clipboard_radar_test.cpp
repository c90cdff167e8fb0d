// The radar's lookups and their generation guard, and the home side's rules for putting a copied
// link into the field.

#include "features/home/clipboard/clipboard_radar_notifier.h"

#include "clipboard_test_host.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/desktop_utilities.h"
#include "core/network/app_proxy_sink.h"
#include "core/preferences/preference_store.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/home/clipboard/clipboard_radar_wiring.h"
#include "features/home/clipboard/home_clipboard_intake.h"
#include "features/home/header/link_field_controller.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using downloads::VideoPreview;
using ::app::testing::awaitTask;
using ::app::testing::runFor;
using ::app::testing::runUntil;
using ::app::testing::StandInHost;

constexpr char kLink[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// Carries the link in rawUrl, so that a test can tell which lookup a preview came from. The title,
// picture and hasFetchedMetadata are filled in because the tests wait for hasRichInfo() to become
// true with it.
VideoPreview richPreview(const QString& link) {
  VideoPreview preview;
  preview.rawUrl = link;
  preview.title = QStringLiteral("A title");
  preview.thumbnailUrl = QStringLiteral("https://cdn.example/t.jpg");
  preview.hasFetchedMetadata = true;
  return preview;
}

struct RadarFixture : ::testing::Test {
  StandInHost host;
  clipboard::NativeClipboardSource source{&host.methods, &host.events};
  clipboard::ClipboardMonitorService monitor{&source};
  QStringList lookups;
  int startFailures = 0;
  // Read by the lookup when it runs, not when the radar is built, so a test can give two lookups
  // different durations by changing it in between.
  std::chrono::milliseconds lookupTime{30};
  ClipboardRadarNotifier radar{&monitor,
                               [this](QString link) -> QCoro::Task<VideoPreview> {
                                 // Noted before the wait, so a lookup whose result is later
                                 // dropped still counts.
                                 lookups.append(link);
                                 co_await QCoro::sleepFor(lookupTime);
                                 co_return richPreview(link);
                               },
                               [this]() -> QCoro::Task<void> {
                                 ++startFailures;
                                 co_return;
                               }};
  // Each state the radar announces, in order, so a test can also check the ones that were replaced
  // before it looked.
  QList<ClipboardRadarState> published;

  RadarFixture() {
    QObject::connect(&radar, &ClipboardRadarNotifier::changed,
                     [this](const ClipboardRadarState&, const ClipboardRadarState& next) { published.append(next); });
  }
  // Returns at once when no lookup is loading, so call it after the copy has reached the radar.
  // host.copy() runs the event loop for 5 ms for that purpose.
  void settle() { ASSERT_TRUE(runUntil([this] { return !radar.state().isLoading; }, std::chrono::seconds(3))); }
};

TEST_F(RadarFixture, OneLookupPerLinkAndNoneForALinkShownRichly) {
  awaitTask(radar.setEnabled(true));
  EXPECT_TRUE(monitor.holds(clipboard::ClipboardMonitorConsumer::radar));
  host.copy(QString::fromLatin1(kLink));
  // The first copy returns after about 5 ms and its lookup takes 30 ms, so this one arrives in the
  // middle of it and must not start a second lookup.
  host.copy(QString::fromLatin1(kLink));  // while its lookup runs
  settle();
  EXPECT_EQ(lookups.size(), 1);
  EXPECT_TRUE(radar.state().hasRichInfo());
  EXPECT_EQ(radar.state().platformLabel, QStringLiteral("YouTube"));

  // The same link again (the monitor repeats it on the text stream): nothing new.
  host.copy(QString::fromLatin1(kLink));
  // Longer than the 30 ms of a lookup, so an unwanted second one would have been counted and
  // finished by now.
  runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(lookups.size(), 1);

  // A plain word keeps the preview and its link.
  host.copy(QStringLiteral("hello"));
  // rawText follows whatever was copied, while url and preview stay together as a pair: after
  // "hello" they still describe the earlier link.
  EXPECT_EQ(radar.state().rawText, QStringLiteral("hello"));
  EXPECT_EQ(radar.state().url, QString::fromLatin1(kLink));
  EXPECT_TRUE(radar.state().hasRichInfo());
  EXPECT_FALSE(radar.state().isLoading);
}

TEST_F(RadarFixture, StaleResultsAreDropped) {
  awaitTask(radar.setEnabled(true));
  lookupTime = std::chrono::milliseconds(100);
  radar.previewUrl(QString::fromLatin1(kLink));
  radar.dismiss();
  // Twice the lookup's 100 ms, so its answer has come back by the time the state is checked. A
  // shorter wait would pass without testing the guard.
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(radar.state(), ClipboardRadarState::on());

  // A newer link wins over an older lookup that answers later.
  radar.previewUrl(QStringLiteral("https://vimeo.com/1111111"));
  // Changed between the two calls so that the first lookup sleeps 100 ms and the second 10 ms:
  // 2222222 answers first and 1111111 comes back afterwards, still within the 200 ms wait. This
  // relies on previewUrl having started its lookup, which reads the value, before it returns.
  lookupTime = std::chrono::milliseconds(10);
  radar.previewUrl(QStringLiteral("https://vimeo.com/2222222"));
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(radar.state().url, QStringLiteral("https://vimeo.com/2222222"));
  EXPECT_EQ(radar.state().preview->rawUrl, QStringLiteral("https://vimeo.com/2222222"));
  // The final state could be right after a brief mix-up, so the whole record is checked: a preview
  // must belong to the url published with it. A preview without a url fails too, since it is
  // compared with an empty string.
  for (const ClipboardRadarState& state : published) {
    if (state.preview) EXPECT_EQ(state.preview->rawUrl, state.url.value_or(QString()));
  }

  // Switched off: a running lookup publishes nothing.
  lookupTime = std::chrono::milliseconds(100);
  radar.previewUrl(QStringLiteral("https://vimeo.com/3333333"));
  awaitTask(radar.setEnabled(false));
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(radar.state(), ClipboardRadarState::off());
  EXPECT_FALSE(monitor.isRunning());
}

TEST_F(RadarFixture, AMonitorThatCannotStartTurnsTheSettingOffAndIsShownOnce) {
  host.startReply = desktop::MethodReply::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("no clipboard"));
  LinkFieldController field;
  QStringList errors;
  HomeClipboardIntakeServices services;
  services.radar = &radar;
  services.showError = [&errors](const QString& message) { errors.append(message); };
  HomeClipboardIntake intake(std::move(services), field);
  // Must come before the radar is switched on, because the failure is announced during that call
  // and the intake has to be listening by then.
  intake.listen();
  awaitTask(radar.setEnabled(true));
  EXPECT_TRUE(radar.state().radarUnavailable);
  EXPECT_FALSE(radar.state().enabled);
  EXPECT_EQ(startFailures, 1);
  // The setting's listener then switches it off: no second message.
  awaitTask(radar.setEnabled(false));
  // Counted after both calls, so it covers the failed start as well as the switch-off that follows
  // it.
  EXPECT_EQ(errors.size(), 1);
}

// Shutdown can be awaited twice, and afterwards neither a direct preview request nor switching the
// radar on has an effect: no lookup begins and the monitor stays stopped.
TEST_F(RadarFixture, ShutdownEndsTheRadarForGood) {
  awaitTask(radar.setEnabled(true));
  awaitTask(radar.shutdown());
  awaitTask(radar.shutdown());
  EXPECT_FALSE(monitor.isRunning());
  radar.previewUrl(QString::fromLatin1(kLink));
  awaitTask(radar.setEnabled(true));
  EXPECT_TRUE(lookups.isEmpty());
  EXPECT_FALSE(monitor.isRunning());
}

TEST(ClipboardRadarPlatformTest, NamesTheSiteOrTheHostsMainLabel) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://youtu.be/x", "YouTube"},       {"https://m.youtube.com/watch", "YouTube"},
      {"https://x.com/a/status/1", "X"},       {"https://fb.watch/abc", "Facebook"},
      {"https://www.nicovideo.jp/watch/1", "Niconico"}, {"https://media.example.org/v", "Example"},
      {"https://localhost/v", "Web"},          {"not a link at all", "Web"},
      {"http://127.0.0.1:8080/watch", "0"},
  };
  for (const auto& [link, label] : cases) {
    EXPECT_EQ(detectRadarPlatform(QString::fromUtf8(link)), QString::fromUtf8(label)) << link;
  }
}

TEST(HomeClipboardRulesTest, AClipboardLinkFillsTheFieldOnlyWhenTheUserIsNotTypingSomethingElse) {
  const QString link = QString::fromLatin1(kLink);
  // One call of the rule: the clipboard's text, the field's text and focus, and the link last
  // applied from the clipboard. An expected nullopt means that the field is left alone.
  struct Case {
    const char* what;
    std::optional<QString> clipboard;
    QString field;
    bool focus;
    std::optional<QString> last;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"an empty field takes it", link, QString(), true, {}, link},
      {"blanks around it", QStringLiteral("  ") + link + QStringLiteral("\n"), QString(), false, {}, link},
      {"the focused field holds typed text", link, QStringLiteral("my search words"), true, {}, std::nullopt},
      {"typed text but the focus is elsewhere", link, QStringLiteral("my search words"), false, {}, link},
      {"the focused field holds the last clipboard link", link, QStringLiteral("https://vimeo.com/1"), true,
       QStringLiteral("https://vimeo.com/1"), link},
      {"the same as the field", link, link, false, {}, std::nullopt},
      {"the same as the last applied", link, QString(), false, link, std::nullopt},
      {"no media link", QStringLiteral("https://example.org/about"), QString(), false, {}, std::nullopt},
      {"nothing on the clipboard", std::nullopt, QString(), false, {}, std::nullopt},
      {"ten megabytes", QString(10 * 1024 * 1024, QLatin1Char('a')).prepend(link + QLatin1Char(' ')), QString(), false,
       {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveHomeClipboardMediaUrl(c.clipboard, c.field, c.focus, c.last), c.expected) << c.what;
  }
}

TEST(HomeClipboardIntakeTest, ManualPasteAppliesAndAFailedReadIsShown) {
  LinkFieldController field;
  QStringList errors;
  int applied = 0;
  // Dereferenced by the reader below at each read, so it must be set before a paste is started.
  std::optional<desktop::ClipboardReadResult> clipboard;
  HomeClipboardIntakeServices services;
  services.readClipboard = [&clipboard]() -> QCoro::Task<desktop::ClipboardReadResult> { co_return *clipboard; };
  services.showError = [&errors](const QString& message) { errors.append(message); };
  services.applied = [&applied] { ++applied; };
  HomeClipboardIntake intake(std::move(services), field);

  clipboard = desktop::ClipboardReadResult{std::nullopt, desktop::ClipboardReadStatus::failed};
  awaitTask(intake.manualPaste());
  EXPECT_EQ(errors.size(), 1);
  EXPECT_TRUE(field.text().isEmpty());

  clipboard = desktop::ClipboardReadResult{QStringLiteral(" vimeo.com/1234567 "), desktop::ClipboardReadStatus::text};
  awaitTask(intake.manualPaste());
  EXPECT_EQ(field.text(), QStringLiteral("https://vimeo.com/1234567"));
  EXPECT_EQ(intake.lastClipboardText(), QStringLiteral("https://vimeo.com/1234567"));
  // Still one after two pastes, so the failed read did not report itself as applied.
  EXPECT_EQ(applied, 1);

  // A field that holds text starts as it is.
  clipboard = desktop::ClipboardReadResult{QStringLiteral("https://vimeo.com/7"), desktop::ClipboardReadStatus::text};
  // True means that there is something to start with. The field already holds a link, so
  // vimeo.com/7 on the clipboard is not taken.
  EXPECT_TRUE(awaitTask(intake.pasteClipboardContentForImmediateAction()));
  EXPECT_EQ(field.text(), QStringLiteral("https://vimeo.com/1234567"));
}

}  // namespace
}  // namespace app::home

namespace app::home {
namespace {

// The container's radar follows the clipboard detection setting, and a failed start turns the
// setting off where it is stored.
class RadarWiringTest : public ::app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    // Settings and clipboard services share the one store_, which lets the test read back from it
    // what the radar's failure has changed in the settings.
    auto repository = std::make_shared<settings::SettingsRepositoryImpl>(
        settings::SettingsLocalDatasource::create(store_, std::make_shared<core::InMemorySecureStorage>()),
        core::Brand::tarnu);
    const QString folder = tempDir().filePath(QStringLiteral("Downloads"));
    QDir().mkpath(folder);
    settings_ =
        std::make_unique<settings::SettingsNotifier>(repository, std::make_shared<app::testing::IgnoringProxySink>(),
                                                     [folder] { return core::Result<QString>::success(folder); });
    clipboard::ClipboardServices::Inputs inputs;
    inputs.methods = &host_.methods;
    inputs.events = &host_.events;
    inputs.preferences = store_;
    services_ = std::make_unique<clipboard::ClipboardServices>(std::move(inputs));
  }
  void TearDown() override {
    // The radar is shut down while the monitor and settings it works with still exist, and only
    // then are they released. The short run of the event loop lets work that is still queued
    // finish before the temporary directory is torn down.
    if (radar_) awaitTask(radar_->shutdown());
    radar_.reset();
    services_.reset();
    settings_.reset();
    runFor(std::chrono::milliseconds(20));
    TempDirTest::TearDown();
  }

  StandInHost host_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<settings::SettingsNotifier> settings_;
  std::unique_ptr<clipboard::ClipboardServices> services_;
  std::shared_ptr<ClipboardRadarNotifier> radar_;
};

TEST_F(RadarWiringTest, TheRadarFollowsTheSettingAndAFailedStartTurnsItOff) {
  radar_ = createClipboardRadar(*services_, settings_.get());
  // Off until the stored settings are read, then on (the default).
  ASSERT_TRUE(runUntil([this] { return settings_->isLoaded() && services_->monitor().isRunning(); },
                       std::chrono::seconds(10)));
  EXPECT_TRUE(radar_->state().enabled);
  EXPECT_EQ(host_.calls.count(QStringLiteral("start:500")), 1);

  ASSERT_TRUE(awaitTask(settings_->update(settings::table::autoClipboardDetection, false)));
  ASSERT_TRUE(runUntil([this] { return !services_->monitor().isRunning(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(radar_->state().enabled);

  // Set while the monitor is stopped, so that the next start, caused by the setting below, is the
  // one refused.
  host_.startReply = desktop::MethodReply::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("no clipboard"));
  ASSERT_TRUE(awaitTask(settings_->update(settings::table::autoClipboardDetection, true)));
  ASSERT_TRUE(runUntil([this] { return !settings_->state().autoClipboardDetection; }, std::chrono::seconds(5)));
  EXPECT_TRUE(radar_->state().radarUnavailable);
  EXPECT_FALSE(services_->monitor().holds(clipboard::ClipboardMonitorConsumer::radar));
  // Read from the store rather than the notifier: the switch-off must have been saved, or the
  // radar would try again with the stored value after a restart.
  EXPECT_EQ(store_->getBool(QString::fromLatin1(settings::keys::autoClipboardDetection)).dataOrNull(), false);
}

}  // namespace
}  // namespace app::home
