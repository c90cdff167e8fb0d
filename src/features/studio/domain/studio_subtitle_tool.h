#pragma once

// The subtitle tool's decisions for one studio screen: the tracks of the current input, reading
// embedded tracks, importing files, transcribing the speech, and queueing mux and burn-in jobs or
// exporting SRT files. The panel reads `state()`, redraws on `changed` and shows `notice`s.
//
// Work that ends after another input was chosen is dropped: its tracks belonged to the old input.
// The SRT files a queued job reads live in a private folder of their own, removed once the job
// has ended.

#include "core/utils/task_forward.h"
#include "features/conversion/public/data/whisper_service.h"
#include "features/conversion/public/domain/media_info.h"
#include "features/studio/domain/studio_subtitles.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::conversion {
class ConversionQueueNotifier;
}

namespace app::studio {

struct SubtitleToolView {
  SubtitleToolState tracks;
  bool reading = false;  // an embedded track is being read
  bool busy = false;     // a mux or burn-in job is being prepared
  conversion::WhisperQuality sttQuality = conversion::WhisperQuality::balanced;
  bool sttTranslate = false;
  bool sttRunning = false;
  double sttProgress = 0.0;
  QString sttStatusKey;      // a text key, or empty when `sttStatusText` stands
  QString sttStatusText;     // the service's own stage text
  QHash<QString, QString> sttStatusArguments;
};

// How long a transcription of `duration` takes at `quality`, as shown text; empty under a second.
QString subSttEta(std::optional<std::chrono::milliseconds> duration, conversion::WhisperQuality quality);
// "Fast", "Balanced", "Best" in the user's language.
QString whisperQualityLabel(conversion::WhisperQuality quality);

// What the panel shows as a toast: a text key with its arguments.
struct SubtitleNotice {
  enum class Kind { info, error };
  Kind kind = Kind::info;
  QString key;
  QHash<QString, QString> arguments;
  QString plainText;  // the service's own failure text, shown as it stands

  bool operator==(const SubtitleNotice&) const = default;
};

struct SubtitleToolServices {
  std::shared_ptr<conversion::WhisperService> whisper;
  std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath;
  QPointer<conversion::ConversionQueueNotifier> queue;
  // The studio's output folder and custom name, read when a job is queued.
  std::function<std::optional<QString>()> outputDir;
  std::function<std::optional<QString>()> customName;
  std::chrono::milliseconds extractionLimit{std::chrono::seconds(60)};
  // Where the jobs' private folders go; empty: the system's temporary folder.
  QString scratchParent;
};

class StudioSubtitleTool final : public QObject {
  Q_OBJECT
 public:
  explicit StudioSubtitleTool(SubtitleToolServices services, QObject* parent = nullptr);
  ~StudioSubtitleTool() override;

  const SubtitleToolView& state() const { return view_; }

  // A new input (or none): its tracks replace the old ones; work for the old input is dropped.
  void setInput(std::optional<QString> path, std::optional<conversion::MediaInfo> info);
  // Builds the embedded tracks from the probe, once per input.
  void ensureTracks();

  QCoro::Task<bool> loadTrack(int track);
  QCoro::Task<void> openTrack(int track);
  void closeTrack();
  void selectLine(int line);
  void setLineText(const QString& text);
  void setPlayhead(qint64 ms);
  void setStartHere();
  void setEndHere();
  void nudge(int which, qint64 deltaMs);
  void addLine();
  void removeLine(int line);
  void clearOpenTrackText();
  QCoro::Task<void> shiftTrack(int track, qint64 deltaMs);
  QCoro::Task<void> addTrack(QString language, std::optional<int> copyFrom = std::nullopt);
  // Reads a chosen file into a new track.
  void importTrack(const QString& filePath, const QString& language);
  void removeTrack(int track);
  void renameTrack(int track, const QString& language);
  void setQuality(conversion::WhisperQuality quality);
  void setTranslate(bool translate);
  // The estimate for the current input at the chosen quality.
  QString sttEta() const;

  QCoro::Task<void> transcribe(QString language);
  void cancelTranscribe();

  QCoro::Task<void> applyTracks();
  QCoro::Task<void> burnTrack(int track);
  QCoro::Task<void> exportTrack(int track);
  // The folder exported files go to: the output folder when set (made when missing), else the
  // input's folder.
  QString saveFolder() const;

 Q_SIGNALS:
  void changed();
  void notice(const app::studio::SubtitleNotice& notice);

 private:
  void update();
  void tell(SubtitleNotice::Kind kind, const QString& key, QHash<QString, QString> arguments = {});
  QCoro::Task<void> queueJob(SubtitleJobPlan plan, QString scratch, QString suffix);
  void watchJobFolder(const QString& jobId, const QString& scratch);
  void releaseFinishedFolders();

  SubtitleToolServices services_;
  SubtitleToolView view_;
  std::optional<QString> inputPath_;
  std::optional<conversion::MediaInfo> info_;
  // Raised with every input; work started for an older value is dropped.
  int inputSeq_ = 0;
  // Raised by every start and stop of a transcription; a run that sees another value was stopped.
  int sttRun_ = 0;
  QHash<QString, QString> jobFolders_;  // job id -> its private folder
};

}  // namespace app::studio
