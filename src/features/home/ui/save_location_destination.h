#pragma once

// Where the library brand files its downloads, as the header's save-location control shows and
// changes it: the control opens the choice anchored to itself and shows the label of what was
// chosen. The application supplies it; without one the control edits the preset's own folder.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

class QWidget;

namespace app::home {

class SaveLocationDestination : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Asks for a destination anchored to `anchor` and applies the answer.
  virtual QCoro::Task<void> choose(QWidget* anchor) = 0;
  // What the control shows while the preset has no folder of its own; none: the folder's name.
  virtual std::optional<QString> label() const = 0;

 Q_SIGNALS:
  // The label may read differently now.
  void changed();
};

}  // namespace app::home
