/*
 * Builds the real setup screen on a scripted fake installer and checks what it shows, focuses,
 * announces and copies in four states. A Scenario chooses the script in arrange(); ScreenRun then
 * builds and shows the screen and runs the event loop until the controller's state satisfies
 * settledIn(). Tests look widgets up by object name and drive them with key events, and some
 * rewrite the script to steer a second attempt. Texts and application palette are shared by the
 * whole process, so the tests that set them directly reset them on their last line. The final test
 * saves screenshots and compares no pixels.
 */
#include "app/setup/binary_setup_screen.h"

#include "app/setup/binary_setup_artwork.h"
#include "app/setup/binary_setup_controller.h"
#include "app/setup/binary_setup_view.h"
#include "core/l10n/localization_layer.h"
#include "setup_test_support.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QFileInfo>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace app::setup {
namespace {

using core::BinaryDownloadProgress;
using core::BinaryType;
using core::Brand;
using core::BrandConfig;
using testing::FakeInstaller;
using testing::TelemetryRecorder;
using testing::failedWith;
using testing::finished;
using testing::step;
using app::testing::runUntil;

// preparing is the one state here that is caught in the middle of an attempt; the other three are
// reached once the script has run out.
enum class Scenario { preparing, complete, limited, failed };

// The names label test traces and also become part of the screenshot file names. The switch has no
// default, so a compiler can point out an enumerator that was added without a name.
const char* scenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::preparing: return "preparing";
    case Scenario::complete: return "complete";
    case Scenario::limited: return "limited";
    case Scenario::failed: return "failed";
  }
  return "";
}

// Arranges the fake installer so that the screen settles in the scenario's state.
void arrange(FakeInstaller& fake, Scenario scenario) {
  switch (scenario) {
    case Scenario::preparing:
      // The outer list holds one answer per query and the inner list the tools missing in that
      // answer.
      fake.missingAnswers = {{BinaryType::ffmpeg, BinaryType::deno}};
      fake.streams = {{step(BinaryDownloadProgress::downloading(40, 100), 2, 4)}};
      // The hold keeps the install stream open, so the screen stays at 40 of 100 bytes instead of
      // moving on to an end state. ~ScreenRun() completes it.
      fake.hold = core::OneShot<bool>{};
      fake.holdAt = 1;
      break;
    case Scenario::complete:
      // One answer that names no tool: nothing has to be installed, so no stream is scripted.
      fake.missingAnswers = {{}};
      break;
    case Scenario::limited:
      fake.missingAnswers = {{BinaryType::ffmpeg, BinaryType::deno}};
      // The attempt finishes but still reports deno, which makes the result limited rather than
      // failed. The keyboard test depends on that choice, as deno is what turns into the nodejs
      // package in the install line.
      fake.streams = {{finished(3, 3, {BinaryType::deno})}};
      break;
    case Scenario::failed:
      fake.missingAnswers = {{BinaryType::ytDlp, BinaryType::ffmpeg}};
      // The wording matters: the announcement test expects the disk-full hint for it, and the
      // support test expects diskFull in the report. The two missing tools above give the two
      // package lines that the direction test needs.
      fake.streams = {{failedWith(QStringLiteral("ENOSPC: no space left on device"), 2, 4)}};
      break;
  }
}

// Owns one screen together with its fakes for the length of a scope. The constructor returns when
// the state is reached or the wait limit has passed, so a test has to check settled before it
// relies on anything else.
struct ScreenRun {
  explicit ScreenRun(Scenario scenario, const BrandConfig& brand = BrandConfig::resolve(Brand::tarnu),
                     QSize size = QSize(820, 680), const std::function<void(BinarySetupScreen&)>& beforeShow = {}) {
    // The script is filled in before the screen exists, so the first attempt finds its answers
    // whenever it starts.
    arrange(*fake, scenario);
    BinarySetupEnvironment environment = testing::fakeEnvironment(fake, recorder, log);
    // Long enough that the confirmation can be looked at; completion is tested on the controller.
    environment.completionDelay = std::chrono::milliseconds(60'000);
    // The callback captures this, so the object must stay at its address. The unique_ptr member
    // and the declared destructor already keep it from being copied or moved.
    screen = std::make_unique<BinarySetupScreen>(std::move(environment), [this] { ++completions; }, nullptr, brand);
    screen->resize(size);
    // Runs ahead of show() so that a caller can connect signals before the first announcement or
    // put the screen into a parent window.
    if (beforeShow) beforeShow(*screen);
    screen->show();
    // The result is stored rather than asserted because gtest's fatal assertions cannot be used in
    // a constructor.
    settled = runUntil([this, scenario] { return settledIn(scenario); }, testing::kWaitLimit);
  }

  ~ScreenRun() {
    // The order matters: the held stream is released first, then the screen goes, and a short run
    // of the event loop lets leftover work finish. The fakes are still alive during all of this,
    // since members are destroyed after the destructor's body.
    if (fake->hold) fake->hold->complete(true);
    screen.reset();
    app::testing::runFor(std::chrono::milliseconds(5));
  }

  // Limited and failed also wait for running to drop, because a running state reports canRetry()
  // as false and the tests need usable buttons. For preparing, a current status means that the
  // first progress step has arrived.
  bool settledIn(Scenario scenario) const {
    const BinarySetupState& state = screen->controller().state();
    switch (scenario) {
      case Scenario::preparing: return state.currentStatus.has_value();
      case Scenario::complete: return state.complete;
      case Scenario::limited: return state.limited && !state.running;
      case Scenario::failed: return state.error.has_value() && !state.running;
    }
    return false;
  }

  // Gives null when no descendant has both this object name and type T, so a wrong type looks the
  // same as a missing widget.
  template <typename T = QWidget>
  T* find(const char* key) const {
    return screen->findChild<T*>(QString::fromLatin1(key));
  }

  bool shows(const char* key) const {
    // findChild() searches descendants only, so the screen's own name needs this separate check.
    if (QString::fromLatin1(key) == screen->objectName()) return screen->isVisible();
    const QWidget* widget = find(key);
    // A missing widget counts as not shown, so a state may hide an element or never create it.
    // isVisibleTo() ignores whether anything above the screen is visible.
    return widget != nullptr && widget->isVisibleTo(screen.get());
  }

  // Shared with the environment, so a test can change the answers between two attempts of the same
  // screen.
  std::shared_ptr<FakeInstaller> fake = std::make_shared<FakeInstaller>();
  std::shared_ptr<TelemetryRecorder> recorder = std::make_shared<TelemetryRecorder>();
  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
  std::unique_ptr<BinarySetupScreen> screen;
  // Counts calls of the screen's completion callback.
  int completions = 0;
  bool settled = false;
};

// A setup screen settled in one state inside a window of its own, so that the screen goes (and its
// held install stream is let go) before the window.
class SettledScreenWindow final : public QWidget {
 public:
  explicit SettledScreenWindow(Scenario scenario) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    resize(820, 680);
    // The hook runs inside ScreenRun's constructor, while run_ is still null, so it uses only its
    // argument, the layout and the window.
    run_ = std::make_unique<ScreenRun>(scenario, BrandConfig::resolve(Brand::tarnu), QSize(820, 680),
                                       [this, layout](BinarySetupScreen& screen) {
                                         layout->addWidget(&screen);
                                         show();
                                       });
  }
  // The layout makes the window the screen's parent while ScreenRun's unique_ptr owns it too.
  // Deleting the screen first removes it from the window's children, so it is deleted just once.
  ~SettledScreenWindow() override { run_.reset(); }
  bool settled() const { return run_->settled; }

 private:
  std::unique_ptr<ScreenRun> run_;
};

TEST(BinarySetupScreenTest, EveryStateShowsTheNewLanguageAsAFreshStartInItDoes) {
  for (const Scenario scenario : {Scenario::preparing, Scenario::complete, Scenario::limited, Scenario::failed}) {
    SCOPED_TRACE(scenarioName(scenario));
    // The helper receives a factory instead of a finished window, so each window it asks for is
    // built under the language active at that moment.
    const QStringList differences = app::testing::liveSwitchDifferences([scenario] {
      auto* window = new SettledScreenWindow(scenario);
      // A non-fatal check, because a fatal one returns without a value and this lambda must return
      // the window.
      EXPECT_TRUE(window->settled());
      return window;
    });
    // Comparing the joined text with an empty string makes a failure print each difference on its
    // own line.
    EXPECT_EQ(differences.join(QLatin1Char('\n')).toStdString(), "");
  }
}

TEST(BinarySetupScreenTest, ThePackageLinesReadInTheDirectionOfTheLanguage) {
  for (const auto& [language, rightToLeft] : {std::pair{"en", false}, std::pair{"ar", true}}) {
    SCOPED_TRACE(language);
    // Activated before the screen is built, so this covers a fresh start in the language and not a
    // live switch.
    ASSERT_TRUE(l10n::activateLanguage(QString::fromLatin1(language)));
    ScreenRun run(Scenario::failed);
    ASSERT_TRUE(run.settled);
    // isRightToLeft() goes by the first character with a strong direction. An Arabic line that
    // opens with a Latin name therefore passes only if something with right-to-left direction
    // stands before that name.
    const QStringList lines = run.find<QLabel>("binary-setup-install-tools")->text().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    // A line that starts with a tool's Latin name still reads right to left in Arabic.
    for (const QString& line : lines) EXPECT_EQ(line.isRightToLeft(), rightToLeft) << line.toStdString();
  }
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
}

TEST(BinarySetupScreenTest, EachStateShowsItsOwnElements) {
  const QStringList always{QStringLiteral("binary-setup-screen"), QStringLiteral("binary-setup-brand"),
                           QStringLiteral("binary-setup-hero"), QStringLiteral("binary-setup-status")};
  // Every key here is checked in every state, for absence as well as presence. Limited, for
  // example, must show its four keys and none of the other five. A new element that belongs to
  // some states has to be added here, or its appearing in the wrong state goes unnoticed.
  const QStringList stateKeys{QStringLiteral("binary-setup-progress"), QStringLiteral("binary-setup-complete-icon"),
                              QStringLiteral("binary-setup-limited"), QStringLiteral("binary-setup-retry-optional"),
                              QStringLiteral("binary-setup-continue"), QStringLiteral("binary-setup-error"),
                              QStringLiteral("binary-setup-retry"), QStringLiteral("binary-setup-contact-support"),
                              QStringLiteral("binary-setup-install-hint")};
  const std::pair<Scenario, QStringList> cases[] = {
      {Scenario::preparing, {QStringLiteral("binary-setup-progress")}},
      {Scenario::complete, {QStringLiteral("binary-setup-complete-icon")}},
      {Scenario::limited,
       {QStringLiteral("binary-setup-limited"), QStringLiteral("binary-setup-retry-optional"),
        QStringLiteral("binary-setup-continue"), QStringLiteral("binary-setup-install-hint")}},
      {Scenario::failed,
       {QStringLiteral("binary-setup-error"), QStringLiteral("binary-setup-retry"),
        QStringLiteral("binary-setup-contact-support"), QStringLiteral("binary-setup-install-hint")}},
  };
  for (const auto& [scenario, visible] : cases) {
    SCOPED_TRACE(scenarioName(scenario));
    ScreenRun run(scenario);
    ASSERT_TRUE(run.settled);
    for (const QString& key : always) EXPECT_TRUE(run.shows(key.toLatin1().constData())) << key.toStdString();
    for (const QString& key : stateKeys) {
      EXPECT_EQ(run.shows(key.toLatin1().constData()), visible.contains(key)) << key.toStdString();
    }
    // The status area is announced with the subtitle of its state.
    EXPECT_EQ(run.find("binary-setup-status")->accessibleName(), run.screen->view().model().texts.subtitle);
  }
}

TEST(BinarySetupScreenTest, TheIllustratedBrandCarriesTheOrbitChips) {
  ScreenRun run(Scenario::complete, BrandConfig::resolve(Brand::brantiko));
  ASSERT_TRUE(run.settled);
  for (const char* key : {"binary-setup-orbit-download", "binary-setup-orbit-video", "binary-setup-orbit-music"}) {
    EXPECT_TRUE(run.shows(key)) << key;
  }
  ScreenRun plain(Scenario::complete, BrandConfig::resolve(Brand::pelmor));
  // Null, not merely hidden: a brand without the illustration does not create the chips at all.
  EXPECT_EQ(plain.find("binary-setup-orbit-download"), nullptr);
}

TEST(BinarySetupScreenTest, AFailureFocusesRetryAndTheKeyboardStartsTheNextAttempt) {
  ScreenRun run(Scenario::failed);
  ASSERT_TRUE(run.settled);
  auto* retry = run.find<QPushButton>("binary-setup-retry");
  ASSERT_NE(retry, nullptr);
  // focusWidget() on the screen names the descendant that last took focus within it, so the check
  // does not need an active window.
  EXPECT_EQ(run.screen->focusWidget(), retry);
  EXPECT_FALSE(retry->accessibleName().isEmpty());
  // Tab walks the failure's controls in reading order and comes back.
  QTest::keyClick(retry, Qt::Key_Tab);
  EXPECT_EQ(run.screen->focusWidget(), run.find("binary-setup-contact-support"));
  QTest::keyClick(run.screen->focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(run.screen->focusWidget(), run.find("binary-setup-install-command"));
  QTest::keyClick(run.screen->focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(run.screen->focusWidget(), run.find("binary-setup-copy-command"));
  // Three steps back undo the three Tab steps above, which checks the reverse order as well.
  QTest::keyClick(run.screen->focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(run.screen->focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(run.screen->focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(run.screen->focusWidget(), retry);

  // The next query finds nothing missing, so the second attempt completes without a scripted
  // stream. The expected two initialize calls are the first attempt and this retry.
  run.fake->missingAnswers = {{}};
  QTest::keyClick(retry, Qt::Key_Space);
  ASSERT_TRUE(runUntil([&run] { return run.screen->controller().state().complete; }, testing::kWaitLimit));
  EXPECT_EQ(run.fake->initializeCalls, 2);
  EXPECT_TRUE(run.shows("binary-setup-complete-icon"));
}

TEST(BinarySetupScreenTest, ContinueByKeyboardEndsSetupAndTheInstallLineIsCopied) {
  ScreenRun run(Scenario::limited);
  ASSERT_TRUE(run.settled);
  auto* command = run.find<QLabel>("binary-setup-install-command");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->text(), QStringLiteral("sudo apt install nodejs"));
  EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  EXPECT_TRUE(run.find<QLabel>("binary-setup-install-tools")->text().contains(QStringLiteral("nodejs")));

  QTest::keyClick(run.find<QPushButton>("binary-setup-copy-command"), Qt::Key_Space);
  // The copied text must equal the label's text exactly, so it can be pasted into a terminal as it
  // stands.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("sudo apt install nodejs"));

  auto* proceed = run.find<QPushButton>("binary-setup-continue");
  EXPECT_TRUE(proceed->isEnabled());
  QTest::keyClick(proceed, Qt::Key_Return);
  // Checked without waiting, so Continue has to end setup at once and cannot depend on the
  // 60-second completion delay set in ScreenRun.
  EXPECT_EQ(run.completions, 1);
}

TEST(BinarySetupScreenTest, TheStatusAreaAnnouncesEachNewTextOnce) {
  // Declared before the run so that it outlives the screen, whose signal handler appends to it by
  // reference.
  QStringList announced;
  // Connecting after construction would be too late, as the screen has settled by then and the
  // announcement would be missed.
  ScreenRun run(Scenario::failed, BrandConfig::resolve(Brand::tarnu), QSize(820, 680), [&announced](BinarySetupScreen& screen) {
    QObject::connect(&screen.view(), &BinarySetupView::statusAnnounced,
                     [&announced](const QString& text) { announced.append(text); });
  });
  ASSERT_TRUE(run.settled);
  // Progress ticks and the end of the attempt change nothing that is read out.
  EXPECT_EQ(announced, QStringList{l10n::translate(QStringLiteral("binaryUpdate.hintDiskFull"))});
  EXPECT_EQ(run.find("binary-setup-status")->accessibleName(), announced.last());
}

TEST(BinarySetupScreenTest, ContactSupportOpensTheContactDialogWithTheReport) {
  ScreenRun run(Scenario::failed);
  ASSERT_TRUE(run.settled);
  QTest::keyClick(run.find<QPushButton>("binary-setup-contact-support"), Qt::Key_Space);
  QDialog* dialog = nullptr;
  // Polls for the dialog, since it need not exist yet when the key event returns.
  ASSERT_TRUE(runUntil([&] {
    dialog = run.screen->findChild<QDialog*>(QStringLiteral("contact-support-dialog"));
    return dialog != nullptr && dialog->isVisible();
  }, testing::kWaitLimit));
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("contact-support-subject"))->text(),
            l10n::translate(QStringLiteral("firstRunSetup.failed")));
  const QString text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("contact-support-details"))->toPlainText();
  // The tool table and the summary line both follow from the failed script: ffmpeg is among the
  // missing tools, and the ENOSPC message is reported as diskFull.
  EXPECT_TRUE(text.contains(QStringLiteral("ffmpeg    MISSING"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("setup · diskFull · proxy none")));

  QTest::keyClick(dialog->findChild<QPushButton*>(QStringLiteral("contact-support-copy")), Qt::Key_Space);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
  QTest::keyClick(dialog->findChild<QPushButton*>(QStringLiteral("contact-support-cancel")), Qt::Key_Space);
  // Waits for the controller's flag rather than for the widget to vanish, which shows that the
  // controller has noticed the dialog closing.
  ASSERT_TRUE(runUntil([&run] { return !run.screen->controller().state().supportDialogOpen; }, testing::kWaitLimit));
}

// The English texts with some of them replaced.
QByteArray englishWith(const QMap<QString, QMap<QString, QString>>& overrides) {
  QFile file(QStringLiteral(":/assets/translations/en.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QJsonObject texts = QJsonDocument::fromJson(file.readAll()).object();
  for (auto group = overrides.begin(); group != overrides.end(); ++group) {
    // value() returns a copy, so the changed group has to be inserted again below. Replacing
    // binaryUpdate.hintDiskFull keeps the group's other texts, and a group that does not exist yet
    // starts out empty.
    QJsonObject members = texts.value(group.key()).toObject();
    for (auto entry = group->begin(); entry != group->end(); ++entry) members.insert(entry.key(), entry.value());
    texts.insert(group.key(), members);
  }
  return QJsonDocument(texts).toJson();
}

TEST(BinarySetupScreenTest, LongTextsWrapInsideANarrowWindowThatScrolls) {
  const QByteArray texts = englishWith(
      {{QStringLiteral("firstRunSetup"),
        {{QStringLiteral("failed"), QStringLiteral("Setup could not finish because something unusual happened while the "
                                                   "tools were being installed on this computer")}}},
       {QStringLiteral("binaryUpdate"),
        {{QStringLiteral("hintDiskFull"), QStringLiteral("A very long explanation that keeps going so that it has to wrap "
                                                         "over many lines inside the narrow column of this window without "
                                                         "ever being cut off at the side")}}}});
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadFromJson(QStringLiteral("en"), texts));
  {
    // The inner scope destroys the screen before the normal English texts are loaded again.
    ScreenRun run(Scenario::failed, BrandConfig::resolve(Brand::brantiko), QSize(380, 420));
    ASSERT_TRUE(run.settled);
    auto* scroll = run.screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page scrolls instead of squeezing";
    const QWidget* page = scroll->widget();
    int wrapped = 0;
    for (const QLabel* label : run.screen->view().findChildren<QLabel*>()) {
      // Hidden or empty labels are skipped, as their geometry says nothing about wrapping.
      if (!label->isVisibleTo(run.screen.get()) || label->text().isEmpty()) continue;
      // Positions are mapped to the scrolled page, so the scroll offset does not matter.
      // QRect::right() is left + width - 1: a label at x 20 that is 340 wide ends at 359, inside a
      // page 360 wide.
      const QRect inPage(label->mapTo(page, QPoint(0, 0)), label->size());
      EXPECT_LE(inPage.right(), page->width()) << label->text().toStdString();
      // Counts labels taller than two of their own lines. With a line spacing of 16 pixels that
      // means more than 32, so one-line and two-line texts do not count.
      if (label->height() > label->fontMetrics().lineSpacing() * 2) ++wrapped;
    }
    EXPECT_GE(wrapped, 2) << "title and hint break into lines";
  }
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
}

TEST(BinarySetupScreenTest, TheArtworkIsRedrawnForNewColoursButNotForNewStates) {
  ScreenRun run(Scenario::failed);
  ASSERT_TRUE(run.settled);
  auto* artwork = run.screen->findChild<BinarySetupArtwork*>();
  ASSERT_NE(artwork, nullptr);
  // grab() paints the screen immediately, so the artwork has been drawn at least once before its
  // counter is read.
  run.screen->grab();
  const int drawn = artwork->renderCount();
  ASSERT_GE(drawn, 1);

  run.fake->missingAnswers = {{}};
  // Takes the same screen from failed to complete. The grab that follows repaints it, and an
  // unchanged counter shows that the artwork was reused.
  app::testing::awaitTask(run.screen->controller().runAttempt(), testing::kWaitLimit);
  run.screen->grab();
  EXPECT_EQ(artwork->renderCount(), drawn);

  QPalette dark = run.screen->palette();
  // Changing one colour role is enough to require a new drawing, and the exact + 1 below rules out
  // repeated ones.
  dark.setColor(QPalette::Window, QColor(0x1e, 0x1f, 0x22));
  run.screen->setPalette(dark);
  run.screen->grab();
  EXPECT_EQ(artwork->renderCount(), drawn + 1);
}

// ---- Screenshots for looking at, in build/test/screenshots ----

QPalette lightPalette() {
  // Starts from the current style's palette, so the style must be set before this is called; roles
  // not listed here keep the style's colours.
  QPalette palette = QApplication::style()->standardPalette();
  palette.setColor(QPalette::Window, QColor(0xf6, 0xf7, 0xf9));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(0x2f, 0x6b, 0xe4));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  return palette;
}

QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x1b, 0x1c, 0x20));
  palette.setColor(QPalette::WindowText, QColor(0xe8, 0xe9, 0xec));
  palette.setColor(QPalette::Base, QColor(0x26, 0x28, 0x2d));
  palette.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2e, 0x33));
  palette.setColor(QPalette::Text, QColor(0xe8, 0xe9, 0xec));
  palette.setColor(QPalette::Button, QColor(0x2c, 0x2e, 0x33));
  palette.setColor(QPalette::ButtonText, QColor(0xe8, 0xe9, 0xec));
  palette.setColor(QPalette::Highlight, QColor(0x86, 0xa8, 0xff));
  palette.setColor(QPalette::HighlightedText, QColor(0x0d, 0x1a, 0x38));
  palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9c, 0xa3));
  // setColor() without a group writes to all groups, so these disabled colours have to come after
  // the general ones or they would be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x77, 0x79, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x77, 0x79, 0x80));
  return palette;
}

TEST(BinarySetupScreenshots, EveryStateForAPlainAndAnIllustratedBrandInLightAndDark) {
  // The path is taken from the test executable and not from the working directory, so the images
  // land in the same place wherever the test is started.
  const QString folder = QFileInfo(app::testing::hostExecutable()).dir().absoluteFilePath(QStringLiteral("../screenshots"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QApplication::setStyle(QStringLiteral("Fusion"));
  const Brand brands[] = {Brand::tarnu, Brand::brantiko, Brand::pelmor};
  for (const Brand brand : brands) {
    for (const bool dark : {false, true}) {
      // Set before the screen is built, so that its first painting already uses these colours.
      // Three brands, two palettes and four states make 24 images, plus the narrow one below.
      QApplication::setPalette(dark ? darkPalette() : lightPalette());
      for (const Scenario scenario : {Scenario::preparing, Scenario::complete, Scenario::limited, Scenario::failed}) {
        ScreenRun run(scenario, BrandConfig::resolve(brand));
        ASSERT_TRUE(run.settled) << scenarioName(scenario);
        // An active window draws the focus ring that a keyboard user sees.
        run.screen->activateWindow();
        (void)QTest::qWaitForWindowActive(run.screen.get());
        // A dark failed screen gets a name ending in -dark-failed.png after the brand. Names
        // repeat from run to run, so new images replace the old ones.
        const QString file = folder + QStringLiteral("/setup-%1-%2-%3.png")
                                          .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                               QString::fromLatin1(scenarioName(scenario)));
        EXPECT_TRUE(run.screen->grab().save(file)) << file.toStdString();
      }
    }
  }
  // A narrow window, where the page scrolls.
  QApplication::setPalette(lightPalette());
  ScreenRun narrow(Scenario::failed, BrandConfig::resolve(Brand::brantiko), QSize(380, 560));
  ASSERT_TRUE(narrow.settled);
  EXPECT_TRUE(narrow.screen->grab().save(folder + QStringLiteral("/setup-brantiko-light-failed-narrow.png")));
  // A default palette removes the colours set above, so later tests do not inherit them.
  QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace app::setup
