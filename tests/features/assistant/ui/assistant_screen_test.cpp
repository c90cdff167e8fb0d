#include "features/assistant/ui/assistant_screen.h"

#include "app/host/desktop/stand_in_notification_server.h"
#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/config/brand_config.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/reporting/telemetry_policy.h"
#include "features/assistant/domain/assistant_providers.h"
#include "features/assistant/ui/ai_chat_view.h"
#include "features/assistant/ui/assistant_markdown_text.h"
#include "features/assistant/ui/assistant_welcome_view.h"
#include "features/assistant/ui/chat_context_panel.h"
#include "features/assistant/ui/escalation_dialog.h"
#include "features/assistant/ui/history_panel.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/theme/app_theme_controller.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QClipboard>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextObjectInterface>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace app::assistant {
namespace {

using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;

// Stored as the credential and accepted by the loopback backend, so both sides of the fixture use
// this one string.
const QString kScreenKey = QStringLiteral("mdk_assistantscreen0123456789");
// Holds the three styles plus HTML and a link, which are outside the subset. Copying a message
// gives this raw text, while the shown text loses the markers and keeps the HTML and the link as
// typed.
const QString kReply = QStringLiteral("**bold** and *it* and `code` <b>not html</b> [a](http://x)");

// The one window every assistant screen of these tests is shown in.
QWidget& assistantHostWindow() {
  // Made at the first call and kept for the rest of the run, so later tests find the window
  // already shown.
  static QWidget* host = [] {
    auto* made = new QWidget;
    made->setObjectName(QStringLiteral("assistant-test-window"));
    auto* layout = new QVBoxLayout(made);
    // Without margins the screen is exactly as wide as the window, which the checks at 979 and 980
    // pixels rely on.
    layout->setContentsMargins(0, 0, 0, 0);
    made->resize(980, 700);
    made->show();
    return made;
  }();
  return *host;
}

ordered_json chatMessage(const char* id, const char* role, const QString& content) {
  return {{"id", id}, {"role", role}, {"content", content.toStdString()}, {"created_at", "2026-12-31T10:00:00Z"}};
}

// The title has a default because few tests care about it; an empty one is passed to see the
// fallback name.
ordered_json sessionJson(const char* id, const char* status, ordered_json messages, const char* title = "Formats") {
  return {{"id", id}, {"device_id", "d"}, {"title", title}, {"status", status}, {"created_at", "2026-12-31T10:00:00Z"},
          {"messages", std::move(messages)}};
}

// Gives each test its own service and providers but no screen. The screen comes with openScreen,
// so a test can first set the answers, the chat and the view mode that the screen finds when it
// opens.
class AssistantScreenTest : public backend::testing::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kScreenKey));
    backend_.acceptKey(kScreenKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
    providers_ = std::make_unique<AssistantProviders>(service_);
    QWidget& host = assistantHostWindow();
    // Tests resize the shared window, so each one starts again from the same size.
    host.resize(980, 700);
    // Visibility checks and pointer events need a window that is really on the display.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
  void TearDown() override {
    // The screen holds a plain pointer to the providers and has to go before them.
    screen_.reset();
    providers_.reset();
    BackendFixture::TearDown();
  }

  AssistantScreen& openScreen() {
    // The earlier screen is removed first, so the window never holds two of them.
    screen_.reset();
    AssistantScreen::Dependencies deps;
    deps.providers = providers_.get();
    deps.preferences = preferences_;
    // A fixed noon and a fixed hour of nine keep the history bands and the greeting the same
    // whenever the tests run.
    deps.now = [] { return QDateTime(QDate(2026, 12, 31), QTime(12, 0)); };
    deps.localHour = [] { return 9; };
    screen_ = std::make_unique<AssistantScreen>(std::move(deps));
    // The layout makes the screen a child of the window, while screen_ stays its owner. Deleting a
    // child widget takes it out of its parent, so the two do not clash.
    assistantHostWindow().layout()->addWidget(screen_.get());
    screen_->show();
    return *screen_;
  }

  // The visible control of that name (one that was replaced may wait for its deletion).
  template <typename T>
  T* shown(const char* name) {
    if (!screen_) return nullptr;
    for (T* found : screen_->findChildren<T*>(QString::fromLatin1(name))) {
      if (found->isVisible()) return found;
    }
    // A hidden control and one that does not exist both give null, and several tests use this to
    // show that a control is gone.
    return nullptr;
  }
  // Until the last cross-fade has ended.
  bool waitFaded() {
    return waitFor([&] { return !screen_ || !screen_->findChild<QLabel*>(QStringLiteral("assistant-cross-fade")); });
  }
  // Looked up anew at each call, because the content widget is replaced when the view changes.
  AiChatView* chat() { return screen_->content() ? screen_->content()->findChild<AiChatView*>() : nullptr; }
  bool waitFor(const std::function<bool()>& condition) { return app::testing::runUntil(condition, 20s); }

  std::shared_ptr<backend::BackendService> service_;
  std::unique_ptr<AssistantProviders> providers_;
  std::unique_ptr<AssistantScreen> screen_;
};

// Follows one chat from the welcome view through a refused start, a start, a reply, a copy, a
// failed send and a failed refetch. Each stage builds on the one before, so the waits between them
// are assertions that end the test.
TEST_F(AssistantScreenTest, AFirstMessageOpensAChatThatThinksThenShowsTheReplyAndCopiesIt) {
  AssistantScreen& screen = openScreen();
  EXPECT_EQ(screen.contentKey(), QStringLiteral("welcome"));
  auto* welcome = screen.content()->findChild<AssistantWelcomeView*>();
  ASSERT_NE(welcome, nullptr);
  EXPECT_EQ(welcome->findChild<QLabel*>(QStringLiteral("assistant-greeting"))->text(), QStringLiteral("Good morning"));

  // Blank text starts nothing and stays.
  QTest::keyClicks(welcome->field(), QStringLiteral("   "));
  QTest::keyClick(welcome->field(), Qt::Key_Return);
  EXPECT_FALSE(welcome->isSubmitting());
  EXPECT_EQ(welcome->field()->toPlainText(), QStringLiteral("   "));
  welcome->field()->clear();

  // A quick action drops the typed text and sends its own message, once however often it is
  // clicked; a failed start gives the field back, empty and enabled.
  app::testing::HttpBehavior refused = LoopbackBackend::errorEnvelope(500, "INTERNAL");
  // The delay keeps the first start running while the second quick action is clicked below.
  refused.delay = 300ms;
  backend_.script("/assistant/sessions", refused);
  QTest::keyClicks(welcome->field(), QStringLiteral("hello"));
  auto* quality = welcome->findChild<QToolButton*>(QStringLiteral("quick-best-quality"));
  QTest::mouseClick(quality, Qt::LeftButton);
  EXPECT_TRUE(welcome->isSubmitting());
  EXPECT_FALSE(welcome->field()->isEnabled());
  EXPECT_TRUE(welcome->field()->toPlainText().isEmpty());
  // Clicked while the first start is still out; the single request counted afterwards shows that
  // it was ignored.
  QTest::mouseClick(welcome->findChild<QToolButton*>(QStringLiteral("quick-speed-up")), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !welcome->isSubmitting(); }));
  EXPECT_EQ(backend_.requestCount("/assistant/sessions"), 1);
  // The body holds the quick action's own question and nothing of the typed "hello".
  EXPECT_EQ(backend_.bodiesOf("/assistant/sessions").back(), (ordered_json{{"message", "How do I get the best quality?"}}));
  EXPECT_TRUE(welcome->field()->isEnabled());
  EXPECT_TRUE(welcome->field()->toPlainText().isEmpty());
  EXPECT_EQ(screen.contentKey(), QStringLiteral("welcome"));

  // The start's own answer has no messages. The row seen later comes from the session's route,
  // which the chat view asks for itself.
  backend_.script("/assistant/sessions", LoopbackBackend::success(sessionJson("s1", "active", ordered_json::array())));
  backend_.setData("/assistant/sessions/s1",
                   sessionJson("s1", "active", ordered_json::array({chatMessage("m1", "user", QStringLiteral("How do I **x**?"))})));
  QTest::keyClicks(welcome->field(), QStringLiteral("  How do I **x**?  "));
  QTest::keyClick(welcome->field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return screen.contentKey() == QStringLiteral("chat_s1"); }));
  // The spaces around the text are cut before sending, the asterisks within it are not touched.
  EXPECT_EQ(backend_.bodiesOf("/assistant/sessions").back(), (ordered_json{{"message", "How do I **x**?"}}));
  AiChatView* view = chat();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitFor([&] { return view->state() == AiChatView::State::list; }));
  EXPECT_EQ(view->model()->rowCount(), 1);
  EXPECT_TRUE(view->model()->index(0).data(AiChatMessagesModel::kIsUserRole).toBool());
  EXPECT_EQ(screen.topBar()->titleText(), QStringLiteral("Formats"));

  // The reply is held for a while: the dots show and the field is disabled until it comes.
  app::testing::HttpBehavior held = LoopbackBackend::success(ordered_json::parse(R"({"user_message": {"id": "m2"}, "assistant_message": {"id": "m3"}})"));
  held.delay = 1500ms;
  backend_.script("/assistant/sessions/s1/messages", held);
  // The longer conversation is in place before the message is sent. The view still shows one row
  // while it waits, because it reads the session again only once the reply has come.
  backend_.setData("/assistant/sessions/s1",
                   sessionJson("s1", "active",
                               ordered_json::array({chatMessage("m1", "user", QStringLiteral("How do I **x**?")),
                                                    chatMessage("m2", "user", QStringLiteral("and *this*")),
                                                    chatMessage("m3", "assistant", kReply), chatMessage("m4", "system", QStringLiteral("note"))})));
  // Made before the send, so the signal cannot be missed.
  QSignalSpy finished(view, &AiChatView::sendFinished);
  QTest::keyClicks(view->input(), QStringLiteral("and *this*"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  // A second Return while the first message is out; the route must still count one request at the
  // end.
  QTest::keyClick(view->input(), Qt::Key_Return);
  EXPECT_TRUE(view->isSending());
  EXPECT_FALSE(view->input()->isEnabled());
  EXPECT_TRUE(view->findChild<ThinkingDots*>()->isVisible());
  // The user's message is not added to the list ahead of the answer.
  EXPECT_EQ(view->model()->rowCount(), 1);
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_FALSE(view->findChild<ThinkingDots*>()->isVisible());
  EXPECT_TRUE(view->input()->isEnabled());
  ASSERT_TRUE(waitFor([&] { return view->model()->rowCount() == 4; }));
  EXPECT_EQ(backend_.requestCount("/assistant/sessions/s1/messages"), 1);
  // Roles other than "user" are the assistant's.
  EXPECT_FALSE(view->model()->index(3).data(AiChatMessagesModel::kIsUserRole).toBool());
  // The model keeps the message with its markers; they are dropped in display only.
  EXPECT_EQ(view->model()->index(2).data().toString(), kReply);

  // The copy action shows while the pointer is over the reply and copies its raw text.
  QApplication::clipboard()->clear();
  // Row 2 is the reply. The action has its place even while it is not shown.
  const QRect copy = view->copyActionRect(2);
  ASSERT_TRUE(copy.isValid());
  // Scrolling can move the row, so the rectangle is asked for again at each step below instead of
  // reusing this one.
  view->list()->scrollTo(view->model()->index(2));
  QTest::mouseMove(view->list()->viewport(), view->copyActionRect(2).center());
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, view->copyActionRect(2).center());
  EXPECT_TRUE(view->model()->index(2).data(AiChatMessagesModel::kCopiedRole).toBool());
  // The user's own messages have no copy action, which shows as a null rectangle.
  EXPECT_TRUE(view->copyActionRect(0).isNull());
  ASSERT_TRUE(waitFor([&] { return QApplication::clipboard()->text() == kReply; }));
  // The copied state ends by itself; here it runs on the real timer, and the exact times are
  // tested with the manual clock below.
  ASSERT_TRUE(waitFor([&] { return !view->model()->index(2).data(AiChatMessagesModel::kCopiedRole).toBool(); }));

  // A failed send: a toast, the list unchanged, the field enabled again with the message back.
  backend_.script("/assistant/sessions/s1/messages", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  QTest::keyClicks(view->input(), QStringLiteral("again"));
  QTest::keyClick(view->input(), Qt::Key_Return);
  ASSERT_TRUE(finished.wait(20000));
  // The signal's first argument tells whether the send worked; back() is the latest of the two
  // signals.
  EXPECT_FALSE(finished.back().at(0).toBool());
  EXPECT_TRUE(view->input()->isEnabled());
  EXPECT_EQ(view->input()->toPlainText(), QStringLiteral("again"));
  EXPECT_EQ(view->model()->rowCount(), 4);

  // A refetch that fails shows the error in place of the list; the bar falls back to the plain title.
  backend_.script("/assistant/sessions/s1", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  providers_->invalidateAiSessionDetail(QStringLiteral("s1"));
  ASSERT_TRUE(waitFor([&] { return view->state() == AiChatView::State::failed; }));
  // After a failure there is no session to read a title from, and the escalate button goes with
  // it.
  EXPECT_EQ(screen.topBar()->titleText(), QStringLiteral("Chat"));
  EXPECT_EQ(shown<QToolButton>("assistant-escalate"), nullptr);
}

// A clock of the test's own for the copied state's resets: each runs when the clock passes its time.
struct AssistantManualClock {
  qint64 now = 0;
  // Sorted by due time; entries due at the same moment keep the order in which they were
  // scheduled.
  std::multimap<qint64, std::function<void()>> due;
  // The delay counts from the clock's present time, so a reset asked for at 1500 with 2000 ms
  // falls due at 3500.
  void schedule(int ms, std::function<void()> run) { due.emplace(now + ms, std::move(run)); }
  void advanceTo(qint64 to) {
    // An entry due exactly at the target time runs too: advancing to 2000 fires a reset scheduled
    // at 0 for 2000 ms.
    while (!due.empty() && due.begin()->first <= to) {
      // The entry leaves the map before it runs, so a callback may schedule another one without
      // disturbing the loop.
      auto next = due.extract(due.begin());
      // While a callback runs, the clock shows that entry's own time and not the target, so
      // anything it schedules counts from there.
      now = next.key();
      next.mapped()();
    }
    now = to;
  }
};

// Builds the chat view directly, without the screen, because its copy function and its timer are
// passed in here: copies go into a list and resets wait for the manual clock.
TEST_F(AssistantScreenTest, TheCopiedStateEndsTwoSecondsAfterTheFirstOfTwoClicksAndTheCopyActionFades) {
  backend_.setData("/assistant/sessions/c1",
                   sessionJson("c1", "active",
                               ordered_json::array({chatMessage("m1", "user", QStringLiteral("how?")),
                                                    chatMessage("m2", "assistant", kReply)})));
  // The clock and the list of copies are declared before the view whose callbacks refer to them,
  // so they outlive it.
  AssistantManualClock clock;
  QStringList copies;
  AiChatView::Dependencies deps;
  deps.providers = providers_.get();
  deps.copyText = [&](const QString& text) { copies.append(text); };
  deps.after = [&](int ms, std::function<void()> reset) { clock.schedule(ms, std::move(reset)); };
  auto view = std::make_unique<AiChatView>(QStringLiteral("c1"), std::move(deps));
  assistantHostWindow().layout()->addWidget(view.get());
  view->show();
  ASSERT_TRUE(waitFor([&] { return view->state() == AiChatView::State::list && view->model()->rowCount() == 2; }));
  QWidget* viewport = view->list()->viewport();
  // Reads the model afresh at each call, so the same check serves before and after every step of
  // the clock.
  const auto copied = [&] { return view->model()->index(1).data(AiChatMessagesModel::kCopiedRole).toBool(); };

  // The action is invisible and takes no click until the pointer is over its message.
  EXPECT_EQ(view->copyActionOpacity(1), 0.0);
  EXPECT_FALSE(view->copyActionShown(1));
  // The click lands on the right spot, but no pointer move came before it, so it must copy
  // nothing.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, view->copyActionRect(1).center());
  EXPECT_TRUE(copies.isEmpty());
  QTest::mouseMove(viewport, view->copyActionRect(1).center());
  // Waits for the end of the fade, so the clicks below meet an action that is fully shown.
  ASSERT_TRUE(waitFor([&] { return view->copyActionOpacity(1) == 1.0; }));
  EXPECT_TRUE(view->copyActionShown(1));
  const auto click = [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, view->copyActionRect(1).center()); };

  // Clicks at 0 and 1.5 s: copied throughout, ended by the first click's reset at 2 s.
  click();
  EXPECT_TRUE(copied());
  clock.advanceTo(1500);
  EXPECT_TRUE(copied());
  click();
  clock.advanceTo(1999);
  EXPECT_TRUE(copied());
  // The first reset fell due at 0 + 2000. Had the second click started the wait again, the state
  // would have lasted until 3500.
  clock.advanceTo(2000);
  EXPECT_FALSE(copied());
  // The second click's own reset at 3.5 s changes nothing; a later click brings the state back.
  clock.advanceTo(3500);
  EXPECT_FALSE(copied());
  clock.advanceTo(3600);
  click();
  EXPECT_TRUE(copied());
  clock.advanceTo(5599);
  EXPECT_TRUE(copied());
  // 3600 + 2000 = 5600. No older reset is left over by now to end this state early.
  clock.advanceTo(5600);
  EXPECT_FALSE(copied());
  // Three clicks, three copies: the one made while the state was still showing copied again too,
  // and each time with the markers in the text.
  EXPECT_EQ(copies, (QStringList{kReply, kReply, kReply}));

  // Over the user's own message the action fades out again.
  QTest::mouseMove(viewport, view->list()->visualRect(view->model()->index(0)).center());
  ASSERT_TRUE(waitFor([&] { return view->copyActionOpacity(1) == 0.0; }));
  EXPECT_FALSE(view->copyActionShown(1));

  // The text under the pointer can be selected: a copy of the painted text lies over its bubble.
  AssistantMarkdownText* selectable = view->selectableText();
  QTest::mouseMove(viewport, view->messageTextRect(0).center());
  ASSERT_TRUE(waitFor([&] { return selectable->isVisible(); }));
  // One text widget serves the whole list and is moved to the message under the pointer. It must
  // match the painted text's rectangle exactly for the two to coincide.
  EXPECT_EQ(selectable->geometry(), view->messageTextRect(0));
  EXPECT_EQ(selectable->toPlainText(), QStringLiteral("how?"));
  QTest::mouseMove(viewport, view->messageTextRect(1).center());
  ASSERT_TRUE(waitFor([&] { return selectable->geometry() == view->messageTextRect(1); }));
  // The document's character count includes the closing paragraph mark, which is no part of the
  // text, hence the minus one.
  const QString shownReply = assistantDocumentText(*selectable->document(), 0, selectable->document()->characterCount() - 1);
  EXPECT_EQ(shownReply, QStringLiteral("bold and it and code <b>not html</b> [a](http://x)"));
  QWidget* area = selectable->viewport();
  // A cursor at the start of the document gives the first line's position, so the drag begins on
  // that line whatever the font.
  const QRect line = selectable->cursorRect(QTextCursor(selectable->document()));
  QTest::mousePress(area, Qt::LeftButton, {}, QPoint(1, line.center().y()));
  // Dragging from the left edge of the first line to the far lower corner covers the whole text.
  QTest::mouseMove(area, QPoint(area->width() - 1, area->height() - 1));
  QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() - 1, area->height() - 1));
  ASSERT_TRUE(selectable->textCursor().hasSelection());
  QApplication::clipboard()->clear();
  selectable->copy();
  // Selecting and copying gives the text as shown, unlike the copy action, which gives the raw
  // message.
  EXPECT_EQ(QApplication::clipboard()->text(), shownReply);
  // The selection stays while the pointer wanders, and a press elsewhere ends it.
  QTest::mouseMove(viewport, view->messageTextRect(0).center());
  // With a selection in place the widget stays on message 1 although the pointer is over message
  // 0.
  EXPECT_EQ(selectable->geometry(), view->messageTextRect(1));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, view->messageTextRect(0).center());
  EXPECT_FALSE(selectable->textCursor().hasSelection());
  // The same press that ends the selection also lets the widget move to the message under the
  // pointer.
  EXPECT_EQ(selectable->geometry(), view->messageTextRect(0));
  // The view keeps a plain pointer to the fixture's providers, so it must be gone before they are
  // torn down.
  view.reset();
}

// Short code is drawn as an object that takes the place of one character in the document. Reading
// or copying the document therefore has to put the code's text back in place of that character.
TEST(AssistantCodeBoxTest, InlineCodeStandsInAPaddedBoxAndCopiesAsItsText) {
  MarkdownStyle style;
  style.baseFont = QApplication::font();
  style.baseColor = Qt::black;
  style.strongColor = Qt::black;
  style.codeBackground = QColor(0xEE, 0xEE, 0xEE);
  // Sixty wide letters are too much for a box that cannot break across lines, so this span must
  // stay ordinary text.
  const QString wide(60, u'w');
  const QString reply = QStringLiteral("run `yt-dlp -F` then `x``x` and `") + wide + QStringLiteral("`\n**done**");

  AssistantMarkdownText text(reply, style);
  QTextDocument& document = *text.document();
  // Three boxes for the short code spans; the wide one wraps as text on its background.
  EXPECT_EQ(document.toPlainText().count(QChar::ObjectReplacementCharacter), 3);
  EXPECT_TRUE(document.toPlainText().contains(wide));
  EXPECT_EQ(assistantDocumentText(document, 0, document.characterCount() - 1),
            QStringLiteral("run yt-dlp -F then xx and ") + wide + QStringLiteral("\ndone"));
  // Each box is its text with 8 pixels at the sides and 2 above and below.
  const int at = int(document.toPlainText().indexOf(QChar::ObjectReplacementCharacter));
  QTextCursor cursor(&document);
  // A text cursor reports the format of the character before it, so it has to stand one place
  // after the box.
  cursor.setPosition(at + 1);
  const QTextCharFormat box = cursor.charFormat();
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  ASSERT_NE(layout->handlerForObject(box.objectType()), nullptr);
  // Rebuilds the font that code is drawn in, monospace at 14 pixels, so that the expected size is
  // measured and not written as a number that depends on the machine.
  QFont code = box.font();
  code.setFamilies({QStringLiteral("monospace")});
  code.setPixelSize(14);
  const QFontMetrics metrics(code);
  QTextObjectInterface* handler = layout->handlerForObject(box.objectType());
  ASSERT_NE(handler, nullptr);
  const QSizeF size = handler->intrinsicSize(&document, at, box);
  // 16 is the 8 pixels on the left and on the right together. The text's advance may be a
  // fraction, hence the tolerance.
  EXPECT_NEAR(size.width(), QFontMetricsF(code).horizontalAdvance(QStringLiteral("yt-dlp -F")) + 16, 0.01);
  // 4 is the 2 pixels above and below together; font metrics in whole pixels allow an exact
  // comparison.
  EXPECT_EQ(size.height(), metrics.ascent() + metrics.descent() + 4);

  // A selection copies the code, not the boxes' stand-in characters.
  QApplication::clipboard()->clear();
  text.selectAll();
  text.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("run yt-dlp -F then xx and ") + wide + QStringLiteral("\ndone"));
}

// Levels run from 0 to 1 as a look eases in. The test waits for the end values and also checks
// that a look which is already in force when the view opens starts at 1.
TEST_F(AssistantScreenTest, TheHistoryCardsAndChipsAndTheQuickCardsEaseIntoTheirLooks) {
  backend_.setData("/assistant/sessions", ordered_json::array({
                                              {{"id", "k1"}, {"title", "one"}, {"status", "active"}, {"updated_at", "2026-12-31T10:00:00Z"}},
                                              {{"id", "k2"}, {"title", "two"}, {"status", "active"}, {"updated_at", "2026-12-31T09:00:00Z"}},
                                          }));
  // Chosen before the screen opens, so the history later starts with a card that is already
  // selected.
  providers_->setSelectedHistorySession(QStringLiteral("k2"));
  AssistantScreen& screen = openScreen();
  auto* quick = screen.content()->findChild<QuickActionChips*>();
  ASSERT_NE(quick, nullptr);
  auto* card = quick->findChild<QToolButton*>(QStringLiteral("quick-extract-audio"));
  // Taken before the hover, to show that the bolder label does not widen the card.
  const int width = card->width();
  QEvent enter(QEvent::Enter);
  // The event is sent straight to the card, so the result does not depend on where the pointer is.
  QApplication::sendEvent(card, &enter);
  ASSERT_TRUE(waitFor([&] { return quick->hoverLevel(card->objectName()) == 1.0; }));
  EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("font-weight: 600"))) << card->styleSheet().toStdString();
  // The bolder label fits the card as it was placed.
  EXPECT_EQ(card->width(), width);
  // The size hint is read with the bold style in force, so the label is not clipped.
  EXPECT_GE(card->width(), card->sizeHint().width());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(card, &leave);
  ASSERT_TRUE(waitFor([&] { return quick->hoverLevel(card->objectName()) == 0.0; }));
  EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("font-weight: 400")));

  shown<QToolButton>("assistant-history")->click();
  auto* history = screen.content()->findChild<HistoryPanel*>();
  ASSERT_TRUE(waitFor([&] { return history->listState() == HistoryPanel::ListState::list; }));
  // The look as it stands shows at once: the kept selection and filter.
  EXPECT_EQ(history->cardSelectionLevel(QStringLiteral("k2")), 1.0);
  EXPECT_EQ(history->chipSelectionLevel(0), 1.0);
  shown<QToolButton>("assistant-filter-active")->click();
  // The two chips ease in opposite directions, so both must have arrived before the style is read.
  ASSERT_TRUE(waitFor([&] { return history->chipSelectionLevel(1) == 1.0 && history->chipSelectionLevel(0) == 0.0; }));
  EXPECT_TRUE(shown<QToolButton>("assistant-filter-active")->styleSheet().contains(QStringLiteral("font-weight: 600")));

  QListView* list = history->list();
  // Row 0 is a band's heading, so the first card is row 1; the id check below confirms it.
  const QRect first = list->visualRect(history->model()->index(1));
  ASSERT_EQ(history->model()->index(1).data(HistoryListModel::kIdRole).toString(), QStringLiteral("k1"));
  QTest::mouseMove(list->viewport(), first.center());
  ASSERT_TRUE(waitFor([&] { return history->cardHoverLevel(QStringLiteral("k1")) == 1.0; }));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
  // A click moves the selection: the new card eases to 1 and the earlier one back to 0.
  ASSERT_TRUE(waitFor([&] {
    return history->cardSelectionLevel(QStringLiteral("k1")) == 1.0 && history->cardSelectionLevel(QStringLiteral("k2")) == 0.0;
  }));
  // The heading is no card, so moving the pointer there ends the hover without starting another.
  QTest::mouseMove(list->viewport(), list->visualRect(history->model()->index(0)).center());
  ASSERT_TRUE(waitFor([&] { return history->cardHoverLevel(QStringLiteral("k1")) == 0.0; }));
}

// Takes one chat through the width at which the side panel appears, then through an escalation
// with a blank subject, a failed request and a good one. The badge at the end depends on the
// session being fetched again.
TEST_F(AssistantScreenTest, TheContextPanelShowsFrom980PixelsAndTheEscalationSendsTheTrimmedSubjectOnce) {
  backend_.setData("/assistant/sessions/s2", sessionJson("s2", "active", ordered_json::array({chatMessage("m1", "user", "hi")}), ""));
  providers_->setActiveAiChat(QStringLiteral("s2"));
  providers_->setAssistantViewMode(AssistantViewMode::chat);
  AssistantScreen& screen = openScreen();
  ASSERT_TRUE(waitFor([&] { return shown<QToolButton>("assistant-escalate") != nullptr; }));
  // An empty title shows the chat's name.
  EXPECT_EQ(screen.topBar()->titleText(), QStringLiteral("Chat"));
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("assistant"));
  QDir().mkpath(folder);
  // One pixel on each side of the limit: at 979 there must be no panel, at 980 there must be one.
  for (const int width : {979, 980}) {
    assistantHostWindow().resize(width, 700);
    ASSERT_TRUE(waitFor([&] { return screen.width() == width && (screen.contextPanel() != nullptr) == (width >= 980); })) << width;
    screen.grab().save(QDir(folder).filePath(QStringLiteral("chat-%1.png").arg(width)));
  }
  ASSERT_TRUE(waitFor([&] { return shown<QPushButton>("assistant-context-escalate") != nullptr; }));
  // The card's description keeps to two lines, the second cut with an ellipsis, and shows whole.
  auto* description = shown<QLabel>("assistant-context-escalate-description");
  ASSERT_NE(description, nullptr);
  ASSERT_TRUE(waitFor([&] { return description->text().contains(QChar(0x2026)); })) << description->text().toStdString();
  // One line break means two lines.
  EXPECT_EQ(description->text().count(QLatin1Char('\n')), 1);
  // The label must be at least as high as its text needs at this width, or the second line would
  // be cut off.
  EXPECT_GE(description->height(), description->heightForWidth(description->width()));

  shown<QToolButton>("assistant-escalate")->click();
  EscalationDialog* dialog = nullptr;
  // The dialog is a child of the host window, so it is looked for there and not in the screen. The
  // condition stores the pointer as it searches and is met only once the dialog is visible.
  ASSERT_TRUE(waitFor([&] { return (dialog = assistantHostWindow().findChild<EscalationDialog*>()) && dialog->isVisible(); }));
  // A blank subject sends nothing.
  QTest::keyClicks(dialog->subjectField(), QStringLiteral("   "));
  QTest::keyClick(dialog->subjectField(), Qt::Key_Return);
  EXPECT_FALSE(dialog->isEscalating());
  EXPECT_EQ(backend_.requestCount("/assistant/sessions/s2/escalate"), 0);
  // A failure keeps the subject as typed.
  backend_.script("/assistant/sessions/s2/escalate", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  dialog->subjectField()->setText(QStringLiteral("  It stops at 50%  "));
  // Created before the key press, so it sees the end of the failing request.
  QSignalSpy finished(dialog, &EscalationDialog::escalateFinished);
  QTest::keyClick(dialog->subjectField(), Qt::Key_Return);
  ASSERT_TRUE(finished.wait(20000));
  // The spaces are still there: trimming applies to what is sent, not to the field.
  EXPECT_EQ(dialog->subjectField()->text(), QStringLiteral("  It stops at 50%  "));
  EXPECT_TRUE(dialog->isVisible());

  app::testing::HttpBehavior slow = LoopbackBackend::success(ordered_json::parse(R"({"session": {"id": "s2", "device_id": "d"}, "ticket_id": "T-9"})"));
  // Long enough for the second Return below to fall into the running request.
  slow.delay = 400ms;
  backend_.script("/assistant/sessions/s2/escalate", slow);
  // The session turns to escalated on the server before the request is sent, so the fetch after
  // the answer finds the new status.
  backend_.setData("/assistant/sessions/s2", sessionJson("s2", "escalated", ordered_json::array({chatMessage("m1", "user", "hi")}), ""));
  // The dialog may be deleted when it closes. This pointer then turns null, where the plain one
  // would be left dangling.
  QPointer<EscalationDialog> open(dialog);
  QTest::keyClick(dialog->subjectField(), Qt::Key_Return);
  QTest::keyClick(dialog->subjectField(), Qt::Key_Return);
  EXPECT_TRUE(dialog->isEscalating());
  ASSERT_TRUE(waitFor([&] { return !open || !open->isVisible(); }));
  // The failed request and the good one make two; the repeated Return added none.
  EXPECT_EQ(backend_.requestCount("/assistant/sessions/s2/escalate"), 2);
  EXPECT_EQ(backend_.bodiesOf("/assistant/sessions/s2/escalate").back(), (ordered_json{{"subject", "It stops at 50%"}}));
  // The ticket is watched for the team's reply, and the session turns to escalated.
  EXPECT_TRUE(support::TicketPollService::readCursors(*preferences_).contains(QStringLiteral("T-9")));
  ASSERT_TRUE(waitFor([&] { return shown<QLabel>("assistant-escalated-badge") != nullptr; }));
  // An escalated session cannot be escalated again, so the button gives way to the badge, and
  // likewise in the side panel.
  EXPECT_EQ(shown<QToolButton>("assistant-escalate"), nullptr);
  ASSERT_TRUE(waitFor([&] { return shown<QWidget>("assistant-context-escalated") != nullptr; }));
  EXPECT_EQ(shown<QPushButton>("assistant-context-escalate"), nullptr);
}

// The road past the escalation: the ticket it made is watched, and once the team writes on it the
// ticket poll raises its in-app notice and its desktop notice (a stand-in notification server).
TEST_F(AssistantScreenTest, ATeamReplyOnTheTicketAnEscalationMadeRaisesThePollsNotification) {
  app::testing::StandInNotificationServer server;
  ASSERT_TRUE(server.registered());
  desktop::NotificationCenterService center(preferences_);
  desktop::NotificationService::Options options;
  options.callLimit = 2s;
  desktop::NotificationService notifications(options);
  app::testing::awaitTask(notifications.initialize(nullptr));

  backend_.setData("/assistant/sessions/s6", sessionJson("s6", "active", ordered_json::array({chatMessage("m1", "user", "hi")})));
  providers_->setActiveAiChat(QStringLiteral("s6"));
  providers_->setAssistantViewMode(AssistantViewMode::chat);
  openScreen();
  ASSERT_TRUE(waitFor([&] { return shown<QToolButton>("assistant-escalate") != nullptr; }));
  shown<QToolButton>("assistant-escalate")->click();
  EscalationDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = assistantHostWindow().findChild<EscalationDialog*>()) && dialog->isVisible(); }));
  backend_.script("/assistant/sessions/s6/escalate",
                  LoopbackBackend::success(ordered_json::parse(R"({"session": {"id": "s6", "device_id": "d"}, "ticket_id": "T-31"})")));
  backend_.setData("/assistant/sessions/s6", sessionJson("s6", "escalated", ordered_json::array({chatMessage("m1", "user", "hi")})));
  QPointer<EscalationDialog> open(dialog);
  QTest::keyClicks(dialog->subjectField(), QStringLiteral("Stuck at 50%"));
  QTest::keyClick(dialog->subjectField(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !open || !open->isVisible(); }));
  // Waits for the ticket to be stored as watched, since the poll further down has nothing else
  // that makes it ask.
  ASSERT_TRUE(waitFor([&] { return support::TicketPollService::readCursors(*preferences_).contains(QStringLiteral("T-31")); }));

  const auto ticketJson = [](ordered_json messages) {
    return ordered_json{{"id", "T-31"}, {"device_id", "d"}, {"subject", "Stuck at 50%"}, {"category", "technical"},
                        {"status", "open"}, {"messages", std::move(messages)}};
  };
  // The sender type tells whose words a message holds: "device" is the user, "admin" the team.
  const auto ticketMessage = [](const char* id, const char* sender) {
    return ordered_json{{"id", id}, {"sender_type", sender}, {"content", "text"}, {"created_at", "2026-12-31T11:00:00Z"}};
  };
  // The ticket list carries no messages; these come from the ticket's own route, which the poll
  // has to ask as well.
  backend_.setData("/tickets", ordered_json::array({{{"id", "T-31"}, {"subject", "Stuck at 50%"}, {"category", "technical"},
                                                     {"status", "open"}, {"updated_at", "2026-12-31T11:00:00Z"}}}));
  backend_.setData("/tickets/T-31", ticketJson(ordered_json::array({ticketMessage("t1", "device")})));
  int newReplies = 0;
  support::TicketPollService::Dependencies deps;
  deps.backend = service_;
  deps.preferences = preferences_;
  deps.center = &center;
  deps.notifications = &notifications;
  deps.systemNotificationsEnabled = [] { return true; };
  deps.onNotificationClick = [](const QString&) {};
  // No conversation of the team's panel: the watched ticket alone makes the poll ask.
  deps.conversationExists = [] { return false; };
  deps.onNewReplies = [&] { ++newReplies; };
  // The test runs each poll by hand and waits for it, so the notices can be counted between the
  // two.
  support::TicketPollService poll(std::move(deps));
  // Picks out ticket replies, so a notice of another type in the center would not upset the count.
  const auto replyNotices = [&] {
    QList<desktop::AppNotification> found;
    for (const desktop::AppNotification& one : center.notifications()) {
      if (one.type == desktop::AppNotificationType::ticketReply) found.append(one);
    }
    return found;
  };

  // Only the user's own words on the ticket: nothing to tell.
  app::testing::awaitTask(poll.poll());
  // Shows that the ticket was really asked about. A poll that did nothing would pass the two
  // checks after this one as well.
  EXPECT_EQ(backend_.requestCount("/tickets/T-31"), 1);
  EXPECT_TRUE(replyNotices().isEmpty());
  EXPECT_EQ(newReplies, 0);

  // The team answers: one in-app notice for that ticket and one desktop notice.
  backend_.setData("/tickets/T-31", ticketJson(ordered_json::array({ticketMessage("t1", "device"), ticketMessage("t2", "admin")})));
  app::testing::awaitTask(poll.poll());
  const QList<desktop::AppNotification> notices = replyNotices();
  ASSERT_EQ(notices.size(), 1);
  // The notice carries the ticket id, by which it can be traced to its ticket.
  EXPECT_EQ(notices.front().metadata, (std::map<QString, QString>{{"ticketId", "T-31"}}));
  EXPECT_EQ(newReplies, 1);
  // The cursor now stands at the team's message t2, the last one read.
  EXPECT_EQ(*support::TicketPollService::readCursors(*preferences_).value(QStringLiteral("T-31")), QStringLiteral("t2"));
  // The desktop notice reaches the server in its own time, so it is waited for, unlike the in-app
  // one.
  ASSERT_TRUE(waitFor([&] { return server.notices().size() == 1; }));
  EXPECT_EQ(server.notices().front().first, notices.front().shownTitle());
}

// Closing the dialog must not cancel the request. The session has to show as escalated although
// the dialog that asked for it is gone.
TEST_F(AssistantScreenTest, APressOutsideClosesTheEscalationAndARunningRequestStillCompletes) {
  backend_.setData("/assistant/sessions/s4", sessionJson("s4", "active", ordered_json::array({chatMessage("m1", "user", "hi")})));
  providers_->setActiveAiChat(QStringLiteral("s4"));
  providers_->setAssistantViewMode(AssistantViewMode::chat);
  AssistantScreen& screen = openScreen();
  ASSERT_TRUE(waitFor([&] { return shown<QPushButton>("assistant-context-escalate") != nullptr; }));
  shown<QPushButton>("assistant-context-escalate")->click();
  EscalationDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = assistantHostWindow().findChild<EscalationDialog*>()) && dialog->isVisible(); }));
  // The answer has no ticket id on purpose, so there is a session to refresh but no ticket to
  // watch.
  app::testing::HttpBehavior slow = LoopbackBackend::success(ordered_json::parse(R"({"session": {"id": "s4", "device_id": "d"}})"));
  // Keeps the request running while the dialog is closed; the assertion further down makes sure it
  // really was running.
  slow.delay = 600ms;
  backend_.script("/assistant/sessions/s4/escalate", slow);
  backend_.setData("/assistant/sessions/s4", sessionJson("s4", "escalated", ordered_json::array({chatMessage("m1", "user", "hi")})));
  dialog->subjectField()->setText(QStringLiteral("help"));
  QTest::keyClick(dialog->subjectField(), Qt::Key_Return);
  ASSERT_TRUE(dialog->isEscalating());
  QPointer<EscalationDialog> open(dialog);
  // The point lies on the top bar, outside the dialog.
  QTest::mouseClick(screen.topBar(), Qt::LeftButton, {}, QPoint(300, 20));
  // Waits for the dialog to be deleted, not just hidden, so what follows cannot depend on it.
  ASSERT_TRUE(waitFor([&] { return !open; }));
  // The answer without a ticket id still refreshes the session: the badge comes.
  ASSERT_TRUE(waitFor([&] { return shown<QLabel>("assistant-escalated-badge") != nullptr; }));
  // Without a ticket id nothing is stored to watch, so the cursors stay empty.
  EXPECT_TRUE(support::TicketPollService::readCursors(*preferences_).isEmpty());
}

TEST_F(AssistantScreenTest, TheHistoryBandsSearchesFiltersAndOpensASessionOnDoubleClick) {
  const QDateTime midnight(QDate(2026, 12, 31), QTime(0, 0));
  const auto iso = [](const QDateTime& moment) { return moment.toUTC().toString(Qt::ISODate).toStdString(); };
  // One session for each band: a minute after midnight is today, midnight itself yesterday, six
  // days before that this week, and a time that cannot be read is older. The last one also has no
  // status and a title with markup in it.
  backend_.setData("/assistant/sessions", ordered_json::array({
                                              {{"id", "h1"}, {"title", "Best FORMAT"}, {"status", "active"}, {"updated_at", iso(midnight.addSecs(60))}},
                                              {{"id", "h2"}, {"title", "sent"}, {"status", "escalated"}, {"updated_at", iso(midnight)}},
                                              {{"id", "h3"}, {"title", "week"}, {"status", "archived"}, {"updated_at", iso(midnight.addSecs(-6 * 86400))}},
                                              {{"id", "h4"}, {"title", "<b>old</b>"}, {"updated_at", "garbage"}},
                                          }));
  backend_.setData("/assistant/sessions/h1", sessionJson("h1", "active", ordered_json::array({chatMessage("m1", "user", "formats?")}), "Best FORMAT"));
  // A failed first fetch offers a retry, and nothing retries by itself.
  backend_.script("/assistant/sessions", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  AssistantScreen& screen = openScreen();
  shown<QToolButton>("assistant-history")->click();
  ASSERT_EQ(screen.contentKey(), QStringLiteral("history"));
  auto* history = screen.content()->findChild<HistoryPanel*>();
  EXPECT_EQ(history->listState(), HistoryPanel::ListState::loading);
  ASSERT_TRUE(waitFor([&] { return history->listState() == HistoryPanel::ListState::failed; }));
  // Still one request after the failure, so the list did not ask again on its own.
  EXPECT_EQ(backend_.requestCount("/assistant/sessions"), 1);
  QPushButton* retry = nullptr;
  // The button is found by its label among the visible ones.
  for (QPushButton* button : history->findChildren<QPushButton*>()) {
    if (button->isVisible() && button->text() == QStringLiteral("Try again")) retry = button;
  }
  ASSERT_NE(retry, nullptr);
  retry->click();
  // The scripted error was used up by the first fetch, so the retry gets the standing list.
  ASSERT_TRUE(waitFor([&] { return history->listState() == HistoryPanel::ListState::list; }));
  const auto rows = [&] {
    QStringList texts;
    for (int row = 0; row < history->model()->rowCount(); ++row) texts.append(history->model()->index(row).data().toString());
    return texts;
  };
  // Headings and cards are rows of the same model, which is why the index of a card depends on the
  // headings above it.
  EXPECT_EQ(rows(), (QStringList{"Today", "Best FORMAT", "Yesterday", "sent", "This week", "week", "Older", "<b>old</b>"}));
  QTest::keyClicks(history->searchField(), QStringLiteral("format"));
  // The search ignores case, and the headings of bands without a match disappear with their cards.
  EXPECT_EQ(rows(), (QStringList{"Today", "Best FORMAT"}));
  // The query and the filter work together, so the query is cleared before the filter is tested
  // alone.
  history->searchField()->clear();
  shown<QToolButton>("assistant-filter-escalated")->click();
  EXPECT_EQ(rows(), (QStringList{"Yesterday", "sent"}));
  // Back to the full list, so that row 1 is the card of "h1" again.
  shown<QToolButton>("assistant-filter-all")->click();

  // A click selects and reads the session in the pane; a double click opens it.
  QListView* list = history->list();
  // Used for the single and the double click alike, as the list does not change in between.
  const QRect card = list->visualRect(history->model()->index(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, card.center());
  EXPECT_EQ(providers_->selectedHistorySessionProvider(), QStringLiteral("h1"));
  EXPECT_EQ(screen.contentKey(), QStringLiteral("history"));
  ASSERT_TRUE(waitFor([&] { return history->findChild<QLabel*>(QStringLiteral("assistant-reading-title")) != nullptr; }));
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("assistant"));
  QDir().mkpath(folder);
  // The picture is taken after the fade, so it shows the finished view and not two views mixed.
  ASSERT_TRUE(waitFaded());
  screen.grab().save(QDir(folder).filePath(QStringLiteral("history.png")));
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, card.center());
  ASSERT_TRUE(waitFor([&] { return screen.contentKey() == QStringLiteral("chat_h1"); }));
  // Back returns to the welcome view and clears the chat.
  screen.topBar()->findChild<QToolButton*>(QStringLiteral("assistant-back"))->click();
  EXPECT_EQ(screen.contentKey(), QStringLiteral("welcome"));
  EXPECT_FALSE(providers_->activeAiChatProvider());
  // The search and filter outlive the view.
  EXPECT_EQ(providers_->assistantHistoryFilterProvider(), AssistantHistoryFilter::all);
}

TEST_F(AssistantScreenTest, TheChatViewWithoutAChatFallsBackToTheWelcomeAndTheViewsDrawInBothThemesAndDirections) {
  providers_->setAssistantViewMode(AssistantViewMode::chat);
  AssistantScreen& screen = openScreen();
  // There is no content at first: the fallback to the welcome view comes a little later, through
  // the event loop, and not while the screen is being built.
  EXPECT_TRUE(screen.contentKey().isEmpty());
  ASSERT_TRUE(waitFor([&] { return screen.contentKey() == QStringLiteral("welcome"); }));

  backend_.setData("/assistant/sessions/s3",
                   sessionJson("s3", "active",
                               ordered_json::array({chatMessage("m1", "user", QStringLiteral("How do I get **the best** quality?")),
                                                    chatMessage("m2", "assistant", kReply + QStringLiteral("\n```\nyt-dlp -f best\n```"))})));
  backend_.setData("/assistant/sessions", ordered_json::array({{{"id", "s3"}, {"title", "Formats"}, {"updated_at", "2026-12-31T10:00:00Z"}}}));
  theme::AppThemeController controller(core::BrandConfig::current().brand(), nullptr);
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("assistant"));
  QDir().mkpath(folder);
  // Two themes, two directions and three views give twelve pictures, each under a name made from
  // the view and the look.
  for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
    controller.setThemeMode(mode);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      QApplication::setLayoutDirection(direction);
      const QString look = QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                           QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
      for (const AssistantViewMode view : {AssistantViewMode::welcome, AssistantViewMode::chat, AssistantViewMode::history}) {
        // The other views are opened without an active chat, so none is carried over from the pass
        // before.
        providers_->setActiveAiChat(view == AssistantViewMode::chat ? std::optional<QString>(QStringLiteral("s3")) : std::nullopt);
        providers_->setAssistantViewMode(view);
        // Opened after the chat and the view mode are set, so it starts in the wanted view.
        AssistantScreen& drawn = openScreen();
        // 1100 is above the 980 pixels from which the side panel is shown, so the chat's picture
        // includes it.
        assistantHostWindow().resize(view == AssistantViewMode::chat ? 1100 : 980, 700);
        if (view == AssistantViewMode::chat) {
          ASSERT_TRUE(waitFor([&] { return chat() && chat()->state() == AiChatView::State::list; }));
          // The panel beside the chat has its own fetch of the session.
          ASSERT_TRUE(waitFor([&] {
            return drawn.contextPanel() && drawn.contextPanel()->findChild<QPushButton*>(QStringLiteral("assistant-context-escalate"));
          }));
        } else if (view == AssistantViewMode::history) {
          auto* history = drawn.content()->findChild<HistoryPanel*>();
          ASSERT_TRUE(waitFor([&] { return history->listState() == HistoryPanel::ListState::list; }));
        }
        ASSERT_TRUE(waitFaded());
        const char* name = view == AssistantViewMode::welcome ? "welcome" : view == AssistantViewMode::chat ? "chat" : "history";
        drawn.grab().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(QString::fromLatin1(name), look)));
      }
    }
  }
  // Direction and theme outlast this test's screens, so both are set back for the tests that
  // follow.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  controller.setThemeMode(theme::ThemeModeChoice::light);
}

TEST_F(AssistantScreenTest, TheChatFieldGrowsToThreeLinesAndShowsItsScrollBarOnlyThen) {
  backend_.setData("/assistant/sessions/s3",
                   sessionJson("s3", "active", ordered_json::array({chatMessage("m1", "user", QStringLiteral("Hello"))})));
  providers_->setActiveAiChat(QStringLiteral("s3"));
  providers_->setAssistantViewMode(AssistantViewMode::chat);
  openScreen();
  ASSERT_TRUE(waitFor([&] { return chat() && chat()->state() == AiChatView::State::list; }));
  auto* field = chat()->findChild<QPlainTextEdit*>(QStringLiteral("ai-chat-input"));
  ASSERT_NE(field, nullptr);
  // What the field settles on for a given text: its height and whether it may show a scroll bar.
  struct Fit {
    int height;
    Qt::ScrollBarPolicy bar;
  };
  const auto fitFor = [&](const QString& text) {
    field->setPlainText(text);
    // The field fixes its height through equal minimum and maximum heights. The layout applies
    // them a little later, so the real height is waited for.
    EXPECT_TRUE(waitFor([&] { return field->height() == field->minimumHeight(); }));
    EXPECT_EQ(field->minimumHeight(), field->maximumHeight());
    return Fit{field->height(), field->verticalScrollBarPolicy()};
  };
  const Fit one = fitFor(QStringLiteral("one"));
  const Fit two = fitFor(QStringLiteral("one\ntwo"));
  const Fit three = fitFor(QStringLiteral("one\ntwo\nthree"));
  const Fit six = fitFor(QStringLiteral("1\n2\n3\n4\n5\n6"));
  EXPECT_GE(one.height, 40);
  EXPECT_GT(two.height, one.height);
  EXPECT_GT(three.height, two.height);
  // The height stops growing at three lines; from there on the text scrolls.
  EXPECT_EQ(six.height, three.height);
  EXPECT_EQ(one.bar, Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(two.bar, Qt::ScrollBarAlwaysOff);
  // The bar is allowed from the third line, where the field has reached its full height, and not
  // from the fourth.
  EXPECT_EQ(three.bar, Qt::ScrollBarAsNeeded);
  EXPECT_EQ(six.bar, Qt::ScrollBarAsNeeded);
  const Fit cleared = fitFor(QString());
  // An emptied field shrinks back to the height of one line and hides its bar again.
  EXPECT_EQ(cleared.height, one.height);
  EXPECT_EQ(cleared.bar, Qt::ScrollBarAlwaysOff);
}

TEST_F(AssistantScreenTest, TheScreenAndTheDialogSwitchLanguageLive) {
  // Functions and not finished widgets, so that the check can make a fresh one whenever it needs
  // it.
  const std::function<QWidget*()> opens[] = {
      [this]() -> QWidget* {
        AssistantScreen::Dependencies deps;
        deps.providers = providers_.get();
        // An hour in the afternoon, fixed so that the greeting cannot change between two widgets
        // that are compared.
        deps.localHour = [] { return 15; };
        return new AssistantScreen(std::move(deps));
      },
      [this]() -> QWidget* { return new EscalationDialog(QStringLiteral("s1"), EscalationDialog::Dependencies{service_, nullptr}, {}); },
  };
  for (const std::function<QWidget*()>& open : opens) {
    const QStringList differences = app::testing::liveSwitchDifferences(open);
    // Each entry names something that differed after the switch, so the list printed on a failure
    // shows what did not follow the language.
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
  }
}

}  // namespace
}  // namespace app::assistant
