/*
 * Builds, paints and updates the side rail through which the user picks a destination, the
 * language or the theme. The widgets are made once by build(); refresh() then pushes the current
 * destination, width, compactness, language and theme into them, so a change of state means
 * setting a field and calling refresh(). Clicks travel the other way: a destination only reports
 * its id through the callback, and the highlight moves when setCurrentDestination() is called.
 * Change events and resizes of the watched window lead back to refresh().
 */
#include "widgets/navigation/left_nav_rail.h"

#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace app::navigation {

using controls::AppGlyph;
using core::Brand;

namespace {

// How far above the rail's lower edge the top of the language menu is placed, in pixels.
constexpr int kRailMenuLift = 320;

// Scales the alpha the colour already has instead of replacing it: a colour at alpha 0.5 with
// opacity 0.08 ends at 0.04.
QColor railWithOpacity(QColor colour, double opacity) {
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

// Having the focus is not enough: the shared FocusVisible value must be on too, otherwise the item
// is painted as if unfocused.
bool railKeyboardFocus(const QWidget* widget) {
  return widget->hasFocus() && controls::FocusVisible::instance().value();
}

// Runs a rail task nobody awaits; its failure is logged and never reaches the event loop.
QCoro::Task<void> railRunDetached(QCoro::Task<bool> task, QString what) {
  // Both parameters are taken by value, so the task and its label live in the coroutine's own
  // frame until it ends, however early the caller returns. The task's bool result is dropped.
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("Rail action failed: ") + what, error);
  } catch (...) {
    core::appLogger.error(QStringLiteral("Rail action failed: ") + what);
  }
}

// The brand block at the rail's top: the logo mark and name (Tarnu, Brantiko) or the download
// tray and name (Pelmor). Activating it goes home.
class RailBrandBlock final : public QAbstractButton {
 public:
  RailBrandBlock(Brand brand, QWidget* parent) : QAbstractButton(parent), brand_(brand) {
    setObjectName(QStringLiteral("rail_brand_header"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(12);
    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("rail_brand_logo"));
    // Mouse events pass through both labels to the button under them, so pressing the logo or the
    // name clicks the block.
    logo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    wordmark_ = new QLabel(this);
    wordmark_->setObjectName(QStringLiteral("rail_brand_wordmark"));
    wordmark_->setTextFormat(Qt::PlainText);
    wordmark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The name's own width is ignored in the layout, so a long name is cut at the space left over
    // instead of asking for a wider block.
    wordmark_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(logo_);
    row->addWidget(wordmark_, 1);
    new controls::RailFocusRing(this, 0);
  }

  // Applies the rail's width state and the theme's colours; LeftNavRail::refresh() calls it each
  // time. The banner style keeps one height and draws a glyph, the other style changes its height
  // and mark size with the width.
  void refresh(bool expanded, const NavRailPalette& palette) {
    expanded_ = expanded;
    const bool banner = core::brandTraits(brand_).navigation.railStyle == core::RailStyle::banner;
    auto* row = static_cast<QHBoxLayout*>(layout());
    const QString name = core::BrandConfig::resolve(brand_).displayName();
    setAccessibleName(name);
    QColor ink;
    if (banner) {
      setFixedHeight(96);
      ink = QColor::fromRgba(0xFFF8FAFFu);
      logo_->setPixmap(controls::glyphPixmap(AppGlyph::downloadTray, ink, 36, devicePixelRatioF()));
      logo_->setFixedSize(36, 36);
      row->setContentsMargins(expanded ? 30 : 8, 0, expanded ? 30 : 8, 0);
      wordmark_->setFont(theme::AppTypography::font({700, 24, 1.2, true}));
    } else {
      setFixedHeight(expanded ? 112 : 104);
      const int side = expanded ? 64 : 58;
      // The mark for the rail's background, drawn from its SVG at the size shown.
      const bool onDark = theme::Appearance::current().brightness == theme::Brightness::dark;
      const QIcon mark(core::AppAssets::logoMark(core::BrandConfig::resolve(brand_), onDark));
      logo_->setPixmap(mark.pixmap(QSize(side, side), devicePixelRatioF()));
      logo_->setFixedSize(side, side);
      logo_->setAlignment(Qt::AlignCenter);
      row->setContentsMargins(expanded ? 12 : 7, 0, expanded ? 12 : 7, 0);
      wordmark_->setFont(theme::AppTypography::font({700, 20, 1.2, true}));
      ink = QColor::fromRgba(theme::AppColors::roles().text);
      // The active theme's text colour fits only while the theme's brand is this block's brand.
      // For another brand the colour is looked up for that brand, with the same brightness and
      // contrast; a theme without a brand counts as a match.
      if (brand_ != theme::Appearance::current().brand.value_or(brand_)) {
        ink = QColor::fromRgba(theme::AppColors::rolesFor(theme::Appearance::current().brightness,
                                                          theme::Appearance::current().highContrast, brand_)
                                   .text);
      }
    }
    hover_ = banner ? railWithOpacity(Qt::white, 0.08) : railWithOpacity(palette.hoverOverlay, 0.08);
    wordmark_->setVisible(expanded);
    // Must be stored before the tooltip is set below, because wordmarkElided() measures this field
    // and not the label's text.
    name_ = name;
    // A style sheet colour: the theme's sheet would override a palette one.
    wordmark_->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                                 .arg(ink.red())
                                 .arg(ink.green())
                                 .arg(ink.blue())
                                 .arg(ink.alpha()));
    wordmark_->setText(name);
    setToolTip(expanded && wordmarkElided() ? name : QString());
    row->setAlignment(logo_, expanded ? Qt::AlignVCenter : Qt::AlignCenter);
    if (!expanded) row->setAlignment(Qt::AlignCenter);
    else row->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    update();
  }

 protected:
  // Paints only the wash under the pointer or during a press; the logo and the name are child
  // widgets and draw themselves on top of it.
  void paintEvent(QPaintEvent*) override {
    if (!underMouse() && !isDown()) return;
    QPainter p(this);
    p.fillRect(rect(), hover_);
  }
  // Return and Enter click the block here; other keys, Space among them, keep the button handling
  // of Qt.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
  // The wash depends on underMouse(), so entering and leaving both have to ask for a repaint.
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }
  // A new width can cut the name or make it fit again without any refresh(), so the tooltip is
  // decided anew.
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    setToolTip(expanded_ && wordmarkElided() ? name_ : QString());
  }

 private:
  // A hidden name, as on the collapsed rail, does not count as cut. Otherwise the full name's
  // width in the label's font is compared with the width the label got.
  bool wordmarkElided() const {
    return wordmark_->isVisible() && QFontMetrics(wordmark_->font()).horizontalAdvance(name_) > wordmark_->width();
  }

  Brand brand_;
  QLabel* logo_ = nullptr;
  QLabel* wordmark_ = nullptr;
  QColor hover_;
  QString name_;
  bool expanded_ = false;
};

// A 1-pixel rule inset 12 px from the sides.
class RailDivider final : public QWidget {
 public:
  explicit RailDivider(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setColour(const QColor& colour, int vertical) {
    colour_ = colour;
    // The rule sits in the middle of its space: 8 px above and below make a height of 17 px, 2 px
    // make 5 px.
    setFixedHeight(1 + 2 * vertical);
    vertical_ = vertical;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(12, vertical_, width() - 24, 1), colour_);
  }

 private:
  QColor colour_;
  int vertical_ = 8;
};

// Holds one item with its outer margins, so that the item's own box (and its focus ring) is the
// painted shape.
QWidget* railItemHolder(RailItem* item, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* box = new QVBoxLayout(holder);
  // Zero only for now: LeftNavRail::refresh() finds this layout through the item's parent and sets
  // the margins for the normal or compact form.
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(item);
  item->attachFocusRing();
  return holder;
}

}  // namespace

// ---- RailItem ----

RailItem::RailItem(Brand brand, QWidget* parent) : QAbstractButton(parent), brand_(brand) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Makes Qt repaint the item when the pointer enters or leaves, which paintEvent() needs for its
  // hover fill.
  setAttribute(Qt::WA_Hover);
  // The width stretches to the holder; the height is the one that setLook() fixes.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RailItem::attachFocusRing() {
  // The ring is a sibling of the item, so it is made once the item sits in its holder.
  new controls::RailFocusRing(this, NavRailMetrics::of(brand_).itemRadius,
                              theme::AppColors::palette(brand_).railChrome
                                  ? std::optional<QColor>(controls::FocusRingTheme::current().onDarkFocus)
                                  : std::nullopt);
}

// The way the rail hands an item its state. The look is stored first because the tooltip, the size
// hint and the painting all read it from there.
void RailItem::setLook(const Look& look) {
  look_ = look;
  setText(look.label);
  setAccessibleName(look.label);
  const NavRailMetrics metrics = NavRailMetrics::of(brand_);
  setFixedHeight(look.compact ? metrics.compactItemHeight : metrics.itemHeight);
  refreshTooltip();
  updateGeometry();
  update();
}

// The width asked for is that of the collapsed rail less the item's margins, so an item does not
// push the rail wider; on the expanded rail the size policy stretches it.
QSize RailItem::sizeHint() const {
  const NavRailMetrics metrics = NavRailMetrics::of(brand_);
  return {kRailCollapsedWidth - 2 * metrics.itemMarginHorizontal,
          look_.compact ? metrics.compactItemHeight : metrics.itemHeight};
}

QRectF RailItem::itemRect() const { return QRectF(rect()); }

// The label's box as laid out from left to right; paintEvent() mirrors it for right-to-left
// windows. A trailing glyph takes 24 px off the end, 16 for itself and 8 for the gap, and a very
// narrow item gives a width of zero, not a negative one.
QRectF RailItem::labelRect() const {
  const NavRailMetrics metrics = NavRailMetrics::of(brand_);
  const qreal start = metrics.expandedInnerSpace + metrics.iconSize + metrics.iconLabelGap;
  const qreal trailing = look_.trailing != AppGlyph::none ? 16 + 8 : 0;
  return QRectF(start, 0, qMax<qreal>(0, width() - start - metrics.expandedInnerSpace - trailing), height());
}

// Measures with the same font that paintEvent() picks, since a selected label may be wider than an
// unselected one. A collapsed item draws no label, so nothing is cut.
bool RailItem::labelElided() const {
  if (!look_.expanded) return false;
  const QFont font = theme::AppTypography::font(look_.selected ? theme::AppTypography::navItemSelected()
                                                                : theme::AppTypography::navItem());
  return QFontMetricsF(font).horizontalAdvance(look_.label) > labelRect().width();
}

// A collapsed item shows only its icon, so the tooltip has to name it, with the look's own tooltip
// preferred to the label. An expanded item has a tooltip only while its label is cut.
void RailItem::refreshTooltip() {
  if (!look_.expanded) setToolTip(look_.tooltip.isEmpty() ? look_.label : look_.tooltip);
  else setToolTip(labelElided() ? look_.label : QString());
}

// Whether the label fits depends on the width, so the tooltip is checked again after each resize.
void RailItem::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  refreshTooltip();
}

void RailItem::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Holding the key down clicks once; the repeats are swallowed here and do not reach the base
    // class.
    if (!event->isAutoRepeat()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void RailItem::paintEvent(QPaintEvent*) {
  const NavRailPalette palette = NavRailPalette::of(brand_);
  const NavRailMetrics metrics = NavRailMetrics::of(brand_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = itemRect();
  // The radius stops at half the height, where the ends are full half circles: a box 40 px high
  // gets at most 20.
  const qreal radius = qMin<qreal>(metrics.itemRadius, box.height() / 2);
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  // The fills lie on top of each other: first the selection, then either the press or the hover
  // and focus wash. A press wins, so those two are not both painted.
  if (look_.selected) p.fillPath(shape, palette.selectedBackground);
  if (isDown()) p.fillPath(shape, palette.splash);
  else if (underMouse() || railKeyboardFocus(this)) p.fillPath(shape, palette.hoverOverlay);

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Reflects a left-to-right box about the item's middle when the layout runs right to left. In an
  // item 200 px wide, a box from 10 to 30 moves to 170 to 190, keeping its 10 px from the leading
  // edge.
  auto mirrored = [&](QRectF r) {
    if (rtl) r.moveLeft(width() - r.right());
    return r;
  };
  const QColor ink = look_.selected ? palette.selectedForeground : palette.unselectedForeground;
  const int icon = metrics.iconSize;
  const qreal iconTop = (height() - icon) / 2.0;
  // Collapsed, the icon is centred and needs no mirroring; the selection shows only in the
  // background and the ink, without the bar drawn below.
  if (!look_.expanded) {
    controls::paintGlyph(p, look_.glyph, QRectF((width() - icon) / 2.0, iconTop, icon, icon), ink);
    return;
  }
  if (look_.selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette.indicator);
    p.drawRoundedRect(mirrored(QRectF(0, (height() - metrics.indicatorHeight) / 2.0, 3, metrics.indicatorHeight)), 3,
                      3);
  }
  controls::paintGlyph(p, look_.glyph, mirrored(QRectF(metrics.expandedInnerSpace, iconTop, icon, icon)), ink);
  const QFont font = theme::AppTypography::font(look_.selected ? theme::AppTypography::navItemSelected()
                                                                : theme::AppTypography::navItem());
  p.setFont(font);
  p.setPen(ink);
  const QRectF labelBox = labelRect();
  // The cut text is kept because the trailing glyph is placed by its width, not by that of the
  // full label.
  const QString shown = QFontMetricsF(font).elidedText(look_.label, Qt::ElideRight, labelBox.width());
  const QRectF drawn = mirrored(labelBox);
  // The box is already mirrored by hand, so AlignAbsolute keeps Qt from swapping left and right a
  // second time in a right-to-left layout.
  p.drawText(drawn, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine,
             shown);
  if (look_.trailing != AppGlyph::none) {
    // The glyph follows the end of the visible text, not the end of the box: a label starting at
    // 52 and 60 px wide puts it at 52 + 60 + 8 = 120. Even a cut label leaves room, as labelRect()
    // has set those 24 px aside.
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(shown);
    const QRectF trailing(labelBox.left() + textWidth + 8, (height() - 16) / 2.0, 16, 16);
    controls::paintGlyph(p, look_.trailing, mirrored(trailing), railWithOpacity(ink, 0.7));
  }
}

// ---- LeftNavRail ----

LeftNavRail::LeftNavRail(Brand brand, int currentDestination, DestinationCallback onDestination, bool expanded,
                         QWidget* parent)
    : QWidget(parent),
      brand_(brand),
      current_(currentDestination),
      onDestination_(std::move(onDestination)),
      expanded_(expanded) {
  setObjectName(QStringLiteral("left_nav_rail"));
  // The order matters: refresh() returns without doing anything until build() has made the parts.
  build();
  refresh();
}

LeftNavRail::~LeftNavRail() = default;

// Makes the widgets and connects their clicks, once. Labels, glyphs, colours and heights are left
// to refresh(), so nothing here has to be repeated when the language or the theme changes.
void LeftNavRail::build() {
  auto* outer = new QVBoxLayout(this);
  // Leaves a 1 px strip uncovered on the right, where paintEvent() draws the rule; changeEvent()
  // moves the strip to the left for right-to-left layouts.
  outer->setContentsMargins(0, 0, 1, 0);
  parts_.scroll = new QScrollArea(this);
  parts_.scroll->setFrameShape(QFrame::NoFrame);
  parts_.scroll->setWidgetResizable(true);
  parts_.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  parts_.scroll->setFocusPolicy(Qt::NoFocus);
  parts_.scroll->setAutoFillBackground(false);
  parts_.scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(parts_.scroll);
  parts_.content = new QWidget(parts_.scroll);
  parts_.scroll->setWidget(parts_.content);
  // The scroll area fills its widget by default; the rail paints its own background.
  parts_.content->setAutoFillBackground(false);

  auto* column = new QVBoxLayout(parts_.content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  if (core::brandTraits(brand_).navigation.railBrandBlock) {
    auto* block = new RailBrandBlock(brand_, parts_.content);
    connect(block, &QAbstractButton::clicked, this, [this] {
      if (onDestination_) onDestination_(0);
    });
    parts_.brandBlock = block;
    column->addWidget(block);
  }
  parts_.brandSpace = new QWidget(parts_.content);
  column->addWidget(parts_.brandSpace);

  auto* primary = new QWidget(parts_.content);
  primary->setObjectName(QStringLiteral("rail_primary_destinations"));
  auto* primaryColumn = new QVBoxLayout(primary);
  primaryColumn->setContentsMargins(0, 0, 0, 0);
  primaryColumn->setSpacing(0);
  column->addWidget(primary);
  // Pushes the lower group to the bottom of a tall rail. In a low window the stretch shrinks to
  // nothing and the column scrolls.
  column->addStretch(1);

  auto addItem = [&](QVBoxLayout* into, QWidget* owner, RailItem* item) {
    into->addWidget(railItemHolder(item, owner));
  };

  auto* bottom = new QWidget(parts_.content);
  bottom->setObjectName(QStringLiteral("rail_secondary_destinations"));
  auto* bottomColumn = new QVBoxLayout(bottom);
  bottomColumn->setContentsMargins(0, 0, 0, 0);
  bottomColumn->setSpacing(0);
  column->addWidget(bottom);

  auto* firstDivider = new RailDivider(bottom);
  parts_.dividers.push_back(firstDivider);
  bottomColumn->addWidget(firstDivider);
  for (const RailDestination& destination : railDestinations(brand_)) {
    // The parent given here is provisional: the holder made in addItem() takes the item over.
    auto* item = new RailItem(brand_, destination.top ? primary : bottom);
    item->setObjectName(QStringLiteral("rail_item_") + QString::number(destination.id));
    item->setCheckable(true);
    // The click handler keeps its own copy of the id and so does not depend on the loop's
    // reference.
    const int id = destination.id;
    connect(item, &QAbstractButton::clicked, this, [this, id] {
      if (onDestination_) onDestination_(id);
    });
    parts_.items.emplace_back(destination, item);
    addItem(destination.top ? primaryColumn : bottomColumn, destination.top ? primary : bottom, item);
  }
  auto* secondDivider = new RailDivider(bottom);
  parts_.dividers.push_back(secondDivider);
  bottomColumn->addWidget(secondDivider);

  // The language picker and the theme toggle are actions, not destinations: they stay out of
  // parts_.items, so item() does not find them and they are not marked as selected.
  parts_.languagePicker = new RailItem(brand_, bottom);
  parts_.languagePicker->setObjectName(QStringLiteral("rail_language_picker"));
  connect(parts_.languagePicker, &QAbstractButton::clicked, this, [this] { showLanguageMenu(); });
  addItem(bottomColumn, bottom, parts_.languagePicker);

  parts_.themeToggle = new RailItem(brand_, bottom);
  parts_.themeToggle->setObjectName(QStringLiteral("rail_theme_toggle"));
  connect(parts_.themeToggle, &QAbstractButton::clicked, this, [this] { toggleTheme(); });
  addItem(bottomColumn, bottom, parts_.themeToggle);

  parts_.bottomSpace = new QWidget(parts_.content);
  column->addWidget(parts_.bottomSpace);
  built_ = true;
}

// An override wins; without one the height of the whole window decides, or the rail's own height
// when it is itself the window.
bool LeftNavRail::compact() const {
  if (compactOverride_) return *compactOverride_;
  const QWidget* top = window();
  return railCompactForWindowHeight(top == this ? height() : top->height());
}

// Passing no value hands the decision back to the window's height.
void LeftNavRail::setCompactOverride(std::optional<bool> compact) {
  compactOverride_ = compact;
  refresh();
}

// Brings the widgets in line with the rail's fields, the theme and the language. It can be called
// again at will, and must be called after a change to a field it reads.
void LeftNavRail::refresh() {
  if (!built_) return;
  const NavRailPalette palette = NavRailPalette::of(brand_);
  const NavRailMetrics metrics = NavRailMetrics::of(brand_);
  const bool isCompact = compact();
  const core::NavigationTraits& traits = core::brandTraits(brand_).navigation;
  const bool banner = traits.railStyle == core::RailStyle::banner;
  setFixedWidth(expanded_ ? kRailExpandedWidth : kRailCollapsedWidth);

  // The cast gives null for a brand whose rail has no block, and the step is skipped.
  if (auto* block = dynamic_cast<RailBrandBlock*>(parts_.brandBlock)) block->refresh(expanded_, palette);
  // Remembered for eventFilter(), which refreshes only when the answer of compact() differs from
  // this one.
  lastCompact_ = isCompact;
  // Without a brand block an 8-px space stands in for it.
  parts_.brandSpace->setFixedHeight(!traits.railBrandBlock ? 8 : (isCompact ? 2 : 24));

  // Sets the item's outer margins on its holder, so the item's own box stays exactly the painted
  // shape.
  auto place = [&](RailItem* item, bool compactItem) {
    auto* holder = item->parentWidget();
    if (holder && holder->layout()) {
      const int vertical = compactItem ? metrics.compactItemMarginVertical : metrics.itemMarginVertical;
      holder->layout()->setContentsMargins(metrics.itemMarginHorizontal, vertical, metrics.itemMarginHorizontal,
                                           vertical);
    }
  };
  for (auto& [destination, item] : parts_.items) {
    // Only the lower destinations of the banner style shrink in a low window; those at the top
    // keep their full height.
    const bool compactItem = banner && !destination.top && isCompact;
    RailItem::Look look;
    look.glyph = destination.glyph;
    look.label = railDestinationLabel(destination.id);
    look.selected = railItemSelected(destination.id, current_);
    look.expanded = expanded_;
    look.compact = compactItem;
    item->setChecked(look.selected);
    item->setLook(look);
    place(item, compactItem);
  }
  // The picker, the toggle and the dividers always belong to the lower group, so the test for top
  // destinations falls away.
  const bool compactBottom = banner && isCompact;
  const QString languageName = railLanguageLabel(currentLanguageCode());
  RailItem::Look picker;
  picker.glyph = AppGlyph::translate;
  picker.trailing = AppGlyph::expandMore;
  picker.label = languageName;
  // Shown on the collapsed rail only, where the icon alone does not tell which language is active.
  picker.tooltip = l10n::AppLocalizations::settingsLanguage() + QStringLiteral(": ") + languageName;
  picker.expanded = expanded_;
  picker.compact = compactBottom;
  parts_.languagePicker->setLook(picker);
  place(parts_.languagePicker, compactBottom);

  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  RailItem::Look toggle;
  // The toggle shows the theme a click leads to, not the present one: while the theme is dark it
  // offers the light glyph and label.
  toggle.glyph = dark ? AppGlyph::lightMode : AppGlyph::darkMode;
  toggle.label = dark ? l10n::AppLocalizations::settingsThemeLight() : l10n::AppLocalizations::settingsThemeDark();
  toggle.expanded = expanded_;
  toggle.compact = compactBottom;
  parts_.themeToggle->setLook(toggle);
  place(parts_.themeToggle, compactBottom);

  const int dividerSpace = compactBottom ? 2 : 8;
  // The cast holds because build() puts nothing but RailDivider objects into this list.
  for (QWidget* divider : parts_.dividers) static_cast<RailDivider*>(divider)->setColour(palette.rule, dividerSpace);
  parts_.bottomSpace->setFixedHeight(compactBottom ? metrics.compactBottomSpace : metrics.bottomSpace);
  update();
}

void LeftNavRail::setCurrentDestination(int id) {
  if (id == current_) return;
  current_ = id;
  refresh();
}

void LeftNavRail::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  refresh();
}

// Until a chooser is set, a click on the theme toggle does nothing. No refresh() is needed, since
// nothing shown depends on it.
void LeftNavRail::setThemeChooser(std::function<QCoro::Task<bool>(bool dark)> choose) { chooseTheme_ = std::move(choose); }

void LeftNavRail::setPreferenceStore(std::shared_ptr<preferences::PreferenceStore> preferences) {
  preferences_ = std::move(preferences);
}

// Asks for the application's default locale at each call and caches nothing, so the picker's label
// and the menu's check follow a change of that default.
QString LeftNavRail::currentLanguageCode() {
  const QString code = l10n::languageCodeOf(QLocale().name());
  // The "C" locale of a bare process names no language: the loaded texts' language stands in.
  return code.isEmpty() ? l10n::activeLocaleTag() : code;
}

// Gives null for an id that this brand's rail does not have.
RailItem* LeftNavRail::item(int destinationId) const {
  for (const auto& [destination, item] : parts_.items) {
    if (destination.id == destinationId) return item;
  }
  return nullptr;
}

// Null before the menu is first opened and again once it has closed and deleted itself.
QMenu* LeftNavRail::languageMenu() const { return qobject_cast<QMenu*>(menu_.data()); }

// Opens the menu beside the rail and returns it, or null while the rail is not visible.
QMenu* LeftNavRail::showLanguageMenu() {
  QWidget* top = window();
  if (top == nullptr || !isVisible()) return nullptr;
  // A menu still open is closed first and then deletes itself, so two do not stand side by side.
  if (menu_) menu_->close();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("rail_language_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(QStringLiteral("QMenu::item { padding: 14px 20px 14px 8px; }"));
  const QString current = currentLanguageCode();
  const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
  const qreal ratio = devicePixelRatioF();
  for (const RailLanguage& language : railLanguages()) {
    const QString code = QString::fromLatin1(language.code);
    // A 22-px slot that holds the 16-px check of the current language.
    QPixmap slot(QSize(22, 22) * ratio);
    // The pixmap is created in device pixels, 44 by 44 at a ratio of 2; with the ratio set, the
    // check below can be placed in the 22 px coordinates.
    slot.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared. The other languages keep the empty
    // slot, which lines their names up with the checked one.
    slot.fill(Qt::transparent);
    if (code == current) {
      QPainter painter(&slot);
      controls::paintGlyph(painter, AppGlyph::check, QRectF(3, 3, 16, 16), accent);
    }
    QAction* action = menu->addAction(QIcon(slot), language.nativeName);
    action->setObjectName(QStringLiteral("rail_language_") + code);
    action->setData(code);
    action->setIconVisibleInMenu(true);
    connect(action, &QAction::triggered, this, [this, code] { chooseLanguage(code); });
  }
  menu->setIcon(QIcon());
  menu_ = menu;
  const QPoint railTopLeft = mapToGlobal(QPoint(0, 0));
  // The menu has no final size before it is shown, so the hint stands in for it.
  const QSize size = menu->sizeHint();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The menu opens on the content's side. A rail at x 100 and 200 px wide puts it at 300;
  // mirrored, a rail at x 1000 puts a menu 180 px wide at 820, so that its right edge touches the
  // rail.
  const int x = rtl ? railTopLeft.x() - size.width() : railTopLeft.x() + width();
  const int y = railTopLeft.y() + height() - kRailMenuLift;
  // Returns at once, without waiting for a choice; that comes later through the action's triggered
  // signal.
  menu->popup(QPoint(x, y));
  return menu;
}

// Choosing the language already in use does nothing and emits no signal.
void LeftNavRail::chooseLanguage(const QString& code) {
  if (code == currentLanguageCode()) return;
  // With a preference store the switch runs as a task, and the refresh and the signal below do not
  // wait for its end. Without one the language is activated directly, and a failure ends here
  // without a signal.
  if (preferences_) {
    // The Task object may go out of scope here: a QCoro coroutine starts at once and runs on
    // without it.
    QCoro::Task<void> running = railRunDetached(l10n::switchLanguage(code, preferences_), QStringLiteral("language"));
  } else if (!l10n::activateLanguage(code)) {
    return;
  }
  refresh();
  Q_EMIT languageChosen(code);
}

// Asks the chooser for the opposite of the theme now shown. The rail does not redraw itself here;
// the new glyph and label come with the next refresh(), such as the one a palette or style change
// causes.
void LeftNavRail::toggleTheme() {
  if (!chooseTheme_) return;
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  QCoro::Task<void> running = railRunDetached(chooseTheme_(!dark), QStringLiteral("theme"));
}

void LeftNavRail::paintEvent(QPaintEvent*) {
  const NavRailPalette palette = NavRailPalette::of(brand_);
  QPainter p(this);
  p.fillRect(rect(), palette.background);
  // The rule faces the content: the right edge, or the left one when the window is mirrored.
  const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - 1;
  p.fillRect(QRect(x, 0, 1, height()), palette.rule);
}

void LeftNavRail::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
      // A change event may come before build() has made the layout, so it is checked first.
      if (layout()) {
        layout()->setContentsMargins(layoutDirection() == Qt::RightToLeft ? 1 : 0, 0,
                                     layoutDirection() == Qt::RightToLeft ? 0 : 1, 0);
      }
      // One full refresh serves all these events. It must not set a style sheet or palette on the
      // rail itself, as that would send another change event here and loop; the brand name's sheet
      // goes to its label only.
      refresh();
      break;
    default:
      break;
  }
}

// The window that holds the rail may be known only now, so the filter is moved to it and the
// compact form decided again from its height.
void LeftNavRail::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
  refresh();
}

// Keeps the event filter on one window at a time: when the rail has moved to another window, the
// old one is released before the new one is watched.
void LeftNavRail::watchWindow() {
  QWidget* top = window();
  if (top == watchedWindow_) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = top;
  if (top != nullptr) top->installEventFilter(this);
}

bool LeftNavRail::eventFilter(QObject* watched, QEvent* event) {
  // With an override in place the window's height has no say, so its resizes are ignored.
  if (watched == watchedWindow_ && event->type() == QEvent::Resize && !compactOverride_) {
    // A resize brings many events; the full refresh runs only for the one that crosses the limit
    // between normal and compact.
    if (lastCompact_ != compact()) refresh();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::navigation
