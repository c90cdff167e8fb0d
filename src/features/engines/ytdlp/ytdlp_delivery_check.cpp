/*
 * Reads back media files named by a delivery journal and decides whether a resume can rely on
 * them. Each file goes through cheap tests first, on worker threads: size and tail pages, then an
 * MP4's own index, with ffprobe as the last resort. The journal check picks which files to test:
 * the media sources when no output is recorded, otherwise the first output and a separate copy
 * published from it. Only when that output or its copy fails does it delete anything, and then
 * only in the published folder, so the workspace files stay.
 */
#include "features/engines/ytdlp/ytdlp_delivery_check.h"

#include "core/logging/app_logger.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/public/run/mp4_index_reader.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::engines {
namespace {

using Json = nlohmann::ordered_json;

// The caller accepts only survived. A file that cannot be opened or fully read therefore counts as
// lost, just like one whose size or pages are wrong.
enum class TailRead { survived, damaged, unreadable };

constexpr qint64 kDeliveryCheckPageBytes = 4096;

// Size and tail, and whether the file calls itself an MP4 (an "ftyp" box first). On a worker.
struct FileRead {
  TailRead tail = TailRead::unreadable;
  bool mp4 = false;
};

FileRead deliveryCheckRead(const QString& path, qint64 bytes) {
  FileRead read;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read;
  struct stat status {};
  // A zero or negative recorded size can never match a usable file, and refusing it here also
  // keeps the tail length below positive.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != bytes || bytes <= 0) {
    ::close(fd);
    read.tail = TailRead::damaged;
    return read;
  }
  // An MP4 box starts with a 4-byte length followed by its type, so the type is compared from
  // offset 4. A file shorter than 8 bytes is simply not an MP4.
  char head[8] = {};
  read.mp4 = ::pread(fd, head, sizeof head, 0) == qint64(sizeof head) && std::memcmp(head + 4, "ftyp", 4) == 0;
  const qint64 length = std::min<qint64>(bytes, kDeliveryCheckTailBytes);
  QByteArray tail(length, Qt::Uninitialized);
  qint64 got = 0;
  // pread may return fewer bytes than asked, so the loop goes on from where it stopped. An error
  // or early end leaves the buffer partly uninitialized, which is why the result stays unreadable
  // and the buffer is not examined.
  while (got < length) {
    const ssize_t count = ::pread(fd, tail.data() + got, std::size_t(length - got), off_t(bytes - length + got));
    if (count <= 0) break;
    got += count;
  }
  ::close(fd);
  if (got != length) return read;
  // What a power cut leaves is whole pages never written: any page of the tail all zeros.
  read.tail = TailRead::survived;
  const qint64 start = bytes - length;
  // Pages are counted from the start of the file, not of the tail. With 70000 bytes the tail
  // starts at 4464, so the first page is 4096 and only its part from 4464 to 8192 is tested
  // (buffer 0 to 3728); the last page, 69632, is cut at 70000.
  for (qint64 page = start - start % kDeliveryCheckPageBytes; page < bytes; page += kDeliveryCheckPageBytes) {
    const qint64 from = std::max(page, start) - start;
    const qint64 to = std::min(page + kDeliveryCheckPageBytes, bytes) - start;
    bool zeros = true;
    for (qint64 i = from; i < to && zeros; ++i) zeros = tail.at(qsizetype(i)) == 0;
    if (zeros) {
      read.tail = TailRead::damaged;
      break;
    }
  }
  return read;
}

// Whether an MP4's own index reads back, with a duration: the fragmented forms the source reader
// knows, else a plain index.
bool deliveryCheckIndex(const QString& path) {
  if (const std::optional<media_output::MediaOutputSource> source = media_output::mp4SourceFromIndex(path)) {
    // A source with no duration still passes here if it lists streams, whereas the plain index
    // below needs both tracks and a positive duration.
    return source->duration.value_or(0) > 0 || !source->streams.isEmpty();
  }
  const std::optional<media_output::Mp4Index> index = media_output::readMp4Index(path);
  return index && !index->tracks.isEmpty() && index->duration > 0;
}

// Uses lstat, so a symbolic link never matches, even one pointing at the same file; a hard link
// does, as it shares device and inode.
bool deliveryCheckSameFile(const struct stat& a, const QString& path) {
  struct stat b {};
  return ::lstat(QFile::encodeName(path).constData(), &b) == 0 && S_ISREG(b.st_mode) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Missing or wrongly typed fields become an empty string, since get would throw on a value that is
// not a string.
QString deliveryCheckText(const Json& value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

}  // namespace

QCoro::Task<bool> ytdlpMediaFileSurvived(QString path, qint64 bytes, std::shared_ptr<media_output::MediaOutputService> prober) {
  const FileRead read = co_await QtConcurrent::run([path, bytes] { return deliveryCheckRead(path, bytes); });
  if (read.tail != TailRead::survived) co_return false;
  if (read.mp4) {
    const bool indexed = co_await QtConcurrent::run([path] { return deliveryCheckIndex(path); });
    if (indexed) co_return true;
  }
  // Any other container, or an index the reader does not take: one ffprobe.
  if (!prober) co_return false;
  const core::Result<media_output::MediaOutputSource> probed = co_await prober->probe(path);
  co_return probed.isSuccess() && probed.dataOrThrow().duration.value_or(0) > 0;
}

// The checkpoint is held by reference across suspensions, so it must outlive the returned task.
QCoro::Task<YtDlpDeliveryCheck> checkUndurableDelivery(media_output::MediaOutputCheckpoint& checkpoint, QString saveFolder,
                                                       std::shared_ptr<media_output::MediaOutputService> prober) {
  const core::Result<std::optional<QByteArray>> current = co_await checkpoint.currentDocument();
  // A journal that does not read is the recovery's to judge.
  if (current.isFailure() || !current.dataOrThrow()) co_return YtDlpDeliveryCheck::durable;
  // With exceptions off, malformed text yields a discarded value, which the object test below
  // turns into durable.
  const Json document = Json::parse(current.dataOrThrow()->toStdString(), nullptr, false);
  if (!document.is_object()) co_return YtDlpDeliveryCheck::durable;
  const QString stage = deliveryCheckText(document.value("stage", Json()));
  if (stage == QLatin1String("delivered")) co_return YtDlpDeliveryCheck::durable;
  const QDir workspace(checkpoint.workspace());
  const Json outputs = document.value("outputs", Json::array());

  if (!outputs.is_array() || outputs.empty()) {
    // Before any output: the media sources the pass would work from.
    const core::Result<media_output::MediaSourceBundle> bundle = co_await checkpoint.processingBundle();
    if (bundle.isFailure()) co_return YtDlpDeliveryCheck::durable;
    for (const media_output::MediaSourceAsset& asset : bundle.dataOrThrow().assets()) {
      if (asset.role != media_output::MediaAssetRole::media) continue;
      // The first damaged source ends the check, and nothing is removed on this path.
      if (!co_await ytdlpMediaFileSurvived(workspace.filePath(asset.name), asset.bytes, prober)) {
        co_return YtDlpDeliveryCheck::damaged;
      }
    }
    co_return YtDlpDeliveryCheck::intact;
  }

  const Json names = document.value("names", Json::array());
  const QString destination = deliveryCheckText(document.value("destination", Json()));
  const QDir published(destination.isEmpty() ? saveFolder : destination);
  const Json& primary = outputs.front();
  const QString primaryPath = workspace.filePath(deliveryCheckText(primary.value("name", Json())));
  // A size that is missing or not an integer becomes 0, which no file passes.
  const qint64 primaryBytes = primary.value("bytes", Json(0)).is_number_integer() ? primary.value("bytes", Json(0)).get<qint64>() : 0;
  bool survived = co_await ytdlpMediaFileSurvived(primaryPath, primaryBytes, prober);
  // A copy published under an announced name is a file of its own.
  const QString announced = names.is_array() && !names.empty() ? published.filePath(deliveryCheckText(names.front())) : QString();
  struct stat primaryStatus {};
  const bool primaryStated = ::stat(QFile::encodeName(primaryPath).constData(), &primaryStatus) == 0;
  // A hard link to the output shares its data and was tested already, so only a different file is
  // read again. An absent one is no damage.
  if (survived && !announced.isEmpty() && QFileInfo::exists(announced) &&
      !(primaryStated && deliveryCheckSameFile(primaryStatus, announced))) {
    survived = co_await ytdlpMediaFileSurvived(announced, primaryBytes, prober);
  }
  if (survived) co_return YtDlpDeliveryCheck::intact;

  // Taken back: every link of an output in the folder, and what lies under an announced name.
  QList<struct stat> outputsStatus;
  // Identities are gathered for all outputs, not just the one tested, because a damaged first
  // output takes back everything published with it.
  for (const Json& output : outputs) {
    struct stat status {};
    if (::stat(QFile::encodeName(workspace.filePath(deliveryCheckText(output.value("name", Json())))).constData(), &status) == 0) {
      outputsStatus.append(status);
    }
  }
  const QFileInfoList entries = published.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    for (const struct stat& status : std::as_const(outputsStatus)) {
      if (deliveryCheckSameFile(status, entry.filePath())) {
        QFile::remove(entry.filePath());
        break;
      }
    }
  }
  if (names.is_array()) {
    // Names and outputs pair up by position, so the shorter list sets the end.
    for (std::size_t i = 0; i < names.size() && i < outputs.size(); ++i) {
      const QString path = published.filePath(deliveryCheckText(names.at(i)));
      const QFileInfo info(path);
      const Json& bytes = outputs.at(i).value("bytes", Json(0));
      // Only a file of the size the copy had: a file of someone else's under the name stays.
      if (info.exists() && !info.isSymLink() && info.isFile() && bytes.is_number_integer() &&
          info.size() == bytes.get<qint64>()) {
        QFile::remove(path);
      }
    }
  }
  // Reported even when nothing had been published yet.
  co_return YtDlpDeliveryCheck::damaged;
}

}  // namespace app::engines
