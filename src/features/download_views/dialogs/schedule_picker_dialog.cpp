/*
 * Lets the user choose a start moment up to a year ahead and how it repeats. The dialog keeps a
 * wall date, a wall time, a recurrence type and a set of weekdays; each handler changes one of
 * these and calls rebuild(), which derives the texts, the checked chips and the enabled state from
 * them. The wall reading becomes a real moment in the clock's zone whenever it is needed, so clock
 * changes and passing time are taken into account. Confirming stores the result before closing,
 * and the coroutine at the end reads it once the dialog has finished.
 */
#include "features/download_views/dialogs/schedule_picker_dialog.h"

#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

constexpr int kScheduleDialogWidth = 340;
constexpr int kScheduleMaxDaysAhead = 365;
// A fixed 86400 seconds, used to look at the zone's offset on either side of a reading. Calendar
// steps use addDays() instead.
constexpr qint64 kScheduleDaySecs = 24 * 60 * 60;

// A weight of zero or less keeps the one the text role brings.
QFont scheduleRoleFont(theme::TextRole role, int weight = -1) {
  QFont font = theme::AppTypography::font(theme::AppTypography::textTheme(role));
  if (weight > 0) font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QColor scheduleRgba(QRgb rgb) { return QColor::fromRgba(rgb); }

// Mixes each channel, alpha included, in a straight line: 0.2 and 0.8 at t = 0.5 give 0.5. Expects
// t within 0 to 1; paintEvent() clamps it before calling.
QColor scheduleBlend(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Judged by the grey value of the background, so it follows whichever palette is in force: a
// background of 0x202020 has grey 32 and counts as dark.
bool scheduleDarkTheme() { return qGray(theme::AppColors::roles().background) < 128; }

enum class ScheduleIcon { calendar, clock };

// Saves and restores the painter, so the caller's pen and brush survive the call.
void schedulePaintIcon(QPainter& painter, ScheduleIcon icon, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QRectF r = box.adjusted(2, 2, -2, -2);
  if (icon == ScheduleIcon::calendar) {
    // The body starts 14% below the top, leaving room for the two rings that stick out above it.
    // In a 22-pixel box r is 18 high, so the body is about 15.5.
    const QRectF body(r.left(), r.top() + r.height() * 0.14, r.width(), r.height() * 0.86);
    painter.drawRoundedRect(body, 2.5, 2.5);
    painter.drawLine(QPointF(body.left(), body.top() + body.height() * 0.3),
                     QPointF(body.right(), body.top() + body.height() * 0.3));
    painter.drawLine(QPointF(r.left() + r.width() * 0.28, r.top()), QPointF(r.left() + r.width() * 0.28, body.top() + 3));
    painter.drawLine(QPointF(r.right() - r.width() * 0.28, r.top()), QPointF(r.right() - r.width() * 0.28, body.top() + 3));
  } else {
    painter.drawEllipse(r);
    const QPointF c = r.center();
    painter.drawLine(c, QPointF(c.x(), r.top() + r.height() * 0.22));
    painter.drawLine(c, QPointF(c.x() + r.width() * 0.22, c.y() + r.height() * 0.1));
  }
  painter.restore();
}

// A tappable row: icon, the value, a forward chevron.
class SchedulePickerRow final : public QAbstractButton {
 public:
  SchedulePickerRow(ScheduleIcon icon, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(scheduleRoleFont(theme::TextRole::bodyLarge));
    // Makes Qt repaint the row when the pointer enters or leaves; paintEvent() reads underMouse()
    // and would otherwise show a stale background.
    setAttribute(Qt::WA_Hover);
  }
  // 48 is the dialog's left and right margins of 24 each, which leaves 292. The chip wrapping in
  // the constructor uses the same sum.
  QSize sizeHint() const override { return {kScheduleDialogWidth - 48, 48}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (underMouse() || isDown()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(scheduleRgba(roles.surface2));
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (hasFocus()) {
      painter.setPen(QPen(scheduleRgba(roles.focus), 2));
      painter.setBrush(Qt::NoBrush);
      // Moved in by half the pen width, so the 2-pixel ring isn't clipped at the widget's edge.
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    const double mid = height() / 2.0;
    const QRectF iconBox(rtl ? width() - 34 : 10, mid - 11, 22, 22);
    schedulePaintIcon(painter, icon_, iconBox, scheduleRgba(roles.accent));
    painter.setPen(scheduleRgba(roles.text));
    // The 76 pixels left out are the icon's side (42) and the chevron's side (34). At width 292
    // the text spans 42 to 258, or 34 to 250 from right to left.
    const QRectF textBox = rtl ? QRectF(34, 0, width() - 76, height()) : QRectF(42, 0, width() - 76, height());
    painter.drawText(textBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
    // The chevron points forward in the reading direction.
    const double x = rtl ? 18 : width() - 18;
    // The tip lies at x + d, so a negative d turns the chevron round: from right to left the tip
    // is at 14 and the ends are at 22.
    const double d = rtl ? -4 : 4;
    painter.setPen(QPen(scheduleRgba(roles.textSecondary), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF{QPointF(x - d, mid - 6), QPointF(x + d, mid), QPointF(x - d, mid + 6)});
  }

 private:
  ScheduleIcon icon_;
};

}  // namespace

// ---- the clock ----

QTimeZone ScheduleClock::timeZone() const { return zone.isValid() ? zone : QTimeZone::systemTimeZone(); }

// The result is in the clock's zone, so its date() and time() are the wall reading there. The
// dialog compares and defaults by those, not by the machine's local date.
QDateTime ScheduleClock::current() const {
  const QDateTime moment = now ? now() : QDateTime::currentDateTime();
  return moment.toTimeZone(timeZone());
}

// Turns a wall reading into a moment, dropping seconds. Take a zone that goes from +1 to +2 at
// 01:00 UTC. A reading of 02:30 that day doesn't exist: +1 gives 01:30 UTC, where +2 already
// holds, and +2 gives 00:30 UTC, where +1 still holds, so neither counts. When the clock goes back
// at 01:00 UTC, 02:30 occurs twice, at 00:30 and 01:30 UTC, and both count.
QDateTime scheduleMomentFor(const QDate& date, const QTime& time, const QTimeZone& zone, const QDateTime& after) {
  // The wall reading as if it were UTC; each offset in force near it gives a candidate moment,
  // which counts when the zone really has that offset at that moment.
  const QDateTime wall(date, QTime(time.hour(), time.minute()), Qt::UTC);
  // Looking a day to each side catches a change on the date itself. On an ordinary day both
  // offsets are equal and the duplicate is dropped below.
  const int before = zone.offsetFromUtc(wall.addSecs(-kScheduleDaySecs));
  const int later = zone.offsetFromUtc(wall.addSecs(kScheduleDaySecs));
  QList<QDateTime> found;
  for (const int offset : {before, later}) {
    const QDateTime candidate = wall.addSecs(-offset).toTimeZone(zone);
    if (zone.offsetFromUtc(candidate) == offset && !found.contains(candidate)) found.append(candidate);
  }
  // A skipped reading keeps the offset from before the change and so moves forward by the gap:
  // 02:30 becomes 01:30 UTC, shown as 03:30.
  if (found.isEmpty()) return wall.addSecs(-before).toTimeZone(zone);
  std::sort(found.begin(), found.end());
  // Of a repeated reading the earliest one still ahead wins, so during the second pass of the hour
  // the later moment is taken. If none is ahead, the first is returned and isInPast() reports it.
  for (const QDateTime& candidate : found) {
    if (candidate > after) return candidate;
  }
  return found.first();
}

// ---- the chips ----

ScheduleChip::ScheduleChip(const QString& label, Shape shape, QWidget* parent) : QAbstractButton(parent), shape_(shape) {
  setText(label);
  setAccessibleName(label);
  // A click flips the checked state before clicked is emitted. The dialog's rebuild() then sets it
  // from the stored choice, which has the last word.
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(scheduleRoleFont(theme::TextRole::labelLarge));
  if (shape_ == Shape::circle) setFixedSize(30, 30);
  else setFixedHeight(30);
  transition_ = new QVariantAnimation(this);
  transition_->setDuration(kTransitionMs);
  transition_->setEasingCurve(QEasingCurve::OutCubic);
  // selection_ runs from 0 (unselected) to 1 (selected) and is what paintEvent() draws from, not
  // isChecked().
  connect(transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    selection_ = value.toDouble();
    update();
  });
  connect(this, &QAbstractButton::toggled, this, [this](bool on) {
    const double target = on ? 1.0 : 0.0;
    transition_->stop();
    // Not yet on screen, or with animations off, the chip takes its new look at once.
    if (!isVisible() || !theme::Appearance::current().animations) {
      selection_ = target;
      update();
      return;
    }
    // Starts from the current look, so a chip flipped back at 0.4 fades from 0.4 to 0 without a
    // jump.
    transition_->setStartValue(selection_);
    transition_->setEndValue(target);
    transition_->start();
  });
}

QSize ScheduleChip::sizeHint() const {
  if (shape_ == Shape::circle) return {30, 30};
  // Measured in the heavier weight that a selected chip is drawn in, so selecting it neither clips
  // the label nor shifts its neighbours. The 28 gives 14 pixels on each side.
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  return {QFontMetrics(bold).horizontalAdvance(text()) + 28, 30};
}

void ScheduleChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor brand = scheduleRgba(roles.brand);
  // The half pixel puts the 1-pixel outline on whole pixels. A height of 30 becomes 29 with radius
  // 14.5, which makes the square chip a full circle.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = box.height() / 2;
  // The unselected look, blended towards the selected one as the transition runs.
  QColor outline = scheduleRgba(roles.border);
  QColor fill = scheduleRgba(roles.surface1);
  if (shape_ == Shape::circle) {
    outline = scheduleDarkTheme() ? scheduleRgba(roles.surface3) : scheduleRgba(roles.outline);
    // Transparent, but in the brand's own colour, so the blend changes just the opacity and passes
    // through no other hue.
    fill = QColor(brand.red(), brand.green(), brand.blue(), 0);
  }
  const double t = std::clamp(selection_, 0.0, 1.0);
  painter.setPen(QPen(scheduleBlend(outline, brand, t), 1));
  painter.setBrush(scheduleBlend(fill, brand, t));
  painter.drawRoundedRect(box, radius, radius);
  if (hasFocus()) {
    painter.setPen(QPen(scheduleRgba(roles.focus), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  }
  QFont label = font();
  // The weight can't be blended, so it switches halfway through the transition.
  if (t >= 0.5) label.setWeight(QFont::DemiBold);
  painter.setFont(label);
  painter.setPen(scheduleBlend(scheduleRgba(roles.text), scheduleRgba(theme::AppColors::readableForeground(roles.brand)), t));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- the dialog ----

SchedulePickerDialog::SchedulePickerDialog(ScheduleClock clock, QWidget* parent)
    : QDialog(parent), clock_(std::move(clock)) {
  setObjectName(QStringLiteral("schedule-picker-dialog"));
  setModal(true);
  setFixedWidth(kScheduleDialogWidth);
  // One reading of the clock gives both date and time, so they belong together even near midnight.
  const QDateTime start = defaultScheduleDateTimeFor(clock_.current());
  date_ = start.date();
  time_ = start.time();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(4);
  widgets_.title = new QLabel;
  auto* title = widgets_.title;
  title->setFont(scheduleRoleFont(theme::TextRole::titleLarge));
  column->addWidget(title);
  column->addSpacing(8);
  widgets_.dateRow = new SchedulePickerRow(ScheduleIcon::calendar, this);
  widgets_.dateRow->setObjectName(QStringLiteral("schedule-date"));
  widgets_.timeRow = new SchedulePickerRow(ScheduleIcon::clock, this);
  widgets_.timeRow->setObjectName(QStringLiteral("schedule-time"));
  column->addWidget(widgets_.dateRow);
  column->addWidget(widgets_.timeRow);
  widgets_.past = new QLabel;
  widgets_.past->setObjectName(QStringLiteral("schedule-past"));
  widgets_.past->setWordWrap(true);
  widgets_.past->setFont(scheduleRoleFont(theme::TextRole::bodySmall));
  QPalette error = widgets_.past->palette();
  error.setColor(QPalette::WindowText, scheduleRgba(theme::AppColors::roles().error));
  widgets_.past->setPalette(error);
  column->addWidget(widgets_.past);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  column->addSpacing(8);
  column->addWidget(divider);
  column->addSpacing(8);
  widgets_.repeat = new QLabel;
  auto* repeat = widgets_.repeat;
  repeat->setFont(scheduleRoleFont(theme::TextRole::titleSmall));
  column->addWidget(repeat);

  // The five options wrap onto a second row in this width.
  const QList<std::pair<downloads::RecurrenceType, QString>> options = {
      {downloads::RecurrenceType::none, AppLocalizations::scheduleRecurrenceNone()},
      {downloads::RecurrenceType::daily, AppLocalizations::scheduleRecurrenceDaily()},
      {downloads::RecurrenceType::weekdays, AppLocalizations::scheduleRecurrenceWeekdays()},
      {downloads::RecurrenceType::weekends, AppLocalizations::scheduleRecurrenceWeekends()},
      {downloads::RecurrenceType::weekly, AppLocalizations::scheduleRecurrenceCustom()},
  };
  auto* chipRows = new QVBoxLayout;
  chipRows->setSpacing(8);
  QHBoxLayout* chipRow = nullptr;
  int rowWidth = 0;
  const int available = kScheduleDialogWidth - 48;
  for (const auto& [type, label] : options) {
    auto* chip = new ScheduleChip(label, ScheduleChip::Shape::pill, this);
    chip->setObjectName(QStringLiteral("schedule-recurrence-") + name(type));
    const int w = chip->sizeHint().width();
    // With 292 available, chips of 100, 110 and 90 take 100, then 218, and the third would need
    // 316, so it opens a new row. A chip wider than the row still gets one to itself, as a new row
    // takes its first chip unchecked.
    if (!chipRow || rowWidth + 8 + w > available) {
      chipRow = new QHBoxLayout;
      chipRow->setSpacing(8);
      chipRows->addLayout(chipRow);
      rowWidth = 0;
    } else {
      rowWidth += 8;
    }
    rowWidth += w;
    chipRow->addWidget(chip);
    // The position in this list has to equal the type's integer value, as rebuild() and
    // recurrenceChip() index by that cast. retranslate() relies on the same order for its labels.
    widgets_.recurrenceChips.append(chip);
    // The type is copied into the lambda, because the options list it comes from is local to the
    // constructor.
    connect(chip, &QAbstractButton::clicked, this, [this, t = type] { chooseRecurrence(t); });
  }
  // The stretch at the end takes up the spare width, so the chips stay packed at the leading edge.
  for (int i = 0; i < chipRows->count(); ++i) {
    if (auto* row = qobject_cast<QHBoxLayout*>(chipRows->itemAt(i)->layout())) row->addStretch(1);
  }
  column->addLayout(chipRows);

  // One widget holds the seven day chips, so rebuild() can show or hide them together.
  widgets_.dayRow = new QWidget(this);
  widgets_.dayRow->setObjectName(QStringLiteral("schedule-days"));
  auto* days = new QHBoxLayout(widgets_.dayRow);
  days->setContentsMargins(0, 8, 0, 0);
  const QStringList labels = scheduleDayLabels();
  for (int day = 1; day <= 7; ++day) {
    auto* chip = new ScheduleChip(labels.value(day - 1), ScheduleChip::Shape::circle, widgets_.dayRow);
    chip->setObjectName(QStringLiteral("schedule-day-%1").arg(day));
    // Stretches between the chips, but not before the first or after the last, spread the seven
    // evenly from edge to edge.
    if (day > 1) days->addStretch(1);
    days->addWidget(chip);
    widgets_.dayChips.append(chip);
    connect(chip, &QAbstractButton::clicked, this, [this, day] { toggleDay(day); });
  }
  column->addWidget(widgets_.dayRow);
  column->addSpacing(16);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  widgets_.cancel = new QPushButton;
  auto* cancel = widgets_.cancel;
  cancel->setObjectName(QStringLiteral("schedule-cancel"));
  cancel->setProperty("kind", QStringLiteral("text"));
  // Without this a plain Enter could press a button in the dialog; scheduling by keyboard takes
  // Ctrl+Enter instead.
  cancel->setAutoDefault(false);
  widgets_.confirm = new QPushButton;
  widgets_.confirm->setObjectName(QStringLiteral("schedule-confirm"));
  widgets_.confirm->setProperty("kind", QStringLiteral("filled"));
  widgets_.confirm->setAutoDefault(false);
  buttons->addWidget(cancel);
  buttons->addWidget(widgets_.confirm);
  column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(widgets_.confirm, &QPushButton::clicked, this, &SchedulePickerDialog::confirm);
  connect(widgets_.dateRow, &QAbstractButton::clicked, this, [this] { openDatePicker(); });
  connect(widgets_.timeRow, &QAbstractButton::clicked, this, [this] { openTimePicker(); });
  // Must come after both chip lists are filled, since the rebuild() it ends with reads all seven
  // day chips. The dialog isn't visible yet, so the chips take their first state without a
  // transition.
  retranslate();
  widgets_.dateRow->setFocus();
}

void SchedulePickerDialog::retranslate() {
  setWindowTitle(AppLocalizations::scheduleTitle());
  widgets_.title->setText(AppLocalizations::scheduleTitle());
  widgets_.past->setText(AppLocalizations::schedulePastTime());
  widgets_.repeat->setText(AppLocalizations::rightPanelPlaylistRepeat());
  const QString recurrenceLabels[] = {
      AppLocalizations::scheduleRecurrenceNone(), AppLocalizations::scheduleRecurrenceDaily(),
      AppLocalizations::scheduleRecurrenceWeekdays(), AppLocalizations::scheduleRecurrenceWeekends(),
      AppLocalizations::scheduleRecurrenceCustom()};
  // The bound of 5 is the length of the label array above.
  for (qsizetype i = 0; i < widgets_.recurrenceChips.size() && i < 5; ++i) {
    widgets_.recurrenceChips.at(i)->setText(recurrenceLabels[i]);
    widgets_.recurrenceChips.at(i)->setAccessibleName(recurrenceLabels[i]);
  }
  const QStringList labels = scheduleDayLabels();
  for (int day = 1; day <= widgets_.dayChips.size(); ++day) {
    widgets_.dayChips.at(day - 1)->setText(labels.value(day - 1));
    // Narrow names can coincide, as Tuesday and Thursday both do with "T" in English, so the
    // accessible name is the full one.
    widgets_.dayChips.at(day - 1)->setAccessibleName(QLocale().standaloneDayName(day, QLocale::LongFormat));
  }
  widgets_.cancel->setText(AppLocalizations::commonCancel());
  widgets_.confirm->setText(AppLocalizations::scheduleAction());
  // Dates and times read in the language's own format.
  rebuild();
}

void SchedulePickerDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Runs after the base class has handled the change; retranslate() ends in rebuild(), so the
  // choices made so far are kept.
  if (event->type() == QEvent::LanguageChange) retranslate();
}

SchedulePickerDialog::~SchedulePickerDialog() = default;

// An hour from now, rounded up to the next 5-minute mark. 10:02:30 gives 11:02:30, which is 150
// seconds past 11:00, so it steps back to 11:00 and then on to 11:05. 10:00:00 is on a mark and
// stays at 11:00. Late in the evening the date moves on as well.
QDateTime defaultScheduleDateTimeFor(const QDateTime& now) {
  const QDateTime t = now.addSecs(60 * 60);
  const QTime clock = t.time();
  // Steps back in real time to the 5-minute mark; changes of offset fall on whole quarter hours,
  // never inside those few minutes.
  const qint64 past = ((clock.minute() % 5) * 60 + clock.second()) * 1000LL + clock.msec();
  QDateTime d = t.addMSecs(-past);
  if (d < t) d = d.addSecs(5 * 60);
  return d;
}

// Counted from today in the clock's zone, so the limit moves on if the dialog stays open past
// midnight. The date itself is still allowed.
QDate SchedulePickerDialog::lastDate() const { return clock_.current().date().addDays(kScheduleMaxDaysAhead); }

// Worked out anew at each call with the present as the lower bound, so a repeated hour can resolve
// to its second pass as time goes on.
QDateTime SchedulePickerDialog::selectedMoment() const {
  return scheduleMomentFor(date_, time_, clock_.timeZone(), clock_.current());
}

// A moment equal to the present already counts as past.
bool SchedulePickerDialog::isInPast() const { return selectedMoment() <= clock_.current(); }

// Qt numbers the days from Monday = 1 to Sunday = 7, so the label for a day sits at index day - 1
// in every locale.
QStringList scheduleDayLabels() {
  QStringList labels;
  const QLocale locale;
  for (int day = 1; day <= 7; ++day) labels.append(locale.standaloneDayName(day, QLocale::NarrowFormat));
  return labels;
}

downloads::RecurrenceRule SchedulePickerDialog::buildRecurrenceRule() const {
  downloads::RecurrenceRule rule;
  rule.type = recurrence_;
  // The days picked for weekly stay in the dialog when another type is chosen, but they don't go
  // into that type's rule.
  if (recurrence_ == downloads::RecurrenceType::weekly) rule.daysOfWeek = days_;
  return rule;
}

// Ignores a date outside today to lastDate(). The calendar has the same limits, but they were set
// when it opened and the day may have changed since. Today is accepted even if the chosen time has
// gone by; rebuild() then shows the notice.
void SchedulePickerDialog::pickDate(const QDate& date) {
  const QDate today = clock_.current().date();
  if (!date.isValid() || date < today || date > lastDate()) return;
  date_ = date;
  rebuild();
}

// Drops the seconds, in line with scheduleMomentFor(). A time already gone is accepted here and
// blocked at confirm().
void SchedulePickerDialog::pickTime(const QTime& time) {
  if (!time.isValid()) return;
  time_ = QTime(time.hour(), time.minute());
  rebuild();
}

// The first switch to weekly starts with the weekday of the chosen date, so a Wednesday gives {3}
// and the rule has a day from the outset.
void SchedulePickerDialog::chooseRecurrence(downloads::RecurrenceType type) {
  recurrence_ = type;
  // The days stay when another type is chosen, so going back to weekly shows them again.
  if (type == downloads::RecurrenceType::weekly && days_.empty()) days_ = {static_cast<qint64>(date_.dayOfWeek())};
  rebuild();
}

void SchedulePickerDialog::toggleDay(int day) {
  if (day < 1 || day > 7) return;
  if (days_.contains(day)) {
    // The last remaining day can't be removed. The click has already unchecked its chip, and the
    // rebuild() below checks it again.
    if (days_.size() > 1) days_.erase(day);
  } else {
    days_.insert(day);
  }
  rebuild();
}

void SchedulePickerDialog::confirm() {
  // Checked again because time moves on after the last rebuild(): a button enabled at 10:04 for
  // 10:05 may be pressed at 10:06. Ctrl+Enter also gets here without regard to the disabled
  // button. The rebuild() then brings up the notice.
  if (isInPast()) {
    rebuild();
    return;
  }
  // Has to be stored before accept(), whose finished signal the coroutine waits for.
  result_ = ScheduleResult{selectedMoment(), buildRecurrenceRule()};
  accept();
}

void SchedulePickerDialog::rebuild() {
  const QDateTime moment = selectedMoment();
  // The rows show the resolved moment, not the raw choice, so a time skipped by a clock change
  // reads as the one that will really be used.
  widgets_.dateRow->setText(core::Formatters::formatDate(moment));
  widgets_.dateRow->setAccessibleName(widgets_.dateRow->text());
  widgets_.timeRow->setText(core::Formatters::formatTime(moment));
  widgets_.timeRow->setAccessibleName(widgets_.timeRow->text());
  const bool past = isInPast();
  widgets_.past->setVisible(past);
  widgets_.confirm->setEnabled(!past);
  for (int i = 0; i < widgets_.recurrenceChips.size(); ++i) {
    // setChecked() emits toggled, which drives the chip's transition, but not clicked, so this
    // doesn't call chooseRecurrence() again.
    widgets_.recurrenceChips[i]->setChecked(static_cast<int>(recurrence_) == i);
  }
  widgets_.dayRow->setVisible(recurrence_ == downloads::RecurrenceType::weekly);
  for (int day = 1; day <= 7; ++day) widgets_.dayChips[day - 1]->setChecked(days_.contains(day));
  // The day row and the past notice come and go, which changes the height needed. Before the first
  // show Qt sizes the dialog itself.
  if (isVisible()) adjustSize();
}

// Null when the type has no chip, as value() returns a default for an index out of range;
// dayChip() does the same for days outside 1 to 7.
ScheduleChip* SchedulePickerDialog::recurrenceChip(downloads::RecurrenceType type) const {
  return widgets_.recurrenceChips.value(static_cast<int>(type));
}

ScheduleChip* SchedulePickerDialog::dayChip(int day) const { return widgets_.dayChips.value(day - 1); }

// Returns as soon as the picker is open; the chosen date arrives later through accepted. The
// picker deletes itself on closing, so the returned calendar must not be used after that.
QCalendarWidget* SchedulePickerDialog::openDatePicker() {
  auto* picker = new QDialog(this);
  picker->setObjectName(QStringLiteral("schedule-date-picker"));
  picker->setWindowTitle(AppLocalizations::scheduleTitle());
  picker->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(picker);
  auto* calendar = new QCalendarWidget(picker);
  calendar->setMinimumDate(clock_.current().date());
  calendar->setMaximumDate(lastDate());
  calendar->setSelectedDate(date_);
  calendar->setFirstDayOfWeek(QLocale().firstDayOfWeek());
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  column->addWidget(calendar);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, picker);
  box->button(QDialogButtonBox::Ok)->setText(AppLocalizations::commonOk());
  box->button(QDialogButtonBox::Cancel)->setText(AppLocalizations::commonCancel());
  column->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, picker, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, picker, &QDialog::reject);
  // Double-clicking a day, or pressing Enter on it, accepts the picker without the OK button.
  connect(calendar, &QCalendarWidget::activated, picker, &QDialog::accept);
  QPointer<SchedulePickerDialog> self(this);
  // Reading the calendar here is fine although the picker deletes on close: that deletion is
  // deferred until control is back in the event loop.
  connect(picker, &QDialog::accepted, this, [self, calendar] {
    if (self) self->pickDate(calendar->selectedDate());
  });
  picker->open();
  calendar->setFocus();
  return calendar;
}

// Works like openDatePicker(), including the lifetime of the returned editor. It starts from the
// chosen wall time, which differs from the row's text when that time is skipped by a clock change.
QTimeEdit* SchedulePickerDialog::openTimePicker() {
  auto* picker = new QDialog(this);
  picker->setObjectName(QStringLiteral("schedule-time-picker"));
  picker->setWindowTitle(AppLocalizations::scheduleTitle());
  picker->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(picker);
  auto* edit = new QTimeEdit(time_, picker);
  // A time edit laid out right to left lists its sections backwards (09:30 shows as 30:09): a
  // clock reads hours first in every language. The format is set again after the turn, since the
  // edit orders its sections when the format is set.
  edit->setLayoutDirection(Qt::LeftToRight);
  edit->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
  edit->setFont(scheduleRoleFont(theme::TextRole::titleLarge));
  column->addWidget(edit);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, picker);
  box->button(QDialogButtonBox::Ok)->setText(AppLocalizations::commonOk());
  // Makes Enter in the time field accept the picker.
  box->button(QDialogButtonBox::Ok)->setDefault(true);
  box->button(QDialogButtonBox::Cancel)->setText(AppLocalizations::commonCancel());
  column->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, picker, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, picker, &QDialog::reject);
  QPointer<SchedulePickerDialog> self(this);
  connect(picker, &QDialog::accepted, this, [self, edit] {
    if (self) self->pickTime(edit->time());
  });
  picker->open();
  edit->setFocus();
  return edit;
}

// Goes through confirm() and so meets the same check for past moments as the button. Escape falls
// through to QDialog, which rejects.
void SchedulePickerDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & Qt::ControlModifier)) {
    confirm();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

QCoro::Task<std::optional<ScheduleResult>> showSchedulePickerDialog(QWidget* context, ScheduleClock clock) {
  QPointer<SchedulePickerDialog> dialog =
      new SchedulePickerDialog(std::move(clock), context ? context->window() : nullptr);
  // Closing must not delete the dialog, because the choice is read from it after the wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialogs::openDismissible(dialog);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // If the parent window took the dialog down during the wait, there is nothing left to read and
  // the outcome is the same as a cancel.
  if (!dialog) co_return std::nullopt;
  // Set by confirm() alone, so closing the dialog another way yields no value.
  std::optional<ScheduleResult> result = dialog->chosen();
  dialog->deleteLater();
  co_return result;
}

}  // namespace app::download_views
