// The mandatory-update gate around a stand-in app root in a real window: while a mandatory offer
// stands, nothing under the barrier takes a press or a key, the required-offer dialog downloads
// by itself from the loopback release host and cannot be dismissed; quitting or a changed offer
// are the only ways out.

#include "widgets/dialogs/mandatory_update_gate.h"

#include "core/constants/app_constants.h"
#include "update_window_fixture.h"
#include "widgets/desktop/keyboard_service.h"
#include "widgets/desktop/window_service.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroTask>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;
using Action = UpdateDialogAction;

// What the app would show: a field and a button that count what reaches them.
struct StandInRoot {
  QWidget* root = new QWidget();
  QLineEdit* field = new QLineEdit(root);
  QPushButton* button = new QPushButton(QStringLiteral("Go"), root);
  int presses = 0;

  StandInRoot() {
    auto* layout = new QVBoxLayout(root);
    layout->addWidget(field);
    layout->addWidget(button);
    layout->addStretch();
    QObject::connect(button, &QPushButton::clicked, root, [this] { ++presses; });
  }
};

class MandatoryUpdateGateTest : public UpdateWindowFixture {
 protected:
  void SetUp() override {
    UpdateWindowFixture::SetUp();
    AppConstants::setForTesting(QStringLiteral("1.4.2"), QString(), true);
    // The keyboard goes to the window, as it does to the app's own.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  MandatoryUpdateGate* gate(std::optional<UpdateNotAppliedRecord> record = std::nullopt) {
    MandatoryUpdateGateServices gateServices;
    gateServices.dialog = services();
    gateServices.dialog.onAction = nullptr;
    gateServices.track = [this](const QString& event, const QVariantMap& properties) {
      tracked_.append({event, properties});
    };
    gateServices.notApplied = [record]() -> QCoro::Task<std::optional<UpdateNotAppliedRecord>> { co_return record; };
    auto* gate = new MandatoryUpdateGate(root_.root, std::move(gateServices), window_.get());
    gate->setGeometry(window_->rect());
    gate->show();
    return gate;
  }

  QStringList trackedEvents() const {
    QStringList events;
    for (const auto& [event, properties] : tracked_) {
      events.append(event + QLatin1Char(' ') + properties.constBegin().value().toString());
    }
    return events;
  }

  StandInRoot root_;
  QList<std::pair<QString, QVariantMap>> tracked_;
};

TEST_F(MandatoryUpdateGateTest, AMandatoryOfferBlocksTheAppAndDownloadsByItself) {
  MandatoryUpdateGate* shell = gate();
  EXPECT_FALSE(shell->isBlocking());
  QTest::mouseClick(root_.button, Qt::LeftButton);
  EXPECT_EQ(root_.presses, 1);

  throttle();
  offers_.setAnswer(offer(true));
  ASSERT_TRUE(shell->isBlocking());
  UpdateDialog* dialog = shell->dialog();
  EXPECT_TRUE(shell->barrier()->isVisible());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isWindow());
  // Centred in the window, within the dialog's widths.
  EXPECT_LE(std::abs(dialog->geometry().center().x() - shell->rect().center().x()), 1);
  EXPECT_GE(dialog->width(), 360);
  EXPECT_LE(dialog->width(), 540);

  // The download starts by itself; the mandatory dialog offers only Quit meanwhile.
  ASSERT_TRUE(waitForStatus(UpdateStatus::downloading));
  EXPECT_EQ(updates_->state().source, QStringLiteral("mandatory_auto"));
  ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::quit) != nullptr; }, 5s));
  EXPECT_FALSE(shown(dialog, Action::close));
  shell->window()->grab().save(shotPath(QStringLiteral("update-gate-downloading")));

  // Nothing under the barrier takes a press or a key; Escape does not close the dialog.
  QTest::mouseClick(shell->barrier(), Qt::LeftButton, {}, root_.button->mapTo(shell, root_.button->rect().center()));
  EXPECT_EQ(root_.presses, 1);
  EXPECT_FALSE(root_.field->hasFocus());
  root_.field->setFocus();
  EXPECT_FALSE(root_.field->hasFocus());
  QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, QStringLiteral("typed"));
  EXPECT_TRUE(root_.field->text().isEmpty());
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());

  ASSERT_TRUE(waitForStatus(UpdateStatus::readyToInstall)) << updates_->state().error.toStdString();
  ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::restart) != nullptr; }, 5s));
  EXPECT_EQ(dialog->focusWidget(), shown(dialog, Action::restart));
  // Ready: no Quit beside the restart, no Later.
  EXPECT_FALSE(shown(dialog, Action::quit));
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath)), 1);
  EXPECT_EQ(trackedEvents(), QStringList{QStringLiteral("update_gate_shown 2.0")});

  // The offer is no longer mandatory: the gate opens and the app takes input again.
  offers_.setAnswer(offer(false));
  EXPECT_FALSE(shell->isBlocking());
  EXPECT_FALSE(shell->barrier()->isVisible());
  QTest::mouseClick(root_.button, Qt::LeftButton);
  EXPECT_EQ(root_.presses, 2);
}

// Counts the quit key as the app's window takes it: a key press that reached the window.
class QuitKeyCounter final : public QObject {
 public:
  int presses = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier) ++presses;
    }
    return QObject::eventFilter(watched, event);
  }
};

// The window's own shortcuts (application-wide ones on the window, as the keyboard service makes
// them) and a screen's under the barrier do nothing while the gate is closed, since the app under
// it takes no key; the quit key still reaches the window and the dialog keeps its own keys. Once
// the gate opens, the shortcuts work again.
TEST_F(MandatoryUpdateGateTest, WhileClosedTheWindowsShortcutsDoNothingButTheQuitKeyStillReachesTheWindow) {
  MandatoryUpdateGate* shell = gate();
  int windowShortcuts = 0;
  int screenShortcuts = 0;
  auto* newDownload = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), window_.get());
  newDownload->setContext(Qt::ApplicationShortcut);
  QObject::connect(newDownload, &QShortcut::activated, [&windowShortcuts] { ++windowShortcuts; });
  auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), root_.root);
  find->setContext(Qt::WindowShortcut);
  QObject::connect(find, &QShortcut::activated, [&screenShortcuts] { ++screenShortcuts; });
  QuitKeyCounter quit;
  window_->installEventFilter(&quit);

  root_.field->setFocus();
  QTest::keyClick(root_.field, Qt::Key_N, Qt::ControlModifier);
  QTest::keyClick(root_.field, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(windowShortcuts, 1);
  EXPECT_EQ(screenShortcuts, 1);

  throttle();
  offers_.setAnswer(offer(true));
  ASSERT_TRUE(shell->isBlocking());
  UpdateDialog* dialog = shell->dialog();
  ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::quit) != nullptr; }, 5s));
  QWidget* typing = QApplication::focusWidget() ? QApplication::focusWidget() : dialog;
  EXPECT_TRUE(typing == dialog || dialog->isAncestorOf(typing)) << "the keyboard is not with the dialog";
  QTest::keyClick(typing, Qt::Key_N, Qt::ControlModifier);
  QTest::keyClick(typing, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClick(typing, Qt::Key_Escape);
  EXPECT_EQ(windowShortcuts, 1) << "a window shortcut acted behind the gate";
  EXPECT_EQ(screenShortcuts, 1) << "a screen's shortcut acted behind the gate";
  EXPECT_TRUE(dialog->isVisible());
  QTest::keyClick(typing, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quit.presses, 1) << "the quit key did not reach the window";

  offers_.setAnswer(offer(false));
  ASSERT_FALSE(shell->isBlocking());
  root_.field->setFocus();
  QTest::keyClick(root_.field, Qt::Key_N, Qt::ControlModifier);
  QTest::keyClick(root_.field, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(windowShortcuts, 2);
  EXPECT_EQ(screenShortcuts, 2);
  window_->removeEventFilter(&quit);
  delete newDownload;
}

// Keys pressed as another X client presses them (xdotool): the grabs on the root window take them
// whichever window has the keyboard.
bool gateTestPressOnTheServer(const QString& keys) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The keyboard service's system-wide keys bound to this window, counting what each one reaches.
struct GateTestSystemKeys {
  int newDownloads = 0;
  int clipboardDownloads = 0;
  int toggles = 0;

  explicit GateTestSystemKeys(QWidget* window) {
    desktop::KeyboardService::hooks().onGlobalShowAndNewDownload = [this] { ++newDownloads; };
    desktop::KeyboardService::hooks().onGlobalClipboardDownload = [this]() -> QCoro::Task<void> {
      ++clipboardDownloads;
      co_return;
    };
    desktop::KeyboardService::hooks().onGlobalToggleWindow = [this] { ++toggles; };
    desktop::WindowService::attach(window, nullptr, nullptr);
    testing::awaitTask(desktop::KeyboardService::initialize());
  }
  ~GateTestSystemKeys() {
    desktop::KeyboardService::unregisterAll();
    desktop::KeyboardService::hooks().onGlobalShowAndNewDownload = {};
    desktop::KeyboardService::hooks().onGlobalClipboardDownload = {};
    desktop::KeyboardService::hooks().onGlobalToggleWindow = {};
    desktop::WindowService::reset();
  }
  Q_DISABLE_COPY_MOVE(GateTestSystemKeys)

  int systemWide() const {
    const auto registered = desktop::KeyboardService::registrations();
    return static_cast<int>(std::count_if(registered.begin(), registered.end(), [](const auto& registration) {
      return registration.scope == desktop::KeyboardService::Scope::system;
    }));
  }

  // The new-download, clipboard and show-or-hide keys in that order; true once the last one has
  // been handled (so the two before it have been too).
  bool pressAll() {
    const int before = toggles;
    return gateTestPressOnTheServer(QStringLiteral("ctrl+shift+d")) &&
           gateTestPressOnTheServer(QStringLiteral("ctrl+alt+v")) &&
           gateTestPressOnTheServer(QStringLiteral("ctrl+alt+s")) &&
           testing::runUntil([&] { return toggles == before + 1; }, 10s);
  }
};

// The system-wide keys that would start work in the app (a new download, the clipboard's link)
// do nothing while the gate is closed, like the window's own shortcuts; the key that shows or
// hides the window still acts, and once the gate opens the others act again.
TEST_F(MandatoryUpdateGateTest, WhileClosedTheSystemWideKeysThatStartWorkDoNothing) {
  GateTestSystemKeys keys(window_.get());
  ASSERT_EQ(keys.systemWide(), 3) << "another client holds one of the combinations";
  MandatoryUpdateGate* shell = gate();
  ASSERT_TRUE(keys.pressAll());
  EXPECT_EQ(keys.newDownloads, 1);
  EXPECT_EQ(keys.clipboardDownloads, 1);

  throttle();
  offers_.setAnswer(offer(true));
  ASSERT_TRUE(shell->isBlocking());
  EXPECT_TRUE(desktop::KeyboardService::systemShortcutsHeld());
  ASSERT_TRUE(keys.pressAll()) << "the show-or-hide key did not act behind the gate";
  EXPECT_EQ(keys.newDownloads, 1) << "the system-wide new-download key acted behind the gate";
  EXPECT_EQ(keys.clipboardDownloads, 1) << "the system-wide clipboard download acted behind the gate";

  offers_.setAnswer(offer(false));
  ASSERT_FALSE(shell->isBlocking());
  EXPECT_FALSE(desktop::KeyboardService::systemShortcutsHeld());
  ASSERT_TRUE(keys.pressAll());
  EXPECT_EQ(keys.newDownloads, 2);
  EXPECT_EQ(keys.clipboardDownloads, 2);

  // A gate that goes while it blocks gives the keys back.
  offers_.setAnswer(offer(true));
  ASSERT_TRUE(shell->isBlocking());
  delete shell;
  EXPECT_FALSE(desktop::KeyboardService::systemShortcutsHeld());
}

TEST_F(MandatoryUpdateGateTest, QuitIsTheWayOutAndADroppedArtifactIsFetchedAgain) {
  MandatoryUpdateGate* shell = gate();
  offers_.setAnswer(offer(true));
  ASSERT_TRUE(waitForStatus(UpdateStatus::readyToInstall)) << updates_->state().error.toStdString();
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath)), 1);

  // The artifact was dropped (the state went back to idle): the dialog fetches it again by itself.
  QFile::remove(updates_->state().filePath);
  updates_->setState({});
  ASSERT_TRUE(waitForStatus(UpdateStatus::readyToInstall)) << updates_->state().error.toStdString();
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath)), 2);

  // A failure shows Quit, the website and Retry; Quit by keyboard ends the app.
  host_->setStatus(QString::fromLatin1(kPath), 404);
  QFile::remove(updates_->state().filePath);
  updates_->setState({});
  ASSERT_TRUE(waitForStatus(UpdateStatus::failed));
  UpdateDialog* dialog = shell->dialog();
  ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::retryDownload) != nullptr; }, 5s));
  EXPECT_TRUE(shown(dialog, Action::openWebsite));
  EXPECT_EQ(dialog->focusWidget(), shown(dialog, Action::retryDownload));
  QPushButton* quit = shown(dialog, Action::quit);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->text(), AppLocalizations::trayQuit());
  quit->setFocus();
  QTest::keyClick(quit, Qt::Key_Space);
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(trackedEvents(), (QStringList{QStringLiteral("update_gate_shown 2.0"), QStringLiteral("update_gate_action quit")}));
  EXPECT_TRUE(shell->isBlocking());
}

TEST_F(MandatoryUpdateGateTest, WhatTheGateShowsFollowsTheOfferAndAnEarlierInstall) {
  UpdateNotAppliedRecord record;
  record.targetVersion = QStringLiteral("2.0");
  record.appLocation = QStringLiteral("system_package");
  MandatoryUpdateGate* shell = gate(record);

  // Without an address the website is the way, and nothing downloads by itself.
  offers_.setAnswer(offer(true, false));
  ASSERT_TRUE(shell->isBlocking());
  UpdateDialog* dialog = shell->dialog();
  ASSERT_TRUE(testing::runUntil([&] { return !text(dialog, "update-dialog-not-applied").isEmpty(); }, 5s));
  EXPECT_EQ(text(dialog, "update-dialog-not-applied"), AppLocalizations::updateNotAppliedBody(QStringLiteral("2.0")));
  EXPECT_EQ(text(dialog, "update-dialog-move"), AppLocalizations::updateNotAppliedMoveToApplications());
  QPushButton* website = shown(dialog, Action::openWebsite);
  ASSERT_TRUE(website);
  EXPECT_EQ(dialog->focusWidget(), website);
  // The automatic start would have been the next event.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(updates_->state().status, UpdateStatus::idle);
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath)), 0);
  shell->window()->grab().save(shotPath(QStringLiteral("update-gate-not-applied")));

  // A record of another version does not apply; an offer that is not mandatory, or a running
  // version that is not known, never blocks.
  record.targetVersion = QStringLiteral("1.9");
  EXPECT_FALSE(record.matchesOffer(QStringLiteral("2.0")));
  offers_.setAnswer(offer(false));
  EXPECT_FALSE(shell->isBlocking());
  AppConstants::setForTesting(QStringLiteral("1.4.2"), QString(), false);
  offers_.setAnswer(offer(true, false));
  EXPECT_FALSE(shell->isBlocking());
}

TEST_F(MandatoryUpdateGateTest, PicturesInEveryBrandLightAndDarkInBothDirections) {
  MandatoryUpdateGate* shell = gate();
  for (const Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const QString name = brandName(brand) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")) +
                             (direction == Qt::RightToLeft ? QStringLiteral("-rtl") : QString());
        SCOPED_TRACE(name.toStdString());
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        QApplication::setLayoutDirection(direction);
        // The website offer never downloads by itself, so the state below stays as set.
        offers_.setAnswer(offer(true, false));
        ASSERT_TRUE(shell->isBlocking());
        UpdateState state;
        state.status = UpdateStatus::downloading;
        state.progress = 0.42;
        updates_->setState(state);
        ASSERT_TRUE(testing::runUntil([&] { return shown(shell->dialog(), Action::quit) != nullptr; }, 5s));
        // Tab goes round the dialog and never into the app under the barrier.
        shown(shell->dialog(), Action::quit)->setFocus();
        for (int press = 0; press < 6; ++press) {
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
          ASSERT_TRUE(QApplication::focusWidget());
          EXPECT_FALSE(root_.root->isAncestorOf(QApplication::focusWidget()));
        }
        shell->window()->grab().save(shotPath(name + QStringLiteral("-update-gate-downloading")));
        offers_.setAnswer(std::nullopt);
        updates_->setState({});
        EXPECT_FALSE(shell->isBlocking());
      }
    }
  }
}

}  // namespace
}  // namespace app::core
