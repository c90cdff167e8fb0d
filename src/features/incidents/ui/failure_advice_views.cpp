/*
 * Reports that advice under a failed download was really on screen, and draws the box that says
 * the error came back. The marker has no size: showing it or giving it new values queues a
 * zero-delay check, which calls the notifier if the marker is still visible. The box throws its
 * contents away and builds them again when language, palette or direction changes, while its
 * background is painted from the current palette.
 */
#include "features/incidents/ui/failure_advice_views.h"

#include "core/l10n/app_localizations_base.h"
#include "features/incidents/domain/failure_advice.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::incidents {

// ---- AdviceShownMarker ----------------------------------------------------------------------

AdviceShownMarker::AdviceShownMarker(FailureAdviceNotifier* advice, QString downloadKey, QString errorCode, QString adviceId,
                                     QWidget* parent)
    : QWidget(parent),
      advice_(advice),
      downloadKey_(std::move(downloadKey)),
      errorCode_(std::move(errorCode)),
      adviceId_(std::move(adviceId)) {
  setObjectName(QStringLiteral("advice_shown_marker"));
  setFixedSize(0, 0);
  setFocusPolicy(Qt::NoFocus);
}

void AdviceShownMarker::setValues(QString downloadKey, QString errorCode, QString adviceId) {
  // Equal values keep `reported_`, so an owner may pass them again on each update without causing
  // a second report.
  if (downloadKey == downloadKey_ && errorCode == errorCode_ && adviceId == adviceId_) return;
  downloadKey_ = std::move(downloadKey);
  errorCode_ = std::move(errorCode);
  adviceId_ = std::move(adviceId);
  reported_ = false;
  // A visible widget gets no new show event for changed values, so the check is queued here; a
  // hidden one waits for `showEvent`.
  if (isVisible()) reportSoon();
}

void AdviceShownMarker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!reported_) reportSoon();
}

void AdviceShownMarker::reportSoon() {
  // After the frame it first shows in; gone or hidden by then, nothing was seen.
  QPointer<AdviceShownMarker> self(this);
  QTimer::singleShot(0, this, [self] {
    // Two checks can be queued, say by a show and a `setValues` right after it: the first reports
    // the newest values, since they are read here and not when queued, and the second stops at
    // `reported_`.
    if (!self || self->reported_ || !self->isVisible() || !self->advice_) return;
    self->reported_ = true;
    self->advice_->cardShown(self->adviceId_, self->downloadKey_, self->errorCode_);
  });
}

// ---- SameErrorAdviceLine --------------------------------------------------------------------

SameErrorAdviceLine::SameErrorAdviceLine(bool person, std::function<void()> talkToPerson, QWidget* parent)
    : QFrame(parent), person_(person), talkToPerson_(std::move(talkToPerson)) {
  setObjectName(QStringLiteral("failure_same_error_line"));
  setFrameShape(QFrame::NoFrame);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(4);
  rebuild();
}

void SameErrorAdviceLine::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // A rounded box in a faint wash of the accent, readable in either theme.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor wash = palette().color(QPalette::Highlight);
  wash.setAlphaF(0.08F);
  QColor edge = palette().color(QPalette::Highlight);
  edge.setAlphaF(0.35F);
  painter.setBrush(wash);
  painter.setPen(QPen(edge, 1));
  // Half a pixel in on each side, because the 1-wide pen is centred on the outline: at width 100
  // the edges lie at 0.5 and 99.5, so the stroke covers 0 to 1 and 99 to 100 and is not clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void SameErrorAdviceLine::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // The icon tint, the texts and the absolute alignment are fixed when the contents are built, so
  // each of these changes needs a rebuild.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::LayoutDirectionChange)
    rebuild();
}

void SameErrorAdviceLine::rebuild() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QLayout* inner = item->layout()) {
      while (QLayoutItem* piece = inner->takeAt(0)) {
        // Deleting a layout leaves its widgets alive as children of the frame, so the icon and
        // text of the row go first.
        delete piece->widget();
        delete piece;
      }
    }
    delete item->widget();
    delete item;
  }
  const QColor accent = palette().color(QPalette::Highlight);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::errorOutline, accent, 16, devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  auto* text = new QLabel(l10n::translate(QStringLiteral("signals.advice.sameError")), this);
  text->setObjectName(QStringLiteral("same_error_text"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  // Without AlignAbsolute Qt would swap left and right itself for right-to-left text.
  text->setAlignment((layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(text, 1);
  column->addLayout(row);
  if (!person_) return;
  const QString label = l10n::translate(QStringLiteral("incidents.talkToPerson"));
  auto* link = new QPushButton(label, this);
  link->setObjectName(QStringLiteral("same_error_person"));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setAccessibleName(label);
  link->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::chatBubble, accent, 16, devicePixelRatioF())));
  connect(link, &QPushButton::clicked, this, [this] {
    if (talkToPerson_) talkToPerson_();
  });
  column->addWidget(link, 0, Qt::AlignLeading);
}

}  // namespace app::incidents
