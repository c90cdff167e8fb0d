#include "widgets/dialogs/dialog_barrier.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QDialog>

namespace app::dialogs {

namespace {

constexpr char kBarrierName[] = "dialog-barrier";

class DialogBarrier final : public QWidget {
 public:
  DialogBarrier(QWidget* window, QDialog* dialog) : QWidget(window), dialog_(dialog), watchedDialog_(dialog) {
    setObjectName(QLatin1String(kBarrierName));
    setAttribute(Qt::WA_NoSystemBackground);
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
    dialog->installEventFilter(this);
    connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
    connect(dialog, &QObject::destroyed, this, &QObject::deleteLater);
    show();
    raise();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (dialog_ && dialog_->isVisible()) dialog_->reject();
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }
  void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }
  // Drags over the window are taken here and refused, so nothing underneath accepts a drop.
  void dragEnterEvent(QDragEnterEvent* event) override { event->accept(); }
  void dragMoveEvent(QDragMoveEvent* event) override { event->ignore(); }
  void dropEvent(QDropEvent* event) override { event->ignore(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    QWidget* window = parentWidget();
    if (watched == window) {
      switch (event->type()) {
        case QEvent::Resize:
          setGeometry(window->rect());
          break;
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
          // Whatever the window gains meanwhile stays under the barrier.
          QTimer::singleShot(0, this, [this] { raise(); });
          break;
        case QEvent::WindowActivate: {
          // As under a modal dialog, the window passes its activation on to the dialog.
          QPointer<QDialog> dialog = dialog_;
          QTimer::singleShot(0, this, [dialog] {
            if (!dialog || !dialog->isVisible()) return;
            dialog->raise();
            dialog->activateWindow();
          });
          break;
        }
        default: break;
      }
    } else if (watched == watchedDialog_ && event->type() == QEvent::ShortcutOverride) {
      // Taken by the dialog: its keys reach its own widgets as key presses, and no shortcut of
      // the window underneath fires.
      event->accept();
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  QPointer<QDialog> dialog_;
  // Compared only, never followed: events reach the filter also while the dialog is being
  // destroyed, when it is no longer a QDialog.
  const QObject* watchedDialog_;
};

}  // namespace

void openDismissible(QDialog* dialog) {
  if (dialog == nullptr) return;
  QWidget* window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  if (window == nullptr || !window->isVisible()) {
    dialog->open();
    return;
  }
  dialog->setModal(false);
  dialog->setWindowModality(Qt::NonModal);
  new DialogBarrier(window, dialog);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

QWidget* dialogBarrier(QWidget* window) {
  if (window == nullptr) return nullptr;
  for (QWidget* child : window->findChildren<QWidget*>(QLatin1String(kBarrierName), Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) return child;
  }
  return nullptr;
}

}  // namespace app::dialogs
