/*
 * Checks the ticket list from its label texts up to the window a user works in. The first two
 * tests call the label functions directly; the others serve tickets from a loopback backend, open
 * a TicketsListScreen on it and look at its state, its visible stack page and its table model. A
 * page asks for its list by itself once opened, so a test puts the backend's answer in place
 * first, then opens the page and waits for the loaded signal. Most tests wait through a counter of
 * those signals, which runs on across reloads and across pages until it is reset.
 */
#include "features/support/ui/tickets_list_screen.h"

#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/config/brand_config.h"
#include "core/reporting/telemetry_policy.h"
#include "features/support/domain/ticket_labels.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/theme/app_theme_controller.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;

// One constant feeds both the credential store and the backend's accepted key in SetUp, so the two
// sides cannot drift apart.
const QString kListKey = QStringLiteral("mdk_service0123456789abcdef");
// A fixed clock: 2027-01-01 12:00 local time.
const QDateTime kListClock(QDate(2027, 1, 1), QTime(12, 0), Qt::LocalTime);

// Converting to UTC first gives the text a Z suffix, so it names the same instant in whatever zone
// the tests run. ISODate drops milliseconds, which loses nothing here because kListClock is a full
// minute.
QString listIsoUtc(const QDateTime& local) { return local.toUTC().toString(Qt::ISODate); }

// The week's edge is tested from both sides: 6 * 24 + 23 = 167 hours is one hour short of seven
// days and still reads 6d, since the hours beyond whole days are cut off, while exactly seven days
// gives a date. Going back 400 days from 2027-01-01 takes 365 to reach 2026-01-01 and 35 more to
// reach 2025-11-27.
TEST(TicketLabelsTest, LastUpdateIsRelativeUnderAWeekAndAShortDateFromSevenDays) {
  struct Case {
    QString updatedAt;
    QString expected;
  };
  const Case cases[] = {
      {listIsoUtc(kListClock.addSecs(-30)), QStringLiteral("Just now")},
      {listIsoUtc(kListClock.addSecs(-5 * 60)), QStringLiteral("5m ago")},
      {listIsoUtc(kListClock.addSecs(-(6 * 24 + 23) * 3600)), QStringLiteral("6d ago")},
      {listIsoUtc(kListClock.addDays(-7)), QStringLiteral("12/25/2026")},
      {listIsoUtc(kListClock.addDays(-400)), QStringLiteral("11/27/2025")},
      // Ahead of the clock counts as under a week, however far.
      {listIsoUtc(kListClock.addSecs(2 * 3600 + 60)), QStringLiteral("in 2h")},
      {listIsoUtc(kListClock.addDays(20)), QStringLiteral("in 20d")},
      {QString(), QString()},
      {QStringLiteral("yesterday <b>"), QStringLiteral("yesterday <b>")},
      {QStringLiteral("2026-13-40T00:00:00Z"), QStringLiteral("2026-13-40T00:00:00Z")},
  };
  // Text that is no valid date, such as one with month 13, comes back unchanged, and an empty text
  // stays empty. The input is streamed into the message because all rows fail on the same source
  // line.
  for (const Case& c : cases) {
    EXPECT_EQ(ticketUpdatedText(c.updatedAt, kListClock), c.expected) << c.updatedAt.toStdString();
  }
}

// Status names match by exact case, so "Open" falls to Other just as an unknown or empty status
// does. Categories differ: an unknown one is turned into words instead of being replaced by a
// fixed label.
TEST(TicketLabelsTest, StatusesAndCategoriesReadAsWordsAndUnknownValuesStayReadable) {
  const std::pair<QString, QString> statuses[] = {
      {QStringLiteral("open"), QStringLiteral("Open")},
      {QStringLiteral("in_progress"), QStringLiteral("In progress")},
      {QStringLiteral("waiting_for_customer"), QStringLiteral("Waiting for you")},
      {QStringLiteral("resolved"), QStringLiteral("Resolved")},
      {QStringLiteral("closed"), QStringLiteral("Closed")},
      {QStringLiteral("Open"), QStringLiteral("Other")},
      {QStringLiteral("escalated"), QStringLiteral("Other")},
      {QString(), QStringLiteral("Other")},
  };
  for (const auto& [status, label] : statuses) EXPECT_EQ(ticketStatusLabel(status), label) << status.toStdString();
  // "feature_request" has a label of its own, seen in its small r; "account_access" takes the
  // general route, which splits at underscores, drops empty pieces and capitalises each word. So
  // "__two__words_" gives Two Words, and "_" leaves no piece and gives an empty label.
  const std::pair<QString, QString> categories[] = {
      {QStringLiteral("general"), QStringLiteral("General question")},
      {QStringLiteral("feature_request"), QStringLiteral("Feature request")},
      {QStringLiteral("account_access"), QStringLiteral("Account Access")},
      {QStringLiteral("__two__words_"), QStringLiteral("Two Words")},
      {QStringLiteral("élan vital"), QStringLiteral("Élan Vital")},
      {QStringLiteral("_"), QString()},
      {QString(), QString()},
  };
  for (const auto& [category, label] : categories) EXPECT_EQ(ticketCategoryLabel(category), label) << category.toStdString();
  // Unknown statuses share the closed grey; open follows the brand.
  EXPECT_EQ(ticketStatusColour(QStringLiteral("escalated"), 0xFF112233u), ticketStatusColour(QStringLiteral("closed"), 0xFF112233u));
  // The second argument is the brand colour, and an open ticket returns it unchanged.
  EXPECT_EQ(ticketStatusColour(QStringLiteral("open"), 0xFF112233u), 0xFF112233u);
}

// An empty updatedAt leaves the name out of the row altogether, so the page has to cope with a
// missing field and not just with an empty text.
ordered_json ticketRow(const char* id, const QString& subject, const char* category, const char* status, const QString& updatedAt) {
  ordered_json row = {{"id", id}, {"subject", subject.toStdString()}, {"category", category}, {"status", status}};
  if (!updatedAt.isEmpty()) row["updated_at"] = updatedAt.toStdString();
  return row;
}

// The rows are deliberately in no time order: 3 hours, 2 days, 10 days, no time, an unreadable
// time, 40 seconds. A page that sorted by time would therefore fail the order check. Tests also
// refer to rows by index, so new kinds belong at the end.
ordered_json everyKindOfTicket() {
  return ordered_json::array({
      ticketRow("tk_a", QStringLiteral("Downloads stop at 50%"), "technical", "open", listIsoUtc(kListClock.addSecs(-3 * 3600))),
      ticketRow("tk_b", QStringLiteral("<b>Refund</b> &amp; \u202Eplease"), "billing", "in_progress", listIsoUtc(kListClock.addDays(-2))),
      ticketRow("tk_c", QStringLiteral("Can the app keep subtitles? ").repeated(12), "feature_request", "waiting_for_customer",
                listIsoUtc(kListClock.addDays(-10))),
      ticketRow("tk_d", QStringLiteral("Sign-in page"), "account_access", "resolved", QString()),
      ticketRow("tk_e", QStringLiteral("Old question"), "general", "closed", QStringLiteral("not a date")),
      ticketRow("tk_f", QStringLiteral("Escalated"), "general", "escalated", listIsoUtc(kListClock.addSecs(-40))),
  });
}

// The page in a real window against the loopback backend.
class TicketsListScreenTest : public backend::testing::BackendFixture {
 protected:
  // The base SetUp has to run first, as the store and the backend used below belong to it. The key
  // is written and accepted before the service exists, so the first request of a page already
  // finds it.
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kListKey));
    backend_.acceptKey(kListKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
  }

  // The callbacks capture the fixture and the page is handed to the test, which must let it go
  // before the fixture ends. The loaded signal is connected before the page is shown, so the first
  // answer is counted. The exposure check is an EXPECT because a gtest ASSERT cannot be used in a
  // function that returns a value.
  std::unique_ptr<TicketsListScreen> screen() {
    TicketsListScreen::Dependencies deps;
    deps.backend = service_;
    deps.create.preferences = preferences_;
    deps.create.recentLogs = []() -> QCoro::Task<QString> { co_return QStringLiteral("12:00 started"); };
    deps.openTicket = [this](const QString& id) { opened_.append(id); };
    deps.onBack = [this] { ++backs_; };
    deps.now = [] { return kListClock; };
    auto shown = std::make_unique<TicketsListScreen>(std::move(deps));
    QObject::connect(shown.get(), &TicketsListScreen::loaded, [this] { ++answers_; });
    shown->resize(900, 560);
    shown->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    return shown;
  }

  // The count is a total since answers_ was last zero, not a number of further answers: after one
  // load and one reload a test waits for 2. An answer that has already arrived satisfies the wait
  // at once.
  bool waitAnswers(int count) { return app::testing::runUntil([&] { return answers_ >= count; }, 20s); }

  // Creating a ticket uses the same path as listing, so requests are filtered by method. In the
  // creation test the path is asked three times before the failing reload, and two of those count
  // here.
  int listRequests() const {
    int gets = 0;
    for (const app::testing::RecordedRequest& request : backend_.requestsFor("/tickets")) gets += request.method == "GET";
    return gets;
  }

  static QWidget* current(TicketsListScreen& page) { return page.findChild<QStackedWidget*>(QStringLiteral("tickets-list-pages"))->currentWidget(); }
  static QTableView* table(TicketsListScreen& page) { return page.findChild<QTableView*>(QStringLiteral("tickets-list-table")); }

  // Pages of one test share this service, so it is built once in SetUp and not for each page.
  std::shared_ptr<backend::BackendService> service_;
  // Ids are kept in the order of opening, duplicates included, which is how a ticket opened twice
  // would show.
  QStringList opened_;
  int backs_ = 0;
  // Counts failed loads as well as successful ones, since loaded is emitted for both.
  int answers_ = 0;
};

TEST_F(TicketsListScreenTest, RowsShowInTheBackendsOrderAsPlainTextAndOpenByMouseAndKeyboard) {
  backend_.setData("/tickets", everyKindOfTicket());
  std::unique_ptr<TicketsListScreen> page = screen();
  ASSERT_TRUE(waitAnswers(1));
  ASSERT_EQ(page->state(), TicketsListScreen::State::list);
  QTableView* view = table(*page);
  ASSERT_EQ(current(*page), view);
  const QAbstractItemModel& model = *view->model();
  ASSERT_EQ(model.rowCount(), 6);
  const auto text = [&](int row, int column) { return model.index(row, column).data().toString(); };
  // The id is not a visible column; it is read through kIdRole from the row's first cell.
  const QStringList ids = [&] {
    QStringList found;
    for (int row = 0; row < model.rowCount(); ++row) found.append(model.index(row, 0).data(TicketsTableModel::kIdRole).toString());
    return found;
  }();
  EXPECT_EQ(ids, (QStringList{"tk_a", "tk_b", "tk_c", "tk_d", "tk_e", "tk_f"}));
  EXPECT_EQ(text(0, 0), QStringLiteral("Open"));
  EXPECT_EQ(text(0, 2), QStringLiteral("Technical problem"));
  EXPECT_EQ(text(0, 3), QStringLiteral("3h ago"));
  // Markup and bidi controls arrive as the characters they are.
  EXPECT_EQ(text(1, 1), QStringLiteral("\u2068<b>Refund</b> &amp; \u202Eplease\u2069"));
  EXPECT_EQ(text(1, 3), QStringLiteral("2d ago"));
  EXPECT_EQ(text(2, 0), QStringLiteral("Waiting for you"));
  // tk_c was updated ten days before 2027-01-01, which is past the week and so shows as a date.
  EXPECT_EQ(text(2, 3), QStringLiteral("12/22/2026"));
  EXPECT_EQ(text(3, 2), QStringLiteral("Account Access"));
  // tk_d was sent without updated_at, so its cell is empty, while the unreadable time of tk_e is
  // shown as it came.
  EXPECT_EQ(text(3, 3), QString());
  EXPECT_EQ(text(4, 3), QStringLiteral("not a date"));
  EXPECT_EQ(text(5, 0), QStringLiteral("Other"));
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Status"));
  EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Updated"));
  // The long subject stays on one line: every row keeps the same height, narrower than its text.
  EXPECT_EQ(view->rowHeight(2), view->rowHeight(0));
  // Confirms that the subject really is too long for its column; otherwise the equal row heights
  // above would prove nothing about wrapping.
  EXPECT_GT(view->fontMetrics().horizontalAdvance(text(2, 1)), view->columnWidth(1));
  // The subject column is the widest; the page stays within its content width.
  EXPECT_GT(view->columnWidth(1), view->columnWidth(2));
  EXPECT_LE(view->width(), 860);

  // The click lands in the category column, so opening does not depend on hitting the subject.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model.index(3, 2)).center());
  EXPECT_EQ(opened_, QStringList{"tk_d"});
  view->setFocus();
  // The click above made row 3 current, so Down moves to row 4, and Return then opens tk_e. Down
  // alone must not open anything, or the list below would hold an extra id.
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(opened_, (QStringList{"tk_d", "tk_e"}));
  // A double click opens the ticket once.
  const QPoint first = view->visualRect(model.index(0, 1)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, first);
  EXPECT_EQ(opened_, (QStringList{"tk_d", "tk_e", "tk_a"}));
  QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("tickets-list-back")), Qt::LeftButton);
  EXPECT_EQ(backs_, 1);
  // Opening tickets and going back must not ask for the list again; the single request is the
  // page's own first load.
  EXPECT_EQ(listRequests(), 1);
}

TEST_F(TicketsListScreenTest, AFailedListOffersRetryAndAnEmptyListSaysSo) {
  struct Case {
    const char* name;
    app::testing::HttpBehavior failure;
  };
  const Case cases[] = {
      {"server error", LoopbackBackend::errorEnvelope(500, "INTERNAL")},
      {"html gateway page", LoopbackBackend::html(502)},
      {"dropped connection", LoopbackBackend::droppedMidBody()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page is built in each round but the counter lives in the fixture, so without this
    // reset the waits would be met by the previous round's answers.
    answers_ = 0;
    backend_.setData("/tickets", ordered_json::array());
    // The scripted failure is used up by the first request; the retry then gets the empty list set
    // above it. That is why one page can go from failed to empty without touching the backend in
    // between.
    backend_.script("/tickets", c.failure);
    std::unique_ptr<TicketsListScreen> page = screen();
    ASSERT_TRUE(waitAnswers(1));
    EXPECT_EQ(page->state(), TicketsListScreen::State::failed);
    QWidget* error = page->findChild<QWidget*>(QStringLiteral("tickets-list-error"));
    EXPECT_EQ(current(*page), error);
    // The button is looked up inside the error view, so a button of the same name in another view
    // cannot be pressed by mistake.
    auto* retry = error->findChild<QPushButton*>(QStringLiteral("app-state-view-primary"));
    ASSERT_TRUE(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitAnswers(2));
    EXPECT_EQ(page->state(), TicketsListScreen::State::empty);
    EXPECT_EQ(current(*page), page->findChild<QWidget*>(QStringLiteral("tickets-list-empty")));
  }
}

TEST_F(TicketsListScreenTest, ATicketCreatedFromThePageReloadsTheListAndAReloadKeepsTheRowsUntilItsAnswer) {
  backend_.setData("/tickets", ordered_json::array());
  std::unique_ptr<TicketsListScreen> page = screen();
  ASSERT_TRUE(waitAnswers(1));
  ASSERT_EQ(page->state(), TicketsListScreen::State::empty);

  // The scripted answer goes to the next request on the path, which is the creation, and the list
  // set after it serves the reload. Both must be in place before the dialog is submitted, since
  // the reload follows without another step by the test.
  backend_.script("/tickets", LoopbackBackend::success({{"id", "tk_new"}, {"device_id", "d"}, {"subject", "Stops"},
                                                        {"category", "general"}, {"status", "open"},
                                                        {"messages", ordered_json::array()}}));
  backend_.setData("/tickets", ordered_json::array({ticketRow("tk_new", QStringLiteral("Stops"), "general", "open", listIsoUtc(kListClock))}));
  QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("tickets-list-new")), Qt::LeftButton);
  // The dialog need not be up when the click returns, so the test polls for a modal widget before
  // touching it.
  ASSERT_TRUE(app::testing::runUntil([] { return QApplication::activeModalWidget() != nullptr; }, 10s));
  QWidget* dialog = QApplication::activeModalWidget();
  ASSERT_TRUE(dialog->inherits("app::support::CreateTicketDialog"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  dialog->activateWindow();
  // Keyboard focus takes effect only in an active window, so typing waits for activation as well
  // as exposure.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("create-ticket-subject")), QStringLiteral("Stops"));
  auto* message = dialog->findChild<QPlainTextEdit*>(QStringLiteral("create-ticket-message"));
  message->setFocus();
  QTest::keyClicks(message, QStringLiteral("It stops"));
  // Ctrl+Return submits from the message field, where a plain Return would just add a line.
  QTest::keyClick(message, Qt::Key_Return, Qt::ControlModifier);
  const bool reloaded = waitAnswers(2);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(page->state(), TicketsListScreen::State::list);
  ASSERT_EQ(page->model()->rowCount(), 1);
  // The subject sits between U+2068 and U+2069, Unicode isolates that keep the direction of its
  // text from affecting what surrounds it. Comparisons with a shown subject have to include both.
  EXPECT_EQ(page->model()->index(0, 1).data().toString(), QStringLiteral("\u2068Stops\u2069"));
  EXPECT_EQ(page->model()->index(0, 3).data().toString(), QStringLiteral("Just now"));
  EXPECT_EQ(listRequests(), 2);
  // Creating the ticket also leaves an entry for it in the poll cursors held in the preferences.
  // The scripted ticket has no messages, and nothing follows the colon.
  EXPECT_EQ(TicketPollService::readCursors(*preferences_).serialize(), QStringLiteral("tk_new:"));

  // A reload that fails later leaves the rows on screen while it waits.
  backend_.script("/tickets", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  page->startReload();
  // Checked straight after startReload, before waitAnswers runs the event loop, so this is the
  // state while the request is still under way.
  EXPECT_EQ(page->state(), TicketsListScreen::State::list);
  EXPECT_EQ(current(*page), table(*page));
  ASSERT_TRUE(waitAnswers(3));
  EXPECT_EQ(page->state(), TicketsListScreen::State::failed);
}

TEST_F(TicketsListScreenTest, ThePageSwitchesLanguageLiveWithItsRows) {
  backend_.setData("/tickets", everyKindOfTicket());
  // Builds a bare page for the helper instead of using screen(), which would also show it and
  // count its answers. Just the backend and the fixed clock are supplied, as nothing is clicked
  // here.
  const auto open = [this]() -> QWidget* {
    TicketsListScreen::Dependencies deps;
    deps.backend = service_;
    deps.now = [] { return kListClock; };
    auto* page = new TicketsListScreen(std::move(deps));
    page->resize(900, 560);
    return page;
  };
  // These pages are not connected to answers_, so the wait looks at the page's state. The cast
  // holds because the builder above creates nothing but TicketsListScreen.
  const auto prepare = [](QWidget* widget) {
    auto* page = static_cast<TicketsListScreen*>(widget);
    EXPECT_TRUE(app::testing::runUntil([page] { return page->state() == TicketsListScreen::State::list; }, 20s));
  };
  // Arabic also turns the layout from right to left, so this covers a change of direction as well
  // as of words.
  const QStringList differences = app::testing::liveSwitchDifferences(open, {QStringLiteral("ar"), QStringLiteral("de")}, prepare);
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// Pictures of the page in each brand's colours, light and dark, both directions, with every
// status; and its empty and failed states.
TEST_F(TicketsListScreenTest, DrawsInEveryBrandThemeAndDirection) {
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
  QDir().mkpath(folder);
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    // One controller per brand, alive for as long as that brand's pages are drawn.
    theme::AppThemeController controller(brand, nullptr);
    for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
      controller.setThemeMode(mode);
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QApplication::setLayoutDirection(direction);
        // Becomes part of the file name, for example the brand name followed by "-dark-rtl".
        // Brand, mode and direction are all in it, so none of the 16 list pictures overwrites
        // another.
        const QString look = core::brandName(brand) + QLatin1Char('-') +
                             QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                             QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
        answers_ = 0;
        backend_.setData("/tickets", everyKindOfTicket());
        std::unique_ptr<TicketsListScreen> page = screen();
        ASSERT_TRUE(waitAnswers(1));
        // Lets pending layout and paint events run, so the picture shows the loaded rows.
        QApplication::processEvents();
        EXPECT_TRUE(page->grab().save(QDir(folder).filePath(QStringLiteral("tickets-") + look + QStringLiteral(".png"))));
        // The empty and failed states are drawn for one brand in one direction, in both modes,
        // which adds four pictures. The same page is reloaded for them, so the waits go on to 2
        // and 3.
        if (brand == core::Brand::tarnu && direction == Qt::LeftToRight) {
          backend_.setData("/tickets", ordered_json::array());
          page->startReload();
          ASSERT_TRUE(waitAnswers(2));
          QApplication::processEvents();
          EXPECT_TRUE(page->grab().save(QDir(folder).filePath(QStringLiteral("tickets-empty-") + look + QStringLiteral(".png"))));
          backend_.script("/tickets", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
          page->startReload();
          ASSERT_TRUE(waitAnswers(3));
          QApplication::processEvents();
          EXPECT_TRUE(page->grab().save(QDir(folder).filePath(QStringLiteral("tickets-error-") + look + QStringLiteral(".png"))));
        }
      }
    }
    // The inner loop ends in dark mode, so the controller is put back to light before it goes out
    // of scope.
    controller.setThemeMode(theme::ThemeModeChoice::light);
  }
  // The layout direction belongs to the whole application and the loops end right to left, so it
  // is restored for the tests that run after this one.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::support
