#pragma once

// The mixed batch import over the container: its probes, preset, library destination, folder
// chooser and source pickers, and the home screen's acceptance of the finished draft.

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::download_views {
class BatchUrlDraft;
}

namespace app::home {

class PlatformSignIn;

// Opens the window over `screen` with the remembered text (or `initialText` when given), keeps
// every edit in `draft`, and completes once the window has gone.
QCoro::Task<void> runMixedBatchImport(core::AppContainer& container, std::shared_ptr<QPointer<QWidget>> screen,
                                      std::shared_ptr<download_views::BatchUrlDraft> draft,
                                      std::shared_ptr<PlatformSignIn> signIn, QString initialText);

}  // namespace app::home
