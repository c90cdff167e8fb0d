#pragma once

// What a normalising job did to the loudness: the route it took (linear loudnorm, or the measured
// gain and a true-peak limiter), and the integrated loudness, range and true peak of the input
// and of the output, both measured by ebur128 once the queue has verified the output (until then
// the input's figures are the measuring pass's). The reports are written into the job's log and shown on its tile; they live as
// long as the studio screen.

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_audio_recipes.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::conversion {
class ConversionQueueNotifier;
}

namespace app::studio {

struct LoudnessFigures {
  double integrated = 0;  // LUFS
  double range = 0;       // LU
  double truePeak = 0;    // dBTP
  bool operator==(const LoudnessFigures&) const = default;
};

struct StudioLoudnessReport {
  LoudnessRoute route = LoudnessRoute::linear;
  double gainDb = 0;
  LoudnessFigures before;
  std::optional<LoudnessFigures> after;
  // The output could not be measured (its reason is in the log).
  bool afterFailed = false;
};

// ebur128 with true peaks over the first audio stream, nothing written.
QStringList ebur128Arguments(const QString& path);
// The summary ebur128 prints at the end; none without all three as finite numbers.
std::optional<LoudnessFigures> parseEbur128Summary(const QString& text);
// The lines written into the job's log once the output has been measured (or could not be).
QStringList loudnessReportLogLines(const StudioLoudnessReport& report);
// The tile's line, in the UI language: the route and the three figures, before and after once known.
QString loudnessReportTileText(const StudioLoudnessReport& report);

class StudioLoudnessReports final : public QObject {
  Q_OBJECT

 public:
  struct Ports {
    std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath;
    std::function<void(const QString& jobId, const QString& line)> appendJobLog;
    // Completes when the studio closes: a measurement in flight stops.
    core::CancellationSignal closing;
  };
  StudioLoudnessReports(conversion::ConversionQueueNotifier* queue, Ports ports, QObject* parent = nullptr);

  // A normalising job just queued, with the plan it was built from and the measured input.
  void planned(const QString& jobId, const LoudnessPlan& plan, const LoudnessValues& input);
  const StudioLoudnessReport* find(const QString& jobId) const;
  // True while the output of the job is being measured.
  bool measuring(const QString& jobId) const { return measuring_.contains(jobId); }

 Q_SIGNALS:
  void changed(const QString& jobId);

 private:
  void onJobChanged(const QString& jobId);
  QCoro::Task<void> measureOutput(QString jobId, QString input, QString output, qint64 durationMs);
  QCoro::Task<core::Result<LoudnessFigures>> measureFile(QString ffmpeg, QString path, qint64 durationMs);

  conversion::ConversionQueueNotifier* queue_;
  Ports ports_;
  QHash<QString, StudioLoudnessReport> reports_;
  QSet<QString> measuring_;
};

}  // namespace app::studio
