/*
 * Shows short messages as cards at the bottom of a window, plus a keyed progress card that is
 * updated in place. Plain messages meet in snackShow, which closes the toast before, counts
 * repeats, picks look, duration and line limit, then builds, places and starts a SnackToast. Each
 * window carries its current toast as a property, while the process-wide SnackState holds the
 * generation, the last message, the progress toasts by key and the toast lifted above a modal
 * dialog. SnackToast::close unhooks a toast before its deferred deletion, so code that removes one
 * should go through it.
 */
#include "widgets/controls/app_snack_bar.h"

#include "widgets/controls/focus_visible.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace app::controls {

using theme::AppColors;
using theme::Appearance;
using theme::Brightness;

// ---- The message: plain text, at most N lines, the last one ending in an ellipsis when cut.

class ToastMessageLabel final : public QWidget {
 public:
  ToastMessageLabel(const QString& text, int maxLines, QWidget* parent) : QWidget(parent), maxLines_(maxLines) {
    setObjectName(QStringLiteral("snack_message"));
    setText(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
  }

  // Keeps at most maxLines_ * 400 characters (2000 for 5 lines) and one paragraph more than the
  // limit, and notes in cut_ that something was dropped. linesAt needs that flag to end the last
  // line in an ellipsis even when the kept text would fit.
  void setText(const QString& text) {
    // A megabyte of text is never laid out: the line limit is reached long before.
    QStringList paragraphs = text.left(maxLines_ * 400).split(QLatin1Char('\n'));
    if (paragraphs.size() > maxLines_ + 1) paragraphs = paragraphs.mid(0, maxLines_ + 1);
    text_ = paragraphs.join(QLatin1Char('\n'));
    cut_ = text_.size() < text.size();
    setAccessibleName(text_);
    updateGeometry();
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  // Runs the whole line breaking for the asked width, so that the height agrees with what
  // paintEvent draws; both go through linesAt. A width of zero yields no lines but still takes the
  // height of one.
  int heightForWidth(int width) const override { return std::max<int>(1, static_cast<int>(linesAt(width).size())) * lineHeight(); }
  QSize sizeHint() const override { return QSize(240, heightForWidth(240)); }
  QSize minimumSizeHint() const override { return QSize(40, lineHeight()); }
  int shownLines() const { return static_cast<int>(linesAt(width()).size()); }

  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(colour);
    painter.setFont(font());
    const QStringList lines = linesAt(width());
    const QFontMetrics metrics(font());
    const int lh = lineHeight();
    // Centres the font's own height in the line: with a line of 19 and a font height of 17, the
    // baseline lies 1 px plus the ascent below the line's top.
    const int offset = (lh - metrics.height()) / 2 + metrics.ascent();
    for (int i = 0; i < lines.size(); ++i) {
      painter.drawText(QPoint(0, i * lh + offset), lines.at(i));
    }
  }

 private:
  // A 14-px font gives ceil(18.2) = 19 unless its own height is greater. A font sized in points
  // reports a pixelSize of -1, and then the metrics decide.
  int lineHeight() const { return std::max(QFontMetrics(font()).height(), static_cast<int>(std::ceil(font().pixelSize() * 1.3))); }

  // Breaks the text into the lines to show at this width, at most maxLines_ of them. Ordinary
  // lines are slices of their paragraph; the last permitted one is built from the rest of its
  // paragraph and elided. Nothing is cached, so each call measures again with the current font.
  QStringList linesAt(int width) const {
    QStringList out;
    if (width <= 0) return out;
    const QFontMetrics metrics(font());
    const QStringList paragraphs = text_.split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size(); ++p) {
      const QString& paragraph = paragraphs.at(p);
      QTextLayout layout(paragraph, font());
      QTextOption option;
      // A word wider than the label, such as a long path, is broken inside instead of running past
      // the edge.
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      option.setTextDirection(layoutDirection());
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With a limit of 5 this holds once 4 lines are in the list. The whole rest of the
        // paragraph goes into the elision, not just the slice that wrapped here, so a longer rest
        // gets its ellipsis from elidedText itself.
        if (out.size() == maxLines_ - 1) {
          const QString rest = paragraph.mid(line.textStart());
          const bool more = line.textStart() + line.textLength() < paragraph.size() || p + 1 < paragraphs.size() || cut_;
          QString last = metrics.elidedText(rest, Qt::ElideRight, width);
          // The rest of the paragraph fitted, yet later paragraphs or dropped text remain. The
          // ellipsis is added by hand, and the line is elided again because the extra character
          // may not fit the width.
          if (more && !last.endsWith(QChar(0x2026))) {
            last = metrics.elidedText(rest.left(line.textLength()) + QChar(0x2026), Qt::ElideRight, width);
            if (!last.endsWith(QChar(0x2026))) last = metrics.elidedText(last + QStringLiteral("\u2026\u2026"), Qt::ElideRight, width);
          }
          out.append(last);
          layout.endLayout();
          return out;
        }
        out.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
      }
      layout.endLayout();
    }
    return out;
  }

  QString text_;
  bool cut_ = false;
  int maxLines_;
};

namespace {

// The tones in the order of their icons (SnackToastLook::icon).
enum class SnackTone { success, error, warning, info, prompt };

// The 18-px icon of a tone, or the progress ring.
class SnackIcon final : public QWidget {
 public:
  // The kind follows the order of SnackTone: 0 draws a tick, 1 an exclamation mark, 2 a triangle,
  // 3 an "i", and other values a circle with two hands.
  SnackIcon(int kind, QColor colour, QWidget* parent) : QWidget(parent), kind_(kind), colour_(std::move(colour)) {
    setFixedSize(18, 18);
  }
  void setColour(QColor colour) {
    colour_ = std::move(colour);
    update();
  }
  // A finished ring turns into kind 0, the tick in a circle, whichever kind the icon had before. A
  // successful and an unsuccessful end therefore share the shape and are told apart by the colour.
  void setRing(double fraction, QColor colour, bool done) {
    ring_ = !done;
    fraction_ = fraction;
    colour_ = std::move(colour);
    kind_ = done ? 0 : kind_;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the ring's 2.5-px pen, which reaches 1.25 px to either side of the
    // outline and would otherwise be clipped by the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (ring_) {
      QColor track = colour_;
      track.setAlpha(50);
      p.setPen(QPen(track, 2.5));
      p.drawEllipse(box);
      p.setPen(QPen(colour_, 2.5, Qt::SolidLine, Qt::RoundCap));
      // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and a negative span
      // runs clockwise. A fraction of 0.25 gives -1440, a quarter turn.
      p.drawArc(box, 90 * 16, -qRound(360 * 16 * fraction_));
      return;
    }
    p.setPen(QPen(colour_, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    switch (kind_) {
      case 0: {
        p.drawEllipse(box);
        QPainterPath mark;
        mark.moveTo(c.x() - 3.5, c.y());
        mark.lineTo(c.x() - 1, c.y() + 2.5);
        mark.lineTo(c.x() + 3.5, c.y() - 2.5);
        p.drawPath(mark);
        break;
      }
      case 1:
      case 3: {
        p.drawEllipse(box);
        // One drawing serves both marks: with sign 1 the stroke is above and the dot below (an
        // exclamation mark), and with -1 both are mirrored about the centre into an "i".
        const double sign = kind_ == 1 ? 1 : -1;
        p.drawLine(QPointF(c.x(), c.y() - 3.5 * sign), QPointF(c.x(), c.y() + 0.5 * sign));
        p.drawPoint(QPointF(c.x(), c.y() + 3.2 * sign));
        break;
      }
      case 2: {
        QPainterPath triangle;
        triangle.moveTo(c.x(), box.top());
        triangle.lineTo(box.right(), box.bottom());
        triangle.lineTo(box.left(), box.bottom());
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(c.x(), c.y() - 1.5), QPointF(c.x(), c.y() + 2.5));
        p.drawPoint(QPointF(c.x(), c.y() + 5));
        break;
      }
      default: {
        p.drawEllipse(box);
        p.drawLine(c, QPointF(c.x(), c.y() - 4));
        p.drawLine(c, QPointF(c.x() + 3, c.y() + 1.5));
        break;
      }
    }
  }

 private:
  int kind_;
  QColor colour_;
  bool ring_ = false;
  double fraction_ = 0;
};

// The close button and the inline action: one focusable element each, activated by a click,
// Enter or Space, with a 2-px ring over the button while keyboard focus is visible.
class SnackButton final : public QAbstractButton {
 public:
  SnackButton(bool close, const QString& label, const SnackToastLook& look, QWidget* parent)
      : QAbstractButton(parent), close_(close), look_(look) {
    setObjectName(close ? QStringLiteral("snack_close") : QStringLiteral("snack_action"));
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Hover tracking repaints the button when the pointer enters or leaves, which the painting
    // needs because it reads underMouse().
    setAttribute(Qt::WA_Hover);
    // The ring is drawn here, over the button, not by the window's overlay.
    setProperty("focusRing", false);
    setAccessibleName(close ? QStringLiteral("\u00D7") : label);
    if (!close) setFont(theme::AppTypography::font({600, 14, 1.5, true}));
    // The painting also reads FocusVisible's value, so a change of it has to repaint the button
    // even when the focus itself stays where it is.
    connect(&FocusVisible::instance(), &FocusVisible::changed, this, qOverload<>(&QWidget::update));
  }

  void setLook(const SnackToastLook& look) {
    look_ = look;
    update();
  }

  QSize sizeHint() const override {
    if (close_) return QSize(28, 28);
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 20, 28);
  }

 protected:
  // QAbstractButton handles Space by itself; Return and Enter are added here. animateClick ends in
  // the clicked signal, so the keys reach the same handlers as the mouse.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      animateClick();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hot = underMouse() || (hasFocus() && FocusVisible::instance().value());
    const int radius = close_ ? 6 : 2;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (close_) {
      if (hot) {
        QColor tint = look_.meta;
        tint.setAlpha(28);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(box, radius, radius);
      }
      QColor ink = look_.meta;
      if (!hot) ink.setAlphaF(0.7);
      p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
      const QPointF c = box.center();
      p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
      p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    } else {
      QColor fill = look_.accent;
      fill.setAlpha(hot ? 36 : 20);
      QColor edge = look_.accent;
      edge.setAlpha(hot ? 255 : 150);
      p.setPen(QPen(edge, 1));
      p.setBrush(fill);
      p.drawRoundedRect(box, radius, radius);
      p.setPen(look_.labelInk);
      p.setFont(font());
      p.drawText(rect(), Qt::AlignCenter, text());
    }
    if (hasFocus() && FocusVisible::instance().value()) {
      p.setPen(QPen(look_.focus, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
  }

 private:
  bool close_;
  SnackToastLook look_;
};

// The countdown bar and the progress bar: a 2-px bar whose filled part is `value` of the width.
class SnackBarLine final : public QWidget {
 public:
  SnackBarLine(QColor colour, bool track, QWidget* parent) : QWidget(parent), colour_(std::move(colour)), track_(track) {
    setFixedHeight(2);
  }
  // Only the columns whose fill changed repaint: a whole-bar repaint at every frame of a countdown
  // repainted everything beneath the toast's bottom edge with it.
  void setValue(double value) {
    // A 400-px bar going from 0.50 to 0.49 shrinks from 200 to 196 px and repaints the 4 columns
    // from x = 196. When the rounded width stays the same, nothing is repainted.
    const int before = filledWidth();
    value_ = value;
    const int after = filledWidth();
    if (after != before) update(QRect(std::min(before, after), 0, std::abs(after - before), height()));
  }
  void setColour(QColor colour) {
    colour_ = std::move(colour);
    update();
  }
  double value() const { return value_; }
  // The clamp keeps the fill inside the bar for values outside 0 to 1, although value() returns
  // them unchanged.
  int filledWidth() const { return qRound(width() * std::clamp(value_, 0.0, 1.0)); }

  // Runs the fill from full to empty over the toast's life, which starts now. The animation only
  // runs while the bar can be seen: a toast in a hidden or never shown window would otherwise wake
  // the app at every frame for nothing. Shown again, it takes up where the toast's life stands.
  void runCountdown(int durationMs) {
    // Started even while the bar is hidden: resumeCountdown measures the toast's age from here,
    // and the toast's expiry timer runs whether or not it can be seen.
    life_.start();
    countdown_ = new QVariantAnimation(this);
    countdown_->setStartValue(1.0);
    countdown_->setEndValue(0.0);
    countdown_->setDuration(durationMs);
    connect(countdown_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setValue(v.toDouble()); });
    // A bar that is not visible yet gets its start from showEvent instead.
    if (isVisible()) resumeCountdown();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    resumeCountdown();
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (countdown_ != nullptr && countdown_->state() == QAbstractAnimation::Running) countdown_->pause();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (track_) {
      QColor faint = colour_;
      faint.setAlpha(40);
      p.fillRect(rect(), faint);
    }
    // Left-aligned in every text direction, as a countdown reads.
    p.fillRect(QRect(0, 0, filledWidth(), height()), colour_);
  }

 private:
  // Brings the animation to the toast's real age. With a life of 6000 ms, hidden at 2000 and shown
  // again at 5000, it jumps to 5000 and the fill to about 0.17. Without the jump the bar would
  // still be more than half full when the expiry timer closes the toast.
  void resumeCountdown() {
    if (countdown_ == nullptr || countdown_->state() == QAbstractAnimation::Running) return;
    const int duration = countdown_->duration();
    const auto lived = static_cast<int>(std::min<qint64>(life_.elapsed(), duration));
    if (countdown_->state() == QAbstractAnimation::Paused) {
      countdown_->resume();
    } else {
      countdown_->start();
    }
    // Set after start(), because starting a stopped animation puts its time back to 0.
    countdown_->setCurrentTime(lived);
  }

  QColor colour_;
  bool track_;
  double value_ = 1.0;
  QElapsedTimer life_;
  QVariantAnimation* countdown_ = nullptr;
};

// The last message snackShow displayed, its time in the milliseconds of snackNow, and how many
// times it has come in a row.
struct SnackRepeat {
  QString message;
  qint64 at = 0;
  int count = 0;
};

// One instance serves all windows. The generation rises with each toast that snackShow or progress
// builds, which lets a pending lift see that it is outdated. The QPointers turn null by themselves
// when a toast is deleted together with its parent.
struct SnackState {
  int generation = 0;
  SnackRepeat repeat;
  QPointer<SnackToast> lifted;
  // An entry is taken out when its toast emits closed, so a key found here with a live toast can
  // be updated in place.
  QHash<QString, QPointer<SnackToast>> progress;
  std::function<qint64()> clock;
};

SnackState& snackState() {
  static SnackState state;
  return state;
}

qint64 snackNow() {
  SnackState& state = snackState();
  if (state.clock) return state.clock();
  static QElapsedTimer timer;
  if (!timer.isValid()) timer.start();
  // Offset so that the first toast is never within the repeat window of "time 0".
  return timer.elapsed() + 1'000'000;
}

// The window's toast on screen, kept as a dynamic property of the window.
SnackToast* snackOnWindow(QWidget* window) {
  if (window == nullptr) return nullptr;
  return qobject_cast<SnackToast*>(window->property("appSnackToast").value<QObject*>());
}

// The property holds a plain pointer that Qt does not clear when the object goes.
// SnackToast::close therefore resets it before the toast is deleted.
void snackSetOnWindow(QWidget* window, SnackToast* toast) {
  window->setProperty("appSnackToast", QVariant::fromValue<QObject*>(toast));
}

void snackHideOn(QWidget* window) {
  if (SnackToast* toast = snackOnWindow(window)) toast->close();
}

// Moves each channel from base towards tint by the given share: 30 towards 130 at 0.08 gives 38.
// The alpha of both inputs is ignored and the result is opaque.
QColor snackMix(QRgb base, QRgb tint, double amount) {
  const auto channel = [amount](int a, int b) { return qRound(a + (b - a) * amount); };
  return QColor(channel(qRed(base), qRed(tint)), channel(qGreen(base), qGreen(tint)), channel(qBlue(base), qBlue(tint)));
}

// Every colour from the theme's roles as they are now, so that a toast matches the window in
// light, dark and high contrast. A tone tints the card faintly (not in high contrast).
SnackToastLook snackLook(SnackTone tone) {
  const Appearance now = Appearance::current();
  const bool dark = now.brightness == Brightness::dark;
  const core::Brand brand = now.brand.value_or(AppColors::runningBrand());
  const theme::BrandColors& palette = AppColors::palette(brand);
  const theme::AppSemanticColors roles = AppColors::roles();
  SnackToastLook look;
  look.dark = dark;
  look.radius = theme::AppRadius::card(brand);
  look.text = QColor::fromRgba(roles.text);
  look.meta = QColor::fromRgba(roles.textSecondary);
  look.border = QColor::fromRgba(now.highContrast ? roles.outline : roles.border);
  look.focus = QColor::fromRgba(roles.focus);
  // This number is also the way back to the tone: changeEvent casts it to SnackTone to build the
  // look anew.
  look.icon = static_cast<int>(tone);
  QRgb accent = roles.accent;
  switch (tone) {
    case SnackTone::success: accent = roles.success; break;
    case SnackTone::error: accent = roles.error; break;
    case SnackTone::warning: accent = roles.warning; break;
    case SnackTone::info: accent = roles.info; break;
    case SnackTone::prompt: break;
  }
  look.accent = QColor::fromRgba(accent);
  const QRgb card = dark ? roles.surface3 : roles.surface1;
  const bool tinted = tone != SnackTone::prompt && !now.highContrast;
  look.background = tinted ? snackMix(card, accent, dark ? 0.08 : 0.06) : QColor::fromRgba(card);
  // The label wears the accent, except on a prompt whose accent is the brand's own colour: there
  // it takes the text colour, while the button's fill and edge keep the accent.
  look.labelInk = look.accent;
  if (tone == SnackTone::prompt) {
    const QRgb brandAccent = dark ? palette.brandLight : palette.brand;
    if (accent == brandAccent) look.labelInk = look.text;
  }
  return look;
}

// Bottom right of the window, at most 420 wide (460 for progress), 16 from the edges.
void snackPlace(SnackToast* toast, QWidget* window, int maxWidth, bool startSide) {
  // A window 1000 wide with a limit of 420 gives left = 564 and width = 420. At 300 wide, left
  // stops at 16 and the toast shrinks to 268, which keeps both margins.
  const QSize area = window->size();
  const int left = std::max(16, area.width() - maxWidth - 16);
  const int width = std::max(120, area.width() - left - 16);
  // The message wraps to the width, so the height can be asked for only after the width is
  // settled.
  const int height = std::max(toast->minimumHeight(), toast->heightForWidth(width));
  int x = left;
  // On the start side the toast sits at the left margin, or at the right in a right-to-left
  // layout. The lifted toast uses this; ordinary ones stay on the right.
  if (startSide) x = window->layoutDirection() == Qt::RightToLeft ? left : 16;
  const QRect local(x, area.height() - 16 - height, width, height);
  // A lifted toast is a window of its own and needs screen coordinates; an ordinary one is a child
  // and uses those of its window.
  if (toast->isWindow()) {
    toast->setGeometry(QRect(window->mapToGlobal(local.topLeft()), local.size()));
  } else {
    toast->setGeometry(local);
  }
}

// Keeps a toast in its place while the window changes. It is a child of the toast, so it is
// deleted with it and Qt then drops the event filter. Move events matter to a lifted toast, which
// is positioned on the screen; a child toast travels with its window.
class SnackPlacer final : public QObject {
 public:
  SnackPlacer(SnackToast* toast, QWidget* window, int maxWidth, bool startSide)
      : QObject(toast), toast_(toast), window_(window), maxWidth_(maxWidth), startSide_(startSide) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) place();
    return QObject::eventFilter(watched, event);
  }

 public:
  void place() {
    if (!toast_ || !window_) return;
    snackPlace(toast_, window_, maxWidth_, startSide_);
    if (!toast_->isWindow()) toast_->raise();
  }

 private:
  QPointer<SnackToast> toast_;
  QPointer<QWidget> window_;
  int maxWidth_;
  bool startSide_;
};

// A toast shows in full at once: a fade would keep its first frame blank.
void snackShowOn(SnackToast* toast, QWidget* window, int maxWidth) {
  // The timers come last, after show(), so that the countdown bar is visible and can begin at
  // once. In a hidden window it waits for its own showEvent, while the expiry already runs.
  snackSetOnWindow(window, toast);
  new SnackPlacer(toast, window, maxWidth, false);
  snackPlace(toast, window, maxWidth, false);
  toast->show();
  toast->raise();
  toast->startTimers();
}

// After the event loop's next turn: when a modal dialog has opened over the window, the toast
// moves into a small frameless window of the dialog's own, above it; clicks beside the toast
// still reach the dialog, which blocks every window but its own children.
void snackLiftLater(QPointer<QWidget> window, int generation, l10n::LiveText message, int repeat, int maxLines,
                    std::chrono::milliseconds duration, SnackToastLook look, std::optional<ToastAction> action) {
  // The zero timer also fires in the nested event loop of a dialog's exec(), which is how a dialog
  // opened right after the toast is noticed. The captures are copies because snackShow has
  // returned by then.
  QTimer::singleShot(0, qApp, [=] {
    SnackState& state = snackState();
    // A newer toast has raised the generation, so this lift would revive an old message; it stops
    // here, as it does when the window is gone.
    if (state.generation != generation || window.isNull()) return;
    QWidget* modal = QApplication::activeModalWidget();
    // When the modal widget is the toast's own window, the toast already lies on the dialog and
    // needs no lift.
    if (modal == nullptr || modal == window->window() || !modal->isVisible()) return;
    SnackToast* onWindow = snackOnWindow(window);
    if (onWindow == nullptr) return;
    // The countdown starts again on the lifted toast, as the dialog host shows it anew.
    onWindow->close();
    // As a child of the dialog the new toast is deleted with it, and state.lifted then turns null.
    // It is not entered in a window property; state.lifted is how snackShow, progress and dismiss
    // find it.
    auto* lifted = new SnackToast(message, repeat, maxLines, duration, look, action ? action->label : l10n::LiveText(),
                                  action ? action->callback : std::function<void()>(), modal);
    lifted->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Keeps the keyboard focus in the dialog when the toast's window appears.
    lifted->setAttribute(Qt::WA_ShowWithoutActivating);
    state.lifted = lifted;
    new SnackPlacer(lifted, window, 420, true);
    snackPlace(lifted, window, 420, true);
    lifted->show();
    lifted->raise();
    lifted->startTimers();
  });
}

void snackShow(QWidget* context, const l10n::LiveText& text, SnackTone tone, const ToastOptions& options) {
  if (context == nullptr || !text) return;
  const QString message = text();
  QWidget* window = context->window();
  SnackState& state = snackState();
  const int generation = ++state.generation;
  // A toast can be in two places, the window's property and the lifted slot, and both are emptied.
  // close() resets the property at once, so the place is free although the old object is deleted
  // later. A progress toast on this window is closed as well.
  snackHideOn(window);
  if (state.lifted) state.lifted->close();

  const qint64 now = snackNow();
  // The 10 seconds count from the last showing, not the first: the same message at 0, 8 and 16 s
  // counts 1, 2, 3, and one at 26 s starts again at 1. The tone is not compared.
  const int count = state.repeat.message == message && now - state.repeat.at < 10'000 ? state.repeat.count + 1 : 1;
  state.repeat = SnackRepeat{message, now, count};

  const bool errorTone = tone == SnackTone::error;
  const std::chrono::milliseconds duration = options.duration.value_or(AppSnackBar::readingTime(message, errorTone));
  const SnackToastLook look = snackLook(tone);
  // An action needs a callback and a label that is not empty in the current language. Otherwise
  // the toast gets no button, and maxLinesFor works with the smaller factor.
  const bool hasAction = options.action && options.action->callback && options.action->label &&
                         !options.action->label().isEmpty();
  const int maxLines = AppSnackBar::maxLinesFor(message, hasAction);
  const std::optional<ToastAction> action = hasAction ? options.action : std::nullopt;
  auto* toast = new SnackToast(text, count, maxLines, duration, look, action ? action->label : l10n::LiveText(),
                               action ? action->callback : std::function<void()>(), window);
  snackShowOn(toast, window, 420);
  snackLiftLater(window, generation, text, count, maxLines, duration, look, action);
}

}  // namespace

// ---- SnackToast

SnackToast::SnackToast(l10n::LiveText message, int repeatCount, int maxLines, std::chrono::milliseconds duration,
                       const SnackToastLook& look, l10n::LiveText actionLabel, std::function<void()> action,
                       QWidget* parent)
    : QFrame(parent),
      text_(std::move(message)),
      actionLabel_(std::move(actionLabel)),
      message_(text_()),
      repeatCount_(repeatCount),
      maxLines_(maxLines),
      duration_(duration),
      look_(look) {
  // build reads message_ and look_, so it runs after the members are set. message_ comes from
  // calling text_, and members are initialised in the order of their declaration, so text_ has to
  // stay declared before message_.
  build(std::move(action));
}

// The hour is the limit for a progress toast that is never completed: the expiry timer closes it
// then.
SnackToast::SnackToast(const QString& message, double fraction, const SnackToastLook& look, QWidget* parent)
    : QFrame(parent), message_(message), maxLines_(2), duration_(std::chrono::seconds(3600)), look_(look), progress_(true),
      fraction_(fraction) {
  build({});
}

SnackToast::~SnackToast() = default;

// Lays out a row of strip, icon and message, with the remaining parts to its right and a bar
// below. A progress toast gets a percentage and returns early, without badge, action or close
// button. The parts kept in members are the ones that setProgress and changeEvent update later.
void SnackToast::build(std::function<void()> action) {
  setObjectName(progress_ ? QStringLiteral("snack_progress_toast") : QStringLiteral("snack_toast"));
  setAttribute(Qt::WA_StyledBackground, false);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(message_);
  auto* column = new QVBoxLayout(this);
  // One pixel on each side keeps the children off the border that paintEvent draws.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 10, 0);
  row->setSpacing(10);
  column->addLayout(row, 1);

  auto* strip = new QWidget(this);
  strip_ = strip;
  strip->setFixedWidth(3);
  strip->setAutoFillBackground(true);
  QPalette stripPalette = strip->palette();
  stripPalette.setColor(QPalette::Window, look_.accent);
  strip->setPalette(stripPalette);
  row->addWidget(strip);

  auto* icon = new SnackIcon(look_.icon, look_.accent, this);
  ring_ = icon;
  row->addWidget(icon, 0, Qt::AlignVCenter);

  label_ = new ToastMessageLabel(message_, maxLines_, this);
  label_->setFont(theme::AppTypography::font(theme::AppTypography::platformName()));
  label_->colour = look_.text;
  auto* labelBox = new QVBoxLayout();
  labelBox->setContentsMargins(0, 12, 0, 12);
  labelBox->addWidget(label_);
  row->addLayout(labelBox, 1);

  if (progress_) {
    icon->setRing(fraction_, look_.accent, false);
    percent_ = new QLabel(this);
    percent_->setObjectName(QStringLiteral("snack_progress_percent"));
    percent_->setTextFormat(Qt::PlainText);
    QFont bold = theme::AppTypography::font({700, 14, 1.3, true});
    percent_->setFont(bold);
    QPalette metaPalette = percent_->palette();
    metaPalette.setColor(QPalette::WindowText, look_.meta);
    percent_->setPalette(metaPalette);
    row->addWidget(percent_);
    auto* bar = new SnackBarLine(look_.accent, true, this);
    bar_ = bar;
    column->addWidget(bar);
    setMinimumHeight(54);
    // Comes last because it fills percent_ and bar_, which must exist by now. Later reports from
    // progress() go through the same call.
    setProgress(message_, fraction_, look_.accent, false);
    return;
  }
  setMinimumHeight(48);

  if (repeatCount_ > 1) {
    auto* badge = new QLabel(QStringLiteral("\u00D7%1").arg(repeatCount_), this);
    badge_ = badge;
    badge->setObjectName(QStringLiteral("snack_badge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(theme::AppTypography::font({700, 12, 1.3, true}));
    styleBadge();
    row->addWidget(badge, 0, Qt::AlignVCenter);
  }
  if (action) {
    auto* actionButton = new SnackButton(false, actionLabel_ ? actionLabel_() : QString(), look_, this);
    action_ = actionButton;
    // close() only schedules the deletion, so the captured copy of the action still exists when it
    // is called on the next line.
    connect(actionButton, &QAbstractButton::clicked, this, [this, action] {
      // Hidden first, then the action runs (it may open something of its own).
      close();
      action();
    });
    row->addWidget(actionButton, 0, Qt::AlignVCenter);
  }
  auto* closeButton = new SnackButton(true, QString(), look_, this);
  connect(closeButton, &QAbstractButton::clicked, this, &SnackToast::close);
  row->addWidget(closeButton, 0, Qt::AlignVCenter);

  if (hasCountdown()) {
    auto* bar = new SnackBarLine(look_.accent, false, this);
    bar->setObjectName(QStringLiteral("snack_countdown"));
    bar_ = bar;
    column->addWidget(bar);
  } else {
    // Takes the 2 px of the missing bar, so that toasts with and without a countdown have the same
    // height.
    column->addSpacing(2);
  }
}

// A duration of a minute or more shows no bar, but the expiry timer still ends the toast.
bool SnackToast::hasCountdown() const { return !progress_ && duration_ < std::chrono::minutes(1); }

int SnackToast::shownLines() const { return label_ != nullptr ? label_->shownLines() : 0; }

void SnackToast::startTimers() {
  // A second call changes nothing: the life of a toast is not extended once it has begun.
  if (expiry_ != nullptr) return;
  expiry_ = new QTimer(this);
  expiry_->setSingleShot(true);
  connect(expiry_, &QTimer::timeout, this, &SnackToast::close);
  // QTimer takes an int, so a longer duration is held at the largest one instead of wrapping to a
  // negative number.
  expiry_->start(static_cast<int>(std::min<qint64>(duration_.count(), std::numeric_limits<int>::max())));
  if (hasCountdown() && bar_ != nullptr) static_cast<SnackBarLine*>(bar_)->runCountdown(static_cast<int>(duration_.count()));
}

// Updates message, ring, percentage and bar together, so that they show the same fraction. The
// colour, fraction and done flag are stored too, because changeEvent redraws from them after a
// theme change.
void SnackToast::setProgress(const QString& message, double fraction, const QColor& colour, bool done) {
  message_ = message;
  fraction_ = fraction;
  done_ = done;
  look_.accent = colour;
  if (label_ != nullptr) label_->setText(message);
  static_cast<SnackIcon*>(ring_)->setRing(fraction, colour, done);
  if (percent_ != nullptr) {
    // Rounded to the nearest whole number: 0.994 shows 99% and 0.996 already 100%.
    const int percent = std::clamp(static_cast<int>(std::lround(fraction * 100.0)), 0, 100);
    percent_->setText(QString::number(percent) + QLatin1Char('%'));
  }
  if (bar_ != nullptr) {
    auto* bar = static_cast<SnackBarLine*>(bar_);
    bar->setColour(colour);
    bar->setValue(fraction);
  }
  setAccessibleName(message);
  update();
}

// The colours are written into the style sheet's text, so it has to be built again whenever the
// look changes. A message shown for the first time has no badge, and nothing happens.
void SnackToast::styleBadge() {
  if (badge_ == nullptr) return;
  QColor tint = look_.accent;
  tint.setAlpha(28);
  badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,%5); border-radius: 4px; padding: 1px 6px; }")
                            .arg(look_.labelInk.name())
                            .arg(tint.red())
                            .arg(tint.green())
                            .arg(tint.blue())
                            .arg(tint.alpha()));
}

// Asks the live texts for their words again and fits the toast to them. A progress toast was given
// a plain string, so it keeps its words until the next setProgress. The order matters: texts
// first, then the layout, then the placing, which measures the height through that layout.
void SnackToast::retranslate() {
  if (progress_ || !text_) return;
  message_ = text_();
  label_->setText(message_);
  setAccessibleName(message_);
  if (action_ != nullptr && actionLabel_) {
    action_->setText(actionLabel_());
    // The accessible name was set from the label once, when the button was built, and does not
    // follow setText.
    action_->setAccessibleName(action_->text());
    action_->updateGeometry();
  }
  updateGeometry();
  // Activating reaches the nested rows, whose measures still hold the old words.
  if (layout() != nullptr) {
    layout()->invalidate();
    layout()->activate();
  }
  // Placed again for the height the new words take.
  for (QObject* child : children()) {
    // SnackPlacer has no Q_OBJECT macro, so dynamic_cast finds it rather than qobject_cast.
    if (auto* placer = dynamic_cast<SnackPlacer*>(child)) placer->place();
  }
}

void SnackToast::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    return;
  }
  // A theme applied while the toast shows: its colours follow the new roles.
  if (event->type() != QEvent::ApplicationPaletteChange && event->type() != QEvent::PaletteChange) return;
  // Setting palettes and style sheets below may send palette events in turn; one that reaches this
  // toast in the meantime is ignored, so the restyling does not start over inside itself.
  if (restyling_) return;
  restyling_ = true;
  const QColor accent = look_.accent;
  // A progress toast carries the prompt's icon number and so picks up the current accent role, the
  // colour that progress() uses as well.
  look_ = snackLook(static_cast<SnackTone>(std::clamp(look_.icon, 0, 4)));
  // A finished progress toast keeps its result's colour for the moment it still shows.
  if (progress_ && done_) look_.accent = accent;
  QPalette stripPalette = strip_->palette();
  stripPalette.setColor(QPalette::Window, look_.accent);
  strip_->setPalette(stripPalette);
  label_->colour = look_.text;
  label_->update();
  if (percent_ != nullptr) {
    QPalette metaPalette = percent_->palette();
    metaPalette.setColor(QPalette::WindowText, look_.meta);
    percent_->setPalette(metaPalette);
  }
  styleBadge();
  for (SnackButton* button : findChildren<SnackButton*>()) button->setLook(look_);
  auto* icon = static_cast<SnackIcon*>(ring_);
  if (progress_) icon->setRing(fraction_, look_.accent, done_);
  else icon->setColour(look_.accent);
  if (bar_ != nullptr) static_cast<SnackBarLine*>(bar_)->setColour(look_.accent);
  update();
  restyling_ = false;
}

// Can be reached from the timer, a button, a newer toast or dismiss; closing_ lets the first call
// through, so closed is emitted once. The widget is hidden at once and deleted later.
void SnackToast::close() {
  if (closing_) return;
  closing_ = true;
  if (QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr) {
    // The property is reset only if it still names this toast. A lifted toast is not in it, and
    // another toast's entry has to stay.
    if (snackOnWindow(window) == this) snackSetOnWindow(window, nullptr);
  }
  hide();
  // progress() listens to this to free the key, so a report that comes before the deferred
  // deletion builds a new toast rather than updating a hidden one.
  Q_EMIT closed();
  // Deferred because the call may come from the clicked signal of one of the toast's own buttons,
  // which has to outlive its handler.
  deleteLater();
}

void SnackToast::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Held to half the height, so that a large radius gives round ends at most.
  const qreal r = std::min<qreal>(look_.radius, height() / 2.0);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(look_.border, 1));
  p.setBrush(look_.background);
  p.drawRoundedRect(box, r, r);
}

// ---- AppSnackBar

void AppSnackBar::success(QWidget* context, const QString& message, const ToastOptions& options) {
  // A plain string is wrapped as a live text, so that both kinds of overload share one path
  // through snackShow.
  snackShow(context, l10n::fixedText(message), SnackTone::success, options);
}

void AppSnackBar::error(QWidget* context, const QString& message, const ToastOptions& options) {
  snackShow(context, l10n::fixedText(message), SnackTone::error, options);
}

void AppSnackBar::info(QWidget* context, const QString& message, const ToastOptions& options) {
  snackShow(context, l10n::fixedText(message), SnackTone::info, options);
}

void AppSnackBar::warning(QWidget* context, const QString& message, const ToastOptions& options) {
  snackShow(context, l10n::fixedText(message), SnackTone::warning, options);
}

void AppSnackBar::success(QWidget* context, l10n::LiveText message, const ToastOptions& options) {
  snackShow(context, message, SnackTone::success, options);
}

void AppSnackBar::error(QWidget* context, l10n::LiveText message, const ToastOptions& options) {
  snackShow(context, message, SnackTone::error, options);
}

void AppSnackBar::info(QWidget* context, l10n::LiveText message, const ToastOptions& options) {
  snackShow(context, message, SnackTone::info, options);
}

void AppSnackBar::warning(QWidget* context, l10n::LiveText message, const ToastOptions& options) {
  snackShow(context, message, SnackTone::warning, options);
}

void AppSnackBar::prompt(QWidget* context, const ToastAction& action, const QString& message) {
  prompt(context, action, l10n::fixedText(message));
}

void AppSnackBar::prompt(QWidget* context, const ToastAction& action, l10n::LiveText message) {
  // The fixed 6 seconds take the place of the time that readingTime works out from the message.
  snackShow(context, message, SnackTone::prompt, ToastOptions{action, std::chrono::seconds(6)});
}

void AppSnackBar::progress(QWidget* context, const QString& key, const QString& message, double fraction) {
  if (context == nullptr) return;
  // NaN is caught first because std::clamp would hand it back unchanged, and it would then reach
  // the ring, the bar and the percentage.
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  SnackState& state = snackState();
  const QColor accent = QColor::fromRgba(AppColors::roles().accent);
  // While the key's toast is open, a report changes it in place and leaves the generation alone.
  // Once another toast has replaced it, the key is gone, and the next report builds a new toast
  // that closes the one on screen.
  if (SnackToast* existing = state.progress.value(key); existing != nullptr) {
    existing->setProgress(message, clamped, accent, false);
    return;
  }
  QWidget* window = context->window();
  ++state.generation;
  snackHideOn(window);
  if (state.lifted) state.lifted->close();
  // The prompt's card: the elevated surface (dark) or the third light surface.
  SnackToastLook look = snackLook(SnackTone::prompt);
  look.accent = accent;
  auto* toast = new SnackToast(message, clamped, look, window);
  state.progress.insert(key, toast);
  QObject::connect(toast, &SnackToast::closed, qApp, [key, guard = QPointer<SnackToast>(toast)] {
    SnackState& s = snackState();
    // The comparison keeps an old toast from removing the entry of a newer one under the same key.
    if (s.progress.value(key) == guard) s.progress.remove(key);
  });
  snackShowOn(toast, window, 460);
}

void AppSnackBar::completeProgress(QWidget* context, const QString& key, const QString& message, bool success) {
  SnackState& state = snackState();
  QPointer<SnackToast> toast = state.progress.value(key);
  if (toast.isNull()) {
    // The toast may be gone while its entry remains, for instance when its window was deleted
    // without a close(). The entry is cleared and the result appears as an ordinary toast.
    state.progress.remove(key);
    if (success) {
      AppSnackBar::success(context, message);
    } else {
      AppSnackBar::warning(context, message);
    }
    return;
  }
  const theme::AppSemanticColors roles = AppColors::roles();
  toast->setProgress(message, 1.0, QColor::fromRgba(success ? roles.success : roles.warning), true);
  // The full bar stays for 900 ms. The toast is the timer's context, so nothing runs if it is
  // deleted first, and the lookup skips a toast that has already been closed and lost its key.
  QTimer::singleShot(900, toast, [key, toast] {
    if (toast && snackState().progress.value(key) == toast) toast->close();
  });
}

// A lifted toast is closed even without a context. A lift still pending for the window finds no
// toast there and stops.
void AppSnackBar::dismiss(QWidget* context) {
  if (context != nullptr) snackHideOn(context->window());
  if (snackState().lifted) snackState().lifted->close();
}

// Text without line breaks gets 5 lines. Otherwise each line may wrap: 2 lines give 4, raised to
// 5; 3 give 6, or 9 with an action; 5 with an action give 15, held at 12.
int AppSnackBar::maxLinesFor(const QString& message, bool hasAction) {
  if (!message.contains(QLatin1Char('\n'))) return 5;
  const qsizetype lines = message.count(QLatin1Char('\n')) + 1;
  const qsizetype product = lines * (hasAction ? 3 : 2);
  return static_cast<int>(std::clamp<qsizetype>(product, 5, 12));
}

// One second plus 55 ms for each character as the reader sees it, so an emoji made of several code
// points counts once. With 20 characters the sum is 2100 ms, raised to 6 s, or 10 s for an error.
// With 300 it is 17500 ms, which an error keeps and other tones cut to 14 s. Each result is under
// a minute, so these toasts show the countdown.
std::chrono::milliseconds AppSnackBar::readingTime(const QString& message, bool errorTone) {
  qint64 graphemes = 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, message);
  while (finder.toNextBoundary() != -1) ++graphemes;
  const qint64 ms = 1000 + 55 * graphemes;
  return std::chrono::milliseconds(errorTone ? std::clamp<qint64>(ms, 10'000, 24'000) : std::clamp<qint64>(ms, 6'000, 14'000));
}

SnackToast* AppSnackBar::current(QWidget* context) {
  // Visibility is tested because a closed toast is hidden at once but stays in state.lifted until
  // its deferred deletion.
  if (snackState().lifted && snackState().lifted->isVisible()) return snackState().lifted;
  return context != nullptr ? snackOnWindow(context->window()) : nullptr;
}

// An empty function brings back the elapsed timer, since snackNow uses the clock only when one is
// set.
void AppSnackBar::setClockForTesting(std::function<qint64()> clock) { snackState().clock = std::move(clock); }

}  // namespace app::controls
