#pragma once

// The gate around the window's root. While a mandatory update is offered it closes over the app:
// the app stays in place under a dark barrier that takes every press and the keyboard, and the
// required-offer dialog above it starts the download by itself. Updating or quitting are the only
// ways on; a changed offer that is no longer mandatory opens the gate again.

#include "core/update/update_check_response.h"
#include "core/update/update_install_ack.h"
#include "core/utils/task_forward.h"
#include "widgets/dialogs/update_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

namespace app::core {

struct MandatoryUpdateGateServices {
  // The offer, the update, the website and the quit of the dialog; its onAction is the gate's.
  UpdateDialogServices dialog;
  // Whether the running version is known; AppConstants' answer when empty.
  std::function<bool()> runningVersionKnown;
  // Usage events ("update_gate_shown", "update_gate_action"); none: not recorded. Errors are ignored.
  std::function<void(const QString& event, const QVariantMap& properties)> track;
  // The record of an earlier install that did not apply; none: nothing is known of one.
  std::function<QCoro::Task<std::optional<UpdateNotAppliedRecord>>()> notApplied;
};

class MandatoryUpdateGate final : public QWidget {
  Q_OBJECT

 public:
  MandatoryUpdateGate(QWidget* child, MandatoryUpdateGateServices services, QWidget* parent = nullptr);
  ~MandatoryUpdateGate() override;
  Q_DISABLE_COPY_MOVE(MandatoryUpdateGate)

  // The running version is known and the offer is present, available and mandatory.
  static bool blocks(const std::optional<UpdateCheckResponse>& offer);

  QWidget* child() const { return child_; }
  bool isBlocking() const { return dialog_ != nullptr; }
  // The required-offer dialog while the gate blocks, else nullptr.
  UpdateDialog* dialog() const { return dialog_; }
  QWidget* barrier() const { return barrier_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void close();
  void placeDialog();
  void track(const QString& event, const QVariantMap& properties) const;
  // Whether a shortcut event for `receiver` belongs to the dialog's own keys.
  bool shortcutInsideDialog(const QObject* receiver) const;
  QCoro::Task<void> readNotApplied(QPointer<UpdateDialog> dialog, QString version);

  MandatoryUpdateGateServices services_;
  QWidget* child_ = nullptr;
  QWidget* barrier_ = nullptr;
  QPointer<UpdateDialog> dialog_;
  QString dialogKey_;
  std::optional<QString> reportedVersion_;
  // This gate holds the keyboard service's system-wide keys.
  bool holdsSystemShortcuts_ = false;
};

}  // namespace app::core
