#pragma once

// Waiting for a dialog's answer in a coroutine: its result, or rejected when the dialog is
// destroyed without one (its parent went first).

#include "core/utils/task_forward.h"

#include <QtCore/QObject>

class QDialog;

namespace app::browser {

class DialogAnswer final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Only the first answer counts: a dialog that finishes and is then destroyed answers once.
  void give(int result) {
    if (given_) return;
    given_ = true;
    Q_EMIT answered(result);
  }

 Q_SIGNALS:
  void answered(int result);

 private:
  bool given_ = false;
};

QCoro::Task<int> awaitDialogAnswer(QDialog* dialog);

}  // namespace app::browser
