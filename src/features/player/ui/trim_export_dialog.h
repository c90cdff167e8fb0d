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

  QLabel* title_ = nullptr;
  QToolButton* closeIcon_ = nullptr;
  QLabel* fromLabel_ = nullptr;
  QLabel* fromValue_ = nullptr;
  QLabel* toLabel_ = nullptr;
  QLabel* toValue_ = nullptr;
  QLabel* lengthBadge_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QLabel* modeHeading_ = nullptr;
  QPushButton* fastCard_ = nullptr;
  QPushButton* preciseCard_ = nullptr;
  QLabel* outputLine_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* processing_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* completedText_ = nullptr;
  QLabel* completedName_ = nullptr;
  QLabel* failedText_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QPushButton* done_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace app::player
