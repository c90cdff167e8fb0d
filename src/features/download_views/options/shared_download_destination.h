#pragma once

// The download folder shared by the quick download sheet and the other places that ask for one
// (the Pelmor brand keeps it apart from the settings). Until the shared destination exists, the
// settings' download folder stands in: loading answers it, and committing a folder only checks
// that it can be written.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>

namespace app::download_views {

class SharedDownloadDestination {
 public:
  virtual ~SharedDownloadDestination() = default;

  // The folder new downloads go to.
  virtual QCoro::Task<core::Result<QString>> load() = 0;
  // Makes `folder` the shared destination; fails when it cannot be used.
  virtual QCoro::Task<core::Result<void>> commit(QString folder) = 0;
};

class SettingsDownloadDestination final : public SharedDownloadDestination {
 public:
  // `downloadFolder` reads the settings' folder when asked.
  explicit SettingsDownloadDestination(std::function<QString()> downloadFolder);

  // Fails for an empty folder text.
  QCoro::Task<core::Result<QString>> load() override;
  // Succeeds when the folder exists and a file can be created in it (checked off the UI thread).
  QCoro::Task<core::Result<void>> commit(QString folder) override;

  // The check itself: a directory in which a temporary file can be created and removed.
  static core::Result<void> checkWritableNow(const QString& folder);

 private:
  std::function<QString()> downloadFolder_;
};

}  // namespace app::download_views
