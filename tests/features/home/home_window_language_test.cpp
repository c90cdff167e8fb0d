// The main window as the application builds it (rail, window strip, banners, home with its header,
// command bar and download list over a seeded database, the right panel and the history drawer),
// with the quick download sheet open over it: a live switch of the language leaves every visible
// text and direction as a fresh start in that language shows them. Also the card a start after a
// crash shows there, in every brand, light and dark, in German and right to left.

#include "app/wiring/history_drawer_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "core/config/brand_config.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "features/crash_signals/public/ui/update_fix_block.h"
#include "features/home/banners/update_banner.h"
#include "features/download_views/options/quick_download_sheet.h"
#include "features/home/banners/session_end_banner.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/home/handoffs/home_container_fixture.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/presets/preset_providers.h"
#include "support/build_paths.h"
#include "support/download_list_seed.h"
#include "support/visible_texts.h"
#include "widgets/l10n/language_setup.h"
#include "core/constants/app_constants.h"
#include "core/update/app_update_notifier.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/navigation/status_banners.h"
#include "widgets/navigation/status_banners_connectivity.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app::home {
namespace {

using namespace std::chrono_literals;

// A computer that is offline, so the window shows its offline banner.
class LanguageTestOffline final : public navigation::ConnectivitySource {
 public:
  std::optional<bool> isOnline() const override { return false; }
};

downloads::Quality languageTestQuality(const QString& label, downloads::MediaType type, qint64 size) {
  downloads::Quality quality;
  quality.qualityText = label;
  quality.mediaType = type;
  quality.filesizeBytes = size;
  quality.encryptedUrl = QStringLiteral("ytdlp:raw:") + label;
  return quality;
}

class HomeWindowLanguageTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    HomeContainerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The fixture's lone home screen gives way to the windows this test builds.
    delete screen_.data();
    app::testing::DownloadListSeedOptions options;
    options.now = QDateTime::currentDateTime().addDays(-3);
    options.savePath = folder_;
    const auto seeded = app::testing::awaitTask(app::testing::seedDownloadList(container_->database(), options));
    ASSERT_TRUE(seeded.isSuccess()) << seeded.toString().toStdString();
    seed_ = seeded.dataOrThrow();
    // Rows the queue takes up change while the windows are built, and rows in processing say how
    // long they have been at it: two windows built seconds apart show them differently whatever
    // the language.
    for (const char* label : {"status_pending", "status_queued", "status_downloading", "status_postProcessing",
                              "status_merging", "status_remuxing", "status_converting"}) {
      ASSERT_TRUE(app::testing::awaitTask(container_->downloads().road().repository()->lifecycle()->deleteDownload(
                                              seed_.id(QString::fromLatin1(label))))
                      .isSuccess());
    }
    ASSERT_TRUE(app::testing::runUntil([this] { return downloads().state().downloads.size() == seed_.downloadCount - 7; }, 20s));
  }

  void TearDown() override {
    for (QPointer<QWidget>& window : windows_) delete window.data();
    windows_.clear();
    HomeContainerTest::TearDown();
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  }

  // The window as the application composes it, shown with a failed download in its right panel.
  navigation::AppScaffold* openWindow() {
    navigation::AppScaffoldDependencies dependencies;
    dependencies.brand = core::Brand::tarnu;
    dependencies.navigation = container_->shell().navigation();
    dependencies.chooseTheme = [this](bool dark) {
      const settings::ThemeMode mode = dark ? settings::ThemeMode::dark : settings::ThemeMode::light;
      return container_->settings().notifier().update(settings::table::themeMode, mode);
    };
    dependencies.createHome = [this](const navigation::HomeScreenHooks& hooks, QWidget* page) {
      return createHomeScreen(*container_, hooks, page, nullptr);
    };
    auto* window = new navigation::AppScaffold(std::move(dependencies));
    windows_.append(window);
    navigation::StatusBannersDependencies banners;
    banners.tools = &container_->tools().binaryManager();
    banners.connectivity = std::make_shared<LanguageTestOffline>();
    window->layers().setStatusBanners(new navigation::StatusBanners(std::move(banners)));
    auto* panel = new navigation::RightPanelHost(&container_->shell().rightPanel());
    downloads::installRightPanelItemView(*container_, *panel);
    window->layers().setRightPanel(panel);
    QObject::connect(panel, &navigation::RightPanelHost::stackInsetChanged, window,
            &navigation::AppScaffold::setDestinationRightInset);
    panel->setDestination(container_->shell().navigation()->state());
    installHistoryDrawer(*container_, *window);
    window->resize(1600, 1000);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  }

  // The quick sheet for a link with 1080p and 720p, open over `window`.
  download_views::QuickDownloadSheet* openSheet(QWidget* window) {
    download_views::QuickDownloadSheetRequest request;
    request.info.url = QStringLiteral("https://media.test/watch/1");
    request.info.title = QStringLiteral("Harbour lights at dusk");
    request.info.availableQualities = {
        languageTestQuality(QStringLiteral("1080p"), downloads::MediaType::video, 900'000'000),
        languageTestQuality(QStringLiteral("720p"), downloads::MediaType::video, 400'000'000),
        languageTestQuality(QStringLiteral("128kbps"), downloads::MediaType::audio, 9'000'000)};
    download_views::QuickDownloadSheetServices services;
    services.settings = container_->settings().notifier().state();
    services.presets = &container_->settings().activePreset().controller();
    auto destination = std::make_shared<download_views::SettingsDownloadDestination>([folder = folder_] { return folder; });
    services.destination = destination.get();
    services.ffmpegAvailable = true;
    // The machine's free space moves while the test runs.
    services.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return 52'000'000'000; };
    [](QPointer<QWidget> context, download_views::QuickDownloadSheetRequest r, download_views::QuickDownloadSheetServices s,
       std::shared_ptr<download_views::SettingsDownloadDestination> held) -> QCoro::Task<> {
      co_await download_views::QuickDownloadSheet::show(context, std::move(r), std::move(s));
      held.reset();
    }(window, std::move(request), services, destination);
    download_views::QuickDownloadSheet* sheet = nullptr;
    app::testing::runUntil([&] {
      for (auto* found : window->findChildren<download_views::QuickDownloadSheet*>())
        if (found->isVisible()) sheet = found;
      return sheet != nullptr;
    }, 10s);
    EXPECT_NE(sheet, nullptr);
    if (sheet) app::testing::awaitTask(sheet->settled());
    return sheet;
  }

  // Events handled until each of `windows` paints the same picture twice in a row: its layouts,
  // zero timers and fades are done.
  static void settle(std::initializer_list<QWidget*> windows) {
    for (QWidget* window : windows) {
      QImage previous;
      const bool still = app::testing::runUntil(
          [&] {
            QApplication::processEvents();
            const QImage picture = window->grab().toImage();
            const bool same = !previous.isNull() && picture == previous;
            previous = picture;
            return same;
          },
          20s);
      EXPECT_TRUE(still) << "the window kept changing";
    }
  }

  // A window deleted: what it left posted is handled before the next one is built.
  static void settleAfterDelete() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }

  // The lines of the window and its sheet, each top-level named. The focus ring follows the
  // active window, which is the one built last: it is left out.
  static QStringList textsOf(QWidget* window, QWidget* sheet) {
    QStringList lines;
    const app::testing::VisibleTextsOptions places{.places = true};
    for (const QString& line : app::testing::visibleTexts(window, places)) lines << QStringLiteral("window ") + line;
    for (const QString& line : app::testing::visibleTexts(sheet, places)) lines << QStringLiteral("sheet ") + line;
    lines.removeIf([](const QString& line) { return line.contains(QLatin1String("theme_focus_ring_overlay")); });
    return lines;
  }

  // The download list's rows as painted; a row drawn in the old direction or measured in the
  // old language paints elsewhere.
  static QImage rowsOf(QWidget* window) {
    auto* rows = window->findChild<QAbstractItemView*>(QStringLiteral("list_view_scrollable"));
    EXPECT_NE(rows, nullptr);
    return rows ? rows->viewport()->grab().toImage() : QImage();
  }

  QString shot(const QString& name) const {
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/language"));
    return app::testing::screenshotDirectory() + QStringLiteral("/home/language/") + name + QStringLiteral(".png");
  }

  app::testing::DownloadListSeed seed_;
  QList<QPointer<QWidget>> windows_;
};

TEST_F(HomeWindowLanguageTest, ALiveSwitchShowsWhatAFreshStartInThatLanguageShows) {
  navigation::AppScaffold* live = openWindow();
  ASSERT_FALSE(HasFatalFailure());
  container_->shell().rightPanel().showDetail(*std::find_if(
      downloads().state().downloads.begin(), downloads().state().downloads.end(),
      [this](const downloads::DownloadEntity& row) { return row.id == seed_.id(QStringLiteral("status_failed")); }));
  live->toggleHistoryDrawer();
  settle({live});
  download_views::QuickDownloadSheet* liveSheet = openSheet(live);
  ASSERT_NE(liveSheet, nullptr);
  settle({live, liveSheet});

  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("de")}) {
    SCOPED_TRACE(language.toStdString());
    ASSERT_TRUE(l10n::activateLanguage(language));
    settle({live, liveSheet});
    EXPECT_TRUE(live->grab().save(shot(QStringLiteral("live_") + language)));
    EXPECT_TRUE(liveSheet->grab().save(shot(QStringLiteral("live_sheet_") + language)));

    navigation::AppScaffold* fresh = openWindow();
    ASSERT_FALSE(HasFatalFailure());
    fresh->toggleHistoryDrawer();
    settle({fresh});
    download_views::QuickDownloadSheet* freshSheet = openSheet(fresh);
    ASSERT_NE(freshSheet, nullptr);
    settle({fresh, freshSheet});
    // Both read at the same moment: the rows' own changes meanwhile show in both. A change the
    // fresh window was built with can still be on its way to the live one (the app's runs move
    // the seeded executions on), so the two are read again until they agree or 20 s have passed.
    QStringList started;
    QStringList switched;
    app::testing::runUntil(
        [&] {
          QApplication::processEvents();
          started = textsOf(fresh, freshSheet);
          switched = textsOf(live, liveSheet);
          return started == switched;
        },
        20s);
    settle({live, fresh});
    EXPECT_TRUE(fresh->grab().save(shot(QStringLiteral("fresh_") + language)));
    EXPECT_TRUE(freshSheet->grab().save(shot(QStringLiteral("fresh_sheet_") + language)));
    const QStringList differing = app::testing::differences(started, switched);
    EXPECT_TRUE(differing.isEmpty()) << "after the switch to " << language.toStdString()
                                     << " (- fresh start only, + live window only):\n"
                                     << differing.join(QLatin1Char('\n')).toStdString();
    const QImage freshRows = rowsOf(fresh);
    const QImage liveRows = rowsOf(live);
    if (liveRows != freshRows) {
      ADD_FAILURE() << "the list's rows paint otherwise than a fresh start's in " << language.toStdString();
      liveRows.save(shot(QStringLiteral("rows_live_") + language));
      freshRows.save(shot(QStringLiteral("rows_fresh_") + language));
    }
    freshSheet->reject();
    delete fresh;
    settleAfterDelete();
  }
}

// The strongest contrast any pixel of `part` of `card`'s picture makes with the card's own colour:
// the ink of the text drawn there.
double strongestInkContrast(QWidget& card, const QRect& part) {
  const QImage whole = card.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const qreal ratio = whole.devicePixelRatio();
  const QRgb background = whole.pixel(static_cast<int>(card.width() / 2 * ratio), static_cast<int>(4 * ratio));
  double strongest = 1.0;
  const QRect scaled(part.topLeft() * ratio, part.size() * ratio);
  for (int y = scaled.top(); y <= scaled.bottom(); ++y) {
    for (int x = scaled.left(); x <= scaled.right(); ++x) {
      strongest = std::max(strongest, theme::AppColors::contrastRatio(whole.pixel(x, y), background));
    }
  }
  return strongest;
}

// The window of a start after a crash: its card about the crash, the two interrupted downloads
// and the report held back.
class HomeWindowCrashCardTest : public HomeWindowLanguageTest {
 protected:
  void SetUp() override {
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    crash_signals::SessionEndCard card = crash_signals::SessionEndCard::fresh(now - std::chrono::minutes(2));
    card.crashAt = now - std::chrono::hours(3);
    card.interruptedIds = {1, 2};
    reporting::CrashSubmission report;
    report.localId = QStringLiteral("native-41-1");
    report.kind = QStringLiteral("native_crash");
    report.stackTrace = QStringLiteral("SIGSEGV(SEGV_MAPERR)\nlibapp.so+0x10");
    report.severity = QStringLiteral("critical");
    report.crashedAt = now - std::chrono::hours(3);
    card.unsentReport = QByteArray::fromStdString(report.scrubbed().toJson().dump());
    crash_signals::CrashSignalsState state;
    state.card = card;
    extraPreferences = "\"" + QByteArray(crash_signals::kCrashSignalsKey) +
                       "\": " + QByteArray::fromStdString(nlohmann::json(state.toJson().dump()).dump()) + ", ";
    HomeWindowLanguageTest::SetUp();
  }
};

TEST_F(HomeWindowCrashCardTest, TheCardInTheWholeWindowInEveryBrandLightAndDarkInGermanAndRightToLeft) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ar")}) {
    const bool rightToLeft = language == QLatin1String("ar");
    ASSERT_TRUE(l10n::activateLanguage(language));
    for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
      for (const bool dark : {false, true}) {
        const QString name = core::brandName(brand) + (dark ? QStringLiteral("-dark-") : QStringLiteral("-light-")) + language;
        SCOPED_TRACE(name.toStdString());
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        navigation::AppScaffold* window = openWindow();
        ASSERT_FALSE(HasFatalFailure());
        settle({window});
        auto* card = window->findChild<SessionEndBanner*>();
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->isVisible());
        EXPECT_EQ(card->isRightToLeft(), rightToLeft);
        EXPECT_EQ(card->lineTexts().size(), 2);
        const QRect shownAt(card->mapTo(window, QPoint(0, 0)), card->size());
        EXPECT_TRUE(window->rect().contains(shownAt)) << "the card runs out of the window";
        for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{card->resumeButton(), card->sendReportButton(), card->dismissButton()}) {
          SCOPED_TRACE(button->objectName().toStdString());
          ASSERT_TRUE(button->isVisible());
          const QRect place(button->mapTo(card, QPoint(0, 0)), button->size());
          EXPECT_TRUE(card->rect().contains(place)) << "the button is cut off by the card";
          EXPECT_GE(button->width(), button->sizeHint().width()) << "the button is narrower than its text";
          // Its words read against the card as body text must.
          EXPECT_GE(strongestInkContrast(*card, place), button == card->dismissButton() ? 3.0 : 4.5);
        }
        EXPECT_TRUE(window->grab().save(shot(name + QStringLiteral("-crash-card"))));
        delete window;
        settleAfterDelete();
      }
    }
  }
}

// The window of a start on a version with five crashes that an offered update fixes: the update
// banner lists the three newest and the count of the others.
class HomeWindowFixBlockTest : public HomeWindowLanguageTest {
 protected:
  void SetUp() override {
    now_ = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    crash_signals::CrashSignalsState state;
    for (int i = 0; i < 5; ++i) {
      crash_signals::CrashReceipt receipt;
      receipt.crashId = QStringLiteral("crash-%1").arg(i);
      receipt.at = now_ - std::chrono::hours(30 * (i + 1));
      receipt.version = core::AppConstants::appVersion();
      receipt.state = QStringLiteral("fix_out");
      receipt.fixedIn = QStringLiteral("99.0.0");
      state.receipts.append(receipt);
      dates_.append(receipt.at);
    }
    extraPreferences = "\"" + QByteArray(crash_signals::kCrashSignalsKey) +
                       "\": " + QByteArray::fromStdString(nlohmann::json(state.toJson().dump()).dump()) + ", ";
    HomeWindowLanguageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    core::UpdateCheckResponse offer;
    offer.update_available = true;
    offer.version = QStringLiteral("99.0.0");
    offer.checksum = QStringLiteral("c0ffee");
    offer.download_url = QStringLiteral("https://dl.test/app.AppImage");
    offer.release_notes = QStringLiteral("Steadier downloads.");
    container_->shell().appUpdate().setAnswer(offer);
  }

  crash_signals::SignalTime now_;
  QList<crash_signals::SignalTime> dates_;
};

TEST_F(HomeWindowFixBlockTest, TheUpdateBannersFixBlockInTheWholeWindowInEveryBrandLightAndDarkInGermanAndRightToLeft) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ar")}) {
    const bool rightToLeft = language == QLatin1String("ar");
    ASSERT_TRUE(l10n::activateLanguage(language));
    for (const core::Brand brand :
         {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
      for (const bool dark : {false, true}) {
        const QString name =
            core::brandName(brand) + (dark ? QStringLiteral("-dark-") : QStringLiteral("-light-")) + language;
        SCOPED_TRACE(name.toStdString());
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        navigation::AppScaffold* window = openWindow();
        ASSERT_FALSE(HasFatalFailure());
        settle({window});
        auto* banner = window->findChild<UpdateBanner*>();
        ASSERT_NE(banner, nullptr);
        ASSERT_TRUE(banner->isVisible());
        crash_signals::UpdateFixBlock* block = banner->fixBlock();
        ASSERT_TRUE(block->isVisible());
        EXPECT_EQ(block->isRightToLeft(), rightToLeft);
        const QStringList lines = block->lineTexts();
        ASSERT_EQ(lines.size(), 5);
        EXPECT_EQ(lines[0], l10n::AppLocalizations::signalsUpdateHeading());
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(lines[i + 1], QStringLiteral("• ") + l10n::AppLocalizations::signalsUpdateBullet(
                                                             crash_signals::signalDate(dates_[i])));
        }
        EXPECT_EQ(lines[4], l10n::AppLocalizations::signalsUpdateMore(2));
        const auto placeOf = [&](const QWidget* part) {
          return QRect(part->mapTo(banner, QPoint(0, 0)), part->size());
        };
        const QRect inside = banner->rect();
        const QLabel* heading = nullptr;
        const QLabel* more = nullptr;
        for (QLabel* label : block->findChildren<QLabel*>()) {
          SCOPED_TRACE(label->text().toStdString());
          const QRect shownAt = placeOf(label);
          // Whole inside the banner, tall enough for its wrapped text, and readable on its colour.
          EXPECT_TRUE(inside.contains(shownAt)) << "the line runs out of the banner";
          if (label->wordWrap()) EXPECT_GE(label->height(), label->heightForWidth(label->width()));
          if (label->text() != QStringLiteral("•")) {
            EXPECT_GE(strongestInkContrast(*banner, label->contentsRect().translated(shownAt.topLeft())), 4.5);
          }
          if (label->text() == lines[0]) heading = label;
          if (label->text() == lines[4]) more = label;
        }
        ASSERT_NE(heading, nullptr);
        ASSERT_NE(more, nullptr);
        const QRect headingAt = placeOf(heading);
        const QRect moreText = more->contentsRect().translated(placeOf(more).topLeft());
        // The lines under the heading start 8 px in from where it starts, on the right in Arabic.
        EXPECT_EQ(rightToLeft ? headingAt.right() - moreText.right() : moreText.left() - headingAt.left(), 8);
        for (QWidget* line : block->findChildren<QWidget*>(QStringLiteral("update-fix-bullet"))) {
          auto* words = line->findChild<QLabel*>(QStringLiteral("update-fix-bullet-text"));
          ASSERT_NE(words, nullptr);
          const QLabel* bullet = nullptr;
          for (QLabel* one : line->findChildren<QLabel*>()) {
            if (one != words) bullet = one;
          }
          ASSERT_NE(bullet, nullptr);
          const QRect bulletAt = placeOf(bullet);
          const QRect wordsAt = placeOf(words);
          EXPECT_EQ(rightToLeft ? headingAt.right() - bulletAt.right() : bulletAt.left() - headingAt.left(), 8);
          if (rightToLeft) {
            EXPECT_LE(wordsAt.right(), bulletAt.left()) << "the bullet is not on the right of its text";
          } else {
            EXPECT_GE(wordsAt.left(), bulletAt.right()) << "the bullet is not on the left of its text";
          }
        }
        EXPECT_TRUE(window->grab().save(shot(name + QStringLiteral("-update-fix-block"))));
        EXPECT_TRUE(banner->grab().save(shot(name + QStringLiteral("-update-fix-block-banner"))));
        delete window;
        settleAfterDelete();
      }
    }
  }
}

}  // namespace
}  // namespace app::home
