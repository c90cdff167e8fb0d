/*
 * Builds the vocals tool's panel as one column of caption, bass toggle and process button. set()
 * stores the flag it is given and render() writes the texts and the toggle from it, so a language
 * change can redraw the panel with the same flag. Presses leave the panel as signals alone;
 * keepBass_ changes only when the owner calls set() again.
 */
#include "features/studio/ui/studio_vocal_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/ui/studio_panel_controls.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

namespace app::studio {

VocalPanel::VocalPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_vocal_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);
  caption_ = makeCaptionText(this);
  bass_ = new ToggleRow(this);
  bass_->setObjectName(QStringLiteral("studio_vocal_bass"));
  // Signal to signal: keepBass_ is not touched here, so the next render() puts the toggle back to
  // the last value set() received unless the owner has passed the new one in by then.
  connect(bass_, &ToggleRow::changed, this, &VocalPanel::keepBassChosen);
  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });
  column->addWidget(caption_);
  column->addWidget(bass_);
  column->addWidget(process_);
  render();
}

void VocalPanel::set(bool keepBass) {
  keepBass_ = keepBass;
  render();
}

void VocalPanel::render() {
  caption_->setText(l10n::translate(QStringLiteral("studio.vocals.caption")));
  bass_->setTexts(l10n::translate(QStringLiteral("studio.vocals.preserveBass")),
                  l10n::translate(QStringLiteral("studio.vocals.preserveBassHint")));
  bass_->setValue(keepBass_);
  process_->set(true, l10n::translate(QStringLiteral("studio.vocals.action")), false);
  update();
}

void VocalPanel::setLook(const StudioLook& look) {
  look_ = look;
  setCaptionLook(caption_, look);
  bass_->setLook(look);
  process_->setLook(look);
  update();
}

void VocalPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // The texts were fetched by code, so they stay in the old language until render() fetches them
  // again.
  if (event->type() == QEvent::LanguageChange) render();
}

void VocalPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
}

}  // namespace app::studio
