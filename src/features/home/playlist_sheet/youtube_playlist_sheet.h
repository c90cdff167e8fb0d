#pragma once

// The modal sheet over the main window for a YouTube playlist link: a loading view, the link
// field with its empty or failure content, the quick mode around the link's own video and the
// playlist mode with its paged table. It reports what the user chose through the opener's two
// callbacks and closes; a click on the dimmed window around it or Escape closes it without one.

#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_entries.h"
#include "features/home/playlist_sheet/playlist_sheet_rules.h"
#include "features/home/domain/save_folder_picker.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace app::controls {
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

class YouTubePlaylistSheet;

// The default preset, the videos' own presets and the save folder, with the pickers that change
// them; the sheet renders after every change.
class PlaylistSheetPresets final {
 public:
  explicit PlaylistSheetPresets(YouTubePlaylistSheet& sheet) : sheet_(sheet) {}
  Q_DISABLE_COPY_MOVE(PlaylistSheetPresets)

  const PlaylistSheetChoices& choices() const { return choices_; }
  PlaylistSheetChoices& choices() { return choices_; }
  QString downloadFolder() const;

  void setVideoPreset(const executions::PlaylistVideo& video, const settings::FormatPresetExtended& preset);
  // The default preset of every video without one of its own; the videos' own presets stay.
  void setDefaultPreset(const settings::FormatPresetExtended& preset);
  // The preset selector for the default preset, or for one video.
  QCoro::Task<void> chooseDefaultPreset();
  QCoro::Task<void> chooseVideoPreset(executions::PlaylistVideo video);
  QCoro::Task<void> chooseFolder();
  // The advanced options' answer becomes the default and drops the videos' own presets.
  QCoro::Task<void> showAdvancedOptions();

 private:
  YouTubePlaylistSheet& sheet_;
  PlaylistSheetChoices choices_;
};

// What the sheet is doing and has shown.
struct PlaylistSheetFlags {
  bool viewShown = false;
  bool showPlaylist = false;
  bool initialLoadStarted = false;
  bool preparingAll = false;
  bool submitting = false;
  bool signingIn = false;
  bool ended = false;
  // The last extension of a mix failed; its button offers to try again.
  bool mixExtensionFailed = false;
};

// The panel, its four views and what every view's header repeats.
struct PlaylistSheetFrameWidgets {
  QWidget* panel = nullptr;
  QStackedWidget* stack = nullptr;
  QWidget* initialView = nullptr;
  QWidget* urlView = nullptr;
  QWidget* quickView = nullptr;
  QWidget* playlistView = nullptr;
  QList<QLabel*> headerTitles;
  QList<QToolButton*> closeButtons;
  QLabel* initialLoadingLabel = nullptr;
};

// The link field with its loading, empty and failure states.
struct PlaylistSheetUrlWidgets {
  QLineEdit* field = nullptr;
  QPushButton* search = nullptr;
  QStackedWidget* emptyStack = nullptr;
  QLabel* loading = nullptr;
  QLabel* emptyTitle = nullptr;
  QLabel* emptyDescription = nullptr;
  QLabel* failureTitle = nullptr;
  QLabel* failureHint = nullptr;
  QPushButton* signIn = nullptr;
  QPushButton* retry = nullptr;
};

// Quick mode: the linked video and its options.
struct PlaylistSheetQuickWidgets {
  QLabel* heroTitle = nullptr;
  QLabel* heroChannel = nullptr;
  QLabel* heroViews = nullptr;
  QLabel* optionsTitle = nullptr;
  QPushButton* preset = nullptr;
  QPushButton* folder = nullptr;
  QPushButton* advanced = nullptr;
  QPushButton* downloadVideo = nullptr;
  QLabel* orLabel = nullptr;
  QPushButton* showPlaylist = nullptr;
};

// Playlist mode: the cover, the pinned video, the table and the options under it.
struct PlaylistSheetListWidgets {
  controls::DownloadRowImages* pictures = nullptr;
  PlaylistCoverStack* coverStack = nullptr;
  QLabel* title = nullptr;
  QLabel* uploader = nullptr;
  QLabel* selectionSummary = nullptr;
  QWidget* pinnedRow = nullptr;
  QCheckBox* pinnedCheck = nullptr;
  QLabel* pinnedTitle = nullptr;
  QLabel* pinnedNote = nullptr;
  QPushButton* pinnedPreset = nullptr;
  QCheckBox* pageCheck = nullptr;
  QTableView* table = nullptr;
  PlaylistPageModel* model = nullptr;
  QPushButton* presetMenu = nullptr;
  QPushButton* advanced = nullptr;
  QCheckBox* createFolder = nullptr;
  QCheckBox* createPlayerPlaylist = nullptr;
};

// The pager, a mix's "show more" and the download buttons.
struct PlaylistSheetPagerWidgets {
  QWidget* panel = nullptr;
  QToolButton* previous = nullptr;
  QLabel* pageLabel = nullptr;
  QToolButton* next = nullptr;
  QLabel* error = nullptr;
  QPushButton* loadMoreMix = nullptr;
  QPushButton* downloadAll = nullptr;
  QPushButton* downloadSelected = nullptr;
};

// The link field's view: the field, its loading, empty and failure states, and the sign-in or
// retry that loads the link again.
class PlaylistSheetLinkView final {
 public:
  explicit PlaylistSheetLinkView(YouTubePlaylistSheet& sheet) : sheet_(sheet) {}
  Q_DISABLE_COPY_MOVE(PlaylistSheetLinkView)

  QWidget* build();
  void retranslate();
  void render();
  QLineEdit* field() const { return url_.field; }

  // Loads the link in the field from the start.
  void submit();
  QCoro::Task<void> retry(QString url);
  QCoro::Task<void> signInAndRetry(QString url);

 private:
  QCoro::Task<void> reload(QString url);

  YouTubePlaylistSheet& sheet_;
  PlaylistSheetUrlWidgets url_;
};

// Quick mode: the link's own video with its options, downloaded alone or the way to the playlist.
class PlaylistSheetQuickMode final {
 public:
  explicit PlaylistSheetQuickMode(YouTubePlaylistSheet& sheet) : sheet_(sheet) {}
  Q_DISABLE_COPY_MOVE(PlaylistSheetQuickMode)

  QWidget* build();
  void retranslate();
  void render();
  const PlaylistSheetQuickWidgets& widgets() const { return quick_; }

  // The linked video goes to the opener and the sheet closes.
  void downloadVideo();
  // Playlist mode from its first page; a link to one video loads its playlist first.
  void openPlaylist();

 private:
  YouTubePlaylistSheet& sheet_;
  PlaylistSheetQuickWidgets quick_;
};

// Playlist mode: the paged table with its selection, the pager or a mix's "show more", and the
// downloads of the chosen videos or of the whole playlist.
class PlaylistSheetPlaylistMode final {
 public:
  explicit PlaylistSheetPlaylistMode(YouTubePlaylistSheet& sheet) : sheet_(sheet) {}
  Q_DISABLE_COPY_MOVE(PlaylistSheetPlaylistMode)

  QWidget* build();
  void retranslate();
  void render();
  const PlaylistSheetListWidgets& widgets() const { return list_; }
  QTableView* table() const { return list_.table; }
  // The rows' and the cover's pictures.
  controls::DownloadRowImages* pictures() const { return list_.pictures; }
  PlaylistCoverStack* coverStack() const { return list_.coverStack; }
  int pageIndex() const { return pageIndex_; }
  void resetPage() { pageIndex_ = 0; }

  QCoro::Task<void> goToPage(int pageIndex);
  QCoro::Task<void> loadMoreMix();
  void setPageSelection(bool value);
  QCoro::Task<void> downloadVideos(QList<executions::PlaylistVideo> videos);
  QCoro::Task<void> downloadAllVideos();
  // Return, Enter or Space on the table: ticks the current row, or opens its preset from the
  // preset column; true when the key was one of them.
  bool tableKey(const QKeyEvent& key);

 private:
  // One submission at a time: `busy` is the single-flight flag shown while it is accepted.
  QCoro::Task<void> submit(PlaylistExecutionSubmission submission, bool PlaylistSheetFlags::*busy);

  YouTubePlaylistSheet& sheet_;
  PlaylistSheetListWidgets list_;
  PlaylistSheetPagerWidgets pager_;
  int pageIndex_ = 0;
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
  const PlaylistSheetChoices& choices() const { return presets_.choices(); }
  PlaylistSheetPlaylistMode& playlistMode() { return playlist_; }
  bool isSubmitting() const { return flags_.submitting; }
  bool isPreparingAll() const { return flags_.preparingAll; }
  QWidget* panel() const { return frame_.panel; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  friend class PlaylistSheetPresets;
  friend class PlaylistSheetLinkView;
  friend class PlaylistSheetQuickMode;
  friend class PlaylistSheetPlaylistMode;

  void build();
  void startInitialLoad();
  void render();
  void showView(PlaylistSheetView view);
  void retranslate();
  void placePanel();
  void endOnce();

  YouTubePlaylistNotifier& notifier_;
  YouTubePlaylistSheetInputs inputs_;
  QString initialUrl_;
  PlaylistSheetPresets presets_{*this};
  PlaylistSheetView view_ = PlaylistSheetView::initialLoading;
  PlaylistSheetFlags flags_;
  QPixmap backdrop_;
  QPointer<QWidget> host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  PlaylistSheetFrameWidgets frame_;
  PlaylistSheetLinkView link_{*this};
  PlaylistSheetQuickMode quick_{*this};
  PlaylistSheetPlaylistMode playlist_{*this};
};

}  // namespace app::home
