/*
 * Builds and drives a window's own title strip and decides when it is needed. windowManagerState
 * reads the desktop, windowChromeFor turns that into a choice, and reevaluateChrome applies it:
 * the strip and its edge grips are shown, or hidden under a manager's title bar. Window and X
 * events restart one short timer that leads back to reevaluateChrome. relayout places the children
 * by hand and depends on the window's width, so an event filter on the window calls it on resize.
 * The toggle_ state is shared by toggleMaximize, the resize handlers and the look of the maximize
 * button.
 */
#include "widgets/navigation/window_top_strip.h"

#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/l10n/localization_layer.h"
#include "widgets/navigation/nav_rail_palette.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QTimer>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <xcb/xcb.h>

#include <cstdlib>

namespace app::navigation {

using core::Brand;

namespace {

constexpr int kStripBrandStartInset = 78;
constexpr int kStripMessagesGap = 8;
// Edges of a window without a manager's frame that resize it.
constexpr int kWindowGripSize = 6;

xcb_connection_t* stripConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The reply is allocated by xcb and belongs to the caller, hence the free. A failed request gives
// a null reply and ends as XCB_ATOM_NONE, which stripProperty answers with an empty list.
xcb_atom_t stripAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, qstrlen(name), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

struct StripAtoms {
  xcb_atom_t check = XCB_ATOM_NONE;
  xcb_atom_t frame = XCB_ATOM_NONE;
};

const StripAtoms& stripAtoms(xcb_connection_t* connection) {
  static const StripAtoms atoms{stripAtom(connection, "_NET_SUPPORTING_WM_CHECK"),
                                stripAtom(connection, "_NET_FRAME_EXTENTS")};
  return atoms;
}

// The 32-bit values of a property of the given type.
std::vector<quint32> stripProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                   xcb_atom_t type) {
  std::vector<quint32> values;
  if (property == XCB_ATOM_NONE) return values;
  // Reads at most 16 units of four bytes from offset 0. A window that no longer exists gives a
  // null reply, so asking a stale window id simply yields an empty list.
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 16), nullptr);
  if (reply == nullptr) return values;
  // The server answers a type mismatch with the real type and no data, and a property may hold 8
  // or 16 bit items, so both are checked before the bytes are read as 32-bit values.
  if (reply->format == 32 && reply->type == type) {
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
    // The length is in bytes: a property of four values reports 16, which gives 16 / 4 = 4
    // entries.
    values.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}

theme::Brightness stripBrightness() { return theme::Appearance::current().brightness; }

// A plain area of one colour that takes no input.
class StripFill final : public QWidget {
 public:
  StripFill(const QString& key, QWidget* parent) : QWidget(parent) {
    setObjectName(key);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colour_);
  }

 private:
  QColor colour_;
};

// The brand slot: the rail chrome's colour (Pelmor) and a rule on the side facing the content.
class StripBrandSlot final : public QWidget {
 public:
  StripBrandSlot(Brand brand, QWidget* parent) : QWidget(parent), brand_(brand) {
    setObjectName(QStringLiteral("window-strip-brand"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (const auto chrome = theme::AppColors::palette(brand_).railChrome) p.fillRect(rect(), QColor::fromRgba(*chrome));
    const QColor rule = NavRailPalette::of(brand_).rule;
    // The strip forces its own layout direction to left to right and its children inherit that, so
    // the text direction has to come from the application.
    const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
    p.fillRect(QRect(rtl ? 0 : width() - 1, 0, 1, height()), rule);
  }

 private:
  Brand brand_;
};

// Hands a drag to the window manager and reports double clicks; plain arrow cursor. Without a
// manager to hand it to, the drag moves the window itself.
class StripDragRegion final : public QWidget {
 public:
  StripDragRegion(std::function<void()> onDoubleClick, QWidget* parent)
      : QWidget(parent), onDoubleClick_(std::move(onDoubleClick)) {
    setObjectName(QStringLiteral("window-strip-drag-region"));
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      pressed_ = true;
      // The local point measures the drag distance; the global point and the window position serve
      // the move by hand, where local coordinates would shift along with the window.
      pressAt_ = event->position().toPoint();
      pressGlobal_ = event->globalPosition().toPoint();
      windowAt_ = window()->pos();
    }
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (movingByHand_ && (event->buttons() & Qt::LeftButton)) {
      // Computed from the press, not from the last move, so rounding does not add up. With the
      // window at (100, 50), pressed at (300, 60) and the pointer now at (340, 90), the window
      // goes to (140, 80).
      window()->move(windowAt_ + event->globalPosition().toPoint() - pressGlobal_);
    } else if (pressed_ && (event->buttons() & Qt::LeftButton) &&
               (event->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
      // Cleared first so that one press asks the manager for a move once. After a successful
      // hand-over the manager has the drag; a refusal or a missing window handle switches to
      // moving by hand.
      pressed_ = false;
      QWindow* handle = window()->windowHandle();
      movingByHand_ = handle == nullptr || !handle->startSystemMove();
      if (movingByHand_) window()->move(windowAt_ + event->globalPosition().toPoint() - pressGlobal_);
    }
    QWidget::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    pressed_ = false;
    movingByHand_ = false;
    QWidget::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // The base handler is not called: it would forward to mousePressEvent and arm a drag in the
    // middle of a double click.
    pressed_ = false;
    movingByHand_ = false;
    if (event->button() == Qt::LeftButton && onDoubleClick_) onDoubleClick_();
  }

 private:
  std::function<void()> onDoubleClick_;
  bool pressed_ = false;
  bool movingByHand_ = false;
  QPoint pressAt_;
  QPoint pressGlobal_;
  QPoint windowAt_;
};

// A title-bar button of the window's own: a glyph on the strip, filled while hovered or pressed
// (close in the error colour), with the focus ring of every other control.
class WindowControlButton final : public QAbstractButton {
 public:
  enum class Kind { minimize, maximize, close };

  WindowControlButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    // Indexed by Kind, so the order here has to match the order of the enumerators.
    static const char* const names[] = {"window-control-minimize", "window-control-maximize", "window-control-close"};
    setObjectName(QLatin1String(names[static_cast<int>(kind)]));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    retranslate();
  }

  void setMaximized(bool maximized) {
    if (maximized_ == maximized) return;
    maximized_ = maximized;
    retranslate();
    update();
  }

  void retranslate() {
    QString key = QStringLiteral("windowControls.close");
    if (kind_ == Kind::minimize) key = QStringLiteral("windowControls.minimize");
    if (kind_ == Kind::maximize) key = maximized_ ? QStringLiteral("windowControls.restore") : QStringLiteral("windowControls.maximize");
    const QString text = l10n::translate(key);
    setAccessibleName(text);
    setToolTip(text);
  }

  QSize sizeHint() const override { return QSize(kWindowControlWidth, kWindowTopStripHeight); }

 protected:
  void changeEvent(QEvent* event) override {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const bool hot = underMouse() || isDown();
    QColor ink = QColor::fromRgba(roles.text);
    if (hot) {
      if (kind_ == Kind::close) {
        p.fillRect(rect(), QColor::fromRgba(roles.error));
        // The cross is white where white reaches a contrast of 3.0 on the error colour and black
        // where it does not, so it stays visible in a theme with a light error colour.
        ink = QColor::fromRgba(theme::AppColors::contrastRatio(roles.error, 0xFFFFFFFFu) >= 3.0 ? 0xFFFFFFFFu : 0xFF000000u);
      } else {
        p.fillRect(rect(), QColor::fromRgba(roles.surface3));
      }
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(Qt::NoBrush);
    const QPointF c = QRectF(rect()).center();
    switch (kind_) {
      case Kind::minimize: p.drawLine(QPointF(c.x() - 5, c.y() + 0.5), QPointF(c.x() + 5, c.y() + 0.5)); break;
      case Kind::maximize:
        if (maximized_) {
          // The restore glyph: a full square in front and, shifted by 2 to the right and 2 up, the
          // part of a second square's outline that shows behind it.
          p.drawRect(QRectF(c.x() - 5, c.y() - 3, 8, 8));
          p.drawPolyline(QPolygonF({QPointF(c.x() - 3, c.y() - 5), QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 3)}));
        } else {
          p.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
        }
        break;
      case Kind::close:
        p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
        p.drawLine(QPointF(c.x() - 5, c.y() + 5), QPointF(c.x() + 5, c.y() - 5));
        break;
    }
  }

 private:
  Kind kind_;
  bool maximized_ = false;
};

}  // namespace

WindowManagerState windowManagerState(const QWindow* window) {
  WindowManagerState state;
  const QString platform = QGuiApplication::platformName();
  // Wayland is taken as having a manager with a frame of unknown size, which windowChromeFor turns
  // into the manager's title bar unless the window is frameless.
  if (platform.startsWith(QLatin1String("wayland"))) return {true, std::nullopt};
  if (platform != QLatin1String("xcb")) return state;
  xcb_connection_t* connection = stripConnection();
  if (connection == nullptr) return state;
  const StripAtoms& atoms = stripAtoms(connection);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const std::vector<quint32> check = stripProperty(connection, root, atoms.check, XCB_ATOM_WINDOW);
  // A manager that died leaves its property on the root, but not its check window.
  if (!check.empty()) {
    // The root names a check window, and that window has to name itself in the same property. If
    // the root says 0x400001, the property on 0x400001 must hold 0x400001 too.
    const std::vector<quint32> own = stripProperty(connection, check.front(), atoms.check, XCB_ATOM_WINDOW);
    state.running = !own.empty() && own.front() == check.front();
  }
  // The platform window is tested first because winId would otherwise create it as a side effect
  // of a mere question.
  if (state.running && window != nullptr && window->handle() != nullptr) {
    const std::vector<quint32> extents =
        stripProperty(connection, static_cast<xcb_window_t>(window->winId()), atoms.frame, XCB_ATOM_CARDINAL);
    // The order is left, right, top, bottom, so index 2 is the top. Values of 1, 1, 28, 1 give a
    // frameTop of 28; an absent property leaves it unset.
    if (extents.size() == 4) state.frameTop = static_cast<int>(extents[2]);
  }
  return state;
}

// A frame top of 28 is above kWindowGripSize (6) and means a title bar; a top of 2 is a mere
// border, so the strip takes over. An unset top counts as the manager's title bar.
WindowChrome windowChromeFor(bool frameless, const WindowManagerState& state) {
  if (frameless || !state.running) return WindowChrome::ownControls;
  // Before the manager framed the window its title bar is expected; a frame of a thin border
  // only has none.
  if (state.frameTop && *state.frameTop <= kWindowGripSize) return WindowChrome::ownControls;
  return WindowChrome::managerTitleBar;
}

// Wakes the strip when the X server reports a change of the manager or of the window's frame.
class WindowTopStrip::DesktopWatch final : public QAbstractNativeEventFilter {
 public:
  explicit DesktopWatch(WindowTopStrip* strip) : strip_(strip) { QCoreApplication::instance()->installNativeEventFilter(this); }
  ~DesktopWatch() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  Q_DISABLE_COPY_MOVE(DesktopWatch)

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    // Events of other platforms have another type name and another memory layout, so the cast
    // below depends on this test.
    if (type != "xcb_generic_event_t" || strip_->reevaluate_ == nullptr) return false;
    xcb_connection_t* connection = stripConnection();
    if (connection == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event that a client sent through SendEvent; it is masked off so that
    // such events match too.
    const int kind = event->response_type & ~0x80;
    if (kind == XCB_PROPERTY_NOTIFY) {
      const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      const StripAtoms& atoms = stripAtoms(connection);
      // Starting a timer that already runs restarts it, so a burst of changes leads to one
      // reevaluation 30 ms after the last of them.
      if (change->atom == atoms.check || change->atom == atoms.frame) strip_->reevaluate_->start();
    } else if (kind == XCB_REPARENT_NOTIFY || kind == XCB_DESTROY_NOTIFY) {
      strip_->reevaluate_->start();
    }
    // False on every path: the filter only watches and leaves the event to Qt.
    return false;
  }

 private:
  WindowTopStrip* strip_;
};

namespace {

// A thin area along an edge or a corner of a window without a manager's frame: a press resizes
// the window through the manager, or by hand when none runs.
class WindowEdgeGrip final : public QWidget {
 public:
  WindowEdgeGrip(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges) {
    setObjectName(QStringLiteral("window-edge-grip"));
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
      const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
      setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
      setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
  }

  // Corners are squares of 6 and edges run between them, so the areas do not overlap. In an 800 x
  // 600 window the left edge sits at (0, 6) with size 6 x 588, the bottom right corner at (794,
  // 594) with size 6 x 6.
  void place() {
    const QRect area = parentWidget()->rect();
    const int g = kWindowGripSize;
    const int left = edges_ & Qt::LeftEdge ? 0 : (edges_ & Qt::RightEdge ? area.width() - g : g);
    const int top = edges_ & Qt::TopEdge ? 0 : (edges_ & Qt::BottomEdge ? area.height() - g : g);
    const int width = edges_ & (Qt::LeftEdge | Qt::RightEdge) ? g : qMax(0, area.width() - 2 * g);
    const int height = edges_ & (Qt::TopEdge | Qt::BottomEdge) ? g : qMax(0, area.height() - 2 * g);
    setGeometry(left, top, width, height);
    raise();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    QWindow* handle = window()->windowHandle();
    // If the manager takes the resize, resizing_ stays false and mouseMoveEvent does nothing; the
    // manual path starts when there is no handle or the request is refused.
    if (handle != nullptr && handle->startSystemResize(edges_)) return;
    pressAt_ = event->globalPosition().toPoint();
    startGeometry_ = window()->geometry();
    resizing_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!resizing_) return;
    const QPoint delta = event->globalPosition().toPoint() - pressAt_;
    QRect next = startGeometry_;
    const QSize least = window()->minimumSizeHint().expandedTo(window()->minimumSize()).expandedTo(QSize(200, 120));
    // The dragged edge stops before the window gets too small, while the opposite one stays put.
    // With left 100, right 899 and a least width of 200, a drag of +700 asks for 800 but is held
    // at 899 - 200 = 699.
    if (edges_ & Qt::LeftEdge) next.setLeft(qMin(next.left() + delta.x(), next.right() - least.width()));
    if (edges_ & Qt::RightEdge) next.setRight(qMax(next.right() + delta.x(), next.left() + least.width()));
    if (edges_ & Qt::TopEdge) next.setTop(qMin(next.top() + delta.y(), next.bottom() - least.height()));
    if (edges_ & Qt::BottomEdge) next.setBottom(qMax(next.bottom() + delta.y(), next.top() + least.height()));
    window()->setGeometry(next);
  }
  void mouseReleaseEvent(QMouseEvent*) override { resizing_ = false; }

 private:
  Qt::Edges edges_;
  bool resizing_ = false;
  QPoint pressAt_;
  QRect startGeometry_;
};

}  // namespace

// The eight grips of a window that shows the strip's own controls; they follow its size.
class WindowTopStrip::EdgeGrips final : public QObject {
 public:
  explicit EdgeGrips(QWidget* window) : window_(window) {
    const Qt::Edges all[] = {Qt::LeftEdge, Qt::RightEdge, Qt::TopEdge, Qt::BottomEdge,
                             Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                             Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge};
    for (const Qt::Edges edges : all) grips_.push_back(new WindowEdgeGrip(edges, window));
    // Installed after the grips exist, so that their own ChildAdded events do not run setShown
    // while the list is still growing.
    window->installEventFilter(this);
  }
  ~EdgeGrips() override {
    if (window_) window_->removeEventFilter(this);
    // The window is the grips' parent and may have deleted them already; the guarded pointers are
    // null then, and deleting null does nothing.
    for (const QPointer<WindowEdgeGrip>& grip : grips_) delete grip.data();
  }
  Q_DISABLE_COPY_MOVE(EdgeGrips)

  void setShown(bool shown) {
    // The wish is stored apart from the actual visibility: a maximized window hides the grips, and
    // eventFilter brings them back through shown_ once the window is restored.
    shown_ = shown;
    for (const QPointer<WindowEdgeGrip>& grip : grips_) {
      if (!grip) continue;
      grip->setVisible(shown && !window_->isMaximized() && !window_->isFullScreen());
      grip->place();
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange ||
                               event->type() == QEvent::ChildAdded)) {
      setShown(shown_);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> window_;
  std::vector<QPointer<WindowEdgeGrip>> grips_;
  bool shown_ = false;
};

namespace {
}  // namespace

// ---- StripBrand ----

StripBrand::StripBrand(Brand brand, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), brand_(brand) {
  setObjectName(QStringLiteral("window-strip-brand-block"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  auto* row = new QHBoxLayout(this);
  row->setSpacing(4);
  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("window-strip-brand-logo"));
  logo_->setFixedSize(24, 24);
  // Mouse events pass through to the button below, so a press on the logo or the name counts as a
  // press on the block.
  logo_->setAttribute(Qt::WA_TransparentForMouseEvents);
  wordmark_ = new QLabel(this);
  wordmark_->setObjectName(QStringLiteral("rail_brand_wordmark"));
  wordmark_->setTextFormat(Qt::PlainText);
  wordmark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  wordmark_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(logo_);
  row->addWidget(wordmark_, 1);
  refresh();
}

void StripBrand::refresh() {
  const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
  layout()->setContentsMargins(rtl ? 4 : kStripBrandStartInset, 4, rtl ? kStripBrandStartInset : 4, 4);
  const int radius = theme::AppRadius::card(brand_);
  const qreal ratio = devicePixelRatioF();
  // Sized in device pixels: at a ratio of 1.5 the pixmap is 36 x 36 but is still painted in 24 x
  // 24 logical units.
  QPixmap clipped(QSize(24, 24) * ratio);
  clipped.setDevicePixelRatio(ratio);
  clipped.fill(Qt::transparent);
  const QPixmap logo = QIcon(core::AppAssets::logo(core::BrandConfig::resolve(brand_))).pixmap(QSize(24, 24), ratio);
  if (!logo.isNull()) {
    QPainter p(&clipped);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // 12 is half of 24, so a brand radius of 12 or more turns the logo into a circle.
    clip.addRoundedRect(QRectF(0, 0, 24, 24), qMin(radius, 12), qMin(radius, 12));
    p.setClipPath(clip);
    p.drawPixmap(QRectF(0, 0, 24, 24), logo, QRectF(logo.rect()));
  }
  logo_->setPixmap(clipped);
  const QString name = core::BrandConfig::resolve(brand_).displayName();
  setAccessibleName(name);
  const theme::Appearance now = theme::Appearance::current();
  const QColor ink = QColor::fromRgba(theme::AppColors::colorScheme(now.brightness, brand_).onSurface);
  wordmark_->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
  wordmark_->setText(name);
  // Scaled down to fit its line.
  const int available = qMax(1, width() - kStripBrandStartInset - 4 - 24 - 4);
  // The space for the name is the block's width minus 78 + 4 + 24 + 4 = 110, so a block 230 wide
  // leaves 120. The size falls from 16 in steps of 1 and stops at 8 even if the name is still too
  // wide.
  int size = 16;
  QFont font = theme::AppTypography::font({700, size, 1.2, true});
  while (size > 8 && QFontMetrics(font).horizontalAdvance(name) > available) {
    font = theme::AppTypography::font({700, --size, 1.2, true});
  }
  wordmark_->setFont(font);
}

void StripBrand::paintEvent(QPaintEvent*) {
  if (!underMouse()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor hover = QColor::fromRgba(theme::AppColors::roles().surface3);
  hover.setAlphaF(0.5);
  const int radius = theme::AppRadius::card(brand_);
  QPainterPath shape;
  const QMargins margins = layout()->contentsMargins();
  // The hover shape starts 4 before the logo: left to right the margins are 78 and 4, so 74 is cut
  // from the left and 0 from the right; in right-to-left text the two swap.
  shape.addRoundedRect(QRectF(rect().marginsRemoved(QMargins(margins.left() - 4, 2, margins.right() - 4, 2))), radius,
                       radius);
  p.fillPath(shape, hover);
}

void StripBrand::keyPressEvent(QKeyEvent* event) {
  // Return and Enter act as a click as soon as they go down; Space and the other keys keep the
  // base class's handling.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void StripBrand::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::LayoutDirectionChange) {
    refresh();
  }
}

// ---- WindowTopStrip ----

WindowTopStrip::WindowTopStrip(Brand brand, std::function<void()> onBrandTap, bool showBrandSlot,
                               std::optional<QColor> background, QWidget* parent)
    : QWidget(parent),
      brand_(brand),
      onBrandTap_(std::move(onBrandTap)),
      showBrandSlot_(showBrandSlot),
      background_(std::move(background)) {
  setObjectName(QStringLiteral("window-top-strip"));
  setFixedHeight(kWindowTopStripHeight);
  // Placed by hand: the row runs left to right whatever the text direction.
  setLayoutDirection(Qt::LeftToRight);
  auto* fill = new StripFill(QStringLiteral("window-strip-background"), this);
  parts_.backgroundFill = fill;
  parts_.drag = new StripDragRegion([this] { toggleMaximize(); }, this);
  parts_.brandSlot = new StripBrandSlot(brand, this);
  // The strip carries the brand when the rail has no brand block.
  if (!core::brandTraits(brand).navigation.railBrandBlock) {
    parts_.brandBlock = new StripBrand(
        brand,
        [this] {
          if (onBrandTap_) onBrandTap_();
        },
        parts_.brandSlot);
  }
  auto* rule = new StripFill(QStringLiteral("window-strip-bottom-rule"), this);
  parts_.bottomRule = rule;
  parts_.minimize = new WindowControlButton(WindowControlButton::Kind::minimize, this);
  parts_.maximize = new WindowControlButton(WindowControlButton::Kind::maximize, this);
  parts_.close = new WindowControlButton(WindowControlButton::Kind::close, this);
  connect(parts_.minimize, &QAbstractButton::clicked, this, &WindowTopStrip::minimizeWindow);
  connect(parts_.maximize, &QAbstractButton::clicked, this, [this] { toggleMaximize(); });
  connect(parts_.close, &QAbstractButton::clicked, this, [this] { window()->close(); });
  reevaluate_ = new QTimer(this);
  reevaluate_->setSingleShot(true);
  reevaluate_->setInterval(30);
  connect(reevaluate_, &QTimer::timeout, this, &WindowTopStrip::reevaluateChrome);
  desktopWatch_ = std::make_unique<DesktopWatch>(this);
  setBackground(background_);
  relayout();
}

WindowTopStrip::~WindowTopStrip() {
  // The watch reads the timer: it goes first.
  desktopWatch_.reset();
  reevaluate_ = nullptr;
}

void WindowTopStrip::reevaluateChrome() {
  QWidget* top = watchedWindow_ ? watchedWindow_.data() : window();
  if (top == this || top == nullptr) return;
  const bool frameless = top->windowFlags().testFlag(Qt::FramelessWindowHint);
  const WindowChrome next = windowChromeFor(frameless, windowManagerState(top->windowHandle()));
  const bool own = next == WindowChrome::ownControls;
  if (!grips_) grips_ = std::make_unique<EdgeGrips>(top);
  // Done before the early return below, because grips and visibility also have to be set for a
  // newly watched window whose chrome equals the previous one.
  grips_->setShown(own);
  // Shown or hidden only by this: the strip takes no room under a manager's title bar.
  setVisible(own);
  // Showing the strip runs showEvent, which can come back here through watchWindow. The inner call
  // then stores the new value and emits, and the outer one stops at this test, so chromeChanged is
  // sent once per change.
  if (next == chrome_) return;
  chrome_ = next;
  relayout();
  Q_EMIT chromeChanged(next);
}

void WindowTopStrip::refreshControls() {
  QWidget* top = window();
  // A window maximized by hand does not report isMaximized, so the remembered geometry stands for
  // that state.
  const bool maximized =
      top != this && top != nullptr && (top->isMaximized() || toggle_.geometryBeforeMaximize.has_value());
  static_cast<WindowControlButton*>(parts_.maximize)->setMaximized(maximized);
}

void WindowTopStrip::minimizeWindow() {
  QWidget* top = window();
  if (top == nullptr) return;
  if (windowManagerState(top->windowHandle()).running) top->showMinimized();
  else top->hide();
}

void WindowTopStrip::setBackground(std::optional<QColor> background) {
  background_ = std::move(background);
  parts_.backgroundFill->setVisible(background_.has_value());
  if (background_) static_cast<StripFill*>(parts_.backgroundFill)->setColour(*background_);
}

void WindowTopStrip::setMessagesButton(QWidget* button) {
  if (messages_ == button) return;
  // The strip takes over the button it is given and deletes a replaced one. deleteLater waits for
  // the event loop, so a button whose own signal led here survives the call.
  if (messages_) messages_->deleteLater();
  messages_ = button;
  if (button != nullptr) {
    button->setParent(this);
    button->show();
    button->raise();
    // Keys go as the eye does: the messages button, then the window's controls, which a new
    // parent puts at the end of the window's focus chain.
    for (QAbstractButton* control : {parts_.minimize, parts_.maximize, parts_.close}) {
      // setParent hides a widget, so each control needs show again afterwards.
      control->setParent(nullptr);
      control->setParent(this);
      control->show();
    }
  }
  relayout();
}

int WindowTopStrip::brandSlotWidth() const {
  if (!showBrandSlot_) return 0;
  const QWidget* top = window();
  const int windowWidth = top == this ? width() : top->width();
  return windowWidth >= kRailExpandedMinWindowWidth ? kRailExpandedWidth : kRailCollapsedWidth;
}

void WindowTopStrip::relayout() {
  if (parts_.bottomRule == nullptr) return;  // still being built
  const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
  const int slot = brandSlotWidth();
  const int h = height();
  parts_.backgroundFill->setGeometry(rect());
  parts_.brandSlot->setVisible(slot > 0);
  // dragLeft and dragRight enclose the free part of the row. The brand slot and then the controls
  // cut into it from the ends, and the drag region gets what remains.
  int dragLeft = 0;
  int dragRight = width();
  if (slot > 0) {
    if (rtl) {
      parts_.brandSlot->setGeometry(width() - slot, 0, slot, h);
      dragRight = width() - slot;
    } else {
      parts_.brandSlot->setGeometry(0, 0, slot, h);
      dragLeft = slot;
    }
  }
  if (parts_.brandBlock) {
    // Shown only when the slot is as wide as the expanded rail.
    parts_.brandBlock->setVisible(slot == kRailExpandedWidth);
    // The coordinates are relative to the brand slot, its parent, so the block starts at 0 in both
    // text directions. refresh comes after because it fits the name to the new width.
    parts_.brandBlock->setGeometry(0, 0, slot, h);
    parts_.brandBlock->refresh();
  }
  // The window's controls at the end: the right end, or the left one in right-to-left text.
  const int controls = 3 * kWindowControlWidth;
  if (rtl) {
    const int start = dragLeft;
    parts_.close->setGeometry(start, 0, kWindowControlWidth, h);
    parts_.maximize->setGeometry(start + kWindowControlWidth, 0, kWindowControlWidth, h);
    parts_.minimize->setGeometry(start + 2 * kWindowControlWidth, 0, kWindowControlWidth, h);
    dragLeft = qMin(dragRight, dragLeft + controls);
  } else {
    const int start = dragRight - controls;
    parts_.minimize->setGeometry(start, 0, kWindowControlWidth, h);
    parts_.maximize->setGeometry(start + kWindowControlWidth, 0, kWindowControlWidth, h);
    parts_.close->setGeometry(start + 2 * kWindowControlWidth, 0, kWindowControlWidth, h);
    // In a window too narrow for everything the controls keep their width and the free part stops
    // at 0 instead of turning negative.
    dragRight = qMax(dragLeft, dragRight - controls);
  }
  refreshControls();
  parts_.drag->setGeometry(dragLeft, 0, qMax(0, dragRight - dragLeft), h);
  if (messages_) {
    const QSize size = messages_->sizeHint().boundedTo(QSize(qMax(0, dragRight - dragLeft), h));
    const int x = rtl ? dragLeft + kStripMessagesGap : dragRight - kStripMessagesGap - size.width();
    messages_->setGeometry(x, (h - size.height()) / 2, size.width(), size.height());
    messages_->raise();
  }
  static_cast<StripFill*>(parts_.bottomRule)->setColour(NavRailPalette::of(brand_).rule);
  parts_.bottomRule->setGeometry(0, h - 1, width(), 1);
  // Raised above the brand slot and the buttons, which reach down to the same last row of pixels.
  parts_.bottomRule->raise();
  parts_.brandSlot->update();
}

bool WindowTopStrip::toggleMaximize() {
  if (toggle_.busy) return false;
  QWidget* top = window();
  toggle_.busy = true;
  ++toggle_.count;
  // Timers hold the number of the toggle that started them. If the first toggle is freed after 400
  // ms and a second starts at 600 ms, the first one's timer at 1000 ms must not free the second.
  const int generation = ++toggle_.generation;
  const bool byHand = !windowManagerState(top->windowHandle()).running;
  const bool wasMaximized = top->isMaximized() || toggle_.geometryBeforeMaximize.has_value();
  toggle_.expectMaximized = !wasMaximized;
  if (byHand) {
    // Nobody keeps a maximized state: the window takes the screen's free area and gives it back.
    if (wasMaximized) {
      top->setGeometry(*toggle_.geometryBeforeMaximize);
      toggle_.geometryBeforeMaximize.reset();
    } else if (const QScreen* screen = top->screen()) {
      // The geometry doubles as the mark of a window maximized by hand: while it is set,
      // refreshControls and the next toggle see a maximized window.
      toggle_.geometryBeforeMaximize = top->geometry();
      top->setGeometry(screen->availableGeometry());
    }
  } else if (wasMaximized) {
    // Dropped here as well, since a geometry left from a time without a manager would go on
    // counting as maximized.
    toggle_.geometryBeforeMaximize.reset();
    top->showNormal();
  } else {
    top->showMaximized();
  }
  refreshControls();
  if (toggle_.maximized != !wasMaximized) {
    toggle_.maximized = !wasMaximized;
    update();
  }
  // Busy until the window manager has resized the window and a double click's time has passed,
  // so that the clicks of one quick gesture toggle once; a manager that never answers frees the
  // toggle after a second.
  toggle_.sizeBefore = top->size();
  // A size set by hand is already the window's: only the double click's time is left to wait.
  toggle_.resizedSince = byHand;
  toggle_.clock.start();
  // With a double click interval of 400 ms, a resize after 50 ms sets resizedSince and this timer
  // frees the toggle at 400. A resize after 600 ms comes too late for this timer, and the resize
  // handler frees the toggle at once.
  QTimer::singleShot(QApplication::doubleClickInterval(), this, [this, generation] {
    if (generation == toggle_.generation && toggle_.resizedSince) toggle_.busy = false;
  });
  QTimer::singleShot(1000, this, [this, generation] {
    if (generation == toggle_.generation) toggle_.busy = false;
  });
  return true;
}

void WindowTopStrip::paintEvent(QPaintEvent*) {}

void WindowTopStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
  // A strip that is its own window sees the manager's resize here.
  if (window() == this && toggle_.busy && size() != toggle_.sizeBefore) {
    toggle_.resizedSince = true;
    if (toggle_.clock.elapsed() >= QApplication::doubleClickInterval()) toggle_.busy = false;
  }
}

void WindowTopStrip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
      event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LanguageChange) {
    relayout();
    update();
  }
}

void WindowTopStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow(window());
  relayout();
}

void WindowTopStrip::watchWindow(QWidget* top) {
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    // The grips are children of the old window, so they go before the pointer moves on;
    // reevaluateChrome makes new ones for the new window.
    grips_.reset();
    watchedWindow_ = top;
    if (top != this) top->installEventFilter(this);
  }
  // Before the window is first drawn: a manager's title bar is expected until its frame says else.
  reevaluateChrome();
}

bool WindowTopStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_) {
    if (event->type() == QEvent::Resize) {
      relayout();
      // The size is compared because a resize event that leaves the size as it was says nothing
      // about the manager's answer.
      if (toggle_.busy && watchedWindow_->size() != toggle_.sizeBefore) {
        toggle_.resizedSince = true;
        if (toggle_.clock.elapsed() >= QApplication::doubleClickInterval()) toggle_.busy = false;
      }
    } else if (event->type() == QEvent::WindowStateChange) {
      // During a toggle toggleMaximize has already set the state, and a state reported on the way
      // there must not overwrite it.
      if (!toggle_.busy)
        toggle_.maximized = watchedWindow_->isMaximized() || toggle_.geometryBeforeMaximize.has_value();
      refreshControls();
    } else if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
      // The manager may not have framed the window yet at this point, so the question is put off
      // by the timer's 30 ms.
      reevaluate_->start();
    } else if (event->type() == QEvent::ParentChange) {
      reevaluate_->start();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- AppWindowFrame ----

namespace {

class WindowFrameBorder final : public QWidget {
 public:
  explicit WindowFrameBorder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("app-window-frame-border"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor colour = QColor::fromRgba(theme::AppColors::roles().border);
    if (stripBrightness() == theme::Brightness::light) colour.setAlphaF(0.32);
    p.setPen(QPen(colour, 1));
    // A pen of width 1 covers half a pixel on each side of its path, so the inset of 0.5 keeps the
    // line inside the widget: in a width of 100 it covers 0 to 1 and 99 to 100.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

}  // namespace

AppWindowFrame::AppWindowFrame(QWidget* child, bool border, QWidget* parent) : QWidget(parent), child_(child) {
  setObjectName(QStringLiteral("app-window-frame"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) box->addWidget(child);
  if (border) {
    // The border stays out of the frame's layout so that it can lie over the content rather than
    // beside it; resizeEvent gives it its size. Both it and its child let the pointer through.
    auto* ignore = new QWidget(this);
    ignore->setObjectName(QStringLiteral("app-window-frame-ignore-pointer"));
    ignore->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inner = new QVBoxLayout(ignore);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(new WindowFrameBorder(ignore));
    border_ = ignore;
    border_->raise();
  }
}

void AppWindowFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (border_ != nullptr) {
    border_->setGeometry(rect());
    border_->raise();
  }
}

WindowCaptionFrame::WindowCaptionFrame(QWidget* child, Flags flags, QWidget* parent)
    : QWidget(parent), flags_(flags) {
  setObjectName(QStringLiteral("window-caption-frame"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // addWidget makes the child a child of this frame, which then deletes it; a null child leaves
  // the frame empty.
  if (child != nullptr) box->addWidget(child);
}

}  // namespace app::navigation
