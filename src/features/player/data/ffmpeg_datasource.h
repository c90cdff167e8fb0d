#pragma once

// The player's own uses of ffmpeg: a small preview frame for the seek bar, a full-size screenshot
// and a trimmed copy between two times. Every run goes through the contained-process runner with a
// fixed argument list that opens local files only; frames and screenshots are bounded in time and
// answer none on any failure, a trim reports its progress item by item and ends with one final item.

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::core {
struct ContainedProcessSettings;
}

namespace app::player {

using Micros = std::chrono::microseconds;

enum class TrimMode { fast, precise };
enum class TrimStatus { starting, processing, completed, error, cancelled };

struct TrimProgress {
  double progress = 0;
  Micros processedTime{0};
  TrimStatus status = TrimStatus::starting;
  std::optional<QString> errorMessage;
  std::optional<QString> outputPath;

  static TrimProgress starting() { return {}; }
  static TrimProgress processing(double fraction, Micros time) { return {fraction, time, TrimStatus::processing, {}, {}}; }
  static TrimProgress completed(QString path) { return {1.0, Micros{0}, TrimStatus::completed, {}, std::move(path)}; }
  static TrimProgress error(QString message) { return {0.0, Micros{0}, TrimStatus::error, std::move(message), {}}; }
  static TrimProgress cancelled() { return {0.0, Micros{0}, TrimStatus::cancelled, {}, {}}; }
  bool operator==(const TrimProgress&) const = default;
};

QString trimModeName(TrimMode mode);

// HH:MM:SS.mmm, the hours not wrapped.
QString ffmpegTimeText(Micros time);
// The "time=" field of a progress line; none without one.
std::optional<Micros> ffmpegProgressTime(const QString& line);
// Processed over length, clamped to 0..1; 0 below 1 ms of length.
double trimProgressFraction(Micros processed, Micros length);

QStringList previewFrameArguments(const QString& videoPath, Micros position, const QString& outputPath);
QStringList screenshotArguments(const QString& videoPath, Micros position, const QString& outputPath);
QStringList coverArtArguments(const QString& audioPath, const QString& outputPath);
QStringList trimArguments(const QString& inputPath, const QString& outputPath, Micros start, Micros end, TrimMode mode);

class FFmpegDatasource final : public QObject {
  Q_OBJECT
 public:
  // Where ffmpeg is; none while it is not installed.
  using PathSource = std::function<QCoro::Task<std::optional<QString>>()>;

  static constexpr qint64 kMaxFrameBytes = 4 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kFrameLimit{3000};
  static constexpr std::chrono::milliseconds kScreenshotLimit{10000};

  explicit FFmpegDatasource(PathSource ffmpegPath, QObject* parent = nullptr);
  FFmpegDatasource(PathSource ffmpegPath, const core::ContainedProcessSettings& settings, QObject* parent = nullptr);
  ~FFmpegDatasource() override;
  Q_DISABLE_COPY_MOVE(FFmpegDatasource)

  // JPEG bytes, 160 pixels wide; none on any failure.
  QCoro::Task<std::optional<QByteArray>> extractFrameAt(QString videoPath, Micros position);
  // The picture a song carries (its first picture stream), as JPEG bytes at most 720 wide; none
  // when it has none or on any failure.
  QCoro::Task<std::optional<QByteArray>> extractCoverArt(QString audioPath);
  // Written under a temporary name and renamed over `outputPath`; none on any failure.
  QCoro::Task<std::optional<QString>> captureScreenshot(QString videoPath, Micros position, QString outputPath);
  // Reports every item to `onItem` and completes after the last one. The copy is written to a work
  // file and published under `outputPath` (or the next free name) without replacing anything; a
  // trim that fails or is cancelled leaves no file. A second trim while one runs is refused.
  QCoro::Task<void> trimVideo(QString inputPath, QString outputPath, Micros start, Micros end, TrimMode mode,
                              std::function<void(const TrimProgress&)> onItem);
  // Stops the running trim; nothing without one.
  void cancel();
  bool trimRunning() const;

  // How many ffmpeg runs of this source are running now (the seek bar keeps it at one).
  int runningProcesses() const { return running_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
  int running_ = 0;
};

}  // namespace app::player
