#pragma once

// The TikTok download dialog. In profile mode it edits the saved profile (applying saves it); in
// post mode it chooses the outputs of one post about to be downloaded (applying only answers the
// choice). With a link it shows which outputs the post offers and how many files the choice makes.

#include "core/utils/task_forward.h"
#include "features/engines/public/gallery/tiktok_variants.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::controls {
class FolderChooser;
}

namespace app::tiktok {

class TikTokDownloadProfileNotifier;

// What the dialog uses of the application.
struct TikTokProfileDialogServices {
  std::shared_ptr<TikTokDownloadProfileNotifier> profile;
  // The post's catalog through the shared TikTok catalog, with the proxy route of the moment.
  std::function<QCoro::Task<core::Result<engines::TikTokPostCatalog>>(QString url)> resolveCatalog;
  // The settings' download path, read when shown.
  std::function<QString()> downloadPath;
  // The library brand: the save location is the download destination, loaded before applying and
  // committed when the user picked a folder here.
  bool libraryBrand = false;
  std::function<QCoro::Task<core::Result<QString>>()> loadDestination;
  std::function<QCoro::Task<core::Result<void>>(QString folder)> commitDestination;
  // The label of the download collection destination.
  std::function<QString()> collectionDestinationLabel;
  // QFileDialog's chooser when not given.
  std::shared_ptr<controls::FolderChooser> folderChooser;
};

struct TikTokProfileDialogConfig {
  executions::TikTokDownloadOptions initialOptions;
  std::optional<QString> url;
  bool savesProfile = true;
  bool libraryFolderIsDestination = false;
};

inline constexpr int kTikTokDialogWideFrom = 760;
inline constexpr int kTikTokTilesTwoPerRowFrom = 560;

class TikTokDownloadProfileDialog final : public QDialog {
  Q_OBJECT

 public:
  TikTokDownloadProfileDialog(TikTokProfileDialogConfig config, TikTokProfileDialogServices services,
                              QWidget* parent = nullptr);
  ~TikTokDownloadProfileDialog() override;

  const executions::TikTokDownloadOptions& draft() const { return draft_; }
  // The applied options; none until applied.
  const std::optional<executions::TikTokDownloadOptions>& result() const { return result_; }
  bool destinationReady() const { return destinationReady_; }
  bool isApplying() const { return applying_; }
  bool isLoadingCatalog() const { return loadingCatalog_; }
  bool wideLayout() const { return wide_; }

  // Every edit goes through here: it is taken only while an output stays on.
  void propose(const executions::TikTokDownloadOptions& options);
  QCoro::Task<void> apply();
  QCoro::Task<void> chooseSaveLocation();

  void reject() override;

 Q_SIGNALS:
  // The catalog or the destination has been loaded (or failed).
  void loaded();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Controls;

  void build();
  void refresh();
  void applyLayout();
  QCoro::Task<void> loadCatalog();
  QCoro::Task<void> loadDestination();
  QString saveLocationLabel() const;
  void showError(bool shown);
  void paintGlyphs();

  TikTokProfileDialogConfig config_;
  TikTokProfileDialogServices services_;
  executions::TikTokDownloadOptions draft_;
  std::optional<executions::TikTokDownloadOptions> result_;
  std::optional<engines::TikTokPostCatalog> catalog_;
  bool loadingCatalog_ = false;
  bool catalogFailed_ = false;
  bool applying_ = false;
  bool saveLocationPicked_ = false;
  bool destinationReady_ = true;
  bool started_ = false;
  bool wide_ = true;
  std::unique_ptr<Controls> c_;
};

// Profile mode: applying saves the profile. Answers the applied options, or none when dismissed.
QCoro::Task<std::optional<executions::TikTokDownloadOptions>> showTikTokDownloadProfileDialog(
    QWidget* context, TikTokProfileDialogServices services, QString url,
    std::optional<executions::TikTokDownloadOptions> initialOptions = std::nullopt,
    bool libraryFolderIsDestination = false);
// Post mode: the options for this one post; the saved profile stays as it is.
QCoro::Task<std::optional<executions::TikTokDownloadOptions>> showTikTokPostDownloadDialog(
    QWidget* context, TikTokProfileDialogServices services, QString url,
    std::optional<executions::TikTokDownloadOptions> initialOptions = std::nullopt);

}  // namespace app::tiktok
