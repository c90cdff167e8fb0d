#pragma once

// Links and link-list files dropped anywhere on the main window: the drag-hover flag, the
// hand-off of a finished drop to the home screen (one link starts at once, anything else opens
// the batch import), and the drop target that feeds both from the window's drag events.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace app::navigation {

// What a drop may do to the rest of the window; the shell fills these in. All are needed but
// showToast and studioShown. A drop keeps its own copy of them until it ends.
struct DropActions {
  // Switches to the home destination.
  std::function<void()> navigateToHome;
  // Whether the home screen is there now.
  std::function<bool()> hasHomeScreen;
  // Waits a few event-loop turns for the home screen after navigateToHome; false without one.
  std::function<QCoro::Task<bool>()> waitForHomeScreen;
  // The home screen's operations: put a link into the link field and start it; open the batch
  // import holding the given text.
  std::function<QCoro::Task<void>(QString url)> setUrlAndStart;
  std::function<QCoro::Task<void>(QString initialText)> showBatchImport;
  // A warning toast; without a duration it stays for its reading time. When left empty, the
  // handler shows an AppSnackBar warning on its window.
  std::function<void(const QString& message, std::optional<std::chrono::milliseconds> duration)> showToast;
  // The studio has a drop zone of its own: no overlay there, and no toast when nothing fit.
  std::function<bool()> studioShown;
};

// The warning about dropped items that could not be used stays this long.
inline constexpr std::chrono::milliseconds kDropUnusableToastDuration{6000};

class DropHandler final : public QObject {
  Q_OBJECT

 public:
  // `window`: any widget of the main window (toasts go there); a drop still running when the
  // handler or the window goes away stops at its next step.
  DropHandler(QWidget* window, DropActions actions, QObject* parent = nullptr);
  ~DropHandler() override;

  // The drag-hover flag: set while a drag is over the window.
  bool hovering() const { return hovering_; }
  // The drag-hover overlay shows while hovering, except on the studio.
  bool overlayShown() const;

  void dragEntered();
  void dragLeft();
  // A finished drop: clears the hover flag and hands the items off in the background;
  // dropFinished follows once the hand-off is made (or the drop was dropped).
  void dropped(const QMimeData& data);

  // The items of a drop: the lines of text/uri-list (file URLs become their local paths, other
  // links stay their link text), else the lines of text/plain; blank lines and comments left out.
  static QStringList pathTexts(const QMimeData& data);

  // One finished drop, as the dropped() hand-off runs it.
  QCoro::Task<void> handleDrop(QStringList pathTexts);

  // The warning toast about `count` unusable dropped items; nothing for 0.
  void warnDroppedItemsUnusable(int count);

 Q_SIGNALS:
  void hoveringChanged(bool hovering);
  void dropFinished();

 private:
  void setHovering(bool hovering);
  void warn(const QString& message, std::optional<std::chrono::milliseconds> duration = std::nullopt);

  QPointer<QWidget> window_;
  DropActions actions_;
  bool hovering_ = false;
};

// Makes a widget (the main window's root) and everything inside it take drags of links and text
// and passes them to the handler. Drops are always copies: a file manager must never be told to
// delete what it gave.
class DropTarget final : public QObject {
  Q_OBJECT

 public:
  // Owned by `target`.
  DropTarget(QWidget* target, DropHandler* handler);
  ~DropTarget() override;

  // Formats the window takes: text/uri-list and text/plain.
  static bool accepts(const QMimeData& data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> target_;
  QPointer<DropHandler> handler_;
};

}  // namespace app::navigation
