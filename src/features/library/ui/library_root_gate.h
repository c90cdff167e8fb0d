#pragma once

// The one interactive gate before anything is filed into the library: the post-download action
// must not move files out of it, the Library Root must be a confirmed folder (confirmed, or
// changed from the one confirmed before), and the settings' download folder must hold it. The
// questions come through LibraryRootGateDialogs, so that tests answer them; the windows' own
// dialogs are in library_root_gate_dialogs.h.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::settings {
enum class PostDownloadAction;
struct SettingsState;
}  // namespace app::settings

namespace app::library {

class LibraryProviders;

enum class LibraryRootAction { confirm, change };
enum class LibraryRootChangeMode { copy, useNewFolder };

class LibraryRootGateDialogs {
 public:
  virtual ~LibraryRootGateDialogs() = default;
  // Whether the user lets the library turn the moving post-download action off.
  virtual QCoro::Task<bool> askPostDownloadOrganization() = 0;
  // The root question for `candidate`; none when it was closed without an answer.
  virtual QCoro::Task<std::optional<LibraryRootAction>> askRoot(QString candidate) = 0;
  // Whether a root confirmed before is moved or left behind; none when dismissed.
  virtual QCoro::Task<std::optional<LibraryRootChangeMode>> askChangeMode() = 0;
  // A folder picked from `startFolder` on; an empty text when nothing was picked.
  virtual QCoro::Task<QString> pickFolder(QString startFolder) = 0;
  virtual void showMessage(QString message) = 0;
};

struct LibraryRootGate {
  LibraryProviders* library = nullptr;
  std::function<settings::SettingsState()> settings;
  std::function<QCoro::Task<bool>(settings::PostDownloadAction)> updatePostDownloadAction;
  std::function<QCoro::Task<bool>(QString)> updateDownloadPath;
  std::shared_ptr<LibraryRootGateDialogs> dialogs;
  // Whether the calling screen is still there; asked after every wait.
  std::function<bool()> mounted;
};

// True once the candidate (else the current Library Root) is the confirmed root and the download
// folder holds it; false when the user cancels, the screen goes or the folder is not stored.
QCoro::Task<bool> ensureLibraryRootConfirmed(LibraryRootGate gate, std::optional<QString> candidateRoot = std::nullopt);

}  // namespace app::library
