#pragma once

// The values of the media library: collections (folders under the Library Root kept one to one
// with rows), the nodes of their ordered tree, a batch's request for a collection of its own, and
// one entry of a media listing.

#include "core/errors/exception.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::library {

struct LibraryCollection {
  // "col_" and a version-4 UUID; never changes.
  QString id;
  std::optional<QString> parentId;
  // As CollectionNamePolicy made it; also the folder's name on disk.
  QString name;
  QString nameKey;
  qint64 siblingPosition = 0;
  QDateTime createdAt;
  QDateTime updatedAt;

  bool operator==(const LibraryCollection&) const = default;
};

struct LibraryCollectionNode {
  LibraryCollection collection;
  QList<LibraryCollectionNode> children;

  bool operator==(const LibraryCollectionNode&) const = default;
};

// A collection a batch files into, under an id the batch chose before creating it.
struct LibraryProvisionalCollection {
  QString id;
  // As given; normalised when the collection is created.
  QString name;
  std::optional<QString> parentId;

  bool operator==(const LibraryProvisionalCollection&) const = default;
};

struct NormalizedCollectionName {
  QString displayName;
  QString key;

  bool operator==(const NormalizedCollectionName&) const = default;
};

enum class CollectionNameProblem { empty, tooLong, reserved, invalidCharacters, trailingSpaceOrPeriod };

// A name the policy refuses; malformed input like the tree's FormatException.
class CollectionNameException final : public core::Exception {
 public:
  CollectionNameException(QString message, CollectionNameProblem problem);

  const QString& message() const { return message_; }
  CollectionNameProblem problem() const { return problem_; }

  QString typeName() const override;
  // "CollectionNameException: <message>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
  CollectionNameProblem problem_;
};

// Stored availability texts of physical_assets.
namespace asset_availability {
inline constexpr char available[] = "available";
inline constexpr char missing[] = "missing";
inline constexpr char detached[] = "detached";
}  // namespace asset_availability

struct LibraryMediaItem {
  QString id;
  QString fileName;
  // The folder that holds the file.
  QString path;
  qint64 sizeBytes = 0;
  QString availability;
  QDateTime createdAt;
  QDateTime updatedAt;
  // Null for files that came in without a download (import, discovery).
  std::optional<downloads::DownloadEntity> download;

  bool operator==(const LibraryMediaItem&) const = default;

  // ".mp4" (lower case); empty when the only dot starts the name.
  QString fileExtension() const;
  bool isImage() const;
  bool isAudio() const;
  bool isAvailable() const;
  // The download's trimmed title when it has one, else the file name without its extension.
  QString displayTitle() const;
  std::optional<QString> formattedDuration() const;
  std::optional<QString> thumbnail() const;
};

// Declaration order is the order the screens offer them.
enum class LibrarySort { modifiedNewest, nameAscending, sizeLargest };
enum class LibraryMediaFilter { all, video, audio, image, available, missing };

}  // namespace app::library
