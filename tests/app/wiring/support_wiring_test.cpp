// The support feature in the composed app: the Support destination over the real container, the
// pages it pushes on the window's page layer, and the contact dialog with the report as it stands.

#include "app/wiring/support_wiring.h"
#include "features/home/handoffs/home_container_fixture.h"

#include "features/downloads/public/data/download_local_data_source.h"
#include "features/settings/public/ui/settings_section.h"
#include "features/support/domain/support_faq.h"
#include "features/support/ui/contact_support_dialog.h"
#include "features/support/ui/failure_entry_delegate.h"
#include "features/support/ui/support_faq_section.h"
#include "features/support/ui/support_screen.h"
#include "features/support/ui/tickets_list_screen.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/page_layer.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the base fixture. container_ and folder_ are inherited from it, and each test
// gets an instance of its own.
class SupportWiringTest : public HomeContainerTest {};

// Runs the event loop for up to 30 seconds until the active modal widget is a contact dialog. On a
// timeout it records a failure without ending the test and returns null, so callers have to assert
// on the pointer before using it. Any contact dialog that is already active satisfies the wait, so
// an earlier one has to be closed first.
support::ContactSupportDialog* waitForContactDialog() {
  support::ContactSupportDialog* found = nullptr;
  EXPECT_TRUE(app::testing::runUntil([&] {
    found = qobject_cast<support::ContactSupportDialog*>(QApplication::activeModalWidget());
    return found != nullptr;
  }, 30s));
  return found;
}

TEST_F(SupportWiringTest, TheSupportDestinationPushesTheTicketsListAndWritesToUsWithTheReport) {
  QWidget window;
  window.resize(1000, 700);
  // The window owns the layer. It is created before the screen, so the layer is already there when
  // the first click pushes a page onto it.
  auto* layer = new navigation::PageLayer(&window);
  navigation::AppScaffoldDependencies dependencies;
  shell::addSupportDestination(*container_, dependencies);
  // The entry is checked first because the subscript used next would insert an empty value for an
  // absent key, and the test would then call that.
  ASSERT_TRUE(dependencies.destinations.contains(navigation::AppDestination::support));
  QWidget* page = dependencies.destinations[navigation::AppDestination::support](navigation::AppDestination::support, &window);
  auto* screen = qobject_cast<support::SupportScreen*>(page);
  ASSERT_NE(screen, nullptr);
  screen->resize(window.size());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Nothing failed in this profile: Help first.
  EXPECT_EQ(screen->tab(), support::SupportScreen::Tab::help);

  // The page does not have to be on the layer when the click returns, so the test polls the top
  // page instead of reading it once.
  QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("support-contact-tickets")), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return qobject_cast<support::TicketsListScreen*>(layer->topPage()) != nullptr; }, 10s));
  // QPointer turns null when the widget is destroyed. A plain pointer could not tell a page that
  // was popped from one that was also deleted.
  QPointer<QWidget> list(layer->topPage());
  QTest::mouseClick(list->findChild<QToolButton*>(QStringLiteral("tickets-list-back")), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return layer->pageCount() == 0; }, 10s));
  // Deleted, and its awaiter released, before the window goes.
  ASSERT_TRUE(app::testing::runUntil([&] {
    // Widgets released with deleteLater() can stay alive through ordinary event processing at this
    // loop level. Sending the DeferredDelete events explicitly gets the page destroyed here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return list.isNull();
  }, 10s));
  // The layer's answer to the push reaches its awaiter through the event queue.
  QApplication::processEvents();

  QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("support-contact-write")), Qt::LeftButton);
  support::ContactSupportDialog* dialog = waitForContactDialog();
  ASSERT_NE(dialog, nullptr);
  // The text is printed on failure, since a bare contains() check would not show which report was
  // attached.
  EXPECT_TRUE(dialog->attachment().contains(QStringLiteral("diagnostics ---"))) << dialog->attachment().toStdString();
  // Opened from the general button, the dialog has no link to quote, so its body has no URL line.
  // The second half of the test covers the opposite case.
  EXPECT_FALSE(dialog->body().contains(QStringLiteral("URL: ")));
  // Closes this dialog before the next one opens. Otherwise the next wait could pick up the old
  // dialog, whose body has no link.
  dialog->reject();

  // A failed download's report entry hands its link over.
  shell::openContactSupport(*container_, &window, QStringLiteral("https://example.invalid/watch?v=1&t=2"));
  dialog = waitForContactDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->body().contains(QStringLiteral("URL: https://example.invalid/watch?v=1&t=2"))) << dialog->body().toStdString();
  dialog->reject();
  // Lets the loop run until no modal widget is left, so the dialog is closed before the window on
  // the stack is destroyed. The result is not asserted.
  app::testing::runUntil([] { return QApplication::activeModalWidget() == nullptr; }, 10s);
}

TEST_F(SupportWiringTest, AFullDiskOpensTheFilesSettingsAndAnFaqRequestOpensItsEntry) {
  // The failed row goes straight into the container's own database before the screen exists, so
  // the screen finds it there when it loads its failures.
  downloads::DownloadLocalDataSource source(container_->database());
  downloads::NewDownloadRow row;
  row.url = QStringLiteral("https://videos.example/full/1");
  row.filename = QStringLiteral("full-1.mp4");
  row.title = QStringLiteral("Too big");
  row.savePath = folder_;
  row.initialStatus = downloads::DownloadStatus::failed;
  row.platform = QStringLiteral("other");
  row.downloadMethod = QStringLiteral("ytdlp");
  // The stored message carries the error code together with the raw text. The code is what ties
  // this row to the settings button clicked below.
  row.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::diskFull, QStringLiteral("No space left on device"));
  ASSERT_TRUE(app::testing::awaitTask(source.insertDownload(std::move(row))).isSuccess());

  QWidget window;
  window.resize(1000, 700);
  navigation::AppScaffoldDependencies dependencies;
  shell::addSupportDestination(*container_, dependencies);
  auto* screen = qobject_cast<support::SupportScreen*>(
      dependencies.destinations[navigation::AppDestination::support](navigation::AppDestination::support, &window));
  ASSERT_NE(screen, nullptr);
  screen->resize(window.size());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The groups load asynchronously. One failed row must give exactly one group, which also makes
  // index 0 below valid.
  ASSERT_TRUE(app::testing::runUntil([&] { return screen->groups()->rowCount() == 1; }, 10s));
  // The list has to be visible and laid out before its geometry is read, hence the tab switch and
  // the event pass before geometryAt().
  screen->showTab(support::SupportScreen::Tab::problems);
  QApplication::processEvents();

  navigation::NavigationNotifier& navigation = *container_->shell().navigation();
  // The buttons in a failure entry are areas of a delegate, not child widgets, so findChild()
  // cannot reach them. Their rectangles come from the delegate, and the click goes to the list's
  // viewport at the centre of the right one.
  const support::FailureEntryGeometry shape = screen->failureDelegate()->geometryAt(screen->groups()->index(0));
  // Tells an entry that offers no settings button apart from a click that had no effect. Without
  // the flag the loop could pass without clicking anything.
  bool clicked = false;
  for (const auto& [button, rect] : shape.buttons) {
    if (button != support::FailureButton::openSettings) continue;
    QTest::mouseClick(screen->failureList()->viewport(), Qt::LeftButton, {}, rect.center());
    clicked = true;
  }
  ASSERT_TRUE(clicked);
  EXPECT_EQ(navigation.state(), navigation::AppDestination::settings);
  // Arriving at the settings is not enough: the request must also name the files section, or the
  // user would land on the default one.
  const std::optional<settings::SettingsSectionRequest> request = settings::SettingsInitialSectionProvider::of(navigation).value();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->section, settings::SettingsSection::files);

  // Another part asks for an FAQ entry through the shell's provider.
  support::SupportFaqFocusProvider& focus = support::SupportFaqFocusProvider::of(navigation);
  // The screen reacts to the change at once, so the expanded entry is checked without waiting. The
  // request is emptied later through the event loop, which is why that check polls. Once emptied,
  // it cannot open the same entry again.
  focus.set(QStringLiteral("cookieDbLocked"));
  EXPECT_EQ(screen->faq()->expandedId(), QStringLiteral("cookieDbLocked"));
  ASSERT_TRUE(app::testing::runUntil([&] { return !focus.value(); }, 10s));
}

}  // namespace
}  // namespace app::home
