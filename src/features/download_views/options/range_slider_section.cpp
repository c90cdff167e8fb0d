/*
 * Lets the user choose a time range by slider, by typed times or by chapter chip, with a warning
 * for when ffmpeg is unavailable. It decides nothing about the range: user actions leave as
 * signals, and the owner passes the resulting state back through `sync`. Writing that state emits
 * no slider or edit signals, so the round trip ends there. The chapter list is kept to tell when
 * the chips must be rebuilt. Fixed texts are set by `retranslate`, while those that depend on the
 * state are set by `sync`.
 */
#include "features/download_views/options/range_slider_section.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/options/choice_controls.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/options/config_preferences_panel_state.h"
#include "features/download_views/public/options/range_slider.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <chrono>

namespace app::download_views {
namespace {

QString rangeTr(const char* key, const l10n::NamedArgs& args = {}) { return l10n::translate(QLatin1String(key), args); }

// Digits of any script become ASCII digits; everything but digits and ":" is dropped.
QString rangeFieldFilter(const QString& text) {
  // Each character gives at most one, so the result is never longer than the input; the cursor
  // correction in the fields counts on that. "a1٢:5" becomes "12:5".
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char(':')) {
      out.append(c);
    } else if (c.isDigit() && c.digitValue() >= 0) {
      out.append(QChar(u'0' + c.digitValue()));
    }
  }
  return out;
}

// A fixed red palette, the same in every theme apart from light and dark.
class RangeFfmpegWarning final : public QWidget {
 public:
  explicit RangeFfmpegWarning(QWidget* parent) : QWidget(parent) {}
  // Set by the section's `sync`; the painting doesn't look up the theme itself.
  bool dark = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red(0xDC, 0x26, 0x26);
    QColor faint = red;
    faint.setAlphaF(0.2);
    // Half a pixel in, so the 1 px border falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(faint, 1));
    painter.setBrush(dark ? QColor(0x1A, 0x0E, 0x0E) : QColor(0xFE, 0xE2, 0xE2));
    painter.drawRoundedRect(box, 6, 6);
    // The strong edge is at the start side.
    const bool rtl = isRightToLeft();
    painter.fillRect(QRectF(rtl ? width() - 2 : 0, 0, 2, height()), red);
  }
};

}  // namespace

TimeRangeSection::TimeRangeSection(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("config-time-range"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(10);

  auto* warning = new RangeFfmpegWarning(this);
  // Kept as a plain widget because the class is local to this file; `sync` casts it back.
  warning_ = warning;
  warning_->setObjectName(QStringLiteral("config-time-range-ffmpeg-warning"));
  auto* warningRow = new QHBoxLayout(warning_);
  warningRow->setContentsMargins(12, 8, 12, 8);
  warningRow->setSpacing(8);
  auto* warningGlyph = new PanelGlyph(controls::AppGlyph::warning, 18, warning_);
  warningGlyph->setColour(QColor(0xDC, 0x26, 0x26));
  warningRow->addWidget(warningGlyph, 0, Qt::AlignVCenter);
  warningText_ = new QLabel(warning_);
  warningText_->setTextFormat(Qt::PlainText);
  warningText_->setWordWrap(true);
  warningRow->addWidget(warningText_);
  column->addWidget(warning_);

  slider_ = new RangeSlider(this);
  slider_->setObjectName(QStringLiteral("config-time-range-slider"));
  column->addWidget(slider_);
  // Comes from moves by the user or an assistive tool, not from the `setValues` call in `sync`.
  connect(slider_, &RangeSlider::valuesChanged, this, [this](double start, double end) {
    // Whole seconds, cut towards zero.
    Q_EMIT sliderMoved(static_cast<qint64>(start), static_cast<qint64>(end));
  });

  auto* fields = new QHBoxLayout();
  fields->setSpacing(8);
  // Fills the two member pointers through the references and returns the column that holds them;
  // the row takes ownership of it in `addLayout`.
  auto makeField = [this](QLabel*& label, QLineEdit*& field, const QString& id) {
    auto* box = new QVBoxLayout();
    box->setSpacing(4);
    label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    field = new QLineEdit(this);
    field->setObjectName(id);
    field->setAlignment(Qt::AlignCenter);
    // Times read left to right in every language.
    field->setLayoutDirection(Qt::LeftToRight);
    // Ties the label to its field, so a mnemonic in the label's text focuses the field.
    label->setBuddy(field);
    box->addWidget(label);
    box->addWidget(field);
    return box;
  };
  fields->addLayout(makeField(startLabel_, startField_, QStringLiteral("config-time-start")), 1);
  auto* arrow = new QLabel(this);
  arrow_ = arrow;
  arrow->setObjectName(QStringLiteral("config-time-arrow"));
  arrow->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
  // The bottom margin lifts the arrow towards the middle of the fields, since the row also
  // includes the labels above them.
  arrow->setContentsMargins(0, 0, 0, 8);
  fields->addWidget(arrow);
  fields->addLayout(makeField(endLabel_, endField_, QStringLiteral("config-time-end")), 1);
  column->addLayout(fields);

  for (QLineEdit* field : {startField_, endField_}) {
    const bool start = field == startField_;
    // `textEdited` reports the user's typing but not `setText`, so neither the correction below
    // nor `sync` comes back here.
    connect(field, &QLineEdit::textEdited, this, [this, field, start](const QString& typed) {
      const QString clean = rangeFieldFilter(typed);
      if (clean != typed) {
        // Read before `setText`, which moves the cursor to the end. Typing "a" into "12" after the
        // 1 gives "1a2" with the cursor at 2; one character is dropped, so it returns to 1.
        const int cursor = std::max(0, field->cursorPosition() - static_cast<int>(typed.size() - clean.size()));
        field->setText(clean);
        field->setCursorPosition(std::min(cursor, static_cast<int>(clean.size())));
      }
      if (start) {
        Q_EMIT startEdited(clean);
      } else {
        Q_EMIT endEdited(clean);
      }
    });
    // Comes on Enter and when the field loses focus, so the owner can tell a finished time from
    // one still being typed.
    connect(field, &QLineEdit::editingFinished, this, [this, start] {
      if (start) {
        Q_EMIT startFinished();
      } else {
        Q_EMIT endFinished();
      }
    });
  }

  length_ = new QLabel(this);
  length_->setObjectName(QStringLiteral("config-time-selected"));
  length_->setTextFormat(Qt::PlainText);
  column->addWidget(length_);

  chapterCaption_ = new QLabel(this);
  chapterCaption_->setTextFormat(Qt::PlainText);
  column->addWidget(chapterCaption_);
  chapterBox_ = new QWidget(this);
  chapterBox_->setObjectName(QStringLiteral("config-chapters"));
  auto* flow = new core::FlowLayout(chapterBox_, 6, 6);
  flow->setStartAligned(true);
  column->addWidget(chapterBox_);
  // Last, because it writes to widgets created throughout the constructor.
  retranslate();
}

int TimeRangeSection::divisionsFor(downloads::Duration total) {
  // Cuts off part seconds: 90.5 s counts as 90.
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(total).count();
  // One step per second up to 10000 steps, after which the steps grow: 20000 s gives steps of 2 s.
  // A total under one second still gives one division.
  return static_cast<int>(std::clamp<qint64>(seconds, 1, 10000));
}

// Shows the owner's state and can be called for every change: fields and chips that already match
// are left alone. `total` is the length of the whole media, against which the slider is scaled.
void TimeRangeSection::sync(const ConfigPreferencesPanelState& state, downloads::Duration total,
                            const QList<downloads::ChapterInfo>& chapters, bool ffmpegAvailable) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  dark_ = theme::Appearance::current().brightness == theme::Brightness::dark;
  // Valid because the constructor stores no other type in `warning_`.
  auto* warning = static_cast<RangeFfmpegWarning*>(warning_);
  warning->dark = dark_;
  warningText_->setStyleSheet(dark_ ? QStringLiteral("color: #E0A8A8;") : QStringLiteral("color: #991B1B;"));
  warning_->setVisible(!ffmpegAvailable);

  const qint64 totalSeconds = duration_cast<seconds>(total).count();
  const double maximum = static_cast<double>(totalSeconds);
  // A total of zero, or less than a second, has nothing to slide over, so the slider is hidden and
  // keeps its old values.
  slider_->setVisible(maximum > 0);
  if (maximum > 0) {
    // The range goes first, as `setValues` clamps to the current maximum: after a total of 60 s,
    // an end of 90 s would otherwise be cut to 60.
    slider_->setRange(maximum, divisionsFor(total));
    slider_->setValues(static_cast<double>(duration_cast<seconds>(state.timeRange.startTime).count()),
                       static_cast<double>(duration_cast<seconds>(state.timeRange.endTime).count()));
    slider_->setValueTexts(panelTimestampText(state.timeRange.startTime), panelTimestampText(state.timeRange.endTime));
  }
  // A field being edited keeps what the user typed.
  if (startField_->text() != state.timeRange.startText) startField_->setText(state.timeRange.startText);
  // Compared first because `setText` moves the cursor to the end and drops the selection and undo
  // history, even for equal text.
  if (endField_->text() != state.timeRange.endText) endField_->setText(state.timeRange.endText);
  // The selected length is the end minus the start: 1:30 to 2:00 shows 30 seconds.
  length_->setText(
      rangeTr("configDialog.sectionSelected",
              {{QStringLiteral("duration"), panelTimestampText(state.timeRange.endTime - state.timeRange.startTime)},
               {QStringLiteral("total"), panelTimestampText(total)}}));
  // Rebuilding deletes the chips, and with them any keyboard focus they hold, so an unchanged list
  // keeps its chips.
  if (chapters != chapters_) rebuildChapters(chapters);
  // From the start field to the end field, whichever side that is.
  arrow_->setText(isRightToLeft() ? QStringLiteral("\u2190") : QStringLiteral("\u2192"));
}

void TimeRangeSection::rebuildChapters(const QList<downloads::ChapterInfo>& chapters) {
  chapters_ = chapters;
  // Deletes the chips at once, which also takes them out of the flow layout; the list is cleared
  // next so that no dead pointers remain for `chipsChanged` listeners.
  qDeleteAll(chapterChips_);
  chapterChips_.clear();
  for (int i = 0; i < chapters.size(); ++i) {
    auto* chip = new SelectableChip(QStringLiteral("config-chapter-%1").arg(i), chapters[i].title, chapterBox_);
    chip->setSquareCorners(true);
    // The chip reports its index in the list it was built from. All chips are replaced together
    // with `chapters_`, so the two stay in step.
    chip->setOnTap([this, i] { Q_EMIT chapterChosen(i); });
    chapterBox_->layout()->addWidget(chip);
    // At once, not when the layout gets to it: the keyboard may go there before the next frame.
    chip->show();
    chapterChips_.append(chip);
  }
  // Sent once the new chips are in the list, so a listener that held the old ones can fetch their
  // replacements right away.
  Q_EMIT chipsChanged();
  chapterCaption_->setVisible(!chapters.isEmpty());
  chapterBox_->setVisible(!chapters.isEmpty());
}

// Runs at construction and on each language change. The length line is not set here, because it
// needs the state that `sync` receives.
void TimeRangeSection::retranslate() {
  warningText_->setText(rangeTr("configDialog.sectionRequiresFFmpeg"));
  startLabel_->setText(rangeTr("configDialog.sectionStart"));
  endLabel_->setText(rangeTr("configDialog.sectionEnd"));
  // The accessible names and thumb names reuse the label texts, so the labels must be translated
  // first.
  startField_->setAccessibleName(startLabel_->text());
  endField_->setAccessibleName(endLabel_->text());
  slider_->setThumbNames(startLabel_->text(), endLabel_->text());
  chapterCaption_->setText(rangeTr("configDialog.sectionSelectChapter"));
}

void TimeRangeSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt delivers a language change to widgets as this event, so the owner doesn't have to call
  // `retranslate`.
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace app::download_views
