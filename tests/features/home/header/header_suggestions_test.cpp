/*
 * Checks the rows offered under the header's search field, first through the plain function that
 * builds them from state, recent searches and typed text, then through the panel in a shown
 * window. In the panel tests keystrokes go into a line edit, the notifier gets its answers from a
 * scripted coroutine, and the panel lists either those or matching recent searches. A test fills
 * the script before typing, because the lookup reads it while the event loop runs. Downloads and
 * submits are recorded in two separate lists, so a picked row can be told apart from plain words
 * sent with Enter.
 */
#include "features/home/header/header_suggestions.h"

#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using app::testing::runFor;
using app::testing::runUntil;

// Shared between a test and the lookups it has started, so a change made here also reaches a
// lookup that is still waiting. Queries are matched exactly, case included.
struct PanelSuggestionScript {
  QHash<QString, QStringList> answers;
  QSet<QString> held;
  QStringList asked;
};

// Both parameters are taken by value so that the coroutine frame owns them: the caller's query and
// the lambda's copy of the script may be gone by the time a held lookup resumes.
QCoro::Task<core::Result<QStringList>> panelScriptedAnswer(std::shared_ptr<PanelSuggestionScript> script, QString query) {
  // Recorded before the wait, so a held query counts as asked even while it has no answer.
  script->asked.append(query);
  while (script->held.contains(query)) co_await QCoro::sleepFor(5ms);
  // A query with no scripted answer succeeds with an empty list; it is not an error.
  co_return core::Result<QStringList>::success(script->answers.value(query));
}

class FixedRecentSearches final : public HeaderRecentSearches {
 public:
  QStringList recentSearches() const override { return list; }
  // The list is stored before the signal goes out, so a slot that calls recentSearches() from
  // changed() reads the new entries.
  void set(QStringList next) {
    list = std::move(next);
    Q_EMIT changed();
  }
  QStringList list;
};

// Marks recent rows in the text itself, so one list comparison covers wording, order and where
// each row came from.
QStringList texts(const QList<HeaderSuggestionRow>& rows) {
  QStringList out;
  for (const HeaderSuggestionRow& row : rows) out.append(row.text + (row.recent ? QStringLiteral(" (recent)") : QString()));
  return out;
}

TEST(HeaderSuggestionRowsTest, OnlineRowsWinOverRecentOnesThatMatchAnywhereInAnyCase) {
  const QStringList recent{QStringLiteral("lofi beats"), QStringLiteral("old LOFI mix"), QStringLiteral("jazz"),
                           QStringLiteral("lofi 2"),     QStringLiteral("lofi 3"),       QStringLiteral("lofi 4"),
                           QStringLiteral("lofi 5")};
  HomeSearchSuggestionsState loading{QStringLiteral("LoFi"), {}, true, std::nullopt, true};
  // The typed text is trimmed and compared without case, so " LoFi " works as "lofi". Six of the
  // seven entries contain it ("jazz" does not), and the cap of five recent rows then drops "lofi
  // 5". The stored order and spelling are kept.
  EXPECT_EQ(texts(headerSuggestionRows(loading, recent, QStringLiteral(" LoFi "))),
            (QStringList{QStringLiteral("lofi beats (recent)"), QStringLiteral("old LOFI mix (recent)"),
                         QStringLiteral("lofi 2 (recent)"), QStringLiteral("lofi 3 (recent)"),
                         QStringLiteral("lofi 4 (recent)")}));
  // Blank text must give no rows; taken as an empty search string it would match every recent
  // entry.
  EXPECT_TRUE(headerSuggestionRows(loading, recent, QStringLiteral("  ")).isEmpty());

  HomeSearchSuggestionsState online = loading;
  // Twelve online rows, s0 to s11, are cut to the first eight, s0 to s7. None of them contains
  // "lofi", so online rows are taken as they come, and no recent row is mixed in.
  for (int i = 0; i < 12; ++i) online.suggestions.append(QStringLiteral("s%1").arg(i));
  const QList<HeaderSuggestionRow> rows = headerSuggestionRows(online, recent, QStringLiteral("lofi"));
  EXPECT_EQ(texts(rows), online.suggestions.mid(0, 8));
}

// A window with the field (in a box, as the header has it) and a button to take the focus away.
class HeaderSuggestionsPanelTest : public ::testing::Test {
 protected:
  // The notifier's lambda copies the script pointer, which works because script is declared, and
  // so constructed, before notifier. Failures here are EXPECT checks since the ASSERT macros
  // cannot be used in a constructor.
  HeaderSuggestionsPanelTest()
      : script(std::make_shared<PanelSuggestionScript>()),
        notifier([s = script](QString query) { return panelScriptedAnswer(s, std::move(query)); }) {
    window.resize(700, 600);
    auto* layout = new QVBoxLayout(&window);
    box = new QWidget(&window);
    box->setFixedHeight(64);
    auto* boxLayout = new QVBoxLayout(box);
    field = new QLineEdit(box);
    boxLayout->addWidget(field);
    layout->addWidget(box);
    other = new QPushButton(QStringLiteral("other"), &window);
    layout->addWidget(other);
    layout->addStretch(1);

    HeaderSuggestionsPanel::Actions actions;
    // Records the field's text at the moment of the call, so a picked word in downloads also
    // proves that the field was filled before the download was started.
    actions.onDownload = [this] { downloads.append(field->text()); };
    panel = std::make_unique<HeaderSuggestionsPanel>(field, box, &notifier, &recent, actions);
    panel->routeFieldKeys();
    QObject::connect(field, &QLineEdit::returnPressed, [this] { submitted.append(field->text()); });

    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Opening, closing and key handling depend on focus, so a test body begins only after the
    // field has had up to five seconds to get it.
    field->setFocus();
    EXPECT_TRUE(runUntil([this] { return field->hasFocus(); }, 5s));
  }

  void type(const QString& text) { QTest::keyClicks(field, text); }
  void key(Qt::Key k) { QTest::keyClick(field, k); }
  // The row count alone is not enough: recent rows can reach the same number while the lookup is
  // still running. Gives false after five seconds.
  bool listing(int rows) {
    return runUntil([&] { return panel->shownSuggestions().size() == rows && !notifier.state().isLoading; }, 5s);
  }

  std::shared_ptr<PanelSuggestionScript> script;
  HomeSearchSuggestionsNotifier notifier;
  FixedRecentSearches recent;
  QWidget window;
  QWidget* box = nullptr;
  QLineEdit* field = nullptr;
  QPushButton* other = nullptr;
  // Declared after notifier, recent and window, so it is destroyed before them; it was handed
  // pointers to all three or to widgets inside them.
  std::unique_ptr<HeaderSuggestionsPanel> panel;
  QStringList downloads;
  QStringList submitted;
};

TEST_F(HeaderSuggestionsPanelTest, OpensOnTheSecondCharacterWithALoadingLineThenListsTheAnswer) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats"), QStringLiteral("cars"), QStringLiteral("cake")};
  type(QStringLiteral("c"));
  EXPECT_FALSE(panel->isShown());
  type(QStringLiteral("a"));
  // Checked straight after the keystroke with no wait, so the panel has to open at once with its
  // loading line and not when the answer comes.
  ASSERT_TRUE(panel->isShown());
  ASSERT_TRUE(panel->overlay()->isVisible());
  EXPECT_TRUE(panel->loadingLine()->isVisible());
  EXPECT_EQ(panel->loadingLine()->accessibleName(), l10n::translate(QStringLiteral("common.loading")));
  EXPECT_FALSE(panel->list()->isVisible());

  ASSERT_TRUE(listing(3));
  EXPECT_EQ(panel->shownSuggestions(), script->answers.value(QStringLiteral("ca")));
  EXPECT_FALSE(panel->loadingLine()->isVisible());
  EXPECT_TRUE(panel->list()->isVisible());
  EXPECT_EQ(panel->list()->accessibleName(), l10n::translate(QStringLiteral("youtubeSearch.suggestions")));

  // Under the box, as wide as it, 6 below its bottom edge.
  const QPoint boxTopLeft = box->mapTo(&window, QPoint(0, 0));
  // The box is fixed at 64 high, so the overlay starts 70 below the top of the box.
  EXPECT_EQ(panel->overlay()->geometry().topLeft(), boxTopLeft + QPoint(0, box->height() + 6));
  EXPECT_EQ(panel->overlay()->width(), box->width());
  EXPECT_LE(panel->overlay()->height(), HeaderSuggestionsPanel::kMaxHeight);
  EXPECT_TRUE(field->hasFocus());
}

TEST_F(HeaderSuggestionsPanelTest, ArrowsWrapRoundAndEnterPicksAndStarts) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats"), QStringLiteral("cars"), QStringLiteral("cake")};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(3));
  key(Qt::Key_Up);
  EXPECT_EQ(panel->highlightedSuggestion(), 2) << "up from none is the last row";
  key(Qt::Key_Down);
  EXPECT_EQ(panel->highlightedSuggestion(), 0) << "down from the last row is the first";
  // From row 0, two steps down reach row 2 and one step up comes back to row 1, "cars".
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Up);
  EXPECT_EQ(panel->highlightedSuggestion(), 1);
  EXPECT_EQ(field->cursorPosition(), 2) << "the arrows never reached the field";

  key(Qt::Key_Return);
  EXPECT_EQ(field->text(), QStringLiteral("cars"));
  EXPECT_EQ(field->cursorPosition(), 4);
  EXPECT_FALSE(panel->isShown());
  EXPECT_FALSE(panel->overlay()->isVisible());
  // Compared as a whole with a default state, so no query, rows or flags may be left over after a
  // pick.
  EXPECT_EQ(notifier.state(), HomeSearchSuggestionsState{});
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(downloads, QStringList{QStringLiteral("cars")});
  EXPECT_TRUE(submitted.isEmpty()) << "a picked row is not also a submit";
}

TEST_F(HeaderSuggestionsPanelTest, EnterWithoutHighlightSubmitsTheTypedWords) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats")};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(1));
  // A list is showing but no arrow was pressed, so no row is highlighted and Enter has to reach
  // the field, which then emits returnPressed.
  key(Qt::Key_Return);
  EXPECT_EQ(submitted, QStringList{QStringLiteral("ca")});
  EXPECT_TRUE(downloads.isEmpty());
}

TEST_F(HeaderSuggestionsPanelTest, EscapeClosesKeepingTextAndFocusAndTheNextCharacterReopens) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats")};
  script->answers[QStringLiteral("cat")] = {QStringLiteral("cats"), QStringLiteral("catalog")};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(1));
  key(Qt::Key_Escape);
  EXPECT_FALSE(panel->isShown());
  EXPECT_EQ(field->text(), QStringLiteral("ca"));
  EXPECT_TRUE(field->hasFocus());
  // With no panel, Escape and the arrows are the field's again.
  EXPECT_FALSE(panel->handleSuggestionKeyEvent(nullptr));
  type(QStringLiteral("t"));
  EXPECT_TRUE(panel->isShown());
  EXPECT_TRUE(listing(2));
}

TEST_F(HeaderSuggestionsPanelTest, ALinkClosesThePanelAndClearsTheSuggestions) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats")};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(1));
  // setText() emits textChanged but not textEdited, so the panel must also react to text that was
  // not typed.
  field->setText(QStringLiteral("https://vimeo.com/1"));
  EXPECT_FALSE(panel->isShown());
  EXPECT_EQ(notifier.state().suggestions, QStringList());
  EXPECT_FALSE(notifier.state().isOnlineQuery);
}

TEST_F(HeaderSuggestionsPanelTest, RecentSearchesShowUntilOnlineRowsArriveAndTheHighlightIsClamped) {
  recent.set({QStringLiteral("best cats"), QStringLiteral("CAT facts"), QStringLiteral("dogs"), QStringLiteral("cat toys")});
  // Holding the query before it is typed keeps the lookup pending, so the rows seen next can only
  // be recent searches. "dogs" is left out because it does not contain "cat".
  script->held.insert(QStringLiteral("cat"));
  script->answers[QStringLiteral("cat")] = {QStringLiteral("cat videos")};
  type(QStringLiteral("cat"));
  ASSERT_TRUE(panel->isShown());
  EXPECT_EQ(panel->shownSuggestions(),
            (QStringList{QStringLiteral("best cats"), QStringLiteral("CAT facts"), QStringLiteral("cat toys")}));
  EXPECT_EQ(panel->list()->accessibleName(), l10n::translate(QStringLiteral("youtubeSearch.recentSearches")));
  key(Qt::Key_Up);
  EXPECT_EQ(panel->highlightedSuggestion(), 2);

  // The waiting lookup looks at this set again every 5 ms, so clearing it lets the answer through.
  script->held.clear();
  ASSERT_TRUE(listing(1));
  EXPECT_EQ(panel->shownSuggestions(), QStringList{QStringLiteral("cat videos")});
  // The highlight was on row 2 of three; with a single row left it is pulled back to row 0 and
  // does not point past the end.
  EXPECT_EQ(panel->highlightedSuggestion(), 0);
  EXPECT_EQ(panel->list()->accessibleName(), l10n::translate(QStringLiteral("youtubeSearch.suggestions")));
}

TEST_F(HeaderSuggestionsPanelTest, WhileBusyThePanelNeitherOpensNorPicks) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats")};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(1));
  // Going busy closes a panel that is already open, besides keeping a new one from opening.
  panel->setBusy(true);
  EXPECT_FALSE(panel->isShown());
  type(QStringLiteral("t"));
  EXPECT_FALSE(panel->isShown());
  // Called directly to show that the pick itself is refused while busy, not just hidden along with
  // the list.
  panel->selectSuggestion(QStringLiteral("cats"));
  EXPECT_EQ(field->text(), QStringLiteral("cat"));
  EXPECT_TRUE(downloads.isEmpty());

  panel->setBusy(false);
  type(QStringLiteral("s"));
  EXPECT_TRUE(panel->isShown());
}

TEST_F(HeaderSuggestionsPanelTest, PointerHighlightsAndAClickPicks) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats"), QStringLiteral("cars")};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(2));
  QListView* list = panel->list();
  // visualRect() is in viewport coordinates, which is why the move and the click below go to the
  // viewport and not to the list.
  const QRect second = list->visualRect(list->model()->index(1, 0));
  QTest::mouseMove(list->viewport(), second.center());
  EXPECT_TRUE(runUntil([&] { return panel->highlightedSuggestion() == 1; }, 2s));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(downloads, QStringList{QStringLiteral("cars")});
  EXPECT_FALSE(panel->isShown());
}

TEST_F(HeaderSuggestionsPanelTest, LosingFocusClosesThePanelAfterAShortGrace) {
  script->answers[QStringLiteral("ca")] = {QStringLiteral("cats")};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(1));
  other->setFocus();
  EXPECT_TRUE(panel->isShown()) << "a click on a row must still land";
  // Five seconds is the limit for the wait, not the length of the grace period.
  EXPECT_TRUE(runUntil([&] { return !panel->isShown(); }, 5s));
  field->setFocus();
  EXPECT_TRUE(runUntil([&] { return panel->isShown(); }, 5s)) << "focus back on the words opens it again";
}

TEST_F(HeaderSuggestionsPanelTest, HostileSuggestionsStayOnOneRow) {
  QString nasty = QStringLiteral("\u202Eevil\nline");
  nasty.append(QChar(u'\0'));
  // One suggestion carries a direction override, a line break and a null character, the other is
  // 5000 characters long. Equal row heights show that the line break adds no second line, and the
  // width check that the long text does not stretch the overlay.
  script->answers[QStringLiteral("ca")] = {nasty, QString(5000, u'x')};
  type(QStringLiteral("ca"));
  ASSERT_TRUE(listing(2));
  const QListView* list = panel->list();
  EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), list->visualRect(list->model()->index(1, 0)).height());
  EXPECT_LE(panel->overlay()->width(), box->width());
  QTest::qWait(20);  // paint once
}

}  // namespace
}  // namespace app::home
