#pragma once

// Where studio jobs write: the folder the user chose (stored under "studio.output_dir"), by
// default "<brand word> Studio" in the Downloads folder or, without one, the documents folder; and
// the output name typed for the next job.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::studio {

inline constexpr char kStudioOutputDirKey[] = "studio.output_dir";

class StudioOutputDirNotifier final : public QObject {
  Q_OBJECT

 public:
  // A platform folder; an empty text or a failure when there is none.
  using FolderLookup = std::function<core::Result<QString>()>;
  struct Platform {
    FolderLookup downloads;
    FolderLookup documents;
    // "Tarnu", "Brantiko", "DORVK", "Pelmor".
    QString brandWord;
  };

  // Reads the stored folder; when none is stored, works out the default and stores it.
  StudioOutputDirNotifier(std::shared_ptr<preferences::PreferenceStore> store, Platform platform, QObject* parent = nullptr);
  ~StudioOutputDirNotifier() override;

  // None until known (and when no platform folder exists). An empty text is a stored choice
  // meaning beside the source.
  const std::optional<QString>& value() const { return value_; }
  // Takes the folder as given and stores it; false when the store refused it (the folder then
  // holds until the application quits).
  QCoro::Task<bool> setDir(QString dir);
  // The default's folder name: the brand word followed by " Studio".
  static QString folderName(const QString& brandWord);
  // The Downloads folder the user's XDG folders name ("user-dirs.dirs" under the config home), or
  // an empty text when none is configured or it is the home folder itself (the folder turned off).
  static core::Result<QString> xdgDownloadsFolder();
  // The documents folder of the platform.
  static core::Result<QString> documentsFolder();

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> initDefault();

  std::shared_ptr<preferences::PreferenceStore> store_;
  Platform platform_;
  std::optional<QString> value_;
  // A choice of the user wins over a default that is still being stored.
  bool chosen_ = false;
};

// The output name typed for the next job; empty at first and emptied when another file loads.
class StudioOutputNameNotifier final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const QString& value() const { return value_; }
  void set(QString name);

 Q_SIGNALS:
  void changed();

 private:
  QString value_;
};

// How the output row names a folder: one line, with the controls of bidi text and line breaks
// shown as nothing and spaces; the stored text itself is left as it is.
QString displayFolderText(const QString& folder);
// The folder's last path component ("/data/Tarnu Studio/" gives "Tarnu Studio"); the root names itself.
QString folderNameText(const QString& folder);

}  // namespace app::studio
