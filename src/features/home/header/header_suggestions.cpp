/*
 * Lists search suggestions in a box that floats under the header's field, and turns a picked row
 * into field text followed by the download action. The panel holds the state (shown or not, the
 * row texts, the highlighted index) and listens to the field, the notifier and the recent
 * searches; rebuild() turns these into rows and hands them to the overlay. The overlay owns the
 * widgets, while its model keeps the rows and its delegate paints them. Clicks and keys come back
 * through the panel's event filter and end in setHighlight(), selectSuggestion() or a close. The
 * overlay's build() has to succeed before present(), which counts on the widgets being there.
 */
#include "features/home/header/header_suggestions.h"

#include "core/l10n/localization_layer.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <optional>

namespace app::home {

namespace {

// Shared by the delegate's sizeHint() and by place(), which works out the height of the box
// without asking the list. The two must agree, or the box cuts rows off or leaves a gap.
constexpr int kHeaderSuggestionRowHeight = 40;
constexpr int kHeaderSuggestionTitleHeight = 30;
constexpr int kHeaderSuggestionIcon = 18;
// Custom roles through which the delegate reads what the display text cannot tell: a bool for a
// recent search, and a double from 0 to 1 for the strength of the highlight.
constexpr int kHeaderSuggestionRecentRole = Qt::UserRole + 1;
constexpr int kHeaderSuggestionHighlightedRole = Qt::UserRole + 2;

// Paints a row from model data alone, so the highlight needs no selection or hover state of the
// view. The weight of the highlight scales the fill and the bar, while colours and font switch
// over at the halfway point.
class HeaderSuggestionRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), kHeaderSuggestionRowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    // 0 to 1 while the highlight moves onto the row, 1 to 0 while it leaves.
    const double amount = index.data(kHeaderSuggestionHighlightedRole).toDouble();
    // Text and icon colours do not blend: they flip at half strength. At 0.4 the row already has a
    // faint fill but still its plain text.
    const bool highlighted = amount >= 0.5;
    const bool recent = index.data(kHeaderSuggestionRecentRole).toBool();
    const QRect rect = option.rect;
    const bool rtl = option.direction == Qt::RightToLeft;
    painter->save();
    if (amount > 0) {
      QColor fill = QColor::fromRgba(roles.accentContainer);
      // Scales the theme colour's own alpha instead of replacing it, so a translucent role stays
      // translucent at full strength.
      fill.setAlphaF(fill.alphaF() * amount);
      painter->fillRect(rect, fill);
      QColor barColour = QColor::fromRgba(roles.focus);
      barColour.setAlphaF(barColour.alphaF() * amount);
      // QRect::right() is the last column inside the rectangle, so a bar 2 wide starts at right()
      // - 1 to end flush with the edge.
      const QRect bar = rtl ? QRect(rect.right() - 1, rect.top(), 2, rect.height()) : QRect(rect.left(), rect.top(), 2, rect.height());
      painter->fillRect(bar, barColour);
    }
    const QColor iconColour = QColor::fromRgba(highlighted ? roles.focus : roles.textSecondary);
    const QColor textColour = QColor::fromRgba(highlighted ? roles.onAccentContainer : roles.text);
    const int pad = 12;
    const int mid = rect.center().y();
    QRect lead(rect.left() + pad, mid - kHeaderSuggestionIcon / 2, kHeaderSuggestionIcon, kHeaderSuggestionIcon);
    // The + 1 makes up for the inclusive right(). In a row from 0 with width 300, right() is 299
    // and the icon starts at 270, covers 270 to 287 and leaves 12 free, the same as on the left.
    QRect trail(rect.right() - pad - kHeaderSuggestionIcon + 1, lead.top(), kHeaderSuggestionIcon, kHeaderSuggestionIcon);
    if (rtl) std::swap(lead, trail);
    controls::paintGlyph(*painter, recent ? controls::AppGlyph::history : controls::AppGlyph::search, lead, iconColour);
    controls::paintGlyph(*painter, controls::AppGlyph::northWest, trail, iconColour);
    QFont font = option.font;
    if (highlighted) font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(textColour);
    // Both sides keep the same distance for an icon and its gaps, so the text box needs no
    // mirroring for right-to-left. With width 300 it runs from 42 to 257.
    const int textLeft = rect.left() + pad + kHeaderSuggestionIcon + 12;
    const int textRight = rect.right() - pad - kHeaderSuggestionIcon - 12;
    // A row narrower than its icons and gaps would give a negative width; it becomes 0 instead.
    const QRect textRect(textLeft, rect.top(), std::max(0, textRight - textLeft), rect.height());
    // One line; a suggestion of a pasted book or with line breaks must not grow the row.
    QString text = index.data(Qt::DisplayRole).toString();
    text.replace(QChar(u'\n'), QChar(u' '));
    // Measured with the font set above, not with option.font: the heavier highlighted text is
    // wider and may have to be cut earlier.
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, elided);
    painter->restore();
  }
};

}  // namespace

// The listed rows and which one is highlighted; the view paints them.
class HeaderSuggestionsModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const HeaderSuggestionRow& row = rows_.at(index.row());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return row.text;
      case kHeaderSuggestionRecentRole: return row.recent;
      case kHeaderSuggestionHighlightedRole:
        // During a fade the two rows share one progress value: moving from row 1 to row 2 at 0.25,
        // row 2 reads 0.25 and row 1 reads 0.75. Other rows read 0.
        if (index.row() == highlighted_) return progress_;
        if (index.row() == previous_) return 1.0 - progress_;
        return 0.0;
      default: return {};
    }
  }

  void setRows(const QList<HeaderSuggestionRow>& rows) {
    // A model reset makes the view start over, so an unchanged list is left alone. The highlight
    // index is not adjusted here; present() and clear() set it themselves.
    if (rows == rows_) return;
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }

  // With `fading`, the highlight moves over as setProgress goes from 0 to 1.
  void setHighlighted(int row, bool fading = false) {
    // A rebuild that keeps the same row ends here, so a fade already running goes on undisturbed.
    if (row == highlighted_) return;
    // Without a fade no row is left to fade out, and the new row gets its full strength at once.
    previous_ = fading ? highlighted_ : -1;
    const int before = highlighted_;
    highlighted_ = row;
    progress_ = fading ? 0.0 : 1.0;
    touch(before);
    touch(row);
  }

  void setProgress(double progress) {
    progress_ = progress;
    touch(previous_);
    touch(highlighted_);
    // Once the fade is complete the old row is forgotten. It was touched above first, so it is
    // repainted one last time at strength 0.
    if (progress >= 1.0) previous_ = -1;
  }

 private:
  void touch(int row) {
    // Either index may be -1 or point past the end after the list has shrunk, so a row outside the
    // list is skipped.
    if (row >= 0 && row < rows_.size()) Q_EMIT dataChanged(index(row), index(row));
  }

  QList<HeaderSuggestionRow> rows_;
  int highlighted_ = -1;
  int previous_ = -1;
  double progress_ = 1.0;
};

// Online suggestions win outright; recent searches are used when there are none. The two kinds are
// never mixed, which lets present() pick the title from the first row.
QList<HeaderSuggestionRow> headerSuggestionRows(const HomeSearchSuggestionsState& state, const QStringList& recent,
                                                const QString& fieldText) {
  QList<HeaderSuggestionRow> rows;
  if (!state.suggestions.isEmpty()) {
    for (const QString& text : state.suggestions.mid(0, HomeSearchSuggestionsNotifier::kMaxSuggestions)) {
      rows.append({text, false});
    }
    return rows;
  }
  // Matching ignores case and outer spaces and looks anywhere in the text: a field holding " Cat "
  // also finds "concatenate". A blank field lists no recent searches, since an empty needle would
  // match them all.
  const QString needle = fieldText.trimmed().toLower();
  if (needle.isEmpty()) return rows;
  for (const QString& search : recent) {
    if (!search.toLower().contains(needle)) continue;
    rows.append({search, true});
    if (rows.size() == HeaderSuggestionsPanel::kMaxRecentRows) break;
  }
  return rows;
}

// The floating box under the anchor: its widgets (children of the window, built on first use),
// the listed rows with their highlight and its fade, and where the box sits.
class HeaderSuggestionsOverlay {
 public:
  // `filter` watches the box and its list for the panel; `entered` hears the row under the pointer.
  HeaderSuggestionsOverlay(QObject* filter, std::function<void(int row)> entered)
      : filter_(filter), entered_(std::move(entered)), fade_(std::make_unique<QVariantAnimation>()) {
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setDuration(int(HeaderSuggestionsPanel::kHighlightFade.count()));
    QObject::connect(fade_.get(), &QVariantAnimation::valueChanged, filter_, [this](const QVariant& value) {
      // The window may have deleted the box, and the model with it. `frame_` is a QPointer and
      // turns null then, while `model_` would still hold the old address, so `frame_` is tested
      // first.
      if (frame_ && model_) model_->setProgress(value.toDouble());
    });
  }
  ~HeaderSuggestionsOverlay() {
    // The animation goes first, so no tick can reach the model while the box is being deleted.
    fade_.reset();
    // The box lives in the window, not under the panel.
    delete frame_.data();
  }
  Q_DISABLE_COPY_MOVE(HeaderSuggestionsOverlay)

  QWidget* frame() const { return frame_; }
  QListView* list() const { return list_; }
  QWidget* loadingLine() const { return loading_; }
  bool isListViewport(const QObject* watched) const { return listViewport_ && watched == listViewport_.data(); }
  void setCommandHeight(int height) { commandHeight_ = height; }

  // Builds the box in `window`, or moves it there; false when there is no window.
  bool build(QWidget* window);
  // Hides the box and drops its rows and highlight.
  void clear() {
    // Stopped before the highlight is dropped, so that no later tick changes the progress of an
    // emptied list.
    fade_->stop();
    if (frame_) frame_->hide();
    if (frame_ && model_) {
      model_->setHighlighted(-1);
      model_->setRows({});
    }
  }
  // Lists `rows` (or the loading line while only loading) under `anchor` and shows the box when it
  // has anything to show.
  void present(const QList<HeaderSuggestionRow>& rows, int highlighted, bool loading, QWidget* anchor);
  void place(QWidget* anchor, int rowCount);
  void highlight(int index);
  // A row is picked when the button goes up on the row it went down on: `picked` then holds its
  // text. True: the event is the list's.
  bool pointerEvent(QEvent* event, std::optional<QString>& picked);

 private:
  int rowAt(const QPoint& viewportPosition) const;

  QObject* filter_;
  std::function<void(int row)> entered_;
  std::unique_ptr<QVariantAnimation> fade_;
  int commandHeight_ = 64;
  // The row where the left button went down, or -1. It is kept from press to release and decides
  // whether the release counts as a pick.
  int pressedRow_ = -1;
  // The window owns the box as its parent and may delete it before the overlay goes. This then
  // reads null, and the next build() makes a new box and sets the plain pointers below again.
  QPointer<QWidget> frame_;
  QWidget* loading_ = nullptr;
  QWidget* title_ = nullptr;
  QLabel* titleIcon_ = nullptr;
  QLabel* titleText_ = nullptr;
  // Children of the box: valid only while `frame_` is.
  QListView* list_ = nullptr;
  HeaderSuggestionsModel* model_ = nullptr;
  QPointer<QWidget> listViewport_;
};

bool HeaderSuggestionsOverlay::build(QWidget* window) {
  if (!window) return false;
  if (frame_) {
    // Qt hides a widget when its parent changes; present(), which follows build() in rebuild(),
    // shows it again.
    if (frame_->parentWidget() != window) frame_->setParent(window);
    return true;
  }
  auto* frame = new QFrame(window);
  frame->setObjectName(QStringLiteral("headerSuggestionsOverlay"));
  // Neither the box nor the list takes focus. If a click moved it out of the field, the panel
  // would start its timer to close.
  frame->setFocusPolicy(Qt::NoFocus);
  frame->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(0);

  loading_ = new QWidget(frame);
  loading_->setObjectName(QStringLiteral("headerSuggestionsLoading"));
  auto* loadingRow = new QHBoxLayout(loading_);
  loadingRow->setContentsMargins(14, 8, 14, 8);
  loadingRow->setSpacing(10);
  loadingRow->addWidget(new controls::ProgressRing({.extent = 16, .stroke = 2.0}, loading_));
  auto* loadingText = new QLabel(l10n::translate(QStringLiteral("common.loading")), loading_);
  loadingRow->addWidget(loadingText, 1);
  layout->addWidget(loading_);

  title_ = new QWidget(frame);
  title_->setFixedHeight(kHeaderSuggestionTitleHeight);
  auto* titleRow = new QHBoxLayout(title_);
  titleRow->setContentsMargins(14, 4, 14, 2);
  titleRow->setSpacing(8);
  titleIcon_ = new QLabel(title_);
  titleText_ = new QLabel(title_);
  titleText_->setObjectName(QStringLiteral("headerSuggestionsTitle"));
  titleRow->addWidget(titleIcon_);
  titleRow->addWidget(titleText_, 1);
  layout->addWidget(title_);

  list_ = new QListView(frame);
  list_->setObjectName(QStringLiteral("headerSuggestionsList"));
  model_ = new HeaderSuggestionsModel(list_);
  list_->setModel(model_);
  list_->setItemDelegate(new HeaderSuggestionRowDelegate(list_));
  list_->setFocusPolicy(Qt::NoFocus);
  // The view reports the row under the pointer without a pressed button only while mouse tracking
  // is on; the hover highlight depends on it.
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the view measure one row for all of them, which holds because the delegate gives each the
  // same height.
  list_->setUniformItemSizes(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Both the view and its viewport stay unfilled, so the background and rounded corners of the box
  // show through.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  QObject::connect(list_, &QListView::entered, filter_, [this](const QModelIndex& index) { entered_(index.row()); });
  listViewport_ = list_->viewport();
  // Mouse events of a scroll area arrive at its viewport, not at the view, so the filter for
  // clicks has to sit here.
  listViewport_->installEventFilter(filter_);
  layout->addWidget(list_, 1);

  frame_ = frame;
  frame_->installEventFilter(filter_);
  frame_->hide();
  return true;
}

void HeaderSuggestionsOverlay::present(const QList<HeaderSuggestionRow>& rows, int highlighted, bool loading,
                                       QWidget* anchor) {
  // Rows go in before the highlight, so that the index refers to the new list.
  model_->setRows(rows);
  model_->setHighlighted(highlighted);

  // Rows take precedence over the loading line: while a new query loads, a list that still has
  // rows stays in view.
  const bool loadingOnly = rows.isEmpty() && loading;
  // Read before the visibility changes below; it lets the announcement at the end happen once when
  // loading begins, not on each rebuild while it lasts.
  const bool wasLoading = loading_->isVisible() && frame_->isVisible();
  loading_->setVisible(loadingOnly);
  title_->setVisible(!rows.isEmpty());
  list_->setVisible(!rows.isEmpty());

  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  if (!rows.isEmpty()) {
    const bool recentFirst = rows.first().recent;
    titleText_->setText(l10n::translate(recentFirst ? QStringLiteral("youtubeSearch.recentSearches")
                                                    : QStringLiteral("youtubeSearch.suggestions")));
    titleIcon_->setPixmap(controls::glyphPixmap(recentFirst ? controls::AppGlyph::history : controls::AppGlyph::search,
                                                QColor::fromRgba(roles.textSecondary), 16,
                                                frame_->devicePixelRatioF()));
    list_->setAccessibleName(titleText_->text());
  }
  const QString sheet = QStringLiteral(
                            "#headerSuggestionsOverlay { background: %1; border: 1px solid %2; border-radius: %3px; }"
                            "#headerSuggestionsOverlay QLabel { color: %4; background: transparent; }"
                            "#headerSuggestionsTitle { font-weight: 600; }"
                            "#headerSuggestionsList { background: transparent; }")
                            .arg(QColor::fromRgba(roles.surface2).name(QColor::HexArgb),
                                 QColor::fromRgba(roles.border).name(QColor::HexArgb))
                            .arg(theme::AppRadius::card())
                            .arg(QColor::fromRgba(roles.textSecondary).name(QColor::HexArgb));
  // Re-polishing on every keystroke would cost a frame; the sheet changes only with the theme.
  if (frame_->styleSheet() != sheet) frame_->setStyleSheet(sheet);
  // The effect is created once and belongs to the box from then on. Blur and colour are set on
  // each call, so they follow a change of theme.
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(frame_->graphicsEffect());
  if (!shadow) {
    shadow = new QGraphicsDropShadowEffect(frame_);
    shadow->setOffset(0, 4);
    frame_->setGraphicsEffect(shadow);
  }
  shadow->setBlurRadius(dark ? 18 : 10);
  shadow->setColor(QColor(0, 0, 0, dark ? 140 : 60));

  // Nothing to list and nothing coming: the panel takes no space.
  const bool visible = loadingOnly || !rows.isEmpty();
  if (visible) {
    place(anchor, int(rows.size()));
    frame_->show();
    // The box is an ordinary child of the window, so it has to be lifted above its siblings to
    // float over them.
    frame_->raise();
  } else {
    frame_->hide();
  }
  if (loadingOnly && !wasLoading) {
    // Assistive technology hears the loading line as a live region would announce it.
    loading_->setAccessibleName(l10n::translate(QStringLiteral("common.loading")));
    QAccessibleEvent announce(loading_, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
  }
}

void HeaderSuggestionsOverlay::place(QWidget* anchor, int rowCount) {
  if (!frame_ || !anchor || !frame_->parentWidget()) return;
  // Before the anchor has been laid out its size means nothing, so a fallback width and the
  // command height stand in.
  const bool laidOut = anchor->isVisible() && anchor->width() > 0;
  const int width = laidOut ? anchor->width() : HeaderSuggestionsPanel::kFallbackWidth;
  const int fieldHeight = laidOut ? anchor->height() : commandHeight_;
  // mapTo() needs an ancestor of the anchor as its target. rebuild() provides it by building the
  // box in the anchor's own window.
  const QPoint origin = anchor->mapTo(frame_->parentWidget(), QPoint(0, 0));
  // The layout margins and the 1-wide border above and below.
  int contentHeight = 12 + 2;
  // isVisibleTo() and not isVisible(): the box itself may still be hidden here, because present()
  // places it before showing it.
  if (loading_->isVisibleTo(frame_)) contentHeight += loading_->sizeHint().height();
  // Three rows need 14 + 30 + 3 * 40 = 164. Above kMaxHeight the box stops growing and the list
  // scrolls.
  if (rowCount > 0) contentHeight += kHeaderSuggestionTitleHeight + rowCount * kHeaderSuggestionRowHeight;
  frame_->setGeometry(origin.x(), origin.y() + fieldHeight + HeaderSuggestionsPanel::kGap, width,
                      std::min(contentHeight, HeaderSuggestionsPanel::kMaxHeight));
}

void HeaderSuggestionsOverlay::highlight(int index) {
  if (!frame_ || !model_) return;
  const bool fading = theme::Appearance::current().animations;
  model_->setHighlighted(index, fading);
  if (fading) {
    // start() does nothing on a running animation, so it is stopped first to begin again at 0 for
    // the new row.
    fade_->stop();
    fade_->start();
  }
  // Arrow keys can move to a row outside the visible part of a capped box.
  list_->scrollTo(model_->index(index));
}

bool HeaderSuggestionsOverlay::pointerEvent(QEvent* event, std::optional<QString>& picked) {
  // Other events, moves among them, pass on to the view, which needs them to report the row under
  // the pointer.
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const int row = rowAt(mouse->position().toPoint());
  if (event->type() == QEvent::MouseButtonPress) {
    pressedRow_ = row;
    return row >= 0;
  }
  // Press on row 2 and release on row 3 picks nothing, though the release is still eaten. A press
  // outside the rows stored -1 and can't match either.
  const bool hit = row >= 0 && row == pressedRow_;
  pressedRow_ = -1;
  // Taken out as a copy, because the selection that follows closes the panel and empties the
  // model.
  if (hit) picked = model_->data(model_->index(row), Qt::DisplayRole).toString();
  return row >= 0;
}

int HeaderSuggestionsOverlay::rowAt(const QPoint& viewportPosition) const {
  if (!frame_ || !model_) return -1;
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (list_->visualRect(model_->index(row)).contains(viewportPosition)) return row;
  }
  return -1;
}

namespace {

// Moves of any ancestor move the field inside the window, so each of them is watched.
void watchAnchorChain(QList<QPointer<QWidget>>& watched, QWidget* anchor, QLineEdit* field, QObject* filter) {
  // The old chain is released first; after a change of parent it may hold widgets that are no
  // longer above the anchor.
  for (const QPointer<QWidget>& widget : watched) {
    if (widget) widget->removeEventFilter(filter);
  }
  watched.clear();
  for (QWidget* widget = anchor; widget; widget = widget->parentWidget()) {
    widget->installEventFilter(filter);
    watched.append(widget);
    if (widget->isWindow()) break;
  }
  // The field comes last because the loop at the top may have removed its filter, for instance
  // when it is itself the anchor. Installing a filter twice does not deliver events twice.
  if (field) field->installEventFilter(filter);
}

}  // namespace

HeaderSuggestionsPanel::HeaderSuggestionsPanel(QLineEdit* field, QWidget* anchor, HomeSearchSuggestionsNotifier* notifier,
                                               HeaderRecentSearches* recent, Actions actions, QObject* parent)
    : QObject(parent),
      field_(field),
      anchor_(anchor ? anchor : static_cast<QWidget*>(field)),
      notifier_(notifier),
      recent_(recent),
      actions_(std::move(actions)) {
  if (!actions_.setFieldText) {
    actions_.setFieldText = [this](const QString& text) {
      if (field_) field_->setText(text);
    };
  }
  if (!actions_.unfocusField) {
    actions_.unfocusField = [this] {
      if (field_) field_->clearFocus();
    };
  }
  view_ = std::make_unique<HeaderSuggestionsOverlay>(this, [this](int row) { setHighlight(row); });
  focusLoss_.setSingleShot(true);
  focusLoss_.setInterval(kFocusLossGrace);
  connect(&focusLoss_, &QTimer::timeout, this, [this] {
    if (field_ && !field_->hasFocus()) removeSuggestionsOverlay();
  });
  if (field_) {
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, [this] { syncHomeSuggestions(); });
  }
  if (notifier_) {
    connect(notifier_, &HomeSearchSuggestionsNotifier::changed, this, [this] {
      if (shown_) rebuild();
    });
  }
  if (recent_) {
    connect(recent_, &HeaderRecentSearches::changed, this, [this] {
      if (shown_) rebuild();
    });
  }
  watchAnchorChain(watched_, anchor_, field_, this);
}

HeaderSuggestionsPanel::~HeaderSuggestionsPanel() {
  // Deleting the box can still send events to this filter, at a time when `view_` is already null.
  // The flag makes eventFilter() return before it touches `view_`.
  dying_ = true;
  view_.reset();
}

void HeaderSuggestionsPanel::setCommandHeight(int height) { view_->setCommandHeight(height); }

QWidget* HeaderSuggestionsPanel::overlay() const { return view_->frame(); }

QListView* HeaderSuggestionsPanel::list() const { return view_->list(); }

QWidget* HeaderSuggestionsPanel::loadingLine() const { return view_->loadingLine(); }

void HeaderSuggestionsPanel::setBusy(bool busy) {
  const bool rose = busy && !busy_;
  busy_ = busy;
  // Only the change to busy closes the panel. When the work ends nothing reopens it here; the next
  // text change or focus on the field does.
  if (rose) removeSuggestionsOverlay();
}

bool HeaderSuggestionsPanel::canShowSuggestionsForCurrentText() const {
  if (!field_ || !field_->hasFocus() || busy_) return false;
  const QString text = field_->text();
  return HomeSearchSuggestionsNotifier::shouldFetchOnlineSuggestions(text, intake::classifyInput(text));
}

void HeaderSuggestionsPanel::syncHomeSuggestions() {
  if (!notifier_) return;
  if (canShowSuggestionsForCurrentText()) {
    // The query goes first, because showing the panel reads the notifier's state straight away.
    notifier_->updateQuery(field_->text());
    showSuggestionsOverlay();
  } else {
    notifier_->clear();
    removeSuggestionsOverlay();
  }
}

void HeaderSuggestionsPanel::showSuggestionsOverlay() {
  if (!shown_) {
    shown_ = true;
    highlighted_ = -1;
  }
  rebuild();
}

void HeaderSuggestionsPanel::removeSuggestionsOverlay() {
  const bool wasShown = shown_;
  shown_ = false;
  highlighted_ = -1;
  shownSuggestions_.clear();
  view_->clear();
  if (wasShown) Q_EMIT overlayChanged();
}

bool HeaderSuggestionsPanel::handleSuggestionKeyEvent(const QKeyEvent* event) {
  // Releases are left to the field. Auto-repeat arrives as further presses, so a held arrow keeps
  // moving.
  if (!event || event->type() != QEvent::KeyPress) return false;  // key-down and auto-repeat
  if (!shown_ || shownSuggestions_.isEmpty()) return false;
  const int count = int(shownSuggestions_.size());
  switch (event->key()) {
    case Qt::Key_Down:
      // With no highlight, -1 + 1 gives the first row; from the last of three rows, (2 + 1) % 3
      // wraps to 0. Up goes to the last row from both 0 and -1.
      setHighlight((highlighted_ + 1) % count);
      return true;
    case Qt::Key_Up:
      setHighlight(highlighted_ > 0 ? highlighted_ - 1 : count - 1);
      return true;
    case Qt::Key_Escape:
      removeSuggestionsOverlay();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Without a highlighted row Enter is not consumed, so it keeps its usual meaning for the
      // field.
      if (highlighted_ < 0 || highlighted_ >= count) return false;
      selectSuggestion(shownSuggestions_.at(highlighted_));
      return true;
    default:
      return false;
  }
}

void HeaderSuggestionsPanel::routeFieldKeys() { routesKeys_ = true; }

void HeaderSuggestionsPanel::selectSuggestion(const QString& text) {
  if (busy_) return;
  // Each step below may run listeners that reach back here; the pick goes on regardless.
  QPointer<HeaderSuggestionsPanel> self(this);
  // A new text runs syncHomeSuggestions(), which may show the panel again, so the closing comes
  // after this step. The notifier is cleared later still, when a change it reports finds the panel
  // no longer shown.
  actions_.setFieldText(text);
  if (field_) field_->setCursorPosition(int(field_->text().size()));
  if (!self) return;
  removeSuggestionsOverlay();
  if (notifier_) notifier_->clear();
  actions_.unfocusField();
  if (self && actions_.onDownload) actions_.onDownload();
}

bool HeaderSuggestionsPanel::eventFilter(QObject* watched, QEvent* event) {
  if (dying_) return false;
  if (view_->isListViewport(watched)) {
    std::optional<QString> picked;
    const bool eaten = view_->pointerEvent(event, picked);
    if (picked) selectSuggestion(*picked);
    return eaten;
  }
  if (watched == field_.data()) {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (routesKeys_ && handleSuggestionKeyEvent(static_cast<QKeyEvent*>(event))) return true;
        break;
      case QEvent::FocusIn:
        // Focus that returns within the grace period cancels the pending close.
        focusLoss_.stop();
        syncHomeSuggestions();
        break;
      case QEvent::FocusOut:
        // A click on a row must still land: the panel goes only if the focus stays away.
        focusLoss_.start();
        break;
      case QEvent::ShortcutOverride:
        // Escape and the arrows belong to the panel while it lists rows, not to window shortcuts.
        if (shown_ && !shownSuggestions_.isEmpty()) {
          const int key = static_cast<QKeyEvent*>(event)->key();
          // Accepting a ShortcutOverride makes Qt deliver the key as a normal key press, which can
          // then reach handleSuggestionKeyEvent(). Without that a window shortcut on Escape could
          // take it.
          if (key == Qt::Key_Escape || key == Qt::Key_Up || key == Qt::Key_Down) event->accept();
        }
        break;
      default:
        break;
    }
  }
  QWidget* overlay = view_->frame();
  if (shown_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
      (watched == anchor_.data() || watched == field_.data() || (overlay && watched == overlay->parentWidget()))) {
    view_->place(anchor_, int(shownSuggestions_.size()));
  }
  // A new parent changes which widgets lie above the anchor, so the chain is walked again. The box
  // is excluded: build() moves it between windows, and that says nothing about the anchor.
  if (event->type() == QEvent::ParentChange && watched != overlay) watchAnchorChain(watched_, anchor_, field_, this);
  return QObject::eventFilter(watched, event);
}

void HeaderSuggestionsPanel::rebuild() {
  if (!shown_) return;
  if (!view_->build(anchor_ ? anchor_->window() : nullptr) || !field_) return;
  const HomeSearchSuggestionsState state = notifier_ ? notifier_->state() : HomeSearchSuggestionsState{};
  const QStringList recent = recent_ ? recent_->recentSearches() : QStringList();
  const QList<HeaderSuggestionRow> rows = headerSuggestionRows(state, recent, field_->text());
  shownSuggestions_.clear();
  // Kept in the same order as the model's rows, so one index serves the keys, the highlight and
  // the list.
  for (const HeaderSuggestionRow& row : rows) shownSuggestions_.append(row.text);
  // The highlight keeps its position, not its text. At index 4 with the list cut to three rows it
  // moves to 2, and with an empty list to -1, meaning none.
  if (highlighted_ >= shownSuggestions_.size()) highlighted_ = int(shownSuggestions_.size()) - 1;
  view_->present(rows, highlighted_, state.isLoading, anchor_);
  Q_EMIT overlayChanged();
}

void HeaderSuggestionsPanel::setHighlight(int index) {
  // Hover and arrow keys both arrive here. An index outside the current rows is ignored, so
  // `highlighted_` can be used to look up a text.
  if (!shown_ || index < 0 || index >= shownSuggestions_.size()) return;
  highlighted_ = index;
  view_->highlight(index);
  Q_EMIT overlayChanged();
}

}  // namespace app::home
