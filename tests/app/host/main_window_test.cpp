/*
 * Drives real windows with simulated key presses to check who gets Ctrl+Q, and checks how a child
 * window gets its channels. The key tests count emissions of MainWindow's quitShortcutPressed and
 * send keys to a field in the window, in a modal dialog it owns, and in an unrelated dialog. They
 * show each window and wait until it is exposed before typing. The last test watches a child's
 * messenger through its creation and its end.
 */
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"

#include <QtGui/QShortcut>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

namespace app::host {
namespace {

TEST(MainWindowQuitKeys, CtrlQIsTheSystemQuitOnlyWhenNoScreenTakesIt) {
  MainWindow window;
  auto* field = new QLineEdit(&window);
  window.setCentralWidget(field);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  field->setFocus();
  int systemQuits = 0;
  QObject::connect(&window, &MainWindow::quitShortcutPressed, [&] { ++systemQuits; });

  QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(systemQuits, 1);
  // The plain letter must not count, so the modifier is part of the match.
  QTest::keyClick(field, Qt::Key_Q, Qt::NoModifier);
  EXPECT_EQ(systemQuits, 1);

  // A screen with its own quit keeps it.
  int screenQuits = 0;
  auto* own = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), field);
  // With this context the shortcut works while its window is active, whichever widget has the
  // focus. It competes with the window's own quit for the same press, and the counts below show
  // that a single one of them fires.
  own->setContext(Qt::WindowShortcut);
  QObject::connect(own, &QShortcut::activated, [&] { ++screenQuits; });
  QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(screenQuits, 1);
  EXPECT_EQ(systemQuits, 1);
}

TEST(MainWindowQuitKeys, CtrlQInAModalDialogOfTheWindowIsTheSystemQuitToo) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int systemQuits = 0;
  QObject::connect(&window, &MainWindow::quitShortcutPressed, [&] { ++systemQuits; });
  // The parent makes this a dialog of the main window, which is what the later one without a
  // parent lacks.
  QDialog dialog(&window);
  auto* field = new QLineEdit(&dialog);
  (new QVBoxLayout(&dialog))->addWidget(field);
  dialog.setModal(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(systemQuits, 1);
  QTest::keyClick(field, Qt::Key_Q, Qt::NoModifier);
  EXPECT_EQ(systemQuits, 1);
  // One "q" from the plain key press: Ctrl+Q was taken as a shortcut and left no text in the
  // field.
  EXPECT_EQ(field->text(), QStringLiteral("q"));

  // A window of its own, not the main window's, keeps its keys.
  QDialog stranger;
  auto* other = new QLineEdit(&stranger);
  (new QVBoxLayout(&stranger))->addWidget(other);
  stranger.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stranger));
  QTest::keyClick(other, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(systemQuits, 1);
}

TEST(MainWindowChildren, AChildWindowGetsItsOwnChannelsByItsType) {
  MainWindow window;
  QStringList registered;
  // Asking the messenger for a channel by name is enough to create it, so the registrant decides
  // which channels a child has, going by the type text it is given.
  window.setChildChannelRegistrant([&](desktop::HostMessenger& messenger, QWidget&, const QString& type) {
    registered.append(type);
    messenger.channel(QStringLiteral("tarnu.floating_capture.native"));
  });
  // A QPointer turns null when its object is destroyed, so it can be tested after the child is
  // gone.
  QPointer<desktop::HostMessenger> messenger;
  {
    // The inner scope ends the child while the main window lives on, which shows whose lifetime
    // the messenger follows.
    QWidget child;
    messenger = &window.createChildMessenger(child, QStringLiteral("picture_in_picture"));
    EXPECT_EQ(messenger->channelNames(), QStringList{QStringLiteral("tarnu.floating_capture.native")});
  }
  EXPECT_TRUE(messenger.isNull()) << "the child owns its channels";
  // The registrant ran once, with the type text passed through unchanged.
  EXPECT_EQ(registered, QStringList{QStringLiteral("picture_in_picture")});
}

}  // namespace
}  // namespace app::host
