#pragma once

// Chooses when a download starts and whether the start repeats. Stores nothing: the caller gets a
// future moment in whole minutes and a recurrence rule (never a missing one), or none on cancel.

#include "core/utils/task_forward.h"
#include "features/downloads/records/recurrence_rule.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QTimeZone>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>
#include <set>

class QCalendarWidget;
class QLabel;
class QPushButton;
class QTimeEdit;
class QVariantAnimation;

namespace app::download_views {

struct ScheduleResult {
  QDateTime dateTime;
  downloads::RecurrenceRule recurrence;

  bool operator==(const ScheduleResult&) const = default;
};

// Where the dialog reads the present and in which zone it reads dates and times; tests put in a
// fixed moment and a zone with daylight saving.
struct ScheduleClock {
  std::function<QDateTime()> now;  // none: the system clock
  QTimeZone zone;                  // invalid: the system's zone

  QTimeZone timeZone() const;
  // The present in timeZone().
  QDateTime current() const;
};

// The moment a wall-clock date and time name in `zone`. A time the clocks skip is read with the
// offset in force before the change (02:30 on a night that jumps from 02:00 to 03:00 is 03:30);
// a time that occurs twice is its first occurrence after `after`, or the earlier one when neither
// is. Seconds are dropped.
QDateTime scheduleMomentFor(const QDate& date, const QTime& time, const QTimeZone& zone, const QDateTime& after);

// A chip of the recurrence selector (a rounded pill) or a weekday (a circle).
class ScheduleChip final : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Shape { pill, circle };
  ScheduleChip(const QString& label, Shape shape, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // How far the look is from not selected (0) to selected (1); a change of the selection moves it
  // there over 150 ms.
  double selection() const { return selection_; }

  static constexpr int kTransitionMs = 150;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Shape shape_;
  double selection_ = 0;
  QVariantAnimation* transition_ = nullptr;
};

// The first whole 5-minute mark at or after one hour from `now`, in `now`'s zone.
QDateTime defaultScheduleDateTimeFor(const QDateTime& now);
// The locale's narrow stand-alone weekday names, Monday first.
QStringList scheduleDayLabels();

// The schedule dialog's widgets: the date and time rows, the texts, the chips and the buttons.
struct SchedulePickerWidgets {
  QAbstractButton* dateRow = nullptr;
  QAbstractButton* timeRow = nullptr;
  QLabel* title = nullptr;
  QLabel* repeat = nullptr;
  QLabel* past = nullptr;
  QPushButton* cancel = nullptr;
  QList<ScheduleChip*> recurrenceChips;
  QList<ScheduleChip*> dayChips;
  QWidget* dayRow = nullptr;
  QPushButton* confirm = nullptr;
};

class SchedulePickerDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit SchedulePickerDialog(ScheduleClock clock = {}, QWidget* parent = nullptr);
  ~SchedulePickerDialog() override;

  // The chosen wall-clock date and time, and the moment they name now.
  QDate selectedDate() const { return date_; }
  QTime selectedTime() const { return time_; }
  QDateTime selectedMoment() const;
  downloads::RecurrenceType recurrence() const { return recurrence_; }
  const std::set<qint64>& days() const { return days_; }
  // The chosen start is not after the present (equal counts as past).
  bool isInPast() const;
  downloads::RecurrenceRule buildRecurrenceRule() const;

  // What the pickers, the selector and the chips do; a date outside today … 365 days ahead is
  // ignored.
  void pickDate(const QDate& date);
  void pickTime(const QTime& time);
  void chooseRecurrence(downloads::RecurrenceType type);
  void toggleDay(int day);
  void confirm();

  const std::optional<ScheduleResult>& chosen() const { return result_; }

  // Open the small date and time pickers (the returned widgets live until they close).
  QCalendarWidget* openDatePicker();
  QTimeEdit* openTimePicker();
  QAbstractButton* dateRow() const { return widgets_.dateRow; }
  QAbstractButton* timeRow() const { return widgets_.timeRow; }
  QLabel* pastMessage() const { return widgets_.past; }
  QPushButton* confirmButton() const { return widgets_.confirm; }
  ScheduleChip* recurrenceChip(downloads::RecurrenceType type) const;
  // Day 1 (Monday) … 7 (Sunday).
  ScheduleChip* dayChip(int day) const;
  QWidget* dayRow() const { return widgets_.dayRow; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Every text the dialog shows, again at each language change.
  void retranslate();
  void rebuild();
  QDate lastDate() const;

  ScheduleClock clock_;
  QDate date_;
  QTime time_;
  downloads::RecurrenceType recurrence_ = downloads::RecurrenceType::none;
  std::set<qint64> days_;
  std::optional<ScheduleResult> result_;
  SchedulePickerWidgets widgets_;
};

// Shown modally over `context`'s window: the chosen start and rule, or none on cancel.
QCoro::Task<std::optional<ScheduleResult>> showSchedulePickerDialog(QWidget* context, ScheduleClock clock = {});

}  // namespace app::download_views
