#pragma once

// Turns a collection into the folder new downloads go to, and a folder the user picked back into
// the collection whose folder it is.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <optional>

namespace app::library {

class LibraryRepository;

struct LibraryDestination {
  // The folder that receives new downloads.
  QString path;
  // The collection whose folder `path` is; none for the Library Root and for folders no
  // collection owns.
  std::optional<QString> collectionId;

  bool operator==(const LibraryDestination&) const = default;
};

class LibraryDestinationResolver final {
 public:
  explicit LibraryDestinationResolver(LibraryRepository& repository) : repository_(repository) {}

  // No collection: the trimmed root itself.
  QCoro::Task<core::Result<LibraryDestination>> resolve(std::optional<QString> collectionId, QString root);
  // None for the root itself, for folders outside it and for blank input.
  QCoro::Task<std::optional<LibraryDestination>> resolvePickedFolder(QString path, QString root);
  // None for the root itself; fails when no collection's folder is `path`.
  QCoro::Task<core::Result<std::optional<QString>>> resolveCollectionIdForExactPath(QString path, QString root);

 private:
  LibraryRepository& repository_;
};

}  // namespace app::library
