#pragma once

// The studio's recent outputs under the process view (the newest jobs as tiles, with their
// actions and a link to the library), the job log dialog, the batch failure dialog, and the play
// action that opens a finished output in the player pages.

#include "core/utils/task_forward.h"
#include "features/conversion/public/domain/conversion_job.h"
#include "features/studio/domain/studio_batch_driver.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QVBoxLayout;

namespace app::downloads {
struct DownloadEntity;
}

namespace app::conversion {
class ConversionQueueNotifier;
}

namespace app::studio {

// The player pages a finished output opens in.
struct StudioPlayers {
  std::function<void(QWidget* context, const downloads::DownloadEntity& download)> video;
  std::function<void(QWidget* context, const downloads::DownloadEntity& download)> audio;
  std::function<void(QWidget* context, const downloads::DownloadEntity& download)> image;
};

// Opens the output in a new page; a missing output or one no viewer takes gets a toast instead.
void playConversionOutput(QWidget* context, const conversion::ConversionJob& job, const StudioPlayers& players);

// The tool output kept for a job: the whole text as one selectable, always scrollable block.
class FfmpegLogDialog final : public QDialog {
  Q_OBJECT

 public:
  FfmpegLogDialog(const QString& inputFilename, std::optional<QString> log, QWidget* parent = nullptr);
  bool logEmpty() const { return empty_; }
  QPlainTextEdit* body() const { return body_; }
  QAbstractButton* copyButton() const;
  QCoro::Task<void> copy();

 private:
  QString log_;
  bool empty_ = true;
  QPlainTextEdit* body_ = nullptr;
  QAbstractButton* copy_ = nullptr;
};

// The files a batch run could not queue, each with its reason.
class StudioBatchFailureDialog final : public QDialog {
  Q_OBJECT

 public:
  StudioBatchFailureDialog(int queuedCount, const QList<StudioBatchFailure>& failures, QWidget* parent = nullptr);
};

struct StudioOutputDependencies {
  conversion::ConversionQueueNotifier* queue = nullptr;
  StudioRecentHiddenNotifier* hidden = nullptr;
  // The job's kept log lines; none when nothing was kept.
  std::function<std::optional<QString>(const QString& jobId)> jobLog;
  // A line under the job's status for what the job measured (a normalising job's loudness); none: no line.
  std::function<std::optional<QString>(const QString& jobId)> loudnessLine;
  std::function<void(QWidget* context, const conversion::ConversionJob& job)> play;
  std::function<void()> openLibrary;
};

class JobTile final : public QWidget {
  Q_OBJECT

 public:
  JobTile(const QString& jobId, StudioOutputDependencies& deps, QWidget* parent = nullptr);
  const QString& jobId() const { return jobId_; }
  void render(const conversion::ConversionJob& job, const StudioLook& look);
  QString subtitleText() const;
  // The measured line; empty when the job has none.
  QString measuredText() const;
  QProgressBar* progressBar() const { return bar_; }
  QList<QAbstractButton*> actionButtons() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void openLog();
  void elideName();

  QString jobId_;
  StudioOutputDependencies& deps_;
  QString fullName_;
  QLabel* name_;
  QLabel* subtitle_;
  QLabel* measured_;
  QProgressBar* bar_;
  QWidget* glyph_;
  QWidget* actions_;
  std::optional<conversion::ConversionStatus> shownStatus_;
};

// At most `maxTiles` newest jobs, the hidden ones left out.
class OutputSection final : public QWidget {
  Q_OBJECT

 public:
  OutputSection(int maxTiles, StudioOutputDependencies deps, QWidget* parent = nullptr);
  void setLook(const StudioLook& look);
  QList<JobTile*> tiles() const;
  // Draws the job's tile again (something it shows beside the queue's record changed).
  void refreshJob(const QString& jobId);
  QAbstractButton* libraryLink() const;
  QWidget* emptyView() const { return empty_; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void onJobChanged(const QString& id);

  int maxTiles_;
  StudioOutputDependencies deps_;
  StudioLook look_;
  QVBoxLayout* tilesLayout_;
  QWidget* panel_;
  QWidget* empty_;
  QLabel* emptyTitle_;
  QLabel* emptyBody_;
  StudioButton* link_;
  QStringList shownIds_;
};

}  // namespace app::studio
