#pragma once

// The modal export of a marked range: choose a fast or a precise trim, follow its progress, see
// the result. A click beside it does not close it; while exporting, only cancelling does.

#include "features/downloads/records/download_entity.h"
#include "features/player/data/ffmpeg_datasource.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace app::player {

class TrimVideoUseCase;

// The title row and the marked range above the dialog's body.
struct TrimDialogHeader {
  QLabel* title = nullptr;
  QToolButton* closeIcon = nullptr;
  QLabel* fromLabel = nullptr;
  QLabel* fromValue = nullptr;
  QLabel* toLabel = nullptr;
  QLabel* toValue = nullptr;
  QLabel* lengthBadge = nullptr;
};

// The body's pages, one per state: the mode cards, the progress, the result, the failure.
struct TrimDialogPages {
  QStackedWidget* stack = nullptr;
  QLabel* modeHeading = nullptr;
  QPushButton* fastCard = nullptr;
  QPushButton* preciseCard = nullptr;
  QLabel* outputLine = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* processing = nullptr;
  QLabel* percent = nullptr;
  QLabel* completedText = nullptr;
  QLabel* completedName = nullptr;
  QLabel* failedText = nullptr;
};

// The buttons of the action row; each state shows its own.
struct TrimDialogActions {
  QPushButton* cancel = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* reveal = nullptr;
  QPushButton* done = nullptr;
  QPushButton* close = nullptr;
  QPushButton* retry = nullptr;
};

class TrimExportDialog final : public QDialog {
  Q_OBJECT
 public:
  enum class DialogState { idle, exporting, completed, error };

  struct Dependencies {
    std::shared_ptr<TrimVideoUseCase> trim;
    // Shows the file in the file manager; not awaited.
    std::function<void(const QString& path)> reveal;
  };

  TrimExportDialog(downloads::DownloadEntity download, Micros start, Micros end, Dependencies dependencies,
                   QWidget* parent = nullptr);
  ~TrimExportDialog() override;

  // Opens it modal over `parent` and returns when it closes.
  static void show(QWidget* parent, const downloads::DownloadEntity& download, Micros start, Micros end,
                   Dependencies dependencies);

  DialogState dialogState() const { return state_; }
  TrimMode mode() const { return mode_; }
  void setMode(TrimMode mode);
  double progress() const { return progress_; }
  const std::optional<QString>& outputPath() const { return outputPath_; }
  // The name the output line previews (without the counter a taken name gets).
  QString previewName() const;
  // The percentage text shown while exporting.
  static QString percentText(double fraction);
  void startExport();
  void cancelExport();
  void retry();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void onItem(const TrimProgress& item);
  void refresh();
  void retranslate();

  downloads::DownloadEntity download_;
  Micros start_;
  Micros end_;
  Dependencies deps_;
  TrimMode mode_ = TrimMode::fast;
  DialogState state_ = DialogState::idle;
  double progress_ = 0;
  Micros processed_{0};
  std::optional<QString> outputPath_;
  std::shared_ptr<bool> closed_;

  TrimDialogHeader header_;
  TrimDialogPages pages_;
  TrimDialogActions actions_;
};

}  // namespace app::player
