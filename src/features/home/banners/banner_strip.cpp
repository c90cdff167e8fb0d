/*
 * Supplies the parts banners are made of: tinted icons, two kinds of button, an eliding text, a
 * small mark and the rounded strip itself. Icons for buttons and for the mark end in
 * paintBannerIcon(), which chooses between the icon font and a drawn glyph. The text widget
 * measures and paints through the same linesFor(), so its height agrees with the lines it draws.
 * Setters for text, colours and progress store the value and request a repaint, and the paint
 * events read it later. The strip turns a left click or an activating key into its tapped signal
 * while it is tappable.
 */
#include "features/home/banners/banner_strip.h"

#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QFontDatabase>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>

namespace app::home {
namespace {

// Only what fits in a strip is laid out: a 100 KB announcement costs no more than a short one.
constexpr int kBannerTextLayoutLimit = 4000;
constexpr qreal kBannerStripRadius = 12;

const QString& bannerIconFamily() {
  static const QString family = QStringLiteral("Material Icons");
  return family;
}

// Every value fits one UTF-16 unit, so a single QChar can carry it. The return after the switch
// catches a value outside the enum and gives the same symbol as info.
char16_t bannerIconCodePoint(BannerIcon icon) {
  switch (icon) {
    case BannerIcon::update: return 0xE923;
    case BannerIcon::download: return 0xE2C4;
    case BannerIcon::clock: return 0xE8B5;
    case BannerIcon::shield: return 0xE8E8;
    case BannerIcon::check: return 0xE86C;
    case BannerIcon::install: return 0xE8D7;
    case BannerIcon::error: return 0xE000;
    case BannerIcon::announcement: return 0xE85A;
    case BannerIcon::info: return 0xE88E;
    case BannerIcon::openInNew: return 0xE89E;
    case BannerIcon::close: return 0xE5CD;
    case BannerIcon::play: return 0xE037;
    case BannerIcon::outgoingMail: return 0xF0D2;
  }
  return 0xE88E;
}

// Several icons share one glyph here: update, download and install look the same when the font is
// not available, so the text beside them has to tell them apart.
controls::AppGlyph bannerFallbackGlyph(BannerIcon icon) {
  switch (icon) {
    case BannerIcon::update:
    case BannerIcon::download:
    case BannerIcon::install: return controls::AppGlyph::downloadTray;
    case BannerIcon::check:
    case BannerIcon::shield: return controls::AppGlyph::check;
    case BannerIcon::error: return controls::AppGlyph::errorOutline;
    case BannerIcon::clock:
    case BannerIcon::announcement: return controls::AppGlyph::warning;
    case BannerIcon::openInNew: return controls::AppGlyph::globe;
    case BannerIcon::play: return controls::AppGlyph::playCircle;
    case BannerIcon::outgoingMail: return controls::AppGlyph::chatBubble;
    case BannerIcon::info:
    case BannerIcon::close: return controls::AppGlyph::about;
  }
  return controls::AppGlyph::about;
}

bool bannerIconFontHas(BannerIcon icon) {
  // Looked up once per process: an icon font registered after the first call is not noticed, so
  // fonts must be loaded before the first banner icon is painted.
  static const bool installed = QFontDatabase::families().contains(bannerIconFamily());
  if (!installed) return false;
  QFont font(bannerIconFamily());
  font.setPixelSize(24);
  // An installed font may still lack a symbol, so each icon is checked and falls back on its own.
  return QRawFont::fromFont(font).supportsCharacter(QChar(bannerIconCodePoint(icon)));
}

void paintBannerIcon(QPainter& painter, BannerIcon icon, const QRectF& box, const QColor& colour) {
  if (!bannerIconFontHas(icon)) {
    controls::paintGlyph(painter, bannerFallbackGlyph(icon), box, colour);
    return;
  }
  QFont font(bannerIconFamily());
  // Uses the shorter side so the symbol fits: a box of 24 by 18 gives 18 pixels. The lower bound
  // of 1 matters because Qt rejects a pixel size of zero.
  font.setPixelSize(std::max(1, qRound(std::min(box.width(), box.height()))));
  painter.save();
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(box, Qt::AlignCenter, QString(QChar(bannerIconCodePoint(icon))));
  painter.restore();
}

// Makes Return click a focused button, which Qt's buttons by default do with Space. It declares no
// signals or slots and so needs no Q_OBJECT.
class BannerEnterKeyFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QAbstractButton*>(watched);
    // Repeats of a held key are not turned into clicks, so one long press does not trigger the
    // action again and again. Combinations with a modifier stay free for other handlers.
    if (!button || key->modifiers() != Qt::NoModifier || key->isAutoRepeat()) return false;
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    button->click();
    // Consumes the key. Passed on, a press the button ignores would travel to its parent, and a
    // tappable strip would emit tapped as well.
    return true;
  }
};

}  // namespace

void activateBannerButtonOnEnter(QAbstractButton* button) {
  // The filter is a child of the button and is deleted with it.
  button->installEventFilter(new BannerEnterKeyFilter(button));
}

QPushButton* makeBannerActionButton(const QString& objectName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(objectName);
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  activateBannerButtonOnEnter(button);
  return button;
}

QToolButton* makeBannerCloseButton(const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setIconSize(QSize(18, 18));
  // A tool button takes focus only by Tab by default; this adds focus by click.
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  activateBannerButtonOnEnter(button);
  return button;
}

// Has to be called again after a theme or language change, since the icon holds its colour and the
// strings are already translated. The accessible name is needed because the button shows no text.
void restyleBannerCloseButton(QToolButton* button, const QColor& colour) {
  button->setIcon(bannerIcon(BannerIcon::close, colour));
  button->setToolTip(l10n::AppLocalizations::commonClose());
  button->setAccessibleName(l10n::AppLocalizations::commonClose());
}

// Moves the accent toward the background's readable foreground in steps of 5 percent and returns
// the first mix that reaches a contrast of 4.5. Step 0 is the accent itself, so a colour that
// already reads well keeps its hue. For example, a red value of 200 moving toward 0 is 150 at step
// 5. The result is opaque, as the accent's alpha is not carried over.
QColor readableBannerAccent(const QColor& accent, const QColor& background) {
  constexpr double kBodyTextContrast = 4.5;
  const QColor toward = QColor::fromRgba(theme::AppColors::readableForeground(background.rgba()));
  constexpr int kSteps = 20;
  for (int step = 0; step < kSteps; ++step) {
    const double share = static_cast<double>(step) / kSteps;
    const QColor mixed =
        QColor::fromRgbF(static_cast<float>(accent.redF() + (toward.redF() - accent.redF()) * share),
                         static_cast<float>(accent.greenF() + (toward.greenF() - accent.greenF()) * share),
                         static_cast<float>(accent.blueF() + (toward.blueF() - accent.blueF()) * share));
    if (theme::AppColors::contrastRatio(mixed.rgba(), background.rgba()) >= kBodyTextContrast) return mixed;
  }
  // Reached when even the 95 percent mix is too faint; the target colour is returned without being
  // measured.
  return toward;
}

QPixmap bannerIconPixmap(BannerIcon icon, const QColor& colour, int size, qreal devicePixelRatio) {
  // The size is in logical pixels: 18 at a ratio of 2 gives 36 by 36 real pixels, while painting
  // still uses coordinates up to 18 because the ratio is set before the painter starts.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap has undefined contents, so it must be cleared before anything is painted on it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paintBannerIcon(painter, icon, QRectF(0, 0, size, size), colour);
  return pixmap;
}

// Holds a normal and a double-density image, from which QIcon picks by screen. The colour is part
// of the pixels, so another colour needs a new icon.
QIcon bannerIcon(BannerIcon icon, const QColor& colour, int size) {
  QIcon result;
  result.addPixmap(bannerIconPixmap(icon, colour, size, 1));
  result.addPixmap(bannerIconPixmap(icon, colour, size, 2));
  return result;
}

// ---- BannerText ----

BannerText::BannerText(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  // Ignoring the width hint lets a layout squeeze the text below its natural width, so a long
  // title is elided rather than widening the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Clicks on the words go through to the widget underneath, so they count as a tap on the strip.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BannerText::setText(const QString& text) {
  // Redraws often set the same text again; returning early avoids a new layout pass for it.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_.left(kBannerTextLayoutLimit));
  // Another text may need another number of lines, so the layout must ask for the size again;
  // update() alone would only repaint.
  updateGeometry();
  update();
}

void BannerText::setMaxLines(int lines) {
  lines = std::max(1, lines);
  if (lines == maxLines_) return;
  maxLines_ = lines;
  updateGeometry();
  update();
}

void BannerText::setAlignEnd(bool alignEnd) {
  if (alignEnd == alignEnd_) return;
  alignEnd_ = alignEnd;
  // Alignment changes neither line breaks nor height, so a repaint is enough.
  update();
}

void BannerText::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void BannerText::setBold(bool bold) {
  QFont bolder = font();
  bolder.setWeight(bold ? QFont::DemiBold : QFont::Normal);
  // A font that really differs raises FontChange, and changeEvent() then refreshes the geometry.
  setFont(bolder);
}

// Breaks the text into at most maxLines_ lines for the given width. All but the last permitted
// line are wrapped normally; the last one takes everything left and elides it. With two lines, a
// short text may fill just one, and a long one ends its second line in an ellipsis. Empty text or
// a width of zero or less gives no lines.
QStringList BannerText::linesFor(int width) const {
  QStringList lines;
  if (text_.isEmpty() || width <= 0) return lines;
  // Line breaks of the text count as spaces: the strip shows a run of text, not its layout.
  QString flat = text_.left(kBannerTextLayoutLimit);
  // Replaces character for character, so a CR LF pair becomes two spaces.
  flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  QTextLayout layout(flat, font());
  QTextOption option;
  // Breaks inside a word when it is wider than the line, as a long link can be, instead of letting
  // it run past the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (lines.size() < maxLines_) {
    QTextLine line = layout.createLine();
    // An invalid line means the text is used up before the line limit.
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == maxLines_ - 1) {
      // Starts at this line but runs to the end of the text, not to the line's end; otherwise the
      // elision could not tell that more text follows.
      const QString rest = flat.mid(line.textStart());
      lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << flat.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QStringList BannerText::shownLines() const { return linesFor(width()); }

int BannerText::heightForWidth(int width) const {
  // Counts at least one line, so an empty text or a width of zero still has the height of one.
  const int count = std::max<int>(1, static_cast<int>(linesFor(width).size()));
  return count * fontMetrics().lineSpacing();
}

QSize BannerText::sizeHint() const {
  // Measures only the first 200 characters and caps the width at 480, so a long text does not cost
  // a full measurement.
  return {std::min(fontMetrics().horizontalAdvance(text_.left(200)), 480), heightForWidth(480)};
}

QSize BannerText::minimumSizeHint() const { return {40, fontMetrics().lineSpacing()}; }

// Left or right follows from two flags: a left-to-right layout starts at the left and a
// right-to-left one at the right, and alignEnd_ swaps the two. AlignAbsolute keeps Qt from
// mirroring that choice again when the text itself runs right to left.
void BannerText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
  // Lines start at the layout's leading side but keep the text's own direction, so English in an
  // Arabic layout still ends with its full stop on the right.
  QTextOption option(Qt::AlignAbsolute | Qt::AlignVCenter |
                    (isRightToLeft() != alignEnd_ ? Qt::AlignRight : Qt::AlignLeft));
  option.setTextDirection(text_.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  // The lines are already broken for this width; wrapping them again could push words out of their
  // one-line box.
  option.setWrapMode(QTextOption::NoWrap);
  int y = 0;
  for (const QString& line : shownLines()) {
    painter.drawText(QRectF(0, y, width(), fontMetrics().lineSpacing()), line, option);
    y += fontMetrics().lineSpacing();
  }
}

void BannerText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Another font changes line height and line breaks, and with them the size the layout should
  // give.
  if (event->type() == QEvent::FontChange) updateGeometry();
}

// ---- BannerMark ----

BannerMark::BannerMark(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("banner-mark"));
  setFixedSize(24, 24);
}

void BannerMark::setIcon(BannerIcon icon, const QColor& colour) {
  icon_ = icon;
  colour_ = colour;
  // An image takes precedence in paintEvent(), so it must be cleared for the icon to appear. Its
  // accessible name goes too, since it described the image.
  image_.clear();
  setAccessibleName(QString());
  update();
}

// Keeps the stored icon, so an empty path makes the mark paint that icon again.
void BannerMark::setImage(const QString& resourcePath, const QString& accessibleName) {
  image_ = resourcePath;
  setAccessibleName(accessibleName);
  update();
}

void BannerMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!image_.isEmpty()) {
    // Logos are square artwork; the mark rounds them like the app's other small logos.
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(rounded);
    QIcon(image_).paint(&painter, rect());
    return;
  }
  paintBannerIcon(painter, icon_, QRectF(rect()), colour_);
}

// ---- BannerStrip ----

BannerStrip::BannerStrip(QWidget* parent) : QFrame(parent) {
  // Makes Qt repaint the strip when the pointer enters or leaves it.
  setAttribute(Qt::WA_Hover);
}

void BannerStrip::setColours(const QColor& background, const QColor& border) {
  background_ = background;
  border_ = border;
  update();
}

void BannerStrip::setTappable(bool tappable) {
  tappable_ = tappable;
  setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void BannerStrip::setProgressLine(std::optional<double> value, bool running, const QColor& colour) {
  progress_ = value;
  // A known value wins over running: 0.4 with running set shows a still bar at 40 percent, and the
  // moving sweep appears only without a value.
  running_ = running && !value;
  progressColour_ = colour;
  // An existing sweep is kept, so repeated calls while running do not start the animation over.
  if (running_ && !sweep_) {
    auto* sweep = new QVariantAnimation(this);
    sweep->setStartValue(0.0);
    sweep->setEndValue(1.0);
    sweep->setDuration(1400);
    // Loops without end until the branch below stops it.
    sweep->setLoopCount(-1);
    connect(sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
    sweep->start();
    sweep_ = sweep;
  } else if (!running_ && sweep_) {
    // Stopped first because deleteLater() waits for the event loop, and the animation could go on
    // asking for repaints until then. Clearing the pointer lets the next run create a new sweep.
    sweep_->stop();
    sweep_->deleteLater();
    sweep_ = nullptr;
  }
  update();
}

// Paints from back to front: fill, progress line, border, focus ring. The border therefore lies
// over the ends of the progress line.
void BannerStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset of half a pixel centres the one-pixel border on whole pixels and keeps it inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kBannerStripRadius, kBannerStripRadius);
  painter.fillPath(shape, background_);
  if (progress_ || running_) {
    painter.save();
    // Keeps the line within the rounded lower corners; restore() lifts the clip before the border
    // is drawn.
    painter.setClipPath(shape);
    const qreal top = box.bottom() - 3;
    QColor track = progressColour_;
    track.setAlphaF(0.2);
    painter.fillRect(QRectF(box.left(), top, box.width(), 3), track);
    if (progress_) {
      // The clamp keeps values outside 0 to 1 within the strip. A width of 400 at 0.25 gives a bar
      // of 100, growing from the right in a right-to-left layout.
      const qreal end = box.width() * std::clamp(*progress_, 0.0, 1.0);
      const QRectF done = isRightToLeft() ? QRectF(box.right() - end, top, end, 3) : QRectF(box.left(), top, end, 3);
      painter.fillRect(done, progressColour_);
    } else if (sweep_) {
      const qreal phase = sweep_->currentValue().toDouble();
      const qreal span = box.width() * 0.3;
      // The segment starts fully outside on the left and ends fully outside on the right, so the
      // loop has no visible jump. With a width of 400 the span is 120, and its offset runs from
      // -120 through 140 at half time to 400.
      painter.fillRect(QRectF(box.left() - span + (box.width() + span) * phase, top, span, 3), progressColour_);
    }
    painter.restore();
  }
  painter.setPen(QPen(border_, 1));
  painter.drawPath(shape);
  // Focus alone is not enough: the ring also needs the FocusVisible value to be true.
  if (tappable_ && hasFocus() && controls::FocusVisible::instance().value()) {
    controls::paintFocusRing(painter, QRectF(rect()), kBannerStripRadius, controls::FocusRingTheme::current().focus,
                             controls::kStrokeInside);
  }
}

void BannerStrip::mousePressEvent(QMouseEvent* event) {
  pressed_ = tappable_ && event->button() == Qt::LeftButton;
  QFrame::mousePressEvent(event);
}

// A tap needs a left press and a left release, both on the strip; dragging off it before letting
// go cancels. Releasing any button clears pressed_, so letting go of the right one in between
// cancels too. tappable_ is tested again because it may have changed since the press.
void BannerStrip::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasPressed = pressed_;
  pressed_ = false;
  QFrame::mouseReleaseEvent(event);
  if (wasPressed && tappable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Q_EMIT tapped();
  }
}

void BannerStrip::keyPressEvent(QKeyEvent* event) {
  const bool activates = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (tappable_ && activates && event->modifiers() == Qt::NoModifier) {
    Q_EMIT tapped();
    event->accept();
    return;
  }
  // Keys that do not activate the strip go to the base class, so they can still reach the parent
  // widget.
  QFrame::keyPressEvent(event);
}

}  // namespace app::home
