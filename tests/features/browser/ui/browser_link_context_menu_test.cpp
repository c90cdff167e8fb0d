// The page menu: its entries by the content-page rule, one answer per opening (also none when it is
// closed without a choice), and the copied address on the clipboard.

#include <gtest/gtest.h>

#include "features/browser/ui/browser_link_context_menu.h"
#include "support/await_task.h"

#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <memory>

namespace app::browser {
namespace {

using namespace std::chrono_literals;

// Entries are named by object name and not by their text, so the checks hold in any language. A
// separator becomes "-", which makes its place part of the comparison.
QStringList entryKeys(const QMenu& menu) {
  QStringList keys;
  for (const QAction* action : menu.actions()) keys.append(action->isSeparator() ? QStringLiteral("-") : action->objectName());
  return keys;
}

TEST(BrowserLinkContextMenuTest, TheDownloadEntryComesOnlyOnAContentPage) {
  QWidget host;
  // The menu is a child of host and is also owned here. It is destroyed before host, which was
  // declared earlier, and leaves the parent's list then, so it is not deleted twice.
  const std::unique_ptr<QMenu> plain(BrowserLinkContextMenu::create(&host, false));
  EXPECT_EQ(entryKeys(*plain), (QStringList{QStringLiteral("browserMenu.copyPageAddress"), QStringLiteral("browserMenu.openExternal")}));
  const std::unique_ptr<QMenu> content(BrowserLinkContextMenu::create(&host, true));
  EXPECT_EQ(entryKeys(*content), (QStringList{QStringLiteral("browserMenu.downloadVideo"), QStringLiteral("-"),
                                              QStringLiteral("browserMenu.copyPageAddress"), QStringLiteral("browserMenu.openExternal")}));
  // Each choice travels as an int in the action's data, so it has to be cast to compare it with
  // the enum.
  EXPECT_EQ(content->actions().first()->data().toInt(), static_cast<int>(BrowserContextAction::downloadVideo));
  EXPECT_GE(content->minimumWidth(), BrowserLinkContextMenu::kMinimumWidth);
}

TEST(BrowserLinkContextMenuTest, EachOpeningAnswersOnceWithTheChoiceOrNone) {
  QWidget host;
  host.resize(400, 300);
  host.show();
  // An empty optional is an answer too: a list with one nullopt means closed without a choice, an
  // empty list means that no answer came.
  QList<std::optional<BrowserContextAction>> answers;
  const auto record = [&answers](std::optional<BrowserContextAction> action) { answers.append(action); };

  BrowserLinkContextMenu::show(&host, true, host.mapToGlobal(QPoint(20, 20)), record);
  QMenu* menu = host.findChild<QMenu*>(QStringLiteral("browser_link_context_menu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(app::testing::runUntil([menu] { return menu->isVisible(); }, 5s));
  QAction* copy = menu->findChild<QAction*>(QStringLiteral("browserMenu.copyPageAddress"));
  ASSERT_NE(copy, nullptr);
  copy->trigger();
  // A choice is followed by the menu closing, and both could answer. The wait after it leaves time
  // for a wrong second answer to arrive.
  menu->hide();
  app::testing::runFor(100ms);
  EXPECT_EQ(answers, (QList<std::optional<BrowserContextAction>>{BrowserContextAction::copyLink}));

  // Closed by a click elsewhere: no choice, and nothing else.
  answers.clear();
  BrowserLinkContextMenu::show(&host, false, host.mapToGlobal(QPoint(20, 20)), record);
  app::testing::runFor(50ms);
  QMenu* second = nullptr;
  // The first menu may still be a child of host under the same name, so the visible one is taken.
  for (QMenu* found : host.findChildren<QMenu*>(QStringLiteral("browser_link_context_menu"))) {
    if (found->isVisible()) second = found;
  }
  ASSERT_NE(second, nullptr);
  second->hide();
  app::testing::runFor(100ms);
  EXPECT_EQ(answers, (QList<std::optional<BrowserContextAction>>{std::nullopt}));
}

TEST(BrowserLinkContextMenuTest, CopyingLeavesTheExactAddressOnTheClipboard) {
  QWidget host;
  host.show();
  // The escaped space, the second parameter and the fragment would each show if the address were
  // decoded, encoded again or cut.
  const QString url = QStringLiteral("https://www.example.com/watch?v=a%20b&t=1#frag");
  BrowserLinkContextMenu::copyToClipboard(&host, url);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
}

}  // namespace
}  // namespace app::browser
