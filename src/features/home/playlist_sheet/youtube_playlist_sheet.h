#pragma once

// The modal sheet over the main window for a YouTube playlist link: a loading view, the link
// field with its empty or failure content, the quick mode around the link's own video and the
// playlist mode with its paged table. It reports what the user chose through the opener's two
// callbacks and closes; a click on the dimmed window around it or Escape closes it without one.

#include "core/utils/task_forward.h"
#include "features/executions/domain/playlist_entries.h"
#include "features/home/playlist_sheet/playlist_sheet_rules.h"
#include "features/home/domain/save_folder_picker.h"
#include "features/settings/presets/format_preset_extended.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace app::downloads {
class DownloadRowImages;
}

namespace app::home {

class PlaylistCoverStack;
class YouTubePlaylistNotifier;

struct YouTubePlaylistSheetInputs {
  QString url;
  bool deferPlaylistPrimaryAnalysis = false;
  // True when the opener took the execution.
  std::function<QCoro::Task<bool>(PlaylistExecutionSubmission)> onAcceptExecution;
  std::function<void(QString videoUrl, settings::FormatPresetExtended preset)> onDownloadVideo;
  // The working preset of the active preset state.
  settings::FormatPresetExtended defaultPreset;
  // The YouTube sign-in; true when it completed. None: no sign-in is offered.
  std::function<QCoro::Task<bool>()> signIn;
  executions::PlaylistLinkOrigin origin;
  // The settings' download folder, read at each use; none: no folder.
  std::function<QString()> downloadFolder;
  // The system folder picker opened at a folder; none: QFileDialog.
  SaveFolderPicker::PickFolder pickFolder;
  // The advanced download options over a private copy of the preset; none: no such button.
  std::function<QCoro::Task<std::optional<settings::FormatPresetExtended>>(QWidget* context,
                                                                           settings::FormatPresetExtended preset)>
      advancedOptions;
};

// One page of the playlist table, updated in place when only the selection changes.
class PlaylistPageModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { checkColumn, titleColumn, channelColumn, presetColumn, columnCount_ };
  // The title cell's thumbnail link (http or https only); empty when there is none.
  static constexpr int thumbnailLinkRole = Qt::UserRole + 1;

  explicit PlaylistPageModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void setPage(const PlaylistSheetPage& page, const YouTubePlaylistState& state, bool loadingRow);
  const executions::PlaylistVideo* videoAt(int row) const;
  // Asked when a row's box is ticked or cleared.
  std::function<void(const QString& videoId)> toggle;
  // The short label of the preset a video is downloaded with.
  std::function<QString(const executions::PlaylistVideo&)> presetLabel;
  // Where the large thumbnails of the platform's entries are built.
  executions::PlaylistLinkOrigin origin;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QList<executions::PlaylistVideo> videos_;
  QStringList selected_;
  std::optional<QString> currentId_;
  qint64 offset_ = 0;
  bool loadingRow_ = false;
};

class YouTubePlaylistSheet final : public QDialog {
  Q_OBJECT

 public:
  YouTubePlaylistSheet(YouTubePlaylistNotifier& notifier, YouTubePlaylistSheetInputs inputs, QWidget* parent = nullptr);
  ~YouTubePlaylistSheet() override;

  // Opens the sheet over `context`'s window; done when it has closed.
  static QCoro::Task<void> showSheet(QWidget* context, YouTubePlaylistNotifier& notifier, YouTubePlaylistSheetInputs inputs);
  // Sheets started and not ended yet.
  static int openCount();

  PlaylistSheetView view() const { return view_; }
  const PlaylistSheetChoices& choices() const { return choices_; }
  int pageIndex() const { return pageIndex_; }
  bool isSubmitting() const { return submitting_; }
  bool isPreparingAll() const { return preparingAll_; }
  QTableView* table() const { return table_; }
  // The rows' and the cover's pictures.
  downloads::DownloadRowImages* pictures() const { return pictures_; }
  PlaylistCoverStack* coverStack() const { return coverStack_; }
  QWidget* panel() const { return panel_; }

  // The user's intents, as the controls send them.
  QCoro::Task<void> goToPlaylistPage(int pageIndex);
  QCoro::Task<void> loadMoreMix();
  void setPageSelection(bool value);
  QCoro::Task<void> downloadVideos(QList<executions::PlaylistVideo> videos);
  QCoro::Task<void> downloadAllVideos();
  void setVideoPreset(const executions::PlaylistVideo& video, const settings::FormatPresetExtended& preset);
  // The default preset of every video without one of its own; the videos' own presets stay.
  void setDefaultPreset(const settings::FormatPresetExtended& preset);
  // The preset selector for the default preset, or for one video.
  QCoro::Task<void> chooseDefaultPreset();
  QCoro::Task<void> chooseVideoPreset(executions::PlaylistVideo video);
  QCoro::Task<void> chooseFolder();
  // The advanced options' answer becomes the default and drops the videos' own presets.
  QCoro::Task<void> showAdvancedOptions();
  QString downloadFolder() const;
  void submitUrl();

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void build();
  QWidget* buildHeader(QWidget* parent, const QString& name);
  QWidget* buildInitialLoading();
  QWidget* buildUrlInput();
  QWidget* buildQuick();
  QWidget* buildPlaylist();
  void startInitialLoad();
  void render();
  // The preset menu, the folder tile and the pinned video's preset button.
  void renderChoices();
  void renderUrlInput();
  void renderQuick();
  void renderPlaylist();
  // The page's header box: its value, whether it can be pressed, its tooltip.
  void renderPageCheck(const YouTubePlaylistState& state, const PlaylistSheetPage& page);
  // One submission at a time: `busy` is the single-flight flag shown while it is accepted.
  QCoro::Task<void> submit(PlaylistExecutionSubmission submission, bool YouTubePlaylistSheet::*busy);
  void showView(PlaylistSheetView view);
  void retranslate();
  void placePanel();
  bool isAuthenticationFailure() const;
  QCoro::Task<void> retryPlaylist(QString url);
  QCoro::Task<void> reloadSource(QString url);
  QCoro::Task<void> signInAndRetry(QString url);
  void openPlaylistMode();
  void downloadPrimaryVideo();
  void scrollTableToTop();
  void endOnce();

  YouTubePlaylistNotifier& notifier_;
  YouTubePlaylistSheetInputs inputs_;
  QString initialUrl_;
  PlaylistSheetChoices choices_;
  PlaylistSheetView view_ = PlaylistSheetView::initialLoading;
  bool viewShown_ = false;
  bool showPlaylist_ = false;
  bool initialLoadStarted_ = false;
  bool preparingAll_ = false;
  bool submitting_ = false;
  bool signingIn_ = false;
  bool ended_ = false;
  int pageIndex_ = 0;
  QPixmap backdrop_;
  QPointer<QWidget> host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QWidget* panel_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* initialView_ = nullptr;
  QWidget* urlView_ = nullptr;
  QWidget* quickView_ = nullptr;
  QWidget* playlistView_ = nullptr;
  QList<QLabel*> headerTitles_;
  QList<QToolButton*> closeButtons_;
  QLabel* initialLoadingLabel_ = nullptr;
  // URL input view.
  QLineEdit* urlField_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QStackedWidget* emptyStack_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyDescription_ = nullptr;
  QLabel* failureTitle_ = nullptr;
  QLabel* failureHint_ = nullptr;
  QPushButton* signInButton_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  // Quick mode.
  QLabel* heroTitle_ = nullptr;
  QLabel* heroChannel_ = nullptr;
  QLabel* heroViews_ = nullptr;
  QLabel* quickOptionsTitle_ = nullptr;
  QPushButton* downloadVideoButton_ = nullptr;
  QLabel* orLabel_ = nullptr;
  QPushButton* showPlaylistButton_ = nullptr;
  // Playlist mode.
  downloads::DownloadRowImages* pictures_ = nullptr;
  PlaylistCoverStack* coverStack_ = nullptr;
  QLabel* playlistTitle_ = nullptr;
  QLabel* playlistUploader_ = nullptr;
  QLabel* selectionSummary_ = nullptr;
  QWidget* pinnedRow_ = nullptr;
  QCheckBox* pinnedCheck_ = nullptr;
  QLabel* pinnedTitle_ = nullptr;
  QLabel* pinnedNote_ = nullptr;
  QCheckBox* pageCheck_ = nullptr;
  QTableView* table_ = nullptr;
  PlaylistPageModel* model_ = nullptr;
  QPushButton* presetMenu_ = nullptr;
  QPushButton* advanced_ = nullptr;
  QPushButton* quickPreset_ = nullptr;
  QPushButton* quickFolder_ = nullptr;
  QPushButton* quickAdvanced_ = nullptr;
  QPushButton* pinnedPreset_ = nullptr;
  QCheckBox* createFolder_ = nullptr;
  QCheckBox* createPlayerPlaylist_ = nullptr;
  QWidget* pager_ = nullptr;
  QToolButton* previousPage_ = nullptr;
  QLabel* pageLabel_ = nullptr;
  QToolButton* nextPage_ = nullptr;
  QLabel* pagerError_ = nullptr;
  QPushButton* loadMoreMix_ = nullptr;
  bool mixExtensionFailed_ = false;
  QPushButton* downloadAll_ = nullptr;
  QPushButton* downloadSelected_ = nullptr;
};

}  // namespace app::home
