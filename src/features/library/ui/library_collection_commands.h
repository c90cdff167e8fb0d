#pragma once

// The workspace's commands on folders of the Library Root: create, rename, move, reorder among
// siblings, delete with a choice of what happens to the contents, recreate a missing folder, open
// it in the file manager and make a playlist of its playable files. They answer the folder
// commands the pane, the contents and the banner ask the screen state for; each stops quietly
// when the screen goes while it waits.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::library {

class LibraryScreenState;
struct LibraryCommandPorts;

class LibraryCollectionCommands final : public QObject {
  Q_OBJECT

 public:
  // A child of `screen`, the context of its dialogs and messages.
  LibraryCollectionCommands(LibraryScreenState& state, QWidget* screen, std::shared_ptr<const LibraryCommandPorts> ports);
  ~LibraryCollectionCommands() override;

  // Runs a command the screen state was asked for; "files" is the media commands' own.
  void run(const QString& command, const QString& collectionId);

  // No parent: the collection shown, else the top level.
  QCoro::Task<void> createCollection(std::optional<QString> parentId = std::nullopt);
  QCoro::Task<void> renameCollection(LibraryCollection collection);
  QCoro::Task<void> moveCollection(LibraryCollection collection);
  QCoro::Task<void> reorderCollection(LibraryCollection collection, int delta);
  QCoro::Task<void> deleteCollection(LibraryCollection collection);
  QCoro::Task<void> recreateCollectionDirectory(QString collectionId);
  QCoro::Task<void> openCollectionFolder(LibraryCollection collection);
  QCoro::Task<void> createPlaylistFromCollection(LibraryCollection collection);

 Q_SIGNALS:
  // After every command, however it ended (for the views that follow and for tests).
  void commandFinished(const QString& command);
  void collectionDirectoryRecreated(const QString& collectionId);

 private:
  QCoro::Task<std::optional<LibraryCollection>> collectionNameDialog(
      QString titleKey, QString confirmKey, std::function<QCoro::Task<core::Result<LibraryCollection>>(QString)> submit,
      std::optional<QString> parentId, std::optional<QString> excludeCollectionId, QString initialValue);
  void showError(const QString& text);
  bool mounted() const;

  LibraryScreenState& state_;
  QPointer<QWidget> screen_;
  std::shared_ptr<const LibraryCommandPorts> ports_;
};

}  // namespace app::library
