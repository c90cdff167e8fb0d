/*
 * Builds a row of icon and wrapping text that starts hidden; showError fills both, colours them
 * and shows the row, or hides it when it gets no message.
 */
#include "features/home/header/header_error_line.h"

#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

namespace app::home {

HeaderErrorLine::HeaderErrorLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home_link_error"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 0);
  icon_ = new QLabel(this);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("home_link_error_text"));
  // Shown as it is: characters of a message that look like markup aren't interpreted.
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  layout->addWidget(icon_, 0, Qt::AlignTop);
  layout->addWidget(text_, 1);
  hide();
}

void HeaderErrorLine::showError(const std::optional<QString>& message) {
  if (message) {
    // Read at each call: a theme change reaches a shown message with the next showError.
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    text_->setText(*message);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(roles.error));
    text_->setPalette(palette);
    icon_->setPixmap(controls::glyphPixmap(controls::AppGlyph::errorOutline, QColor::fromRgba(roles.error), 18,
                                           devicePixelRatioF()));
  }
  setVisible(message.has_value());
}

}  // namespace app::home
