/*
 * Keeps the wrapped app widget, a dark barrier and an UpdateDialog stacked in one window, and
 * swaps between open and closed as the offer changes. The notifier's changed signal drives
 * follow(), which either calls close() or builds the dialog and locks the app below it. Closing
 * the gate takes four things that close() must undo together: the disabled child, the event filter
 * on qApp, the held system shortcuts and the visible barrier. Geometry is set by hand, since no
 * layout manages the three widgets. The record of an earlier install is read in a coroutine and
 * reaches the dialog later, if that dialog still exists.
 */
#include "widgets/dialogs/mandatory_update_gate.h"

#include "core/constants/app_constants.h"
#include "core/update/app_update_notifier.h"
#include "core/utils/detached_task.h"
#include "widgets/desktop/keyboard_service.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QAction>
#include <QtGui/QShortcut>
#include <QtGui/QWheelEvent>
#include <QtGui/QPainter>

#include <QCoro/QCoroTask>
#include <QtWidgets/QApplication>

#include <algorithm>

namespace app::core {

namespace {

// Black at 64 %.
constexpr int kBarrierAlpha = 163;
// Free space kept on each side of the dialog: a gate of 800 x 600 leaves it 752 x 552.
constexpr int kGateMargin = 24;

// Takes every press, wheel turn and drop meant for the app under it.
class GateBarrier final : public QWidget {
 public:
  explicit GateBarrier(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("update-gate-barrier"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Without this the barrier would get no drag events, and the refusals below would not run.
    setAcceptDrops(true);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, kBarrierAlpha));
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }
  void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }
  void dragEnterEvent(QDragEnterEvent* event) override { event->accept(); }
  void dragMoveEvent(QDragMoveEvent* event) override { event->ignore(); }
  void dropEvent(QDropEvent* event) override { event->ignore(); }
};

}  // namespace

// Asks AppConstants directly, while follow() asks services_.runningVersionKnown, which the creator
// of a gate may replace.
bool MandatoryUpdateGate::blocks(const std::optional<UpdateCheckResponse>& offer) {
  return mandatoryUpdateGateBlocks(offer, AppConstants::versionFromPackage());
}

// The barrier is created after the child is reparented, so it stacks above it. follow() comes last
// because it uses both widgets, and it is called directly because the signal reports only later
// changes, not an offer that is already there.
MandatoryUpdateGate::MandatoryUpdateGate(QWidget* child, MandatoryUpdateGateServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), child_(child) {
  setObjectName(QStringLiteral("mandatory-update-gate"));
  if (!services_.runningVersionKnown) services_.runningVersionKnown = [] { return AppConstants::versionFromPackage(); };
  child_->setParent(this);
  child_->show();
  barrier_ = new GateBarrier(this);
  if (services_.dialog.offers) connect(services_.dialog.offers, &AppUpdateNotifier::changed, this, &MandatoryUpdateGate::follow);
  follow();
}

// The hold is set through a static call and would outlast this gate, so it is given back here if
// the gate is destroyed while closed over the app.
MandatoryUpdateGate::~MandatoryUpdateGate() {
  if (holdsSystemShortcuts_) app::desktop::KeyboardService::setSystemShortcutsHeld(false);
}

// Safe to call repeatedly: an offer with the same key leaves the present dialog alone.
void MandatoryUpdateGate::follow() {
  const std::optional<UpdateCheckResponse> offer =
      services_.dialog.offers ? services_.dialog.offers->state() : std::optional<UpdateCheckResponse>();
  if (!mandatoryUpdateGateBlocks(offer, services_.runningVersionKnown())) {
    close();
    return;
  }
  // close() leaves reportedVersion_ as it is, so 2.0 offered, withdrawn and offered again is
  // recorded once, and a following 2.1 is recorded anew.
  if (offer->version != reportedVersion_) {
    reportedVersion_ = offer->version;
    QTimer::singleShot(0, this, [this, version = offer->version] {
      track(QStringLiteral("update_gate_shown"), {{QStringLiteral("version"), version}});
    });
  }
  const QString key = updateDialogKey(*offer, true);
  if (dialog_ && key == dialogKey_) return;
  // A changed offer gets a fresh dialog.
  if (dialog_) dialog_->deleteLater();
  dialogKey_ = key;

  UpdateDialogInputs inputs = UpdateDialogInputs::fromOffer(*offer, QLocale().name());
  inputs.isMandatory = true;
  // A copy, because services_.dialog is needed again for the next dialog. Any onAction the creator
  // put there is replaced.
  UpdateDialogServices dialogServices = services_.dialog;
  dialogServices.onAction = [this](const QString& action) {
    track(QStringLiteral("update_gate_action"), {{QStringLiteral("action"), action}});
  };
  dialog_ = new UpdateDialog(std::move(inputs), std::move(dialogServices), this);
  dialog_->setProperty("offerKey", key);
  // Shown inside the window, above the barrier, not as a window of its own.
  dialog_->setWindowFlags(Qt::Widget);
  // The dialog's own style sheet background, which a child widget draws only when asked.
  dialog_->setAttribute(Qt::WA_StyledBackground);
  dialog_->installEventFilter(this);
  connect(dialog_, &UpdateDialog::contentChanged, this, &MandatoryUpdateGate::placeDialog);

  // The app under the barrier takes neither the keyboard nor the mouse, nor the window's shortcuts,
  // nor the system-wide keys that would start work in it.
  child_->setEnabled(false);
  // Also reached when a changed offer replaces the dialog. Qt keeps one entry per filter object,
  // so the single removal in close() is enough.
  qApp->installEventFilter(this);
  app::desktop::KeyboardService::setSystemShortcutsHeld(true);
  holdsSystemShortcuts_ = true;
  barrier_->show();
  barrier_->raise();
  dialog_->show();
  dialog_->raise();
  placeDialog();
  if (services_.notApplied) runDetached(readNotApplied(dialog_, offer->version), QStringLiteral("[Updates]"));
}

// Also runs when nothing is closed, for example from the constructor, so each step must bear
// repetition; the flag keeps the gate from releasing a hold it never took. dialog_ is cleared at
// once, so isBlocking() is false before the deferred deletion happens.
void MandatoryUpdateGate::close() {
  if (dialog_) dialog_->deleteLater();
  dialog_ = nullptr;
  dialogKey_.clear();
  barrier_->hide();
  child_->setEnabled(true);
  qApp->removeEventFilter(this);
  if (holdsSystemShortcuts_) app::desktop::KeyboardService::setSystemShortcutsHeld(false);
  holdsSystemShortcuts_ = false;
}

// The dialog may be replaced or deleted during the wait, hence the QPointer. A record for another
// version counts as not applying and clears both notices.
QCoro::Task<void> MandatoryUpdateGate::readNotApplied(QPointer<UpdateDialog> dialog, QString version) {
  const std::optional<UpdateNotAppliedRecord> record = co_await services_.notApplied();
  if (!dialog) co_return;
  const bool applies = record && record->matchesOffer(version);
  dialog->setNotApplied(applies, applies && record->needsApplicationsFolder());
}

// In a gate of 800 x 600, a dialog that wants 500 x 300 gets just that, with its corner at 150,
// 150. heightForWidth() gives -1 when the height does not depend on the width, and then the size
// hint decides.
void MandatoryUpdateGate::placeDialog() {
  if (!dialog_) return;
  const QRect area = rect().adjusted(kGateMargin, kGateMargin, -kGateMargin, -kGateMargin);
  const QSize hint = dialog_->sizeHint().expandedTo(dialog_->minimumSizeHint());
  const int width = qBound(dialog_->minimumWidth(), hint.width(), qMin(dialog_->maximumWidth(), qMax(area.width(), 0)));
  const int height = qMin(dialog_->heightForWidth(width) > 0 ? dialog_->heightForWidth(width) : hint.height(),
                          qMax(area.height(), 0));
  QRect placed(0, 0, width, height);
  placed.moveCenter(rect().center());
  dialog_->setGeometry(placed);
}

// The barrier is resized even while hidden, because follow() shows it without setting its
// geometry.
void MandatoryUpdateGate::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  child_->setGeometry(rect());
  barrier_->setGeometry(rect());
  placeDialog();
}

// A shortcut is judged by its parent, an action by the objects it was added to, one inside the
// dialog being enough, and anything else by itself.
bool MandatoryUpdateGate::shortcutInsideDialog(const QObject* receiver) const {
  if (!dialog_) return false;
  const auto within = [this](const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget != nullptr && (widget == dialog_ || dialog_->isAncestorOf(widget));
  };
  if (const auto* shortcut = qobject_cast<const QShortcut*>(receiver)) return within(shortcut->parent());
  if (const auto* action = qobject_cast<const QAction*>(receiver)) {
    const QList<QObject*> owners = action->associatedObjects();
    return std::any_of(owners.begin(), owners.end(), within);
  }
  return within(receiver);
}

// Installed on qApp, this sees the events of every object in the application, so the test for the
// event type comes first. Returning true swallows the shortcut before its receiver gets it.
bool MandatoryUpdateGate::eventFilter(QObject* watched, QEvent* event) {
  // While the gate is closed only the dialog's own shortcuts act; the quit key is no shortcut and
  // still reaches the window.
  if (event->type() == QEvent::Shortcut && dialog_ && !shortcutInsideDialog(watched)) return true;
  if (watched == dialog_) {
    // The dialog's content changes with the state; it stays centred at its new size.
    if (event->type() == QEvent::LayoutRequest) QTimer::singleShot(0, this, &MandatoryUpdateGate::placeDialog);
  }
  return QWidget::eventFilter(watched, event);
}

void MandatoryUpdateGate::track(const QString& event, const QVariantMap& properties) const {
  if (!services_.track) return;
  try {
    services_.track(event, properties);
  } catch (...) {
    // Usage events never get in the user's way.
  }
}

}  // namespace app::core
