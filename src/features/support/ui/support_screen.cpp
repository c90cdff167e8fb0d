/*
 * Builds the support page with its Problems and Help tabs and keeps both in step with the
 * downloads. The download list and the dismissed ids meet in refreshGroups, which fills
 * FailureGroupsModel and then the count, the badge, the empty state and the first quick-help card.
 * The model derives each row's entry on demand; the delegate reports hits, and activate turns them
 * into calls on the callbacks in deps_. Dismissing and restoring go to DismissedFailuresNotifier,
 * whose changed signal leads back into refreshGroups. The widgets must all exist before
 * retranslate and refreshGroups run, so the constructor calls these last.
 */
#include "features/support/ui/support_screen.h"

#include "core/utils/detached_task.h"
#include "features/support/domain/error_diagnostics.h"
#include "features/support/domain/support_faq.h"
#include "features/support/ui/failure_entry_delegate.h"
#include "features/support/ui/support_faq_section.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

namespace app::support {
namespace {

using L = l10n::AppLocalizations;

// How the support screen looks per brand: flat expandable rows without page headers, or cards.
struct SupportLook {
  // True also hides the page headers, swaps the segmented control for underlined tabs and lets
  // problem rows open and close.
  bool flatRows = false;
  int cardRadius = 12;
  // Quick-help cards: the frame's and the icon badge's corner radius.
  int quickRadius = 12;
  qreal quickBadgeRadius = 8;
};
// The values stand in field order: flat rows, card radius, quick-card radius, badge radius. So
// {true, 12, 7, 8} means flat rows, cards at 12, quick cards at 7 and their badge at 8.
constexpr core::PerBrand<SupportLook> kSupportLooks{/*tarnu*/ {false, 3, 3, 3}, /*brantiko*/ {false, 12, 12, 17},
                                                    /*dorvick*/ {false, 12, 12, 8}, /*pelmor*/ {true, 12, 7, 8}};

// The page columns stop growing here. The tabs' row adds the ring's room on both sides, 980 + 2 *
// 8 = 996.
constexpr int kContentWidth = 980;
// From this width on the three quick-help cards stand side by side; below it eventFilter stacks
// them.
constexpr int kQuickRowWidth = 720;

// Sets up either a new label or the one passed as `made`, which keeps its own parent. Wrapping is
// switched on here, so callers that want one line must switch it off afterwards. The
// "supportLeading" property is what alignLabels looks for; a label without it keeps its alignment
// when the layout direction changes.
QLabel* plainLabel(const QString& name, QWidget* parent, bool bold = false, QLabel* made = nullptr) {
  QLabel* label = made ? made : new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setProperty("supportLeading", true);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    // A font set in pixels reports a point size of -1, so only fonts sized in points grow: 10 pt
    // becomes 11.5 pt.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
  }
  return label;
}

// Auto-default is off so that a surrounding dialog does not make the button its Enter target.
// Without a `kind` the property stays unset.
QPushButton* button(const QString& name, QWidget* parent, const char* kind = nullptr) {
  auto* made = new QPushButton(parent);
  made->setObjectName(name);
  made->setAutoDefault(false);
  if (kind) made->setProperty("kind", QString::fromLatin1(kind));
  return made;
}

// A text of at most `maxLines` lines: a longer one ends its last line with an ellipsis. The
// label's text stays whole (accessibility reads it); only the painting is cut. The properties
// "shownLines" and "elided" tell what the last layout showed.
class SupportClampedLabel final : public QLabel {
 public:
  // `maxLines` must be at least 1: linesFor compares it with the number of the line being made, so
  // 0 would match no line and leave the text uncut.
  SupportClampedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
    setWordWrap(true);
  }

  // Called with true when the text no longer fits, false when it fits again.
  void onElidedChanged(std::function<void(bool)> notify) { elidedChanged_ = std::move(notify); }

  // The way to change the text. QLabel::setText is not virtual and would leave lines_, which
  // paintEvent draws, at the old text. The geometry is updated too, because another text may need
  // another number of lines.
  void setClampedText(const QString& text) {
    setText(text);
    setAccessibleDescription(text);
    relayoutLines();
    updateGeometry();
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  // Runs the same line breaking as the painting, so the height given matches the lines drawn. An
  // empty text still takes one line. With a line spacing of 18, no margins and a limit of two
  // lines the result is 18 or 36.
  int heightForWidth(int width) const override {
    const QMargins margins = contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    const int lines = std::max<qsizetype>(1, linesFor(inner).size());
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
  }
  // As wide as the text on one line plus a spare pixel, up to 360; a longer text gets 360 and the
  // height of its wrapped lines.
  QSize sizeHint() const override {
    const int width = std::min(fontMetrics().horizontalAdvance(text()) + 1, 360);
    return {width, heightForWidth(width)};
  }
  // Four average characters wide. The height at that width stays bounded, because linesFor stops
  // at maxLines_.
  QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 4, heightForWidth(fontMetrics().averageCharWidth() * 4)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    relayoutLines();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // Both changes can alter the font metrics or the contents area, so the cached lines and the
    // cut flag have to be worked out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) relayoutLines();
  }
  // Draws the cached lines_ and does no layout of its own; QLabel's painting is left out, since it
  // would draw the whole text.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Each line in its own text's direction (an English text in a right-to-left window keeps its
    // full stop and its ellipsis at the end); the side it stands on follows the layout.
    painter.setLayoutDirection(textDirection());
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    // visualAlignment turns the leading side into a real left or right and marks it absolute, and
    // the mask keeps that mark. Without it drawText would mirror the side again by the painter's
    // direction, which is the text's and not the layout's.
    const Qt::Alignment side = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    const int step = fontMetrics().lineSpacing();
    int y = area.top();
    for (const QString& line : lines_) {
      painter.drawText(QRect(area.left(), y, area.width(), step), int(side | Qt::AlignVCenter | Qt::TextSingleLine), line);
      y += step;
    }
  }

 private:
  // The lines shown at `width`, the last one elided when the text goes on.
  QStringList linesFor(int width, bool* elided = nullptr) const {
    QString whole = text();
    // One character replaces one character, so the positions QTextLayout reports still fit
    // `whole`.
    whole.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(textDirection());
    layout.setTextOption(option);
    QStringList shown;
    bool cut = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // True on the last allowed line when text remains after it. With a limit of two, the second
      // line is checked while `shown` holds one: if it ends at 60 of 90 characters, everything
      // from its start is elided into the width. A text that ends exactly with this line is kept
      // as it is.
      if (shown.size() + 1 == maxLines_ && line.textStart() + line.textLength() < whole.size()) {
        // The rest does not fit on the last line: the whole rest, elided.
        const QString rest = whole.mid(line.textStart()).trimmed();
        shown.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
        cut = true;
        break;
      }
      // The space at a wrap point belongs to the line before it; trimming keeps it from shifting
      // lines aligned to the right.
      shown.append(whole.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (elided) *elided = cut;
    return shown;
  }

  // Refreshes lines_ and the properties, and must run after a change of text, width or font. The
  // width is held at 1 or more for a label that has no room yet.
  void relayoutLines() {
    bool elided = false;
    lines_ = linesFor(std::max(1, contentsRect().width()), &elided);
    setProperty("shownLines", int(lines_.size()));
    setProperty("shownText", lines_.join(QLatin1Char('\n')));
    // The second test makes the first layout report its state even when nothing is cut. After that
    // the callback runs only when the state flips. The property is written first, because the
    // callback in quickCard reads it.
    if (elided != property("elided").toBool() || !property("elided").isValid()) {
      setProperty("elided", elided);
      if (elidedChanged_) elidedChanged_(elided);
    }
  }

  // The direction comes from the text itself, not from the widget, so it needs no refresh when the
  // window's layout direction changes.
  Qt::LayoutDirection textDirection() const { return text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight; }

  int maxLines_;
  QStringList lines_;
  std::function<void(bool)> elidedChanged_;
};

// What a quick-help card draws beside its texts.
enum class QuickGlyph { failed, settings, tickets };

// A quick-help card: a button holding its title and a wrapped line under it, painted by
// itself so that hover and keyboard focus can tint its frame, badge and forward arrow.
class SupportQuickCard final : public QPushButton {
 public:
  // WA_Hover makes Qt send the hover events handled in event(). The fade runs from 0 to 1 both on
  // entering and on leaving; hoverAmount reverses it for leaving.
  SupportQuickCard(QuickGlyph glyph, core::Brand brand, QWidget* parent)
      : QPushButton(parent), glyph_(glyph), brand_(brand), flat_(kSupportLooks[brand].flatRows) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    fade_.setDuration(120);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    QObject::connect(&fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }

  bool hovered() const { return hovered_; }
  bool focusShown() const { return focused_; }
  // Corner radius and the colours the frame is drawn with right now.
  int radius() const { return kSupportLooks[brand_].quickRadius; }
  // The three colour getters share one blend, so frame, fill and arrow move together: at a hover
  // amount of 0.5 each is halfway between its two colours.
  QColor borderColour() const { return mix(colours().border, colours().accent, hoverAmount()); }
  QColor fillColour() const { return mix(colours().surface, colours().hoverSurface, hoverAmount()); }
  QColor arrowColour() const { return mix(colours().muted, colours().accent, hoverAmount()); }

  QSize sizeHint() const override {
    // The button has no text of its own, so its size comes from the layout of its labels. The
    // minimum height is applied here as well: a layout hint of 80 under a minimum of 96 gives 96.
    QSize hint = layout() ? layout()->sizeHint() : QPushButton::sizeHint();
    return hint.expandedTo(QSize(0, minimumHeight()));
  }
  QSize minimumSizeHint() const override {
    QSize hint = layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    return hint.expandedTo(QSize(0, minimumHeight()));
  }
  // The wrapped body makes the height depend on the width, which only the layout can answer;
  // QPushButton itself knows nothing of it.
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return std::max(minimumHeight(), layout() ? layout()->totalHeightForWidth(width) : 0);
  }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::Enter:
      // Qt can send both an Enter and a HoverEnter for one movement. setHovered ignores a repeated
      // state, so the second one does not start the fade again.
      case QEvent::HoverEnter:
        setHovered(true);
        break;
      case QEvent::Leave:
      case QEvent::HoverLeave:
        setHovered(false);
        break;
      default:
        break;
    }
    return QPushButton::event(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    const Qt::FocusReason reason = event->reason();
    // The ring is shown for focus that came by Tab, Shift+Tab or a shortcut. A mouse click also
    // gives focus but leaves focused_ false.
    setFocused(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
    QPushButton::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    setFocused(false);
    QPushButton::focusOutEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // QPushButton answers Enter only as a default or auto-default button, and quickCard switches
    // auto-default off, so Enter is handled here. Space still goes to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    const CardColours c = colours();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel puts the 1 px pen on whole pixels; on the bare edge half of the
    // line would fall outside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, radius(), radius());
    painter.fillPath(shape, fillColour());
    painter.setPen(QPen(borderColour(), 1));
    painter.drawPath(shape);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The glyph and the forward arrow at the leading and trailing edges.
    QRect glyph;
    QRect arrow;
    if (flat_) {
      // These places must agree with the layout margins in quickCard. In a row 78 high the glyph
      // starts at (78 - 22) / 2 = 28; in one 300 wide the arrow runs from 266 to 284, 16 from the
      // edge.
      glyph = QRect(16, (height() - 22) / 2, 22, 22);
      arrow = QRect(width() - 16 - 18, (height() - 18) / 2, 18, 18);
    } else {
      // The badge stays in left-to-right coordinates, because the glyph and arrow are derived from
      // it and mirrored together below; mirroring it here would flip them twice. The glyph is
      // centred in it, 8 + 18 + 8 = 34, and the arrow stands level with it, 9 + 16 + 9 = 34.
      const QRect badge(16, 16, 34, 34);
      QPainterPath badgeShape;
      const qreal badgeRadius = kSupportLooks[brand_].quickBadgeRadius;
      badgeShape.addRoundedRect(QRectF(rtl ? QStyle::visualRect(Qt::RightToLeft, rect(), badge) : badge), badgeRadius, badgeRadius);
      QColor tint = c.accent;
      tint.setAlphaF(0.12);
      painter.fillPath(badgeShape, tint);
      glyph = QRect(badge.x() + 8, badge.y() + 8, 18, 18);
      arrow = QRect(width() - 16 - 16, badge.y() + 9, 16, 16);
    }
    if (rtl) {
      glyph = QStyle::visualRect(Qt::RightToLeft, rect(), glyph);
      arrow = QStyle::visualRect(Qt::RightToLeft, rect(), arrow);
    }
    paintGlyph(painter, glyph, c.accent);
    paintArrow(painter, arrow, arrowColour(), rtl);
    // Drawn last so that the ring lies over the frame. The inset of 1 keeps the whole 2 px pen
    // inside the widget.
    if (focused_) {
      QPainterPath ring;
      ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius(), radius());
      painter.setPen(QPen(c.focus, 2));
      painter.drawPath(ring);
    }
  }

 private:
  struct CardColours {
    QColor surface;
    QColor hoverSurface;
    QColor border;
    QColor muted;
    QColor accent;
    QColor focus;
  };

  // Blends each channel, alpha included, in a straight line. Outside 0 to 1 it returns one of the
  // two colours unchanged, which also avoids rounding at rest.
  static QColor mix(const QColor& from, const QColor& to, qreal t) {
    if (t <= 0.0) return from;
    if (t >= 1.0) return to;
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t), float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
  }

  CardColours colours() const {
    // The appearance is read on each call and not stored, so a changed theme shows at the next
    // repaint.
    const theme::Appearance look = theme::Appearance::current();
    const theme::AppSemanticColors roles = theme::AppColors::rolesFor(look.brightness, look.highContrast, brand_);
    CardColours made;
    made.surface = QColor::fromRgba(theme::AppColors::surface1(look.brightness, brand_));
    made.border = QColor::fromRgba(theme::AppColors::border(look.brightness, brand_));
    made.muted = QColor::fromRgba(theme::AppColors::metaText(look.brightness, brand_));
    // Pelmor's rows take the accent, the cards of the other brands the brand colour.
    made.accent = QColor::fromRgba(flat_ ? roles.accent : roles.brand);
    made.focus = QColor::fromRgba(roles.focus);
    if (flat_) {
      made.hoverSurface = QColor::fromRgba(theme::AppColors::surface2(look.brightness, brand_));
    } else {
      // Cards have no second surface: hovering tints their own with 6 percent of the accent.
      made.hoverSurface = mix(made.surface, made.accent, 0.06);
    }
    return made;
  }

  qreal hoverAmount() const {
    // At rest hovered_ alone decides, which also covers switched-off animations, where the fade
    // does not run at all. While leaving, a fade value of 0.25 gives 0.75.
    if (fade_.state() != QAbstractAnimation::Running) return hovered_ ? 1.0 : 0.0;
    const qreal at = fade_.currentValue().toReal();
    return hovered_ ? at : 1.0 - at;
  }

  void setHovered(bool on) {
    if (hovered_ == on) return;
    // Set before the fade starts, because hoverAmount reads it to know which way the fade goes.
    hovered_ = on;
    setProperty("hovered", on);
    if (theme::Appearance::current().animations) {
      fade_.stop();
      fade_.start();
    }
    // Needed for switched-off animations, where no fade value arrives to trigger the repaint.
    update();
  }

  void setFocused(bool on) {
    if (focused_ == on) return;
    focused_ = on;
    update();
  }

  void paintGlyph(QPainter& painter, const QRect& box, const QColor& colour) const {
    painter.save();
    QPen pen(colour, 1.8);
    // The round cap matters for the dot of the first glyph: drawPoint paints a disc as wide as the
    // pen, where a flat or square cap would give a square.
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF r = QRectF(box).adjusted(2, 2, -2, -2);
    switch (glyph_) {
      case QuickGlyph::failed:
        painter.drawEllipse(r);
        painter.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.25), QPointF(r.center().x(), r.top() + r.height() * 0.58));
        painter.drawPoint(QPointF(r.center().x(), r.top() + r.height() * 0.76));
        break;
      case QuickGlyph::settings:
        // Three lines at 0.2, 0.5 and 0.8 of the height, each crossed by a short knob: the outer
        // two at 0.3 of the width, the middle one at 0.7.
        for (int line = 0; line < 3; ++line) {
          const qreal y = r.top() + r.height() * (0.2 + 0.3 * line);
          painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
          const qreal knob = r.left() + r.width() * (line == 1 ? 0.7 : 0.3);
          painter.drawLine(QPointF(knob, y - 2.5), QPointF(knob, y + 2.5));
        }
        break;
      case QuickGlyph::tickets: {
        // Cutting 15 percent off the top and bottom makes the square a wide ticket; the line at 62
        // percent of its width marks the stub.
        const QRectF ticket = r.adjusted(0, r.height() * 0.15, 0, -r.height() * 0.15);
        painter.drawRoundedRect(ticket, 2, 2);
        const qreal x = ticket.left() + ticket.width() * 0.62;
        painter.drawLine(QPointF(x, ticket.top() + 2), QPointF(x, ticket.bottom() - 2));
        break;
      }
    }
    painter.restore();
  }

  static void paintArrow(QPainter& painter, const QRect& box, const QColor& colour, bool rtl) {
    painter.save();
    QPen pen(colour, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const QRectF r = QRectF(box).adjusted(2, 3, -2, -3);
    const qreal y = r.center().y();
    const qreal tip = rtl ? r.left() : r.right();
    const qreal tail = rtl ? r.right() : r.left();
    // The way from the tip back to where the head's strokes begin; half the height gives strokes
    // at 45 degrees. An 18 px box leaves 14 by 12, so the head starts 6 px behind the tip and 6 px
    // above and below it. Right to left, tip and tail swap and the sign turns.
    const qreal head = rtl ? r.height() / 2 : -r.height() / 2;
    painter.drawLine(QPointF(tail, y), QPointF(tip, y));
    painter.drawLine(QPointF(tip + head, r.top()), QPointF(tip, y));
    painter.drawLine(QPointF(tip + head, r.bottom()), QPointF(tip, y));
    painter.restore();
  }

  QuickGlyph glyph_;
  core::Brand brand_;
  bool flat_ = false;
  bool hovered_ = false;
  bool focused_ = false;
  QVariantAnimation fade_;
};

// Builds the card without texts; setQuickCard fills them in later and finds the labels by the
// card's name plus "-title" and "-body". Those suffixes must match in both functions.
QPushButton* quickCard(const QString& name, QuickGlyph glyph, core::Brand brand, QWidget* parent) {
  auto* made = new SupportQuickCard(glyph, brand, parent);
  made->setObjectName(name);
  made->setAutoDefault(false);
  const bool flat = kSupportLooks[brand].flatRows;
  made->setMinimumHeight(flat ? 78 : 96);
  made->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Pelmor's rows hold the title to one line and the body to two, each cut with an ellipsis; the
  // card then shows the whole body as its tooltip.
  QLabel* title = nullptr;
  QLabel* body = nullptr;
  if (flat) {
    auto* clampedTitle = new SupportClampedLabel(1, made);
    auto* clampedBody = new SupportClampedLabel(2, made);
    title = plainLabel(name + QStringLiteral("-title"), made, true, clampedTitle);
    body = plainLabel(name + QStringLiteral("-body"), made, false, clampedBody);
    // The argument is ignored, because either label may be the one that is cut: both properties
    // are read each time. The raw pointers are fine to hold, since the labels that store this
    // callback are children of the card.
    const auto tip = [made, clampedTitle, clampedBody](bool) {
      const bool cut = clampedTitle->property("elided").toBool() || clampedBody->property("elided").toBool();
      made->setToolTip(cut ? clampedTitle->text() + QLatin1Char('\n') + clampedBody->text() : QString());
    };
    clampedTitle->onElidedChanged(tip);
    clampedBody->onElidedChanged(tip);
  } else {
    title = plainLabel(name + QStringLiteral("-title"), made, true);
    // Undoes the wrapping plainLabel switched on, so that a card's title stays on one line.
    title->setWordWrap(false);
    body = plainLabel(name + QStringLiteral("-body"), made);
  }
  body->setProperty("muted", true);
  // Clicks and mouse moves over the texts go to the button beneath; otherwise the labels would
  // receive them first.
  for (QLabel* label : {title, body}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(made);
  // Room for the glyph and the arrow: beside the texts in a flat row, above them on a card.
  if (flat) {
    // Left 16 + 22 + 14 = 52 clears the glyph and right 16 + 18 + 12 = 46 clears the arrow, both
    // as paintEvent places them.
    layout->setContentsMargins(16 + 22 + 14, 14, 16 + 18 + 12, 14);
    layout->setSpacing(2);
  } else {
    // The top margin of 16 + 34 + 12 = 62 clears the painted badge with a gap of 12.
    layout->setContentsMargins(16, 16 + 34 + 12, 16, 16);
    layout->setSpacing(2);
  }
  layout->addWidget(title);
  layout->addWidget(body, 1, Qt::AlignTop);
  return made;
}

// The card must come from quickCard: the labels are looked up by name and used without a null
// check.
void setQuickCard(QPushButton* card, const QString& title, const QString& body) {
  for (const auto& [part, text] : {std::pair{QStringLiteral("-title"), title}, std::pair{QStringLiteral("-body"), body}}) {
    QLabel* label = card->findChild<QLabel*>(card->objectName() + part);
    // dynamic_cast, because SupportClampedLabel has no Q_OBJECT and qobject_cast needs one. A
    // clamped label has to go through setClampedText to renew its cached lines.
    if (auto* clamped = dynamic_cast<SupportClampedLabel*>(label)) clamped->setClampedText(text);
    else label->setText(text);
  }
  card->setAccessibleName(title + QStringLiteral(". ") + body);
  card->setAccessibleDescription(body);
}

// The count beside the Problems tab's label: a small rounded badge in the brand's badge corners,
// tinted with the accent, its number in the label's size.
class SupportTabBadge final : public QWidget {
 public:
  // Mouse events pass through to the tab or segment beneath, so a click on the count still selects
  // it. The badge starts hidden and setText shows it.
  SupportTabBadge(core::Brand brand, QWidget* parent) : QWidget(parent), brand_(brand) {
    setObjectName(QStringLiteral("support-tab-badge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont badgeFont = font();
    badgeFont.setPixelSize(14);
    badgeFont.setWeight(QFont::DemiBold);
    setFont(badgeFont);
    hide();
  }

  QString text() const { return text_; }
  void setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    // No layout manages the badge, so it takes its own size here. The owner must place it again
    // afterwards, because a wider number moves its position right to left. An empty text hides it.
    resize(sizeHint());
    setVisible(!text.isEmpty());
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    const int high = metrics.height() + 2;
    // At least as wide as high, so a single digit does not look squeezed. With a text height of 17
    // the badge is 19 high; a digit 8 wide gives max(19, 8 + 12) = 20.
    return {std::max(high, metrics.horizontalAdvance(text_) + 12), high};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Appearance look = theme::Appearance::current();
    const QColor accent = QColor::fromRgba(theme::AppColors::rolesFor(look.brightness, look.highContrast, brand_).accent);
    QColor fill = accent;
    fill.setAlphaF(look.brightness == theme::Brightness::dark ? 0.18F : 0.12F);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A radius beyond half the height is held there, which gives round ends: at a height of 19 the
    // largest corner is 9.5.
    const qreal corner = std::min<qreal>(height() / 2.0, core::BrandConfig::resolve(brand_).traits().list.badgeRadius);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), corner, corner);
    painter.fillPath(shape, fill);
    painter.setPen(accent);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  core::Brand brand_;
  QString text_;
};

// Underlined tabs: text-wide segments 24 px apart in a 48 px row over a divider along the whole
// bar. The current one carries a 2 px accent underline; its colour and underline fade in over
// 140 ms while the previous one's fade out. A badge stands 4 px after a tab's label (before it,
// right to left). The bar reaches kRingRoom past the column on both sides, so that the focus ring
// around the first and last tab is drawn whole while the labels and the divider keep to the column.
class SupportUnderlineTabs final : public QTabBar {
 public:
  static constexpr int kGap = 24;
  static constexpr int kBadgeGap = 4;
  // The focus ring reaches 6 px past a label and its 2 px pen another 1, so 8 leaves it whole. The
  // screen's margins use this value too.
  static constexpr int kRingRoom = 8;

  SupportUnderlineTabs(core::Brand brand, QWidget* parent) : QTabBar(parent) {
    setDocumentMode(true);
    setDrawBase(false);
    // The tabs keep the widths from tabSizeHint; expanding tabs would stretch the gaps between the
    // labels.
    setExpanding(false);
    setMinimumHeight(48);
    setCursor(Qt::PointingHandCursor);
    QFont labelFont = font();
    labelFont.setPixelSize(14);
    labelFont.setWeight(QFont::Medium);
    setFont(labelFont);
    badge_ = new SupportTabBadge(brand, this);
    fade_ = new QVariantAnimation(this);
    fade_->setObjectName(QStringLiteral("support-tabs-fade"));
    fade_->setDuration(140);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // Covers clicks and keys. While signals are blocked this does not run, and
    // SupportScreen::showTab calls noteCurrent itself.
    QObject::connect(this, &QTabBar::currentChanged, this, [this] { noteCurrent(); });
  }

  SupportTabBadge* badge() const { return badge_; }

  // The badge of tab 0 (empty: none), and the tab's announced name with it.
  void setBadge(const QString& text) {
    // The text goes first: tabSizeHint includes the badge's width, so the new layout of the tabs
    // has to see it already.
    badge_->setText(text);
    // A new width for the tab: the bar lays its tabs out again.
    setElideMode(elideMode());
    placeBadge();
  }

  // Starts the fade when the current tab moved (also while its signal was held back).
  void noteCurrent() {
    // Repeated calls for one move do nothing, so the signal, showTab and paintEvent may all call
    // this. The first tab shown has no previous one (-1) and appears without a fade.
    if (currentIndex() == shown_) return;
    previous_ = shown_;
    shown_ = currentIndex();
    fade_->stop();
    if (previous_ >= 0 && theme::Appearance::current().animations) fade_->start();
    // The current label is semibold and the others medium, so the drawn width of tab 0 changes
    // with the selection and its badge has to follow.
    placeBadge();
    update();
  }

  // How much tab `index` is shown as the current one, 0 to 1.
  qreal currentAmount(int index) const {
    if (fade_->state() == QAbstractAnimation::Running) {
      // At a fade value of 0.3 the new tab counts 0.3 and the previous one 0.7; the two add up to
      // 1.
      const qreal at = fade_->currentValue().toReal();
      if (index == shown_) return at;
      if (index == previous_) return 1.0 - at;
      return 0.0;
    }
    return index == currentIndex() ? 1.0 : 0.0;
  }

 protected:
  QSize tabSizeHint(int index) const override {
    // The gap is part of the tab before it, and the last tab ends with the ring's room instead.
    // Two tabs with contents 60 and 40 wide become 8 + 60 + 24 = 92 and 40 + 8 = 48.
    const int gap = index < count() - 1 ? kGap : kRingRoom;
    return {(index == 0 ? kRingRoom : 0) + contentWidth(index) + gap, 48};
  }
  // Equal to the normal size, so a narrow bar does not shrink the tabs and cut their labels.
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

  void tabLayoutChange() override {
    QTabBar::tabLayoutChange();
    // The tabs' rectangles are new at this point, and the badge's place is derived from them.
    placeBadge();
  }
  void resizeEvent(QResizeEvent* event) override {
    QTabBar::resizeEvent(event);
    placeBadge();
  }
  void changeEvent(QEvent* event) override {
    QTabBar::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) placeBadge();
  }
  void focusInEvent(QFocusEvent* event) override {
    const Qt::FocusReason reason = event->reason();
    focusShown_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QTabBar::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    focusShown_ = false;
    QTabBar::focusOutEvent(event);
    update();
  }

  void paintEvent(QPaintEvent*) override {
    // Catches a current tab that changed while signals were blocked, before any colour is worked
    // out.
    noteCurrent();
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const QColor accent = QColor::fromRgba(roles.accent);
    const QColor muted = QColor::fromRgba(roles.textSecondary);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn first, so that the current tab's 2 px underline covers it. It starts and ends 8 px
    // inside the bar, in line with the pages' column.
    painter.fillRect(QRect(kRingRoom, height() - 1, width() - 2 * kRingRoom, 1), QColor::fromRgba(roles.border));
    for (int index = 0; index < count(); ++index) {
      const qreal amount = currentAmount(index);
      const QRect content = contentRect(index);
      painter.setFont(labelFont(index));
      painter.setPen(mixColour(muted, accent, amount));
      painter.drawText(labelRect(index), int(Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine), tabText(index));
      if (amount > 0.0) {
        QColor line = accent;
        line.setAlphaF(float(accent.alphaF() * amount));
        painter.fillRect(QRect(content.left(), height() - 2, content.width(), 2), line);
      }
      if (focusShown_ && hasFocus() && index == currentIndex()) {
        painter.setPen(QPen(QColor::fromRgba(roles.focus), 2));
        painter.setBrush(Qt::NoBrush);
        // The ring stands 6 px outside the label at the sides. The cut to the bar's area less 1 px
        // keeps the 2 px pen from being clipped.
        const QRect ring = content.adjusted(-6, 8, 6, -6).intersected(rect().adjusted(1, 1, -1, -1));
        painter.drawRoundedRect(QRectF(ring), 10, 10);
      }
    }
  }

 private:
  // Alpha is not blended: between the two ends the result is opaque.
  static QColor mixColour(const QColor& from, const QColor& to, qreal t) {
    if (t <= 0.0) return from;
    if (t >= 1.0) return to;
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t), float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
  }

  QFont labelFont(int index) const {
    QFont made = font();
    made.setWeight(index == currentIndex() ? QFont::DemiBold : QFont::Medium);
    return made;
  }
  bool hasBadge(int index) const { return index == 0 && !badge_->text().isEmpty(); }
  // The label as wide as the semibold text, so that the tabs keep their places when the current one changes.
  int labelRoom(int index) const {
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    return QFontMetrics(bold).horizontalAdvance(tabText(index));
  }
  int contentWidth(int index) const {
    return labelRoom(index) + (hasBadge(index) ? kBadgeGap + badge_->sizeHint().width() : 0);
  }
  // The label and badge at the tab's leading edge (past the ring's room for the first tab); the rest
  // of the tab is the gap.
  QRect contentRect(int index) const {
    // QRect::right() is the last pixel inside, hence the + 1 for the outer edge. Right to left, a
    // first tab from 100 to 191 (92 wide) with 60 of content starts at 192 - 8 - 60 = 124 and
    // leaves its gap on the left.
    const QRect tab = tabRect(index);
    const int width = contentWidth(index);
    const int lead = index == 0 ? kRingRoom : 0;
    const int left = layoutDirection() == Qt::RightToLeft ? tab.right() + 1 - lead - width : tab.left() + lead;
    return {left, tab.top(), width, tab.height()};
  }
  // The label as drawn in its own weight.
  QRect labelRect(int index) const {
    const QRect content = contentRect(index);
    // Measured in the weight it is drawn in, which can be narrower than the room kept by
    // labelRoom. The badge is placed from this rectangle and so stays close to the visible text.
    const int drawn = QFontMetrics(labelFont(index)).horizontalAdvance(tabText(index));
    const int left = layoutDirection() == Qt::RightToLeft ? content.right() + 1 - drawn : content.left();
    return {left, content.top(), drawn, content.height()};
  }
  void placeBadge() {
    // With no tabs the first test already returns, before hasBadge reads badge_ and before a
    // rectangle of tab 0 is asked for.
    if (count() == 0 || !hasBadge(0)) return;
    const QRect label = labelRect(0);
    const QSize size = badge_->sizeHint();
    const int left = layoutDirection() == Qt::RightToLeft ? label.left() - kBadgeGap - size.width() : label.right() + 1 + kBadgeGap;
    badge_->setGeometry(QRect(QPoint(left, label.center().y() - size.height() / 2), size));
  }

  SupportTabBadge* badge_ = nullptr;
  QVariantAnimation* fade_ = nullptr;
  // The tab shown as current and the one before it; -1 stands for none. They are kept apart from
  // currentIndex() so that noteCurrent can tell a move.
  int shown_ = -1;
  int previous_ = -1;
  bool focusShown_ = false;
};

QFrame* card(const QString& name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  return frame;
}

// A column of at most the content width, centred in `parent`.
QWidget* centredColumn(QWidget* parent, QVBoxLayout*& inner) {
  // Hands its layout back through `inner`. The caller puts the column between two stretches of 1
  // with a stretch of 1000 of its own: it takes nearly all the width up to 980, and a page 1200
  // wide then leaves 110 on each side.
  auto* column = new QWidget(parent);
  column->setMaximumWidth(kContentWidth);
  inner = new QVBoxLayout(column);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  return column;
}

QWidget* pageHeader(const QString& name, QWidget* parent, QLabel*& title, QLabel*& subtitle) {
  auto* header = new QWidget(parent);
  header->setObjectName(name);
  // The labels are handed back empty through the references; retranslate gives them their texts.
  title = plainLabel(name + QStringLiteral("-title"), header, true);
  subtitle = plainLabel(name + QStringLiteral("-subtitle"), header);
  subtitle->setProperty("muted", true);
  auto* layout = new QVBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 20);
  layout->setSpacing(4);
  layout->addWidget(title);
  layout->addWidget(subtitle);
  return header;
}

// Isolated and on one line: a title's own direction or line breaks must not leak into the row.
QString oneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  // The cut comes before the isolating marks are added, so the closing mark cannot be lost. A text
  // of 350 units becomes 300 plus the ellipsis and the two marks, 303 in all. U+2068 opens an
  // isolate that takes its direction from the text, U+2069 closes it.
  if (text.size() > 300) text = text.left(300) + QChar(0x2026);
  return QChar(0x2068) + text + QChar(0x2069);
}

}  // namespace

void FailureGroupsModel::setGroups(QList<FailureGroup> groups) {
  // A row is created expanded only when it comes first at the moment it appears.
  for (qsizetype i = 0; i < groups.size(); ++i) {
    // The id of the group's latest download stands for the row. known_ keeps the ids seen so far,
    // so a row the user closed is not opened again by a later update. A new latest download gives
    // the group a new key, and the row counts as newly appeared.
    const qint64 key = groups[i].latestDownload().id;
    if (known_.contains(key)) continue;
    known_.insert(key);
    if (i == 0) expanded_.insert(key);
  }
  // Equal groups skip the reset, which would cost the view its current row. The cached entries
  // stay as well, so a change of language or diagnostics must go through forgetEntries.
  if (groups == groups_) return;
  beginResetModel();
  groups_ = std::move(groups);
  // The cache is keyed by row number, and after this change a number may mean another group.
  entries_.clear();
  endResetModel();
}

void FailureGroupsModel::setDiagnostics(std::shared_ptr<support::ErrorDiagnosticsNotifier> diagnostics) {
  diagnostics_ = std::move(diagnostics);
  // The cached entries were derived with the previous diagnostics.
  forgetEntries();
}

void FailureGroupsModel::setCookiePlatforms(QStringList platforms) {
  if (platforms == cookiePlatforms_) return;
  cookiePlatforms_ = std::move(platforms);
  forgetEntries();
}

void FailureGroupsModel::forgetEntries() {
  // Drops the derived entries, then reports all rows as changed; the screen answers that signal
  // with a new layout, since other texts can mean other heights. An empty model sends nothing, as
  // it has no first or last index.
  entries_.clear();
  if (!groups_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(groups_.size()) - 1));
}

void FailureGroupsModel::refreshTexts() { forgetEntries(); }

support::ErrorDiagnosis FailureGroupsModel::diagnose(int row) const {
  const downloads::DownloadEntity& latest = groups_.at(row).latestDownload();
  // Without a notifier the download is diagnosed directly with an empty second argument and the
  // present time. `row` must be in range; entry and activate check it before they call this.
  return diagnostics_ ? diagnostics_->diagnose(latest) : support::diagnoseDownload(latest, {}, QDateTime::currentDateTime());
}

// Derives the entry at the first request and keeps it until the cache is cleared. The pointer
// leads into that cache, so use it at once and do not store it. A row outside the list, such as
// the -1 of an invalid index, gives null.
const FailureEntry* FailureGroupsModel::entry(int row) const {
  if (row < 0 || row >= groups_.size()) return nullptr;
  auto it = entries_.find(row);
  if (it == entries_.end()) it = entries_.insert(row, deriveFailureEntry(groups_.at(row), diagnose(row), cookiePlatforms_));
  return &*it;
}

bool FailureGroupsModel::isExpanded(int row) const {
  return row >= 0 && row < groups_.size() && expanded_.contains(groups_.at(row).latestDownload().id);
}

void FailureGroupsModel::toggleExpanded(int row) {
  if (row < 0 || row >= groups_.size()) return;
  const qint64 key = groups_.at(row).latestDownload().id;
  // remove() tells whether the key was there: if it was, the row is now closed, otherwise it is
  // opened. The signal that follows makes the view measure the row again.
  if (!expanded_.remove(key)) expanded_.insert(key);
  Q_EMIT dataChanged(index(row), index(row));
}

// A valid parent means a question about a row's children, and a flat list has none.
int FailureGroupsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(groups_.size()); }

QVariant FailureGroupsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= groups_.size()) return {};
  const FailureGroup& group = groups_[index.row()];
  const downloads::DownloadEntity& latest = group.latestDownload();
  switch (role) {
    case Qt::DisplayRole: {
      // Falls back from the title to the file name, and to the URL when the result is empty. The
      // platform and, for more than one attempt, the count follow, each after a dot.
      const QString title = latest.title.value_or(latest.filename);
      QString line = oneLine(title.isEmpty() ? latest.url : title);
      if (!latest.platform.isEmpty()) line += QStringLiteral(" · ") + latest.platform;
      if (group.count() > 1) line += QStringLiteral(" · ") + L::supportAttempts(group.count());
      return line;
    }
    case Qt::AccessibleTextRole: {
      // The row was checked above, so entry() does not return null here.
      const FailureEntry* shown = entry(index.row());
      return shown->title + QStringLiteral(". ") + shown->subtitle + QStringLiteral(". ") + shown->body;
    }
    case Qt::ToolTipRole:
      return SupportReport::describeFailure(latest);
    case kCountRole:
      return qint64(group.count());
    case kKeyRole:
      return failureGroupKey(latest);
    case FailureEntryDelegate::kExpandedRole:
      return isExpanded(index.row());
    case kDismissTipRole:
      return L::supportDismissProblem();
    case kToggleTipRole:
      return isExpanded(index.row()) ? L::commonCollapse() : L::commonExpand();
    default:
      return {};
  }
}

SupportScreen::SupportScreen(Dependencies deps, QList<downloads::DownloadEntity> downloads, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), downloads_(std::move(downloads)) {
  setObjectName(QStringLiteral("support-screen"));
  // The first brand that is set wins: the caller's, then the current appearance's, then the
  // running one.
  const core::Brand brand =
      deps_.brand.value_or(theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand()));
  const SupportLook look = kSupportLooks[brand];
  flat_ = look.flatRows;
  dismissed_ = new DismissedFailuresNotifier(deps_.preferences, this);
  // refreshGroups uses widgets that are created further down, so the notifier must not report a
  // change before the constructor has built them.
  connect(dismissed_, &DismissedFailuresNotifier::changed, this, &SupportScreen::refreshGroups);
  groups_ = new FailureGroupsModel(this);
  groups_->setDiagnostics(deps_.diagnostics);

  // Flat brands get underlined tabs over a divider, the others a segmented control.
  QWidget* tabsWidget = nullptr;
  // Just one of the two tab bars is made. The other methods test tabs_ and underlineTabs_ to see
  // which one they have.
  if (flat_) {
    underlineTabs_ = new SupportUnderlineTabs(brand, this);
    underlineTabs_->setObjectName(QStringLiteral("support-tabs"));
    underlineTabs_->addTab(QString());
    underlineTabs_->addTab(QString());
    // Connected after the tabs are added: adding the first one makes it current and emits
    // currentChanged, and showTab would then use pages_, which does not exist yet.
    connect(underlineTabs_, &QTabBar::currentChanged, this,
            [this](int index) { showTab(index == 0 ? Tab::problems : Tab::help); });
    tabsWidget = underlineTabs_;
  } else {
    tabs_ = new controls::SegmentedButton(this);
    tabs_->setObjectName(QStringLiteral("support-tabs"));
    tabs_->addSegment(QString());
    tabs_->addSegment(QString());
    // A child of the segment, so it moves and hides with it. placeSegmentBadge works in the
    // segment's own coordinates.
    segmentBadge_ = new SupportTabBadge(brand, tabs_->segment(0));
    segmentFade_ = new QVariantAnimation(tabs_);
    segmentFade_->setObjectName(QStringLiteral("support-tabs-fade"));
    segmentFade_->setDuration(140);
    segmentFade_->setEasingCurve(QEasingCurve::OutCubic);
    segmentFade_->setStartValue(0.0);
    segmentFade_->setEndValue(1.0);
    connect(segmentFade_, &QVariantAnimation::valueChanged, this, [this] {
      for (int index = 0; index < tabs_->count(); ++index) applySegmentSheet(index);
    });
    // The end gives the segments back to the theme's own look.
    connect(segmentFade_, &QVariantAnimation::finished, this, [this] {
      // The fade is no longer running here, so the sheets lose their colours and keep at most the
      // badge's padding.
      for (int index = 0; index < tabs_->count(); ++index) applySegmentSheet(index);
    });
    // The badge's place depends on the segment's size, direction and font; eventFilter places it
    // again when one of them changes.
    tabs_->segment(0)->installEventFilter(this);
    tabsWidget = tabs_;
  }
  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("support-pages"));
  if (tabs_)
    connect(tabs_, &controls::SegmentedButton::selectedChanged, this,
            [this](int index) { showTab(index == 0 ? Tab::problems : Tab::help); });

  // Problems.
  auto* problems = new QWidget(pages_);
  problems->setObjectName(QStringLiteral("support-problems"));
  QVBoxLayout* problemsColumn = nullptr;
  QWidget* problemsBox = centredColumn(problems, problemsColumn);
  problemsHeader_ = pageHeader(QStringLiteral("support-problems-header"), problemsBox, problemsTitle_, problemsSubtitle_);
  problemsHeader_->setVisible(!flat_);
  recentHeading_ = plainLabel(QStringLiteral("support-recent-heading"), problemsBox, true);
  recentHeading_->setWordWrap(false);
  recentCount_ = plainLabel(QStringLiteral("support-recent-count"), problemsBox);
  recentCount_->setWordWrap(false);
  recentCount_->setProperty("muted", true);
  dismissAll_ = button(QStringLiteral("support-dismiss-all"), problemsBox, "text");
  connect(dismissAll_, &QPushButton::clicked, this, &SupportScreen::dismissAll);
  auto* headingRow = new QHBoxLayout;
  headingRow->setSpacing(8);
  headingRow->addWidget(recentHeading_);
  headingRow->addWidget(recentCount_);
  headingRow->addWidget(dismissAll_);
  headingRow->addStretch(1);
  problemStates_ = new QStackedWidget(problemsBox);
  problemList_ = new QListView(problemStates_);
  problemList_->setObjectName(QStringLiteral("support-problem-list"));
  problemList_->setModel(groups_);
  // An open row is taller than a closed one, so each row's height has to be asked for.
  problemList_->setUniformItemSizes(false);
  problemList_->setResizeMode(QListView::Adjust);
  // Rows are laid out 100 at a time with the event loop running in between, so a long list does
  // not block the window.
  problemList_->setLayoutMode(QListView::Batched);
  problemList_->setBatchSize(100);
  problemList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  problemList_->setSelectionMode(QAbstractItemView::SingleSelection);
  problemList_->setFrameShape(QFrame::NoFrame);
  problemList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Delivers mouse moves while no button is pressed, which anything that reacts to hovering over a
  // row needs.
  problemList_->setMouseTracking(true);
  problemList_->setSpacing(0);
  problemList_->viewport()->setAutoFillBackground(false);
  // The delegate gets its entries through this function and not as copies, so it sees what the
  // model holds at that moment.
  delegate_ = new FailureEntryDelegate(
      problemList_, [this](const QModelIndex& index) { return groups_->entry(index.row()); }, flat_, look.cardRadius,
      core::BrandConfig::resolve(brand).traits().shape.controlRadius);
  problemList_->setItemDelegate(delegate_);
  connect(delegate_, &FailureEntryDelegate::hit, this,
          [this](const QModelIndex& index, FailureHit hit) { activate(index.row(), hit); });
  problemList_->installEventFilter(this);
  // Opening a row or changing its texts alters its height, and a repaint alone would keep the old
  // positions.
  connect(groups_, &QAbstractItemModel::dataChanged, problemList_, [this] { problemList_->doItemsLayout(); });
  QFrame* allClear = card(QStringLiteral("support-all-clear"), problemStates_);
  allClearTitle_ = plainLabel(QStringLiteral("support-all-clear-title"), allClear, true);
  allClearHint_ = plainLabel(QStringLiteral("support-all-clear-hint"), allClear);
  allClearHint_->setProperty("muted", true);
  auto* clearLayout = new QVBoxLayout(allClear);
  clearLayout->setContentsMargins(20, 20, 20, 20);
  clearLayout->setSpacing(2);
  clearLayout->addWidget(allClearTitle_);
  clearLayout->addWidget(allClearHint_);
  // The order counts: refreshGroups selects 0 for the list and 1 for the all-clear card.
  problemStates_->addWidget(problemList_);
  problemStates_->addWidget(allClear);
  restore_ = button(QStringLiteral("support-restore"), problemsBox, "text");
  connect(restore_, &QPushButton::clicked, this, &SupportScreen::restoreAll);
  problemsColumn->addWidget(problemsHeader_);
  problemsColumn->addLayout(headingRow);
  problemsColumn->addSpacing(12);
  problemsColumn->addWidget(problemStates_, 1);
  problemsColumn->addWidget(restore_, 0, Qt::AlignLeading);
  auto* problemsLayout = new QHBoxLayout(problems);
  problemsLayout->setContentsMargins(0, 0, 0, 0);
  problemsLayout->addStretch(1);
  problemsLayout->addWidget(problemsBox, 1000);
  problemsLayout->addStretch(1);

  // Help.
  helpScroll_ = new QScrollArea(pages_);
  helpScroll_->setObjectName(QStringLiteral("support-help-scroll"));
  helpScroll_->setWidgetResizable(true);
  helpScroll_->setFrameShape(QFrame::NoFrame);
  auto* help = new QWidget(helpScroll_);
  help->setObjectName(QStringLiteral("support-help"));
  QVBoxLayout* helpColumn = nullptr;
  QWidget* helpBox = centredColumn(help, helpColumn);
  helpHeader_ = pageHeader(QStringLiteral("support-help-header"), helpBox, helpTitle_, helpSubtitle_);
  helpHeader_->setVisible(!flat_);
  quickBox_ = new QWidget(helpBox);
  quickBox_->setObjectName(QStringLiteral("support-quick"));
  // Its width decides between a row and a stack of cards, see eventFilter.
  quickBox_->installEventFilter(this);
  quickFailed_ = quickCard(QStringLiteral("support-quick-failed"), QuickGlyph::failed, brand, quickBox_);
  connect(quickFailed_, &QPushButton::clicked, this, [this] { showTab(Tab::problems); });
  quickSettings_ = quickCard(QStringLiteral("support-quick-settings"), QuickGlyph::settings, brand, quickBox_);
  connect(quickSettings_, &QPushButton::clicked, this, [this] {
    if (deps_.openSettings) deps_.openSettings();
  });
  quickTickets_ = quickCard(QStringLiteral("support-quick-tickets"), QuickGlyph::tickets, brand, quickBox_);
  connect(quickTickets_, &QPushButton::clicked, this, [this] {
    if (deps_.openTickets) deps_.openTickets();
  });
  quickLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, quickBox_);
  quickLayout_->setContentsMargins(0, 0, 0, 0);
  quickLayout_->setSpacing(12);
  // Equal stretch gives the three cards the same share of the row.
  for (QPushButton* each : {quickFailed_, quickSettings_, quickTickets_}) quickLayout_->addWidget(each, 1);
  faq_ = new SupportFaqSection(deps_.faqFocus, helpBox);
  contactTitle_ = plainLabel(QStringLiteral("support-contact-title"), helpBox, true);
  QFrame* contact = card(QStringLiteral("support-contact"), helpBox);
  contactBody_ = plainLabel(QStringLiteral("support-contact-body"), contact);
  contactBody_->setProperty("muted", true);
  newTicket_ = button(QStringLiteral("support-contact-new-ticket"), contact, "filled");
  connect(newTicket_, &QPushButton::clicked, this, [this] {
    if (deps_.openNewTicket) deps_.openNewTicket();
  });
  listTickets_ = button(QStringLiteral("support-contact-tickets"), contact, "outlined");
  connect(listTickets_, &QPushButton::clicked, this, [this] {
    if (deps_.openTickets) deps_.openTickets();
  });
  writeToUs_ = button(QStringLiteral("support-contact-write"), contact, "text");
  connect(writeToUs_, &QPushButton::clicked, this, [this] {
    if (deps_.writeToUs) deps_.writeToUs();
  });
  auto* contactButtons = new QHBoxLayout;
  contactButtons->setSpacing(8);
  contactButtons->addWidget(newTicket_);
  contactButtons->addWidget(listTickets_);
  contactButtons->addWidget(writeToUs_);
  contactButtons->addStretch(1);
  auto* contactLayout = new QVBoxLayout(contact);
  contactLayout->setContentsMargins(20, 20, 20, 20);
  contactLayout->setSpacing(12);
  contactLayout->addWidget(contactBody_);
  contactLayout->addLayout(contactButtons);
  helpColumn->addWidget(helpHeader_);
  helpColumn->addWidget(quickBox_);
  helpColumn->addSpacing(32);
  helpColumn->addWidget(faq_);
  helpColumn->addSpacing(32);
  helpColumn->addWidget(contactTitle_);
  helpColumn->addSpacing(12);
  helpColumn->addWidget(contact);
  helpColumn->addStretch(1);
  auto* helpLayout = new QHBoxLayout(help);
  helpLayout->setContentsMargins(0, 0, 0, 0);
  helpLayout->addStretch(1);
  helpLayout->addWidget(helpBox, 1000);
  helpLayout->addStretch(1);
  helpScroll_->setWidget(help);

  // Index 0 is Problems and 1 is Help; tab() and showTab rely on this order, and the tabs are
  // added in the same one.
  pages_->addWidget(problems);
  pages_->addWidget(helpScroll_);
  auto* tabsRow = new QHBoxLayout;
  tabsRow->addStretch(1);
  // The tabs' row reaches the ring's room past the pages' column on both sides: the underlined bar
  // fills it, the segmented control keeps to the column.
  constexpr int ringRoom = SupportUnderlineTabs::kRingRoom;
  auto* tabsColumn = new QWidget(this);
  tabsColumn->setMaximumWidth(kContentWidth + 2 * ringRoom);
  auto* tabsColumnLayout = new QHBoxLayout(tabsColumn);
  tabsColumnLayout->setContentsMargins(flat_ ? 0 : ringRoom, 0, flat_ ? 0 : ringRoom, 0);
  // The underlined tabs' divider spans the column; the segmented control keeps its own width.
  tabsColumnLayout->addWidget(tabsWidget, flat_ ? 1 : 0, flat_ ? Qt::Alignment() : Qt::AlignLeading);
  if (!flat_) tabsColumnLayout->addStretch(1);
  tabsRow->addWidget(tabsColumn, 1000);
  tabsRow->addStretch(1);
  auto* pagesRow = new QHBoxLayout;
  pagesRow->setContentsMargins(ringRoom, 0, ringRoom, 0);
  pagesRow->addWidget(pages_);
  auto* layout = new QVBoxLayout(this);
  // Together with the ring's room this makes 24 on each side: the pages start at 16 + 8, and the
  // underlined bar starts at 16 with its first label 8 further in, so the two line up.
  layout->setContentsMargins(24 - ringRoom, 20, 24 - ringRoom, 20);
  layout->setSpacing(16);
  layout->addLayout(tabsRow);
  layout->addLayout(pagesRow, 1);

  // Needs every label and both tabs in place. The groups must be filled before the first tab is
  // chosen, because that choice looks at the row count.
  retranslate();
  refreshGroups();
  // Problems first while anything failed; later failures only change the badge.
  showTab(groups_->rowCount() > 0 ? Tab::problems : Tab::help);
}

SupportScreen::~SupportScreen() = default;

// Read from the page stack, so there is no second record of the current tab to keep in step.
SupportScreen::Tab SupportScreen::tab() const { return pages_->currentIndex() == 0 ? Tab::problems : Tab::help; }

void SupportScreen::showTab(Tab tab) {
  if (tabs_) {
    tabs_->setSelected(tab == Tab::problems ? 0 : 1);
    noteSegment();
  }
  if (underlineTabs_) {
    // Without the blocker currentChanged would call showTab again. It also holds back the bar's
    // own fade handler, hence the direct call to noteCurrent.
    const QSignalBlocker quiet(underlineTabs_);
    underlineTabs_->setCurrentIndex(tab == Tab::problems ? 0 : 1);
    static_cast<SupportUnderlineTabs*>(underlineTabs_)->noteCurrent();
  }
  pages_->setCurrentIndex(tab == Tab::problems ? 0 : 1);
  // Each tab starts at its top.
  if (tab == Tab::problems) problemList_->scrollToTop();
  else helpScroll_->verticalScrollBar()->setValue(0);
}

void SupportScreen::setDownloads(QList<downloads::DownloadEntity> downloads) {
  // The dismissed ids are applied again to the new list, so hidden failures stay hidden.
  downloads_ = std::move(downloads);
  refreshGroups();
}

void SupportScreen::setTabLabel(int index, const QString& text) {
  if (tabs_) tabs_->segment(index)->setText(text);
  if (underlineTabs_) underlineTabs_->setTabText(index, text);
}

void SupportScreen::setProblemsBadge(const QString& count) {
  // The count is announced with the label.
  const QString label = L::supportTabProblems();
  // Three problems are announced as the label followed by " (3)"; with no count the label stands
  // alone.
  const QString announced = count.isEmpty() ? label : label + QStringLiteral(" (") + count + QLatin1Char(')');
  if (underlineTabs_) {
    static_cast<SupportUnderlineTabs*>(underlineTabs_)->setBadge(count);
    underlineTabs_->setAccessibleTabName(0, announced);
  }
  if (tabs_) {
    static_cast<SupportTabBadge*>(segmentBadge_)->setText(count);
    tabs_->segment(0)->setAccessibleName(announced);
    placeSegmentBadge();
  }
}

// The segment keeps room after its label for the badge: its trailing padding grows by the badge and
// the 4 px gap, and the badge stands in that room (before the label, right to left).
void SupportScreen::placeSegmentBadge() {
  QPushButton* segment = tabs_->segment(0);
  auto* badge = static_cast<SupportTabBadge*>(segmentBadge_);
  const bool rtl = segment->layoutDirection() == Qt::RightToLeft;
  // For a badge 20 wide the room is 4 + 20 = 24; without a count it is 0.
  const int room = badge->text().isEmpty() ? 0 : SupportUnderlineTabs::kBadgeGap + badge->sizeHint().width();
  // The sheet's padding follows the layout direction: its right side is the trailing one.
  applySegmentSheet(0);
  // Returns only after the sheet was applied, so a count that has gone also gives its padding
  // back.
  if (room == 0) return;
  // The label is centred in the contents; the badge follows the label's end.
  QStyleOptionButton option;
  option.initFrom(segment);
  option.text = segment->text();
  // Asked from the style after the sheet is set, so the rectangle already leaves out the badge's
  // padding.
  const QRect contents = segment->style()->subElementRect(QStyle::SE_PushButtonContents, &option, segment);
  const int label = segment->fontMetrics().horizontalAdvance(segment->text());
  const QRect text = QStyle::alignedRect(segment->layoutDirection(), Qt::AlignCenter, QSize(label, contents.height()), contents);
  const QSize size = badge->sizeHint();
  // Left to right, a label whose last pixel is 69 puts the badge at 69 + 1 + 4 = 74.
  const int left = rtl ? text.left() - SupportUnderlineTabs::kBadgeGap - size.width() : text.right() + 1 + SupportUnderlineTabs::kBadgeGap;
  badge->setGeometry(QRect(QPoint(left, segment->height() / 2 - size.height() / 2), size));
}

// A segment's own sheet: the badge's room, and while the fade runs the selection's fill and text
// colour on their way in or out.
void SupportScreen::applySegmentSheet(int index) {
  QPushButton* segment = tabs_->segment(index);
  QString rules;
  auto* badge = static_cast<SupportTabBadge*>(segmentBadge_);
  // Only the first segment has a badge. With one 20 wide its padding is 12 + 4 + 20 = 36 px.
  if (index == 0 && !badge->text().isEmpty())
    rules += QStringLiteral("padding-right: %1px; ").arg(12 + SupportUnderlineTabs::kBadgeGap + badge->sizeHint().width());
  if (segmentFade_->state() == QAbstractAnimation::Running) {
    const qreal at = segmentFade_->currentValue().toReal();
    // The newly selected segment fades in, the one before it fades out by the same amount, and any
    // other gets 0: no fill and the normal text colour.
    const qreal amount = index == segmentShown_ ? at : index == segmentPrevious_ ? 1.0 - at : 0.0;
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    QColor fill = QColor::fromRgba(roles.accentContainer);
    fill.setAlphaF(float(fill.alphaF() * amount));
    const QColor from = QColor::fromRgba(roles.text);
    const QColor to = QColor::fromRgba(roles.onAccentContainer);
    const QColor text = QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount), float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                                         float(from.blueF() + (to.blueF() - from.blueF()) * amount));
    rules += QStringLiteral("background: %1; color: %2; ").arg(fill.name(QColor::HexArgb), text.name());
  }
  // The selector limits the rules to the button, so that its child badge does not take them over.
  // Without rules the sheet is empty and the segment has the theme's look.
  const QString sheet = rules.isEmpty() ? QString() : QStringLiteral("QPushButton { ") + rules + QLatin1Char('}');
  // Setting a sheet restyles the segment and can send the very events that make eventFilter call
  // placeSegmentBadge. Skipping an equal sheet ends that circle.
  if (segment->styleSheet() != sheet) segment->setStyleSheet(sheet);
}

// Starts the segments' fade when the selected one moved.
void SupportScreen::noteSegment() {
  const int now = tabs_->selected();
  if (now == segmentShown_) return;
  segmentPrevious_ = segmentShown_;
  segmentShown_ = now;
  segmentFade_->stop();
  // The first selection has no previous segment and is shown without a fade.
  if (segmentPrevious_ >= 0 && theme::Appearance::current().animations) segmentFade_->start();
  // Stopping a fade halfway does not emit finished, so the sheets are renewed here. With
  // animations off this is what removes leftover colours.
  for (int index = 0; index < tabs_->count(); ++index) applySegmentSheet(index);
}

void SupportScreen::setCookiePlatforms(QStringList platforms) { groups_->setCookiePlatforms(std::move(platforms)); }

void SupportScreen::refreshGroups() {
  // The model comes first; the count and all that depends on it below are read back from it.
  groups_->setGroups(recentFailureGroups(downloads_, dismissed_->state()));
  const int count = groups_->rowCount();
  problemStates_->setCurrentIndex(count > 0 ? 0 : 1);
  recentCount_->setVisible(count > 0);
  recentCount_->setText(QString::number(count));
  dismissAll_->setVisible(count > 0);
  // Every stored id counts, also those of downloads that went or no longer failed.
  const qsizetype hidden = dismissed_->state().size();
  restore_->setVisible(hidden > 0);
  restore_->setText(L::supportRestoreDismissed(hidden));
  setTabLabel(0, L::supportTabProblems());
  // An empty text hides the badge and frees its room in the tab.
  setProblemsBadge(count > 0 ? QString::number(count) : QString());
  setQuickCard(quickFailed_, L::supportQuickFailedTitle(), count > 0 ? L::supportQuickFailedBodyCount(count) : L::supportQuickFailedBody());
}

void SupportScreen::activate(int row, FailureHit hit) {
  const FailureEntry* entry = groups_->entry(row);
  // A row that no longer exists is ignored, which also covers calls from the context menu.
  if (!entry) return;
  switch (hit.kind) {
    case FailureHit::Kind::none:
      return;
    case FailureHit::Kind::dismiss:
      dismissRows({row});
      return;
    case FailureHit::Kind::toggle:
      // Only flat rows open and close; a card ignores this hit.
      if (flat_) groups_->toggleExpanded(row);
      return;
    case FailureHit::Kind::button:
      break;
  }
  switch (hit.button) {
    case FailureButton::openBrowser:
      if (!entry->browserUrl.isEmpty() && deps_.openInBrowser) deps_.openInBrowser(entry->browserUrl);
      return;
    case FailureButton::retry:
      if (!deps_.retry) return;
      // The lambda captures nothing: its arguments are copied into the coroutine and outlive this
      // call, while captures would go with the temporary lambda at the first suspension.
      core::runDetached(
          [](QPointer<SupportScreen> screen, std::function<QCoro::Task<bool>(qint64)> retry, qint64 id) -> QCoro::Task<void> {
            const bool started = co_await retry(id);
            // The screen may have been closed during the wait, so the QPointer is tested first. A
            // hidden screen gives no notice either.
            if (started && screen && screen->isVisible() && screen->deps_.notify) screen->deps_.notify(L::supportRetryStarted());
          }(this, deps_.retry, entry->latestId),
          QStringLiteral("[Support]"));
      return;
    case FailureButton::openSettings:
      if (entry->settingsSection && deps_.openSettingsSection) deps_.openSettingsSection(*entry->settingsSection);
      return;
    case FailureButton::newTicket: {
      if (!deps_.openPreparedTicket) return;
      // The diagnosis as it stands now, even where the entry shows the sign-in texts.
      const support::ErrorDiagnosis now = groups_->diagnose(row);
      // The ticket text is the title, the explanation on the next line, an empty line and then the
      // URL of the latest download.
      const QString message = now.title + QLatin1Char('\n') + now.explanation + QStringLiteral("\n\n") +
                              groups_->groups().at(row).latestDownload().url;
      deps_.openPreparedTicket(entry->ticketSubject, message);
      return;
    }
  }
}

bool SupportScreen::eventFilter(QObject* watched, QEvent* event) {
  if (tabs_ && watched == tabs_->segment(0) &&
      (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange)) {
    placeSegmentBadge();
  } else if (watched == quickBox_ && event->type() == QEvent::Resize) {
    // 720 px gives a row and 719 a stack. Only the direction changes; the cards and their order
    // stay.
    quickLayout_->setDirection(quickBox_->width() >= kQuickRowWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  } else if (watched == problemList_ && event->type() == QEvent::KeyPress) {
    // The painted buttons are reached by keyboard too: Enter runs the first, Delete dismisses,
    // Space opens or closes a flat row and the menu key lists every action.
    auto* key = static_cast<QKeyEvent*>(event);
    // With no current row this is -1, entry() returns null and the key goes on to the list.
    const int row = problemList_->currentIndex().row();
    const FailureEntry* entry = groups_->entry(row);
    if (entry) {
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // front() needs at least one button, so deriveFailureEntry must not return an entry
        // without any. Returning true keeps the list from handling the key as well.
        activate(row, {FailureHit::Kind::button, entry->buttons.front()});
        return true;
      }
      if (key->key() == Qt::Key_Delete) {
        activate(row, {FailureHit::Kind::dismiss});
        return true;
      }
      if (key->key() == Qt::Key_Space && flat_) {
        activate(row, {FailureHit::Kind::toggle});
        return true;
      }
      if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers().testFlag(Qt::ShiftModifier))) {
        // exec() waits until the menu closes, and the chosen action runs before it returns, so the
        // menu can live on the stack. The actions hold the row number, and activate looks it up
        // again.
        QMenu menu(this);
        for (const FailureButton each : entry->buttons)
          menu.addAction(failureButtonLabel(each), this, [this, row, each] { activate(row, {FailureHit::Kind::button, each}); });
        menu.addAction(L::supportDismissProblem(), this, [this, row] { activate(row, {FailureHit::Kind::dismiss}); });
        menu.exec(problemList_->viewport()->mapToGlobal(problemList_->visualRect(problemList_->currentIndex()).center()));
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SupportScreen::dismissRows(const QList<int>& rows) {
  // The ids are gathered before anything is hidden, because dismissing changes the row numbers.
  // All ids of a group are taken and not just the latest, so its earlier attempts do not come back
  // as a row.
  QList<qint64> ids;
  for (const int row : rows)
    if (row >= 0 && row < groups_->groups().size()) ids += groups_->groups().at(row).ids();
  if (ids.isEmpty()) return;
  // The work runs detached and may start or end after the screen is gone; the QPointer then reads
  // null and nothing is done. The list is not touched here: the notifier's changed signal
  // refreshes it.
  core::runDetached([](QPointer<DismissedFailuresNotifier> notifier, QList<qint64> hidden) -> QCoro::Task<void> {
    if (notifier) co_await notifier->dismiss(std::move(hidden));
  }(dismissed_, ids), QStringLiteral("[Support]"));
}

void SupportScreen::dismissAll() {
  QList<int> rows;
  for (int row = 0; row < groups_->rowCount(); ++row) rows.append(row);
  // One call with all rows makes one dismissal of all their ids instead of one for each row.
  dismissRows(rows);
}

void SupportScreen::restoreAll() {
  core::runDetached([](QPointer<DismissedFailuresNotifier> notifier) -> QCoro::Task<void> {
    if (notifier) co_await notifier->restoreAll();
  }(dismissed_), QStringLiteral("[Support]"));
}

// Runs at the end of retranslate and when the layout direction changes.
void SupportScreen::alignLabels() {
  // Wrapped labels follow their own text's direction; the screen's labels follow the layout so
  // that an English text in a right-to-left window starts at the right.
  const Qt::Alignment side = Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  for (QLabel* label : findChildren<QLabel*>()) {
    if (!label->property("supportLeading").toBool() && !label->property("faqLeading").toBool()) continue;
    // Replaces the horizontal side and keeps the vertical alignment. The side is absolute, so Qt
    // does not mirror it a second time.
    label->setAlignment(side | (label->alignment() & Qt::AlignVertical_Mask));
  }
}

void SupportScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (deps_.shown) deps_.shown();
}

void SupportScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are set by hand from AppLocalizations, so a change of language has to set them all
  // again.
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::LayoutDirectionChange) {
    alignLabels();
  }
}

void SupportScreen::retranslate() {
  // The first tab's label is left to refreshGroups below, which also sets its count.
  setTabLabel(1, L::supportTabHelp());
  problemsTitle_->setText(L::supportProblemsTitle());
  problemsSubtitle_->setText(L::supportProblemsSubtitle());
  recentHeading_->setText(L::supportRecentProblems());
  dismissAll_->setText(L::supportDismissAll());
  allClearTitle_->setText(L::supportNothingFailed());
  allClearHint_->setText(L::supportNothingFailedHint());
  helpTitle_->setText(L::supportHelpCentreTitle());
  helpSubtitle_->setText(L::supportHelpCentreSubtitle());
  setQuickCard(quickSettings_, L::supportQuickSettingsTitle(), L::supportQuickSettingsBody());
  setQuickCard(quickTickets_, L::supportYourTickets(), L::supportNewTicketDesc());
  contactTitle_->setText(L::supportStillStuck());
  contactBody_->setText(L::supportNewTicketDesc());
  newTicket_->setText(L::supportNewTicket());
  listTickets_->setText(L::supportYourTickets());
  writeToUs_->setText(L::supportWriteToUs());
  // Must be called in addition to refreshGroups: when the groups are unchanged setGroups returns
  // early and the entries would keep the former language.
  groups_->refreshTexts();
  refreshGroups();
  alignLabels();
}

}  // namespace app::support
