/*
 * Shows a bar with the active download count and total speed, above a list of rows that fades and
 * grows open. Signals from the shared BrowserActiveDownloads object drive it: a change of the
 * active set refills the model, list height, bar and visibility, while progress refreshes only the
 * given rows and the bar. The bar turns its own mouse and key input into calls on the overlay,
 * which holds the expanded and dismissed state and the timer that closes the list. Pause, cancel
 * and "view all" leave through callbacks in the dependencies, each of which may be empty.
 */
#include "features/browser/ui/browser_download_overlay.h"

#include "core/utils/formatters.h"
#include "features/browser/ui/browser_active_downloads.h"
#include "features/browser/ui/browser_download_overlay_model.h"
#include "features/browser/ui/browser_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::browser {

using downloads::DownloadEntity;
using downloads::DownloadStatus;
using L = l10n::AppLocalizations;

namespace {

// Length of one reveal run. A run that starts halfway, because the user reversed it, still takes
// the full time.
constexpr int kOverlayRevealMs = 250;
// Movement past this is a drag, not a tap.
constexpr qreal kOverlayTapSlop = 8;

// fromRgba keeps the alpha byte of the role colour; the QColor constructor taking a QRgb would
// make it opaque.
QColor overlayColour(QRgb value) { return QColor::fromRgba(value); }

}  // namespace

// Builds the closed state first, then connects the signals, and only at the end reads the current
// downloads. Child widgets, timers and the animation are parented to the overlay or its list box,
// so Qt deletes them with it.
BrowserDownloadOverlay::BrowserDownloadOverlay(BrowserDownloadOverlayDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("browserDownloadOverlay"));
  setAttribute(Qt::WA_StyledBackground);
  model_ = new BrowserDownloadOverlayModel(this);
  bar_ = new BrowserDownloadOverlayBar(this);

  listBox_ = new QWidget(this);
  listBox_->setObjectName(QStringLiteral("browserDownloadOverlayList"));
  auto* listColumn = new QVBoxLayout(listBox_);
  listColumn->setContentsMargins(0, 0, 0, 4);
  listColumn->setSpacing(0);
  list_ = new QListView(listBox_);
  list_->setObjectName(QStringLiteral("browserDownloadOverlayRows"));
  list_->setModel(model_);
  list_->setItemDelegate(new BrowserDownloadRowDelegate(list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No scroll bar is needed, because onActiveChanged gives the list a fixed height that fits all
  // its rows.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->setUniformItemSizes(true);
  list_->viewport()->setAutoFillBackground(false);
  // Mouse events of an item view arrive at its viewport and key events at the view itself, so the
  // filter has to sit on both.
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  viewAll_ = new QPushButton(listBox_);
  viewAll_->setObjectName(QStringLiteral("browserDownloadOverlayViewAll"));
  viewAll_->setFlat(true);
  viewAll_->setCursor(Qt::PointingHandCursor);
  listColumn->addWidget(list_);
  listColumn->addWidget(viewAll_, 0, Qt::AlignLeading);
  fade_ = new QGraphicsOpacityEffect(listBox_);
  // Opacity 0, maximum height 0 and hidden together are the closed state. endDrag restores the
  // same three values, so a change here belongs there too.
  fade_->setOpacity(0);
  listBox_->setGraphicsEffect(fade_);
  listBox_->setMaximumHeight(0);
  listBox_->hide();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 0, 8, 0);
  column->setSpacing(0);
  column->addWidget(bar_);
  column->addWidget(listBox_);

  collapse_ = new QTimer(this);
  collapse_->setSingleShot(true);
  collapse_->setInterval(kAutoCollapseMs);
  connect(collapse_, &QTimer::timeout, this, [this] {
    if (expanded_) setExpanded(false);
  });
  // Rows without a value run their bar; only those rows are drawn again.
  processingTick_ = new QTimer(this);
  processingTick_->setInterval(60);
  connect(processingTick_, &QTimer::timeout, this, [this] {
    // The tick repaints rows without touching the model. It runs only while onActiveChanged finds
    // a processing row, so an idle list costs no wakeups.
    for (int row = 0; row < model_->rowCount(); ++row) {
      const DownloadEntity* download = model_->entityAt(row);
      if (download && downloads::isProcessing(download->status)) list_->update(model_->index(row));
    }
  });
  reveal_ = new QVariantAnimation(this);
  reveal_->setDuration(kOverlayRevealMs);
  reveal_->setEasingCurve(QEasingCurve::InOutQuad);
  // Opacity and height follow the same value from 0 to 1. With a size hint of 120 pixels, a value
  // of 0.5 gives half opacity and a maximum height of 60.
  connect(reveal_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double shown = value.toDouble();
    fade_->setOpacity(shown);
    listBox_->setMaximumHeight(int(listBox_->sizeHint().height() * shown));
  });
  // After closing, the box is hidden so that it takes no layout space or focus. After opening, the
  // height cap is lifted, so rows that arrive later are not cut off at the height measured during
  // the animation.
  connect(reveal_, &QVariantAnimation::finished, this, [this] {
    if (!expanded_) listBox_->hide();
    else listBox_->setMaximumHeight(QWIDGETSIZE_MAX);
  });
  connect(viewAll_, &QPushButton::clicked, this, [this] {
    if (deps_.onViewAll) deps_.onViewAll();
  });

  // Without a downloads source the count stays 0 and the overlay stays hidden.
  if (deps_.downloads) {
    connect(deps_.downloads, &BrowserActiveDownloads::changed, this, &BrowserDownloadOverlay::onActiveChanged);
    connect(deps_.downloads, &BrowserActiveDownloads::progressChanged, this, &BrowserDownloadOverlay::onProgress);
    connect(deps_.downloads, &BrowserActiveDownloads::downloadsChanged, this, &BrowserDownloadOverlay::announceFailure);
  }
  // Hidden outright, so that showing the screen does not show it before there is a download.
  setVisible(false);
  retranslate();
  // Picks up downloads that were already active before the overlay existed, since no signal will
  // report those.
  onActiveChanged();
}

BrowserDownloadOverlay::~BrowserDownloadOverlay() { collapse_->stop(); }

bool BrowserDownloadOverlay::autoCollapsePending() const { return collapse_->isActive(); }

// Runs when the set of active downloads changes. lastCount_ must be set before refreshVisibility,
// which decides from it, and the model must be filled before its rows are scanned and counted for
// the height.
void BrowserDownloadOverlay::onActiveChanged() {
  const int count = deps_.downloads ? deps_.downloads->count() : 0;
  if (count == 0) {
    collapse_->stop();
    // A dismissal lasts until the active count falls to 0. Going from 2 to 3 downloads keeps a
    // dismissed overlay hidden; going from 2 to 0 and then to 1 shows it again.
    dismissed_ = false;
    model_->clear();
  } else {
    if (lastCount_ <= 0 && dismissed_) dismissed_ = false;
    model_->setActive(deps_.downloads->active());
  }
  lastCount_ = count;
  bool processing = false;
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (const DownloadEntity* download = model_->entityAt(row)) processing |= downloads::isProcessing(download->status);
  }
  if (processing && !processingTick_->isActive()) processingTick_->start();
  else if (!processing) processingTick_->stop();
  list_->setFixedHeight(model_->rowCount() * BrowserDownloadRowDelegate::kRowHeight);
  refreshBar();
  refreshVisibility();
}

// Takes the ids whose progress moved. List height, visibility and the repaint tick are left alone
// here; they follow onActiveChanged.
void BrowserDownloadOverlay::onProgress(const QSet<qint64>& ids) {
  if (!deps_.downloads) return;
  model_->updateProgress(deps_.downloads->active(), ids);
  refreshBar();
}

void BrowserDownloadOverlay::refreshBar() {
  bar_->setValues(deps_.downloads ? deps_.downloads->count() : 0, deps_.downloads ? deps_.downloads->totalSpeed() : 0,
                  expanded_);
}

void BrowserDownloadOverlay::refreshVisibility() {
  const bool shown = lastCount_ > 0 && !dismissed_;
  // isHidden tells the overlay's own explicit state, while isVisible would also be false when just
  // the parent is hidden. The comparison is true exactly when the two disagree: hidden but due to
  // be shown, or the reverse.
  if (isHidden() == shown) setVisible(shown);
}

void BrowserDownloadOverlay::setExpanded(bool expanded) {
  // A repeated call with the same state neither restarts the collapse timer nor the animation.
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (expanded_) {
    collapse_->start();
  } else {
    collapse_->stop();
  }
  animateList();
  refreshBar();
}

// Starts from the present opacity, so reversing halfway does not jump: closing at 0.4 runs from
// 0.4 to 0. The box must be shown before it opens, because the finished handler hid it after the
// last close.
void BrowserDownloadOverlay::animateList() {
  reveal_->stop();
  const double from = fade_->opacity();
  if (expanded_) listBox_->show();
  reveal_->setStartValue(from);
  reveal_->setEndValue(expanded_ ? 1.0 : 0.0);
  reveal_->start();
}

void BrowserDownloadOverlay::addDrag(qreal dy) {
  // Only downward movement counts, and moving up does not subtract. Steps of +10, -5 and +10 add
  // up to 20.
  if (dy > 0) dragDistance_ += dy;
}

// Ends a gesture and clears its distance in every case, so the next drag starts from 0. The
// overlay goes away only when the gesture was not cancelled and reached kDismissDistance.
void BrowserDownloadOverlay::endDrag(bool cancelled) {
  const bool away = !cancelled && dragDistance_ >= kDismissDistance;
  dragDistance_ = 0;
  if (!away) return;
  dismissed_ = true;
  expanded_ = false;
  collapse_->stop();
  // Stopping an animation midway does not emit finished, so the closed state is set by hand below.
  // The stop comes first, or a later frame would raise the opacity and height again.
  reveal_->stop();
  fade_->setOpacity(0);
  listBox_->setMaximumHeight(0);
  listBox_->hide();
  refreshBar();
  refreshVisibility();
}

// Compares two snapshots and reports a download only if it was active in the first and failed in
// the second, so one that had already failed is not announced again. At most one toast appears per
// change: the first match in the order of the new list.
void BrowserDownloadOverlay::announceFailure(const QList<DownloadEntity>& previous, const QList<DownloadEntity>& next) {
  // A hidden destination's views say nothing.
  QWidget* host = parentWidget();
  if (host == nullptr || !host->isVisible()) return;
  QSet<qint64> wereActive;
  for (const DownloadEntity& download : previous) {
    if (downloads::isActive(download.status)) wereActive.insert(download.id);
  }
  if (wereActive.isEmpty()) return;
  for (const DownloadEntity& download : next) {
    if (download.status != DownloadStatus::failed || !wereActive.contains(download.id)) continue;
    const QString title = download.title ? download.title->trimmed() : QString();
    // A missing title, or one of blanks only, falls back to the file name.
    const QString shown = title.isEmpty() ? download.filename : title;
    controls::ToastOptions options;
    // The toast belongs to the host and can outlive the overlay, so its action checks a guarded
    // pointer instead of capturing this.
    QPointer<BrowserDownloadOverlay> self(this);
    options.action = controls::ToastAction{&L::browserDownloadViewAll, [self] {
                                             if (self && self->deps_.onViewAll) self->deps_.onViewAll();
                                           }};
    controls::AppSnackBar::error(host, L::homeDownloadFailedTitle(shown), options);
    return;
  }
}

// Shared by mouse and keyboard. A row without an entity is ignored, and pause acts only on a
// download whose status is downloading. The id is copied first, so the callbacks get a plain
// number and not a pointer into the model.
void BrowserDownloadOverlay::actOn(int row, int part) {
  const DownloadEntity* download = model_->entityAt(row);
  if (download == nullptr) return;
  const qint64 id = download->id;
  if (part == int(OverlayRowPart::pause) && download->status == DownloadStatus::downloading && deps_.pause) deps_.pause(this, id);
  if (part == int(OverlayRowPart::cancel) && deps_.cancel) deps_.cancel(this, id);
}

bool BrowserDownloadOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = list_->indexAt(mouse->position().toPoint());
      pressedRow_ = at.isValid() ? at.row() : -1;
      if (const DownloadEntity* download = at.isValid() ? model_->entityAt(at.row()) : nullptr) {
        const OverlayRowPart part =
            BrowserDownloadRowDelegate::partAt(list_->visualRect(at), mouse->position().toPoint(), *download, layoutDirection());
        if (part != OverlayRowPart::none) {
          // A press on a button is consumed here, and clearing pressedRow_ keeps the matching
          // release from being taken as the end of a row drag.
          pressedRow_ = -1;
          actOn(at.row(), int(part));
          return true;
        }
      }
      // Any touch of the list keeps it open for another 3 s.
      if (expanded_) collapse_->start();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = list_->indexAt(mouse->position().toPoint());
      // Press and release on different rows reorder them: pressed on row 2 and released on row 0
      // calls moveShownRow(2, 0). A release outside the rows changes nothing.
      if (pressedRow_ >= 0 && at.isValid() && at.row() != pressedRow_) model_->moveShownRow(pressedRow_, at.row());
      pressedRow_ = -1;
    }
  } else if (watched == list_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The list has no selection, but it still keeps a current index, and the keyboard commands act
    // on that row.
    const int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
    if (row >= 0 && (key->modifiers() & Qt::ControlModifier) && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
      const int to = key->key() == Qt::Key_Up ? row - 1 : row + 1;
      model_->moveShownRow(row, to);
      // The current index follows the moved row, so pressing Ctrl+Down again carries the same
      // download further. Past either end it stays where it is.
      if (to >= 0 && to < model_->rowCount()) list_->setCurrentIndex(model_->index(to));
      return true;
    }
    if (row >= 0 && key->key() == Qt::Key_Space) {
      actOn(row, int(OverlayRowPart::pause));
      return true;
    }
    if (row >= 0 && key->key() == Qt::Key_Delete) {
      actOn(row, int(OverlayRowPart::cancel));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void BrowserDownloadOverlay::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void BrowserDownloadOverlay::retranslate() {
  viewAll_->setText(L::browserDownloadViewAll());
  viewAll_->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::playlist,
                                                overlayColour(theme::AppColors::roles().textSecondary), 16, devicePixelRatioF())));
  list_->setAccessibleName(L::browserDownloadViewAll());
  list_->setToolTip(QString());
  refreshBar();
}

// ---- bar ----

BrowserDownloadOverlayBar::BrowserDownloadOverlayBar(BrowserDownloadOverlay* overlay) : QWidget(overlay), overlay_(overlay) {
  setObjectName(QStringLiteral("browserDownloadOverlayBar"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(44);
}

QString BrowserDownloadOverlayBar::countText() const { return L::browserDownloadActiveCount(count_); }

QString BrowserDownloadOverlayBar::speedText() const {
  // Below 1 the text is empty, and paintEvent then reserves no room for the speed.
  return speed_ >= 1 ? core::Formatters::formatSpeed(speed_) : QString();
}

void BrowserDownloadOverlayBar::setValues(int count, qint64 totalSpeed, bool expanded) {
  const bool same = count == count_ && totalSpeed == speed_ && expanded == expanded_;
  count_ = count;
  speed_ = totalSpeed;
  expanded_ = expanded;
  // Set every time: the language may have changed.
  setAccessibleName(countText());
  setAccessibleDescription(speedText());
  if (!same) update();
}

void BrowserDownloadOverlayBar::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Qt::LayoutDirection direction = layoutDirection();
  const QRect box = rect();
  // All boxes are computed for left to right and mirrored here just before drawing, so
  // right-to-left layouts need no second set of coordinates.
  const auto visual = [&](const QRect& r) { return QStyle::visualRect(direction, box, r); };
  // Icon and badge.
  const QRect icon(10, (height() - 22) / 2, 22, 22);
  controls::paintGlyph(painter, controls::AppGlyph::downloadTray, QRectF(visual(icon)), overlayColour(roles.accent));
  const QString badge = QString::number(count_);
  QFont small = font();
  small = app::theme::AppTypography::scaled(small, 0.75);
  small.setWeight(QFont::Bold);
  // The badge is at least as wide as it is high, which makes one digit a circle; longer numbers
  // stretch it into a pill.
  const int badgeWidth = qMax(16, QFontMetrics(small).horizontalAdvance(badge) + 8);
  const QRect badgeBox(icon.right() - 6, icon.top() - 4, badgeWidth, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(overlayColour(roles.accent));
  painter.drawRoundedRect(QRectF(visual(badgeBox)), 8, 8);
  painter.setPen(overlayColour(roles.onAccent));
  painter.setFont(small);
  painter.drawText(visual(badgeBox), Qt::AlignCenter, badge);

  // Chevron at the far end: down while open, up while closed.
  const QRect chevron(width() - 34, (height() - 24) / 2, 24, 24);
  paintBrowserGlyph(painter, expanded_ ? BrowserGlyph::chevronDown : BrowserGlyph::chevronUp, QRectF(visual(chevron)),
                    overlayColour(roles.textSecondary));
  painter.setFont(font());
  const QString speed = speedText();
  const int speedWidth = speed.isEmpty() ? 0 : fontMetrics().horizontalAdvance(speed) + 12;
  const int textLeft = badgeBox.right() + 10;
  // The count gets what the badge, speed and chevron leave. In a bar 400 wide with a badge 16
  // wide, the text starts at 50 and the chevron at 366; a speed width of 72 leaves 366 - 8 - 72 -
  // 50 = 236. In a narrow bar the width stops at 0 rather than going negative.
  const QRect text(textLeft, 0, qMax(0, chevron.left() - 8 - speedWidth - textLeft), height());
  painter.setPen(overlayColour(roles.text));
  painter.drawText(visual(text), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                   fontMetrics().elidedText(countText(), Qt::ElideRight, text.width()));
  if (!speed.isEmpty()) {
    painter.setPen(overlayColour(roles.textSecondary));
    // Forced left to right, so the number and its unit keep their order in right-to-left
    // languages.
    painter.drawText(visual(QRect(chevron.left() - 8 - speedWidth, 0, speedWidth, height())),
                     Qt::AlignVCenter | Qt::AlignTrailing | Qt::TextSingleLine | Qt::TextForceLeftToRight, speed);
  }
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(overlayColour(roles.focus), 2));
    painter.drawRoundedRect(QRectF(box).adjusted(2, 2, -2, -2), 8, 8);
  }
}

void BrowserDownloadOverlayBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  dragging_ = false;
  pressY_ = lastY_ = event->position().y();
  event->accept();
}

void BrowserDownloadOverlayBar::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return QWidget::mouseMoveEvent(event);
  const qreal y = event->position().y();
  // Once set, dragging_ stays set until release, so moving past the slop and back to the start is
  // still a drag and does not toggle the list. A distance of exactly 8 still counts as a tap.
  if (!dragging_ && qAbs(y - pressY_) > kOverlayTapSlop) dragging_ = true;
  // Movement inside the slop is counted as well, so the dismiss distance is measured from the
  // press and not from where the drag was recognised.
  overlay_->addDrag(y - lastY_);
  lastY_ = y;
}

void BrowserDownloadOverlayBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  const qreal y = event->position().y();
  // The release may lie beyond the last move event; the remaining step is added before the drag is
  // judged.
  if (y != lastY_) overlay_->addDrag(y - lastY_);
  if (!dragging_ && qAbs(y - pressY_) > kOverlayTapSlop) dragging_ = true;
  if (dragging_) {
    overlay_->endDrag();
  } else {
    // A tap may have gathered a few pixels of distance; ending it as cancelled clears them without
    // dismissing the overlay.
    overlay_->endDrag(true);
    overlay_->toggleExpanded();
  }
  dragging_ = false;
}

void BrowserDownloadOverlayBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    overlay_->toggleExpanded();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace app::browser
