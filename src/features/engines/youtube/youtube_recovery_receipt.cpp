/*
 * Keeps a durable JSON record of recovery attempts in a temp directory and answers retry questions
 * from it. An append re-reads the current state, adds one attempt, writes the whole receipt to a
 * staging file and renames that over the main file. A read checks the main file and every regular
 * staging file strictly, then finishes or cleans up an interrupted append, so reading can change
 * the directory. Anything inconsistent gives nullopt rather than a partial receipt. The entry,
 * attempt and receipt types convert themselves to JSON, and parsing enforces the rules their
 * constructors do not check.
 */
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "core/utils/outside_json.h"

#include "features/engines/youtube/youtube_file_io.h"
#include "features/engines/youtube/youtube_json_fields.h"
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <cstdio>
#include <unistd.h>

namespace app::engines {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// These spellings are both written to the receipt and matched exactly on reading, so changing one
// makes receipts already on disk unreadable.
constexpr QLatin1String kAnonymous{"anonymous"};
constexpr QLatin1String kAuthenticated{"authenticated"};
constexpr QLatin1String kDirect{"direct"};
constexpr QLatin1String kHls{"hls"};

using youtube_files::fromPath;
using youtube_files::toPath;
using youtube_json::integerMember;
using youtube_json::stringMember;

// A missing key and a value that requiredString refuses look the same to the caller; the transport
// field relies on this to fall back to its default.
std::optional<QString> requiredText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return youtube_values::requiredString(*it);
}

// Compact text; QString-born strings are always valid UTF-8, `replace` only guards the throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Absolute and normalised, links not resolved.
QString comparablePath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool sameRecoveryPath(const QString& a, const QString& b) { return comparablePath(a) == comparablePath(b); }

// True when b begins with all of a's attempts, in order; equal lists count too. For example [0,1]
// is a prefix of [0,1,3], but [0,3] is not. This is how two copies are shown to belong to one
// append history.
bool isAttemptPrefix(const YouTubeRecoveryReceipt& a, const YouTubeRecoveryReceipt& b) {
  if (a.attempts().size() > b.attempts().size()) return false;
  for (qsizetype i = 0; i < a.attempts().size(); ++i) {
    if (!a.attempts().at(i).isSameAttempt(b.attempts().at(i))) return false;
  }
  return true;
}

// Compares who the receipt belongs to, not its attempts. The directory is compared in normalised
// form, so two spellings of the same absolute path still match.
bool sameReceiptOwner(const YouTubeRecoveryReceipt& a, const YouTubeRecoveryReceipt& b) {
  return a.operationId() == b.operationId() && a.recoveryChainId() == b.recoveryChainId() &&
         sameRecoveryPath(a.tempDirectory(), b.tempDirectory());
}

// The canonical decimal form of a non-negative integer: digits only, no leading zero.
std::optional<qint64> canonicalIndex(const QString& text) {
  // Allowing one spelling per number means two staging names cannot stand for the same index: "0"
  // and "12" pass, "" and "07" do not.
  if (text.isEmpty() || (text.size() > 1 && text.front() == QLatin1Char('0'))) return std::nullopt;
  const bool digitsOnly = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
  // Checked before the conversion because toLongLong would also take a sign or surrounding
  // whitespace, as in "+5".
  if (!digitsOnly) return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  // Digits alone can still exceed 64 bits; a 20-digit name ends here.
  if (!ok) return std::nullopt;
  return value;
}

// Creates (replacing whatever had the name) and flushes a file; nothing is left on failure.
bool writeDurably(const fs::path& path, const std::string& text) {
  ::unlink(path.c_str());
  return youtube_files::createFlushed(path.c_str(), QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

void syncDirectory(const fs::path& directory) { youtube_files::syncDirectory(directory.c_str()); }

bool isStagingName(const QString& name) { return name.startsWith(YouTubeRecoveryReceipt::stagingFilePrefix()); }

// Regular files directly in `directory` whose names carry the staging prefix; nothing when the
// listing fails.
std::optional<std::vector<fs::path>> stagingFiles(const fs::path& directory) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return std::nullopt;
  std::vector<fs::path> files;
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the check
  // after the loop is what tells a broken listing from a complete one.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    // The status of the entry itself, not of a link's target, so a symbolic link with a staging
    // name is skipped.
    const fs::file_status status = it->symlink_status(error);
    if (error) return std::nullopt;
    if (!fs::is_regular_file(status)) continue;
    // Only the prefix is tested here. A name with a bad suffix is still listed, and readSync then
    // refuses the whole directory because of it.
    if (isStagingName(fromPath(it->path().filename()))) files.push_back(it->path());
  }
  if (error) return std::nullopt;
  return files;
}

// The receipt file rules: size, JSON object, schema, owner fields, 1 to 8 ordered attempts.
std::optional<YouTubeRecoveryReceipt> readReceiptFile(const fs::path& file, const QString& directory) {
  const std::optional<QByteArray> bytes =
      youtube_files::readRegularFile(file.c_str(), YouTubeRecoveryReceipt::kMaxFileBytes);
  if (!bytes) return std::nullopt;
  const Json value = core::readOutsideOrderedJson(core::outsideJsonText(*bytes));
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const std::optional<qint64> schema = integerMember(value, "schemaVersion");
  if (!schema || *schema != YouTubeRecoveryReceipt::kSchemaVersion) return std::nullopt;
  const std::optional<qint64> operationId = integerMember(value, "operationId");
  if (!operationId || *operationId < 0) return std::nullopt;
  const std::optional<QString> chainId = stringMember(value, "recoveryChainId");
  if (!chainId || !youtube_values::isValidRecoveryChainId(*chainId)) return std::nullopt;
  const std::optional<QString> tempDirectory = stringMember(value, "tempDirectory");
  // Ties the receipt to the directory it lies in: a file copied from another temp directory is
  // refused.
  if (!tempDirectory || tempDirectory->isEmpty() || !sameRecoveryPath(*tempDirectory, directory)) return std::nullopt;
  const auto attemptsIt = value.find("attempts");
  if (attemptsIt == value.end() || !attemptsIt->is_array()) return std::nullopt;
  // Refusing an empty list lets callers use attempts().constLast() without checking.
  if (attemptsIt->empty() || attemptsIt->size() > YouTubeRecoveryReceipt::kMaxAttempts) return std::nullopt;
  QList<YouTubeRecoveryAttemptReceipt> attempts;
  for (const Json& item : *attemptsIt) {
    std::optional<YouTubeRecoveryAttemptReceipt> attempt = YouTubeRecoveryAttemptReceipt::tryFromJson(item);
    if (!attempt) return std::nullopt;
    // Indexes must rise strictly but may have gaps: 0, 2, 5 is accepted, 0, 2, 2 is not.
    if (!attempts.isEmpty() && attempt->processAttemptIndex() <= attempts.constLast().processAttemptIndex()) {
      return std::nullopt;
    }
    attempts.append(std::move(*attempt));
  }
  return YouTubeRecoveryReceipt(*operationId, *chainId, *tempDirectory, std::move(attempts));
}

// Failures are ignored because a leftover older copy does no harm: the next readSync meets it
// again as a prefix of the main receipt and retries the removal.
void deleteBestEffort(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    std::error_code error;
    fs::remove(file, error);
  }
}

// Returns the newest consistent receipt and repairs an interrupted append on the way. All files
// are parsed and compared before any is renamed or deleted, so a refusal caused by their contents
// leaves the directory as it was. nullopt stands both for "no receipt" and for "refused";
// appendSync tells them apart by looking at the directory first.
std::optional<YouTubeRecoveryReceipt> readSync(const QString& directory) {
  const fs::path dir = toPath(directory);
  const fs::path mainFile = dir / toPath(YouTubeRecoveryReceipt::fileName());

  std::error_code error;
  const fs::file_status mainStatus = fs::symlink_status(mainFile, error);
  // A missing main file is normal, before the first append or when only a staging file was
  // written. Any other error means the state is unknown.
  if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
  std::optional<YouTubeRecoveryReceipt> main;
  if (fs::exists(mainStatus)) {
    main = readReceiptFile(mainFile, directory);
    // A main file that exists but cannot be accepted ends the read; staging files are not used to
    // replace it.
    if (!main) return std::nullopt;
  }

  const std::optional<std::vector<fs::path>> stagingPaths = stagingFiles(dir);
  if (!stagingPaths) return std::nullopt;

  struct Staged {
    fs::path path;
    YouTubeRecoveryReceipt receipt;
  };
  std::vector<Staged> staged;
  for (const fs::path& path : *stagingPaths) {
    const QString name = fromPath(path.filename());
    const std::optional<qint64> index = canonicalIndex(name.mid(YouTubeRecoveryReceipt::stagingFilePrefix().size()));
    if (!index) return std::nullopt;
    std::optional<YouTubeRecoveryReceipt> receipt = readReceiptFile(path, directory);
    // The suffix must equal the index of the newest attempt inside, as appendSync names the file:
    // a name ending in "write-3" needs a receipt whose last attempt is 3.
    if (!receipt || receipt->attempts().constLast().processAttemptIndex() != *index) return std::nullopt;
    staged.push_back(Staged{path, std::move(*receipt)});
  }

  if (staged.empty()) return main;

  // Orders the copies from fewest to most attempts, so the last one is the candidate for promotion
  // and the rest should be its prefixes.
  std::stable_sort(staged.begin(), staged.end(), [](const Staged& a, const Staged& b) {
    return a.receipt.attempts().size() < b.receipt.attempts().size();
  });
  const Staged& longest = staged.back();
  // Without a main file the longest staging copy is the reference, and the others must share its
  // owner.
  const YouTubeRecoveryReceipt& reference = main ? *main : longest.receipt;
  for (const Staged& item : staged) {
    if (!sameReceiptOwner(item.receipt, reference)) return std::nullopt;
  }

  std::vector<fs::path> allStaging;
  for (const Staged& item : staged) allStaging.push_back(item.path);

  // With equal sizes the prefix test below demands identical attempts, so a staging copy that
  // differs from the main receipt is refused, not deleted.
  if (main && main->attempts().size() >= longest.receipt.attempts().size()) {
    // The rename already happened; what is left are older or equal copies.
    for (const Staged& item : staged) {
      if (!isAttemptPrefix(item.receipt, *main)) return std::nullopt;
    }
    deleteBestEffort(allStaging);
    return main;
  }

  // The newest append was written but not yet renamed: roll it forward.
  for (const Staged& item : staged) {
    if (!isAttemptPrefix(item.receipt, longest.receipt)) return std::nullopt;
  }
  // The main receipt may only be extended, never rewritten: main [0,1] can be replaced by [0,1,3]
  // but not by [0,2,3].
  if (main && !isAttemptPrefix(*main, longest.receipt)) return std::nullopt;
  // Done before the older copies are removed, so a failed rename leaves all files in place for
  // another read.
  if (::rename(longest.path.c_str(), mainFile.c_str()) != 0) return std::nullopt;
  syncDirectory(dir);
  // allStaging follows the sorted order, so its last element is the file just renamed. staged is
  // not empty here, which keeps end() - 1 valid.
  std::vector<fs::path> others(allStaging.begin(), allStaging.end() - 1);
  deleteBestEffort(others);
  return longest.receipt;
}

// Adds one attempt and returns the stored receipt, or nullopt when nothing could be confirmed.
// Repeating the last append with identical content succeeds without writing.
std::optional<YouTubeRecoveryReceipt> appendSync(const QString& directory, qint64 operationId,
                                                 const QString& recoveryChainId,
                                                 const YouTubeRecoveryAttemptReceipt& given) {
  if (operationId < 0 || !youtube_values::isValidRecoveryChainId(recoveryChainId)) return std::nullopt;
  // A round trip through JSON applies the same checks a later read will apply, so an attempt that
  // could not be read back is never written.
  const std::optional<YouTubeRecoveryAttemptReceipt> attempt = YouTubeRecoveryAttemptReceipt::tryFromJson(given.toJson());
  if (!attempt) return std::nullopt;

  const fs::path dir = toPath(directory);
  std::error_code error;
  // symlink_status looks at the path itself, so a symbolic link to a directory does not pass as
  // one.
  if (!fs::is_directory(fs::symlink_status(dir, error)) || error) return std::nullopt;

  const fs::path mainFile = dir / toPath(YouTubeRecoveryReceipt::fileName());
  const fs::file_status mainStatus = fs::symlink_status(mainFile, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
  // Presence is noted before readSync, which may rename or delete these files. If something was
  // there and readSync returns nothing, the state was refused, and starting a new receipt would
  // overwrite it.
  const bool mainExisted = fs::exists(mainStatus);
  const std::optional<std::vector<fs::path>> staging = stagingFiles(dir);
  if (!staging) return std::nullopt;
  const bool stagingExisted = !staging->empty();

  const std::optional<YouTubeRecoveryReceipt> current = readSync(directory);
  if ((mainExisted || stagingExisted) && !current) return std::nullopt;

  QList<YouTubeRecoveryAttemptReceipt> attempts;
  if (current) {
    // A directory holds the receipt of one operation and chain; another owner's attempts are
    // neither extended nor replaced.
    if (current->operationId() != operationId || current->recoveryChainId() != recoveryChainId) return std::nullopt;
    const YouTubeRecoveryAttemptReceipt& last = current->attempts().constLast();
    if (attempt->processAttemptIndex() == last.processAttemptIndex()) {
      // Tested before the attempt limit, so repeating the last append on a full receipt still
      // succeeds. The same index with different content is a conflict.
      if (attempt->isSameAttempt(last)) return current;
      return std::nullopt;
    }
    if (current->attempts().size() >= YouTubeRecoveryReceipt::kMaxAttempts) return std::nullopt;
    if (attempt->processAttemptIndex() < last.processAttemptIndex()) return std::nullopt;
    attempts = current->attempts();
  }
  attempts.append(*attempt);
  YouTubeRecoveryReceipt next(operationId, recoveryChainId, directory, std::move(attempts));

  const std::string text = compact(next.toJson());
  // The same limit is passed when the file is read; a longer text would replace a readable receipt
  // with one beyond it.
  if (text.size() > static_cast<std::size_t>(YouTubeRecoveryReceipt::kMaxFileBytes)) return std::nullopt;

  const fs::path stagingFile =
      dir / toPath(YouTubeRecoveryReceipt::stagingFilePrefix() + QString::number(attempt->processAttemptIndex()));
  if (!writeDurably(stagingFile, text)) return std::nullopt;
  // Both names are in one directory, so the rename replaces the main file in one step and a reader
  // sees either the old receipt or the new one.
  if (::rename(stagingFile.c_str(), mainFile.c_str()) == 0) {
    syncDirectory(dir);
    return next;
  }
  // Someone may have promoted our staging file already; the next read judges a leftover.
  const std::optional<YouTubeRecoveryReceipt> reread = readSync(directory);
  // Accepts a receipt that already holds this attempt, even if more were added after it. The
  // reread may itself have promoted the staging file left by the failed rename.
  if (reread && sameReceiptOwner(*reread, next) && isAttemptPrefix(next, *reread)) return reread;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Checkpoint entries

bool isSafeRelativePath(const QString& path) {
  if (path.isEmpty() || path.contains(QChar(u'\0'))) return false;
  if (path.startsWith(QLatin1Char('/'))) return false;
  // Cleaning first exposes paths that climb out later on: "a/../../b" becomes "../b" and is
  // refused, while "a/../b" becomes "b" and passes. The test works on text only and does not
  // resolve links.
  const QString normalised = QDir::cleanPath(path);
  return normalised != QLatin1String("..") && !normalised.startsWith(QLatin1String("../"));
}

YouTubeRecoveryCheckpointEntry::YouTubeRecoveryCheckpointEntry(QString workingRelativePath,
                                                               QString checkpointRelativePath, qint64 checkpointBytes)
    : workingRelativePath_(std::move(workingRelativePath)),
      checkpointRelativePath_(std::move(checkpointRelativePath)),
      checkpointBytes_(checkpointBytes) {}

// The constructor accepts any values; tryFromJson relies on this check before it hands out an
// entry.
bool YouTubeRecoveryCheckpointEntry::isValid() const {
  return checkpointBytes_ >= 1 && isSafeRelativePath(workingRelativePath_) &&
         isSafeRelativePath(checkpointRelativePath_) &&
         YouTubeRecoveryCheckpoint::isCheckpointPathForWorking(workingRelativePath_, checkpointRelativePath_);
}

Json YouTubeRecoveryCheckpointEntry::toJson() const {
  Json value = Json::object();
  value["workingRelativePath"] = workingRelativePath_.toStdString();
  value["checkpointRelativePath"] = checkpointRelativePath_.toStdString();
  value["checkpointBytes"] = checkpointBytes_;
  return value;
}

std::optional<YouTubeRecoveryCheckpointEntry> YouTubeRecoveryCheckpointEntry::tryFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::optional<QString> working = stringMember(value, "workingRelativePath");
  const std::optional<QString> checkpoint = stringMember(value, "checkpointRelativePath");
  const std::optional<qint64> bytes = integerMember(value, "checkpointBytes");
  if (!working || !checkpoint || !bytes) return std::nullopt;
  YouTubeRecoveryCheckpointEntry entry(*working, *checkpoint, *bytes);
  if (!entry.isValid()) return std::nullopt;
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Attempts

YouTubeRecoveryAttemptReceipt::YouTubeRecoveryAttemptReceipt(
    qint64 processAttemptIndex, QString authMode, qint64 policyRevision, QString executionKey, QString engineRevision,
    qint64 partialBytes, YouTubeDownloadIdentity identity, QList<YouTubeRecoveryCheckpointEntry> checkpoints,
    std::optional<bool> locatorRefreshEligible, QString transport)
    : processAttemptIndex_(processAttemptIndex),
      authMode_(std::move(authMode)),
      policyRevision_(policyRevision),
      executionKey_(std::move(executionKey)),
      engineRevision_(std::move(engineRevision)),
      partialBytes_(partialBytes),
      identity_(std::move(identity)),
      checkpoints_(std::move(checkpoints)),
      locatorRefreshEligible_(locatorRefreshEligible),
      transport_(std::move(transport)) {}

// The fixed order in which members are added matters, because ordered_json keeps it and
// isSameAttempt compares the resulting text.
Json YouTubeRecoveryAttemptReceipt::toJson() const {
  Json value = Json::object();
  value["processAttemptIndex"] = processAttemptIndex_;
  value["authMode"] = authMode_.toStdString();
  value["policyRevision"] = policyRevision_;
  value["executionKey"] = executionKey_.toStdString();
  value["engineRevision"] = engineRevision_.toStdString();
  value["partialBytes"] = partialBytes_;
  value["identity"] = identity_.toJson();
  value["transport"] = transport_.toStdString();
  Json checkpoints = Json::array();
  for (const YouTubeRecoveryCheckpointEntry& entry : checkpoints_) checkpoints.push_back(entry.toJson());
  value["checkpoints"] = std::move(checkpoints);
  // Left out when unset, since canRefreshLocatorForAuthMode treats "unset" differently from false.
  if (locatorRefreshEligible_) value["locatorRefreshEligible"] = *locatorRefreshEligible_;
  return value;
}

std::optional<YouTubeRecoveryAttemptReceipt> YouTubeRecoveryAttemptReceipt::tryFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::optional<qint64> index = integerMember(value, "processAttemptIndex");
  if (!index || *index < 0) return std::nullopt;
  const std::optional<QString> authMode = requiredText(value, "authMode");
  if (!authMode || (*authMode != kAnonymous && *authMode != kAuthenticated)) return std::nullopt;
  const std::optional<qint64> policyRevision = integerMember(value, "policyRevision");
  if (!policyRevision || *policyRevision < 1) return std::nullopt;
  const std::optional<QString> executionKey = requiredText(value, "executionKey");
  const std::optional<QString> engineRevision = requiredText(value, "engineRevision");
  if (!executionKey || !engineRevision) return std::nullopt;
  const std::optional<qint64> partialBytes = integerMember(value, "partialBytes");
  if (!partialBytes || *partialBytes < 1) return std::nullopt;
  const auto identityIt = value.find("identity");
  if (identityIt == value.end()) return std::nullopt;
  std::optional<YouTubeDownloadIdentity> identity = YouTubeDownloadIdentity::tryFromJson(*identityIt);
  if (!identity) return std::nullopt;

  // Anything that is no text counts as the default; a real text must name a transport exactly.
  QString transport = kDirect;
  // A defaulted transport is kept as "direct", and toJson always writes it, so the next append
  // makes it explicit in the file.
  if (const std::optional<QString> text = requiredText(value, "transport")) {
    if (*text != kDirect && *text != kHls) return std::nullopt;
    transport = *text;
  }

  std::optional<bool> eligible;
  // A missing member and null both mean unset; any other value that is not a boolean rejects the
  // attempt.
  if (const auto it = value.find("locatorRefreshEligible"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    eligible = it->get<bool>();
  }

  const auto checkpointsIt = value.find("checkpoints");
  if (checkpointsIt == value.end() || !checkpointsIt->is_array()) return std::nullopt;
  if (checkpointsIt->size() > static_cast<std::size_t>(kMaxCheckpoints)) return std::nullopt;
  QList<YouTubeRecoveryCheckpointEntry> checkpoints;
  for (const Json& item : *checkpointsIt) {
    std::optional<YouTubeRecoveryCheckpointEntry> entry = YouTubeRecoveryCheckpointEntry::tryFromJson(item);
    if (!entry) return std::nullopt;
    const bool duplicate = std::any_of(checkpoints.cbegin(), checkpoints.cend(), [&](const auto& other) {
      return other.workingRelativePath() == entry->workingRelativePath();
    });
    // Each working path may have one checkpoint per attempt, so a second entry rejects the attempt
    // instead of replacing the first.
    if (duplicate) return std::nullopt;
    checkpoints.append(std::move(*entry));
  }

  return YouTubeRecoveryAttemptReceipt(*index, *authMode, *policyRevision, *executionKey, *engineRevision,
                                       *partialBytes, std::move(*identity), std::move(checkpoints), eligible,
                                       transport);
}

// Compares every serialised field, including the order of checkpoints. An unset
// locatorRefreshEligible and an explicit false are therefore different attempts.
bool YouTubeRecoveryAttemptReceipt::isSameAttempt(const YouTubeRecoveryAttemptReceipt& other) const {
  return compact(toJson()) == compact(other.toJson());
}

// ---------------------------------------------------------------------------------------------
// Receipt

QString YouTubeRecoveryReceipt::fileName() { return QStringLiteral(".youtube-recovery-receipt.json"); }

// Extends the receipt's own file name, so the main file itself does not match the prefix and is
// not listed as staging.
QString YouTubeRecoveryReceipt::stagingFilePrefix() {
  return QStringLiteral(".youtube-recovery-receipt.json.write-");
}

YouTubeRecoveryReceipt::YouTubeRecoveryReceipt(qint64 operationId, QString recoveryChainId, QString tempDirectory,
                                               QList<YouTubeRecoveryAttemptReceipt> attempts)
    : operationId_(operationId),
      recoveryChainId_(std::move(recoveryChainId)),
      tempDirectory_(std::move(tempDirectory)),
      attempts_(std::move(attempts)) {}

Json YouTubeRecoveryReceipt::toJson() const {
  Json value = Json::object();
  value["schemaVersion"] = kSchemaVersion;
  value["operationId"] = operationId_;
  value["recoveryChainId"] = recoveryChainId_.toStdString();
  value["tempDirectory"] = tempDirectory_.toStdString();
  Json attempts = Json::array();
  for (const YouTubeRecoveryAttemptReceipt& attempt : attempts_) attempts.push_back(attempt.toJson());
  value["attempts"] = std::move(attempts);
  return value;
}

// Looks at all attempts whatever their auth mode, unlike the counts below, which cover direct
// attempts of one mode.
bool YouTubeRecoveryReceipt::hasFailedHlsFallback() const {
  return std::any_of(attempts_.cbegin(), attempts_.cend(),
                     [](const YouTubeRecoveryAttemptReceipt& attempt) { return attempt.transport() == kHls; });
}

int YouTubeRecoveryReceipt::failedAttemptsForAuthMode(const QString& authMode) const {
  return static_cast<int>(std::count_if(attempts_.cbegin(), attempts_.cend(), [&](const auto& attempt) {
    return attempt.authMode() == authMode && attempt.transport() == kDirect;
  }));
}

// The first direct attempt is not a refresh; each later one counts as one. No attempts or one
// gives 0, three give 2.
int YouTubeRecoveryReceipt::locatorRefreshesUsedForAuthMode(const QString& authMode) const {
  return std::max(0, failedAttemptsForAuthMode(authMode) - 1);
}

bool YouTubeRecoveryReceipt::canRefreshLocatorForAuthMode(const QString& authMode) const {
  const YouTubeRecoveryAttemptReceipt* last = nullptr;
  int count = 0;
  for (const YouTubeRecoveryAttemptReceipt& attempt : attempts_) {
    if (attempt.authMode() != authMode || attempt.transport() != kDirect) continue;
    last = &attempt;
    ++count;
  }
  // The limit comes before the stored flag, so an eligible last attempt cannot extend it. Past
  // this line count is at least 1, so last is set.
  if (count == 0 || count >= kMaxDirectAttemptsForRefresh) return false;
  if (last->locatorRefreshEligible()) return *last->locatorRefreshEligible();
  // Without a stored flag one refresh is allowed: after a single direct attempt the answer is
  // true, after two it is false.
  return count == 1;
}

// Calls readSync directly rather than through QtConcurrent, so the file work, including any
// promotion or cleanup, runs on the thread that runs this coroutine.
QCoro::Task<std::optional<YouTubeRecoveryReceipt>> YouTubeRecoveryReceipt::read(QString directory) {
  co_return readSync(directory);
}

// The arguments are taken by value and moved into the worker's lambda, so the worker does not
// depend on the caller's objects.
QCoro::Task<std::optional<YouTubeRecoveryReceipt>> YouTubeRecoveryReceipt::appendAttemptAtomic(
    QString directory, qint64 operationId, QString recoveryChainId, YouTubeRecoveryAttemptReceipt attempt) {
  // Flushed writes stay off the caller's (UI) thread.
  QFuture<std::optional<YouTubeRecoveryReceipt>> appending =
      QtConcurrent::run([directory = std::move(directory), operationId, recoveryChainId = std::move(recoveryChainId),
                         attempt = std::move(attempt)]() {
        return appendSync(directory, operationId, recoveryChainId, attempt);
      });
  co_return co_await appending;
}

}  // namespace app::engines
