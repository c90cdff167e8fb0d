#include "widgets/controls/folder_chooser.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>

#include <QCoro/QCoroTask>

namespace app::controls {

QCoro::Task<core::Result<QString>> SystemFolderChooser::chooseFolder(QWidget* context, QString title, QString start) {
  // The chooser runs its own event loop; the context may be gone when it returns.
  QPointer<QWidget> owner(context);
  const QString chosen = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
  co_return core::Result<QString>::success(chosen);
}

}  // namespace app::controls
