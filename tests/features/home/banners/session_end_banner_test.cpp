// The session-end card in a real window over the crash signals' controller (its state in a real
// preference file) and the real download road (a real database file). Mouse and keyboard drive it;
// screenshots of every brand, light and dark and right to left, are left for a person to look at.

#include "features/home/banners/session_end_banner.h"

#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"

#include "banner_test_support.h"
#include "core/config/brand_config.h"
#include "core/preferences/preference_store.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "features/downloads/queue/downloads_notifier_test_support.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;
using crash_signals::SessionEndCard;
using downloads::DownloadStatus;
using crash_signals::SignalTime;
using l10n::AppLocalizations;

using SessionEndWindow = testing::BannerWindow<SessionEndBanner>;

// Puts a SessionEndBanner in a window over a real CrashSignalsController and drives it as a user
// would. A test stores a card with seed(), which rebuilds the controller over the preference
// store, and then usually calls show(), which gives the banner a raw pointer to that controller;
// so seed() comes first, and the window must go before the controller does. The retry and preview
// services only record into the fixture, where the tests read them back. Times are counted from
// this fixed instant, which is also the controller's clock, so a card's age does not depend on
// when the tests run.
const SignalTime kNow{std::chrono::seconds(1'800'000'000)};

// Gives a report as JSON text, passed through scrubbed() first. card() stores its bytes as the
// unsent report, which is what brings up the Send button. The crash time is the same three hours
// before kNow that the tests give their cards.
QString heldReport() {
  reporting::CrashSubmission report;
  report.localId = QStringLiteral("native-41-1");
  report.kind = QStringLiteral("native_crash");
  report.stackTrace = QStringLiteral("SIGSEGV(SEGV_MAPERR)\nlibapp.so+0x10");
  report.severity = QStringLiteral("critical");
  report.crashedAt = kNow - 3h;
  return QString::fromStdString(report.scrubbed().toJson().dump());
}

class SessionEndBannerTest : public downloads::DownloadsNotifierTest {
 protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    auto opened = app::testing::awaitTask(preferences::PreferenceStore::open({tempDir().filePath(QStringLiteral("preferences.json"))}));
    // A fatal failure here skips the test body but not TearDown, which copes because resetting an
    // empty pointer does nothing.
    ASSERT_TRUE(opened.isSuccess());
    preferences_ = opened.dataOrThrow();
  }
  void TearDown() override {
    // The banner holds a raw pointer to the controller, so the window is destroyed first.
    window_.reset();
    signals_.reset();
    // Theme, layout direction and language belong to the whole process, so a test that changed
    // them would pass them on to the next one.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    qApp->setLayoutDirection(Qt::LeftToRight);
    l10n::activateLanguage(QStringLiteral("en"));
    DownloadsNotifierTest::TearDown();
  }

  // The controller as the next launch builds it over a stored card.
  void seed(std::optional<SessionEndCard> card) {
    // Same order as in TearDown: the old banner still points at the controller freed on the next
    // line.
    window_.reset();
    signals_.reset();
    crash_signals::CrashSignalsState state;
    state.card = std::move(card);
    // The save is awaited before the controller is built, so the controller starts from this card.
    // Saving an empty card also matters: it replaces the one left by the previous round of a loop.
    ASSERT_TRUE(app::testing::awaitTask(crash_signals::CrashSignalsStore(preferences_).save(state)));
    crash_signals::CrashSignalsController::Dependencies deps;
    deps.appVersion = [] { return QStringLiteral("1.2.0"); };
    deps.store = std::make_shared<crash_signals::CrashSignalsStore>(preferences_);
    deps.clock = [this] { return now_; };
    signals_ = std::make_unique<crash_signals::CrashSignalsController>(std::move(deps));
  }

  // Call it after seed(), which leaves signals_ filled. The returned reference lasts until the
  // next seed() or show(), both of which destroy this window.
  SessionEndWindow& show(int width = 900) {
    SessionEndBannerServices services;
    services.signals = signals_.get();
    services.downloads = notifier_;
    services.showPreview = [this](QWidget*) { ++previews_; };
    // The retry itself is the download queue's; here the order and the choice of downloads count.
    services.retry = [this](qint64 id) -> QCoro::Task<bool> {
      // The id is recorded before the answer, so a refused retry is counted as well. Only the id
      // in failingRetry_ is refused.
      retried_.append(id);
      co_return id != failingRetry_;
    };
    window_ = std::make_unique<SessionEndWindow>(std::move(services), width);
    testing::showBannerWindow(*window_);
    return *window_;
  }

  // The card is made one hour before kNow, well within the day after which it expires. With no
  // crash time and no ids it has nothing to say, a case the first test uses.
  static SessionEndCard card(std::optional<SignalTime> crashAt, QList<qint64> ids = {}, bool unsent = false) {
    SessionEndCard one = SessionEndCard::fresh(kNow - 1h);
    one.crashAt = crashAt;
    one.interruptedIds = std::move(ids);
    if (unsent) one.unsentReport = heldReport().toUtf8();
    return one;
  }

  static QString shotPath(const QString& name) {
    // Saving a picture does not create missing folders, so the folder is made here.
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/banners"));
    return app::testing::screenshotDirectory() + QStringLiteral("/home/banners/") + name + QStringLiteral(".png");
  }

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  // Members are destroyed in reverse order: the window, then the controller it points to, then the
  // preference store.
  std::unique_ptr<crash_signals::CrashSignalsController> signals_;
  std::unique_ptr<SessionEndWindow> window_;
  SignalTime now_ = kNow;
  int previews_ = 0;
  QList<qint64> retried_;
  qint64 failingRetry_ = 0;
};

TEST_F(SessionEndBannerTest, TheCardSaysWhatHappenedAndOffersOnlyWhatApplies) {
  const SignalTime crashAt = kNow - 3h;
  // The expected sentences come from the same text functions as the product's, so a change of
  // wording does not break the test, while a wrong choice of sentence does.
  const QString quit = crash_signals::crashQuitSentence(crashAt);
  SessionEndCard again = card(crashAt, {}, true);
  again.again = true;
  SessionEndCard sent = card(crashAt, {}, true);
  sent.reportSent = true;
  SessionEndCard dismissed = card(crashAt, {4});
  // This card and the expired one carry a crash time and a download, so they would show if it were
  // not for the one field changed here.
  dismissed.dismissed = true;
  SessionEndCard expired = card(crashAt, {4});
  // Exactly 24 hours counts as expired already: shown at 1,799,913,600 with the clock at
  // 1,800,000,000.
  expired.shownAt = kNow - 24h;
  struct Case {
    const char* name;
    std::optional<SessionEndCard> card;
    QStringList lines;
    bool resume = false;
    bool send = false;
  };
  // Empty lines stand for a hidden card, and resume and send are false unless given. No download
  // rows exist in this test, so the Resume button must go by the ids on the card alone. The sent
  // case still holds its report, which shows that reportSent by itself takes the Send button away.
  const QList<Case> cases{
      {"a crash with crash reports on", card(crashAt), {quit}},
      {"three interrupted downloads, no crash time", card(std::nullopt, {1, 2, 3}), {AppLocalizations::signalsCrashInterrupted(3)}, true},
      {"both, and a held report", card(crashAt, {7}, true), {quit, AppLocalizations::signalsCrashInterrupted(1)}, true, true},
      {"a second crash", again, {crash_signals::crashQuitSentence(crashAt, true)}, false, true},
      {"the report already sent", sent, {quit}},
      {"dismissed", dismissed, {}},
      {"shown a day ago", expired, {}},
      {"neither a crash time nor downloads", card(std::nullopt), {}},
      {"no card", std::nullopt, {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    seed(one.card);
    SessionEndWindow& window = show();
    SessionEndBanner* banner = window.banner;
    EXPECT_EQ(banner->isVisible(), !one.lines.isEmpty());
    // A hidden card makes isVisible() false for its children whatever their own state, so the
    // button checks are for shown cards only.
    if (one.lines.isEmpty()) continue;
    EXPECT_EQ(banner->lineTexts(), one.lines);
    EXPECT_EQ(banner->resumeButton()->isVisible(), one.resume);
    EXPECT_EQ(banner->sendReportButton()->isVisible(), one.send);
    EXPECT_TRUE(banner->dismissButton()->isVisible());
    EXPECT_EQ(banner->dismissButton()->toolTip(), AppLocalizations::commonClose());
  }
}

TEST_F(SessionEndBannerTest, CloseAndSendAnswerTheMouseAndTheKeyboard) {
  seed(card(kNow - 3h, {}, true));
  SessionEndWindow& window = show();
  SessionEndBanner* banner = window.banner;
  banner->sendReportButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(banner->sendReportButton(), Qt::Key_Return);
  EXPECT_EQ(previews_, 1);
  // The preview service only counts, so the card and its button are unchanged after the key press
  // and can be used again.
  QTest::mouseClick(banner->sendReportButton(), Qt::LeftButton);
  EXPECT_EQ(previews_, 2);
  QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
  // Closing need not finish within the click, so the test waits for the card to go before it looks
  // at the state.
  ASSERT_TRUE(app::testing::runUntil([&] { return !banner->isVisible(); }, 10s));
  EXPECT_TRUE(signals_->state().card->dismissed);
  // A second store over the same preferences reads the card back, so this checks what was saved
  // and not just the controller's memory.
  EXPECT_TRUE(crash_signals::CrashSignalsStore(preferences_).load().card->dismissed);
}

TEST_F(SessionEndBannerTest, ResumeRetriesTheInterruptedDownloadsThatAreStillFailedAndClearsTheCard) {
  // One failed row on each side of a completed one: Resume has to skip the middle download and
  // still reach the last.
  const qint64 first = insertRow(DownloadStatus::failed);
  const qint64 retried = insertRow(DownloadStatus::completed);
  const qint64 second = insertRow(DownloadStatus::failed);
  // show() hands notifier_ to the banner, so the notifier is created and settled over these rows
  // before the window exists.
  createNotifier();
  ASSERT_TRUE(settle());
  // An id beyond the inserted rows stands for a download deleted since the card was stored.
  const qint64 deleted = second + 100;
  seed(card(kNow - 3h, {first, deleted, retried, second}));
  SessionEndWindow& window = show();
  SessionEndBanner* banner = window.banner;
  ASSERT_TRUE(banner->resumeButton()->isVisible());
  // A refused retry does not stop the next one.
  failingRetry_ = first;
  QTest::mouseClick(banner->resumeButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return retried_.size() == 2; }, 10s)) << retried_.size();
  // Of the four ids on the card only the two failed ones are retried, in the card's order. The
  // first is refused and the second still gets its turn.
  EXPECT_EQ(retried_, (QList<qint64>{first, second}));
  // The list is emptied although one retry was refused, so Resume is not offered again. The card
  // itself stays, because it still has the crash to tell.
  EXPECT_TRUE(signals_->state().card->interruptedIds.isEmpty());
  EXPECT_FALSE(banner->resumeButton()->isVisible());
  EXPECT_EQ(banner->lineTexts(), QStringList{crash_signals::crashQuitSentence(kNow - 3h)});
  drain();
  // Counted again after the remaining work has run, to catch a late retry of the deleted or the
  // completed download.
  EXPECT_EQ(retried_.size(), 2);
}

TEST_F(SessionEndBannerTest, AfterAKeyboardResumeTheSendButtonKeepsTheFocusWholeInsideTheCard) {
  const qint64 failed = insertRow(DownloadStatus::failed);
  createNotifier();
  ASSERT_TRUE(settle());
  // The retry service leaves the row as it is, so the same failed download serves both directions.
  for (const bool rightToLeft : {false, true}) {
    SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
    qApp->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    retried_.clear();
    seed(card(kNow - 3h, {failed}, true));
    SessionEndWindow& window = show();
    SessionEndBanner* banner = window.banner;
    controls::FocusRingOverlay::install();
    controls::FocusVisible::instance().setKeyboard(true);
    QPushButton* send = banner->sendReportButton();
    // Measured while Resume is still in the row, to notice later if hiding it squeezes the row and
    // Send report with it.
    const int rowHeight = send->height();
    banner->resumeButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(banner->resumeButton(), Qt::Key_Return);
    ASSERT_TRUE(app::testing::runUntil([&] { return retried_.size() == 1 && banner->resumeButton()->isHidden(); }, 10s));
    // The focus goes on to Send report, which stays where a hand can reach all of it.
    EXPECT_TRUE(send->hasFocus());
    // The button lies in a row inside the card, so it is checked against both: mapped into the
    // card's coordinates, and by its geometry(), which is relative to the row. The height check
    // catches a button that fits only because it was flattened.
    const auto inside = [&] {
      const QRect placed(send->mapTo(banner, QPoint(0, 0)), send->size());
      return banner->contentsRect().contains(placed) && send->parentWidget()->rect().contains(send->geometry()) &&
             send->height() >= rowHeight;
    };
    // Hiding Resume leads to a new layout that may come later, so the placement is given time to
    // settle.
    EXPECT_TRUE(app::testing::runUntil(inside, 2s))
        << "Send report at " << send->geometry().y() << "+" << send->height() << " in a row of "
        << send->parentWidget()->height() << ", the card " << banner->height();
    // Its ring shows whole: each side of it in the picture, none cut away by the row or the card.
    const controls::FocusRingOverlay* rings = controls::FocusRingOverlay::of(&window);
    ASSERT_NE(rings, nullptr);
    const QRect edge(send->mapTo(&window, QPoint(0, 0)), send->size());
    // The picture is taken only once the overlay's ring has moved to the button's present place;
    // before that the samples would miss it.
    ASSERT_TRUE(app::testing::runUntil([&] { return rings->ringRect() && rings->ringRect()->toRect() == edge; }, 2s));
    const QImage picture = window.grab().toImage();
    window.grab().save(shotPath(rightToLeft ? QStringLiteral("session-end-after-resume-rtl")
                                            : QStringLiteral("session-end-after-resume")));
    const qreal scale = picture.devicePixelRatio();
    const QColor focus = controls::FocusRingTheme::current().focus;
    // Positions are in logical pixels and the picture is in device pixels, so at a ratio of 2 the
    // point (100, 7) is read at (200, 14). The three channel differences are added up: 20 + 30 +
    // 30 = 80 still passes as the focus colour, 40 + 30 + 30 = 100 does not.
    const auto ringAt = [&](QPoint at) {
      const QColor seen = picture.pixelColor(QPoint(qRound(at.x() * scale), qRound(at.y() * scale)));
      return std::abs(seen.red() - focus.red()) + std::abs(seen.green() - focus.green()) +
                 std::abs(seen.blue() - focus.blue()) <
             90;
    };
    // The ring's stroke runs 2 to 4 px outside the edge.
    const QPoint middle = edge.center();
    // QRect's bottom() and right() are the last pixels inside, so 3 is the same distance on all
    // sides. With top 100 and height 32, bottom() is 131, and rows 97 and 134 are each the third
    // one outside.
    EXPECT_TRUE(ringAt({middle.x(), edge.top() - 3})) << "the top of the ring";
    EXPECT_TRUE(ringAt({middle.x(), edge.bottom() + 3})) << "the bottom of the ring";
    EXPECT_TRUE(ringAt({edge.left() - 3, middle.y()})) << "the left side of the ring";
    EXPECT_TRUE(ringAt({edge.right() + 3, middle.y()})) << "the right side of the ring";
  }
}

TEST_F(SessionEndBannerTest, ALiveLanguageSwitchLeavesNoOldText) {
  // Two downloads, a crash time and a held report bring up both sentences and both action buttons,
  // so all of them go through the switch.
  seed(card(kNow - 3h, {1, 2}, true));
  // The helper gets a way to build windows instead of a finished one. Only the controller is
  // passed in, since no button is pressed here.
  const QStringList differences = app::testing::liveSwitchDifferences([this]() -> QWidget* {
    SessionEndBannerServices services;
    services.signals = signals_.get();
    return new SessionEndWindow(std::move(services));
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// The mark leads the card: at its start edge (the left, or the right in right to left), ahead of
// every text line, and its square in a grab of the whole card holds the mark and nothing else, so
// no text line runs over it.
void expectTheMarkLeadsTheCard(SessionEndBanner& banner) {
  QWidget* mark = banner.findChild<QWidget*>(QStringLiteral("session-end-mark"));
  ASSERT_NE(mark, nullptr);
  const QRect square = mark->geometry();
  EXPECT_EQ(square.size(), QSize(24, 24));
  const bool rightToLeft = banner.isRightToLeft();
  // right() is the last pixel inside the square, hence the 1. In a card 560 wide, a square from
  // 520 to 543 leaves 560 - 1 - 543 = 16, the same margin as on the left.
  EXPECT_EQ(rightToLeft ? banner.width() - 1 - square.right() : square.left(), 16);
  for (const char* name : {"session-end-quit", "session-end-interrupted"}) {
    const QWidget* text = banner.findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(text, nullptr);
    if (text->isHidden()) continue;
    const QRect line = text->geometry();
    EXPECT_TRUE(rightToLeft ? line.right() < square.left() : line.left() > square.right()) << name;
  }
  const QImage whole = banner.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The card's own colour, in its top margin straight above the mark.
  const QColor background = whole.pixelColor(square.center().x(), 4);
  // The mark is drawn a second time by itself, at the grab's pixel ratio and on the card's colour,
  // so the two pictures can be compared pixel by pixel.
  QImage alone(square.size() * whole.devicePixelRatio(), QImage::Format_ARGB32);
  alone.setDevicePixelRatio(whole.devicePixelRatio());
  alone.fill(background);
  // DrawChildren without DrawWindowBackground leaves the filled colour showing wherever the mark
  // does not paint.
  mark->render(&alone, QPoint(), QRegion(), QWidget::DrawChildren);
  const QRect inWhole(square.topLeft() * whole.devicePixelRatio(), square.size() * whole.devicePixelRatio());
  int strange = 0;
  int ink = 0;
  for (int y = 0; y < alone.height(); ++y) {
    for (int x = 0; x < alone.width(); ++x) {
      const QColor want = alone.pixelColor(x, y);
      const QColor got = whole.pixelColor(inWhole.left() + x, inWhole.top() + y);
      // The largest difference of the three channels decides. Up to 24 is tolerated as a rendering
      // difference; channels off by 5, 10 and 30 make the pixel strange.
      const int off = std::max({std::abs(want.red() - got.red()), std::abs(want.green() - got.green()), std::abs(want.blue() - got.blue())});
      if (off > 24) ++strange;
      const int fromCard = std::max({std::abs(want.red() - background.red()), std::abs(want.green() - background.green()),
                                     std::abs(want.blue() - background.blue())});
      if (fromCard > 60) ++ink;
    }
  }
  // Without this check an empty mark would pass, as both pictures would be plain background. At a
  // pixel ratio of 1 the square has 576 pixels, and more than 40 must stand out from the card.
  EXPECT_GT(ink, 40) << "the mark draws nothing";
  EXPECT_EQ(strange, 0) << "something else is drawn over the mark";
}

TEST_F(SessionEndBannerTest, ScreensInEveryBrandLightAndDarkAndRightToLeft) {
  SessionEndCard again = card(kNow - 3h, {}, true);
  again.again = true;
  // Three cards in four brands, two themes and two directions give 48 pictures. Between them the
  // cards cover both buttons, Send alone and Resume alone.
  const QList<std::pair<QString, SessionEndCard>> cards{
      {QStringLiteral("crash"), card(kNow - 3h, {3, 4}, true)},
      {QStringLiteral("again"), again},
      {QStringLiteral("interrupted"), card(std::nullopt, {5})},
  };
  for (const bool rightToLeft : {false, true}) {
    l10n::activateLanguage(rightToLeft ? QStringLiteral("ar") : QStringLiteral("en"));
    qApp->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    for (const Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
      for (const bool dark : {false, true}) {
        const QString name = core::brandName(brand) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")) +
                             (rightToLeft ? QStringLiteral("-rtl") : QString());
        SCOPED_TRACE(name.toStdString());
        // The theme after the language, as a language switch at run time leaves it.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
        for (const auto& [label, shown] : cards) {
          SCOPED_TRACE(label.toStdString());
          seed(shown);
          // Right to left at a narrow width, where the longest line wraps.
          SessionEndWindow& window = show(rightToLeft ? 560 : 900);
          ASSERT_TRUE(window.banner->isVisible());
          EXPECT_EQ(window.banner->layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
          expectTheMarkLeadsTheCard(*window.banner);
          // The close button sits at the end edge; the actions start at the start edge.
          const bool closeOnTheLeft = window.banner->dismissButton()->geometry().center().x() < window.banner->width() / 2;
          EXPECT_EQ(closeOnTheLeft, rightToLeft);
          // The card labelled again has no interrupted downloads and so no Resume button to place.
          if (!window.banner->resumeButton()->isHidden()) {
            // The button is in a nested row, so its position is mapped to the card before it is
            // compared with the card's middle.
            const bool resumeOnTheRight = window.banner->resumeButton()->mapTo(window.banner, QPoint(0, 0)).x() > window.banner->width() / 2;
            EXPECT_EQ(resumeOnTheRight, rightToLeft);
          }
          window.banner->grab().save(shotPath(name + QStringLiteral("-session-end-") + label));
        }
      }
    }
  }
  // A card already shown follows a switch of direction at run time.
  l10n::activateLanguage(QStringLiteral("en"));
  // The loops end in Arabic, right to left and in a dark theme. The live switch has to start from
  // left to right, or it would change nothing.
  qApp->setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
  seed(card(kNow - 3h, {3, 4}, true));
  SessionEndWindow& window = show(560);
  expectTheMarkLeadsTheCard(*window.banner);
  l10n::activateLanguage(QStringLiteral("ar"));
  qApp->setLayoutDirection(Qt::RightToLeft);
  // The direction reaches the card at once; its layout runs on the posted request.
  QCoreApplication::sendPostedEvents();
  // Confirms that the direction did change; otherwise the mark check would only repeat the
  // left-to-right one above.
  ASSERT_TRUE(window.banner->isRightToLeft());
  expectTheMarkLeadsTheCard(*window.banner);
}

}  // namespace
}  // namespace app::home
