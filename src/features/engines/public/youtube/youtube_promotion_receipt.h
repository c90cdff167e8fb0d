#pragma once

// The journal of moving a finished YouTube download's files from its temporary directory into the
// output folder. It is written before the first file moves; when the application stops half-way,
// the next start finishes or verifies the move file by file from it. Nothing here ever overwrites
// or deletes a file in the output folder that it did not create itself.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace app::engines {

// One file to move.
struct YouTubePromotionEntry {
  QString sourceRelativePath;       // relative to the temporary directory
  QString destinationRelativePath;  // relative to the output folder
  qint64 bytes = 0;                 // exact size, at least 1
  bool isMain = false;              // the download's main output

  bool operator==(const YouTubePromotionEntry&) const = default;

  // {"sourceRelativePath", "destinationRelativePath", "bytes", "isMain"}, in this order.
  nlohmann::ordered_json toJson() const;
  // The entry of a JSON object with safe relative paths, an integer "bytes" of at least 1 and a
  // boolean "isMain"; nothing otherwise.
  static std::optional<YouTubePromotionEntry> tryFromJson(const nlohmann::ordered_json& value);
};

// What a finished promotion delivered.
struct YouTubePromotionResult {
  QString mainOutputPath;  // full path in the output folder
  qint64 bytes = 0;
  bool hlsVideoFallback = false;

  bool operator==(const YouTubePromotionResult&) const = default;
};

struct YouTubePromotionReceipt {
  static constexpr char kFileName[] = ".youtube-promotion-receipt.json";
  static constexpr char kStagingFileName[] = ".youtube-promotion-receipt.json.write";
  static constexpr int kSchemaVersion = 1;
  static constexpr qint64 kMaxFileBytes = 65'536;
  static constexpr int kMaxEntries = 256;

  qint64 operationId = 0;  // the download record's id
  QString tempDirectory;
  QString outputDirectory;
  QList<YouTubePromotionEntry> entries;  // in the order of the move
  bool usedHlsFallback = false;
  bool hlsVideoFallback = false;  // only together with usedHlsFallback

  bool operator==(const YouTubePromotionReceipt&) const = default;

  // {"schemaVersion", "operationId", "tempDirectory", "outputDirectory", "entries",
  // "usedHlsFallback", "hlsVideoFallback"}, in this order.
  nlohmann::ordered_json toJson() const;

  // Journals the promotion in `tempDirectory`. True when the directory now holds exactly this
  // receipt: a second call with the same arguments answers true without writing; a different,
  // damaged or unresolved receipt already there answers false and is left as it is.
  static QCoro::Task<bool> writeAtomic(QString tempDirectory, QList<YouTubePromotionEntry> entries,
                                       bool hlsVideoFallback, qint64 operationId, QString outputDirectory,
                                       bool usedHlsFallback);

  // The valid receipt of the directory, or nothing. A staging file left by an interrupted write
  // becomes the receipt; damaged or conflicting files give nothing and are never repaired.
  static QCoro::Task<std::optional<YouTubePromotionReceipt>> read(QString tempDirectory);

  // Gives the entry of `sourceRelativePath` in the stored receipt the new destination, before that
  // file moves (its journalled name was taken meanwhile). True when the stored receipt now says
  // so; false, with the receipt unchanged, when there is no valid receipt, no such entry, or the
  // result would not be valid. An interrupted rewrite leaves the earlier receipt in place.
  static QCoro::Task<bool> redirectAtomic(QString tempDirectory, QString sourceRelativePath,
                                          QString destinationRelativePath);

  // Whether the receipt file or its staging file exists; false on a file-system error.
  static QCoro::Task<bool> hasReceipt(QString tempDirectory);

  // Finishes an interrupted promotion of the download `operationId` into `outputDirectory` and
  // answers what it delivered; nothing when the receipt does not belong to that download and those
  // folders, or when any file is not what the receipt says. A file already in the output folder
  // counts as moved only when nothing of the download is left to compare with, or when it is the
  // same file or has the same content as the source still in the temporary directory. Each copy
  // is written under ".youtube-promotion-<operationId>-<entry index>.part" beside its destination
  // and takes the final name only when complete; such leftovers of an interrupted run are removed.
  static QCoro::Task<std::optional<YouTubePromotionResult>> reconcile(QString tempDirectory, qint64 operationId,
                                                                      QString outputDirectory);

  // Not empty, not absolute, no NUL character, and after normalisation neither "." nor ".." nor
  // beginning with "../".
  static bool _isSafeRelativePath(const QString& path);
};

}  // namespace app::engines
