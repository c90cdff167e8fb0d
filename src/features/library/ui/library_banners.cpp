/*
 * Builds a tinted strip with an icon, a text and an optional button, whose colour and glyph follow
 * from the tone. The button's click is passed on as the banner's own signal, and the texts are set
 * separately, so they can be replaced without rebuilding the strip.
 */
#include "features/library/ui/library_banners.h"

#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace app::library {

LibraryBanner::LibraryBanner(Tone tone, const QString& objectName, bool withAction, QWidget* parent) : QFrame(parent) {
  setObjectName(objectName);
  const auto roles = theme::AppColors::roles();
  const QRgb colour = tone == Tone::recovery ? roles.info : tone == Tone::offline ? roles.warning : roles.error;
  const QColor base = QColor::fromRgba(colour);
  QColor fill = base;
  // The fill is the tone's colour at 14 percent opacity, while the border and the icon use it in
  // full.
  fill.setAlphaF(0.14);
  // Selecting by object name keeps the border and background off the child labels and the button,
  // so the name must also be valid as a style sheet id.
  setStyleSheet(QStringLiteral("#%1 { background: rgba(%2,%3,%4,%5); border: 1px solid %6; border-radius: 8px; }")
                    .arg(objectName)
                    .arg(fill.red())
                    .arg(fill.green())
                    .arg(fill.blue())
                    .arg(fill.alphaF())
                    .arg(base.name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  icon_ = new QLabel(this);
  const controls::AppGlyph glyph = tone == Tone::recovery  ? controls::AppGlyph::warning
                                   : tone == Tone::offline ? controls::AppGlyph::cloudOff
                                                           : controls::AppGlyph::folder;
  icon_->setPixmap(controls::glyphPixmap(glyph, base, 20, devicePixelRatioF()));
  text_ = new QLabel(this);
  text_->setWordWrap(tone == Tone::offline);
  // One line that the row cuts, so a long text never widens the page.
  if (tone != Tone::offline) text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(icon_);
  row->addWidget(text_, 1);
  if (withAction) {
    action_ = new QPushButton(this);
    action_->setFlat(true);
    connect(action_, &QPushButton::clicked, this, &LibraryBanner::actionTriggered);
    row->addWidget(action_);
  }
}

void LibraryBanner::setTexts(const QString& text, const QString& action) {
  text_->setText(text);
  // The tooltip gives the whole text when the row cuts it, and text() reads it back from there.
  text_->setToolTip(text);
  // A banner built without a button ignores the action text.
  if (action_) action_->setText(action);
}

QString LibraryBanner::text() const { return text_->toolTip(); }

}  // namespace app::library
