#pragma once

// Opening a downloaded file with the desktop's application for its type, after asking the
// desktop's own association rules whether it has one at all, so that a type nobody opens is
// answered in words instead of a launch that silently does nothing.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::desktop {

// The desktop entries (ids such as "org.example.Player.desktop") that open one of the MIME types,
// by the XDG association rules: the defaults and added associations of the mimeapps.list files
// (the user's configuration first, then the system's, then the data folders'), the older
// defaults.list, then the entries that claim a type themselves. Associations a list removes are
// left out, and only installed entries count: an application, not hidden, whose program exists.
// Reads the folders the XDG variables name at each call; blocking, so callers run it off the UI
// thread.
QStringList desktopHandlersFor(const QStringList& mimeTypes);

enum class FileOpenOutcome { opened, noHandler, fileMissing, launchFailed };

struct FileOpenResult {
  FileOpenOutcome outcome = FileOpenOutcome::launchFailed;
  QString mimeType;
  // What a message calls the type: the file's extension in capitals ("MP4"), else the type's
  // description.
  QString typeName;
  bool operator==(const FileOpenResult&) const = default;
};

class SystemFileOpener final {
 public:
  SystemFileOpener() = delete;

  // The file's type, the types it is a kind of, and its aliases: what a handler may be set up for.
  static QStringList mimeTypesOf(const QString& path);
  static QString typeNameOf(const QString& path);

  // Opens the file with the application the desktop has for its type: QDesktopServices first,
  // the desktop portal's OpenURI when that could start nothing. `noHandler` without trying when
  // the desktop has no application for the type.
  static QCoro::Task<FileOpenResult> openFile(QString path);
};

}  // namespace app::desktop
