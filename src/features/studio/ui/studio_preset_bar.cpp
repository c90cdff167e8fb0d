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

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::studio {

namespace {

QString presetText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// One preset: its name on an accent-tinted pill.
class PresetChip final : public QAbstractButton {
 public:
  PresetChip(const QString& name, const StudioLook& look, std::function<void()> remove, QWidget* parent)
      : QAbstractButton(parent), look_(look), remove_(std::move(remove)) {
    setText(name);
    setAccessibleName(name);
    setToolTip(presetText("studio.preset.chipTooltip"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setProperty("focusRingRadius", 999);
    setObjectName(QStringLiteral("studio_preset_chip"));
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, [this] {
      // Held: the press removes, and its release is no click.
      held_ = true;
      setDown(false);
      remove_();
    });
  }
  QSize sizeHint() const override {
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, 220);
    return {fontMetrics().horizontalAdvance(shown) + 28, 30};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = look_.accent();
    painter.setPen(QPen(withAlpha(accent, 0.3), 1));
    painter.setBrush(withAlpha(accent, underMouse() ? 0.16 : 0.10));
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(accent);
    painter.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width() - 28));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      remove_();
      return;
    }
    held_ = false;
    if (event->button() == Qt::LeftButton) hold_.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    QAbstractButton::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    hold_.stop();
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

QString studioPresetName(const QString& typed) {
  QString name = typed;
  for (QChar& c : name)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029) || c == QLatin1Char('\t'))
      c = QLatin1Char(' ');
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
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedHeight(36);
  chipRow_ = new QWidget(scroll);
  chipLayout_ = new QHBoxLayout(chipRow_);
  chipLayout_->setContentsMargins(2, 2, 2, 2);
  chipLayout_->setSpacing(6);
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

void PresetBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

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
    chip->deleteLater();
  }
  const QList<StudioPreset> list = presets_.presetsOf(toolId_);
  none_->setVisible(list.isEmpty());
  int at = 1;
  for (const StudioPreset& preset : list) {
    const QString tool = toolId_;
    const QString name = preset.name;
    auto* chip = new PresetChip(
        preset.name, look_,
        [this, tool, name] {
          // Queued: the chip that asks is among those the change deletes.
          QMetaObject::invokeMethod(this, [this, tool, name] { presets_.remove(tool, name); }, Qt::QueuedConnection);
        },
        chipRow_);
    const StudioPresetData data = preset.data;
    connect(chip, &QAbstractButton::clicked, this, [this, data] { Q_EMIT applyRequested(data); });
    chipLayout_->insertWidget(at++, chip);
    if (!focusedName.isEmpty() && name == focusedName) {
      chip->setFocus();
      focusedName.clear();
    }
  }
}

QCoro::Task<std::optional<QString>> askStudioPresetName(QWidget* context) {
  QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("studio_preset_save_dialog"));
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
  dialog->open();
  field->setFocus();
  const int code = co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  const QString name = studioPresetName(field->text());
  dialog->deleteLater();
  if (code != QDialog::Accepted || name.isEmpty()) co_return std::nullopt;
  co_return name;
}

}  // namespace app::studio
