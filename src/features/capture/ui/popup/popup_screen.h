#pragma once

// The capture popup's one screen: header with its menu, the countdown bar, the preview of the
// selected item with the queue strip, the hand-off error line, and the action bar or, during a
// result, the result banner. Every decision it shows is the controller's.

#include "features/capture/ui/popup/popup_palette.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace app::capture {

class FloatingCaptureHomeState;

// Where the snooze menu of `menu` size opens for its button (global coordinates): above it, or
// below when the screen has no room above, moved inside `available` (none: as placed).
QPoint snoozeMenuPosition(const QRect& button, const QSize& menu, const QRect& available);

class FloatingCaptureHome final : public QWidget {
  Q_OBJECT

 public:
  FloatingCaptureHome(FloatingCaptureHomeState* state, PopupPalette palette, QWidget* parent = nullptr);
  ~FloatingCaptureHome() override;
  Q_DISABLE_COPY_MOVE(FloatingCaptureHome)

  // Rebuilds the parts that follow the state.
  void rebuild();
  // Whether the play button of a completed row shows only its icon at this width.
  static bool completedPlayIconOnly(const QFont& font, const QString& openFolderLabel, const QString& playLabel,
                                    double maxWidth);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildBody();
  QWidget* buildBottom();
  void onFocusChanged(QWidget* old, QWidget* now);
  // The strip's image of `url` on `thumb`, from the pictures already loaded or once it arrives; a
  // picture that fails, stalls or is too big leaves the placeholder.
  void showStripThumbnail(QToolButton* thumb, const QString& url);

  QPointer<FloatingCaptureHomeState> state_;
  PopupPalette palette_;
  QVBoxLayout* column_ = nullptr;
  QWidget* header_ = nullptr;
  // The language the header was built in.
  QString headerLocale_;
  QWidget* countdown_ = nullptr;
  QWidget* body_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QWidget* bottom_ = nullptr;
  // The strip's pictures by address, kept across rebuilds (as many as the queue holds).
  QHash<QString, QPixmap> stripThumbnails_;
};

}  // namespace app::capture
