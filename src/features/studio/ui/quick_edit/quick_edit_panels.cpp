/*
 * Holds the four editors and the small controls they are built from. Each editor takes its
 * starting value and a callback in its constructor, keeps the value itself and reports changes
 * through the callback, where an empty value stands for no edit. Values are written to the
 * controls as well as read from them, so a write from code raises a flag (syncing_, writing_ or
 * setting_) that the control's change handler tests; without it such a write would be reported as
 * the user's own. The editors know only their callback, not where the values are stored.
 */
#include "features/studio/ui/quick_edit/quick_edit_panels.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/studio/domain/quick_edit_rules.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>

#include <cmath>

namespace app::studio::quick_edit {

namespace {

QString qeText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QLabel* qeTitle(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::AppTypography::font({700, 14, 1.2, true}));
  return label;
}

QLabel* qeSmall(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::AppTypography::font({500, 12, 1.2, true}));
  return label;
}

// Moves the buttons into a new row, which owns them from then on, so the parent they were created
// with only serves until this call. The trailing stretch keeps them packed at the start.
QWidget* qeFlow(QWidget* parent, const QList<QuickButton*>& buttons) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  for (QuickButton* button : buttons) {
    button->setParent(row);
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return row;
}

// QSlider holds whole numbers, so SliderRow spreads its range over this many steps: from 0 to 3,
// one step is 0.003.
constexpr int kSliderSteps = 1000;

}  // namespace

QString volumeBadgeText(double db) {
  if (db == 0) return QStringLiteral("0 dB");
  return (db > 0 ? QStringLiteral("+") : QString()) + QString::number(db, 'f', 1) + QStringLiteral(" dB");
}

// ---- QuickButton ----

QuickButton::QuickButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(theme::AppTypography::font({600, 12, 1.2, true}));
}

void QuickButton::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

QSize QuickButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 20, 28}; }

void QuickButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(hasFocus() ? QPen(QColor::fromRgba(look_.roles.focus), 2) : QPen(QColor(255, 255, 255, 40), 1));
  painter.setBrush(isDown() ? withAlpha(look_.accent(), 0.25) : QColor(255, 255, 255, 14));
  painter.drawRoundedRect(box, 8, 8);
  painter.setPen(QColor::fromRgba(look_.roles.text));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- TimeInput ----

TimeInput::TimeInput(const QString& label, std::function<void(qint64)> onCommit, QWidget* parent)
    : QWidget(parent), onCommit_(std::move(onCommit)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* caption = qeSmall(label, this);
  field_ = new QLineEdit(this);
  field_->setAccessibleName(label);
  // Keeps out other characters only. An unfinished text such as 1: still gets through, and
  // quickParseTime in commit decides whether it is a time.
  field_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9:]*")), field_));
  // Clock text reads left to right in every language.
  field_->setLayoutDirection(Qt::LeftToRight);
  field_->setFixedHeight(34);
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::returnPressed, this, [this] { commit(); });
  column->addWidget(caption);
  column->addWidget(field_);
  field_->setText(quickFormatMs(0));
}

// The value is stored even while the field is being edited, but the text being typed is left
// alone; commit writes the stored value when editing ends.
void TimeInput::setValue(qint64 ms) {
  const bool changed = ms != value_;
  value_ = ms;
  if (changed && !editing_) field_->setText(quickFormatMs(ms));
}

bool TimeInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::FocusIn) {
      editing_ = true;
      // After the click that gave the focus has placed its cursor.
      QTimer::singleShot(0, field_, [field = field_] { field->selectAll(); });
    } else if (event->type() == QEvent::FocusOut) {
      editing_ = false;
      commit();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The owner decides whether a time is taken. An accepted one comes back through setValue during
// onCommit_ and changes value_; a refused or unreadable one leaves value_ alone. The last line
// shows value_ in each case, so with the end at 60000 ms, a typed start of 90000 ms is replaced by
// the old start.
void TimeInput::commit() {
  const std::optional<qint64> typed = quickParseTime(field_->text());
  if (typed && onCommit_) onCommit_(*typed);
  field_->setText(quickFormatMs(value_));
}

// ---- TrimPanel ----

TrimPanel::TrimPanel(std::optional<qint64> durationSeconds, std::optional<conversion::TrimRange> current, Changed onChanged,
                     const StudioLook& look, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)), maxMs_(quickTrimMaxMs(durationSeconds)) {
  setObjectName(QStringLiteral("quick_edit_trim"));
  // No stored trim means the whole length. A stored range is taken as given and not clamped here;
  // sync clamps only what it hands to the slider.
  startMs_ = current ? current->startMs : 0;
  endMs_ = current ? current->endMs : maxMs_;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->addWidget(qeTitle(qeText("converter.enhance.trimCut"), this));
  header->addStretch(1);
  length_ = qeSmall(QString(), this);
  // The length's box is sized once for the widest text it can take (the maximum's largest unit,
  // the smaller ones at 59, all at their widest figures), so a drag changes only its text.
  const qint64 widestMs = maxMs_ >= 3'600'000 ? maxMs_ / 3'600'000 * 3'600'000 + 3'599'000
                          : maxMs_ >= 60'000  ? maxMs_ / 60'000 * 60'000 + 59'000
                                              : maxMs_;
  holdFigureLabelSize(length_, core::Formatters::formatDuration(std::chrono::milliseconds(widestMs)));
  length_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  header->addWidget(length_);
  column->addLayout(header);
  range_ = new download_views::RangeSlider(this);
  range_->setObjectName(QStringLiteral("quick_edit_trim_range"));
  // The second argument grows by one for each 100 ms, so 60000 ms gives 600. The clamp keeps it at
  // 1 or more when the length is under 100 ms, and at a million or less, so the cast to int cannot
  // overflow.
  range_->setRange(static_cast<double>(maxMs_), static_cast<int>(std::clamp<qint64>(maxMs_ / 100, 1, 1'000'000)));
  range_->setThumbNames(qeText("converter.enhance.trimStart"), qeText("converter.enhance.trimEnd"));
  range_->setTone(look.accent());
  connect(range_, &download_views::RangeSlider::valuesChanged, this, [this](double start, double end) {
    // sync moves the handles with clamped values; taking those back here would overwrite startMs_
    // and endMs_ and report a change nobody made.
    if (syncing_) return;
    startMs_ = std::llround(start);
    endMs_ = std::llround(end);
    emitRange();
  });
  column->addWidget(range_);
  auto* fields = new QHBoxLayout();
  // A start is taken only before the current end, and an end only after the start and within the
  // maximum. A refused time changes nothing here, and TimeInput::commit then restores the field's
  // old text.
  start_ = new TimeInput(qeText("converter.enhance.trimStart"), [this](qint64 v) {
    if (v < endMs_) {
      startMs_ = v;
      emitRange();
    }
  }, this);
  end_ = new TimeInput(qeText("converter.enhance.trimEnd"), [this](qint64 v) {
    if (startMs_ < v && v <= maxMs_) {
      endMs_ = v;
      emitRange();
    }
  }, this);
  fields->addWidget(start_);
  fields->addWidget(end_);
  column->addLayout(fields);
  // The bounds keep the presets inside a short video: with 20000 ms the first 30 s become 0 to
  // 20000, and the last 30 s start at 0 instead of -10000. Both are then the whole length, which
  // emitRange reports as no trim.
  const std::pair<const char*, std::function<void()>> quick[] = {
      {"converter.enhance.trimFirst30", [this] { setRange(0, std::min<qint64>(30'000, maxMs_)); }},
      {"converter.enhance.trimFirst60", [this] { setRange(0, std::min<qint64>(60'000, maxMs_)); }},
      {"converter.enhance.trimLast30", [this] { setRange(std::max<qint64>(0, maxMs_ - 30'000), maxMs_); }},
      {"converter.enhance.trimReset", [this] { setRange(0, maxMs_); }},
  };
  for (const auto& [key, action] : quick) {
    auto* button = new QuickButton(qeText(key), this);
    button->setLook(look);
    connect(button, &QAbstractButton::clicked, this, action);
    quick_.append(button);
  }
  column->addWidget(qeFlow(this, quick_));
  sync();
}

void TrimPanel::setRange(qint64 start, qint64 end) {
  startMs_ = start;
  endMs_ = end;
  emitRange();
}

// Syncing first means that the slider, the fields and the length already show the new range when
// the callback runs. The whole length goes out as an empty value, so no trim is stored that would
// cut nothing.
void TrimPanel::emitRange() {
  sync();
  if (!onChanged_) return;
  if (startMs_ == 0 && endMs_ == maxMs_) onChanged_(std::nullopt);
  else onChanged_(conversion::TrimRange{startMs_, endMs_});
}

// Brings the controls in line with startMs_ and endMs_. The flag covers only the slider, because
// TimeInput::setValue does not call back.
void TrimPanel::sync() {
  syncing_ = true;
  range_->setValues(static_cast<double>(std::clamp<qint64>(startMs_, 0, maxMs_)),
                    static_cast<double>(std::clamp<qint64>(endMs_, 0, maxMs_)));
  range_->setValueTexts(quickFormatMs(startMs_), quickFormatMs(endMs_));
  syncing_ = false;
  start_->setValue(startMs_);
  end_->setValue(endMs_);
  length_->setText(core::Formatters::formatDuration(std::chrono::milliseconds(endMs_ - startMs_)));
}

// ---- CropPreview ----

CropPreview::CropPreview(QSize frame, const StudioLook& look, QWidget* parent) : QWidget(parent), frame_(frame), look_(look) {
  setFixedSize(sizeHint());
}

// The height keeps the frame's proportion at a width of 200: 1920x1080 gives 112.5, rounded to
// 113. The max calls prevent a division by a zero width and a height of 0 for a very wide frame.
QSize CropPreview::sizeHint() const {
  return {200, std::max(1, static_cast<int>(std::lround(200.0 * frame_.height() / std::max(1, frame_.width()))))};
}

// One scale serves both axes: in a frame 1920 wide, a 1080 square at x 420 is drawn 112.5 wide
// from 43.75. A region that reaches past the frame is not refused; the clip in paintEvent cuts it
// off.
void CropPreview::setCrop(qint64 x, qint64 y, qint64 width, qint64 height) {
  const double scale = 200.0 / std::max(1, frame_.width());
  crop_ = QRectF(x * scale, y * scale, width * scale, height * scale);
  update();
}

void CropPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(255, 255, 255, 16));
  painter.setClipRect(rect());
  const QColor primary = look_.accent();
  painter.setPen(QPen(primary, 1.5));
  painter.setBrush(withAlpha(primary, 0.2));
  painter.drawRect(crop_);
}

// ---- CropConfigWidget ----

CropConfigWidget::CropConfigWidget(QSize frame, std::optional<conversion::CropConfig> current, Changed onChanged,
                                   const StudioLook& look, QWidget* parent)
    : QWidget(parent), frame_(quickEditFrame(frame)), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("quick_edit_crop"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(qeTitle(qeText("converter.enhance.cropRegion"), this));
  column->addWidget(qeSmall(qeText("converter.enhance.quickPresets"), this));
  const std::pair<QString, std::function<void()>> presets[] = {
      {QStringLiteral("16:9"), [this] { write(quickCropRatio(16, 9, frame_)); }},
      {QStringLiteral("9:16"), [this] { write(quickCropRatio(9, 16, frame_)); }},
      {QStringLiteral("1:1"), [this] { write(quickCropRatio(1, 1, frame_)); }},
      {QStringLiteral("4:3"), [this] { write(quickCropRatio(4, 3, frame_)); }},
      {qeText("converter.enhance.removeTiktokWm"), [this] { write(quickCropWithoutWatermark(frame_)); }},
      {qeText("converter.enhance.resetCrop"),
       [this] {
         // Does not go through write, which would end in emitCrop and report a crop of the full
         // frame; a reset has to report an empty crop, so that the stored one is removed.
         writing_ = true;
         const qint64 values[] = {0, 0, frame_.width(), frame_.height()};
         for (int i = 0; i < 4; ++i) fields_[i]->setText(QString::number(values[i]));
         writing_ = false;
         preview_->setCrop(0, 0, frame_.width(), frame_.height());
         if (onChanged_) onChanged_(std::nullopt);
       }},
  };
  for (const auto& [label, action] : presets) {
    auto* chip = new PresetChip(label, this);
    chip->setLook(look);
    connect(chip, &QAbstractButton::clicked, this, action);
    presets_.append(chip);
  }
  auto* chipRows = new QVBoxLayout();
  chipRows->addWidget(qeFlow(this, presets_.mid(0, 4)));
  chipRows->addWidget(qeFlow(this, presets_.mid(4)));
  column->addLayout(chipRows);
  auto* fieldRow = new QHBoxLayout();
  fieldRow->setSpacing(8);
  const QString labels[] = {QStringLiteral("X"), QStringLiteral("Y"), qeText("converter.enhance.width"),
                            qeText("converter.enhance.height")};
  const qint64 initial[] = {current ? current->x : 0, current ? current->y : 0, current ? current->width : frame_.width(),
                            current ? current->height : frame_.height()};
  for (int i = 0; i < 4; ++i) {
    auto* cell = new QVBoxLayout();
    cell->setSpacing(4);
    // The text is given before textChanged is connected, so filling the fields reports no crop.
    // emitCrop also needs preview_ and all four fields, which do not exist yet at this point.
    auto* field = new QLineEdit(QString::number(initial[i]), this);
    field->setObjectName(QStringLiteral("quick_edit_crop_field_%1").arg(i));
    field->setAccessibleName(labels[i]);
    field->setFixedHeight(34);
    field->setLayoutDirection(Qt::LeftToRight);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(field, &QLineEdit::textChanged, this, [this] {
      if (!writing_) emitCrop();
    });
    cell->addWidget(qeSmall(labels[i], this));
    cell->addWidget(field);
    fieldRow->addLayout(cell);
    fields_.append(field);
  }
  column->addLayout(fieldRow);
  preview_ = new CropPreview(frame_, look, this);
  preview_->setObjectName(QStringLiteral("quick_edit_crop_preview"));
  preview_->setCrop(read(0), read(1), read(2), read(3));
  column->addWidget(preview_, 0, Qt::AlignHCenter);
}

// The validator allows an empty field, which does not parse, and the full-frame value then stands
// in: clearing the width for a frame 1920 wide reads as 1920 until a digit is typed.
qint64 CropConfigWidget::read(int index) const {
  bool ok = false;
  const qint64 value = fields_[index]->text().toLongLong(&ok);
  if (ok) return value;
  const qint64 defaults[] = {0, 0, frame_.width(), frame_.height()};
  return defaults[index];
}

// Each setText can send textChanged. The flag silences them, so that one emitCrop reports the
// finished crop and no mixture of old and new numbers goes out.
void CropConfigWidget::write(const conversion::CropConfig& crop) {
  writing_ = true;
  const qint64 values[] = {crop.x, crop.y, crop.width, crop.height};
  for (int i = 0; i < 4; ++i) fields_[i]->setText(QString::number(values[i]));
  writing_ = false;
  emitCrop();
}

// The preview follows the numbers as typed, while the callback gets what quickCrop makes of them.
// A result without width or height is not reported, so the owner keeps the last crop that had a
// size.
void CropConfigWidget::emitCrop() {
  preview_->setCrop(read(0), read(1), read(2), read(3));
  const conversion::CropConfig crop = quickCrop(read(0), read(1), read(2), read(3), frame_);
  if (onChanged_ && crop.width > 0 && crop.height > 0) onChanged_(crop);
}

// ---- SliderRow ----

SliderRow::SliderRow(const QString& label, double minimum, double maximum, std::function<void(double)> onMoved, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), onMoved_(std::move(onMoved)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* name = qeSmall(label, this);
  name->setFixedWidth(80);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, kSliderSteps);
  slider_->setAccessibleName(label);
  value_ = qeSmall(QString(), this);
  value_->setFixedWidth(44);
  value_->setAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(name);
  row->addWidget(slider_, 1);
  row->addWidget(value_);
  connect(slider_, &QSlider::valueChanged, this, [this](int step) {
    if (setting_) return;
    // From -1 to 1, step 750 gives -1 + 2 * 750 / 1000 = 0.5. The bounds are doubles, so no
    // integer division takes place.
    const double value = minimum_ + (maximum_ - minimum_) * step / kSliderSteps;
    value_->setText(QString::number(value, 'f', 2));
    if (onMoved_) onMoved_(value);
  });
}

// Sets the row without calling onMoved_. The label is written from the held value, not from the
// step it is rounded to: 1 in a range of 0 to 3 lands on step 333, which stands for 0.999. The
// maximum must lie above the minimum, as their difference is a divisor.
void SliderRow::setValue(double value) {
  const double held = std::clamp(value, minimum_, maximum_);
  setting_ = true;
  slider_->setValue(static_cast<int>(std::lround((held - minimum_) / (maximum_ - minimum_) * kSliderSteps)));
  setting_ = false;
  value_->setText(QString::number(held, 'f', 2));
}

// ---- BrightnessContrastPanel ----

namespace {
struct AdjustRow {
  const char* key;
  double minimum, maximum, initial;
};
// The order brightness, contrast, saturation, gamma is shared by these rows, the given array,
// values_, rows_ and the result in emitValues, so a row cannot be moved here alone. initial is the
// value at which a row counts as unedited.
constexpr AdjustRow kAdjustRows[] = {
    {"converter.enhance.brightness", -1, 1, 0},
    {"converter.enhance.contrast", 0, 3, 1},
    {"converter.enhance.saturation", 0, 3, 1},
    {"converter.enhance.gamma", 0.1, 5, 1},
};
}  // namespace

BrightnessContrastPanel::BrightnessContrastPanel(PictureAdjustments current, Changed onChanged, const StudioLook& look,
                                                 QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("quick_edit_adjust"));
  const std::optional<double> given[] = {current.brightness, current.contrast, current.saturation, current.gamma};
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->addWidget(qeTitle(qeText("converter.enhance.adjustments"), this));
  header->addStretch(1);
  auto* reset = new QuickButton(qeText("converter.enhance.reset"), this);
  reset->setLook(look);
  reset_ = reset;
  header->addWidget(reset);
  column->addLayout(header);
  for (int i = 0; i < 4; ++i) {
    values_[i] = given[i].value_or(kAdjustRows[i].initial);
    auto* row = new SliderRow(qeText(kAdjustRows[i].key), kAdjustRows[i].minimum, kAdjustRows[i].maximum, [this, i](double v) {
      values_[i] = v;
      emitValues();
    }, this);
    row->setValue(values_[i]);
    column->addWidget(row);
    rows_.append(row);
  }
  // SliderRow::setValue does not call back, so values_ is set by hand, and a single report with
  // four empty values follows.
  connect(reset, &QAbstractButton::clicked, this, [this] {
    for (int i = 0; i < 4; ++i) {
      values_[i] = kAdjustRows[i].initial;
      rows_[i]->setValue(values_[i]);
    }
    if (onChanged_) onChanged_({});
  });
}

// A value equal to its initial one is left empty: with only the contrast at 1.5, the report is
// empty, 1.5, empty, empty. The exact comparison holds for a slider nobody moved, because setValue
// does not send its value through a step and back.
void BrightnessContrastPanel::emitValues() {
  std::optional<double> out[4];
  for (int i = 0; i < 4; ++i)
    if (values_[i] != kAdjustRows[i].initial) out[i] = values_[i];
  if (onChanged_) onChanged_({out[0], out[1], out[2], out[3]});
}

// ---- VolumePanel ----

VolumePanel::VolumePanel(std::optional<double> currentDb, Changed onChanged, const StudioLook& look, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)), look_(look), db_(currentDb.value_or(0)) {
  setObjectName(QStringLiteral("quick_edit_volume"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->addWidget(qeTitle(qeText("converter.enhance.volumeAdjust"), this));
  header->addStretch(1);
  badge_ = qeSmall(QString(), this);
  badge_->setObjectName(QStringLiteral("quick_edit_volume_badge"));
  header->addWidget(badge_);
  column->addLayout(header);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(-40, 40);  // half decibels
  slider_->setAccessibleName(qeText("converter.enhance.volumeAdjust"));
  connect(slider_, &QSlider::valueChanged, this, [this](int half) {
    if (setting_) return;
    const double db = half / 2.0;
    db_ = std::abs(db) < 0.3 ? 0 : db;
    show();
    if (onChanged_) onChanged_(db_ == 0 ? std::nullopt : std::optional<double>(db_));
  });
  column->addWidget(slider_);
  const double steps[] = {-6, -3, 0, 3, 6, 10};
  for (const double db : steps) {
    // Drops the decimal from the whole numbers of this list: +10.0 dB becomes +10 dB.
    auto* button = new QuickButton(volumeBadgeText(db).replace(QStringLiteral(".0"), QString()), this);
    button->setLook(look);
    connect(button, &QAbstractButton::clicked, this, [this, db] { setVolume(db); });
    quick_.append(button);
  }
  column->addWidget(qeFlow(this, quick_));
  warning_ = new QWidget(this);
  auto* warningRow = new QHBoxLayout(warning_);
  warningRow->setContentsMargins(0, 0, 0, 0);
  auto* warningText = qeSmall(qeText("converter.enhance.volumeClipWarning"), warning_);
  warningText->setWordWrap(true);
  QPalette palette = warningText->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(theme::AppColors::status(theme::Brightness::dark).warningText));
  warningText->setPalette(palette);
  warningRow->addWidget(warningText, 1);
  column->addWidget(warning_);
  show();
}

// show moves the slider silently, so the callback runs once, here, with the exact value of the
// button.
void VolumePanel::setVolume(double db) {
  db_ = db;
  show();
  if (onChanged_) onChanged_(db_ == 0 ? std::nullopt : std::optional<double>(db_));
}

// Refreshes the controls from db_. It hides QWidget::show, which is not virtual: a call through a
// QWidget pointer, as in the overlay, runs the base version and makes the panel visible. The
// slider rounds to half decibels and stops at 20 dB either way, while db_ and the badge keep a
// given value: 1.3 dB puts the slider at 3, the place of 1.5 dB.
void VolumePanel::show() {
  setting_ = true;
  slider_->setValue(static_cast<int>(std::lround(db_ * 2)));
  setting_ = false;
  badge_->setText(volumeBadgeText(db_));
  const theme::StatusColors status = theme::AppColors::status(theme::Brightness::dark);
  QPalette palette = badge_->palette();
  palette.setColor(QPalette::WindowText, db_ > 0   ? QColor::fromRgba(status.success)
                                         : db_ < 0 ? QColor::fromRgba(status.warningText)
                                                   : QColor::fromRgba(look_.roles.text));
  badge_->setPalette(palette);
  // Strictly above 10, so the +10 dB button leaves the warning hidden and 10.5 dB is the first
  // slider step that shows it.
  warning_->setVisible(db_ > 10);
}

}  // namespace app::studio::quick_edit
