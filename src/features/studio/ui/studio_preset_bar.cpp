/*
 * A row of pills, one for each preset of the current tool, is rebuilt from the notifier whenever
 * the presets, the tool, the look or the language changes. A pill reports a click or a removal
 * through callbacks given to it at construction. The bar turns a click into applyRequested with
 * the preset's data and passes a removal to the notifier, whose changed signal leads back to
 * render. Saving is only announced by saveRequested, while a separate coroutine asks for a name in
 * a dialog and returns it cleaned, or nothing. Painting and the ellipsis measurement share one
 * line layout, so they must keep the same text options.
 */
#include "features/studio/ui/studio_preset_bar.h"

#include "core/l10n/localization_layer.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QStyleHints>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>

#include <algorithm>
#include <cstdlib>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::studio {

namespace {

QString presetText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The pill's padding on each side of its label, and the widest label it shows whole.
constexpr int kPresetChipPadding = 14;
constexpr int kPresetChipLabelMax = 220;

// One preset: its name on an accent-tinted pill.
class PresetChip final : public QAbstractButton {
 public:
  // The look is copied, so a chip keeps its colours for life and PresetBar::setLook has to build
  // new chips. The remove callback must not delete the chip at once, because it is called from the
  // chip's own event handlers.
  PresetChip(const QString& name, const StudioLook& look, std::function<void()> remove, QWidget* parent)
      : QAbstractButton(parent), look_(look), remove_(std::move(remove)) {
    setText(name);
    setAccessibleName(name);
    setToolTip(presetText("studio.preset.chipTooltip"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setProperty("focusRingRadius", 999);
    setObjectName(QStringLiteral("studio_preset_chip"));
    // Squeezed down to its minimum before the row scrolls.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, [this] {
      // Held: the press removes, and its release is no click.
      held_ = true;
      // Nothing else lifts the button here, since the release that follows is swallowed before the
      // base class sees it.
      setDown(false);
      remove_();
    });
  }
  // A label 100 pixels wide gives a 128 pixel pill, and a very long name stops at about 220 + 28 =
  // 248.
  QSize sizeHint() const override {
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, kPresetChipLabelMax);
    return {fontMetrics().horizontalAdvance(shown) + 2 * kPresetChipPadding, 30};
  }
  // A squeezed chip still shows the start of its name: the row scrolls before it gets narrower.
  QSize minimumSizeHint() const override {
    // The smaller of the two keeps a short name from having a minimum above its own hint. With a
    // label of 40 and a minimum label of 66, the hint of 68 wins over 94.
    return {std::min(sizeHint().width(), studioPresetChipMinimumLabel(fontMetrics()) + 2 * kPresetChipPadding), 30};
  }
  // Worked out from the present width, not the hint, so a squeezed chip cuts its name to what is
  // left between the paddings.
  StudioChipLine line() const { return studioChipLine(text(), fontMetrics(), width() - 2 * kPresetChipPadding); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = look_.accent();
    painter.setPen(QPen(withAlpha(accent, 0.3), 1));
    painter.setBrush(withAlpha(accent, underMouse() ? 0.16 : 0.10));
    // The half pixel inset centres the one pixel outline on whole pixels and keeps it inside the
    // widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(accent);
    // The name in its own direction, so its ellipsis stands where the name is cut off.
    const StudioChipLine shown = line();
    QTextOption option(Qt::AlignCenter);
    option.setTextDirection(shown.direction);
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(QRectF(rect().adjusted(kPresetChipPadding, 0, -kPresetChipPadding, 0)), shown.text, option);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The right button removes on the press and skips the base class, so the chip never goes down
    // and the hold timer never starts.
    if (event->button() == Qt::RightButton) {
      remove_();
      return;
    }
    // Clearing the flag here keeps a hold whose release never arrived from swallowing the next
    // click.
    held_ = false;
    if (event->button() == Qt::LeftButton) hold_.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    QAbstractButton::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release before the interval ends cancels the hold, and the base class then makes it an
    // ordinary click.
    hold_.stop();
    // Lifting the button in the timer is not enough: a move over the chip with the mouse button
    // still pressed puts it down again, and the base class would then report a click on a preset
    // just removed.
    if (held_ && event->button() == Qt::LeftButton) {
      held_ = false;
      event->accept();
      return;
    }
    QAbstractButton::mouseReleaseEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
      remove_();
      return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

 private:
  StudioLook look_;
  std::function<void()> remove_;
  QTimer hold_;
  bool held_ = false;
};

}  // namespace

// With an average letter of 7 pixels and an ellipsis of 10 this gives 66, before the chip adds its
// padding.
int studioPresetChipMinimumLabel(const QFontMetrics& metrics) {
  // About eight letters: a short name stays whole, a long one shows its first word or two.
  return metrics.averageCharWidth() * 8 + metrics.horizontalAdvance(QChar(0x2026));
}

// The direction comes from the whole name, before any cut, and travels with the text so that
// painting and studioChipEllipsisX lay it out alike.
StudioChipLine studioChipLine(const QString& name, const QFontMetrics& metrics, int width) {
  const Qt::LayoutDirection direction = name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  // A name as wide as the chip made for it stays whole: the eliding measures some scripts a
  // fraction wider than their advance.
  if (metrics.horizontalAdvance(name) <= width) return {name, direction};
  // The clamp covers a chip narrower than its two paddings, where the width passed in is negative.
  return {metrics.elidedText(name, Qt::ElideRight, std::max(0, width)), direction};
}

// Gives the x of the ellipsis in a line centred in the given width, or -1 when the text has none.
// The text options repeat those of PresetChip::paintEvent and must change together with them, or
// the result no longer matches what is drawn.
qreal studioChipEllipsisX(const StudioChipLine& line, const QFont& font, qreal width) {
  const qsizetype at = line.text.indexOf(QChar(0x2026));
  if (at < 0) return -1;
  QTextLayout layout(line.text, font);
  QTextOption option(Qt::AlignCenter);
  option.setTextDirection(line.direction);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine row = layout.createLine();
  if (!row.isValid()) return -1;
  // Centring is relative to the line width, so the width has to be set before any cursor position
  // is read.
  row.setLineWidth(width);
  layout.endLayout();
  // The middle of the ellipsis, between the edges of its two cursor positions.
  return (row.cursorToX(int(at)) + row.cursorToX(int(at) + 1)) / 2;
}

QString studioPresetName(const QString& typed) {
  QString name = typed;
  for (QChar& c : name)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029) || c == QLatin1Char('\t'))
      c = QLatin1Char(' ');
  // The second trim is needed because the cut can fall just after a space inside the name. A text
  // of blanks and line breaks ends up empty, which askStudioPresetName treats as no answer.
  return name.trimmed().left(kStudioPresetNameLimit).trimmed();
}

PresetBar::PresetBar(StudioPresetsNotifier& presets, QWidget* parent) : QWidget(parent), presets_(presets) {
  setObjectName(QStringLiteral("studio_preset_bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* mark = new QLabel(this);
  mark->setFixedSize(18, 18);
  mark->setObjectName(QStringLiteral("studio_preset_mark"));
  row->addWidget(mark);
  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  // The row is stretched to the view while it fits. Once its minimum is wider than the view it
  // keeps that minimum, and the hidden scroll bar gains a range.
  scroll->setWidgetResizable(true);
  // The row scrolls by the wheel and follows the keyboard's focus; a bar would cover the chips.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedHeight(36);
  scroll->viewport()->installEventFilter(this);
  chipRow_ = new QWidget(scroll);
  chipLayout_ = new QHBoxLayout(chipRow_);
  chipLayout_->setContentsMargins(2, 2, 2, 2);
  chipLayout_->setSpacing(6);
  // The chips never get narrower than their minimum: past that the row is wider than the view.
  chipLayout_->setSizeConstraint(QLayout::SetMinimumSize);
  // The label keeps index 0 of the layout and the stretch stays last. render counts on this when
  // it inserts chips from index 1.
  none_ = new QLabel(chipRow_);
  chipLayout_->addWidget(none_);
  chipLayout_->addStretch(1);
  scroll->setWidget(chipRow_);
  row->addWidget(scroll, 1);
  save_ = new StudioButton(StudioButton::Kind::text, this);
  save_->setObjectName(QStringLiteral("studio_preset_save"));
  save_->setIconPainter(paintPlusShape);
  row->addWidget(save_);
  connect(save_, &QAbstractButton::clicked, this, &PresetBar::saveRequested);
  connect(&presets_, &StudioPresetsNotifier::changed, this, &PresetBar::render);
  // Set before the first render, which hands this look to the chips.
  look_ = StudioLook::current(core::BrandConfig::current().brand());
  render();
}

void PresetBar::setTool(const QString& toolId) {
  if (toolId == toolId_) return;
  toolId_ = toolId;
  render();
}

void PresetBar::setLook(const StudioLook& look) {
  look_ = look;
  save_->setLook(look);
  render();
}

bool PresetBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    QScrollBar* bar = scroll_->horizontalScrollBar();
    // With nothing to scroll the wheel is left to its usual handling.
    if (bar->maximum() <= 0) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint pixels = wheel->pixelDelta();
    const QPoint angle = wheel->angleDelta();
    // The axis with the larger movement counts, so a plain vertical wheel moves the row sideways.
    // Pixel deltas are used as they are; without them the angle is halved, so a common notch of
    // 120 moves the row 60 pixels.
    const int along = !pixels.isNull() ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                       : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
    bar->setValue(bar->value() - along);
    return true;
  }
  if (event->type() == QEvent::FocusIn && watched->parent() == chipRow_) {
    // Brought into view in either direction (the area's own helper counts from the left only):
    // a right-to-left area moves its row to the right as its bar's value grows.
    if (auto* chip = qobject_cast<QWidget*>(watched)) {
      QWidget* view = scroll_->viewport();
      const QRect at(chip->mapTo(view, QPoint(0, 0)), chip->size());
      const int margin = 8;
      // Signed distance the row must move to the right. In a view 300 wide, a chip spanning 280 to
      // 359 gives 299 - 8 - 359 = -68, so a left-to-right bar grows by 68. A chip starting at -20
      // gives 28 and the bar goes back by 28.
      int toRight = 0;
      if (at.left() < margin)
        toRight = margin - at.left();
      else if (at.right() > view->width() - 1 - margin)
        toRight = view->width() - 1 - margin - at.right();
      QScrollBar* bar = scroll_->horizontalScrollBar();
      if (toRight != 0) bar->setValue(bar->value() + (scroll_->isRightToLeft() ? toRight : -toRight));
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PresetBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

// Read from the layout, not from the children: chips that render has taken out but that still wait
// for deletion are not listed, and neither are the label and the stretch.
QList<QAbstractButton*> PresetBar::chips() const {
  QList<QAbstractButton*> list;
  for (int i = 0; i < chipLayout_->count(); ++i)
    if (auto* chip = qobject_cast<QAbstractButton*>(chipLayout_->itemAt(i)->widget())) list.append(chip);
  return list;
}

QAbstractButton* PresetBar::saveButton() const { return save_; }

void PresetBar::render() {
  save_->setText(presetText("common.save"));
  save_->setAccessibleName(save_->text());
  none_->setText(presetText("studio.preset.none"));
  QPalette palette = none_->palette();
  palette.setColor(QPalette::WindowText, look_.muted());
  none_->setPalette(palette);
  // Focus stays on the chip of the same name when the row is built again.
  QString focusedName;
  for (QAbstractButton* chip : chips()) {
    if (chip->hasFocus()) focusedName = chip->text();
    chipLayout_->removeWidget(chip);
    // Deferred, since a rebuild can be set off from within a handler of one of these chips.
    chip->deleteLater();
  }
  const QList<StudioPreset> list = presets_.presetsOf(toolId_);
  none_->setVisible(list.isEmpty());
  // Each insertion pushes the stretch along: three chips take indexes 1 to 3 and leave it at 4.
  int at = 1;
  for (const StudioPreset& preset : list) {
    // Captured by value, so a removal still queued when setTool runs names the tool its chip
    // belonged to.
    const QString tool = toolId_;
    const QString name = preset.name;
    auto* chip = new PresetChip(
        preset.name, look_,
        [this, tool, name] {
          // Queued: the chip that asks is among those the change deletes.
          QMetaObject::invokeMethod(this, [this, tool, name] { presets_.remove(tool, name); }, Qt::QueuedConnection);
        },
        chipRow_);
    // Installed before setFocus below, so the focus event of a restored chip also reaches
    // eventFilter.
    chip->installEventFilter(this);
    const StudioPresetData data = preset.data;
    connect(chip, &QAbstractButton::clicked, this, [this, data] { Q_EMIT applyRequested(data); });
    chipLayout_->insertWidget(at++, chip);
    if (!focusedName.isEmpty() && name == focusedName) {
      chip->setFocus();
      // Cleared after the first match, so no later chip can take the focus again.
      focusedName.clear();
    }
  }
}

// The context is used only before the first suspension, so it may go away while the dialog is
// open. Cancelling, closing and confirming a blank name all return nullopt.
QCoro::Task<std::optional<QString>> askStudioPresetName(QWidget* context) {
  QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("studio_preset_save_dialog"));
  // The field is read after the dialog has finished, so closing must not delete it; the coroutine
  // does that itself.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setWindowTitle(presetText("studio.preset.saveTitle"));
  const StudioLook look = StudioLook::current(core::BrandConfig::current().brand());
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(dialog->windowTitle(), dialog);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(17);
  title->setFont(titleFont);
  layout->addWidget(title);
  auto* field = new QLineEdit(dialog);
  field->setObjectName(QStringLiteral("studio_preset_name"));
  field->setPlaceholderText(presetText("studio.preset.nameHint"));
  field->setAccessibleName(field->placeholderText());
  field->setMaxLength(kStudioPresetNameLimit);
  layout->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new StudioButton(StudioButton::Kind::text, dialog);
  cancel->setObjectName(QStringLiteral("studio_preset_cancel"));
  cancel->setText(presetText("common.cancel"));
  cancel->setLook(look);
  auto* save = new StudioButton(StudioButton::Kind::filled, dialog);
  save->setObjectName(QStringLiteral("studio_preset_confirm"));
  save->setText(presetText("common.save"));
  save->setLook(look);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  layout->addLayout(buttons);
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QAbstractButton::clicked, dialog, &QDialog::accept);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  dialog->setModal(true);
  // Returns at once, unlike exec, and the wait happens in the co_await below without a nested
  // event loop.
  dialog->open();
  field->setFocus();
  const int code = co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window may have destroyed the dialog during the wait. The field is its child and
  // would be gone too, so this check has to come before the name is read.
  if (!dialog) co_return std::nullopt;
  const QString name = studioPresetName(field->text());
  dialog->deleteLater();
  if (code != QDialog::Accepted || name.isEmpty()) co_return std::nullopt;
  co_return name;
}

}  // namespace app::studio
