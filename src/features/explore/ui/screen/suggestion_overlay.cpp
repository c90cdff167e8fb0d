/*
 * Shows a drop-down panel of recent searches or suggestions, with a loading row, a heading and a
 * footer around a scrolling list. The caller passes the whole state to present(), including the
 * highlighted index, which this panel does not keep itself. present() picks the visible parts,
 * reuses or rebuilds the tiles, fits the list's height and then shows the panel above its
 * siblings. A tap on a tile is passed on through the panel's own tapped signal.
 */
#include "features/explore/ui/screen/suggestion_overlay.h"

#include "core/l10n/localization_layer.h"
#include "features/explore/domain/result_text.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::explore {
namespace {

QPixmap tileGlyph(controls::AppGlyph glyph, const QWidget* on) {
  return controls::glyphPixmap(glyph, QColor::fromRgba(theme::AppColors::roles().textSecondary), 18,
                               on->devicePixelRatioF());
}

QLabel* suggestionLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text keeps QLabel from detecting and rendering rich text in what it is given.
  label->setTextFormat(Qt::PlainText);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

}  // namespace

// The leading icon is chosen here from `recent` and not updated later, which is why present()
// replaces the tiles when the kind of list changes.
SuggestionTile::SuggestionTile(bool recent, QWidget* parent)
    : QWidget(parent), icon_(suggestionLabel(this)), label_(suggestionLabel(this)), arrow_(suggestionLabel(this)), recent_(recent) {
  setObjectName(QStringLiteral("explore-suggestion-tile"));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 6, 14, 6);
  row->setSpacing(12);
  icon_->setPixmap(tileGlyph(recent_ ? controls::AppGlyph::history : controls::AppGlyph::search, this));
  arrow_->setPixmap(tileGlyph(controls::AppGlyph::northWest, this));
  // Ignoring the label's own width keeps a long suggestion from widening the panel; the stretch
  // below gives it the space the icons leave.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(icon_);
  row->addWidget(label_, 1);
  row->addWidget(arrow_);
}

void SuggestionTile::setText(const QString& text) {
  // Kept as given, since a tap sends this text and not the cleaned one in the label.
  text_ = text;
  // Suggestions come from the network: one line, no direction overrides, never markup.
  label_->setText(plainResultText(text));
}

QString SuggestionTile::shownText() const { return label_->text(); }

void SuggestionTile::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  update();
}

void SuggestionTile::mouseReleaseEvent(QMouseEvent* event) {
  // Counts as a tap only when the left button is released over the tile, so dragging off it before
  // letting go cancels the choice.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped(text_);
}

void SuggestionTile::paintEvent(QPaintEvent*) {
  if (!highlighted_ && !underMouse()) return;
  QPainter p(this);
  QColor fill = QColor::fromRgba(theme::AppColors::roles().accent);
  // The keyboard's highlight takes precedence and is twice as strong as the pointer's tint.
  fill.setAlphaF(highlighted_ ? 0.14 : 0.07);
  p.fillRect(rect(), fill);
}

SuggestionOverlay::SuggestionOverlay(QWidget* parent)
    : QFrame(parent),
      loadingRow_(new QWidget(this)),
      loadingLabel_(suggestionLabel(loadingRow_)),
      heading_(suggestionLabel(this)),
      scroll_(new QScrollArea(this)),
      listBody_(new QWidget(scroll_)),
      list_(new QVBoxLayout(listBody_)),
      footer_(suggestionLabel(this)) {
  setObjectName(QStringLiteral("explore-autocomplete-overlay"));
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(4);

  auto* loading = new QHBoxLayout(loadingRow_);
  loading->setContentsMargins(16, 10, 16, 10);
  auto* spinner = new QProgressBar(loadingRow_);
  // An empty range makes QProgressBar show a busy indicator instead of a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(16, 16);
  loading->addWidget(spinner);
  loading->addWidget(loadingLabel_, 1);
  column->addWidget(loadingRow_);

  heading_->setObjectName(QStringLiteral("explore-autocomplete-heading"));
  heading_->setContentsMargins(16, 4, 16, 4);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  column->addWidget(heading_);

  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setMaximumHeight(kListMaxHeight);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  // Takes up spare height below the tiles, which are inserted ahead of it, and so keeps them at
  // the top.
  list_->addStretch(1);
  scroll_->setWidget(listBody_);
  column->addWidget(scroll_);

  footer_->setObjectName(QStringLiteral("explore-autocomplete-footer"));
  footer_->setContentsMargins(16, 4, 16, 0);
  column->addWidget(footer_);
  // Runs once all the labels exist, as it sets the text of three of them.
  retranslate();
}

void SuggestionOverlay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QFrame::changeEvent(event);
}

void SuggestionOverlay::retranslate() {
  loadingLabel_->setText(l10n::translate(QStringLiteral("common.loading")));
  heading_->setText(l10n::translate(recent_ ? QStringLiteral("youtubeSearch.recentSearches")
                                            : QStringLiteral("youtubeSearch.suggestions")));
  footer_->setText(l10n::translate(QStringLiteral("youtubeSearch.suggestionKeys")));
}

void SuggestionOverlay::present(const QStringList& items, bool recent, bool loading, int highlighted) {
  // With nothing to show the panel is only hidden; its tiles stay for the next call.
  if (items.isEmpty() && !loading) {
    hide();
    return;
  }
  // Loading replaces the list when there are no items or they are recent searches. Suggestions
  // already there stay on show: 3 of them with `loading` set keep the list, while 3 recent
  // searches give way to the loading row.
  const bool onlyLoading = loading && (items.isEmpty() || recent);
  loadingRow_->setVisible(onlyLoading);
  heading_->setVisible(!onlyLoading);
  scroll_->setVisible(!onlyLoading);
  footer_->setVisible(!onlyLoading && !items.isEmpty());
  // Existing tiles carry the other kind's icon and the heading depends on recent_, so both are
  // renewed. The flag has to change first, because retranslate() and the new tiles read it.
  if (recent != recent_) {
    recent_ = recent;
    qDeleteAll(tiles_);
    tiles_.clear();
    retranslate();
  }
  // Rows are kept and re-labelled so that a keystroke repaints, not rebuilds, the panel.
  while (tiles_.size() > items.size()) delete tiles_.takeLast();
  while (tiles_.size() < items.size()) {
    auto* tile = new SuggestionTile(recent_, listBody_);
    connect(tile, &SuggestionTile::tapped, this, &SuggestionOverlay::tapped);
    list_->insertWidget(static_cast<int>(tiles_.size()), tile);
    // Shown now, not when the layout gets round to it, so the list's height counts it.
    tile->show();
    tiles_ << tile;
  }
  for (qsizetype i = 0; i < items.size(); ++i) {
    tiles_[i]->setText(items[i]);
    tiles_[i]->setHighlighted(i == highlighted);
  }
  // The list is as tall as its rows up to its limit, then scrolls.
  list_->activate();
  scroll_->setFixedHeight(std::min(listBody_->sizeHint().height(), kListMaxHeight));
  // Comes after the height is set, since what is in view depends on it. An index outside the list,
  // such as -1, highlights and scrolls to nothing.
  if (highlighted >= 0 && highlighted < tiles_.size()) scroll_->ensureWidgetVisible(tiles_[highlighted], 0, 0);
  show();
  raise();
}

// isVisible() is true only while the ancestors are visible too, so these report what is on screen:
// with the panel hidden, the heading and footer come back empty even though their labels keep
// their text.
bool SuggestionOverlay::loadingShown() const { return isVisible() && loadingRow_->isVisible(); }
QString SuggestionOverlay::heading() const { return heading_->isVisible() ? heading_->text() : QString(); }
QString SuggestionOverlay::footer() const { return footer_->isVisible() ? footer_->text() : QString(); }

}  // namespace app::explore
