#pragma once

// The system folder chooser behind an interface, so that checks can stand in for it.

#include "core/errors/result.h"

#include <QtCore/QString>

class QWidget;

namespace app::controls {

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder, or an empty text when the user cancelled. An empty `start` lets the
  // chooser pick its own folder.
  virtual QCoro::Task<core::Result<QString>> chooseFolder(QWidget* context, QString title, QString start) = 0;
};

// QFileDialog's folder chooser.
class SystemFolderChooser final : public FolderChooser {
 public:
  QCoro::Task<core::Result<QString>> chooseFolder(QWidget* context, QString title, QString start) override;
};

}  // namespace app::controls
