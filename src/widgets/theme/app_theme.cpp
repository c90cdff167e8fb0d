/*
 * Turns a brightness, a contrast choice and a brand into a finished theme and puts it on the
 * running application. themeBuild() collects the colours, fills the placeholders of the one shared
 * style sheet and adds a matching palette and font, all handed back as a value. AppTheme::apply()
 * then publishes the appearance, the indicator colours and the focus ring theme before it touches
 * QApplication. The proxy style reads the indicator colours from a function static whenever it
 * paints. A second static lets holdStyleSheet() keep sheets back until releaseStyleSheet(), which
 * sets the last one.
 */
#include "widgets/theme/app_theme.h"
#include "widgets/theme/style_sheet_hold.h"

#include "core/config/brand_config.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_radius.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QHash>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <optional>

namespace app::theme {
namespace {

using core::Brand;

// The alpha byte of the value counts: 0xFF1D4ED8 is opaque, while 0x001D4ED8 would be fully
// transparent.
QColor themeColour(QRgb rgba) { return QColor::fromRgba(rgba); }

// The opacity replaces the colour's own alpha and does not multiply it. It is expected between 0
// and 1 and rounded to a byte: 0.08 gives 20, 0.12 gives 31, 0.38 gives 97 and 0.5 gives 128.
QColor themeAlpha(QRgb rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlpha(qRound(opacity * 255));
  return c;
}

// `over` laid over `base` at the opacity, as one opaque colour.
QColor themeBlend(QRgb base, QRgb over, double opacity) {
  // Moves each channel from base towards over by the given share: base 200 and over 100 at 0.08
  // give 200 - 8 = 192. The alpha of both inputs is ignored, so the result hides what lies beneath
  // it, unlike a colour from themeAlpha().
  auto mix = [opacity](int b, int o) { return qRound(b + (o - b) * opacity); };
  return QColor(mix(qRed(base), qRed(over)), mix(qGreen(base), qGreen(over)), mix(qBlue(base), qBlue(over)));
}

// Writes a colour as style sheet text. Opaque ones become "#1d4ed8"; others carry their alpha as a
// whole number from 0 to 255, so the same blue at opacity 0.08 becomes "rgba(29,78,216,20)".
QString themeCss(const QColor& c) {
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The colours the check and radio indicators take; the proxy style paints them.
struct ThemeIndicatorColours {
  // These values are only a start: apply() writes all the fields before it installs the style that
  // reads them.
  QColor accent{0x1D, 0x4E, 0xD8};
  QColor onAccent{Qt::white};
  QColor outline{0x8E, 0x97, 0xA1};
  QColor disabled{0x9A, 0x9A, 0x9A};
  QColor surface{Qt::white};
  int outlineWidth = 2;
};

// One record for the whole process, handed out by reference: apply() writes it and the drawing
// functions read it afresh, so a new theme reaches the indicators at their next repaint without a
// new style object. There is no lock, so it belongs to the GUI thread, where widgets are painted.
ThemeIndicatorColours& themeIndicators() {
  static ThemeIndicatorColours colours;
  return colours;
}

// Fusion underneath; our own check and radio indicators in the role colours, no dotted focus
// frames (the focus ring overlay shows focus), and tooltips after 500 ms.
class ThemeProxyStyle final : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of the base style it is given, so nothing here has to delete it.
  ThemeProxyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  // Check and radio indicators share one 18 px square, and layout reserves that room. The drawing
  // functions work from the rectangle they are given, but their fixed insets and pen widths are
  // matched to this size, so check them when changing it.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        return 18;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return 500;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_FrameFocusRect:
        return;
      // Check marks in item views take the same path as QCheckBox, so a checkable row looks like a
      // check box.
      case PE_IndicatorCheckBox:
      case PE_IndicatorItemViewItemCheck:
        drawCheck(option, painter);
        return;
      case PE_IndicatorRadioButton:
        drawRadio(option, painter);
        return;
      default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
  }

 private:
  static void drawCheck(const QStyleOption* option, QPainter* painter) {
    const ThemeIndicatorColours& c = themeIndicators();
    const bool enabled = option->state & State_Enabled;
    // State_NoChange is the partly checked state. It counts as on so that it gets the filled box,
    // and the branch below then draws a dash in place of the tick.
    const bool on = option->state & (State_On | State_NoChange);
    // An 18 px square shrinks to a 15 px box from 1.5 to 16.5. The 2 px outline is centred on that
    // edge and so covers 0.5 to 17.5, which stays inside the rectangle and is not clipped.
    const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    // The painter belongs to the caller, so its pen, brush and hints are saved here and put back
    // at the end. An early return between the two would leak them into whatever is painted next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (on) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(enabled ? c.accent : c.disabled);
      // The filled box has no pen, so it grows by 1 px on each side to 0.5 to 17.5, the outer edge
      // the outlined box reaches. Without this the box would seem to shrink when it is checked.
      painter->drawRoundedRect(box.adjusted(-1, -1, 1, 1), 2, 2);
      painter->setPen(QPen(enabled ? c.onAccent : c.surface, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      if (option->state & State_NoChange) {
        painter->drawLine(QPointF(box.left() + 3, box.center().y()), QPointF(box.right() - 3, box.center().y()));
      } else {
        QPainterPath mark;
        // The tick is given in fractions of the box, so it scales with it. In a 15 px box it runs
        // from (3, 7.8) down to (6.3, 11.1) and up to (12, 4.5), measured from the top left
        // corner.
        mark.moveTo(box.left() + box.width() * 0.2, box.top() + box.height() * 0.52);
        mark.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.74);
        mark.lineTo(box.left() + box.width() * 0.8, box.top() + box.height() * 0.3);
        painter->drawPath(mark);
      }
    } else {
      painter->setPen(QPen(enabled ? c.outline : c.disabled, c.outlineWidth));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(box, 2, 2);
    }
    painter->restore();
  }

  static void drawRadio(const QStyleOption* option, QPainter* painter) {
    const ThemeIndicatorColours& c = themeIndicators();
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    // An 18 px square leaves a 14 px circle; its 2 px ring then covers 1 to 17 and stays inside
    // the rectangle.
    const QRectF box = QRectF(option->rect).adjusted(2, 2, -2, -2);
    // Disabled wins over selected, and the dot below reuses this colour, so a disabled selected
    // button has ring and dot in the same disabled colour.
    const QColor ring = !enabled ? c.disabled : (on ? c.accent : c.outline);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ring, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(box);
    if (on) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(ring);
      // This overload takes radii, not sizes: 14 / 4.2 is about 3.3, a dot some 6.7 px wide. The
      // ring's inner edge lies at radius 6, so a gap of about 2.7 px remains.
      painter->drawEllipse(box.center(), box.width() / 4.2, box.height() / 4.2);
    }
    painter->restore();
  }
};

// Fills "@name" placeholders of the sheet's text.
QString themeFill(const QString& text, const QHash<QString, QString>& values) {
  // Copies the text in one pass and looks up each name as it meets it. Values that were put in are
  // not scanned again, so an "@" inside a value would stay as it is. The reserved half extra is
  // only an estimate; the string still grows if the values need more.
  QString out;
  out.reserve(text.size() + text.size() / 2);
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar ch = text.at(i);
    if (ch != QLatin1Char('@')) {
      out.append(ch);
      ++i;
      continue;
    }
    // The name is the longest run of letters, digits and underscores after the "@". So
    // "@accent12;" is looked up as "accent12" and not as "accent" followed by "12", and the
    // semicolon ends it. A placeholder therefore can't be followed directly by a letter or digit
    // that is not part of its name.
    qsizetype end = i + 1;
    while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_'))) ++end;
    const QString name = text.mid(i + 1, end - i - 1);
    // An unknown name is written back with its "@", so a misspelt placeholder stays visible in the
    // finished sheet instead of turning into an empty value.
    out.append(values.value(name, QStringLiteral("@") + name));
    i = end;
  }
  return out;
}

// Selectors are grouped by control kind; everything that differs by theme is a placeholder.
const char kThemeSheet[] = R"QSS(
QToolTip { background: @inverseSurface; color: @onInverseSurface; border: @tooltipBorder; border-radius: @inputRadiusPx;
  padding: 6px 10px; font-size: 14px; font-weight: 500; }
QDialog { background: @surface1Role; border: @overlayBorder; }
QMenu { background: @menuFill; color: @text; border: 1px solid @menuBorder; border-radius: @inputRadiusPx; padding: 4px 0; }
QMenu::item { padding: 8px 16px; background: transparent; }
QMenu::item:selected { background: @accent8; }
QMenu::item:disabled { color: @textMuted; }
QMenu::separator { height: 1px; background: @dividerColour; margin: 4px 0; }

QPushButton { font-size: 16px; font-weight: 500; min-width: 54px; min-height: 26px; padding: 6px 12px;
  border-radius: @buttonRadiusPx; border: 1px solid @buttonBorder; background: transparent; color: @accent; }
QPushButton:hover { background: @accent8; }
QPushButton:pressed { background: @accent12; }
QPushButton:disabled { color: @disabledText; border-color: @disabledFill; }
QPushButton[kind="filled"] { background: @action; color: @onAction; border: 1px solid @action; font-weight: 600; }
QPushButton[kind="filled"]:hover { background: @actionHover; border-color: @actionHover; }
QPushButton[kind="filled"]:pressed { background: @actionPressed; border-color: @actionPressed; }
QPushButton[kind="filled"]:disabled { background: @disabledFill; border-color: transparent; color: @disabledText; }
QPushButton[kind="text"] { border-color: transparent; background: transparent; }
QPushButton[kind="text"]:hover { background: @accent8; }
QPushButton[kind="text"]:disabled { border-color: transparent; }
QPushButton[kind="elevated"] { border-color: @elevatedFill; background: @elevatedFill; font-weight: 600; }
QPushButton[kind="elevated"]:hover { background: @elevatedHover; }
QPushButton[kind="elevated"]:disabled { background: @disabledFill; border-color: transparent; }
QPushButton[kind="chip"] { min-width: 32px; min-height: 20px; padding: 5px 12px; font-size: 14px; border-radius: @chipRadiusPx;
  border: 1px solid @chipBorder; background: @chipFill; color: @text; }
QPushButton[kind="chip"]:hover { background: @accent8; }
QPushButton[kind="chip"]:checked { background: @accentContainer; color: @onAccentContainer; }
QPushButton[kind="chip"]:disabled { color: @disabledText; }
QPushButton[segment] { min-width: 32px; background: transparent; color: @text; border: 1px solid @segmentBorder; border-radius: 0; }
QPushButton[segment]:hover { background: @segmentHover; }
QPushButton[segment]:checked { background: @accentContainer; color: @onAccentContainer; border-color: @segmentSelectedBorder; }
QPushButton[segment]:checked:disabled { background: @surface3Role; }
QPushButton[segment]:disabled { color: @textMuted; }
QPushButton[segment="first"] { border-top-left-radius: @buttonRadiusPx; border-bottom-left-radius: @buttonRadiusPx; }
QPushButton[segment="last"] { border-top-right-radius: @buttonRadiusPx; border-bottom-right-radius: @buttonRadiusPx; }
QPushButton[segment="only"] { border-radius: @buttonRadiusPx; }
QToolButton { background: transparent; color: @textSecondary; border: none; border-radius: @buttonRadiusPx; padding: 6px; }
QToolButton:hover { background: @accent8; }
QToolButton:pressed { background: @accent12; }
QToolButton:checked { background: @accentContainer; color: @onAccentContainer; }
QToolButton:disabled { color: @disabledText; }

QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox:editable {
  background: @fieldFill; color: @text; border: 1px solid @fieldBorder; border-radius: @inputRadiusPx;
  padding: 7px 12px; font-size: 16px; selection-background-color: @accentContainer; selection-color: @onAccentContainer; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus, QComboBox:editable:focus {
  border: 2px solid @focus; padding: 6px 11px; }
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QAbstractSpinBox:disabled { color: @textMuted; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { width: 0; border: none; }
QComboBox { background: transparent; color: @text; border: 1px solid @fieldBorder; border-radius: @inputRadiusPx;
  padding: 7px 12px; font-size: 16px; }
QComboBox:focus { border: 2px solid @focus; padding: 6px 11px; }
QComboBox:disabled { color: @textMuted; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox QAbstractItemView { background: @menuFill; color: @text; border: 1px solid @menuBorder;
  selection-background-color: @accent12; selection-color: @text; outline: 0; }

QCheckBox, QRadioButton { color: @text; spacing: 8px; font-size: 16px; }
QCheckBox:disabled, QRadioButton:disabled { color: @textMuted; }

QSlider::groove:horizontal { height: 4px; background: @sliderTrack; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @accent; border-radius: 2px; }
QSlider::add-page:horizontal { background: @sliderTrack; border-radius: 2px; }
QSlider::handle:horizontal { background: @accent; width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; }
QSlider::handle:horizontal:hover { background: @accent; border: 4px solid @accent12; margin: -10px -4px; border-radius: 12px; }
QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled { background: @sliderDisabled; }
QSlider::add-page:horizontal:disabled { background: @sliderTrackDisabled; }

QTabWidget::pane { border: none; border-top: @tabDivider; }
QTabBar::tab { background: transparent; color: @textSecondary; padding: 8px 16px; border: none;
  border-bottom: 2px solid transparent; font-size: 16px; font-weight: @tabWeight; }
QTabBar::tab:hover { background: @accent8; }
QTabBar::tab:selected { color: @accent; border-bottom-color: @accent; font-weight: @tabSelectedWeight; }
QTabBar::tab:disabled { color: @textMuted; }

QProgressBar { background: @progressTrack; border: none; border-radius: 2px; min-height: 3px; color: @text; text-align: center; }
QProgressBar::chunk { background: @accent; border-radius: 2px; }

QScrollBar:vertical { background: transparent; width: @scrollPx; margin: 0; }
QScrollBar:horizontal { background: transparent; height: @scrollPx; margin: 0; }
QScrollBar::handle { background: @scrollThumb; border-radius: @scrollRadiusPx; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QAbstractItemView { background: @surface1; color: @text; border: 1px solid @cardBorderColour; border-radius: @inputRadiusPx;
  selection-background-color: @listSelectedFill; selection-color: @listSelectedText; outline: 0; }
QAbstractItemView::item { padding: 4px 8px; }
QAbstractItemView::item:hover { background: @accent8; }
QAbstractItemView::item:selected { background: @listSelectedFill; color: @listSelectedText; }
QAbstractItemView::item:disabled { color: @textMuted; }
QHeaderView::section { background: @surface2; color: @textSecondary; border: none; padding: 4px 8px; }

QCalendarWidget QWidget#qt_calendar_navigationbar { background: @accent; }
QCalendarWidget QToolButton { color: @onAccent; font-weight: 600; }
QCalendarWidget QToolButton:hover { background: @onAccent12; }
QCalendarWidget QAbstractItemView { background: @surface1; color: @text; border: none; border-radius: 0;
  selection-background-color: @accentContainer; selection-color: @onAccentContainer; }
QCalendarWidget QAbstractItemView:disabled { color: @textMuted; }

QFrame[card="true"] { background: @surface1; border: @cardBorder; border-radius: @cardRadiusPx; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { border: none; background: @dividerColour; max-height: 1px; }
QFrame[frameShape="5"] { max-width: 1px; max-height: 16777215px; }
QLabel[badge="true"] { background: @badgeFill; color: @badgeText; border-radius: 8px; padding: 0 6px; font-size: 12px; font-weight: 600; }
QLabel[role="secondary"] { color: @textSecondary; }
QLabel:disabled { color: @textMuted; }
)QSS";

// Builds everything a theme holds, in an order that matters: the scheme and roles first, then the
// placeholder values taken from them, then the sheet, the palette and the font. The application
// itself is left alone, so a theme can be built without being shown; apply() does the rest.
AppThemeData themeBuild(Brightness brightness, bool highContrast, Brand brand) {
  const bool light = brightness == Brightness::light;
  AppThemeData theme;
  theme.brand = brand;
  theme.brightness = brightness;
  theme.highContrast = highContrast;
  // The high-contrast scheme is chosen by brightness alone. The brand still goes into the roles on
  // the next line, and into the radii further down.
  theme.scheme = highContrast ? AppColors::highContrastColorSchemeFor(brightness) : AppColors::colorScheme(brightness, brand);
  theme.roles = AppColors::rolesFor(brightness, highContrast, brand);
  const AppSemanticColors& r = theme.roles;
  const ColorScheme& s = theme.scheme;

  // In high contrast both levels collapse onto the role's surface1, and outlines separate the
  // areas instead of shades. The third surface and the border are read without such a choice
  // because each of their uses below picks a role colour in high contrast.
  const QRgb surface1Getter = highContrast ? r.surface1 : AppColors::surface1(brightness, brand);
  const QRgb surface2Getter = highContrast ? r.surface1 : AppColors::surface2(brightness, brand);
  const QRgb surface3Getter = AppColors::surface3(brightness, brand);
  const QRgb borderGetter = AppColors::border(brightness, brand);
  // Fields, popup menus and menus sit one level higher in the dark theme.
  const QRgb fieldFill = highContrast ? r.surface1 : (light ? AppColors::lightSurface1(brand) : AppColors::darkSurface2(brand));
  const QColor outline = themeColour(r.outline);
  // Half opacity gives alpha 128, so the line takes on some of whatever surface it lies on. High
  // contrast uses the full outline in its place.
  const QColor halfBorder = themeAlpha(borderGetter, 0.5);

  QHash<QString, QString> v;
  // Names are given without the "@" and must match the sheet's placeholders letter for letter,
  // case included. Setting a name twice keeps the later value. A new placeholder in the sheet
  // needs a call here or in setText, or it stays in the sheet unfilled.
  auto set = [&v](const char* name, const QColor& colour) { v.insert(QString::fromLatin1(name), themeCss(colour)); };
  auto setText = [&v](const char* name, const QString& text) { v.insert(QString::fromLatin1(name), text); };
  set("text", themeColour(r.text));
  set("textSecondary", themeColour(r.textSecondary));
  set("textMuted", themeColour(r.textMuted));
  set("accent", themeColour(r.accent));
  set("onAccent", themeColour(r.onAccent));
  set("action", themeColour(r.action));
  set("onAction", themeColour(r.onAction));
  set("accentContainer", themeColour(r.accentContainer));
  set("onAccentContainer", themeColour(r.onAccentContainer));
  set("focus", themeColour(r.focus));
  set("accent8", themeAlpha(r.accent, 0.08));
  set("accent12", themeAlpha(r.accent, 0.12));
  set("onAccent12", themeAlpha(r.onAccent, 0.12));
  set("actionHover", themeBlend(r.action, r.onAction, 0.08));
  set("actionPressed", themeBlend(r.action, r.onAction, 0.12));
  set("disabledFill", themeAlpha(r.text, 0.12));
  set("disabledText", themeAlpha(r.text, 0.38));
  set("surface1", themeColour(surface1Getter));
  set("surface2", themeColour(surface2Getter));
  set("surface1Role", themeColour(r.surface1));
  set("surface3Role", themeColour(r.surface3));
  set("fieldFill", themeColour(fieldFill));
  set("fieldBorder", highContrast ? outline : themeColour(borderGetter));
  set("buttonBorder", highContrast ? outline : themeColour(borderGetter));
  set("elevatedFill", themeColour(s.surfaceContainerLow));
  set("elevatedHover", themeBlend(s.surfaceContainerLow, r.accent, 0.08));
  set("chipBorder", highContrast ? outline : themeColour(borderGetter));
  set("chipFill", highContrast ? themeColour(r.surface1) : QColor(Qt::transparent));
  set("segmentBorder", highContrast ? outline : themeColour(r.border));
  set("segmentSelectedBorder", outline);
  set("segmentHover", themeAlpha(r.accent, 0.08));
  set("inverseSurface", themeColour(s.inverseSurface));
  set("onInverseSurface", themeColour(s.onInverseSurface));
  set("menuFill", themeColour(fieldFill));
  set("menuBorder", highContrast ? outline : halfBorder);
  set("dividerColour", highContrast ? outline : halfBorder);
  set("cardBorderColour", highContrast ? outline : halfBorder);
  // In the generated high-contrast schemes the outline is nearly the primary (near white on dark,
  // near black on light), so a track in the outline would hide the accent part; the highest
  // surface keeps both apart.
  set("sliderTrack", highContrast ? themeColour(r.surface3) : themeColour(r.border));
  set("sliderDisabled", highContrast ? themeAlpha(r.text, 0.38) : themeColour(r.textMuted));
  set("sliderTrackDisabled", highContrast ? themeAlpha(r.text, 0.12) : themeColour(r.border));
  set("progressTrack", themeColour(highContrast ? r.surface3 : surface3Getter));
  set("scrollThumb", highContrast ? outline : themeColour(borderGetter));
  set("listSelectedFill", highContrast ? themeColour(r.accentContainer) : themeAlpha(r.accent, 0.12));
  set("listSelectedText", highContrast ? themeColour(r.onAccentContainer) : themeColour(r.accent));
  set("badgeFill", themeColour(highContrast ? r.accentContainer : r.surface3));
  set("badgeText", themeColour(highContrast ? r.onAccentContainer : r.text));
  // These placeholders hold a whole border value, not just a colour, because the normal themes
  // need "none" in the same place, without a width or style in front of it.
  const QString outlineRule = QStringLiteral("1px solid ") + themeCss(outline);
  setText("tooltipBorder", highContrast ? outlineRule : QStringLiteral("none"));
  setText("overlayBorder", highContrast ? outlineRule : QStringLiteral("none"));
  setText("tabDivider", highContrast ? outlineRule : QStringLiteral("none"));
  // Some brands' cards are raised rather than outlined in the normal themes.
  const bool cardOutline = highContrast || core::brandTraits(brand).theme.outlinedCards;
  // High contrast outlines cards for each brand, whatever its traits say. In the normal themes a
  // brand with outlined cards gets the half-transparent border and the others get none.
  setText("cardBorder", cardOutline ? QStringLiteral("1px solid ") + themeCss(highContrast ? outline : halfBorder)
                                    : QStringLiteral("none"));
  setText("tabWeight", QStringLiteral("500"));
  setText("tabSelectedWeight", QStringLiteral("600"));
  // The bar is wider in high contrast. Its thumb is rounded by at most half that width: 4 px for 8
  // and 3 px for 6, or less if the brand's inputs have a smaller radius, so a brand with square
  // inputs has square thumbs.
  const int scroll = highContrast ? 8 : 6;
  setText("scrollPx", QString::number(scroll) + QStringLiteral("px"));
  setText("scrollRadiusPx", QString::number(std::min(AppRadius::input(brand), scroll / 2)) + QStringLiteral("px"));
  // A pill's radius is half its height; Qt draws nothing for radii beyond that.
  auto radius = [](int value, int height) { return QString::number(std::min(value, height / 2)) + QStringLiteral("px"); };
  // 40 is the smallest height the sheet gives a push button: 26 of content, twice 6 of padding and
  // twice 1 of border. A pill's 999 becomes min(999, 20) = "20px", while a radius of 8 stays
  // "8px". If the sheet's heights or paddings change, this number has to follow.
  setText("buttonRadiusPx", radius(AppRadius::button(brand), 40));
  // A chip in the sheet is at least 20 + 2 * 5 + 2 * 1 = 32 px high, so the cap of 15 px stays
  // below half of that.
  setText("chipRadiusPx", radius(AppRadius::chip(brand), 30));
  setText("inputRadiusPx", radius(AppRadius::input(brand), 40));
  // The sheet gives cards no height of their own; the 200 merely caps their radius at 100 px.
  setText("cardRadiusPx", radius(AppRadius::card(brand), 200));
  // The values are read here once, so a placeholder set after this line would not reach the sheet.
  theme.styleSheet = themeFill(QString::fromUtf8(kThemeSheet), v);

  // The palette repeats the sheet's choices for whatever takes its colours from QPalette rather
  // than from a rule, such as placeholder text, links and widgets that paint themselves.
  QPalette p;
  const QColor window = themeColour(r.background);
  const QColor text = themeColour(r.text);
  // Active and inactive groups get equal colours, so a window looks the same when it loses
  // activation. Only the disabled group differs, in its ink and its highlight.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    // The same 38 percent of the text colour as the sheet's disabledText, so disabled text matches
    // whether a rule or the palette colours it.
    const QColor ink = disabled ? themeAlpha(r.text, 0.38) : text;
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, ink);
    p.setColor(group, QPalette::Base, themeColour(fieldFill));
    p.setColor(group, QPalette::AlternateBase, themeColour(surface2Getter));
    p.setColor(group, QPalette::Text, ink);
    p.setColor(group, QPalette::Button, themeColour(surface1Getter));
    p.setColor(group, QPalette::ButtonText, ink);
    p.setColor(group, QPalette::BrightText, themeColour(r.error));
    // A disabled selection drops the accent for a plain surface with muted text, so it does not
    // look active.
    p.setColor(group, QPalette::Highlight, disabled ? themeColour(r.surface3) : themeColour(r.accent));
    p.setColor(group, QPalette::HighlightedText, disabled ? themeColour(r.textMuted) : themeColour(r.onAccent));
    p.setColor(group, QPalette::PlaceholderText, themeColour(highContrast ? r.textSecondary : AppColors::metaText(brightness, brand)));
    p.setColor(group, QPalette::Link, themeColour(r.accent));
    p.setColor(group, QPalette::LinkVisited, themeColour(r.accent));
    p.setColor(group, QPalette::ToolTipBase, themeColour(s.inverseSurface));
    p.setColor(group, QPalette::ToolTipText, themeColour(s.onInverseSurface));
    p.setColor(group, QPalette::Light, themeColour(surface1Getter));
    p.setColor(group, QPalette::Midlight, themeColour(surface2Getter));
    p.setColor(group, QPalette::Mid, highContrast ? outline : themeColour(borderGetter));
    p.setColor(group, QPalette::Dark, outline);
    p.setColor(group, QPalette::Shadow, themeColour(s.shadow));
  }
  theme.palette = p;
  // The font is fetched at build time and stored in the theme. A change made through AppTypography
  // afterwards shows only once a new theme is built and applied.
  theme.font = AppTypography::font(AppTypography::textTheme(TextRole::bodyMedium));
  return theme;
}

// Set by the first apply() that finds a QApplication and not cleared again, so the style and the
// focus overlay are installed once, however often the theme changes.
bool& themeStyleInstalled() {
  static bool installed = false;
  return installed;
}

// `held` is true between holdStyleSheet() and releaseStyleSheet(). `sheet` is the one apply() last
// wanted to set in that time; it is empty when no theme was applied, which is not the same as an
// empty sheet.
struct HeldStyleSheet {
  bool held = false;
  std::optional<QString> sheet;
};

HeldStyleSheet& heldStyleSheet() {
  static HeldStyleSheet held;
  return held;
}

}  // namespace

AppThemeData AppTheme::lightTheme(Brand brand) { return themeBuild(Brightness::light, false, brand); }
AppThemeData AppTheme::darkTheme(Brand brand) { return themeBuild(Brightness::dark, false, brand); }
AppThemeData AppTheme::highContrastLightTheme(Brand brand) { return themeBuild(Brightness::light, true, brand); }
AppThemeData AppTheme::highContrastDarkTheme(Brand brand) { return themeBuild(Brightness::dark, true, brand); }

AppThemeData AppTheme::themeFor(Brightness brightness, bool highContrast, Brand brand) {
  return themeBuild(brightness, highContrast, brand);
}

// An appearance without a brand takes the running one.
AppThemeData AppTheme::themeFor(const Appearance& appearance) {
  return themeBuild(appearance.brightness, appearance.highContrast, appearance.brand.value_or(AppColors::runningBrand()));
}

// The appearance, indicator colours and focus ring theme are set before anything on QApplication,
// because changing the palette, font or sheet sends events to widgets and makes them repaint, and
// they should find the new values by then. It may be called again for each change of theme.
void AppTheme::apply(const AppThemeData& theme, bool animations) {
  Appearance::setCurrent(Appearance{theme.brightness, theme.highContrast, animations, theme.brand});
  const AppSemanticColors& r = theme.roles;
  ThemeIndicatorColours& indicators = themeIndicators();
  indicators.accent = themeColour(r.accent);
  indicators.onAccent = themeColour(r.onAccent);
  // In the normal themes the unchecked outline takes the secondary text colour instead of the
  // outline role.
  indicators.outline = theme.highContrast ? themeColour(r.outline) : themeColour(r.textSecondary);
  indicators.disabled = themeAlpha(r.text, 0.38);
  indicators.surface = themeColour(r.surface1);
  indicators.outlineWidth = 2;

  controls::FocusRingTheme rings;
  rings.focus = themeColour(r.focus);
  // Taken from the dark roles even when a light theme is applied, but with the same contrast and
  // brand as the theme.
  rings.onDarkFocus = themeColour(AppColors::rolesFor(Brightness::dark, theme.highContrast, theme.brand).focus);
  // The same 20 px limit as the sheet's buttons, so the ring around a pill follows its real
  // corners: 999 becomes 20.
  rings.buttonRadius = std::min(AppRadius::button(theme.brand), 20);
  rings.inputRadius = AppRadius::input(theme.brand);
  rings.railChrome = AppColors::palette(theme.brand).railChrome.has_value();
  controls::FocusRingTheme::setCurrent(rings);

  // The cast gives null when there is no application object or when it is not a QApplication. The
  // appearance and ring theme are already set by then, so code without widgets can still read
  // them.
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (application == nullptr) return;
  if (!themeStyleInstalled()) {
    // QApplication takes ownership of the style. It goes in before the first palette and sheet of
    // this function, so both are applied on top of it.
    QApplication::setStyle(new ThemeProxyStyle());
    themeStyleInstalled() = true;
    controls::FocusVisible::instance();
    controls::FocusRingOverlay::install();
  }
  // The palette first: the sheet's polish takes each widget's palette from it.
  QApplication::setPalette(theme.palette);
  // Setting a font notifies the widgets and can lay them out again, so it is skipped when the font
  // is unchanged, as when only the brightness differs.
  if (QApplication::font() != theme.font) QApplication::setFont(theme.font);
  HeldStyleSheet& held = heldStyleSheet();
  // Only the sheet waits: the palette and font above have already changed. A later apply()
  // overwrites the stored sheet, so three themes applied during a hold cost one sheet change.
  if (held.held) {
    held.sheet = theme.styleSheet;
    return;
  }
  // Setting the application's sheet polishes the existing widgets again, which grows with their
  // number. This is the step that a hold puts off.
  application->setStyleSheet(theme.styleSheet);
}

// This is a flag and not a counter: two calls in a row are ended by a single releaseStyleSheet().
// A second call during a hold keeps the sheet that is already waiting.
void holdStyleSheet() { heldStyleSheet().held = true; }

// Does nothing without a hold. If no theme was applied during the hold, the application keeps the
// sheet it has.
void releaseStyleSheet() {
  HeldStyleSheet& held = heldStyleSheet();
  if (!held.held) return;
  // Cleared before the sheet is set, so an apply() triggered while widgets are being polished sets
  // its own sheet directly and does not store it.
  held.held = false;
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (held.sheet && application != nullptr) application->setStyleSheet(*held.sheet);
  // Emptied even if there was no application to take it, so the next hold can't bring back an old
  // sheet.
  held.sheet.reset();
}

// Checks in order of rank: disabled first, then visible focus, then rest. With a 1 px `rest` and
// no options, a disabled control keeps that 1 px line, and one with visible focus gets a 2 px ring
// in its place, not in addition to it.
std::optional<OutlineSide> AppTheme::focusAwareOutlineSide(const QWidget& control, std::optional<OutlineSide> rest,
                                                           const FocusOutlineOptions& options) {
  if (!control.isEnabled()) return options.disabled ? options.disabled : rest;
  // Having focus is not enough: FocusVisible must also report that focus should be shown, or the
  // resting outline stays.
  if (control.hasFocus() && controls::FocusVisible::instance().value()) {
    const QColor colour = options.colour.value_or(themeColour(AppColors::roles().focus));
    return OutlineSide{colour, 2, options.inside ? controls::kStrokeInside : controls::kStrokeOutside};
  }
  return rest;
}

// No brand is passed, so the choice of brand is left to rolesFor(); apply() names the theme's
// brand when it fills the ring theme.
QColor AppTheme::onDarkFocusColor(bool highContrast) {
  return themeColour(AppColors::rolesFor(Brightness::dark, highContrast).focus);
}

// Follows the contrast of the current appearance, which apply() sets, so ask again after a theme
// change.
QColor AppTheme::onDarkFocusColor() { return onDarkFocusColor(Appearance::current().highContrast); }

}  // namespace app::theme
