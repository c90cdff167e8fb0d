#pragma once

// The workspace's commands on media files: open with the system, show in the file manager, open
// the folder, copy the path, relink a lost file, move files to another folder (by a list or by a
// drop on the tree), add them to a playlist, and import files or a folder from outside by copy or
// move. Each stops quietly when the screen goes while it waits.

#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace app::library {

class LibraryScreenState;
struct LibraryCommandPorts;

class LibraryMediaCommands final : public QObject {
  Q_OBJECT

 public:
  LibraryMediaCommands(LibraryScreenState& state, QWidget* screen, std::shared_ptr<const LibraryCommandPorts> ports);
  ~LibraryMediaCommands() override;

  // A command the screen state was asked for, over the loaded items with those ids (in list order).
  void run(const QString& command, const QStringList& mediaIds);

  QCoro::Task<void> openDownload(LibraryMediaItem item);
  QCoro::Task<void> showDownloadLocation(LibraryMediaItem item);
  QCoro::Task<void> openDownloadFolder(LibraryMediaItem item);
  QCoro::Task<void> copyDownloadPath(LibraryMediaItem item);
  // Whether the item now points at a file.
  QCoro::Task<bool> relinkDownload(LibraryMediaItem item);
  QCoro::Task<void> moveDownloads(QList<LibraryMediaItem> items);
  // None: the Library Root itself.
  QCoro::Task<void> moveItemsTo(QList<LibraryMediaItem> items, std::optional<QString> collectionId);
  // A drop on the tree: only when every dragged id is still on the loaded page.
  QCoro::Task<void> moveMediaIdsTo(QStringList mediaIds, std::optional<QString> collectionId);
  QCoro::Task<void> addDownloadsToPlaylist(QList<LibraryMediaItem> items);
  // None: the collection shown, else the Library Root.
  QCoro::Task<void> importMedia(bool folder, std::optional<QString> collectionId = std::nullopt);

  // The item's file inside its folder, or none (logged) when its name would leave the folder.
  static std::optional<QString> ownedDownloadPath(const LibraryMediaItem& item, const QString& action);

 Q_SIGNALS:
  void commandFinished(const QString& command);

 private:
  void finishing(const QString& command, QCoro::Task<void> task);
  void showOpenFileFailed(const LibraryMediaItem& item, const QString& detail);
  bool mounted() const;

  LibraryScreenState& state_;
  QPointer<QWidget> screen_;
  std::shared_ptr<const LibraryCommandPorts> ports_;
};

}  // namespace app::library
