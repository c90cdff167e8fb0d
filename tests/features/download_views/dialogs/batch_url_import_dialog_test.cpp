// The batch link import on a real X server: the paste formatter's cases, the counts and the
// confirm by keyboard after a real clipboard paste, the concurrency choice written to a real
// preference file and read back after a restart, the gutter over wrapped lines, the resize limits
// and pastes of 1 MB and of 100,000 lines.

#include "features/download_views/dialogs/batch_url_import_dialog.h"

#include "features/download_views/dialogs/batch_url_editor.h"
#include "features/download_views/dialogs/dialogs_fixture.h"
#include "l10n/app_localizations.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <functional>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// One edit and its outcome. The offsets refer to oldText with end not included, so start equal to
// end is an insertion, and an empty pasted text over a range is a deletion.
struct FormatCase {
  const char* name;
  QString oldText;
  int oldCursor;
  // The paste: what replaces [start, end) of the old text.
  int start;
  int end;
  QString pasted;
  QString expectText;
  int expectCursor;  // -1: the new value unchanged
};

// Builds the value an editor has right after the raw edit, with the cursor behind the pasted text.
// For "http" with "s" at 4 that is "https" and cursor 5; for the deletion of [2, 4) the pasted
// size is 0 and the cursor is at 2.
BatchUrlEditValue pasteValue(const FormatCase& c) {
  BatchUrlEditValue next;
  next.text = c.oldText.left(c.start) + c.pasted + c.oldText.mid(c.end);
  next.cursor = static_cast<int>(c.start + c.pasted.size());
  return next;
}

TEST(BatchUrlPasteFormatterTest, PastedBlocksOfLinksGetLinesOfTheirOwnAndEverythingElseStays) {
  const QString a = QStringLiteral("https://example.com/a");
  const QString b = QStringLiteral("https://example.com/b");
  // In the first case the blanks around the block go, a break comes in front because "note "
  // precedes it and one behind because "here" follows. The cursor lands at 6 + 21 + 1 + 21 + 1 =
  // 50, the start of "here". In the second the break already behind the block is used and stepped
  // over, giving 44. The third starts on a fresh line and gets no break in front.
  const QList<FormatCase> cases = {
      {"into the middle of a line", QStringLiteral("note here"), 5, 5, 5, QStringLiteral("  ") + a + "\n" + b + " ",
       QStringLiteral("note \n") + a + "\n" + b + "\nhere", static_cast<int>(QStringLiteral("note \n").size() + a.size() + 1 + b.size() + 1)},
      {"at the start of a text that begins with a line break", QStringLiteral("\nrest"), 0, 0, 0, a + "\n" + b,
       a + "\n" + b + "\nrest", static_cast<int>(a.size() + 1 + b.size() + 1)},
      {"after a line break, at the end", QStringLiteral("x\n"), 2, 2, 2, a, QStringLiteral("x\n") + a + "\n", static_cast<int>(2 + a.size() + 1)},
      {"repeats do not stop it", QString(), 0, 0, 0, a + "\n" + a, a + "\n" + a + "\n", static_cast<int>(2 * a.size() + 2)},
      {"two links and a word stay as pasted", QStringLiteral("x"), 1, 1, 1, a + ", " + b + ", word", QString(), -1},
      {"one typed character", QStringLiteral("http"), 4, 4, 4, QStringLiteral("s"), QString(), -1},
      {"a deletion", QStringLiteral("https://example.com/a"), 3, 2, 4, QString(), QString(), -1},
      {"white space only", QStringLiteral("x"), 1, 1, 1, QStringLiteral("   \n  "), QString(), -1},
      {"no link at all", QStringLiteral(""), 0, 0, 0, QStringLiteral("hello world"), QString(), -1},
  };
  for (const FormatCase& c : cases) {
    const BatchUrlEditValue before{c.oldText, c.oldCursor};
    const BatchUrlEditValue next = pasteValue(c);
    const BatchUrlEditValue out = BatchUrlPasteFormatter::formatEditUpdate(before, next);
    // An edit that must stay as it is gets compared as a whole value, so expectText is left empty
    // in those cases.
    if (c.expectCursor < 0) {
      EXPECT_EQ(out, next) << c.name;
    } else {
      EXPECT_EQ(out.text, c.expectText) << c.name;
      EXPECT_EQ(out.cursor, c.expectCursor) << c.name;
    }
  }
  // Two links on two lines would count as a block, so it is the composing flag that keeps them as
  // they are. A change during composition would pull the text from under the input method.
  BatchUrlEditValue composing{a + "\n" + b, 3, true};
  EXPECT_EQ(BatchUrlPasteFormatter::formatEditUpdate({}, composing), composing) << "an input method composes";
}

class BatchUrlImportDialogTest : public dialog_testing::DialogTest {
 protected:
  // Pastes the way a user does, through the clipboard and Ctrl+V. The clipboard belongs to the
  // window system, so the text is read back before the key is pressed; otherwise older content
  // could arrive. ASSERT_TRUE leaves only this helper, so after a timeout nothing is pasted and
  // the checks of the calling test run without it.
  static void paste(QWidget* target, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    ASSERT_TRUE(app::testing::runUntil([&] { return QGuiApplication::clipboard()->text() == text; }, 5s));
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
  }
};

TEST_F(BatchUrlImportDialogTest, AKeyboardPasteOfAHundredLinesCountsRightAndCtrlEnterConfirmsTheDistinctLinks) {
  settings::SettingsNotifier& notifier = openSettings();
  QStringList lines;
  QStringList distinct;
  // 95 different links, the first one again after links 10, 40 and 70, and a word after 20 and
  // after 50: 95 + 3 + 2 = 100 lines.
  for (int i = 0; i < 95; ++i) {
    distinct << QStringLiteral("https://video.example/watch/%1").arg(i);
    lines << distinct.back();
    if (i == 10 || i == 40 || i == 70) lines << distinct.front();
    if (i == 20) lines << QStringLiteral("holiday");
    if (i == 50) lines << QStringLiteral("clips");
  }
  ASSERT_EQ(lines.size(), 100);
  QStringList edits;
  // The task finishes when the dialog closes, so it is kept and awaited at the end, while the test
  // works on the open dialog.
  auto shown = showBatchUrlImportDialog(&host_, QString(), [&](const QString& text) { edits << text; }, &notifier);
  auto* dialog = waitForDialog<BatchUrlImportDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->statusSlot()->isVisible()) << "nothing typed yet";
  EXPECT_FALSE(dialog->confirmButton()->isEnabled());
  EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("Download all"));
  BatchUrlTextArea* field = dialog->editor()->textArea();
  // The window becomes active a moment after it shows when the machine is busy.
  ASSERT_TRUE(app::testing::runUntil([&] { return field->hasFocus(); }, 5s));
  // A paste of this size is counted before the key press returns, so the results are read without
  // waiting.
  paste(field, lines.join(QLatin1Char('\n')));

  ASSERT_TRUE(dialog->parseResult().has_value());
  // Links keep the order of their first appearance, and the repeats show up in the duplicate count
  // alone.
  EXPECT_EQ(dialog->parseResult()->validUrls, distinct);
  EXPECT_EQ(dialog->parseResult()->invalidEntries, (QStringList{QStringLiteral("holiday"), QStringLiteral("clips")}));
  EXPECT_EQ(dialog->parseResult()->duplicateCount, 3);
  EXPECT_TRUE(dialog->statusSlot()->isVisible());
  EXPECT_EQ(dialog->statusLine()->text(), QStringLiteral("Valid: 95 · invalid: 2"));
  EXPECT_EQ(dialog->duplicatesLine()->text(), QStringLiteral("Duplicates removed: 3"));
  EXPECT_EQ(dialog->statusSlot()->accessibleName(), QStringLiteral("Valid: 95 · invalid: 2. Duplicates removed: 3"));
  // With two invalid entries the line takes the warning colour.
  EXPECT_EQ(dialog->statusLine()->palette().color(QPalette::WindowText),
            QColor::fromRgba(theme::AppColors::roles().warning));
  EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("Download (95)"));
  ASSERT_EQ(edits.size(), 1) << "one paste is one edit";
  EXPECT_EQ(edits.back(), field->toPlainText());
  EXPECT_EQ(dialog->editor()->lineCount(), 100) << "a block with words in it is inserted as pasted";

  // A word typed on a line of its own is one more invalid entry; deleting it brings the counts back.
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClicks(field, QStringLiteral("more"));
  EXPECT_EQ(dialog->parseResult()->invalidEntries.size(), 3);
  // Four letters and the line break before them make five.
  for (int i = 0; i < 5; ++i) QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(dialog->parseResult()->invalidEntries.size(), 2);

  // Confirms from within the text field, where Return alone has just made a new line.
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  const std::optional<QStringList> links = app::testing::awaitTask(std::move(shown));
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(*links, distinct);
}

TEST_F(BatchUrlImportDialogTest, TheConcurrencyChoiceIsStoredAtOnceSurvivesACancelAndARestart) {
  settings::SettingsNotifier& notifier = openSettings();
  // The steps below count from this value: two presses of Right make 5.
  ASSERT_EQ(notifier.state().maxConcurrentDownloads, 3);
  auto shown = showBatchUrlImportDialog(&host_, QStringLiteral("https://example.com/a"), {}, &notifier);
  auto* dialog = waitForDialog<BatchUrlImportDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->concurrency()->value(), 3);
  EXPECT_TRUE(dialog->confirmButton()->isEnabled()) << "the initial text is parsed at once";
  dialog->concurrency()->slider()->setFocus();
  QTest::keyClick(dialog->concurrency()->slider(), Qt::Key_Right);
  QTest::keyClick(dialog->concurrency()->slider(), Qt::Key_Right);
  EXPECT_EQ(dialog->concurrency()->value(), 5);
  EXPECT_EQ(dialog->concurrency()->accessibleName(), QStringLiteral("Up to 5 downloads at the same time"));
  // Saving runs behind the key presses, so both writes are awaited before the dialog is closed and
  // the file is read.
  ASSERT_TRUE(settings::testing::waitUntil([&] { return notifier.savedCount() >= 2; }));
  // Ctrl+Enter from the slider confirms too; Escape is the cancel.
  QTest::keyClick(dialog->concurrency()->slider(), Qt::Key_Escape);
  // A cancel gives no links, but the number was stored when it changed and stays in the file.
  EXPECT_EQ(app::testing::awaitTask(std::move(shown)), std::nullopt);
  EXPECT_EQ(settings::testing::fileJson(preferencePath())["settings_max_concurrent_downloads"], 5);

  // Opening the settings again stands for the restart. The first notifier is not used after this.
  settings::SettingsNotifier& reopened = openSettings();
  EXPECT_EQ(reopened.state().maxConcurrentDownloads, 5);
  BatchUrlImportDialog again(QString(), {}, &reopened, &host_);
  EXPECT_EQ(again.concurrency()->value(), 5);
}

TEST_F(BatchUrlImportDialogTest, AStoredMaximumOfTenShowsNineAndIsBroughtDownToNine) {
  // Written before the settings are opened, so that they start from it.
  settings::testing::writeFile(preferencePath(), R"({"settings_max_concurrent_downloads": 10})");
  settings::SettingsNotifier& notifier = openSettings();
  // The notifier takes the 10 as stored. The limit of 9 is the dialog's own, and building the
  // dialog is what corrects the setting.
  ASSERT_EQ(notifier.state().maxConcurrentDownloads, 10);
  BatchUrlImportDialog dialog(QString(), {}, &notifier, &host_);
  EXPECT_EQ(dialog.concurrency()->value(), 9);
  ASSERT_TRUE(settings::testing::waitUntil([&] { return notifier.state().maxConcurrentDownloads == 9; }));
  ASSERT_TRUE(settings::testing::waitUntil([&] { return notifier.savedCount() == 1; }));
  // The wait above ends with the first write. This pause gives a second one time to show up before
  // the count is checked again.
  app::testing::runFor(50ms);
  EXPECT_EQ(notifier.savedCount(), 1) << "one write";
  EXPECT_EQ(settings::testing::fileJson(preferencePath())["settings_max_concurrent_downloads"], 9);
}

TEST_F(BatchUrlImportDialogTest, TheGutterNumbersLogicalLinesAndGrowsWithAWrappedOne) {
  // With the link in front of it the third row has 22 + 20 + 400 = 442 characters, enough for
  // several visual lines.
  const QString longLine = QStringLiteral("https://example.com/") + QString(400, QLatin1Char('x'));
  const QString text = QStringLiteral("https://example.com/1\n\nhttps://example.com/2 ") + longLine +
                       QStringLiteral("\nhttps://example.com/4\nhttps://example.com/5");
  BatchUrlImportDialog dialog(text, {}, {}, &host_);
  dialog.show();
  // Row heights come from the wrapped layout, which depends on the real width, so the dialog is
  // shown and given a moment before they are read.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  app::testing::runFor(50ms);
  ResizableBatchUrlEditor* editor = dialog.editor();
  // Five logical lines, the empty second one included. Wrapping adds none.
  ASSERT_EQ(editor->lineCount(), 5);
  const int single = editor->gutterRowHeight(0);
  EXPECT_GT(single, 0);
  EXPECT_EQ(editor->gutterRowHeight(1), single) << "an empty line is one line high";
  EXPECT_GE(editor->gutterRowHeight(2), 3 * single) << "the long line wraps";
  EXPECT_EQ(editor->gutterRowHeight(3), single);
  EXPECT_GE(editor->gutterRowHeight(4), single) << "the last row also holds the bottom inset";
  // Rows count from 0, so 5 is one past the last, and -1 is the answer for a row that does not
  // exist.
  EXPECT_EQ(editor->gutterRowHeight(5), -1);
  // The gutter moves with the text: scrolled to the end, row 5's number is in view at its bottom.
  editor->textArea()->moveCursor(QTextCursor::End);
  app::testing::runFor(30ms);
  // Moving the cursor to the end has to scroll the field, and a value above 0 shows that it did.
  EXPECT_GT(editor->textArea()->verticalScrollBar()->value(), 0);
}

TEST_F(BatchUrlImportDialogTest, TheResizeHandleStopsAtItsLimits) {
  BatchUrlImportDialog dialog(QString(), {}, {}, &host_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ResizableBatchUrlEditor* editor = dialog.editor();
  EXPECT_EQ(editor->height(), ResizableBatchUrlEditor::kInitialHeight);
  QWidget* handle = editor->resizeHandle();
  const QPoint middle = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, {}, middle);
  // The move is built by hand because it has to report the left button as held while no button
  // changes with it. A drag of 900 down is meant to overshoot, and the height must stop at
  // kMaxHeight.
  QMouseEvent far(QEvent::MouseMove, QPointF(middle) + QPointF(0, 900), handle->mapToGlobal(QPointF(middle) + QPointF(0, 900)),
                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &far);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + QPoint(0, 900));
  // The height is awaited and not read at once, as it may follow the events a little later.
  ASSERT_TRUE(app::testing::runUntil([&] { return editor->height() == ResizableBatchUrlEditor::kMaxHeight; }, 2s));
  // The lower limit is tried through resizeBy() directly, with a step large enough to pass it.
  editor->resizeBy(-2000);
  ASSERT_TRUE(app::testing::runUntil([&] { return editor->height() == ResizableBatchUrlEditor::kMinHeight; }, 2s));
}

TEST_F(BatchUrlImportDialogTest, PastesOfOneMegabyteAndOfAHundredThousandLinesAreCountedAndConfirmed) {
  struct Big {
    const char* name;
    int lines;
    int width;
  };
  // The first text has few but long lines, 4,000 of about 276 characters or some 1.1 million in
  // all. The second has many short ones, some 2.8 million characters in 100,000 lines. One strains
  // the length of a line, the other the number of lines.
  for (const Big& big : {Big{"a megabyte of long links", 4000, 250}, Big{"a hundred thousand lines", 100000, 0}}) {
    QStringList lines;
    lines.reserve(big.lines);
    for (int i = 0; i < big.lines; ++i) {
      // The number makes each link different, so the valid count must equal the line count.
      lines << QStringLiteral("https://bulk.example/%1/").arg(i) + QString(big.width, QLatin1Char('p'));
    }
    const QString text = lines.join(QLatin1Char('\n'));
    int edits = 0;
    BatchUrlImportDialog dialog(QString(), [&](const QString&) { ++edits; }, {}, &host_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QElapsedTimer clock;
    clock.start();
    paste(dialog.editor()->textArea(), text);
    // The lines are counted away from the window: it shows the paste at once and takes keys.
    EXPECT_TRUE(dialog.isCounting()) << big.name;
    EXPECT_FALSE(dialog.confirmButton()->isEnabled()) << big.name << ": nothing to confirm before the counts";
    // The limit is wide because the time depends on the machine. The time taken is printed, not
    // checked.
    ASSERT_TRUE(app::testing::runUntil([&] { return !dialog.isCounting(); }, 120s)) << big.name;
    std::printf("[ info ] %s (%lld characters): counted in %lld ms\n", big.name, static_cast<long long>(text.size()),
                static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(dialog.editor()->textArea()->toPlainText(), text + QLatin1Char('\n'))
        << big.name << ": the block is formatted once counted";
    // One more character on the last line parses that line again, not the whole text.
    const int before = edits;
    clock.restart();
    QTest::keyClicks(dialog.editor()->textArea(), QStringLiteral("x"));
    std::printf("[ info ] %s: one typed character recounted in %lld ms\n", big.name,
                static_cast<long long>(clock.elapsed()));
    // One key is one callback, and the new count is ready when the key press returns, unlike after
    // the paste.
    EXPECT_EQ(edits, before + 1) << big.name;
    EXPECT_FALSE(dialog.isCounting()) << big.name;
    // Takes the x out again, so the results below are those of the pasted block.
    QTest::keyClick(dialog.editor()->textArea(), Qt::Key_Backspace);
    ASSERT_TRUE(dialog.parseResult().has_value()) << big.name;
    EXPECT_EQ(dialog.parseResult()->validUrls.size(), big.lines) << big.name;
    EXPECT_EQ(dialog.parseResult()->invalidEntries.size(), 0) << big.name;
    // One line more than was pasted: the break put behind the block opens an empty last line.
    EXPECT_EQ(dialog.editor()->lineCount(), big.lines + 1) << big.name;
    // Key_Enter is the key on the number pad, while the test with a hundred lines confirms with
    // Key_Return.
    QTest::keyClick(dialog.editor()->textArea(), Qt::Key_Enter, Qt::ControlModifier);
    // This dialog is on the stack and no task waits for it, so the links are read from the dialog
    // itself.
    ASSERT_TRUE(dialog.confirmedLinks().has_value()) << big.name;
    EXPECT_EQ(dialog.confirmedLinks()->size(), big.lines) << big.name;
    EXPECT_EQ(dialog.confirmedLinks()->back(), lines.back()) << big.name;
  }
}

TEST_F(BatchUrlImportDialogTest, AnEditWhileALargePasteIsCountedGetsTheCountsOfTheTextAsItEnds) {
  QStringList lines;
  for (int i = 0; i < 20000; ++i) lines << QStringLiteral("https://bulk.example/%1").arg(i % 15000);
  // The word stands at the very end so that the typing below extends it: the line becomes "holiday
  // clips", one invalid entry and not two.
  lines << QStringLiteral("holiday");
  const QString text = lines.join(QLatin1Char('\n'));
  BatchUrlImportDialog dialog(QString(), {}, {}, &host_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  BatchUrlTextArea* field = dialog.editor()->textArea();
  paste(field, text);
  // The case exists only while the counting is still running when the keys arrive, so the test
  // ends here otherwise.
  ASSERT_TRUE(dialog.isCounting());
  // Typed before the first answer: that answer is stale, and the paste is left as pasted.
  QTest::keyClicks(field, QStringLiteral(" clips"));
  ASSERT_TRUE(app::testing::runUntil([&] { return !dialog.isCounting(); }, 120s));
  EXPECT_EQ(field->toPlainText(), text + QStringLiteral(" clips"));
  ASSERT_TRUE(dialog.parseResult().has_value());
  // The parser runs over the text as it now stands, so an answer for the text before the typing
  // would not match.
  EXPECT_EQ(*dialog.parseResult(), core::BatchImportService::parseUrls(field->toPlainText()));
  EXPECT_EQ(dialog.parseResult()->validUrls.size(), 15000);
  EXPECT_EQ(dialog.parseResult()->duplicateCount, 5000);
  EXPECT_EQ(dialog.parseResult()->invalidEntries, QStringList{QStringLiteral("holiday clips")});
  EXPECT_TRUE(dialog.confirmButton()->isEnabled());
}

// The counts follow the text edit by edit: after every kind of change (typing, pasting into the
// middle of a line, deleting across lines, undo and redo, a soft line break, a no-break space, a
// whole new text) they are what parsing the whole text gives.
TEST_F(BatchUrlImportDialogTest, TheCountsFollowEveryEditAsAParseOfTheWholeTextWould) {
  // A link, a word and the same link again, so the valid, invalid and duplicate counts each start
  // at 1.
  BatchUrlImportDialog dialog(QStringLiteral("https://a.example/1\nword\nhttps://a.example/1"), {}, {}, &host_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  BatchUrlTextArea* field = dialog.editor()->textArea();
  // Measures the dialog against a fresh parse of the field's whole text, so no step needs expected
  // numbers of its own. It reads at once and does not wait, which holds for texts as short as
  // these.
  const auto check = [&](const char* step) {
    const QString text = field->toPlainText();
    const core::BatchImportResult whole = core::BatchImportService::parseUrls(text);
    // Blank text has no result at all, not one with zeros, so there is nothing further to compare.
    if (text.trimmed().isEmpty()) {
      EXPECT_FALSE(dialog.parseResult().has_value()) << step;
      return;
    }
    ASSERT_TRUE(dialog.parseResult().has_value()) << step;
    EXPECT_EQ(*dialog.parseResult(), whole) << step << "\n" << text.toStdString();
    EXPECT_EQ(dialog.statusLine()->text(), l10n::AppLocalizations::homeBatchDownloadValidCount(
                                               static_cast<int>(whole.validUrls.size()),
                                               static_cast<int>(whole.invalidEntries.size())))
        << step;
    EXPECT_EQ(dialog.duplicatesLine()->isVisibleTo(&dialog), whole.duplicateCount > 0) << step;
  };
  check("the initial text");
  // Each line break is sent as a press of Return, so the text arrives as separate edits. A text
  // that begins with a break splits into an empty first part, which types nothing, and the rest.
  const auto type = [&](const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(field, Qt::Key_Return);
      QTest::keyClicks(field, lines.at(i));
    }
  };
  struct Edit {
    const char* name;
    std::function<void()> apply;
  };
  // The edits run in this order on one document, each on the text the one before it left. Undo has
  // to follow the paste and redo the undo, or they would act on another change.
  const QList<Edit> edits = {
      {"typing at the end", [&] { type(QStringLiteral("\nhttps://a.example/2")); }},
      {"a link and a word on one line, comma apart",
       [&] { QTest::keyClicks(field, QStringLiteral(", https://a.example/3, more")); }},
      {"deleting back over a line break",
       [&] {
         for (int i = 0; i < 45; ++i) QTest::keyClick(field, Qt::Key_Backspace);
       }},
      {"a paste into the middle of the first line",
       [&] {
         QTextCursor at = field->textCursor();
         at.setPosition(8);
         field->setTextCursor(at);
         paste(field, QStringLiteral("https://a.example/4\nhttps://a.example/1\n"));
       }},
      {"undo", [&] { field->undo(); }},
      {"redo", [&] { field->redo(); }},
      {"a soft line break inside a line",
       [&] {
         QTextCursor at = field->textCursor();
         at.movePosition(QTextCursor::Start);
         at.movePosition(QTextCursor::EndOfBlock);
         field->setTextCursor(at);
         // Shift+Return puts a line separator into the block and starts no new block, yet
         // toPlainText() gives a line feed for it. One block then holds two lines for the parser,
         // and a count taken block by block has to split it.
         QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
         QTest::keyClicks(field, QStringLiteral("https://a.example/5"));
       }},
      {"a no-break space inside a link",
       [&] {
         QTextCursor at = field->textCursor();
         // toPlainText() gives a plain blank for the no-break space, so a count taken from the
         // characters in the document has to treat it the same way.
         at.insertText(QString(QChar::Nbsp) + QStringLiteral("x"));
       }},
      {"deleting a range across three lines",
       [&] {
         QTextCursor at(field->document());
         at.setPosition(3);
         at.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
         // Removed through a cursor on the document, with no key event to the field, so the counts
         // have to follow changes of the document itself.
         at.removeSelectedText();
       }},
      {"select all and delete",
       [&] {
         // Leaves the field empty, the case in which check() expects no result.
         field->selectAll();
         QTest::keyClick(field, Qt::Key_Delete);
       }},
      {"a whole new text typed", [&] { type(QStringLiteral("https://b.example/1\n\nhttps://b.example/1")); }},
  };
  // The check is the same after each step, so the name in its messages is what tells which edit
  // broke the counts.
  for (const Edit& edit : edits) {
    edit.apply();
    check(edit.name);
  }
}

TEST_F(BatchUrlImportDialogTest, ScreenshotsLightAndDark) {
  settings::SettingsNotifier& notifier = openSettings();
  // Three valid links, one invalid line and one duplicate bring up both count lines, and the long
  // link gives a wrapped row. The final break leaves an empty last row in the gutter.
  const QString text = QStringLiteral(
      "https://video.example/watch/1\nhttps://video.example/watch/2\nholiday clips\nhttps://video.example/watch/1\n"
      "https://video.example/watch/a-very-long-link-that-wraps-onto-a-second-line-of-the-editor-so-the-gutter-shows-it\n");
  // Hands over a function that builds a new dialog on each call, with host_ as its parent.
  screenshots(QStringLiteral("batch-import"), [&]() -> QWidget* {
    auto* dialog = new BatchUrlImportDialog(text, {}, &notifier, &host_);
    dialog->editor()->textArea()->setFocus();
    return dialog;
  });
  // Without text there are no counts, so this one shows the dialog with its status hidden and its
  // confirm button disabled.
  screenshots(QStringLiteral("batch-import-empty"), [&]() -> QWidget* {
    return new BatchUrlImportDialog(QString(), {}, &notifier, &host_);
  });
}

}  // namespace
}  // namespace app::download_views
