// The schedule picker and the note editor on a real X server: the default start from an injected
// clock, past starts refused, the recurrence chips by mouse, the date limits, the starts that a
// daylight-saving change skips or repeats (in a real zone with such changes); the note's limit
// against typing and real clipboard pastes, NUL characters, Ctrl+Enter and the clear button; a
// press beside the small dialogs closing them.

#include "features/download_views/dialogs/note_editor_dialog.h"
#include "features/download_views/dialogs/schedule_picker_dialog.h"

#include "core/utils/formatters.h"
#include "features/download_views/dialogs/batch_url_import_dialog.h"
#include "features/download_views/dialogs/dialogs_fixture.h"
#include "widgets/dialogs/dialog_barrier.h"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QShortcut>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialogButtonBox>
#include <QtGui/QTextLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QToolButton>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// The schedule tests read wall-clock times in this zone and not in the machine's, so the results
// do not depend on where they run. In 2026 its clocks jump from 02:00 to 03:00 on 29 March and
// fall back from 03:00 to 02:00 on 25 October; the daylight-saving cases are built on those two
// nights, so a change of year or zone means working out their numbers again.
const QTimeZone kBerlin(QByteArrayLiteral("Europe/Berlin"));

// Month comes before day. Use it for wall times that occur exactly once: for one that a clock
// change skips or repeats, Qt would choose the moment, so those cases give theirs in UTC.
QDateTime berlin(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), kBerlin);
}

// The lambda keeps its own copy of `now`, so the clock may outlive the argument. Each reading
// gives the same moment, however long the dialog stays open, which lets a test place a start one
// minute either side of the present.
ScheduleClock fixedClock(const QDateTime& now) { return ScheduleClock{[now] { return now; }, kBerlin}; }

// The rule checked is one hour of elapsed time, then up to the next multiple of five minutes
// unless already on one. 10:02:30 becomes 11:02:30 and then 11:05; 10:57 becomes 11:57 and then
// 12:00. Seconds and milliseconds count in the rounding, so 11:00:00.001 goes up to 11:05 while
// 11:00 exactly stays.
TEST(SchedulePickerDefaultTest, TheDefaultIsTheFirstFiveMinuteMarkAtOrAfterAnHourFromNow) {
  // Without data for the zone the values made by berlin() would be invalid and comparing them
  // would prove nothing, so the test stops here.
  ASSERT_TRUE(kBerlin.isValid());
  struct Case {
    const char* name;
    QDateTime now;
    QDateTime expected;
  };
  // On the spring night 01:10 is 00:10 UTC; an hour later is 01:10 UTC, which reads 03:10 in
  // summer time. Adding the hour to the wall time would give 02:10, which that night does not
  // have.
  const QList<Case> cases = {
      {"10:02:30", berlin(2026, 6, 1, 10, 2, 30), berlin(2026, 6, 1, 11, 5)},
      {"exactly 10:00", berlin(2026, 6, 1, 10, 0, 0, 0), berlin(2026, 6, 1, 11, 0)},
      {"a millisecond past 10:00", berlin(2026, 6, 1, 10, 0, 0, 1), berlin(2026, 6, 1, 11, 5)},
      {"10:57", berlin(2026, 6, 1, 10, 57), berlin(2026, 6, 1, 12, 0)},
      {"23:30 gives the next day", berlin(2026, 6, 1, 23, 30), berlin(2026, 6, 2, 0, 30)},
      // An hour of real time across the spring change reads two hours on the wall.
      {"01:10 before the clocks jump", berlin(2026, 3, 29, 1, 10), berlin(2026, 3, 29, 3, 10)},
  };
  for (const Case& c : cases) {
    const QDateTime got = defaultScheduleDateTimeFor(c.now);
    // The message shows milliseconds because one case differs from its neighbour by a single one.
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_EQ(got.time().second(), 0) << c.name;
  }
}

// A date and a wall time do not always name one moment, so the function also takes the zone and a
// reference moment. Expectations are UTC seconds because the two passes of a repeated time have
// the same date and time and differ only in their offset.
TEST(SchedulePickerMomentTest, StartsADaylightSavingChangeSkipsOrRepeatsHaveOneDefinedMoment) {
  struct Case {
    const char* name;
    QDate date;
    QTime time;
    // Plays the part of the present: for a repeated time it decides which of the two passes is
    // taken.
    QDateTime after;
    qint64 expectedUtcSecs;  // of the moment, since the epoch
  };
  const auto utc = [](int mo, int d, int h, int mi) {
    return QDateTime(QDate(2026, mo, d), QTime(h, mi), Qt::UTC).toSecsSinceEpoch();
  };
  // On 25 October 02:30 is first 00:30 UTC (summer) and then 01:30 UTC (winter). A reference of
  // 00:40 UTC lies between them and selects 01:30; 01:40 UTC lies after both, and the answer falls
  // back to 00:30, a past moment that the dialog can then refuse.
  const QList<Case> cases = {
      {"an ordinary summer time", QDate(2026, 6, 1), QTime(12, 0), berlin(2026, 6, 1, 10, 0), utc(6, 1, 10, 0)},
      // 02:00 jumps to 03:00: 02:30 is read with the winter offset, which is 03:30 summer time.
      {"a skipped time moves on by the jump", QDate(2026, 3, 29), QTime(2, 30), berlin(2026, 3, 28, 10, 0),
       utc(3, 29, 1, 30)},
      // 03:00 falls back to 02:00: 02:30 happens twice, first in summer time.
      {"a repeated time is its first pass", QDate(2026, 10, 25), QTime(2, 30), berlin(2026, 10, 24, 10, 0),
       utc(10, 25, 0, 30)},
      {"a repeated time whose first pass is over is its second",
       QDate(2026, 10, 25), QTime(2, 30), QDateTime(QDate(2026, 10, 25), QTime(0, 40), Qt::UTC), utc(10, 25, 1, 30)},
      {"both passes over: the first, which is past", QDate(2026, 10, 25), QTime(2, 30),
       QDateTime(QDate(2026, 10, 25), QTime(1, 40), Qt::UTC), utc(10, 25, 0, 30)},
  };
  for (const Case& c : cases) {
    const QDateTime moment = scheduleMomentFor(c.date, c.time, kBerlin, c.after);
    EXPECT_EQ(moment.toSecsSinceEpoch(), c.expectedUtcSecs)
        << c.name << ": " << moment.toString(Qt::ISODate).toStdString();
  }
}

// Drives the picker the way a user does, by mouse and keyboard. An ASSERT inside these helpers
// returns only from the helper: the test is marked failed, but its body goes on, so a later
// failure may only be the result of an earlier one.
class ScheduleDialogTest : public dialog_testing::DialogTest {
 protected:
  static void clickChip(QAbstractButton* chip) {
    ASSERT_NE(chip, nullptr);
    // The day chips are on screen only while the weekly choice is active, so this also catches a
    // click made in the wrong state.
    ASSERT_TRUE(chip->isVisible());
    QTest::mouseClick(chip, Qt::LeftButton);
  }

  // The time picker opened from its row by keyboard, set to `time` and confirmed with Enter.
  static void pickTimeByKeyboard(SchedulePickerDialog* dialog, const QTime& time) {
    dialog->timeRow()->setFocus();
    QTest::keyClick(dialog->timeRow(), Qt::Key_Space);
    // There is no wait before this lookup: the picker has to exist by the time the key press
    // returns.
    auto* picker = dialog->findChild<QDialog*>(QStringLiteral("schedule-time-picker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    auto* edit = picker->findChild<QTimeEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setTime(time);
    QTest::keyClick(edit, Qt::Key_Return);
    // Wait until the picker is no longer a child, not merely hidden. The next call searches by the
    // same object name and could otherwise be given the old picker.
    ASSERT_TRUE(app::testing::runUntil([&] { return !dialog->findChild<QDialog*>(QStringLiteral("schedule-time-picker")); }, 5s));
  }
};

TEST_F(ScheduleDialogTest, AtTenFiftySevenTheStartIsNoonAndAPassedTimeTodayIsRefused) {
  // A Monday.
  auto shown = showSchedulePickerDialog(&host_, fixedClock(berlin(2026, 6, 1, 10, 57)));
  // The task is held and awaited only after the dialog has been worked. Awaiting it here would
  // wait for a choice that nobody has made yet.
  auto* dialog = waitForDialog<SchedulePickerDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->selectedDate(), QDate(2026, 6, 1));
  EXPECT_EQ(dialog->selectedTime(), QTime(12, 0));
  // The expected text comes from the application's own formatter, so the check does not fix one
  // time format.
  EXPECT_EQ(dialog->timeRow()->text(), core::Formatters::formatTime(berlin(2026, 6, 1, 12, 0)));
  EXPECT_FALSE(dialog->pastMessage()->isVisible());
  EXPECT_TRUE(dialog->confirmButton()->isEnabled());

  pickTimeByKeyboard(dialog, QTime(10, 30));
  EXPECT_EQ(dialog->selectedDate(), QDate(2026, 6, 1)) << "a new time keeps the date";
  EXPECT_TRUE(dialog->isInPast());
  EXPECT_TRUE(dialog->pastMessage()->isVisible());
  EXPECT_EQ(dialog->pastMessage()->text(), QStringLiteral("Scheduled time is in the past."));
  EXPECT_FALSE(dialog->confirmButton()->isEnabled());
  // Ctrl+Enter is the confirm by keyboard: it only rebuilds.
  QTest::keyClick(dialog, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(dialog->isVisible());
  // The disabled button stops only the mouse. The key press takes another way to the confirm step,
  // which must refuse a past start by itself and leave no result behind.
  EXPECT_FALSE(dialog->chosen().has_value());

  // The present itself counts as past.
  pickTimeByKeyboard(dialog, QTime(10, 57));
  EXPECT_TRUE(dialog->isInPast());
  // One minute after the fixed present is the earliest start that passes, as 10:57 itself has just
  // been refused.
  pickTimeByKeyboard(dialog, QTime(10, 58));
  EXPECT_FALSE(dialog->pastMessage()->isVisible());
  ASSERT_TRUE(dialog->confirmButton()->isEnabled());
  QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
  const std::optional<ScheduleResult> result = app::testing::awaitTask(std::move(shown));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->dateTime, berlin(2026, 6, 1, 10, 58));
  EXPECT_EQ(result->recurrence, downloads::RecurrenceRule{}) << "no repetition is the rule none, not a missing rule";
}

// The chosen days and the returned days are separate things: the dialog remembers {1, 3} while
// another recurrence is active, but hands them out only with a weekly rule. Days are numbered from
// 1 for Monday to 7 for Sunday, as in Qt.
TEST_F(ScheduleDialogTest, WeeklyMondayAndWednesdayThenDailyReturnsDailyWithNoDaysAndWeeklyKeepsTheDays) {
  auto shown = showSchedulePickerDialog(&host_, fixedClock(berlin(2026, 6, 1, 10, 57)));
  auto* dialog = waitForDialog<SchedulePickerDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->dayRow()->isVisible());
  // The chips change their look over 150 ms: the new choice is not filled at once.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), true);
  clickChip(dialog->recurrenceChip(downloads::RecurrenceType::weekly));
  // Read straight after the click, while the change is still running: the new chip has not reached
  // 1.0 and the old one has not dropped to 0.0. Anything that runs the event loop for long before
  // these two lines would spoil them.
  EXPECT_LT(dialog->recurrenceChip(downloads::RecurrenceType::weekly)->selection(), 1.0);
  EXPECT_GT(dialog->recurrenceChip(downloads::RecurrenceType::none)->selection(), 0.0);
  // The comparison is exact, so the transition has to end on 1.0 itself; stopping just short of it
  // would run into the timeout.
  ASSERT_TRUE(app::testing::runUntil(
      [&] { return dialog->recurrenceChip(downloads::RecurrenceType::weekly)->selection() == 1.0; }, 2s));
  EXPECT_EQ(dialog->recurrenceChip(downloads::RecurrenceType::none)->selection(), 0.0);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  ASSERT_TRUE(dialog->dayRow()->isVisible());
  EXPECT_EQ(dialog->days(), (std::set<qint64>{1})) << "the selected date's weekday";
  // The only day cannot be removed.
  clickChip(dialog->dayChip(1));
  // A weekly rule needs at least one day. The refused click must leave both the set and the chip's
  // checked look as they were, as a checkable button would otherwise flip by itself.
  EXPECT_EQ(dialog->days(), (std::set<qint64>{1}));
  EXPECT_TRUE(dialog->dayChip(1)->isChecked());
  clickChip(dialog->dayChip(3));
  EXPECT_EQ(dialog->days(), (std::set<qint64>{1, 3}));
  EXPECT_TRUE(dialog->dayChip(3)->isChecked());

  clickChip(dialog->recurrenceChip(downloads::RecurrenceType::daily));
  EXPECT_FALSE(dialog->dayRow()->isVisible());
  EXPECT_TRUE(dialog->recurrenceChip(downloads::RecurrenceType::daily)->isChecked());
  EXPECT_FALSE(dialog->recurrenceChip(downloads::RecurrenceType::weekly)->isChecked());
  clickChip(dialog->recurrenceChip(downloads::RecurrenceType::weekly));
  // The days survive the detour through daily. Had the set been filled afresh from the selected
  // date, only Monday would be checked here.
  EXPECT_TRUE(dialog->dayChip(1)->isChecked());
  EXPECT_TRUE(dialog->dayChip(3)->isChecked());
  EXPECT_FALSE(dialog->dayChip(2)->isChecked());
  clickChip(dialog->recurrenceChip(downloads::RecurrenceType::daily));

  // The key goes to a chip and not to the dialog, so the confirm shortcut has to work from a
  // control inside it.
  QTest::keyClick(dialog->recurrenceChip(downloads::RecurrenceType::daily), Qt::Key_Return, Qt::ControlModifier);
  const std::optional<ScheduleResult> result = app::testing::awaitTask(std::move(shown));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->recurrence.type, downloads::RecurrenceType::daily);
  // Monday and Wednesday are still remembered by the dialog at this point, yet a daily rule must
  // not carry them.
  EXPECT_TRUE(result->recurrence.daysOfWeek.empty());
  EXPECT_EQ(result->dateTime, berlin(2026, 6, 1, 12, 0));
}

TEST_F(ScheduleDialogTest, TheDatePickerSpansTodayToAYearAheadAndANewDateKeepsTheTime) {
  SchedulePickerDialog dialog(fixedClock(berlin(2026, 6, 1, 10, 57)), &host_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::mouseClick(dialog.dateRow(), Qt::LeftButton);
  auto* picker = dialog.findChild<QDialog*>(QStringLiteral("schedule-date-picker"));
  ASSERT_NE(picker, nullptr);
  auto* calendar = picker->findChild<QCalendarWidget*>();
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->minimumDate(), QDate(2026, 6, 1));
  // The last day is the same calendar day one year on, and it can itself be chosen, as the end of
  // the test shows.
  EXPECT_EQ(calendar->maximumDate(), QDate(2027, 6, 1));
  EXPECT_EQ(calendar->selectedDate(), QDate(2026, 6, 1));
  // Escape cancels the picker and changes nothing.
  QTest::keyClick(calendar, Qt::Key_Escape);
  ASSERT_TRUE(app::testing::runUntil([&] { return !dialog.findChild<QDialog*>(QStringLiteral("schedule-date-picker")); }, 5s));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.selectedDate(), QDate(2026, 6, 1));

  // The first calendar went away with its picker, so the pointer has to be set again before it is
  // used.
  calendar = dialog.openDatePicker();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(calendar->window()));
  calendar->setSelectedDate(QDate(2026, 6, 10));
  // QCalendarWidget handles its keys in an inner item view, so Enter is sent there.
  QTest::keyClick(calendar->findChild<QAbstractItemView*>(), Qt::Key_Return);
  ASSERT_TRUE(app::testing::runUntil([&] { return !dialog.findChild<QDialog*>(QStringLiteral("schedule-date-picker")); }, 5s));
  EXPECT_EQ(dialog.selectedDate(), QDate(2026, 6, 10));
  EXPECT_EQ(dialog.selectedTime(), QTime(12, 0));
  // Outside the span nothing changes, however it is asked for.
  dialog.pickDate(QDate(2026, 5, 31));
  dialog.pickDate(QDate(2027, 6, 2));
  // Dates outside the span are ignored, not moved to the nearest limit: with clamping, the second
  // call would have left 1 June 2027 here.
  EXPECT_EQ(dialog.selectedDate(), QDate(2026, 6, 10));
  dialog.pickDate(QDate(2027, 6, 1));
  EXPECT_EQ(dialog.selectedDate(), QDate(2027, 6, 1));
  // Cancel gives nothing.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.chosen().has_value());
}

TEST_F(ScheduleDialogTest, AStartTheClocksSkipIsTheTimeAfterTheJumpAndARepeatedOnePassedTwiceIsRefused) {
  {
    SchedulePickerDialog dialog(fixedClock(berlin(2026, 3, 28, 10, 0)), &host_);
    dialog.show();
    dialog.pickDate(QDate(2026, 3, 29));
    dialog.pickTime(QTime(2, 30));
    // Read with the winter offset, 02:30 is 01:30 UTC, and that moment shows as 03:30 in summer
    // time.
    EXPECT_EQ(dialog.timeRow()->text(), core::Formatters::formatTime(berlin(2026, 3, 29, 3, 30))) << "the row shows the time that will be read";
    dialog.confirm();
    ASSERT_TRUE(dialog.chosen().has_value());
    EXPECT_EQ(dialog.chosen()->dateTime.toUTC(), QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC));
  }
  {
    // 02:40 in winter time on the night the clocks fall back: both 02:30s are over.
    const QDateTime now = QDateTime(QDate(2026, 10, 25), QTime(1, 40), Qt::UTC).toTimeZone(kBerlin);
    SchedulePickerDialog dialog(fixedClock(now), &host_);
    dialog.show();
    // No date is picked here: now is 02:40, the default start is an hour later at 03:40, and so
    // the selected date is already 25 October. The passes of 02:30 were at 00:30 and 01:30 UTC,
    // both before 01:40 UTC.
    dialog.pickTime(QTime(2, 30));
    EXPECT_TRUE(dialog.isInPast());
    EXPECT_TRUE(dialog.pastMessage()->isVisible());
    // Called directly, past the button, so the refusal has to come from confirm() itself; the
    // dialog stays open for another choice.
    dialog.confirm();
    EXPECT_FALSE(dialog.chosen().has_value());
    EXPECT_TRUE(dialog.isVisible());
  }
}

TEST_F(ScheduleDialogTest, TheDayChipsCarryTheLocalesNarrowStandAloneNamesMondayFirst) {
  struct Case {
    const char* language;
    QStringList labels;
  };
  // Both lists start on Monday. The languages differ from Tuesday to Thursday, so labels left over
  // from the other language would show up.
  const QList<Case> cases = {
      {"en", {"M", "T", "W", "T", "F", "S", "S"}},
      {"de", {"M", "D", "M", "D", "F", "S", "S"}},
  };
  for (const Case& c : cases) {
    // The language is switched before the dialog is built, so that its chips are made with the new
    // names.
    l10n::activateLanguage(QString::fromLatin1(c.language));
    EXPECT_EQ(scheduleDayLabels(), c.labels) << c.language;
    SchedulePickerDialog dialog(fixedClock(berlin(2026, 6, 1, 10, 57)), &host_);
    EXPECT_EQ(dialog.dayChip(1)->text(), c.labels.first()) << c.language;
    EXPECT_EQ(dialog.dayChip(7)->text(), c.labels.last()) << c.language;
  }
  // Back to English, because other tests compare English texts.
  l10n::activateLanguage(QStringLiteral("en"));
}

// What a line edit shows, read left to right on the screen: each character placed by where the
// field's own text direction lays it out.
QString shownLeftToRight(const QLineEdit* field) {
  const QString text = field->text();
  QTextLayout layout(text, field->font());
  QTextOption option;
  option.setTextDirection(field->layoutDirection());
  layout.setTextOption(option);
  layout.beginLayout();
  // A single line is enough: the width set next is far larger than any time text needs, so nothing
  // wraps out of the measurement.
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  QList<std::pair<qreal, QChar>> placed;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character's place is the middle between the cursor positions before and after it. In
    // right-to-left text the positions fall as the index grows, but the middle still holds: a
    // character between 40 and 30 sits at 35.
    placed.append({(line.cursorToX(static_cast<int>(i)) + line.cursorToX(static_cast<int>(i + 1))) / 2, text.at(i)});
  }
  // Only the position is compared. Characters with the same position, such as marks without width,
  // keep their order in the text because the sort is stable.
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QString shown;
  for (const auto& [x, character] : placed) shown.append(character);
  return shown;
}

// The digits of a shown text as Latin digits, in their order on the screen.
QString shownDigits(const QString& shown) {
  QString digits;
  for (const QChar character : shown) {
    // digitValue() is -1 for anything that is not a digit, so separators and day-period letters
    // drop out. An Arabic-Indic nine gives 9 and is written as a Latin 9.
    if (character.digitValue() >= 0) digits.append(QChar(u'0' + character.digitValue()));
  }
  return digits;
}

// In a right-to-left window the time still reads hours, minutes, seconds from the left, as a clock
// shows it: a time edit turned right to left lists its sections backwards.
TEST_F(ScheduleDialogTest, TheTimePickerShowsHoursBeforeMinutesInArabic) {
  struct Case {
    const char* language;
    QTime time;
    const char* digits;
  };
  // Digits are compared from the hour on. In Arabic 21:05 is expected in twelve-hour form, hence
  // 905; sections listed backwards would turn 9:30 into 309.
  const QList<Case> cases = {
      {"ar", QTime(9, 30), "930"},
      {"ar", QTime(21, 5), "905"},
      {"en", QTime(9, 30), "930"},
  };
  for (const Case& c : cases) {
    l10n::activateLanguage(QString::fromLatin1(c.language));
    // A present of 08:00 lies before all the times in the table, so none of them counts as past.
    SchedulePickerDialog dialog(fixedClock(berlin(2026, 6, 1, 8, 0)), &host_);
    dialog.pickTime(c.time);
    dialog.show();
    QTimeEdit* edit = dialog.openTimePicker();
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit->window()));
    auto* field = edit->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    const QString shown = shownLeftToRight(field);
    QString digits = shownDigits(shown);
    // The hour may be shown as 09 or as 9; dropping one leading zero lets the same expectation fit
    // both.
    if (digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    // Only the start is compared, so further digits after the minutes do no harm.
    EXPECT_TRUE(digits.startsWith(QLatin1String(c.digits)))
        << c.language << ": shows " << shown.toStdString() << " for " << c.time.toString().toStdString();
    // The value must not follow its display: 21:05 is still 21:05 although the field shows a nine.
    EXPECT_EQ(edit->time(), c.time) << c.language;
    // The picker is closed before the dialog that opened it is destroyed at the end of the round.
    edit->window()->close();
  }
  l10n::activateLanguage(QStringLiteral("en"));
}

TEST_F(ScheduleDialogTest, Screenshots) {
  // The builder makes a new dialog on each call. Choosing weekly brings in Monday from the
  // selected date, and day 3 adds Wednesday, so the picture shows the day row with two chips
  // checked.
  screenshots(QStringLiteral("schedule-picker"), [&]() -> QWidget* {
    auto* dialog = new SchedulePickerDialog(fixedClock(berlin(2026, 6, 1, 10, 57)), &host_);
    dialog->chooseRecurrence(downloads::RecurrenceType::weekly);
    dialog->toggleDay(3);
    return dialog;
  });
  // 09:00 is before the fixed present of 10:57, so this picture shows the refused state with its
  // message.
  screenshots(QStringLiteral("schedule-picker-past"), [&]() -> QWidget* {
    auto* dialog = new SchedulePickerDialog(fixedClock(berlin(2026, 6, 1, 10, 57)), &host_);
    dialog->pickTime(QTime(9, 0));
    return dialog;
  });
}

class NoteEditorTest : public dialog_testing::DialogTest {
 protected:
  static void paste(QWidget* target, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    // The clipboard belongs to the X server's clients together, so the key is pressed only once
    // the new text can be read back; otherwise the paste could bring in what was there before.
    ASSERT_TRUE(app::testing::runUntil([&] { return QGuiApplication::clipboard()->text() == text; }, 5s));
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
  }
};

TEST_F(NoteEditorTest, OpenedEmptyItShowsTheHintAndSavesAnEmptyTextWithCtrlEnter) {
  auto shown = showNoteEditorDialog(&host_, QString());
  auto* dialog = waitForDialog<NoteEditorDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(app::testing::runUntil([&] { return dialog->field()->hasFocus(); }, 5s));
  EXPECT_EQ(dialog->field()->placeholderText(), QStringLiteral("Write a note for this download"));
  EXPECT_EQ(dialog->counter()->text(), QStringLiteral("0/200"));
  QTest::keyClick(dialog->field(), Qt::Key_Return, Qt::ControlModifier);
  const std::optional<QString> saved = app::testing::awaitTask(std::move(shown));
  ASSERT_TRUE(saved.has_value()) << "an empty note is a result, not a cancel";
  // A null and an empty QString compare equal, so this accepts either form.
  EXPECT_EQ(*saved, QString());
}

// The limit of 200 counts UTF-16 units, whether they are typed or pasted. A paste is cut to the
// room left, while a typed character without room is dropped.
TEST_F(NoteEditorTest, TypingPastTwoHundredIsRefusedAndPastesAreCutOrCleaned) {
  NoteEditorDialog dialog(QString(), &host_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  NoteTextArea* field = dialog.field();
  struct Case {
    const char* name;
    QString before;
    QString pasted;
    QString expected;
  };
  const QString a250(250, QLatin1Char('a'));
  const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC");  // two UTF-16 units
  // With 190 units present, ten of the thirteen pasted fit. With 199 present there is room for one
  // unit, but the emoji needs two; keeping one would leave a broken character, so nothing is
  // added.
  const QList<Case> cases = {
      {"250 characters keep the first 200", QString(), a250, a250.left(200)},
      {"a paste fills only the room left", QString(190, QLatin1Char('x')), QStringLiteral("0123456789abc"),
       QString(190, QLatin1Char('x')) + QStringLiteral("0123456789")},
      {"NUL characters are dropped", QString(), QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after"),
       QStringLiteral("beforeafter")},
      {"half of a pair is never kept", QString(199, QLatin1Char('x')), emoji, QString(199, QLatin1Char('x'))},
  };
  for (const Case& c : cases) {
    field->setPlainText(c.before);
    // setPlainText() leaves the cursor at the start. Without this move the paste would go in front
    // of the existing text and the expected strings would not match.
    field->moveCursor(QTextCursor::End);
    field->setFocus();
    paste(field, c.pasted);
    EXPECT_EQ(field->toPlainText(), c.expected) << c.name;
  }
  field->setPlainText(a250.left(200));
  field->moveCursor(QTextCursor::End);
  QTest::keyClicks(field, QStringLiteral("b"));
  // A line break takes up room like any other character, so it is refused at the limit too.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->toPlainText(), a250.left(200)) << "a 201st character is refused";
  EXPECT_EQ(dialog.counter()->text(), QStringLiteral("200/200"));
  // With a selection the typed text replaces it, so there is room.
  field->moveCursor(QTextCursor::Start);
  // Selects the first character only. Replacing it frees one unit and uses one, so the length
  // stays at 200.
  field->moveCursor(QTextCursor::Right, QTextCursor::KeepAnchor);
  QTest::keyClicks(field, QStringLiteral("Z"));
  EXPECT_EQ(field->toPlainText(), QStringLiteral("Z") + a250.left(199));
}

TEST_F(NoteEditorTest, ClearingThenSavingGivesAnEmptyTextAndCancellingAfterClearingGivesNothing) {
  for (const bool save : {true, false}) {
    auto shown = showNoteEditorDialog(&host_, QStringLiteral("  old note  "));
    auto* dialog = waitForDialog<NoteEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    // The existing note is shown with its outer spaces; opening the editor must not trim it.
    EXPECT_EQ(dialog->field()->toPlainText(), QStringLiteral("  old note  "));
    EXPECT_EQ(dialog->clearButton()->toolTip(), QStringLiteral("Clear note"));
    QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible()) << "clearing keeps the dialog open";
    EXPECT_TRUE(dialog->field()->toPlainText().isEmpty());
    if (save) {
      QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
      // An empty text and no value are different answers: the first says the note is now empty,
      // the second that nothing was decided. The caller needs both, which is why the result is an
      // optional.
      EXPECT_EQ(app::testing::awaitTask(std::move(shown)), std::optional<QString>(QString()));
    } else {
      QTest::keyClick(dialog->field(), Qt::Key_Escape);
      EXPECT_EQ(app::testing::awaitTask(std::move(shown)), std::nullopt);
    }
  }
}

TEST_F(NoteEditorTest, SpacesAreReturnedAsTypedAndFourLinesScrollInAFieldThreeLinesHigh) {
  NoteEditorDialog dialog(QString(), &host_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  NoteTextArea* field = dialog.field();
  QTest::keyClicks(field, QStringLiteral("  one"));
  for (const QString& line : {QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four ")}) {
    // Enter alone breaks the line inside the field; only together with Ctrl does it save.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, line);
  }
  // A non-breaking space stays what it is.
  field->insertPlainText(QString(QChar(0x00A0)));
  EXPECT_GT(field->verticalScrollBar()->maximum(), 0) << "four lines do not fit in three";
  const int line = QFontMetrics(field->font()).lineSpacing();
  // Measured on the viewport, the part that shows text, without the frame. Together with the next
  // check the height must lie from three up to, but not including, four line spacings.
  EXPECT_GE(field->viewport()->height(), 3 * line) << "three whole lines show";
  EXPECT_LT(field->viewport()->height(), 4 * line);
  EXPECT_LE(field->width(), 400);
  QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(dialog.savedNote().has_value());
  // Qt's own toPlainText() hands back a non-breaking space as an ordinary one, so this comparison
  // fails if the note is read that way. The outer spaces must come through as well.
  EXPECT_EQ(*dialog.savedNote(), QStringLiteral("  one\ntwo\nthree\nfour ") + QChar(0x00A0));
}

TEST_F(NoteEditorTest, Screenshots) {
  screenshots(QStringLiteral("note-editor"), [&]() -> QWidget* {
    return new NoteEditorDialog(QStringLiteral("Watch this one again before the trip.\nSecond line."), &host_);
  });
  screenshots(QStringLiteral("note-editor-empty"), [&]() -> QWidget* { return new NoteEditorDialog(QString(), &host_); });
}


// The small dialogs close without a result on a press outside them, on the window underneath;
// presses inside them do not close them, and the window's shortcuts stay quiet while they are up.
class DismissibleDialogsTest : public dialog_testing::DialogTest {};

// Takes three dialogs through the same steps: a press inside, the window's shortcut, then a press
// outside. The two counters belong to the window, so they show whether anything got through to it.
TEST_F(DismissibleDialogsTest, APressOnTheWindowUnderneathClosesEachWithoutAResult) {
  int shortcutFired = 0;
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &host_);
  // An application-wide shortcut is not tied to its own window being active, so it could fire
  // while a dialog has the focus. That makes a count of zero mean something.
  shortcut->setContext(Qt::ApplicationShortcut);
  QObject::connect(shortcut, &QShortcut::activated, &host_, [&] { ++shortcutFired; });
  // Presses are later sent to the host's native window at this button's centre, and Qt then
  // decides who receives them. Clicking the button widget directly would go round whatever holds
  // the presses back.
  auto* underneath = new QPushButton(QStringLiteral("underneath"), &host_);
  underneath->setGeometry(10, 10, 120, 30);
  underneath->show();
  int underneathClicked = 0;
  QObject::connect(underneath, &QPushButton::clicked, &host_, [&] { ++underneathClicked; });

  struct Case {
    const char* name;
    // The dialogs return different types; reducing each to whether there was a result lets one
    // loop handle them all.
    std::function<QCoro::Task<bool>()> show;  // true: the dialog gave a result
    std::function<QDialog*()> find;
  };
  // These lambdas are coroutines, and a coroutine reaches its captures through the lambda object.
  // The list must therefore live until each task has finished, which holds because the loop awaits
  // every task in its own round.
  const QList<Case> cases = {
      {"schedule picker",
       [this]() -> QCoro::Task<bool> {
         co_return (co_await showSchedulePickerDialog(&host_, fixedClock(berlin(2026, 6, 1, 10, 57)))).has_value();
       },
       [] { return static_cast<QDialog*>(waitForDialog<SchedulePickerDialog>()); }},
      {"note editor",
       [this]() -> QCoro::Task<bool> { co_return (co_await showNoteEditorDialog(&host_, QStringLiteral("n"))).has_value(); },
       [] { return static_cast<QDialog*>(waitForDialog<NoteEditorDialog>()); }},
      {"batch link import",
       [this]() -> QCoro::Task<bool> {
         co_return (co_await showBatchUrlImportDialog(&host_, QStringLiteral("https://example.com/a"), {}, {})).has_value();
       },
       [] { return static_cast<QDialog*>(waitForDialog<BatchUrlImportDialog>()); }},
  };
  for (const Case& c : cases) {
    auto shown = c.show();
    QDialog* dialog = c.find();
    ASSERT_NE(dialog, nullptr) << c.name;
    ASSERT_NE(dialogs::dialogBarrier(&host_), nullptr) << c.name;
    // A press inside the dialog (on its title area) keeps it open.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(dialog->width() / 2, 6));
    // A wrong close might only take effect in the event loop, so it gets a moment to happen before
    // the check.
    app::testing::runFor(30ms);
    EXPECT_TRUE(dialog->isVisible()) << c.name;
    // The window's shortcut does not fire from inside the dialog.
    ASSERT_TRUE(app::testing::runUntil([&] { return dialog->isActiveWindow(); }, 5s)) << c.name;
    // Key presses go to the focused widget, as real ones would; if nothing has the focus, the
    // dialog itself takes them.
    QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : dialog;
    QTest::keyClick(focused, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(shortcutFired, 0) << c.name;
    EXPECT_TRUE(dialog->isVisible()) << c.name;
    // A press on the window underneath, even on a button there, closes the dialog and nothing else.
    QTest::mouseClick(host_.windowHandle(), Qt::LeftButton, {}, underneath->geometry().center());
    // Awaiting also proves the close: the task ends only when the dialog is done, and false means
    // it ended without a result.
    EXPECT_FALSE(app::testing::awaitTask(std::move(shown))) << c.name;
    EXPECT_EQ(underneathClicked, 0) << c.name;
    // The barrier may go a little later than the result arrives. It has to be gone before the next
    // round, whose own check could otherwise find this one.
    ASSERT_TRUE(app::testing::runUntil([&] { return dialogs::dialogBarrier(&host_) == nullptr; }, 2s)) << c.name;
  }
  // With the dialogs gone the window takes presses again.
  QTest::mouseClick(host_.windowHandle(), Qt::LeftButton, {}, underneath->geometry().center());
  // The same press at the same point now arrives, so the earlier zeros were not due to missing the
  // button.
  EXPECT_EQ(underneathClicked, 1);
}

TEST_F(DismissibleDialogsTest, ADialogDestroyedWhileShownTakesItsBarrierWithIt) {
  // Destroyed without being closed first: the barrier still watches it while it is taken apart,
  // and the window takes presses again once the barrier is gone.
  auto* dialog = new QDialog(&host_);
  dialog->resize(200, 120);
  dialogs::openDismissible(dialog);
  ASSERT_TRUE(app::testing::runUntil([&] { return dialog->isVisible(); }, 5s));
  ASSERT_NE(dialogs::dialogBarrier(&host_), nullptr);
  // From the event loop, as the app's own code destroys it.
  QTimer::singleShot(0, &host_, [dialog] { delete dialog; });
  // The dialog pointer dangles once the timer has run, so only the host is asked from here on.
  EXPECT_TRUE(app::testing::runUntil([&] { return dialogs::dialogBarrier(&host_) == nullptr; }, 2s));
}

}  // namespace
}  // namespace app::download_views
