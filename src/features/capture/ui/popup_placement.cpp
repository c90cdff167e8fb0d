/*
 * Decides where the popup window opens and remembers where it is moved to. A restore reads the
 * stored position, checks it against the current displays, falls back to a corner of the primary
 * display, shifts it away from the given rectangles and moves the window. An event filter on the
 * window writes later moves back to the store. The two directions share the suppress_ flag, which
 * keeps the restore's own move from being saved as if the user had made it.
 */
#include "features/capture/ui/popup_placement.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <nlohmann/json.hpp>

namespace app::capture {

namespace {

using desktop::WindowGeometryService;

bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
  }
}

QRectF areaOf(const DisplayInfo& display) {
  return WindowGeometryService::visibleRect(display.size, display.visiblePosition, display.visibleSize);
}

// The visible part comes from availableGeometry(), which leaves out space reserved by the system
// such as a taskbar, while the size is that of the full screen.
DisplayInfo infoOf(const QScreen* screen) {
  return {QSizeF(screen->geometry().size()), QPointF(screen->availableGeometry().topLeft()),
          QSizeF(screen->availableGeometry().size())};
}

}  // namespace

// Must stay readable by decode(), which looks for the same two keys and needs both to be numbers.
QString WindowPosition::toJsonText() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["x"] = x;
  json["y"] = y;
  return QString::fromStdString(json.dump());
}

std::optional<WindowPosition> WindowPosition::fromJson(const QVariantMap& map) {
  const QVariant x = map.value(QStringLiteral("x"));
  const QVariant y = map.value(QStringLiteral("y"));
  if (!isNumber(x) || !isNumber(y)) return std::nullopt;
  return WindowPosition{x.toDouble(), y.toDouble()};
}

QString WindowPosition::toString() const { return QStringLiteral("WindowPosition(x: %1, y: %2)").arg(x).arg(y); }

SharedPreferencesWindowPositionStore::SharedPreferencesWindowPositionStore(
    std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

// Bad stored text counts as no position, so the popup still opens. {"x": 10, "y": 20.5} gives (10,
// 20.5), while [10, 20] or an object without "y" gives none. Only text that throws, such as broken
// JSON, is logged.
std::optional<WindowPosition> SharedPreferencesWindowPositionStore::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  try {
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text->toStdString());
    if (!json.is_object()) return std::nullopt;
    const auto x = json.find("x");
    const auto y = json.find("y");
    if (x == json.end() || y == json.end() || !x->is_number() || !y->is_number()) return std::nullopt;
    return WindowPosition{x->get<double>(), y->get<double>()};
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[WindowPositionStore] failed to decode persisted position"), error);
    return std::nullopt;
  }
}

QCoro::Task<std::optional<WindowPosition>> SharedPreferencesWindowPositionStore::read() {
  std::optional<QString> text;
  if (preferences_) text = preferences_->getString(QString::fromLatin1(kWindowPositionKey)).dataOrNull();
  co_return decode(text);
}

QCoro::Task<void> SharedPreferencesWindowPositionStore::write(WindowPosition position) {
  // The local copy lives in the coroutine's frame and keeps the store alive across the await, even
  // if this object is destroyed meanwhile.
  const std::shared_ptr<preferences::PreferenceStore> store = preferences_;
  if (!store) co_return;
  co_await store->setString(QString::fromLatin1(kWindowPositionKey), position.toJsonText());
}

// With no screen, primary stays unset and the list is empty but present, which differs from a list
// that is absent: isOnScreen() then rejects every position.
DisplayLayout systemDisplayLayout() {
  DisplayLayout layout;
  if (const QScreen* primary = QGuiApplication::primaryScreen()) layout.primary = infoOf(primary);
  std::vector<DisplayInfo> all;
  for (const QScreen* screen : QGuiApplication::screens()) all.push_back(infoOf(screen));
  layout.all = std::move(all);
  return layout;
}

// A malformed or empty rectangle is skipped without dropping the others. Left 100, top 50, width
// 200 and height 30 become the corners (100, 50) and (300, 80).
std::vector<QRectF> parseAvoidRects(const QVariant& value) {
  std::vector<QRectF> rects;
  if (value.typeId() != QMetaType::QVariantList) return rects;
  for (const QVariant& element : value.toList()) {
    if (element.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap map = element.toMap();
    const QVariant left = map.value(QStringLiteral("left"));
    const QVariant top = map.value(QStringLiteral("top"));
    const QVariant width = map.value(QStringLiteral("width"));
    const QVariant height = map.value(QStringLiteral("height"));
    if (!isNumber(left) || !isNumber(top) || !isNumber(width) || !isNumber(height)) continue;
    if (width.toDouble() <= 0 || height.toDouble() <= 0) continue;
    rects.emplace_back(QPointF(left.toDouble(), top.toDouble()),
                       QPointF(left.toDouble() + width.toDouble(), top.toDouble() + height.toDouble()));
  }
  return rects;
}

PopupPlacement::PopupPlacement(QWidget* window, std::shared_ptr<WindowPositionStore> store, Displays displays,
                               QObject* parent)
    : QObject(parent), window_(window), store_(std::move(store)), displays_(std::move(displays)) {
  // A caller can supply its own displays; otherwise the system's are queried afresh for each
  // placement, so screens plugged in or removed since are noticed.
  if (!displays_) displays_ = &systemDisplayLayout;
  suppressTimer_ = new QTimer(this);
  suppressTimer_->setSingleShot(true);
  connect(suppressTimer_, &QTimer::timeout, this, [this] { suppress_ = false; });
  if (window_) window_->installEventFilter(this);
}

PopupPlacement::~PopupPlacement() {
  if (window_) window_->removeEventFilter(this);
}

bool PopupPlacement::isOnScreen(double x, double y, const DisplayLayout& layout) const {
  // Displays that cannot be listed put every position on screen.
  if (!layout.all) return true;
  for (const DisplayInfo& display : *layout.all) {
    const QRectF area = areaOf(display);
    // The whole window must fit within one display's visible area, edges included: x may equal the
    // right edge minus kWidth but no more. A window straddling two displays counts as off screen.
    if (x >= area.left() && x + WindowGeometryService::kWidth <= area.right() && y >= area.top() &&
        y + WindowGeometryService::kHeight <= area.bottom()) {
      return true;
    }
  }
  return false;
}

// Returns none only when the saved position is unusable and there is no primary display; the
// window is then left where it is.
std::optional<QPointF> PopupPlacement::placementFor(const std::optional<WindowPosition>& saved,
                                                    const std::vector<QRectF>& avoidRects) const {
  const DisplayLayout layout = displays_();
  std::optional<QPointF> position;
  if (saved && isOnScreen(saved->x, saved->y, layout)) {
    position = QPointF(saved->x, saved->y);
  } else if (layout.primary) {
    position = WindowGeometryService::bottomRightPosition(areaOf(*layout.primary));
  }
  if (!position || avoidRects.empty()) return position;
  if (!layout.primary) return position;
  QRectF area = areaOf(*layout.primary);
  // The overlap is resolved within the display chosen for the window, which need not be the
  // primary one. The primary area serves as the default and is used alone when displays cannot be
  // listed.
  if (layout.all) {
    std::vector<QRectF> areas;
    for (const DisplayInfo& display : *layout.all) areas.push_back(areaOf(display));
    area = WindowGeometryService::chooseDisplayForWindow(
        areas, area, QRectF(*position, QSizeF(WindowGeometryService::kWidth, WindowGeometryService::kHeight)));
  }
  return WindowGeometryService::avoidOverlaps(avoidRects, *position, area);
}

// The rectangles are taken by value because the coroutine may suspend before using them, when a
// caller's reference could already be dangling.
QCoro::Task<void> PopupPlacement::restoreSavedPosition(std::vector<QRectF> avoidRects) {
  QPointer<PopupPlacement> self(this);
  try {
    std::optional<WindowPosition> saved;
    if (store_) saved = co_await store_->read();
    // Both this object and the window may have gone while the read was suspended, so members are
    // touched only after this check.
    if (!self || !window_) co_return;
    const std::optional<QPointF> position = placementFor(saved, avoidRects);
    if (!position) co_return;
    // Must be set before move(), which can deliver the Move event before it returns.
    suppress_ = true;
    window_->move(position->toPoint());
    // If the window already stands at that point, no Move event comes to clear the flag. The timer
    // then clears it, or the user's next move would go unsaved.
    suppressTimer_->start(kSelfMoveSuppression);
  } catch (...) {
    if (self) suppress_ = false;
  }
}

bool PopupPlacement::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and still reaches the window.
  if (watched == window_ && event->type() == QEvent::Move) onWindowMoved();
  return QObject::eventFilter(watched, event);
}

void PopupPlacement::onWindowMoved() {
  if (suppress_) {
    // One restore swallows one Move event; the next is saved.
    suppress_ = false;
    return;
  }
  if (!window_ || !store_) return;
  const QPoint position = window_->pos();
  // The lambda captures nothing and takes its values as parameters, since parameters are copied
  // into the coroutine's frame while captures would die with the temporary lambda. The write can
  // thus finish after this object is gone, and only the signal needs it alive.
  core::runDetached(
      [](QPointer<PopupPlacement> self, std::shared_ptr<WindowPositionStore> store, WindowPosition at) -> QCoro::Task<void> {
        try {
          co_await store->write(at);
        } catch (...) {
          // A failed save leaves the last one.
        }
        if (self) Q_EMIT self->positionSaved();
      }(QPointer<PopupPlacement>(this), store_, WindowPosition{double(position.x()), double(position.y())}),
      QStringLiteral("[FloatingCapture]"));
}

}  // namespace app::capture
