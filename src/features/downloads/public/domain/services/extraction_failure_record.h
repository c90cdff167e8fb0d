#pragma once

// The history row that stands for a failed link analysis: a failed download with no file behind
// it, named after the link's host with ".url". It is recognised by its shape, so that nothing that
// deletes it ever touches the disk (a real "<host>.url" of the user's may lie in the folder).

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct DownloadEntity;

struct ExtractionFailureRecord final {
  ExtractionFailureRecord() = delete;

  // The default origin of the video platform's thumbnail images.
  static constexpr char kThumbnailOrigin[] = "https://i.ytimg.com";

  // "<host>.url" with every character outside A-Z, a-z, 0-9, ".", "_" and "-" as "_";
  // "unsupported-link.url" for a link without a host.
  static QString fileNameFor(const QString& link);
  // The title of a record whose analysis gave none: the link's last path segment, decoded and
  // without its query ("clip 1.mp4" for ".../media/clip%201.mp4?t=3"); the host for a link without
  // a path, and the file name's stem for one without a host.
  static QString fallbackTitleFor(const QString& link);
  // "<origin>/vi/<id>/hqdefault.jpg" for a link with a YouTube video id; none otherwise.
  static std::optional<QString> fallbackThumbnail(const QString& link,
                                                  const QString& origin = QString::fromLatin1(kThumbnailOrigin));
  // Trimmed; none for an absent or blank text.
  static std::optional<QString> normalizedText(const std::optional<QString>& text);
  // A failed row with no transfer behind it, named as a record of its own link names it.
  static bool isRecord(const DownloadEntity& row);
  // isRecord, and its link is `link` (both normalise to the same non-empty text).
  static bool isRecordOf(const DownloadEntity& row, const QString& link);
};

}  // namespace app::downloads
