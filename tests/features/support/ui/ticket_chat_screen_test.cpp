/*
 * Tests a support ticket's chat screen by running it in a real window against a loopback backend,
 * plus one plain test of the functions that classify, trim and label messages. A test sets the
 * JSON the backend serves for ticket tk_1, opens the screen, waits for its answer, and then reads
 * the result through the item model, child widgets found by object name, and signals. A scripted
 * answer comes ahead of the data set for the same path, which is how a fetch is made to fail and
 * then recover. Pages opened through the fixture's helper add to one shared count of answers, so a
 * test that opens another page resets that count first.
 */
#include "features/support/ui/ticket_chat_screen.h"

#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/config/brand_config.h"
#include "core/reporting/telemetry_policy.h"
#include "features/support/public/domain/message_author.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "features/support/ui/status_badge.h"
#include "features/support/ui/tickets_list_screen.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/navigation/page_layer.h"
#include "widgets/theme/app_theme_controller.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QMap>
#include <QtGui/QPaintEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;

const QString kChatKey = QStringLiteral("mdk_service0123456789abcdef");
// The blank line and the rule are part of the constant, so taking it off "Try again." plus this
// text leaves no stray newline behind.
const QString kFooter = QStringLiteral("\n\n---\n_This is an automatic answer written by AI. A person on the team will read your ticket._");
// A second wording that has to be recognised as well, since a message may end in either one or in
// both.
const QString kOldFooter = QStringLiteral("\n\n---\n_This is an automated AI response. A human agent will review your ticket shortly._");

TEST(MessageAuthorTest, SenderTypesNameTheAuthorAndAutomaticAnswersLoseOnlyTheirTrailingFooter) {
  // The log prefix counts for the system sender alone and at the very first character: with one
  // leading space the text is an ordinary system line, and from an admin it is a team message.
  // Sender types are case sensitive, so "Admin" falls to system, as does an empty sender.
  const std::tuple<QString, QString, MessageAuthor> authors[] = {
      {QStringLiteral("device"), QStringLiteral("hi"), MessageAuthor::you},
      {QStringLiteral("admin"), QStringLiteral("hi"), MessageAuthor::team},
      {QStringLiteral("ai_agent"), QStringLiteral("hi"), MessageAuthor::automatic},
      {QStringLiteral("system"), QStringLiteral("Diagnostic log tail:\n12:00 started"), MessageAuthor::diagnosticLog},
      {QStringLiteral("system"), QStringLiteral(" Diagnostic log tail:"), MessageAuthor::system},
      {QStringLiteral("system"), QStringLiteral("Ticket closed"), MessageAuthor::system},
      {QStringLiteral("admin"), QStringLiteral("Diagnostic log tail:"), MessageAuthor::team},
      {QStringLiteral("Admin"), QStringLiteral("hi"), MessageAuthor::system},
      {QString(), QStringLiteral("hi"), MessageAuthor::system},
  };
  // The streamed sender and content tell which row of the table failed, as EXPECT_EQ lets the loop
  // go on.
  for (const auto& [sender, content, author] : authors) {
    EXPECT_EQ(messageAuthorOf(sender, content), author) << sender.toStdString() << " / " << content.toStdString();
  }

  // The replacement word is an argument of the function, so the test can pass a fixed one and need
  // no translation.
  const QString masked = QStringLiteral("[removed]");
  // A footer comes off at the exact end of an automatic message and nowhere else. "A" + old + new
  // gives "A", but one space after the footer, or a further line, keeps the whole text. A team
  // message keeps the same footer, and outer spaces are left alone. The three kinds of mask token
  // all turn into the one word.
  const std::tuple<MessageAuthor, QString, QString> texts[] = {
      {MessageAuthor::automatic, QStringLiteral("Try again.") + kFooter, QStringLiteral("Try again.")},
      {MessageAuthor::automatic, QStringLiteral("Try again.") + kOldFooter, QStringLiteral("Try again.")},
      // Both, in the order they were added.
      {MessageAuthor::automatic, QStringLiteral("A") + kOldFooter + kFooter, QStringLiteral("A")},
      {MessageAuthor::automatic, QStringLiteral("A") + kFooter + QStringLiteral(" "), QStringLiteral("A") + kFooter + QStringLiteral(" ")},
      {MessageAuthor::automatic, kFooter + QStringLiteral("\nmore"), kFooter + QStringLiteral("\nmore")},
      {MessageAuthor::team, QStringLiteral("Try again.") + kFooter, QStringLiteral("Try again.") + kFooter},
      {MessageAuthor::you, QStringLiteral("mail [email removed], key [key removed] [token removed]."),
       QStringLiteral("mail [removed], key [removed] [removed].")},
      {MessageAuthor::team, QStringLiteral("  spaced  "), QStringLiteral("  spaced  ")},
  };
  for (const auto& [author, content, shown] : texts) EXPECT_EQ(visibleMessageText(author, content, masked), shown) << content.toStdString();
  // Adjacent tokens are replaced one by one and not merged, so two tokens give two bullets.
  EXPECT_EQ(localizeMaskTokens(QStringLiteral("[email removed][email removed]"), QStringLiteral("•")), QStringLiteral("••"));

  EXPECT_EQ(messageAuthorLabel(MessageAuthor::you), QStringLiteral("You"));
  EXPECT_EQ(messageAuthorLabel(MessageAuthor::automatic), QStringLiteral("Automatic reply"));
  // System lines carry the team's label. That label contains the current brand's display name, so
  // it is checked by its part and not as a fixed string.
  EXPECT_EQ(messageAuthorLabel(MessageAuthor::system), messageAuthorLabel(MessageAuthor::team));
  EXPECT_TRUE(messageAuthorLabel(MessageAuthor::team).contains(core::BrandConfig::current().displayName()));
}

// Builds one message as the backend would send it. The time is a parameter so that a test can pass
// one that doesn't parse.
ordered_json message(const char* id, const char* sender, const QString& content, const char* at = "2026-12-30T10:00:00Z") {
  return {{"id", id}, {"sender_type", sender}, {"content", content.toStdString()}, {"created_at", at}};
}

// Six messages that make five rows, because the diagnostic log m2 gets none. Tests rely on this:
// they expect a row count of 5, and a message added at the end lands in row 5. The first text
// holds markup, a mask token and a right-to-left override character, and m6 has a sender type that
// falls to system.
ordered_json everyAuthor() {
  return ordered_json::array({
      message("m1", "device", QStringLiteral("My downloads stop. Mail me at [email removed] <b>now</b> \u202Eplease")),
      message("m2", "system", QStringLiteral("Diagnostic log tail:\n12:00 started\n12:01 failed")),
      message("m3", "ai_agent", QStringLiteral("Try turning the proxy off.") + kFooter),
      message("m4", "system", QStringLiteral("A person joined the conversation")),
      message("m5", "admin", QStringLiteral("Which site is it? A long answer. ").repeated(8), "not a time"),
      message("m6", "escalation_bot", QStringLiteral("Moved to the second line")),
  });
}

// The subject has a line break and markup on purpose: the title has to turn the break into a space
// and show the tags as they are.
ordered_json ticketOf(const char* status, const char* category, ordered_json messages) {
  return {{"id", "tk_1"}, {"device_id", "d"}, {"subject", "Downloads stop\nat 50% <i>always</i>"}, {"category", category},
          {"status", status}, {"messages", std::move(messages)}};
}

// The chat in a real window against the loopback backend.
class TicketChatScreenTest : public backend::testing::BackendFixture {
 protected:
  // The base runs first, as store_ and backend_ come from it. The same key goes to the credential
  // store and to the backend's accepted keys, and both are in place before the client is made.
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kChatKey));
    backend_.acceptKey(kChatKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
  }

  // With the default of one hour the refresh clock stays out of a test, so a new answer comes from
  // something the test did. Tests of the clock itself pass 150 ms.
  TicketChatScreen::Dependencies deps(std::chrono::milliseconds refresh = 1h) {
    TicketChatScreen::Dependencies chat;
    chat.backend = service_;
    chat.preferences = preferences_;
    // The callback holds the fixture's this pointer, so a page must not outlive the fixture.
    chat.onBack = [this] { ++backs_; };
    chat.refreshInterval = refresh;
    return chat;
  }

  std::unique_ptr<TicketChatScreen> screen(std::chrono::milliseconds refresh = 1h) {
    auto shown = std::make_unique<TicketChatScreen>(QStringLiteral("tk_1"), deps(refresh));
    // Connected before the page is shown, so an answer that arrives while the window is still
    // being exposed is counted too.
    QObject::connect(shown.get(), &TicketChatScreen::loaded, [this] { ++answers_; });
    shown->resize(860, 640);
    shown->show();
    // ASSERT macros need a function that returns void, so this helper uses EXPECT and still hands
    // the page back.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    return shown;
  }

  // Counts are totals since the last reset, not new answers: after waiting for 1, the next answer
  // is awaited with 2. The test is "at least", because a fast clock may run past the number.
  bool waitAnswers(int count) { return app::testing::runUntil([&] { return answers_ >= count; }, 20s); }

  // The size of this list is the number of replies that reached the backend, which is how double
  // sends are caught.
  QList<ordered_json> sentReplies() const {
    QList<ordered_json> bodies;
    for (const ordered_json& body : backend_.bodiesOf(QStringLiteral("/tickets/tk_1/messages"))) bodies.append(body);
    return bodies;
  }

  // Ids in row order, so one comparison covers missing, doubled and misplaced rows.
  static QStringList rowIds(const TicketChatScreen& page) {
    QStringList ids;
    for (int row = 0; row < page.model()->rowCount(); ++row) ids.append(page.model()->index(row).data(TicketMessagesModel::kIdRole).toString());
    return ids;
  }
  static QString rowText(const TicketChatScreen& page, int row, int role = Qt::DisplayRole) {
    return page.model()->index(row).data(role).toString();
  }
  // Returns the page the stack shows now; tests compare the pointer with the list, the error view
  // or the empty view.
  static QWidget* current(TicketChatScreen& page) { return page.findChild<QStackedWidget*>(QStringLiteral("ticket-chat-pages"))->currentWidget(); }

  std::shared_ptr<backend::BackendService> service_;
  int backs_ = 0;
  int answers_ = 0;
};

TEST_F(TicketChatScreenTest, EveryAuthorShowsAsPlainTextAndTheTitleBarNamesTheTicket) {
  backend_.setData("/tickets/tk_1", ticketOf("escalated", "account_access", everyAuthor()));
  std::unique_ptr<TicketChatScreen> page = screen();
  ASSERT_TRUE(waitAnswers(1));
  ASSERT_EQ(page->state(), TicketChatScreen::State::list);
  EXPECT_EQ(current(*page), page->findChild<QListView*>(QStringLiteral("ticket-chat-messages")));
  // The attached log takes no row.
  EXPECT_EQ(rowIds(*page), (QStringList{"m1", "m3", "m4", "m5", "m6"}));
  // The mask token has become the shorter localized word, while the tags and the override
  // character reach the model untouched.
  EXPECT_EQ(rowText(*page, 0), QStringLiteral("My downloads stop. Mail me at [removed] <b>now</b> \u202Eplease"));
  EXPECT_EQ(rowText(*page, 1), QStringLiteral("Try turning the proxy off."));
  EXPECT_EQ(rowText(*page, 2), QStringLiteral("A person joined the conversation"));
  EXPECT_EQ(rowText(*page, 4), QStringLiteral("Moved to the second line"));
  // The model hands the author out as an int, which is turned back into the enum here.
  const auto author = [&](int row) { return MessageAuthor(page->model()->index(row).data(TicketMessagesModel::kAuthorRole).toInt()); };
  EXPECT_EQ(author(0), MessageAuthor::you);
  EXPECT_EQ(author(1), MessageAuthor::automatic);
  EXPECT_EQ(author(2), MessageAuthor::system);
  EXPECT_EQ(author(3), MessageAuthor::team);
  EXPECT_EQ(author(4), MessageAuthor::system);
  EXPECT_TRUE(rowText(*page, 0, TicketMessagesModel::kMetaRole).startsWith(QStringLiteral("You · ")));
  EXPECT_TRUE(rowText(*page, 1, TicketMessagesModel::kMetaRole).startsWith(QStringLiteral("Automatic reply · ")));
  // An unparsable time shows as it came.
  EXPECT_TRUE(rowText(*page, 3, TicketMessagesModel::kMetaRole).endsWith(QStringLiteral(" · not a time")));

  auto* title = page->findChild<QLabel*>(QStringLiteral("ticket-chat-title"));
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->accessibleName(), QStringLiteral("Downloads stop at 50% <i>always</i>"));
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("ticket-chat-category"))->text(), QStringLiteral("Account Access"));
  // The status "escalated" gets no label of its own here and falls to "Other", unlike the
  // category, whose words are capitalised.
  EXPECT_EQ(page->findChild<StatusBadge*>()->text(), QStringLiteral("Other"));
  // The bubbles keep within their width: the long team answer wraps into a taller row.
  auto* list = page->findChild<QListView*>(QStringLiteral("ticket-chat-messages"));
  // Row 3 is m5, 33 characters repeated 8 times, so 264 in all; row 2 is a short system line. More
  // than three times its height can only come from wrapping.
  EXPECT_GT(list->visualRect(page->model()->index(3)).height(), 3 * list->visualRect(page->model()->index(2)).height());
  QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("ticket-chat-back")), Qt::LeftButton);
  EXPECT_EQ(backs_, 1);
}

TEST_F(TicketChatScreenTest, TheRefetchAddsOnlyTheNewReplyAndANothingNewRefetchTouchesNoRow) {
  ordered_json messages = everyAuthor();
  backend_.setData("/tickets/tk_1", ticketOf("open", "technical", messages));
  // The short interval lets the clock do the fetching, so this test never asks for a refetch
  // itself.
  std::unique_ptr<TicketChatScreen> page = screen(150ms);
  ASSERT_TRUE(waitAnswers(1));
  ASSERT_EQ(page->model()->rowCount(), 5);
  // The spies start after the first load, so the five initial rows don't count. Together they tell
  // a row added, edited or removed from a reset of the whole model.
  QSignalSpy inserted(page->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(page->model(), &QAbstractItemModel::dataChanged);
  QSignalSpy removed(page->model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(page->model(), &QAbstractItemModel::modelReset);

  // Two fetches with nothing new change nothing.
  const int before = answers_;
  // Counted from the current total, as the clock may have brought further answers since the first.
  ASSERT_TRUE(waitAnswers(before + 2));
  EXPECT_EQ(inserted.count() + changed.count() + removed.count() + reset.count(), 0);

  messages.push_back(message("m7", "admin", QStringLiteral("Fixed on our side.")));
  backend_.setData("/tickets/tk_1", ticketOf("resolved", "technical", messages));
  // Waits for the row and not for the next answer, because a fetch already under way may still
  // carry the old messages.
  ASSERT_TRUE(app::testing::runUntil([&] { return page->model()->rowCount() == 6; }, 10s));
  ASSERT_EQ(inserted.count(), 1);
  // Arguments 1 and 2 of rowsInserted are the first and last new row. Rows 0 to 4 were there, so 5
  // and 5 mean a single row added at the end.
  EXPECT_EQ(inserted.at(0).at(1).toInt(), 5);
  EXPECT_EQ(inserted.at(0).at(2).toInt(), 5);
  // The status changed in the same answer, and that must not touch any row either.
  EXPECT_EQ(changed.count() + removed.count() + reset.count(), 0);
  EXPECT_EQ(page->findChild<StatusBadge*>()->text(), QStringLiteral("Resolved"));

  // An edited message changes its row only.
  messages[0]["content"] = "Edited";
  backend_.setData("/tickets/tk_1", ticketOf("resolved", "technical", messages));
  ASSERT_TRUE(app::testing::runUntil([&] { return changed.count() == 1; }, 10s));
  // Arguments 0 and 1 are the top left and bottom right index; both in row 0 means that the change
  // covers m1 alone.
  EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
  EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 0);
  EXPECT_EQ(rowText(*page, 0), QStringLiteral("Edited"));
  // Still the one insertion made for m7: the edit must not be done by removing and adding the row.
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(removed.count() + reset.count(), 0);
}

// Paints of the title bar and what it holds, and of the page where the bar lies.
class TitleBarPaints final : public QObject {
 public:
  // The filter sits on the application, so it sees the events of every widget and has to pick out
  // its own. It keeps a plain pointer to the bar, so the page has to outlive this object.
  explicit TitleBarPaints(TicketChatScreen& page) : page_(page), bar_(page.findChild<QWidget*>(QStringLiteral("ticket-chat-title-bar"))) {
    qApp->installEventFilter(this);
  }
  // Unhooked before the members are destroyed, so no paint event can reach a counter that is
  // already gone.
  ~TitleBarPaints() override { qApp->removeEventFilter(this); }
  Q_DISABLE_COPY_MOVE(TitleBarPaints)

  QMap<QString, int> byName;
  int total() const {
    int sum = 0;
    for (const int count : byName) sum += count;
    return sum;
  }

 protected:
  // Watches without taking part: both ways out return false, so the widget still gets its event
  // and paints as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // isAncestorOf is false for the bar itself, hence the separate comparison.
    const bool inBar = widget == bar_ || bar_->isAncestorOf(widget);
    // A paint of the page counts when its region touches the bar's rectangle; a repaint lower
    // down, such as around the messages, does not.
    const bool pageUnderBar = widget == &page_ && static_cast<QPaintEvent*>(event)->region().intersects(bar_->geometry());
    if (inBar || pageUnderBar) {
      // Widgets without an object name are counted under their class name, so a failure still
      // tells what was painted. Widgets that share a name share a counter.
      const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
      ++byName[name];
    }
    return false;
  }

 private:
  TicketChatScreen& page_;
  QWidget* bar_;
};

// Runs until the window has painted everything it was asked to: the reply field, outside the
// title bar, is marked for a repaint after the rest and painted in the same pass or a later one.
bool paintsSettled(TicketChatScreen& page) {
  // A QPlainTextEdit paints its text in the viewport, so both the filter and the update request go
  // there and not to the field.
  auto* field = page.findChild<QPlainTextEdit*>(QStringLiteral("ticket-reply-input"))->viewport();
  struct Seen final : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted = true;
      return false;
    }
    bool painted = false;
  } seen;
  // Installed before the update is asked for, so the paint it causes can't be missed.
  field->installEventFilter(&seen);
  field->update();
  // update() merely queues a repaint, so the event loop has to run. After 10 seconds without one
  // the result is false, and callers assert on it.
  const bool settled = app::testing::runUntil([&] { return seen.painted; }, 10s);
  field->removeEventFilter(&seen);
  return settled;
}

TEST_F(TicketChatScreenTest, ARefetchWithTheSameSubjectCategoryAndStatusRepaintsNoneOfTheTitleBar) {
  backend_.setData("/tickets/tk_1", ticketOf("open", "technical", everyAuthor()));
  std::unique_ptr<TicketChatScreen> page = screen();
  ASSERT_TRUE(waitAnswers(1));
  // The paints of the first showing must be over before counting starts, or they would be charged
  // to the refetches.
  ASSERT_TRUE(paintsSettled(*page));
  auto* badge = page->findChild<StatusBadge*>();
  const QString title = page->findChild<QLabel*>(QStringLiteral("ticket-chat-title"))->text();

  {
    // The block bounds the counting: the filter goes at its end, and the next block begins again
    // from zero.
    TitleBarPaints paints(*page);
    for (int refetch = 0; refetch < 3; ++refetch) app::testing::awaitTask(page->refetch());
    // A repaint caused by the refetches would still be queued here, so it has to be let through
    // before the total means anything.
    ASSERT_TRUE(paintsSettled(*page));
    EXPECT_EQ(paints.total(), 0) << QStringList(paints.byName.keys()).join(QLatin1Char(' ')).toStdString();
  }
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("ticket-chat-title"))->text(), title);

  // A new status repaints the badge, with its new label.
  backend_.setData("/tickets/tk_1", ticketOf("resolved", "technical", everyAuthor()));
  {
    TitleBarPaints paints(*page);
    app::testing::awaitTask(page->refetch());
    // The counter is looked up by object name, and value() gives 0 for a name not painted yet, so
    // the loop waits for the badge's first paint.
    ASSERT_TRUE(app::testing::runUntil([&] { return paints.byName.value(badge->objectName()) > 0; }, 10s));
    EXPECT_EQ(badge->text(), QStringLiteral("Resolved"));
    EXPECT_EQ(badge->accessibleName(), QStringLiteral("Resolved"));
  }

  // So does a new subject the title, and the header follows a failed fetch back to its own name.
  ordered_json renamed = ticketOf("resolved", "technical", everyAuthor());
  renamed["subject"] = "Fixed now";
  backend_.setData("/tickets/tk_1", renamed);
  app::testing::awaitTask(page->refetch());
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("ticket-chat-title"))->accessibleName(), QStringLiteral("Fixed now"));
  // The renamed ticket is still set as data, but the scripted 500 is answered first. The header
  // then drops the subject it had and hides the category.
  backend_.script("/tickets/tk_1", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  app::testing::awaitTask(page->refetch());
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("ticket-chat-title"))->accessibleName(), QStringLiteral("Conversation"));
  // isVisibleTo asks whether the label would show together with the page, so the answer doesn't
  // depend on the state of the window.
  EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("ticket-chat-category"))->isVisibleTo(page.get()));
}

TEST_F(TicketChatScreenTest, TheReplyFieldGrowsWithItsLinesUpToThreeAndShrinksWhenCleared) {
  backend_.setData("/tickets/tk_1", ticketOf("open", "technical", everyAuthor()));
  std::unique_ptr<TicketChatScreen> page = screen();
  ASSERT_TRUE(waitAnswers(1));
  auto* field = page->findChild<QPlainTextEdit*>(QStringLiteral("ticket-reply-input"));
  // Sets the text, waits until the layout has applied the new height and returns it, so the
  // heights below are settled ones. Equal minimum and maximum mean that the field's height is
  // fixed and not left to the layout.
  const auto heightFor = [&](const QString& text) {
    field->setPlainText(text);
    // The page's layout gives the field its fixed height.
    EXPECT_TRUE(app::testing::runUntil([&] { return field->height() == field->minimumHeight(); }, 5s));
    EXPECT_EQ(field->minimumHeight(), field->maximumHeight());
    return field->height();
  };
  const int one = heightFor(QStringLiteral("one"));
  const int two = heightFor(QStringLiteral("one\ntwo"));
  const int three = heightFor(QStringLiteral("one\ntwo\nthree"));
  const int six = heightFor(QStringLiteral("1\n2\n3\n4\n5\n6"));
  EXPECT_GE(one, 40);
  EXPECT_GT(two, one);
  EXPECT_GT(three, two);
  // Six lines get the height of three: growth stops there.
  EXPECT_EQ(six, three);
  // The lines past three scroll inside the field, the composer stays in the window.
  EXPECT_GT(field->verticalScrollBar()->maximum(), 0);
  EXPECT_LE(field->parentWidget()->geometry().bottom(), page->height());
  // An empty field is as tall as one with a single line, so the height goes back after growing.
  EXPECT_EQ(heightFor(QString()), one);
}

TEST_F(TicketChatScreenTest, AFailedFetchOffersRetryAndTheRefreshBringsTheMessagesBack) {
  backend_.setData("/tickets/tk_1", ticketOf("open", "general", ordered_json::array()));
  // The first fetch gets this error and the retry gets the data above. That ticket has no
  // messages, so recovery ends in the empty state and not in the list.
  backend_.script("/tickets/tk_1", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  std::unique_ptr<TicketChatScreen> page = screen();
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(page->state(), TicketChatScreen::State::failed);
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("ticket-chat-title"))->accessibleName(), QStringLiteral("Conversation"));
  QWidget* error = page->findChild<QWidget*>(QStringLiteral("ticket-chat-error"));
  EXPECT_EQ(current(*page), error);
  QTest::mouseClick(error->findChild<QPushButton*>(QStringLiteral("app-state-view-primary")), Qt::LeftButton);
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(page->state(), TicketChatScreen::State::empty);
  EXPECT_EQ(current(*page), page->findChild<QWidget*>(QStringLiteral("ticket-chat-empty")));

  // A page whose first answer failed recovers on the clock alone, and a later failure shows again.
  answers_ = 0;
  backend_.script("/tickets/tk_1", LoopbackBackend::html(502));
  backend_.setData("/tickets/tk_1", ticketOf("open", "general", everyAuthor()));
  // The first page is still alive and shares the answer count, but its one hour interval keeps it
  // quiet, so the answers counted from here are those of the timed page.
  std::unique_ptr<TicketChatScreen> timed = screen(150ms);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(timed->state(), TicketChatScreen::State::failed);
  ASSERT_TRUE(app::testing::runUntil([&] { return timed->state() == TicketChatScreen::State::list; }, 10s));
  EXPECT_EQ(timed->model()->rowCount(), 5);
  // The page is showing a filled list by now, and a failed fetch has to replace even that with the
  // error.
  backend_.script("/tickets/tk_1", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  ASSERT_TRUE(app::testing::runUntil([&] { return timed->state() == TicketChatScreen::State::failed; }, 10s));
}

TEST_F(TicketChatScreenTest, TwoQuickEntersSendOneReplyThatShowsAtOnceEvenOnAClosedTicket) {
  backend_.setData("/tickets/tk_1", ticketOf("closed", "technical", everyAuthor()));
  // The answer to the send itself. The ticket's own data still lacks m9, which leaves a gap
  // between the reply being accepted and being listed.
  backend_.setData("/tickets/tk_1/messages", message("m9", "device", QStringLiteral("It is the video site")));
  std::unique_ptr<TicketChatScreen> page = screen();
  ASSERT_TRUE(waitAnswers(1));
  page->activateWindow();
  // A widget has keyboard focus only in an active window, so this comes before setFocus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  auto* reply = page->findChild<QPlainTextEdit*>(QStringLiteral("ticket-reply-input"));
  // The ticket is closed, yet the field takes a reply.
  ASSERT_TRUE(reply->isEnabled());
  reply->setFocus();
  QTest::keyClicks(reply, QStringLiteral("  It is the video site  "));
  QSignalSpy finished(page.get(), &TicketChatScreen::sendFinished);
  QTest::keyClick(reply, Qt::Key_Return);
  // The first reply is still on its way, so this second Enter must send nothing.
  QTest::keyClick(reply, Qt::Key_Return);
  EXPECT_TRUE(page->sending());
  EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("ticket-reply-send"))->isVisible());
  ASSERT_TRUE(app::testing::runUntil([&] { return finished.count() >= 1; }, 20s));
  EXPECT_TRUE(finished.at(0).at(0).toBool());
  // A third Enter, after the send is over, finds an empty field. The single body expected below
  // covers all three.
  QTest::keyClick(reply, Qt::Key_Return);
  ASSERT_EQ(sentReplies().size(), 1);
  // The spaces typed around the text are cut off before it is sent.
  EXPECT_EQ(sentReplies().at(0)["content"], "It is the video site");
  EXPECT_TRUE(reply->toPlainText().isEmpty());
  // Shown at once, before the ticket holds it; the ticket is watched from the newest reply that is not the user's or a system line.
  EXPECT_EQ(rowIds(*page).last(), QStringLiteral("m9"));
  // m6 is chosen although its row shows as a system line: its sender type is escalation_bot, not
  // system. m9 is newer but is the user's own.
  EXPECT_EQ(TicketPollService::readCursors(*preferences_).serialize(), QStringLiteral("tk_1:m6"));
  // Nothing in the test asks for this second fetch and the clock is an hour away, so it follows
  // from the send. Its answer doesn't list m9 yet, and the row must neither vanish nor double.
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(rowIds(*page).last(), QStringLiteral("m9"));
  EXPECT_EQ(rowIds(*page).count(QStringLiteral("m9")), 1);

  // Once the server lists it, it shows once, in the server's place.
  ordered_json messages = everyAuthor();
  messages.push_back(message("m9", "device", QStringLiteral("It is the video site")));
  messages.push_back(message("m10", "admin", QStringLiteral("Thanks")));
  backend_.setData("/tickets/tk_1", ticketOf("closed", "technical", messages));
  page->startRefetch();
  ASSERT_TRUE(waitAnswers(3));
  // m9 stands before m10, so the row shown early gave way to the server's order and wasn't kept at
  // the end.
  EXPECT_EQ(rowIds(*page), (QStringList{"m1", "m3", "m4", "m5", "m6", "m9", "m10"}));
  // A Shift+Enter is a new line, not a send.
  QTest::keyClicks(reply, QStringLiteral("a"));
  QTest::keyClick(reply, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(reply, QStringLiteral("b"));
  EXPECT_EQ(reply->toPlainText(), QStringLiteral("a\nb"));
  EXPECT_EQ(sentReplies().size(), 1);
}

TEST_F(TicketChatScreenTest, AReplyThatFailsKeepsItsTextAndSaysSo) {
  // One failure has a JSON error body and the other an HTML page; both must end in the same
  // message to the user.
  const std::pair<const char*, app::testing::HttpBehavior> failures[] = {
      {"server error", LoopbackBackend::errorEnvelope(500, "INTERNAL")},
      {"html gateway page", LoopbackBackend::html(502)},
  };
  for (const auto& [name, failure] : failures) {
    SCOPED_TRACE(name);
    // Each round opens a new page, so the count starts again.
    answers_ = 0;
    backend_.setData("/tickets/tk_1", ticketOf("open", "technical", everyAuthor()));
    backend_.script("/tickets/tk_1/messages", failure);
    std::unique_ptr<TicketChatScreen> page = screen();
    ASSERT_TRUE(waitAnswers(1));
    auto* reply = page->findChild<QPlainTextEdit*>(QStringLiteral("ticket-reply-input"));
    reply->setPlainText(QStringLiteral("Still broken"));
    QSignalSpy finished(page.get(), &TicketChatScreen::sendFinished);
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("ticket-reply-send")), Qt::LeftButton);
    ASSERT_TRUE(app::testing::runUntil([&] { return finished.count() == 1; }, 20s));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(reply->toPlainText(), QStringLiteral("Still broken"));
    EXPECT_FALSE(page->sending());
    // No row is left behind for the reply that failed.
    EXPECT_EQ(rowIds(*page).size(), 5);
    controls::SnackToast* toast = controls::AppSnackBar::current(page.get());
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message(), QStringLiteral("Your reply couldn't be sent. Check your connection and try again."));
    // A failed send must not start watching the ticket. The preferences are shared by both rounds,
    // so the second also shows that the first left nothing.
    EXPECT_TRUE(TicketPollService::readCursors(*preferences_).isEmpty());
    controls::AppSnackBar::dismiss(page.get());
  }
}

TEST_F(TicketChatScreenTest, ARowOfTheTicketsListOpensTheChatOverTheListAndBackShowsTheListAsItWas) {
  backend_.setData("/tickets", ordered_json::array({{{"id", "tk_1"}, {"subject", "Downloads stop"}, {"category", "technical"},
                                                     {"status", "open"}, {"updated_at", "2026-12-30T10:00:00Z"}}}));
  backend_.setData("/tickets/tk_1", ticketOf("open", "technical", everyAuthor()));
  // The chat has to open and close in both hosts: with a page layer on the window and without one.
  for (const bool inLayer : {false, true}) {
    SCOPED_TRACE(inLayer ? "in the window's page layer" : "standing alone");
    QWidget window;
    window.resize(900, 600);
    // Declared after the window, so it is destroyed before the window it was made for.
    std::unique_ptr<navigation::PageLayer> layer;
    if (inLayer) layer = std::make_unique<navigation::PageLayer>(&window);
    TicketsListScreen::Dependencies listDeps;
    listDeps.backend = service_;
    listDeps.create.preferences = preferences_;
    // The window is the parent and deletes the list, so the plain pointer needs no owner here.
    auto* list = new TicketsListScreen(std::move(listDeps), &window);
    list->resize(window.size());
    int lists = 0;
    QObject::connect(list, &TicketsListScreen::loaded, [&] { ++lists; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(app::testing::runUntil([&] { return lists == 1; }, 20s));
    auto* table = list->findChild<QTableView*>(QStringLiteral("tickets-list-table"));
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
    // table.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(list->model()->index(0, 1)).center());
    TicketChatScreen* chat = nullptr;
    // The chat doesn't exist until the click has been handled, so it is searched for on each turn
    // until it is visible and filled.
    ASSERT_TRUE(app::testing::runUntil([&] {
      chat = window.findChild<TicketChatScreen*>();
      return chat && chat->isVisible() && chat->state() == TicketChatScreen::State::list;
    }, 20s));
    EXPECT_EQ(chat->ticketId(), QStringLiteral("tk_1"));
    if (layer) EXPECT_EQ(layer->topPage(), chat);
    // Turns null when the page is deleted. From the click on, this one is read in place of the
    // plain pointer, which may dangle.
    QPointer<TicketChatScreen> gone(chat);
    QTest::mouseClick(chat->findChild<QToolButton*>(QStringLiteral("ticket-chat-back")), Qt::LeftButton);
    // Gone from sight at once; deleted when the loop comes round.
    ASSERT_TRUE(app::testing::runUntil([&] { return gone.isNull() || !gone->isVisible(); }, 10s));
    if (layer) EXPECT_EQ(layer->pageCount(), 0);
    EXPECT_TRUE(list->isVisible());
    // And deleted, its awaiter released, before the window goes.
    ASSERT_TRUE(app::testing::runUntil([&] {
      // Deletions asked for with deleteLater wait for the event loop they belong to; sending them
      // by hand makes them happen here.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return gone.isNull();
    }, 10s));
    QApplication::processEvents();
    EXPECT_EQ(list->state(), TicketsListScreen::State::list);
    // Still one load: going back shows the list that was kept, without fetching again.
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(list->model()->rowCount(), 1);
  }
}

TEST_F(TicketChatScreenTest, ThePageSwitchesLanguageLiveWithItsMessages) {
  backend_.setData("/tickets/tk_1", ticketOf("waiting_for_customer", "billing", everyAuthor()));
  // Built without the screen() helper, so its answers aren't counted; prepare therefore waits for
  // the state and not for a number.
  const auto open = [this]() -> QWidget* {
    auto* page = new TicketChatScreen(QStringLiteral("tk_1"), deps());
    page->resize(860, 640);
    return page;
  };
  const auto prepare = [](QWidget* widget) {
    // The cast holds because open, passed along with it, makes nothing but chat pages.
    auto* page = static_cast<TicketChatScreen*>(widget);
    EXPECT_TRUE(app::testing::runUntil([page] { return page->state() == TicketChatScreen::State::list; }, 20s));
  };
  const QStringList differences = app::testing::liveSwitchDifferences(open, {QStringLiteral("ar"), QStringLiteral("de")}, prepare);
  // An empty list is a pass; otherwise every difference is printed on a line of its own.
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// Pictures of a chat with every author kind in each brand's colours, light and dark, both directions.
TEST_F(TicketChatScreenTest, DrawsEveryAuthorInEveryBrandThemeAndDirection) {
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
  QDir().mkpath(folder);
  ordered_json messages = everyAuthor();
  messages.push_back(message("m7", "device", QStringLiteral("Thanks, that was it")));
  backend_.setData("/tickets/tk_1", ticketOf("waiting_for_customer", "technical", messages));
  // Four brands, two modes and two directions give 16 pictures, named such as chat-, brand,
  // -dark-rtl.png; left to right adds no suffix.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    theme::AppThemeController controller(brand, nullptr);
    for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
      controller.setThemeMode(mode);
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // The direction belongs to the whole application and is set before the page is built, so
        // the page is laid out in it from the start.
        QApplication::setLayoutDirection(direction);
        answers_ = 0;
        std::unique_ptr<TicketChatScreen> page = screen();
        ASSERT_TRUE(waitAnswers(1));
        page->findChild<QPlainTextEdit*>(QStringLiteral("ticket-reply-input"))->setPlainText(QStringLiteral("One more thing"));
        // Lets the field take its height for the new text before the picture is made.
        QApplication::processEvents();
        const QString look = core::brandName(brand) + QLatin1Char('-') +
                             QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                             QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
        // The check is that the file was written; the pixels are compared with nothing.
        EXPECT_TRUE(page->grab().save(QDir(folder).filePath(QStringLiteral("chat-") + look + QStringLiteral(".png"))));
      }
    }
    // Back to light, so the next brand doesn't start from this one's dark mode.
    controller.setThemeMode(theme::ThemeModeChoice::light);
  }
  // Restored because tests that run later in the same process would otherwise be laid out right to
  // left.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::support
