/*
 * Shows the settings as a sidebar of sections, with a search over their rows, beside one scrolling
 * page. A click, an arrow key, a search result or an initial request ends in selectSection, which
 * rebuilds the page, resets the scroll position and fades out a picture of the old one. Typing
 * swaps the section list for results; opening one selects its section, clears the search and,
 * after a turn of the event loop, reveals the row. The revealed row is then held in view for a few
 * seconds while the page's extent still changes. The search and the pages read the same row
 * declarations, so their keys match.
 */
#include "features/settings/ui/settings_screen.h"

#include "core/config/brand_config.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/ui/controls/settings_saved_indicator.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "features/settings/ui/settings_search_results.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_transitions.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainterPath>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QAction>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

constexpr int kSidebarWidth = 240;
constexpr int kPageMaxWidth = 980;
// Share of the viewport's height left above a revealed row: 60 pixels in a viewport 600 high.
constexpr double kRevealAlignment = 0.1;
constexpr int kRevealFollowSeconds = 3;

// Where this is true each sidebar row takes keyboard focus itself; where it is false the list as a
// whole takes it and marks its checked row. buildSidebar sets the focus policies of both from this
// one answer.
bool rowsFocusable(core::Brand brand) { return core::brandTraits(brand).settings.rowsTakeFocus; }

constexpr int kSplashGrowMs = 225;
constexpr int kSplashFadeMs = 200;

QPixmap clearIcon(const QColor& colour, qreal dpr) {
  // The pixmap is made in device pixels and then given its ratio, so the drawing below keeps to a
  // 16 by 16 grid. At a ratio of 2 it holds 32 by 32 pixels and the stroke from 4 to 12 covers 8
  // to 24.
  QPixmap pixmap(QSize(16, 16) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(4, 4), QPointF(12, 12));
  painter.drawLine(QPointF(12, 4), QPointF(4, 12));
  return pixmap;
}

// Lays the old page's picture over `viewport` and fades it out; the cover a previous fade left goes.
QPointer<QWidget> crossFade(QWidget* viewport, const QPixmap& old, QPointer<QWidget> previous) {
  // Sections can change faster than a fade ends, so an earlier cover may still lie on the
  // viewport; the guarded pointer is null when that cover has already deleted itself.
  if (previous) previous->deleteLater();
  auto* cover = new QLabel(viewport);
  cover->setObjectName(QStringLiteral("settings_page_fade"));
  // The cover lies above the new page, so clicks have to pass through it while it fades.
  cover->setAttribute(Qt::WA_TransparentForMouseEvents);
  cover->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  cover->setPixmap(old);
  cover->setGeometry(viewport->rect());
  auto* effect = new QGraphicsOpacityEffect(cover);
  effect->setOpacity(1.0);
  cover->setGraphicsEffect(effect);
  cover->show();
  cover->raise();
  // The effect and the animation both belong to the cover, so deleting it, at the end or early
  // through a newer fade, takes them along.
  auto* animation = new QPropertyAnimation(effect, "opacity", cover);
  animation->setDuration(static_cast<int>(theme::AppTransitions::kSwitchDuration.count()));
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  QObject::connect(animation, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
  animation->start();
  return cover;
}

}  // namespace

// ---- a revealed row held in view ----

void SettingsRowReveal::follow(QWidget* row) {
  // Target and deadline are set before the first scroll, because activating the layout there can
  // change the scroll range and so lead into onMetricsChanged, which reads both.
  target_ = row;
  deadline_ = QDateTime::currentDateTimeUtc().addSecs(kRevealFollowSeconds);
  bringIntoView();
}

void SettingsRowReveal::stop() {
  target_.clear();
  deadline_.reset();
}

void SettingsRowReveal::bringIntoView() {
  if (!target_ || !scroll_->widget()) return;
  // A pending layout is carried out now; the row's position would otherwise be that of the old
  // geometry.
  if (QLayout* layout = scroll_->widget()->layout()) layout->activate();
  const int y = target_->mapTo(scroll_->widget(), QPoint(0, 0)).y();
  // A row at y 900 in a viewport 600 high gives 900 - 60 = 840. A row at y 30 gives -30, which the
  // clamp below turns into the bar's minimum.
  const int wanted = y - static_cast<int>(scroll_->viewport()->height() * kRevealAlignment);
  QScrollBar* bar = scroll_->verticalScrollBar();
  bar->setValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
}

void SettingsRowReveal::onMetricsChanged() {
  // No deadline means that no row is being followed, so a change of the page's extent leaves the
  // user's scroll position alone.
  if (!deadline_) return;
  // Nothing fires when the time is up; the first change of extent after the deadline ends the
  // following here.
  if (!target_ || QDateTime::currentDateTimeUtc() > *deadline_) {
    stop();
    return;
  }
  bringIntoView();
}

// ---- sidebar row ----

SettingsSidebarItem::SettingsSidebarItem(SettingsSection section, core::Brand brand, QWidget* parent)
    : QAbstractButton(parent), section_(section), brand_(brand) {
  setObjectName(QStringLiteral("settings_section_") + sectionName(section));
  setCheckable(true);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(rowsFocusable(brand) ? Qt::StrongFocus : Qt::NoFocus);
  setProperty("focusRing", false);
  // The keyboard highlight follows the last kind of input: a click on the row does not show it.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] { update(); });
  retranslate();
}

// The screen calls this on every item when the list gains or loses focus; paintEvent then draws
// the ring on the checked one alone.
void SettingsSidebarItem::setListFocused(bool focused) {
  if (focused == listFocused_) return;
  listFocused_ = focused;
  update();
}

bool SettingsSidebarItem::showsFocusRing() const {
  return (listFocused_ && isChecked()) || (hasFocus() && controls::FocusVisible::instance().value() &&
                                           controls::FocusRingTheme::current().focus.isValid());
}

// The sidebar's width less the 12 pixel margins that buildSidebar sets on both sides: 240 - 24 =
// 216.
QSize SettingsSidebarItem::sizeHint() const { return {kSidebarWidth - 24, 48}; }

void SettingsSidebarItem::retranslate() {
  setText(sectionLabel(section_));
  setAccessibleName(text());
}

void SettingsSidebarItem::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QAbstractButton::changeEvent(event);
}

void SettingsSidebarItem::keyPressEvent(QKeyEvent* event) {
  // Return and Enter click the row here. Repeats of a held key are passed on to the base class, so
  // one press gives one click.
  if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SettingsSidebarItem::mousePressEvent(QMouseEvent* event) {
  // The base class goes first because it sets the down state that the next check reads.
  QAbstractButton::mousePressEvent(event);
  if (core::brandTraits(brand_).settings.sidebarSplash && event->button() == Qt::LeftButton && isDown())
    startSplash(event->position());
}

void SettingsSidebarItem::mouseReleaseEvent(QMouseEvent* event) {
  // The base class clears the down state and emits clicked, so the new section is already selected
  // when the fade starts.
  QAbstractButton::mouseReleaseEvent(event);
  if (core::brandTraits(brand_).settings.sidebarSplash && !isDown()) fadeSplash();
}

void SettingsSidebarItem::startSplash(QPointF centre) {
  // Stopping does not emit finished, so an interrupted growth cannot mark the new splash as grown.
  // The animations are started with DeleteWhenStopped, so this deletes the old one too.
  if (splash_) splash_->stop();
  splashCentre_ = centre;
  splashOpacity_ = 1.0;
  splashGrown_ = false;
  const QRectF box(rect());
  // The circle has to reach the farthest corner to fill the row. In a row of 216 by 48 pressed at
  // (16, 24) that is a corner on the right: the root of 200² + 24², about 201.
  qreal farthest = 0.0;
  for (const QPointF corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
    farthest = std::max(farthest, std::hypot(corner.x() - centre.x(), corner.y() - centre.y()));
  }
  if (theme::AppTransitions::duration().count() == 0) {
    // Without motion the splash is the whole row while it is held.
    splashRadius_ = farthest;
    splashGrown_ = true;
    update();
    return;
  }
  splashRadius_ = 0.0;
  auto* grow = new QVariantAnimation(this);
  grow->setDuration(kSplashGrowMs);
  grow->setStartValue(0.0);
  grow->setEndValue(farthest);
  grow->setEasingCurve(QEasingCurve::OutCubic);
  connect(grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    splashRadius_ = value.toReal();
    update();
  });
  // A quick click is released before the circle is full, and fadeSplash turns that release away.
  // The fade is therefore started here if the button is up by now; if it is still held, the
  // release starts it.
  connect(grow, &QVariantAnimation::finished, this, [this] {
    splashGrown_ = true;
    if (!isDown()) fadeSplash();
  });
  splash_ = grow;
  grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsSidebarItem::fadeSplash() {
  // Does nothing without a visible splash, as after a press with another button, or while the
  // circle is still growing; in the second case the growth's finished handler calls again.
  if (splashOpacity_ <= 0.0 || !splashGrown_) return;
  if (splash_) splash_->stop();
  if (theme::AppTransitions::duration().count() == 0) {
    splashOpacity_ = 0.0;
    update();
    return;
  }
  auto* fade = new QVariantAnimation(this);
  fade->setDuration(kSplashFadeMs);
  // Starts from the present opacity, so a call during a running fade goes on from there and does
  // not flash back to full strength.
  fade->setStartValue(splashOpacity_);
  fade->setEndValue(0.0);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    splashOpacity_ = value.toReal();
    update();
  });
  splash_ = fade;
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsSidebarItem::paintEvent(QPaintEvent*) {
  const SettingsLook look = SettingsLook::current(brand_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn one pixel inside the widget, which leaves room for the outline's stroke and its smoothed
  // edge.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool selected = isChecked();
  const bool hover = !core::brandTraits(brand_).settings.sidebarSplash || !selected;
  QColor fill = Qt::transparent;
  if (selected) {
    fill = look.accentContainer;
  } else if (hover && (underMouse() || isDown())) {
    fill = look.hover;
    // The splash is the hover colour too: the highlight gives way while it spreads and returns as it fades.
    if (splashOpacity_ > 0.0) fill.setAlphaF(fill.alphaF() * (1.0 - splashOpacity_));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, look.cardRadius, look.cardRadius);
  if (splashOpacity_ > 0.0) {
    // The circle grows past the row's edges, so it is clipped to the rounded box. The save and
    // restore around it keep clip and opacity from reaching the outline, icon and text drawn
    // afterwards.
    QPainterPath clip;
    clip.addRoundedRect(box, look.cardRadius, look.cardRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.setOpacity(splashOpacity_);
    painter.setBrush(look.hover);
    painter.drawEllipse(splashCentre_, splashRadius_, splashRadius_);
    painter.restore();
  }
  const bool keyboardHighlight = hasFocus() && rowsFocusable(brand_) && controls::FocusVisible::instance().value();
  // One outline at most is drawn. The ring for a focused list comes first, then the row's own
  // keyboard highlight, and the thin accent outline shows on a selected row when neither applies.
  if (listFocused_ && selected) {
    painter.setPen(QPen(look.focus, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), look.cardRadius, look.cardRadius);
  } else if (keyboardHighlight) {
    painter.setPen(QPen(look.focus, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), look.cardRadius, look.cardRadius);
  } else if (selected) {
    QColor outline = look.accent;
    outline.setAlphaF(0.46);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, look.cardRadius, look.cardRadius);
  }
  const QColor ink = selected ? look.onAccentContainer : look.secondary;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The icon is 18 wide and stands 12 from the leading edge. In a row 216 wide it starts at 12, or
  // at 216 - 12 - 18 = 186 when the layout runs from right to left.
  const QRect iconBox(rtl ? width() - 12 - 18 : 12, (height() - 18) / 2, 18, 18);
  controls::paintGlyph(painter, sectionGlyph(section_), iconBox, ink);
  theme::TextStyle style = theme::AppTypography::textTheme(theme::TextRole::bodySmall);
  style.weight = selected ? 600 : 500;
  painter.setFont(theme::AppTypography::font(style));
  painter.setPen(ink);
  // The text gets what the icon, its margin, a gap of 10 and a trailing margin of 8 leave: 168 of
  // 216. It spans 40 to 208, or 8 to 176 when mirrored.
  const QRect textBox = rtl ? QRect(8, 4, width() - 12 - 18 - 10 - 8, height() - 8)
                            : QRect(12 + 18 + 10, 4, width() - 12 - 18 - 10 - 8, height() - 8);
  // The label may wrap onto a second line, so it is elided against two lines' width less 20 of
  // slack: 168 * 2 - 20 = 316.
  const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width() * 2 - 20);
  painter.drawText(textBox, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextWordWrap, shown);
}

// ---- the sidebar's search ----

void SettingsSidebarSearch::setQuery(const QString& text, SettingsSection selected) {
  query_ = text;
  // The delegate is told to drop its cache when the query or the language changes; a plain refresh
  // after a section change leaves the cache as it is.
  delegate_.invalidateCache();
  sidebar_.clearAction->setVisible(!text.isEmpty());
  refresh(selected);
}

void SettingsSidebarSearch::refresh(SettingsSection selected) {
  // An empty query brings the section list back, whatever rows the results model still holds.
  if (query_.isEmpty()) {
    sidebar_.stack->setCurrentWidget(sidebar_.list);
    return;
  }
  // The model is filled first, because the choice between the results and the empty notice reads
  // its row count.
  sidebar_.resultsModel->setResults(delegate_.search(query_), selected);
  sidebar_.stack->setCurrentWidget(sidebar_.resultsModel->rowCount() > 0 ? static_cast<QWidget*>(sidebar_.results)
                                                                         : sidebar_.noResults);
}

void SettingsSidebarSearch::retranslate(SettingsSection selected) {
  delegate_.invalidateCache();
  // With an empty query the section list is showing and there are no results to search again.
  if (!query_.isEmpty()) refresh(selected);
}

bool SettingsSidebarSearch::showsNoResults() const { return sidebar_.stack->currentWidget() == sidebar_.noResults; }

// A true answer makes the screen's event filter swallow the key; a false one lets the field or the
// list handle it as usual.
bool SettingsSidebarSearch::handleKey(QObject* watched, const QKeyEvent& key) {
  if (watched == sidebar_.search) {
    // Escape is taken just while there is text to clear. In an empty field it stays unhandled here
    // and goes on its normal way.
    if (key.key() == Qt::Key_Escape && !sidebar_.search->text().isEmpty()) {
      sidebar_.search->clear();
      return true;
    }
    if (key.key() == Qt::Key_Down && sidebar_.stack->currentWidget() == sidebar_.results &&
        sidebar_.resultsModel->rowCount() > 0) {
      sidebar_.results->setFocus(Qt::TabFocusReason);
      // The first result is made current, so an immediate Up meets the row 0 check below and leads
      // back to the field.
      sidebar_.results->setCurrentIndex(sidebar_.resultsModel->index(0));
      return true;
    }
  }
  if (watched == sidebar_.results) {
    if (key.key() == Qt::Key_Escape) {
      // Clearing the field runs setQuery through textChanged, which hides this results list, so
      // focus is moved to the field explicitly.
      sidebar_.search->clear();
      sidebar_.search->setFocus(Qt::OtherFocusReason);
      return true;
    }
    if (key.key() == Qt::Key_Up && sidebar_.results->currentIndex().row() == 0) {
      sidebar_.search->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return false;
}

// ---- screen ----

SettingsScreen::SettingsScreen(SettingsScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("settings_screen"));
  feedback_ = new SettingsSaveFeedback(deps_.services.settings, this);
  // The pages receive deps_.services when they are built, so the feedback object has to be in it
  // before buildPage runs.
  deps_.services.feedback = feedback_;
  // The sidebar's widgets do not exist yet, so the search must not be used before buildSidebar has
  // run. The lambda asks for the rows at the time of the call and does not keep a list from now.
  search_ = std::make_unique<SettingsSidebarSearch>(sidebar_, [this] { return declaredRows(); });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* sidebar = new QWidget(this);
  sidebar->setObjectName(QStringLiteral("settings_sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  buildSidebar(sidebar);
  layout->addWidget(sidebar);
  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("settings_sidebar_divider"));
  divider->setFixedWidth(1);
  layout->addWidget(divider);

  pageSide_.area = new QWidget(this);
  pageSide_.area->setObjectName(QStringLiteral("settings_page_area"));
  auto* pageLayout = new QVBoxLayout(pageSide_.area);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageSide_.scroll = new QScrollArea(pageSide_.area);
  pageSide_.scroll->setObjectName(QStringLiteral("settings_page_scroll"));
  pageSide_.scroll->setFrameShape(QFrame::NoFrame);
  pageSide_.scroll->setWidgetResizable(true);
  pageSide_.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pageLayout->addWidget(pageSide_.scroll);
  layout->addWidget(pageSide_.area, 1);
  // Made without a parent because setWidget hands it to the scroll area, which then owns it.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settings_page_content"));
  auto* centred = new QHBoxLayout(content);
  centred->setContentsMargins(24, 24, 24, 48);
  centred->setSpacing(0);
  // The column's stretch of 100 against 1 on either side gives it nearly all the width until it
  // reaches its maximum; the rest is then split evenly. Of 1248 pixels the margins take 48 and the
  // column 980, which leaves 110 on each side.
  centred->addStretch(1);
  auto* column = new QWidget(content);
  column->setObjectName(QStringLiteral("settings_page_column"));
  column->setMaximumWidth(kPageMaxWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  centred->addWidget(column, 100);
  centred->addStretch(1);
  pageSide_.scroll->setWidget(content);
  pageSide_.scroll->viewport()->installEventFilter(this);
  reveal_ = std::make_unique<SettingsRowReveal>(pageSide_.scroll);
  // Setting the bar's value from code does not emit actionTriggered, so the reveal's own scrolling
  // does not end the following.
  QScrollBar* bar = pageSide_.scroll->verticalScrollBar();
  // A user's scroll (wheel, keys, the bar) ends following a revealed row; a change of the
  // page's extent brings it back into view until then.
  connect(bar, &QScrollBar::actionTriggered, this, [this] { reveal_->stop(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { reveal_->onMetricsChanged(); });

  indicator_ = new SettingsSavedIndicator(feedback_, pageSide_.area);
  pageSide_.area->installEventFilter(this);

  applyLook();
  buildPage();
  retranslate();
  // Waits for the event loop, so the caller can finish placing the screen before a row is looked
  // for. With `this` as context the call is dropped if the screen is destroyed first.
  QTimer::singleShot(0, this, [this] { takeInitialSection(); });
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::buildSidebar(QWidget* sidebar) {
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(12, 20, 12, 12);
  layout->setSpacing(12);
  sidebar_.title = new QLabel(sidebar);
  sidebar_.title->setObjectName(QStringLiteral("settings_title"));
  theme::TextStyle style = theme::AppTypography::textTheme(theme::TextRole::titleMedium);
  style.weight = 700;
  sidebar_.title->setFont(theme::AppTypography::font(style));
  layout->addWidget(sidebar_.title);
  sidebar_.search = new QLineEdit(sidebar);
  sidebar_.search->setObjectName(QStringLiteral("settings_search_field"));
  sidebar_.search->setFixedHeight(40);
  sidebar_.search->installEventFilter(this);
  const SettingsLook look = SettingsLook::current(deps_.services.brand);
  sidebar_.search->addAction(
      QIcon(controls::glyphPixmap(controls::AppGlyph::search, look.muted, 16, devicePixelRatioF())),
      QLineEdit::LeadingPosition);
  sidebar_.clearAction =
      sidebar_.search->addAction(QIcon(clearIcon(look.muted, devicePixelRatioF())), QLineEdit::TrailingPosition);
  sidebar_.clearAction->setObjectName(QStringLiteral("settings_search_clear"));
  // Hidden while the field is empty; setQuery shows it as soon as there is text.
  sidebar_.clearAction->setVisible(false);
  connect(sidebar_.clearAction, &QAction::triggered, this, [this] {
    sidebar_.search->clear();
    sidebar_.search->setFocus(Qt::OtherFocusReason);
  });
  // Typing and each clear() both arrive here, so code that empties the field need not reset the
  // search itself.
  connect(sidebar_.search, &QLineEdit::textChanged, this,
          [this](const QString& text) { search_->setQuery(text, selected_); });
  layout->addWidget(sidebar_.search);

  sidebar_.stack = new QStackedWidget(sidebar);
  sidebar_.list = new QWidget(sidebar_.stack);
  sidebar_.list->setObjectName(QStringLiteral("settings_section_index"));
  // The reverse of the items' own policy: either the rows take focus or the list does, so Tab does
  // not stop at both.
  sidebar_.list->setFocusPolicy(rowsFocusable(deps_.services.brand) ? Qt::NoFocus : Qt::StrongFocus);
  sidebar_.list->installEventFilter(this);
  auto* list = new QVBoxLayout(sidebar_.list);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(4);
  // sidebarItem() finds an item by its section's index, so the items must be added in the order of
  // kSettingsSections, one for each section.
  for (const SettingsSection section : kSettingsSections) {
    auto* item = new SettingsSidebarItem(section, deps_.services.brand, sidebar_.list);
    item->setChecked(section == selected_);
    // The screen filters the items' events as well as the list's, so the arrow keys change the
    // section whichever of them holds focus.
    item->installEventFilter(this);
    connect(item, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
    sidebar_.items.push_back(item);
    list->addWidget(item);
  }
  list->addStretch(1);
  sidebar_.stack->addWidget(sidebar_.list);

  sidebar_.resultsModel = new SettingsSearchResultsModel(this);
  sidebar_.results = new QListView(sidebar_.stack);
  sidebar_.results->setObjectName(QStringLiteral("settings_search_results"));
  sidebar_.results->setModel(sidebar_.resultsModel);
  sidebar_.results->setItemDelegate(new SettingsSearchResultDelegate(deps_.services.brand, sidebar_.results));
  sidebar_.results->setFrameShape(QFrame::NoFrame);
  sidebar_.results->setMouseTracking(true);
  sidebar_.results->setUniformItemSizes(true);
  sidebar_.results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sidebar_.results->setSelectionMode(QAbstractItemView::SingleSelection);
  sidebar_.results->setCursor(Qt::PointingHandCursor);
  sidebar_.results->viewport()->setAttribute(Qt::WA_Hover);
  sidebar_.results->installEventFilter(this);
  connect(sidebar_.results, &QListView::clicked, this, [this](const QModelIndex& index) { openResult(index); });
  connect(sidebar_.results, &QListView::activated, this, [this](const QModelIndex& index) { openResult(index); });
  sidebar_.stack->addWidget(sidebar_.results);

  sidebar_.noResults = new QWidget(sidebar_.stack);
  sidebar_.noResults->setObjectName(QStringLiteral("settings_search_no_results"));
  auto* empty = new QVBoxLayout(sidebar_.noResults);
  // One part of stretch above and two below place the notice in the upper part of the sidebar, not
  // at its centre.
  empty->addStretch(1);
  auto* icon = new QLabel(sidebar_.noResults);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::searchOff, look.muted, 32, devicePixelRatioF()));
  empty->addWidget(icon);
  sidebar_.noResultsText = new QLabel(sidebar_.noResults);
  sidebar_.noResultsText->setAlignment(Qt::AlignCenter);
  sidebar_.noResultsText->setWordWrap(true);
  empty->addWidget(sidebar_.noResultsText);
  empty->addStretch(2);
  sidebar_.stack->addWidget(sidebar_.noResults);
  layout->addWidget(sidebar_.stack, 1);
}

SettingsSidebarItem* SettingsScreen::sidebarItem(SettingsSection section) const {
  return sidebar_.items[static_cast<size_t>(sectionIndex(section))];
}

bool SettingsScreen::showsNoResults() const { return search_->showsNoResults(); }

std::vector<SettingsRowDeclaration> SettingsScreen::declaredRows() const {
  const SettingsRowContext context = rowContextOf(deps_.services);
  std::vector<SettingsRowDeclaration> out;
  // The outer loop puts the rows in sidebar order, however deps_.pages is sorted. A section
  // declared more than once contributes the rows of each declaration, while buildPage builds just
  // the first with a builder.
  for (const SettingsSection section : kSettingsSections) {
    for (const SettingsPageDeclaration& page : deps_.pages) {
      if (page.section != section || !page.rows) continue;
      std::vector<SettingsRowDeclaration> rows = page.rows(context);
      out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  return out;
}

void SettingsScreen::buildPage() {
  // Found by the object name the constructor gave the column; the two must stay the same, since
  // the result is used unchecked below.
  auto* column = pageSide_.scroll->widget()->findChild<QWidget*>(QStringLiteral("settings_page_column"));
  if (pageSide_.page) {
    // Hidden at once so that it takes no room beside the new page, and deleted later so that code
    // still running in one of its widgets can return first.
    pageSide_.page->hide();
    pageSide_.page->deleteLater();
    pageSide_.page = nullptr;
  }
  // The followed row belonged to the old page, and the new page's change of extent must not scroll
  // to it.
  reveal_->stop();
  const SettingsRowContext context = rowContextOf(deps_.services);
  for (const SettingsPageDeclaration& declared : deps_.pages) {
    // A declaration without a builder is passed over, so its section ends up with the placeholder
    // below.
    if (declared.section != selected_ || !declared.build) continue;
    pageSide_.page = declared.build(
        deps_.services, declared.rows ? declared.rows(context) : std::vector<SettingsRowDeclaration>{}, column);
    break;
  }
  if (!pageSide_.page) pageSide_.page = placeholderSettingsPage(selected_, column);
  column->layout()->addWidget(pageSide_.page);
  pageSide_.page->show();
  // Selection can also come from the keyboard, a search result or a request, so each item's check
  // mark is set here from selected_.
  for (SettingsSidebarItem* item : sidebar_.items) item->setChecked(item->section() == selected_);
}

void SettingsScreen::selectSection(SettingsSection section) {
  // A repeated choice keeps the page with its scroll position and running edits; callers that need
  // the top of the page set it themselves.
  if (section == selected_) return;
  QPixmap old;
  // The picture must be taken while the old page still stands, before buildPage. Without motion,
  // or with the viewport not visible, it stays null and no fade is made.
  if (theme::AppTransitions::duration().count() > 0 && pageSide_.scroll->viewport()->isVisible()) {
    old = pageSide_.scroll->viewport()->grab();
  }
  selected_ = section;
  buildPage();
  pageSide_.scroll->verticalScrollBar()->setValue(0);
  if (!old.isNull()) pageSide_.fade = crossFade(pageSide_.scroll->viewport(), old, pageSide_.fade);
  // The results are handed the selected section, so they are renewed when it changes under an open
  // search.
  if (search_->query().isEmpty() == false) search_->refresh(selected_);
}

void SettingsScreen::moveSelection(int offset) {
  // Clamped, so the selection does not wrap: Up on the first section gives -1, which becomes 0,
  // and selectSection returns at once.
  const int target = std::clamp(sectionIndex(selected_) + offset, 0, static_cast<int>(kSettingsSections.size()) - 1);
  selectSection(kSettingsSections[static_cast<size_t>(target)]);
  // Focus moves along with the selection just when a sidebar row had it; focus anywhere else on
  // the screen stays there.
  if (rowsFocusable(deps_.services.brand) && focusWidget() &&
      sidebar_.items.end() != std::find(sidebar_.items.begin(), sidebar_.items.end(), focusWidget())) {
    sidebarItem(selected_)->setFocus(Qt::TabFocusReason);
  }
}

void SettingsScreen::openResult(const QModelIndex& index) {
  if (!index.isValid()) return;
  const std::vector<SettingsSearchResult>& shown = sidebar_.resultsModel->results();
  if (index.row() < 0 || static_cast<size_t>(index.row()) >= shown.size()) return;
  // A copy, because `shown` refers to the model's own list: selectSection refreshes that list
  // while the query is still set, which would change the entry in use.
  const SettingsSearchResult result = shown[static_cast<size_t>(index.row())];
  selectSection(result.section);
  sidebar_.search->clear();
  // Needed when the result lies in the section already open, where selectSection returns without
  // touching the scroll position.
  pageSide_.scroll->verticalScrollBar()->setValue(0);
  revealSetting(result);
}

void SettingsScreen::revealSetting(const SettingsSearchResult& result) {
  revealByKey(result.section, result.rowKey, true);
}

void SettingsScreen::revealByKey(SettingsSection section, QString rowKey, bool focusControl) {
  // After the next frame, when the page the tap opened is laid out.
  QTimer::singleShot(0, this, [this, section, rowKey = std::move(rowKey), focusControl] {
    // Another section may have been selected since the call was queued; its page must not be
    // searched for this row.
    if (selected_ != section || !pageSide_.page) return;
    auto* page = qobject_cast<SettingsPage*>(pageSide_.page);
    // A SettingsPage is asked for the row by key. Any other widget is searched by object name,
    // which is the row's key as well.
    QWidget* row = page ? page->rowWidget(rowKey) : pageSide_.page->findChild<QWidget*>(rowKey);
    if (!row) return;
    reveal_->follow(row);
    // A request from outside only shows the row and leaves focus alone; a search result goes on to
    // focus its control.
    if (!focusControl) return;
    // Focus goes to the row's own target when it is a SettingsRow, else to that of the first
    // SettingsRow inside it, else to the widget itself.
    QWidget* control = row;
    if (auto* settingsRow = qobject_cast<SettingsRow*>(row)) {
      control = settingsRow->focusTarget();
    } else if (auto* nested = row->findChild<SettingsRow*>()) {
      control = nested->focusTarget();
    }
    // The target may be a mere container. The first visible child that Tab can reach is used then;
    // one that takes focus by click alone is passed over.
    if (control && control->focusPolicy() == Qt::NoFocus) {
      for (QWidget* child : control->findChildren<QWidget*>()) {
        if (child->isVisibleTo(control) && (child->focusPolicy() & Qt::TabFocus)) {
          control = child;
          break;
        }
      }
    }
    if (control) control->setFocus(Qt::TabFocusReason);
  });
}

void SettingsScreen::takeInitialSection() {
  if (!deps_.initialSection) return;
  const std::optional<SettingsSectionRequest> request = deps_.initialSection->take();
  if (!request) return;
  selectSection(request->section);
  // A request may name just a section; an empty key selects the page and reveals nothing.
  if (!request->rowKey.isEmpty()) revealByKey(request->section, request->rowKey, false);
}

bool SettingsScreen::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // The search field and the results get the first look at a key press; what they leave goes on to
  // the checks for the section list.
  if (type == QEvent::KeyPress && search_->handleKey(watched, *static_cast<QKeyEvent*>(event))) return true;
  const bool listKey = watched == sidebar_.list ||
                       std::find(sidebar_.items.begin(), sidebar_.items.end(), watched) != sidebar_.items.end();
  if (listKey && type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Each press moves one section. Repeats of a held arrow are not taken, since every move
    // rebuilds the page.
    if (!key->isAutoRepeat() && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
      moveSelection(key->key() == Qt::Key_Down ? 1 : -1);
      return true;
    }
    // Moving the selection already opens its page, so with focus on the list these keys have
    // nothing left to do and are swallowed.
    if (watched == sidebar_.list && !key->isAutoRepeat() &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)) {
      return true;
    }
  }
  if (watched == sidebar_.list && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
    for (SettingsSidebarItem* item : sidebar_.items) item->setListFocused(type == QEvent::FocusIn);
  }
  // The indicator lies over the page area without being in its layout, so it has to be placed
  // again when the area changes size.
  if (watched == pageSide_.area && type == QEvent::Resize) indicator_->place();
  return QWidget::eventFilter(watched, event);
}

void SettingsScreen::focusSearch() {
  sidebar_.search->setFocus(Qt::ShortcutFocusReason);
  // Selects the old query, so that typing replaces it and does not add to it.
  sidebar_.search->selectAll();
}

bool SettingsScreen::event(QEvent* event) {
  // Find belongs to this screen while focus is inside it; the window's own Find (which reaches
  // focusSearch from outside) must not take it.
  if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Find)) {
    // Accepting the override makes Qt deliver the keys as an ordinary key press, which reaches
    // keyPressEvent below when no child takes it.
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void SettingsScreen::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Find)) {
    focusSearch();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  indicator_->place();
}

void SettingsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange) applyLook();
}

void SettingsScreen::retranslate() {
  sidebar_.title->setText(AppLocalizations::settingsTitle());
  sidebar_.search->setPlaceholderText(AppLocalizations::commonSearch());
  sidebar_.search->setAccessibleName(AppLocalizations::commonSearch());
  sidebar_.clearAction->setToolTip(AppLocalizations::commonClear());
  sidebar_.clearAction->setText(AppLocalizations::commonClear());
  sidebar_.noResultsText->setText(AppLocalizations::settingsSearchNoResults());
  sidebar_.list->setAccessibleName(AppLocalizations::settingsTitle());
  // Runs last and repeats an open search, so results in the old language do not stay on screen.
  search_->retranslate(selected_);
}

void SettingsScreen::applyLook() {
  const SettingsLook look = SettingsLook::current(deps_.services.brand);
  const QString sheet = look.pageStyleSheet();
  // Setting a style sheet restyles the widgets below it and can bring a new PaletteChange, which
  // calls this method again; comparing first lets that end and saves the work when nothing
  // differs.
  if (pageSide_.area->styleSheet() != sheet) pageSide_.area->setStyleSheet(sheet);
  // Each arg call fills the lowest numbers still open: the four colours take %1 to %4, the radius
  // %5, and the last two colours %6 and %7. Reordering the calls would put values in the wrong
  // rules.
  const QString side = QStringLiteral(
                           "#settings_sidebar { background: %1; }"
                           "#settings_sidebar_divider { background: %2; }"
                           "#settings_title { color: %3; }"
                           "#settings_search_field { background: %4; border: 1px solid %2; border-radius: %5px; color: %3; padding: 0 6px; }"
                           "#settings_search_field:focus { border-color: %6; }"
                           "#settings_search_results { background: transparent; }"
                           "#settings_search_no_results QLabel { color: %7; }")
                           .arg(look.background.name(), look.border.name(), look.text.name(), look.hover.name())
                           .arg(look.inputRadius)
                           .arg(look.focus.name(), look.muted.name());
  if (styleSheet() != side) setStyleSheet(side);
}

}  // namespace app::settings
