/*
 * Shows where the output will be saved, with a button to change the folder and a field for the
 * file name. The folder arrives through setDir() and is written out by retranslate(), while a
 * click on the button only emits changeRequested. The name is shared with a
 * StudioOutputNameNotifier: typing goes to it, and only its being emptied comes back.
 */
#include "features/studio/ui/studio_output_dir_row.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/studio/domain/studio_output_dir.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace app::studio {

// name may be null; the field is then shown but connected to nothing.
OutputDirRow::OutputDirRow(StudioOutputNameNotifier* name, QWidget* parent) : QFrame(parent), name_(name) {
  setObjectName(QStringLiteral("studio_output_dir_row"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(6);
  auto* top = new QHBoxLayout();
  top->setContentsMargins(0, 0, 0, 0);
  // Leaves room for the folder glyph that paintEvent() draws: it ends at 14 + 20 = 34, and the
  // texts start past 14 + 28 = 42.
  top->addSpacing(28);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  caption_ = new QLabel(this);
  caption_->setFont(theme::AppTypography::font({600, 12, 1.3, true}));
  folder_ = new download_views::OverflowTooltipText(QString(), this);
  folder_->setObjectName(QStringLiteral("studio_output_folder"));
  folder_->setFont(theme::AppTypography::font({500, 14, 1.3, true}));
  texts->addWidget(caption_);
  texts->addWidget(folder_);
  top->addLayout(texts, 1);
  change_ = new StudioButton(StudioButton::Kind::outlined, this);
  change_->setObjectName(QStringLiteral("studio_change_output_dir"));
  top->addWidget(change_);
  column->addLayout(top);
  nameField_ = new QLineEdit(this);
  nameField_->setObjectName(QStringLiteral("studio_output_name"));
  nameField_->setMaxLength(255);
  if (name_) nameField_->setText(name_->value());
  column->addWidget(nameField_);
  connect(change_, &QAbstractButton::clicked, this, &OutputDirRow::changeRequested);
  if (name_) {
    // textEdited fires for the user's typing but not for setText() or clear(), so clearing the
    // field below does not write back to name_.
    connect(nameField_, &QLineEdit::textEdited, name_, [this](const QString& text) { name_->set(text); });
    // When the studio empties the name, the field follows; typed text is never overwritten.
    connect(name_, &StudioOutputNameNotifier::changed, this, [this] {
      // When the user deletes the last character the field is already empty, and nothing more
      // happens.
      if (name_->value().isEmpty() && !nameField_->text().isEmpty()) nameField_->clear();
    });
  }
  retranslate();
}

void OutputDirRow::setDir(const std::optional<QString>& dir) {
  dir_ = dir;
  retranslate();
}

QString OutputDirRow::shownFolder() const { return folder_->text(); }

QString OutputDirRow::shownFolderPath() const { return folder_->toolTip(); }

void OutputDirRow::setLook(const StudioLook& look) {
  look_ = look;
  change_->setLook(look);
  QPalette palette = caption_->palette();
  palette.setColor(QPalette::WindowText, look.muted());
  caption_->setPalette(palette);
  folder_->setColour(QColor::fromRgba(look.roles.text));
  update();
}

void OutputDirRow::retranslate() {
  caption_->setText(l10n::translate(QStringLiteral("studio.output.saveTo")));
  // No folder, an empty string and one of spaces alone all mean next to the source. The first test
  // also guards the dereference of dir_.
  const bool beside = !dir_ || dir_->trimmed().isEmpty();
  // The folder's own name on one line, whatever the stored text holds; the whole path in the tooltip.
  const QString full = beside ? QString() : displayFolderText(*dir_);
  folder_->setText(beside ? l10n::translate(QStringLiteral("studio.output.nextToSource")) : folderNameText(full));
  folder_->setFixedToolTip(full);
  // The accessible name carries the whole path, as the visible text has only the folder's name. It
  // reads caption_, which must be set first.
  folder_->setAccessibleName(caption_->text() + QStringLiteral(": ") + (beside ? folder_->text() : full));
  change_->setText(l10n::translate(QStringLiteral("studio.output.change")));
  change_->setAccessibleName(l10n::translate(QStringLiteral("studio.picker.chooseOutputFolder")));
  nameField_->setPlaceholderText(l10n::translate(QStringLiteral("studio.output.nameHint")));
  nameField_->setAccessibleName(nameField_->placeholderText());
}

void OutputDirRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPanelDecoration(painter, QRectF(rect()), look_);
  // The glyph is painted, not laid out, so it has to be mirrored by hand: at a width of 400 it
  // starts at 400 - 14 - 20 = 366.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  controls::paintGlyph(painter, controls::AppGlyph::folder, QRectF(rtl ? width() - 14 - 20 : 14, 16, 20, 20),
                       look_.accent());
}

}  // namespace app::studio
