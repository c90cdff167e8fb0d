/*
 * Moves finished files from a temporary directory to an output folder on the strength of a receipt
 * stored beforehand, so that an interrupted move can be taken up again. The receipt is written
 * under a staging name and then renamed; reading it back settles whatever an interrupted write
 * left. Reconciling copies each entry to a staging file beside its destination, publishes that
 * copy under the final name and deletes the source last. The state of the two paths on disk
 * therefore tells a later run how far an entry got. Writing, redirecting and reconciling run on a
 * worker thread, while reading and probing for a receipt run where they are called.
 */
#include "features/engines/public/youtube/youtube_promotion_receipt.h"
#include "core/utils/outside_json.h"

#include "core/files/fs_ops.h"
#include "core/files/publishing.h"
#include "core/logging/app_logger.h"
#include "features/engines/youtube/youtube_file_io.h"
#include "features/engines/youtube/youtube_json_fields.h"
#include "features/engines/public/youtube/youtube_recovery_receipt.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace app::engines {

namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

// Size of each of the two buffers in sameContent, so a comparison holds 2 MiB however large the
// files are.
constexpr qint64 kCopyChunkBytes = 1'048'576;

using youtube_files::readSome;
using youtube_files::readUpTo;
using youtube_json::integerMember;
using youtube_json::stringMember;

// Gives one spelling per path, for instance "a//b.mp4" and "a/b.mp4" both become "a/b.mp4", so
// that lookups and duplicate checks can compare plain text.
QString normalized(const QString& relativePath) { return QDir::cleanPath(relativePath); }

QString joined(const QString& directory, const QString& relativePath) {
  return QDir::cleanPath(directory + u'/' + normalized(relativePath));
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Whether two texts name the same folder: equal once made absolute and clean, or resolving to the
// same existing folder.
bool samePath(const QString& left, const QString& right) {
  // Two empty texts would compare equal below, so an unset folder is refused first.
  if (left.isEmpty() || right.isEmpty()) return false;
  if (QDir::cleanPath(QFileInfo(left).absoluteFilePath()) == QDir::cleanPath(QFileInfo(right).absoluteFilePath())) {
    return true;
  }
  // canonicalFilePath resolves links and is empty for a path that does not exist. Without the
  // emptiness test two different missing folders would count as the same one.
  const QString canonicalLeft = QFileInfo(left).canonicalFilePath();
  return !canonicalLeft.isEmpty() && canonicalLeft == QFileInfo(right).canonicalFilePath();
}

// Applied to a receipt before it is written, after it is read and after a redirect, so the same
// rules hold on disk and in memory. A receipt needs 1 to kMaxEntries entries, exactly one of them
// main, and no source or destination used twice.
bool isValid(const YouTubePromotionReceipt& receipt) {
  if (receipt.operationId < 0 || receipt.tempDirectory.isEmpty() || receipt.outputDirectory.isEmpty()) return false;
  if (receipt.entries.isEmpty() || receipt.entries.size() > YouTubePromotionReceipt::kMaxEntries) return false;
  // The video flag is a special case of the general one: it may not be set while usedHlsFallback
  // is false.
  if (receipt.hlsVideoFallback && !receipt.usedHlsFallback) return false;
  int mains = 0;
  QSet<QString> sources;
  QSet<QString> destinations;
  for (const YouTubePromotionEntry& entry : receipt.entries) {
    if (!YouTubePromotionReceipt::_isSafeRelativePath(entry.sourceRelativePath) ||
        !YouTubePromotionReceipt::_isSafeRelativePath(entry.destinationRelativePath) || entry.bytes < 1) {
      return false;
    }
    if (entry.isMain) ++mains;
    const QString source = normalized(entry.sourceRelativePath);
    const QString destination = normalized(entry.destinationRelativePath);
    // Paths are compared in their clean form, so two spellings of one file cannot slip in as two
    // entries. A shared destination would let one entry find the other's file in its place.
    if (sources.contains(source) || destinations.contains(destination)) return false;
    sources.insert(source);
    destinations.insert(destination);
  }
  return mains == 1;
}

// Writes one compact line. Keys keep the order in which toJson inserts them, so equal receipts
// give equal bytes. Invalid UTF-8 is replaced instead of making dump throw.
QByteArray encode(const YouTubePromotionReceipt& receipt) {
  return QByteArray::fromStdString(receipt.toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Both sides are encoded afresh, so the layout of a stored file does not matter, but the order of
// entries and the exact spelling of paths do: "/tmp/a" and "/tmp/a/" make two different receipts
// here, although samePath accepts them as one folder.
bool sameReceipt(const YouTubePromotionReceipt& left, const YouTubePromotionReceipt& right) {
  return encode(left) == encode(right);
}

// A missing key and a value of another type, such as 1 or "true", both give nothing, which lets
// callers tell an absent flag from a false one.
std::optional<bool> booleanOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

void syncDirectory(const QString& directory) { youtube_files::syncDirectory(encoded(directory).constData()); }

// Returns 0 or the errno value, so callers can tell an absent file (ENOENT) from one that cannot
// be inspected. A link is reported as the link itself, not as its target.
int lstatOf(const QString& path, struct stat& info) {
  return ::lstat(encoded(path).constData(), &info) == 0 ? 0 : errno;
}

// Reads one receipt file of `directory`; nothing unless it is a regular file of 1 to 65,536 bytes
// that decodes to a valid receipt of this directory.
std::optional<YouTubePromotionReceipt> readFile(const QString& directory, const QString& path) {
  const std::optional<QByteArray> bytes =
      youtube_files::readRegularFile(encoded(path).constData(), YouTubePromotionReceipt::kMaxFileBytes);
  if (!bytes) return std::nullopt;

  const Json json = core::readOutsideOrderedJson(core::outsideJsonText(*bytes));
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const std::optional<qint64> schemaVersion = integerMember(json, "schemaVersion");
  const std::optional<qint64> operationId = integerMember(json, "operationId");
  const std::optional<QString> tempDirectory = stringMember(json, "tempDirectory");
  const std::optional<QString> outputDirectory = stringMember(json, "outputDirectory");
  const std::optional<bool> usedHlsFallback = booleanOf(json, "usedHlsFallback");
  const std::optional<bool> hlsVideoFallback = booleanOf(json, "hlsVideoFallback");
  const auto entries = json.find("entries");
  // An empty optional is unequal to kSchemaVersion, so a missing version is refused along with a
  // different one. The samePath test ties the receipt to the directory it lies in: one copied over
  // from elsewhere is not accepted.
  if (schemaVersion != YouTubePromotionReceipt::kSchemaVersion || !operationId || *operationId < 0 ||
      !tempDirectory || !samePath(*tempDirectory, directory) || !outputDirectory || outputDirectory->isEmpty() ||
      entries == json.end() || !entries->is_array() || !usedHlsFallback || !hlsVideoFallback) {
    return std::nullopt;
  }
  YouTubePromotionReceipt receipt;
  receipt.operationId = *operationId;
  receipt.tempDirectory = *tempDirectory;
  receipt.outputDirectory = *outputDirectory;
  receipt.usedHlsFallback = *usedHlsFallback;
  receipt.hlsVideoFallback = *hlsVideoFallback;
  for (const Json& element : *entries) {
    std::optional<YouTubePromotionEntry> entry = YouTubePromotionEntry::tryFromJson(element);
    // One bad entry refuses the whole receipt. Skipping it would let a move end as complete with a
    // file left behind.
    if (!entry) return std::nullopt;
    receipt.entries.append(std::move(*entry));
  }
  // The checks above look at single fields; this adds the rules that span entries, such as one
  // main entry and no duplicates.
  if (!isValid(receipt)) return std::nullopt;
  return receipt;
}

// Settles the two possible files before answering. A receipt alone is returned, a staging file
// alone is renamed into place, and two equal ones lose the staging file. Two that differ, or one
// that cannot be read, give nothing. Reading can therefore change the directory.
std::optional<YouTubePromotionReceipt> readNow(const QString& directory) {
  const QString receiptPath = QDir(directory).filePath(QString::fromLatin1(YouTubePromotionReceipt::kFileName));
  const QString stagingPath =
      QDir(directory).filePath(QString::fromLatin1(YouTubePromotionReceipt::kStagingFileName));
  struct stat info {};
  const int receiptState = lstatOf(receiptPath, info);
  const int stagingState = lstatOf(stagingPath, info);
  // ENOENT alone counts as absent. With another error, such as EACCES, it is unknown whether a
  // file exists, so no conclusion is drawn from it.
  if ((receiptState != 0 && receiptState != ENOENT) || (stagingState != 0 && stagingState != ENOENT)) {
    return std::nullopt;
  }
  const bool hasReceiptFile = receiptState == 0;
  const bool hasStagingFile = stagingState == 0;

  std::optional<YouTubePromotionReceipt> receipt;
  if (hasReceiptFile) {
    receipt = readFile(directory, receiptPath);
    // A damaged receipt is never replaced by what the staging file says.
    if (!receipt) return std::nullopt;
  }
  // With neither file present, receipt is still empty here and the answer is nothing.
  if (!hasStagingFile) return receipt;

  std::optional<YouTubePromotionReceipt> staged = readFile(directory, stagingPath);
  if (!staged) return std::nullopt;
  if (!hasReceiptFile) {
    // The write was interrupted between flush and rename: finish it.
    if (core::FsOps::system().renameNoReplace(encoded(stagingPath), encoded(receiptPath)) == 0) {
      syncDirectory(directory);
      return staged;
    }
    // The rename also fails when a receipt has appeared under the final name since the check
    // above. That one is accepted if it says the same as the staged one.
    std::optional<YouTubePromotionReceipt> stored = readFile(directory, receiptPath);
    if (stored && sameReceipt(*stored, *staged)) return stored;
    return std::nullopt;
  }
  // Nothing shows which of two differing receipts holds, so neither is used and both stay on disk.
  if (!sameReceipt(*receipt, *staged)) return std::nullopt;
  ::unlink(encoded(stagingPath).constData());
  return receipt;
}

// Tells that a receipt or staging file exists, not that it is valid; a damaged one counts as well.
// Together with an empty answer from readNow this separates "none there" from "there but
// unusable".
bool hasReceiptNow(const QString& directory) {
  struct stat info {};
  const int receiptState = lstatOf(QDir(directory).filePath(QString::fromLatin1(YouTubePromotionReceipt::kFileName)), info);
  if (receiptState == 0) return true;
  const int stagingState =
      lstatOf(QDir(directory).filePath(QString::fromLatin1(YouTubePromotionReceipt::kStagingFileName)), info);
  return stagingState == 0;
}

// Repeating a call with the same receipt succeeds without writing again. A different receipt
// already in the directory is kept and the call answers false.
bool writeNow(const YouTubePromotionReceipt& receipt) {
  if (!isValid(receipt)) return false;
  const QByteArray text = encode(receipt);
  // readFile accepts at most this many bytes, so a longer receipt could be stored but not read
  // back.
  if (text.size() > YouTubePromotionReceipt::kMaxFileBytes) return false;

  const QString directory = receipt.tempDirectory;
  if (const std::optional<YouTubePromotionReceipt> existing = readNow(directory)) {
    return sameReceipt(*existing, receipt);
  }
  // readNow found nothing usable, yet a file exists: it is damaged or in conflict, and it must not
  // be overwritten.
  if (hasReceiptNow(directory)) return false;

  const QByteArray receiptPath = encoded(QDir(directory).filePath(QString::fromLatin1(YouTubePromotionReceipt::kFileName)));
  const QByteArray stagingPath =
      encoded(QDir(directory).filePath(QString::fromLatin1(YouTubePromotionReceipt::kStagingFileName)));
  if (!youtube_files::createFlushed(stagingPath.constData(), text)) return false;
  // The full text is in place under the staging name before this rename, so the final name does
  // not show a half-written receipt. The directory is synced afterwards because the rename itself
  // is a change to the directory.
  if (core::FsOps::system().renameNoReplace(stagingPath, receiptPath) == 0) {
    syncDirectory(directory);
    return true;
  }
  // readNow compares the leftover staging file with whatever holds the final name, and tries the
  // rename again if nothing does. Success then depends on the stored receipt being equal to this
  // one.
  const std::optional<YouTubePromotionReceipt> stored = readNow(directory);
  return stored && sameReceipt(*stored, receipt);
}

// Gives one entry, found by its source path, a new destination in the stored receipt. Without a
// readable receipt or a matching entry it answers false and writes nothing.
bool redirectNow(const QString& directory, const QString& sourceRelativePath, const QString& destinationRelativePath) {
  std::optional<YouTubePromotionReceipt> receipt = readNow(directory);
  if (!receipt) return false;
  const QString source = normalized(sourceRelativePath);
  const auto entry = std::find_if(receipt->entries.begin(), receipt->entries.end(), [&](const YouTubePromotionEntry& e) {
    return normalized(e.sourceRelativePath) == source;
  });
  if (entry == receipt->entries.end()) return false;
  // A repeated redirect ends here without rewriting the file.
  if (entry->destinationRelativePath == destinationRelativePath) return true;
  entry->destinationRelativePath = destinationRelativePath;
  // The new destination may be unsafe or already belong to another entry. With entries going to
  // "a.mp4" and "b.srt", redirecting the first to "b.srt" fails here, and the stored receipt keeps
  // its old text.
  if (!isValid(*receipt)) return false;
  const QByteArray text = encode(*receipt);
  if (text.size() > YouTubePromotionReceipt::kMaxFileBytes) return false;
  // Replaced whole under a temporary name of its own: the staging name of the first write would
  // meet the older receipt as a conflict and block the download's reconciliation.
  return youtube_files::replaceAtomically(QDir(directory).filePath(QString::fromLatin1(YouTubePromotionReceipt::kFileName)),
                                          text);
}

// Whether two regular files of equal size are the same file or hold the same bytes.
bool sameContent(const QString& left, const QString& right) {
  // O_NOFOLLOW makes the open fail on a link, so a link at either path counts as different
  // content.
  const int a = ::open(encoded(left).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (a < 0) return false;
  const int b = ::open(encoded(right).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (b < 0) {
    ::close(a);
    return false;
  }
  struct stat infoA {};
  struct stat infoB {};
  bool same = ::fstat(a, &infoA) == 0 && ::fstat(b, &infoB) == 0 && S_ISREG(infoA.st_mode) &&
              S_ISREG(infoB.st_mode) && infoA.st_size == infoB.st_size;
  // Equal device and inode numbers mean one file under two names, for example hard links, and
  // there is nothing to read.
  if (same && !(infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino)) {
    std::vector<char> bufferA(static_cast<std::size_t>(kCopyChunkBytes));
    std::vector<char> bufferB(static_cast<std::size_t>(kCopyChunkBytes));
    while (same) {
      const ssize_t n = readSome(a, bufferA.data(), bufferA.size());
      if (n < 0) {
        same = false;
        break;
      }
      if (n == 0) break;
      // The second file is asked for as many bytes as the first one gave, which keeps both
      // positions level even after a short read. With full reads, 2,500,000 bytes are compared as
      // 1,048,576, 1,048,576 and 402,848. A shorter answer counts as a difference.
      const ssize_t got = readUpTo(b, bufferB.data(), static_cast<std::size_t>(n));
      same = got == n && std::equal(bufferA.begin(), bufferA.begin() + n, bufferB.begin());
    }
  }
  ::close(a);
  ::close(b);
  return same;
}

// Where the copy of entry `entryIndex` is written before it takes its final name: beside the
// destination, named after the download and the entry, so that a later start knows exactly which
// leftovers are its own.
QString promotionStagingPath(const QString& destination, qint64 operationId, int entryIndex) {
  // With destination /out/clip.mp4, operation 42 and index 1 this gives
  // /out/.youtube-promotion-42-1.part. The index is the position in the receipt, so entries have
  // to keep their order between runs.
  return QDir(QFileInfo(destination).absolutePath())
      .filePath(u".youtube-promotion-"_s + QString::number(operationId) + u'-' + QString::number(entryIndex) +
                u".part"_s);
}

// Removes a copy that an interrupted run left under a staging name; anything but a file or a link
// under that name is left alone.
void removePromotionStaging(const QString& staging) {
  struct stat info {};
  if (lstatOf(staging, info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) return;
  ::unlink(encoded(staging).constData());
}

// Streams `source` into a new file `staging`, flushed to disk, and answers whether it holds exactly
// `expectedBytes`; on failure nothing stays under `staging`.
bool copyToPromotionStaging(const QString& staging, qint64 expectedBytes, const QString& source) {
  const QByteArray target = encoded(staging);
  const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // O_EXCL refuses a name that is taken. The return comes before the cleanup below, because a file
  // that was already there was not made here and is not this call's to delete.
  if (out < 0) return false;
  bool ok = true;
  const int in = ::open(encoded(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) ok = false;
  if (ok) {
    ok = youtube_files::copyAll(in, out) == 0;
    ::close(in);
  }
  ok = ok && ::fsync(out) == 0;
  struct stat info {};
  // The size is compared with the receipt and not with the source as it is now, so a source that
  // changed after it was recorded is refused.
  ok = ok && ::fstat(out, &info) == 0 && info.st_size == expectedBytes;
  // close stands first in the expression so that it runs even after an earlier failure; its own
  // error also fails the copy.
  ok = ::close(out) == 0 && ok;
  if (!ok) ::unlink(target.constData());
  return ok;
}

// Carries the reason for a failure from the worker back to reconcile, which logs it. On success
// failure stays empty.
struct Reconciled {
  std::optional<YouTubePromotionResult> result;
  QString failure;  // why there is no result
};

Reconciled failed(QString why) { return Reconciled{std::nullopt, std::move(why)}; }

// Decides about each entry from what is on disk. Destination missing: copy, publish, delete the
// source. Both present: delete the source if the contents match. Source gone: the entry is done. A
// failure stops the run without undoing earlier entries, which the next run finds done. The
// receipt file itself is not removed here.
Reconciled reconcileNow(const QString& tempDirectory, qint64 operationId, const QString& outputDirectory) {
  const std::optional<YouTubePromotionReceipt> receipt = readNow(tempDirectory);
  if (!receipt) return failed(u"no valid receipt"_s);
  if (receipt->operationId != operationId) return failed(u"receipt of another download"_s);
  if (!samePath(receipt->tempDirectory, tempDirectory)) return failed(u"receipt of another temporary directory"_s);
  if (!samePath(receipt->outputDirectory, outputDirectory)) return failed(u"receipt of another output folder"_s);

  // The main entry is settled before a file is touched; its path and size are what the final check
  // and the result use.
  std::optional<YouTubePromotionEntry> main;
  for (const YouTubePromotionEntry& entry : receipt->entries) {
    if (!entry.isMain) continue;
    if (main) return failed(u"more than one main entry"_s);
    main = entry;
  }
  if (!main) return failed(u"no main entry"_s);

  // Copies of an interrupted run never reached their final names; they are started over.
  for (int index = 0; index < receipt->entries.size(); ++index) {
    const QString destination = joined(outputDirectory, receipt->entries[index].destinationRelativePath);
    // promotionStagingPath makes the folder absolute, so this is the same name the copy step below
    // uses, even when outputDirectory is relative.
    removePromotionStaging(promotionStagingPath(destination, operationId, index));
  }

  for (int index = 0; index < receipt->entries.size(); ++index) {
    const YouTubePromotionEntry& entry = receipt->entries[index];
    const QString source = joined(tempDirectory, entry.sourceRelativePath);
    const QString destination = QFileInfo(joined(outputDirectory, entry.destinationRelativePath)).absoluteFilePath();
    struct stat target {};
    const int targetState = lstatOf(destination, target);
    if (targetState == 0) {
      // What already holds the final name must be a regular file of exactly the recorded size;
      // otherwise it is left alone and the run fails.
      if (!S_ISREG(target.st_mode) || target.st_size != entry.bytes) {
        return failed(u"another file is at "_s + entry.destinationRelativePath);
      }
      struct stat origin {};
      // The source is deleted last, so a destination of the right size with no source left is
      // taken as an entry finished earlier.
      const int originState = lstatOf(source, origin);
      if (originState == ENOENT) continue;  // moved before
      if (originState != 0) return failed(u"cannot inspect "_s + entry.sourceRelativePath);
      // Equal size alone does not make the file ours; only the same file or the same bytes let the
      // source go.
      if (!sameContent(source, destination)) return failed(u"another file is at "_s + entry.destinationRelativePath);
      ::unlink(encoded(source).constData());
      continue;
    }
    if (targetState != ENOENT) return failed(u"cannot inspect "_s + entry.destinationRelativePath);
    struct stat origin {};
    // With no destination either, the source is the sole origin of the data. An entry recorded
    // with 1,000 bytes whose source now has 990 fails here before a copy is started.
    if (lstatOf(source, origin) != 0 || !S_ISREG(origin.st_mode) || origin.st_size != entry.bytes) {
      return failed(u"source missing or of another size: "_s + entry.sourceRelativePath);
    }
    // Only a complete copy ever takes the final name, and never over a file that is already there.
    const QString staging = promotionStagingPath(destination, operationId, index);
    if (!copyToPromotionStaging(staging, entry.bytes, source)) {
      return failed(u"copy failed: "_s + entry.sourceRelativePath);
    }
    if (core::publishWithoutReplacementNow(core::FsOps::system(), staging, destination).isFailure()) {
      // The source is still in place at this point, so dropping the staged copy loses nothing and
      // a later run can try again.
      removePromotionStaging(staging);
      return failed(u"could not publish "_s + entry.destinationRelativePath);
    }
    // The copy must be on disk before its only other copy goes.
    syncDirectory(QFileInfo(destination).absolutePath());
    ::unlink(encoded(source).constData());
  }

  const QString mainPath = joined(outputDirectory, main->destinationRelativePath);
  // Checks the delivered file once more after all entries, since the result promises its path and
  // size to the caller.
  struct stat delivered {};
  if (lstatOf(mainPath, delivered) != 0 || !S_ISREG(delivered.st_mode) || delivered.st_size != main->bytes) {
    return failed(u"main output missing after promotion"_s);
  }
  return Reconciled{YouTubePromotionResult{mainPath, main->bytes, receipt->hlsVideoFallback}, {}};
}

}  // namespace

Json YouTubePromotionEntry::toJson() const {
  Json json = Json::object();
  json["sourceRelativePath"] = sourceRelativePath.toStdString();
  json["destinationRelativePath"] = destinationRelativePath.toStdString();
  json["bytes"] = bytes;
  json["isMain"] = isMain;
  return json;
}

// Each of the four fields is required and must have its exact type; further keys are ignored.
// Sizes below 1 are refused, so an empty file cannot be an entry.
std::optional<YouTubePromotionEntry> YouTubePromotionEntry::tryFromJson(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::optional<QString> source = stringMember(value, "sourceRelativePath");
  const std::optional<QString> destination = stringMember(value, "destinationRelativePath");
  const std::optional<qint64> bytes = integerMember(value, "bytes");
  const std::optional<bool> isMain = booleanOf(value, "isMain");
  if (!source || !YouTubePromotionReceipt::_isSafeRelativePath(*source) || !destination ||
      !YouTubePromotionReceipt::_isSafeRelativePath(*destination) || !bytes || *bytes < 1 || !isMain) {
    return std::nullopt;
  }
  return YouTubePromotionEntry{*source, *destination, *bytes, *isMain};
}

Json YouTubePromotionReceipt::toJson() const {
  Json list = Json::array();
  for (const YouTubePromotionEntry& entry : entries) list.push_back(entry.toJson());
  Json json = Json::object();
  // readFile accepts this version and no other, so raising the number makes receipts already on
  // disk unreadable.
  json["schemaVersion"] = kSchemaVersion;
  json["operationId"] = operationId;
  json["tempDirectory"] = tempDirectory.toStdString();
  json["outputDirectory"] = outputDirectory.toStdString();
  json["entries"] = std::move(list);
  json["usedHlsFallback"] = usedHlsFallback;
  json["hlsVideoFallback"] = hlsVideoFallback;
  return json;
}

bool YouTubePromotionReceipt::_isSafeRelativePath(const QString& path) {
  // Stricter than a checkpoint path: an entry names a file, never the folder itself or a resource.
  return isSafeRelativePath(path) && !QDir::isAbsolutePath(path) && normalized(path) != "."_L1;
}

// Answers true once this receipt is stored, also when an equal one was there before. False covers
// an invalid receipt, a conflicting one and a failed write alike. The arguments are taken by value
// because the coroutine outlives the call expression.
QCoro::Task<bool> YouTubePromotionReceipt::writeAtomic(QString tempDirectory, QList<YouTubePromotionEntry> entries,
                                                       bool hlsVideoFallback, qint64 operationId,
                                                       QString outputDirectory, bool usedHlsFallback) {
  YouTubePromotionReceipt receipt;
  receipt.operationId = operationId;
  receipt.tempDirectory = std::move(tempDirectory);
  receipt.outputDirectory = std::move(outputDirectory);
  receipt.entries = std::move(entries);
  receipt.usedHlsFallback = usedHlsFallback;
  receipt.hlsVideoFallback = hlsVideoFallback;
  // Flushed writes stay off the caller's (UI) thread.
  QFuture<bool> writing = QtConcurrent::run([receipt = std::move(receipt)]() { return writeNow(receipt); });
  co_return co_await writing;
}

QCoro::Task<std::optional<YouTubePromotionReceipt>> YouTubePromotionReceipt::read(QString tempDirectory) {
  // Runs without a worker, and through readNow it may finish or clear an interrupted write.
  co_return readNow(tempDirectory);
}

QCoro::Task<bool> YouTubePromotionReceipt::redirectAtomic(QString tempDirectory, QString sourceRelativePath,
                                                          QString destinationRelativePath) {
  QFuture<bool> writing = QtConcurrent::run(
      [tempDirectory = std::move(tempDirectory), sourceRelativePath = std::move(sourceRelativePath),
       destinationRelativePath = std::move(destinationRelativePath)]() {
        return redirectNow(tempDirectory, sourceRelativePath, destinationRelativePath);
      });
  co_return co_await writing;
}

QCoro::Task<bool> YouTubePromotionReceipt::hasReceipt(QString tempDirectory) {
  co_return hasReceiptNow(tempDirectory);
}

QCoro::Task<std::optional<YouTubePromotionResult>> YouTubePromotionReceipt::reconcile(QString tempDirectory,
                                                                                     qint64 operationId,
                                                                                     QString outputDirectory) {
  // Copies may be large: the files are handled on a worker.
  QFuture<Reconciled> work = QtConcurrent::run(
      [tempDirectory, operationId, outputDirectory]() { return reconcileNow(tempDirectory, operationId, outputDirectory); });
  Reconciled reconciled = co_await work;
  // The caller learns just that there is no result; the reason goes to the log.
  if (!reconciled.result) {
    core::AppLogger::instance().warning(u"[YouTube recovery] job="_s + QString::number(operationId) +
                                        u" promotion not reconciled: "_s + reconciled.failure);
  }
  co_return reconciled.result;
}

}  // namespace app::engines
