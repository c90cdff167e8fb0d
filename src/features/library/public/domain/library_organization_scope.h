#pragma once

// Where a batch files its downloads: a collection (or one still to be created on first use), a
// folder outside the collections, and a user playlist each download joins. One scope is shared by
// every start of its batch (held as a std::shared_ptr); each start resolves the collection through
// it and hands the resolved values down with the download it creates.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
struct LibraryOrganizationScope;
}  // namespace app::downloads

namespace app::library {

class LibraryOrganizationScope final {
 public:
  struct Fields {
    std::optional<QString> collectionId;
    std::optional<QString> destinationPath;
    std::optional<LibraryProvisionalCollection> newCollection;
    std::optional<QString> userPlaylistId;
    std::optional<QString> newUserPlaylistId;
    std::optional<QString> newUserPlaylistTitle;
  };
  // Creates the requested collection and answers its id.
  using CreateCollection = std::function<QCoro::Task<core::Result<QString>>(LibraryProvisionalCollection)>;

  explicit LibraryOrganizationScope(Fields fields);
  ~LibraryOrganizationScope();
  LibraryOrganizationScope(const LibraryOrganizationScope&) = delete;
  LibraryOrganizationScope& operator=(const LibraryOrganizationScope&) = delete;

  static std::shared_ptr<LibraryOrganizationScope> make(Fields fields);

  // Set once the requested collection has been created.
  const std::optional<QString>& collectionId() const { return fields_.collectionId; }
  const std::optional<QString>& destinationPath() const { return fields_.destinationPath; }
  const std::optional<LibraryProvisionalCollection>& newCollection() const { return fields_.newCollection; }
  const std::optional<QString>& userPlaylistId() const { return fields_.userPlaylistId; }
  const std::optional<QString>& newUserPlaylistId() const { return fields_.newUserPlaylistId; }
  const std::optional<QString>& newUserPlaylistTitle() const { return fields_.newUserPlaylistTitle; }

  // The collection to file into: the known one; none without a request; else the requested one,
  // created once for the whole batch however many starts ask at the same time. A failed creation
  // fails every caller that waited for it, and the next call tries again.
  QCoro::Task<core::Result<std::optional<QString>>> resolveCollectionId(CreateCollection createCollection);

  // What a start hands to the download it creates, with the collection it resolved.
  downloads::LibraryOrganizationScope creationValues(std::optional<QString> resolvedCollectionId) const;
  // The same with the scope's own collection.
  downloads::LibraryOrganizationScope creationValues() const;

 private:
  struct Pending;

  Fields fields_;
  std::shared_ptr<Pending> pending_;
};

using LibraryOrganizationScopePtr = std::shared_ptr<LibraryOrganizationScope>;

}  // namespace app::library
