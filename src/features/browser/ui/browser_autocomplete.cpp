/*
 * Offers matching bookmarks and visits below a line edit and opens the one picked. Edited text
 * goes through updateSuggestions(), which replaces the list and hands it to a drop-down widget
 * created on demand. The widget paints rows and reports a clicked index; the keyboard highlight
 * belongs to the controller, which passes it down through setSuggestions(). Keys reach the
 * controller by an event filter on the field, since the widget takes no focus. Both classes keep a
 * copy of the list, so they must be updated together for an index to mean the same row in each.
 */
#include "features/browser/ui/browser_autocomplete.h"

#include "core/l10n/localization_layer.h"
#include "core/platform/platform_style_helper.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/domain/services/browser_page_panel_rules.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/browser_page_rows.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>

#include <utility>

namespace app::browser {

BrowserAutocompleteDropdown::BrowserAutocompleteDropdown(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("browser_autocomplete_dropdown"));
  // A click here must not pull the focus out of the field, because the field's FocusOut starts the
  // timer that closes the list.
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, move events come only while a button is held, and the hover highlight would
  // not follow the pointer.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

// The height follows the row count: three rows give 3 * 48 + 8 = 152, the 8 being a margin of 4
// above and below. The hovered row is kept while its index still exists, as the pointer has not
// moved.
void BrowserAutocompleteDropdown::setSuggestions(const QList<AutocompleteSuggestion>& suggestions, int selected) {
  suggestions_ = suggestions;
  selected_ = selected;
  if (hovered_ >= suggestions_.size()) hovered_ = -1;
  setFixedHeight(int(suggestions_.size()) * kRowHeight + 8);
  update();
}

// In a widget 520 wide, row 2 is at x 4, y 4 + 2 * 48 = 100, and measures 512 by 48. Painting and
// hit testing both use this, so they cannot drift apart.
QRect BrowserAutocompleteDropdown::rowRect(int index) const { return {4, 4 + index * kRowHeight, width() - 8, kRowHeight}; }

// Rows touch without a gap, so a point lies in one row at most; the outer margin gives -1.
int BrowserAutocompleteDropdown::rowAt(const QPoint& point) const {
  for (int i = 0; i < suggestions_.size(); ++i) {
    if (rowRect(i).contains(point)) return i;
  }
  return -1;
}

void BrowserAutocompleteDropdown::mouseMoveEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  if (row != hovered_) {
    hovered_ = row;
    update();
  }
}

void BrowserAutocompleteDropdown::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

void BrowserAutocompleteDropdown::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int row = rowAt(event->position().toPoint());
  // The slot hides this widget and schedules its deletion, so the signal stays the last thing done
  // here.
  if (row >= 0) Q_EMIT picked(row);
}

void BrowserAutocompleteDropdown::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor::fromRgba(roles.border));
  p.setBrush(QColor::fromRgba(roles.surface1));
  // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp and
  // inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QFont small = browserPageRowSmallFont(font());
  for (int i = 0; i < suggestions_.size(); ++i) {
    const AutocompleteSuggestion& s = suggestions_[i];
    const QRect row = rowRect(i);
    if (i == selected_ || i == hovered_) {
      // When a row is both selected and hovered, the selected look wins.
      QColor fill = QColor::fromRgba(i == selected_ ? roles.accent : roles.text);
      fill.setAlphaF(i == selected_ ? 0.12 : 0.06);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(row), 8, 8);
    }
    BrowserPageRowLook look;
    look.title = s.title;
    look.url = s.url;
    look.fallback = s.isBookmark ? BrowserGlyph::bookmark : BrowserGlyph::history;
    look.fallbackInAccent = s.isBookmark;
    look.badge = l10n::translate(s.isBookmark ? QStringLiteral("browser.bookmarks") : QStringLiteral("browser.history"));
    look.badgeInAccent = s.isBookmark;
    look.iconSize = 15;
    look.platformIconSize = 14;
    look.tintedSquare = false;
    paintBrowserPageRow(p, row.adjusted(8, 0, -8, 0), look, rtl, font(), small);
  }
}

BrowserAutocomplete::BrowserAutocomplete(QLineEdit* field, BrowserAutocompleteDependencies dependencies, QObject* parent)
    : QObject(parent), field_(field), deps_(std::move(dependencies)) {
  field_->installEventFilter(this);
  // What the user typed, pasted or undid; an address the app puts in (a tab switch, a finished
  // load) is no question, even while the field has the focus.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (field_->hasFocus()) updateSuggestions(text);
  });
}

// The drop-down is a child of the window, not of this object, so it has to be deleted here. If the
// window has already destroyed it, the QPointer is null and the delete does nothing.
BrowserAutocomplete::~BrowserAutocomplete() { delete overlay_.data(); }

BrowserAutocompleteDropdown* BrowserAutocomplete::dropdown() const { return overlay_.data(); }

void BrowserAutocomplete::updateSuggestions(const QString& text) {
  QList<AutocompleteSuggestion> found;
  if (deps_.bookmarks && deps_.history) {
    found = AddressBarAutocompleteService::suggest(text, *deps_.history->corpus(), *deps_.bookmarks->corpus());
  }
  if (found.isEmpty()) {
    hideAutocompleteOverlay();
    return;
  }
  suggestions_ = std::move(found);
  // An index into the former list would point at another entry in the new one, so the highlight
  // starts from none.
  selected_ = -1;
  showOverlay();
}

void BrowserAutocomplete::showOverlay() {
  if (!overlay_) {
    overlay_ = new BrowserAutocompleteDropdown(field_->window());
    connect(overlay_, &BrowserAutocompleteDropdown::picked, this, [this](int index) {
      if (index >= 0 && index < suggestions_.size()) selectSuggestion(suggestions_[index]);
    });
  }
  // This sets the height that place() reads, so it has to come first.
  overlay_->setSuggestions(suggestions_, selected_);
  place();
  overlay_->show();
  overlay_->raise();
}

void BrowserAutocomplete::place() {
  if (!overlay_) return;
  QWidget* window = field_->window();
  const QPoint topLeft = field_->mapTo(window, QPoint(0, 0));
  const int width = qMin(BrowserAutocompleteDropdown::kWidth, window->width() - 8);
  int x = topLeft.x();
  // Under a right-to-left layout the list hangs from the field's right end.
  if (field_->layoutDirection() == Qt::RightToLeft) x = topLeft.x() + field_->width() - width;
  // In a window 1000 wide the list is 520 wide and x stays within 4 and 476. In one 400 wide the
  // list shrinks to 392 and x becomes 4.
  x = qBound(4, x, qMax(4, window->width() - width - 4));
  overlay_->setGeometry(x, topLeft.y() + BrowserAutocompleteDropdown::kOffset, width, overlay_->height());
}

// Can be reached from the drop-down's own mouse handler, hence deleteLater() rather than a direct
// delete. The pointer is cleared at once, so the next showOverlay() builds a new widget.
void BrowserAutocomplete::hideAutocompleteOverlay() {
  if (overlay_) {
    overlay_->hide();
    overlay_->deleteLater();
    overlay_ = nullptr;
  }
  suggestions_.clear();
  selected_ = -1;
}

void BrowserAutocomplete::selectSuggestion(const AutocompleteSuggestion& suggestion) {
  // The argument may refer to an element of suggestions_, which the next call clears, so the
  // address is copied first.
  const QString url = suggestion.url;
  hideAutocompleteOverlay();
  // setText() does not emit textEdited, so filling in the address starts no new search.
  field_->setText(url);
  if (deps_.releaseFocus) deps_.releaseFocus();
  else field_->clearFocus();
  if (deps_.navigate) deps_.navigate(url);
}

bool BrowserAutocomplete::handleKey(QKeyEvent* event) {
  // Repeats from a held Escape pass on to the field; only a fresh press cancels the edit.
  if (event->isAutoRepeat() && event->key() == Qt::Key_Escape) return false;
  if (event->key() == Qt::Key_Escape) {
    field_->setText(deps_.committedUrl ? deps_.committedUrl() : QString());
    hideAutocompleteOverlay();
    if (deps_.releaseFocus) deps_.releaseFocus();
    else field_->clearFocus();
    return true;
  }
  // Without a list, arrows and Enter belong to the field. Escape is handled above and works either
  // way.
  if (!overlay_ || suggestions_.isEmpty()) return false;
  const int count = int(suggestions_.size());
  switch (event->key()) {
    // With three entries, Down goes from -1 to 0, 1, 2 and then stays at 2.
    case Qt::Key_Down: selected_ = qBound(0, selected_ + 1, count - 1); break;
    case Qt::Key_Up: selected_ = qBound(-1, selected_ - 1, count - 1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (selected_ < 0) return false;
      selectSuggestion(suggestions_[selected_]);
      return true;
    default: return false;
  }
  overlay_->setSuggestions(suggestions_, selected_);
  return true;
}

bool BrowserAutocomplete::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    // In full screen the screen's Escape leaves full screen first; the field sees the next one.
    case QEvent::KeyPress:
      if (handleKey(static_cast<QKeyEvent*>(event))) return true;
      break;
    case QEvent::FocusOut: {
      // Not cancelled when focus comes back: the list closes either way.
      QPointer<BrowserAutocomplete> self(this);
      // After a pick the list is already gone when this fires, and hiding again changes nothing.
      QTimer::singleShot(kCloseDelayMs, this, [self] {
        if (self) self->hideAutocompleteOverlay();
      });
      break;
    }
    case QEvent::Resize:
    case QEvent::Move: place(); break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace app::browser
