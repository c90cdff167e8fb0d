#pragma once

// Where the capture popup sits: where the user last dragged it, when that still lies wholly on a
// display, else the bottom right of the primary display; then clear of the rectangles the main
// window asks it not to cover (the picture-in-picture window). The user's moves are saved; the
// popup's own move is not. Under native Wayland the compositor places windows and this has no
// effect; X11 and XWayland honour it.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QWidget;

namespace app::preferences {
class PreferenceStore;
}

namespace app::capture {

inline constexpr char kWindowPositionKey[] = "floating_capture.window_position.v1";

struct WindowPosition {
  double x = 0;
  double y = 0;
  bool operator==(const WindowPosition&) const = default;
  QString toJsonText() const;
  // None unless both are numbers.
  static std::optional<WindowPosition> fromJson(const QVariantMap& map);
  // "WindowPosition(x: 1, y: 2)".
  QString toString() const;
};

class WindowPositionStore {
 public:
  virtual ~WindowPositionStore() = default;
  virtual QCoro::Task<std::optional<WindowPosition>> read() = 0;
  virtual QCoro::Task<void> write(WindowPosition position) = 0;
};

class SharedPreferencesWindowPositionStore final : public WindowPositionStore {
 public:
  explicit SharedPreferencesWindowPositionStore(std::shared_ptr<preferences::PreferenceStore> preferences);
  QCoro::Task<std::optional<WindowPosition>> read() override;
  QCoro::Task<void> write(WindowPosition position) override;
  static std::optional<WindowPosition> decode(const std::optional<QString>& text);

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

struct DisplayInfo {
  QSizeF size;
  std::optional<QPointF> visiblePosition;
  std::optional<QSizeF> visibleSize;
};

// The displays as the screen service reports them; none where it cannot tell.
struct DisplayLayout {
  std::optional<DisplayInfo> primary;
  std::optional<std::vector<DisplayInfo>> all;
};

// The screens of this session: geometry and available geometry of each QScreen.
DisplayLayout systemDisplayLayout();

// Rectangles from {"left", "top", "width", "height"} maps; elements that are not whole rectangles
// with a size are skipped, a value that is not a list is nothing.
std::vector<QRectF> parseAvoidRects(const QVariant& value);

class PopupPlacement final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSelfMoveSuppression{500};
  using Displays = std::function<DisplayLayout()>;

  // Watches the window's moves. The store is shared with nothing else.
  PopupPlacement(QWidget* window, std::shared_ptr<WindowPositionStore> store, Displays displays = {},
                 QObject* parent = nullptr);
  ~PopupPlacement() override;
  Q_DISABLE_COPY_MOVE(PopupPlacement)

  // Places the window; never fails. Completes once the window has been moved (or left alone).
  QCoro::Task<void> restoreSavedPosition(std::vector<QRectF> avoidRects);
  // The position the rules give, without moving anything; none without a primary display.
  std::optional<QPointF> placementFor(const std::optional<WindowPosition>& saved,
                                      const std::vector<QRectF>& avoidRects) const;
  bool suppressingMoves() const { return suppress_; }

 Q_SIGNALS:
  // After a user's move was written (or failed to be).
  void positionSaved();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool isOnScreen(double x, double y, const DisplayLayout& layout) const;
  void onWindowMoved();

  QPointer<QWidget> window_;
  std::shared_ptr<WindowPositionStore> store_;
  Displays displays_;
  QTimer* suppressTimer_ = nullptr;
  bool suppress_ = false;
};

}  // namespace app::capture
