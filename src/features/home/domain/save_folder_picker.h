#pragma once

// The system folder chooser for the places where the user picks where downloads go, made robust
// against folders that vanished: a missing start folder never reaches the chooser (it is dropped,
// recreated or replaced by the default folder, asking the user where that matters), and a chooser
// that still reports a missing path gets exactly one more attempt.

#include "core/errors/result.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::home {

// The answers of the missing save folder question.
enum class MissingSaveFolderChoice { recreate, useDefault, cancel };

enum class FileSystemEntityType { notFound, file, directory, link, other };

class SaveFolderPicker final {
 public:
  // An empty text stands for "no folder": a chooser opened without a start folder, or cancelled.
  using PickFolder = std::function<QCoro::Task<core::Result<QString>>(QString initialDirectory)>;

  // What the picker uses of the outside world besides creating folders.
  struct Operations {
    std::function<QCoro::Task<core::Result<QString>>()> resolveDefaultFolder;
    PickFolder pickFolder;
    // Nothing when the question was dismissed.
    std::function<QCoro::Task<std::optional<MissingSaveFolderChoice>>(QString path)> confirmMissingFolder;
    // Whether the caller's view is still shown; checked after every wait.
    std::function<bool()> isActive = [] { return true; };
    std::function<QCoro::Task<core::Result<FileSystemEntityType>>(QString path)> entityTypeOf =
        &SaveFolderPicker::fileSystemEntityType;
    // A start folder the user asked for could not be prepared; the default folder is used.
    std::function<void(const core::ExceptionPtr&)> onPrepareFailed = [](const core::ExceptionPtr&) {};
  };

  explicit SaveFolderPicker(Operations operations);

  // The chosen folder, or an empty text when nothing was chosen (cancelled, or the caller's view
  // went away). Fails when the default folder is unusable or the chooser fails for good.
  QCoro::Task<core::Result<QString>> choose(QString initialFolder) const;

  // Opens `pick` at the start folder only when that folder exists; a missing-path failure with a
  // start folder is retried once without one.
  static QCoro::Task<core::Result<QString>> openAtExistingFolder(QString initialDirectory, PickFolder pick);

  // A file-system failure with ENOENT or ENOTDIR, or any other failure whose text carries the
  // path-not-found codes 0x80070002 or 0x80070003.
  static bool isMissingPathError(const core::ExceptionPtr& error);

  // Follows links; a link whose target is missing reads as `link`, not as `notFound`, so that it
  // is never offered for recreation. ENOENT and ENOTDIR read as `notFound`.
  static QCoro::Task<core::Result<FileSystemEntityType>> fileSystemEntityType(QString path);

 private:
  class Run;

  Operations operations_;
};

}  // namespace app::home
