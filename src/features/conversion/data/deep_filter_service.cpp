/*
 * Finds the noise-removal engine on disk, or downloads it, and hands out its path only after its
 * digest was matched. ensure() first asks existingPath(), which leaves the judgement to
 * vouchFor(); only when that finds nothing usable does a download into the same folder begin. Both
 * vouchFor() and a finished download fill verified_, which spares later calls the hashing. The
 * coroutines can resume after the service is gone, so they check life_ after the hashing and the
 * download, before they touch a member again.
 */
#include "features/conversion/data/deep_filter_service.h"

#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/tools/tool_layout.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace app::conversion {

namespace {

constexpr QLatin1String kDfServiceTag{"[DeepFilter] "};

// Feeds the file to the hash from the device, so it is not loaded whole. A file that cannot be
// opened or read gives an empty text, which cannot equal a 64-digit digest and so counts as a
// mismatch. toHex() writes lower-case digits, which is why the pinned digest is lowered before
// comparing.
QString engineSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace


DeepFilterService::DeepFilterService(DeepFilterSettings settings) : settings_(std::move(settings)) {}

DeepFilterService::~DeepFilterService() = default;

bool DeepFilterService::isElfX8664(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(20);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape. The length check comes first, as the bytes up to index 19 are read below.
  if (head.size() < 20 || !head.startsWith("\x7f" "ELF")) return false;
  // 64-bit, little-endian, e_machine EM_X86_64.
  return head[4] == 2 && head[5] == 1 && quint8(head[18]) == 62 && quint8(head[19]) == 0;
}

QString DeepFilterService::binFolder() const {
  return settings_.binFolder.isEmpty() ? core::mediaToolsBinDir(core::applicationSupportDirectory()) : settings_.binFolder;
}

QString DeepFilterService::installPath() const { return QDir(binFolder()).filePath(QLatin1String(kEngineName)); }

QString DeepFilterService::urlFor(const QString& assetName) const {
  QString base = settings_.releaseUrl;
  while (base.endsWith(u'/')) base.chop(1);
  // Trailing slashes are gone by now, so exactly one stands before the asset name: "/a/b/" becomes
  // "/a/b", then the root, "/a/b", "/" and the name. A base that does not start with a slash is
  // used as a full address.
  if (base.startsWith(u'/')) base.prepend(settings_.download.sources.codeHostingRoot);
  return base + u'/' + assetName;
}

QCoro::Task<bool> DeepFilterService::vouchFor(QString path) {
  const QString pinned = settings_.sha256.toLower();
  const QFileInfo info(path);
  // Only the file at the install path can be vouched for; a copy with the same contents elsewhere
  // is refused.
  if (pinned.size() != 64 || QFileInfo(installPath()).absoluteFilePath() != info.absoluteFilePath()) co_return false;
  // A FIFO or a folder in its place is no engine; nor is a file at the floor or of another machine.
  if (!info.isFile() || info.isSymLink() || info.size() <= settings_.sizeFloor || !isElfX8664(path)) co_return false;
  // The stamp is taken before the hashing. If the file is changed while it is being read, the kept
  // stamp no longer fits and the next call hashes again.
  const std::optional<core::FileStatusStamp> stamp = core::fileStatusStampOf(QFile::encodeName(path).toStdString(), false);
  if (!stamp) co_return false;
  if (verified_ && verified_->first == path && verified_->second.sameFileAs(*stamp)) co_return true;
  const std::weak_ptr<int> alive = life_;
  // Hashing runs on a pool thread so the caller's thread stays free. The lambda copies the path
  // and does not capture the service, which may be destroyed meanwhile.
  const QString actual = co_await QtConcurrent::run([path] { return engineSha256(path); });
  if (alive.expired()) co_return false;
  if (actual != pinned) {
    core::appLogger.warning(kDfServiceTag + QStringLiteral("The engine at %1 does not match its pinned digest").arg(path));
    verified_.reset();
    co_return false;
  }
  // An unsettled stamp is not kept: this call still answers true, but the next one hashes again.
  if (stamp->settled()) verified_ = {path, *stamp};
  co_return true;
}

QCoro::Task<std::optional<QString>> DeepFilterService::existingPath() {
  const QString path = installPath();
  if (!QFileInfo::exists(path)) co_return std::nullopt;
  if (co_await vouchFor(path)) co_return path;
  co_return std::nullopt;
}

void DeepFilterService::dropPartials() const {
  const QDir folder(binFolder());
  // Matches names such as "deep-filter.download"; the installed "deep-filter" lacks the ending and
  // stays.
  for (const QString& name : folder.entryList({QLatin1String(kEngineName) + QStringLiteral("*.download")}, QDir::Files | QDir::Hidden))
    QFile::remove(folder.filePath(name));
}

QCoro::Task<std::optional<QString>> DeepFilterService::ensure(std::function<void(double)> onProgress) {
  if (std::optional<QString> found = co_await existingPath()) co_return found;
  const QString pinned = settings_.sha256.toLower();
  // The default settings carry no digest, so they stop here before any network access.
  if (pinned.size() != 64) {
    core::appLogger.warning(kDfServiceTag + QStringLiteral("No pinned digest for ") + settings_.assetName);
    co_return std::nullopt;
  }
  core::BinaryInfo info;
  info.version = settings_.version;
  info.url = urlFor(settings_.assetName);
  info.sha256 = pinned;
  info.mirrors = core::githubMirrorChain(info.url, settings_.download.sources);
  // The placed name is fixed and carries no version, so installPath() finds the file whatever the
  // asset is called.
  info.placedName = QLatin1String(kEngineName);
  info.displayName = QStringLiteral("Noise removal engine");
  const qint64 floor = settings_.sizeFloor;
  // A returned text is a refusal, none is approval. With the default floor of 3145727 bytes, a
  // file of exactly that size is refused and one of 3145728 goes on to the ELF check.
  const core::BinaryDownloader::Validator validator = [floor](QString candidate) -> QCoro::Task<std::optional<QString>> {
    if (QFileInfo(candidate).size() <= floor) co_return QStringLiteral("The downloaded engine is too small.");
    if (!isElfX8664(candidate)) co_return QStringLiteral("The downloaded engine is not a Linux x86-64 program.");
    co_return std::nullopt;
  };
  core::appLogger.info(kDfServiceTag + QStringLiteral("Downloading engine from ") + info.url);
  const std::weak_ptr<int> alive = life_;
  auto completed = std::make_shared<bool>(false);
  core::BinaryDownloader downloader(settings_.download);
  // Progress is reported only for a known total, which also avoids a division by zero; 120 of 100
  // bytes would be clamped to 1.0. An error event is merely logged, since the completed flag alone
  // decides the outcome.
  co_await downloader.download(info, binFolder(), validator, [completed, onProgress](const core::BinaryDownloadProgress& event) {
    if (event.status == core::BinaryDownloadStatus::downloading && event.total > 0 && onProgress)
      onProgress(std::clamp(double(event.received) / double(event.total), 0.0, 1.0));
    if (event.isCompleted()) *completed = true;
    if (event.isError()) core::appLogger.debug(kDfServiceTag + QStringLiteral("Download failed: ") + event.error.value_or(QString()));
  });
  if (alive.expired()) co_return std::nullopt;
  if (!*completed) {
    // A download that did not finish leaves nothing behind: no partial file waits for a resume.
    dropPartials();
    core::appLogger.error(kDfServiceTag + QStringLiteral("Could not download the engine from any source"));
    co_return std::nullopt;
  }
  const QFileInfo placed(installPath());
  if (!placed.isFile()) co_return std::nullopt;
  // The download was checked against the same digest while it was written.
  if (const std::optional<core::FileStatusStamp> stamp = core::fileStatusStampOf(QFile::encodeName(installPath()).toStdString(), false); stamp && stamp->settled())
    verified_ = {installPath(), *stamp};
  core::appLogger.info(kDfServiceTag + QStringLiteral("Engine ready at ") + installPath());
  co_return installPath();
}

}  // namespace app::conversion
