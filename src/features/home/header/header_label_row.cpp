#include "features/home/header/header_label_row.h"

#include "features/home/banners/banner_strip.h"
#include "l10n/app_localizations.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

namespace app::home {

HeaderLabelRow::HeaderLabelRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home_header_label_row"));
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("home_header_label"));
  QFont strong = label_->font();
  strong.setWeight(QFont::DemiBold);
  label_->setFont(strong);
  note_ = new BannerText(QStringLiteral("home_header_clipboard_note"), this);
  note_->hide();
  layout_->addWidget(label_);
  layout_->addWidget(note_, 1);
}

void HeaderLabelRow::refresh(bool noteShown) {
  label_->setText(l10n::AppLocalizations::homeUrlLabel());
  note_->setVisible(noteShown);
  note_->setText(l10n::AppLocalizations::homeClipboardReadVideo());
}

void HeaderLabelRow::fitTo(int headerWidth) {
  // With 520 to spare the note sits at the end of the label's line on one line, else under the
  // label on at most two; cut with an ellipsis either way.
  const int spare = headerWidth - 32 - label_->sizeHint().width() - layout_->spacing();
  const bool sameLine = spare >= 520;
  layout_->setDirection(sameLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  layout_->setSpacing(sameLine ? 12 : 2);
  note_->setMaxLines(sameLine ? 1 : 2);
  note_->setAlignEnd(sameLine);
}

}  // namespace app::home
