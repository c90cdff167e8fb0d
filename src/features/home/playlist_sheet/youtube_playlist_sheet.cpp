#include "features/home/playlist_sheet/youtube_playlist_sheet.h"

#include "core/logging/app_logger.h"
#include "core/platform/video_platform.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/home/playlist_sheet/youtube_playlist_notifier.h"
#include "features/home/playlist_sheet/playlist_format_choices.h"
#include "features/home/playlist_sheet/playlist_preset_selector_dialog.h"
#include "features/home/playlist_sheet/playlist_sheet_pictures.h"
#include "features/home/playlist_sheet/playlist_video_skeleton.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using executions::PlaylistVideo;
using l10n::AppLocalizations;

namespace {

int sheetsOpen = 0;

constexpr int kSheetMaxWidth = 1026;
constexpr int kSheetMaxHeight = 914;
constexpr int kSheetWindowMargin = 32;
constexpr int kCrossFadeMs = 180;

// Texts from outside (titles of any length, bidi controls) stay plain text on one line.
void setPlainLine(QLabel* label, const QString& text, int maxWidth = 0) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const int width = maxWidth > 0 ? maxWidth : std::max(label->width(), 200);
  label->setText(label->fontMetrics().elidedText(line, Qt::ElideRight, width));
  label->setToolTip(line.size() > 200 ? line.left(200) + QStringLiteral("…") : line);
}

QLabel* plainLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QToolButton* iconButton(QWidget* parent, const QString& name, QStyle::StandardPixmap icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setFixedSize(40, 40);
  return button;
}

QFrame* hairline(QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  rule->setObjectName(QStringLiteral("playlist-sheet-divider"));
  return rule;
}

void announce(QWidget* region) {
  if (!region || !region->isVisible()) return;
  QAccessibleEvent event(region, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

QString unavailableNote(const PlaylistVideo& video) {
  return video.isGone() ? AppLocalizations::youtubePlaylistRowGone() : AppLocalizations::youtubePlaylistRowRestricted();
}

}  // namespace

// ---- the page model

void PlaylistPageModel::setPage(const PlaylistSheetPage& page, const YouTubePlaylistState& state, bool loadingRow) {
  bool sameRows = page.videos.size() == videos_.size() && offset_ == page.offset && loadingRow == loadingRow_ &&
                  currentId_ == state.currentVideoId;
  for (qsizetype i = 0; sameRows && i < videos_.size(); ++i) sameRows = videos_[i] == page.videos[i];
  if (!sameRows) {
    if (page.videos.size() == videos_.size() && loadingRow == loadingRow_ && !videos_.isEmpty()) {
      // Another page of as many rows: the rows are refilled in place, so the view keeps its
      // layout and header instead of building them anew.
      videos_ = page.videos;
      offset_ = page.offset;
      currentId_ = state.currentVideoId;
      selected_ = state.selectedVideoIds;
      Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
      return;
    }
    beginResetModel();
    videos_ = page.videos;
    offset_ = page.offset;
    loadingRow_ = loadingRow;
    currentId_ = state.currentVideoId;
    selected_ = state.selectedVideoIds;
    endResetModel();
    return;
  }
  if (selected_ == state.selectedVideoIds) return;
  selected_ = state.selectedVideoIds;
  // Only the boxes change: one signal for the column, the rows stay where they are.
  if (!videos_.isEmpty()) {
    Q_EMIT dataChanged(index(0, checkColumn), index(int(videos_.size()) - 1, columnCount_ - 1),
                       {Qt::CheckStateRole, Qt::BackgroundRole});
  }
}

const PlaylistVideo* PlaylistPageModel::videoAt(int row) const {
  return row >= 0 && row < videos_.size() ? &videos_[row] : nullptr;
}

int PlaylistPageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(videos_.size()) + (loadingRow_ ? 1 : 0);
}

int PlaylistPageModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant PlaylistPageModel::data(const QModelIndex& index, int role) const {
  const PlaylistVideo* video = videoAt(index.row());
  if (!video) {
    if (role == Qt::DisplayRole && index.column() == titleColumn) return AppLocalizations::youtubePlaylistLoading();
    return {};
  }
  const bool selectable = isSelectablePlaylistVideo(*video);
  if (role == thumbnailLinkRole) {
    return index.column() == titleColumn ? playlistPictureLink(video->highQualityThumbnail(origin)).value_or(QString())
                                         : QString();
  }
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      if (index.column() == checkColumn) return QString::number(offset_ + index.row() + 1);
      if (index.column() == channelColumn) return video->channel.value_or(QString());
      if (index.column() == presetColumn) return presetLabel ? presetLabel(*video) : QString();
      QString title = video->title;
      title.replace(QLatin1Char('\n'), QLatin1Char(' '));
      if (title.size() > 300) title = title.left(300) + QStringLiteral("…");
      if (!selectable) title += QStringLiteral("  ·  ") + unavailableNote(*video);
      if (currentId_ && *currentId_ == video->id) title += QStringLiteral("  ·  ") + AppLocalizations::youtubePlaylistCurrentVideo();
      return title;
    }
    case Qt::ToolTipRole:
      if (index.column() == titleColumn) return video->title.left(500);
      if (index.column() == presetColumn) return AppLocalizations::homePresetPopoverTitle();
      return {};
    case Qt::CheckStateRole:
      if (index.column() != checkColumn) return {};
      return selected_.contains(video->id) ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | Qt::AlignLeading));
    default:
      return {};
  }
}

bool PlaylistPageModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const PlaylistVideo* video = videoAt(index.row());
  if (!video || role != Qt::CheckStateRole || index.column() != checkColumn) return false;
  const bool wanted = value.toInt() == Qt::Checked;
  if (wanted == selected_.contains(video->id)) return false;
  if (toggle) toggle(video->id);
  return true;
}

Qt::ItemFlags PlaylistPageModel::flags(const QModelIndex& index) const {
  const PlaylistVideo* video = videoAt(index.row());
  if (!video) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable;
  if (isSelectablePlaylistVideo(*video)) {
    flags |= Qt::ItemIsEnabled;
    if (index.column() == checkColumn) flags |= Qt::ItemIsUserCheckable;
  }
  return flags;
}

QVariant PlaylistPageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case checkColumn: return QStringLiteral("#");
    case titleColumn: return AppLocalizations::advancedOptionsFilenameVarTitle();
    case channelColumn: return AppLocalizations::youtubeSearchChannel();
    case presetColumn: return AppLocalizations::homePresetFormat() + QStringLiteral(" / ") + AppLocalizations::homePresetQuality();
    default: return {};
  }
}

// ---- the sheet

int YouTubePlaylistSheet::openCount() { return sheetsOpen; }

YouTubePlaylistSheet::YouTubePlaylistSheet(YouTubePlaylistNotifier& notifier, YouTubePlaylistSheetInputs inputs,
                                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), notifier_(notifier), inputs_(std::move(inputs)) {
  ++sheetsOpen;
  setObjectName(QStringLiteral("youtube-playlist-sheet"));
  setModal(true);
  host_ = parent ? parent->window() : nullptr;
  initialUrl_ = inputs_.url.trimmed();
  choices_.defaultPreset = inputs_.defaultPreset;
  build();
  if (!initialUrl_.isEmpty()) {
    urlField_->setText(initialUrl_);
    urlField_->setCursorPosition(int(initialUrl_.size()));
  }
  connect(&notifier_, &YouTubePlaylistNotifier::changed, this, [this] { render(); });
  if (host_) {
    host_->installEventFilter(this);
    // The sheet covers its window, so that a click beside the panel reaches it.
    setGeometry(QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()));
  }
  retranslate();
  render();
}

YouTubePlaylistSheet::~YouTubePlaylistSheet() {
  *alive_ = false;
  endOnce();
}

void YouTubePlaylistSheet::endOnce() {
  if (ended_) return;
  ended_ = true;
  --sheetsOpen;
  notifier_.invalidatePendingRequests();
}

void YouTubePlaylistSheet::done(int result) {
  endOnce();
  QDialog::done(result);
}

QCoro::Task<void> YouTubePlaylistSheet::showSheet(QWidget* context, YouTubePlaylistNotifier& notifier,
                                             YouTubePlaylistSheetInputs inputs) {
  QPointer<YouTubePlaylistSheet> sheet =
      new YouTubePlaylistSheet(notifier, std::move(inputs), context ? context->window() : nullptr);
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  sheet->open();
  co_await qCoro(sheet.data(), &QDialog::finished);
  if (sheet) sheet->deleteLater();
}

void YouTubePlaylistSheet::build() {
  auto* panel = new QFrame(this);
  panel_ = panel;
  panel->setObjectName(QStringLiteral("youtube-playlist-sheet-panel"));
  panel->setAutoFillBackground(true);
  panel->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(panel_);
  column->addWidget(stack_);
  initialView_ = buildInitialLoading();
  urlView_ = buildUrlInput();
  quickView_ = buildQuick();
  playlistView_ = buildPlaylist();
  for (QWidget* view : {initialView_, urlView_, quickView_, playlistView_}) stack_->addWidget(view);
  setFocusPolicy(Qt::StrongFocus);
}

QWidget* YouTubePlaylistSheet::buildHeader(QWidget* parent, const QString& name) {
  auto* header = new QWidget(parent);
  header->setObjectName(name);
  header->setFixedHeight(54);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(20, 0, 8, 0);
  auto* title = plainLabel(header, QStringLiteral("playlist-sheet-title"));
  title->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  headerTitles_.append(title);
  row->addWidget(title, 1);
  auto* close = iconButton(header, QStringLiteral("playlist-sheet-close"), QStyle::SP_TitleBarCloseButton);
  closeButtons_.append(close);
  connect(close, &QToolButton::clicked, this, [this] { reject(); });
  row->addWidget(close);
  return header;
}

QWidget* YouTubePlaylistSheet::buildInitialLoading() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-initial-loading"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildHeader(view, QStringLiteral("playlist-sheet-header")));
  column->addWidget(hairline(view));
  initialLoadingLabel_ = plainLabel(view, QStringLiteral("playlist-sheet-loading-region"));
  initialLoadingLabel_->setAlignment(Qt::AlignCenter);
  column->addWidget(initialLoadingLabel_);
  // Rows of bones where the playlist's rows will stand.
  column->addWidget(playlistVideoSkeletonList(5, view));
  column->addStretch(1);
  return view;
}

QWidget* YouTubePlaylistSheet::buildUrlInput() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-url-input"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildHeader(view, QStringLiteral("playlist-sheet-header")));
  column->addWidget(hairline(view));
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setContentsMargins(20, 12, 20, 12);
  urlField_ = new QLineEdit(view);
  urlField_->setObjectName(QStringLiteral("playlist-sheet-url-field"));
  urlField_->setClearButtonEnabled(true);
  urlField_->setMaxLength(8192);
  connect(urlField_, &QLineEdit::returnPressed, this, [this] { submitUrl(); });
  fieldRow->addWidget(urlField_, 1);
  searchButton_ = new QPushButton(view);
  searchButton_->setObjectName(QStringLiteral("playlist-sheet-search"));
  searchButton_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  connect(searchButton_, &QPushButton::clicked, this, [this] { submitUrl(); });
  fieldRow->addWidget(searchButton_);
  column->addLayout(fieldRow);
  column->addWidget(hairline(view));

  emptyStack_ = new QStackedWidget(view);
  auto* loading = new QWidget(emptyStack_);
  auto* loadingColumn = new QVBoxLayout(loading);
  loadingColumn->setContentsMargins(0, 0, 0, 0);
  loadingLabel_ = plainLabel(loading, QStringLiteral("playlist-sheet-loading"));
  loadingLabel_->setAlignment(Qt::AlignCenter);
  loadingColumn->addWidget(loadingLabel_);
  loadingColumn->addWidget(playlistVideoSkeletonList(5, loading));
  loadingColumn->addStretch(1);
  emptyStack_->addWidget(loading);

  auto* empty = new QWidget(emptyStack_);
  empty->setObjectName(QStringLiteral("playlist-sheet-empty"));
  auto* emptyColumn = new QVBoxLayout(empty);
  emptyColumn->addStretch(1);
  emptyTitle_ = plainLabel(empty, QStringLiteral("playlist-sheet-empty-title"));
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptyTitle_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  emptyDescription_ = plainLabel(empty, QStringLiteral("playlist-sheet-empty-description"));
  emptyDescription_->setAlignment(Qt::AlignCenter);
  emptyDescription_->setWordWrap(true);
  emptyColumn->addWidget(emptyTitle_);
  emptyColumn->addWidget(emptyDescription_);
  emptyColumn->addStretch(1);
  emptyStack_->addWidget(empty);

  auto* failure = new QWidget(emptyStack_);
  failure->setObjectName(QStringLiteral("playlist-sheet-failure"));
  auto* failureColumn = new QVBoxLayout(failure);
  failureColumn->addStretch(1);
  failureTitle_ = plainLabel(failure, QStringLiteral("playlist-sheet-failure-title"));
  failureTitle_->setAlignment(Qt::AlignCenter);
  failureTitle_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  failureHint_ = plainLabel(failure, QStringLiteral("playlist-sheet-failure-hint"));
  failureHint_->setAlignment(Qt::AlignCenter);
  failureHint_->setWordWrap(true);
  failureColumn->addWidget(failureTitle_);
  failureColumn->addWidget(failureHint_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  signInButton_ = new QPushButton(failure);
  signInButton_->setObjectName(QStringLiteral("playlist-sheet-sign-in"));
  signInButton_->setProperty("kind", QStringLiteral("filled"));
  connect(signInButton_, &QPushButton::clicked, this,
          [this] { core::runDetached(signInAndRetry(notifier_.state().url), QStringLiteral("[Playlist]")); });
  retryButton_ = new QPushButton(failure);
  retryButton_->setObjectName(QStringLiteral("playlist-sheet-retry"));
  retryButton_->setProperty("kind", QStringLiteral("outlined"));
  connect(retryButton_, &QPushButton::clicked, this,
          [this] { core::runDetached(retryPlaylist(notifier_.state().url), QStringLiteral("[Playlist]")); });
  buttons->addWidget(signInButton_);
  buttons->addWidget(retryButton_);
  buttons->addStretch(1);
  failureColumn->addLayout(buttons);
  failureColumn->addStretch(1);
  emptyStack_->addWidget(failure);
  column->addWidget(emptyStack_, 1);
  return view;
}

QWidget* YouTubePlaylistSheet::buildQuick() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-quick"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(24, 8, 8, 24);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* close = iconButton(view, QStringLiteral("playlist-sheet-quick-close"), QStyle::SP_TitleBarCloseButton);
  closeButtons_.append(close);
  connect(close, &QToolButton::clicked, this, [this] { reject(); });
  top->addWidget(close);
  column->addLayout(top);
  heroTitle_ = plainLabel(view, QStringLiteral("playlist-sheet-hero-title"));
  heroTitle_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleLarge)));
  heroChannel_ = plainLabel(view, QStringLiteral("playlist-sheet-hero-channel"));
  heroViews_ = plainLabel(view, QStringLiteral("playlist-sheet-hero-views"));
  column->addWidget(heroTitle_);
  column->addWidget(heroChannel_);
  column->addWidget(heroViews_);
  column->addSpacing(16);
  auto* box = new QFrame(view);
  box->setObjectName(QStringLiteral("playlist-sheet-quick-options"));
  box->setFrameShape(QFrame::StyledPanel);
  auto* boxColumn = new QVBoxLayout(box);
  quickOptionsTitle_ = plainLabel(box, QStringLiteral("playlist-sheet-quick-options-title"));
  boxColumn->addWidget(quickOptionsTitle_);
  auto* tiles = new QHBoxLayout;
  quickPreset_ = new QPushButton(box);
  quickPreset_->setObjectName(QStringLiteral("playlist-sheet-quick-preset"));
  quickPreset_->setProperty("kind", QStringLiteral("outlined"));
  quickPreset_->setMinimumHeight(56);
  quickPreset_->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
  connect(quickPreset_, &QPushButton::clicked, this, [this] { core::runDetached(chooseDefaultPreset(), QStringLiteral("[Playlist]")); });
  quickFolder_ = new QPushButton(box);
  quickFolder_->setObjectName(QStringLiteral("playlist-sheet-quick-folder"));
  quickFolder_->setProperty("kind", QStringLiteral("outlined"));
  quickFolder_->setMinimumHeight(56);
  quickFolder_->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
  connect(quickFolder_, &QPushButton::clicked, this, [this] { core::runDetached(chooseFolder(), QStringLiteral("[Playlist]")); });
  quickAdvanced_ = new QPushButton(box);
  quickAdvanced_->setObjectName(QStringLiteral("playlist-sheet-quick-advanced"));
  quickAdvanced_->setProperty("kind", QStringLiteral("outlined"));
  quickAdvanced_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  quickAdvanced_->setVisible(bool(inputs_.advancedOptions));
  connect(quickAdvanced_, &QPushButton::clicked, this, [this] { core::runDetached(showAdvancedOptions(), QStringLiteral("[Playlist]")); });
  tiles->addWidget(quickPreset_, 1);
  tiles->addWidget(quickFolder_, 1);
  tiles->addWidget(quickAdvanced_);
  boxColumn->addLayout(tiles);
  downloadVideoButton_ = new QPushButton(box);
  downloadVideoButton_->setObjectName(QStringLiteral("playlist-sheet-download-video"));
  downloadVideoButton_->setProperty("kind", QStringLiteral("filled"));
  connect(downloadVideoButton_, &QPushButton::clicked, this, [this] { downloadPrimaryVideo(); });
  boxColumn->addWidget(downloadVideoButton_);
  orLabel_ = plainLabel(box, QStringLiteral("playlist-sheet-or"));
  orLabel_->setAlignment(Qt::AlignCenter);
  boxColumn->addWidget(orLabel_);
  showPlaylistButton_ = new QPushButton(box);
  showPlaylistButton_->setObjectName(QStringLiteral("playlist-sheet-show-playlist"));
  showPlaylistButton_->setProperty("kind", QStringLiteral("outlined"));
  connect(showPlaylistButton_, &QPushButton::clicked, this, [this] { openPlaylistMode(); });
  boxColumn->addWidget(showPlaylistButton_);
  column->addWidget(box);
  column->addStretch(1);
  return view;
}

QWidget* YouTubePlaylistSheet::buildPlaylist() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-playlist"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader(view, QStringLiteral("playlist-sheet-header")));
  column->addWidget(hairline(view));

  // One bounded cache for the rows' thumbnails and the cover; a page holds 20 small pictures.
  downloads::DownloadRowImages::Options pictureOptions;
  pictureOptions.cacheBytes = 8LL * 1024 * 1024;
  pictures_ = new downloads::DownloadRowImages(pictureOptions, this);

  auto* meta = new QWidget(view);
  meta->setObjectName(QStringLiteral("playlist-sheet-metadata"));
  auto* metaRow = new QHBoxLayout(meta);
  metaRow->setContentsMargins(20, 12, 20, 12);
  coverStack_ = new PlaylistCoverStack(pictures_, meta);
  metaRow->addWidget(coverStack_);
  metaRow->addSpacing(12);
  auto* titles = new QVBoxLayout;
  playlistTitle_ = plainLabel(meta, QStringLiteral("playlist-sheet-playlist-title"));
  playlistTitle_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  playlistUploader_ = plainLabel(meta, QStringLiteral("playlist-sheet-playlist-uploader"));
  titles->addWidget(playlistTitle_);
  titles->addWidget(playlistUploader_);
  metaRow->addLayout(titles, 1);
  selectionSummary_ = plainLabel(meta, QStringLiteral("playlist-sheet-selection-summary"));
  selectionSummary_->setMaximumWidth(440);
  metaRow->addWidget(selectionSummary_);
  column->addWidget(meta);
  column->addWidget(hairline(view));

  pinnedRow_ = new QFrame(view);
  pinnedRow_->setObjectName(QStringLiteral("playlist-sheet-pinned-row"));
  pinnedRow_->setFixedHeight(68);
  auto* pinnedLayout = new QHBoxLayout(pinnedRow_);
  pinnedLayout->setContentsMargins(20, 6, 20, 6);
  pinnedCheck_ = new QCheckBox(pinnedRow_);
  pinnedCheck_->setObjectName(QStringLiteral("playlist-sheet-pinned-check"));
  connect(pinnedCheck_, &QCheckBox::clicked, this, [this] {
    if (const auto& pinned = notifier_.state().pinnedCurrentVideo) notifier_.toggleSelection(pinned->id);
  });
  pinnedLayout->addWidget(pinnedCheck_);
  auto* pinnedTexts = new QVBoxLayout;
  pinnedTitle_ = plainLabel(pinnedRow_, QStringLiteral("playlist-sheet-pinned-title"));
  pinnedNote_ = plainLabel(pinnedRow_, QStringLiteral("playlist-sheet-pinned-note"));
  pinnedTexts->addWidget(pinnedTitle_);
  pinnedTexts->addWidget(pinnedNote_);
  pinnedLayout->addLayout(pinnedTexts, 1);
  pinnedPreset_ = new QPushButton(pinnedRow_);
  pinnedPreset_->setObjectName(QStringLiteral("playlist-sheet-pinned-preset"));
  pinnedPreset_->setProperty("kind", QStringLiteral("outlined"));
  pinnedPreset_->setMaximumWidth(180);
  connect(pinnedPreset_, &QPushButton::clicked, this, [this] {
    if (const auto& pinned = notifier_.state().pinnedCurrentVideo) {
      core::runDetached(chooseVideoPreset(*pinned), QStringLiteral("[Playlist]"));
    }
  });
  pinnedLayout->addWidget(pinnedPreset_);
  column->addWidget(pinnedRow_);

  auto* tableHeader = new QWidget(view);
  tableHeader->setObjectName(QStringLiteral("playlist-sheet-table-header"));
  tableHeader->setFixedHeight(40);
  auto* headerRow = new QHBoxLayout(tableHeader);
  headerRow->setContentsMargins(20, 0, 20, 0);
  pageCheck_ = new QCheckBox(tableHeader);
  pageCheck_->setObjectName(QStringLiteral("playlist-sheet-page-check"));
  pageCheck_->setTristate(true);
  // The box shows the page's value; a press asks for the opposite, never for "mixed".
  connect(pageCheck_, &QCheckBox::clicked, this, [this] {
    const PlaylistSheetPage page = playlistSheetPage(notifier_.state(), pageIndex_);
    const std::optional<bool> value = playlistPageSelectionValue(notifier_.state(), page.videos);
    setPageSelection(!(value && *value));
  });
  headerRow->addWidget(pageCheck_);
  headerRow->addStretch(1);
  column->addWidget(tableHeader);

  table_ = new QTableView(view);
  table_->setObjectName(QStringLiteral("playlist-sheet-table"));
  model_ = new PlaylistPageModel(table_);
  model_->toggle = [this](const QString& id) { notifier_.toggleSelection(id); };
  model_->origin = inputs_.origin;
  table_->setModel(model_);
  table_->setItemDelegateForColumn(PlaylistPageModel::titleColumn,
                                   new PlaylistTitleDelegate(pictures_, PlaylistPageModel::thumbnailLinkRole, table_));
  // A picture that arrives repaints the rows shown.
  connect(pictures_, &downloads::DownloadRowImages::imageReady, table_->viewport(), qOverload<>(&QWidget::update));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(48);
  table_->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::checkColumn, QHeaderView::Fixed);
  table_->horizontalHeader()->resizeSection(PlaylistPageModel::checkColumn, 90);
  table_->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::titleColumn, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::channelColumn, QHeaderView::Fixed);
  table_->horizontalHeader()->resizeSection(PlaylistPageModel::channelColumn, 180);
  table_->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::presetColumn, QHeaderView::Fixed);
  table_->horizontalHeader()->resizeSection(PlaylistPageModel::presetColumn, 150);
  model_->presetLabel = [this](const PlaylistVideo& video) { return playlistCompactLabel(choices_.presetFor(video)); };
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setTabKeyNavigation(false);
  table_->installEventFilter(this);
  // A click anywhere on a row ticks it; the box column ticks itself.
  connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() == PlaylistPageModel::checkColumn) return;
    if (const PlaylistVideo* video = model_->videoAt(index.row()); video && index.column() == PlaylistPageModel::presetColumn) {
      if (isSelectablePlaylistVideo(*video)) core::runDetached(chooseVideoPreset(*video), QStringLiteral("[Playlist]"));
      return;
    }
    if (const PlaylistVideo* video = model_->videoAt(index.row()); video && isSelectablePlaylistVideo(*video)) {
      notifier_.toggleSelection(video->id);
    }
  });
  column->addWidget(table_, 1);

  auto* options = new QWidget(view);
  options->setObjectName(QStringLiteral("playlist-sheet-download-options"));
  auto* optionsRow = new QHBoxLayout(options);
  optionsRow->setContentsMargins(20, 8, 20, 0);
  presetMenu_ = new QPushButton(options);
  presetMenu_->setObjectName(QStringLiteral("playlist-sheet-preset-menu"));
  presetMenu_->setProperty("kind", QStringLiteral("outlined"));
  presetMenu_->setFixedSize(280, 44);
  presetMenu_->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
  connect(presetMenu_, &QPushButton::clicked, this, [this] { core::runDetached(chooseDefaultPreset(), QStringLiteral("[Playlist]")); });
  optionsRow->addWidget(presetMenu_);
  advanced_ = new QPushButton(options);
  advanced_->setObjectName(QStringLiteral("playlist-sheet-advanced"));
  advanced_->setFlat(true);
  advanced_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  advanced_->setVisible(bool(inputs_.advancedOptions));
  connect(advanced_, &QPushButton::clicked, this, [this] { core::runDetached(showAdvancedOptions(), QStringLiteral("[Playlist]")); });
  optionsRow->addWidget(advanced_);
  createFolder_ = new QCheckBox(options);
  createFolder_->setObjectName(QStringLiteral("playlist-sheet-create-folder"));
  createFolder_->setChecked(true);
  connect(createFolder_, &QCheckBox::toggled, this, [this](bool on) { choices_.createFolder = on; });
  createPlayerPlaylist_ = new QCheckBox(options);
  createPlayerPlaylist_->setObjectName(QStringLiteral("playlist-sheet-create-player-playlist"));
  createPlayerPlaylist_->setChecked(true);
  connect(createPlayerPlaylist_, &QCheckBox::toggled, this, [this](bool on) { choices_.createPlayerPlaylist = on; });
  optionsRow->addWidget(createFolder_);
  optionsRow->addWidget(createPlayerPlaylist_);
  optionsRow->addStretch(1);
  column->addWidget(options);

  auto* bar = new QWidget(view);
  bar->setObjectName(QStringLiteral("playlist-sheet-action-bar"));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(20, 8, 20, 16);
  pager_ = new QWidget(bar);
  pager_->setObjectName(QStringLiteral("playlist-sheet-pagination"));
  pager_->setFixedHeight(38);
  pager_->setMaximumWidth(360);
  auto* pagerRow = new QHBoxLayout(pager_);
  pagerRow->setContentsMargins(0, 0, 0, 0);
  previousPage_ = iconButton(pager_, QStringLiteral("playlist-sheet-previous-page"), QStyle::SP_ArrowBack);
  pageLabel_ = plainLabel(pager_, QStringLiteral("playlist-sheet-page-label"));
  nextPage_ = iconButton(pager_, QStringLiteral("playlist-sheet-next-page"), QStyle::SP_ArrowForward);
  pagerError_ = plainLabel(pager_, QStringLiteral("playlist-sheet-pager-error"));
  pagerRow->addWidget(previousPage_);
  pagerRow->addWidget(pageLabel_);
  pagerRow->addWidget(nextPage_);
  pagerRow->addWidget(pagerError_);
  connect(previousPage_, &QToolButton::clicked, this, [this] {
    const PlaylistSheetPage page = playlistSheetPage(notifier_.state(), pageIndex_);
    core::runDetached(goToPlaylistPage(page.pageIndex - 1), QStringLiteral("[Playlist]"));
  });
  connect(nextPage_, &QToolButton::clicked, this, [this] {
    const PlaylistSheetPage page = playlistSheetPage(notifier_.state(), pageIndex_);
    core::runDetached(goToPlaylistPage(page.pageIndex + 1), QStringLiteral("[Playlist]"));
  });
  barRow->addWidget(pager_);
  loadMoreMix_ = new QPushButton(bar);
  loadMoreMix_->setObjectName(QStringLiteral("playlist-sheet-load-more"));
  loadMoreMix_->setProperty("kind", QStringLiteral("outlined"));
  connect(loadMoreMix_, &QPushButton::clicked, this, [this] { core::runDetached(loadMoreMix(), QStringLiteral("[Playlist]")); });
  barRow->addWidget(loadMoreMix_);
  barRow->addStretch(1);
  downloadAll_ = new QPushButton(bar);
  downloadAll_->setObjectName(QStringLiteral("playlist-sheet-download-all"));
  downloadAll_->setProperty("kind", QStringLiteral("outlined"));
  connect(downloadAll_, &QPushButton::clicked, this, [this] { core::runDetached(downloadAllVideos(), QStringLiteral("[Playlist]")); });
  downloadSelected_ = new QPushButton(bar);
  downloadSelected_->setObjectName(QStringLiteral("playlist-sheet-download-selected"));
  downloadSelected_->setProperty("kind", QStringLiteral("filled"));
  connect(downloadSelected_, &QPushButton::clicked, this, [this] {
    core::runDetached(downloadVideos(selectedSelectableVideos(notifier_.state())), QStringLiteral("[Playlist]"));
  });
  barRow->addWidget(downloadAll_);
  barRow->addWidget(downloadSelected_);
  column->addWidget(bar);
  return view;
}

// ---- lifecycle and frame

void YouTubePlaylistSheet::showEvent(QShowEvent* event) {
  if (host_) {
    // The window under the sheet, dimmed: the area a click closes the sheet in.
    backdrop_ = host_->grab();
    setGeometry(QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()));
  }
  QDialog::showEvent(event);
  placePanel();
  if (host_) {
    // A window manager may place a new window where it likes; it goes back over its window.
    QPointer<YouTubePlaylistSheet> self(this);
    QMetaObject::invokeMethod(this, [self] {
      if (self && self->host_) self->setGeometry(QRect(self->host_->mapToGlobal(QPoint(0, 0)), self->host_->size()));
    }, Qt::QueuedConnection);
  }
  if (!initialLoadStarted_) {
    QPointer<YouTubePlaylistSheet> self(this);
    // After the first frame, like a screen that starts loading once it is on screen.
    QMetaObject::invokeMethod(this, [self] { if (self) self->startInitialLoad(); }, Qt::QueuedConnection);
  }
}

void YouTubePlaylistSheet::startInitialLoad() {
  if (ended_ || initialLoadStarted_) return;
  if (initialUrl_.isEmpty()) {
    initialLoadStarted_ = true;
    render();
    urlField_->setFocus();
    return;
  }
  initialLoadStarted_ = true;
  core::runDetached(notifier_.loadInitial(initialUrl_, inputs_.deferPlaylistPrimaryAnalysis), QStringLiteral("[Playlist]"));
  render();
}

void YouTubePlaylistSheet::placePanel() {
  const QSize area = size();
  const int width = std::max(320, std::min(kSheetMaxWidth, area.width() - 2 * kSheetWindowMargin));
  const int height = std::max(320, std::min(kSheetMaxHeight, area.height() - 2 * kSheetWindowMargin));
  panel_->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
}

void YouTubePlaylistSheet::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  placePanel();
}

void YouTubePlaylistSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!backdrop_.isNull()) painter.drawPixmap(rect(), backdrop_);
  painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void YouTubePlaylistSheet::mousePressEvent(QMouseEvent* event) {
  if (!panel_->geometry().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

bool YouTubePlaylistSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible()) {
    setGeometry(QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()));
  }
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
      const PlaylistVideo* video = model_->videoAt(table_->currentIndex().row());
      if (video && isSelectablePlaylistVideo(*video)) {
        if (table_->currentIndex().column() == PlaylistPageModel::presetColumn && key->key() != Qt::Key_Space) {
          core::runDetached(chooseVideoPreset(*video), QStringLiteral("[Playlist]"));
        } else {
          notifier_.toggleSelection(video->id);
        }
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void YouTubePlaylistSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    render();
  }
}

void YouTubePlaylistSheet::retranslate() {
  setWindowTitle(AppLocalizations::playlistExecutionAnalysisTitle());
  for (QLabel* title : headerTitles_) title->setText(AppLocalizations::playlistExecutionAnalysisTitle());
  for (QToolButton* close : closeButtons_) {
    close->setToolTip(AppLocalizations::commonClose());
    close->setAccessibleName(AppLocalizations::commonClose());
  }
  initialLoadingLabel_->setText(AppLocalizations::youtubePlaylistLoading());
  initialLoadingLabel_->setAccessibleName(AppLocalizations::youtubePlaylistLoading());
  urlField_->setPlaceholderText(AppLocalizations::youtubePlaylistUrlPlaceholder());
  urlField_->setAccessibleName(AppLocalizations::youtubePlaylistUrlPlaceholder());
  searchButton_->setToolTip(AppLocalizations::commonSearch());
  searchButton_->setAccessibleName(AppLocalizations::commonSearch());
  loadingLabel_->setText(AppLocalizations::youtubePlaylistLoading());
  loadingLabel_->setAccessibleName(AppLocalizations::youtubePlaylistLoading());
  emptyTitle_->setText(AppLocalizations::youtubePlaylistEmptyTitle());
  emptyDescription_->setText(AppLocalizations::youtubePlaylistEmptyDescription());
  failureTitle_->setText(AppLocalizations::youtubePlaylistLoadFailed());
  failureTitle_->setAccessibleName(AppLocalizations::youtubePlaylistLoadFailed());
  failureHint_->setText(AppLocalizations::youtubePlaylistFailureHint());
  signInButton_->setText(AppLocalizations::homeLoginTo(core::displayName(core::VideoPlatform::youtube)));
  retryButton_->setText(AppLocalizations::youtubePlaylistTryAgain());
  quickOptionsTitle_->setText(AppLocalizations::youtubePlaylistSurfaceQuickOptions());
  downloadVideoButton_->setText(AppLocalizations::browserDownloadVideo());
  orLabel_->setText(AppLocalizations::youtubePlaylistSurfaceOr());
  previousPage_->setToolTip(AppLocalizations::playlistExecutionPreviousPage());
  previousPage_->setAccessibleName(AppLocalizations::playlistExecutionPreviousPage());
  nextPage_->setToolTip(AppLocalizations::playlistExecutionNextPage());
  nextPage_->setAccessibleName(AppLocalizations::playlistExecutionNextPage());
  pagerError_->setText(AppLocalizations::youtubePlaylistLoadFailed());
  advanced_->setText(AppLocalizations::youtubePlaylistSurfaceAdvanced());
  advanced_->setToolTip(AppLocalizations::youtubePlaylistSurfaceAdvancedOptions());
  quickAdvanced_->setText(AppLocalizations::youtubePlaylistSurfaceAdvanced());
  quickFolder_->setToolTip(AppLocalizations::homePresetSaveLocationPickerTitle());
  quickPreset_->setToolTip(AppLocalizations::homePresetPopoverTitle());
  presetMenu_->setToolTip(AppLocalizations::homePresetPopoverTitle());
  pinnedPreset_->setToolTip(AppLocalizations::homePresetPopoverTitle());
  renderChoices();
  createFolder_->setText(AppLocalizations::youtubePlaylistSurfaceCreateFolderNamed());
  createPlayerPlaylist_->setText(AppLocalizations::youtubePlaylistSurfaceCreatePlayerPlaylist());
  pinnedCheck_->setAccessibleName(AppLocalizations::youtubePlaylistCurrentVideo());
  table_->setAccessibleName(AppLocalizations::youtubePlaylistTitle());
  Q_EMIT model_->headerDataChanged(Qt::Horizontal, 0, PlaylistPageModel::columnCount_ - 1);
}

// ---- views

void YouTubePlaylistSheet::showView(PlaylistSheetView view) {
  QWidget* target = view == PlaylistSheetView::initialLoading ? initialView_
                    : view == PlaylistSheetView::urlInput     ? urlView_
                    : view == PlaylistSheetView::quick        ? quickView_
                                                              : playlistView_;
  const bool changedView = !viewShown_ || view != view_;
  view_ = view;
  viewShown_ = true;
  if (!changedView) return;
  stack_->setCurrentWidget(target);
  // The new view fades in over the old one's place.
  auto* effect = new QGraphicsOpacityEffect(target);
  target->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", effect);
  fade->setDuration(kCrossFadeMs);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade, &QPropertyAnimation::finished, target, [target] { target->setGraphicsEffect(nullptr); });
  fade->start();
  if (view == PlaylistSheetView::playlist) {
    table_->setFocus();
  } else if (view == PlaylistSheetView::urlInput && urlField_->text().isEmpty()) {
    urlField_->setFocus();
  } else if (view == PlaylistSheetView::quick) {
    downloadVideoButton_->setFocus();
  } else {
    setFocus();
  }
  if (view == PlaylistSheetView::initialLoading) announce(initialLoadingLabel_);
}

void YouTubePlaylistSheet::renderChoices() {
  // The rows' preset labels are painted from the choices.
  table_->viewport()->update();
  const settings::FormatPresetExtended& preset = choices_.defaultPreset;
  const QString quality = preset.audioOnly    ? playlistAudioQualityLabel(preset.audioQualityChoice())
                          : preset.maxResolution > 0 ? QStringLiteral("%1p").arg(preset.maxResolution)
                                                     : AppLocalizations::homePresetQualityBestAvailable();
  const QString wide = (preset.audioOnly ? AppLocalizations::mediaInfoAudio() : AppLocalizations::mediaInfoVideo()) +
                       QStringLiteral("  •  ") + playlistFormatLabel(preset) + QStringLiteral("  •  ") + quality;
  presetMenu_->setText(presetMenu_->fontMetrics().elidedText(wide, Qt::ElideRight, 230));
  presetMenu_->setAccessibleName(AppLocalizations::homePresetPopoverTitle() + QLatin1Char(' ') + wide);
  const QString compact = playlistCompactLabel(preset);
  const QString tileTitle = AppLocalizations::homePresetFormat() + QStringLiteral(" / ") + AppLocalizations::homePresetQuality();
  quickPreset_->setText(tileTitle + QLatin1Char('\n') + compact);
  quickPreset_->setAccessibleName(tileTitle + QLatin1Char(' ') + compact);
  const QString folder = preset.saveLocation && !preset.saveLocation->trimmed().isEmpty() ? *preset.saveLocation : downloadFolder();
  const QString shortFolder = playlistShortPath(folder);
  quickFolder_->setText(AppLocalizations::homePresetSaveLocation() + QLatin1Char('\n') + shortFolder);
  quickFolder_->setAccessibleName(AppLocalizations::homePresetSaveLocation() + QLatin1Char(' ') + shortFolder);
  if (const auto& pinned = notifier_.state().pinnedCurrentVideo) {
    pinnedPreset_->setText(playlistCompactLabel(choices_.presetFor(*pinned)));
    pinnedPreset_->setAccessibleName(AppLocalizations::homePresetPopoverTitle() + QLatin1Char(' ') + pinnedPreset_->text());
  }
}

void YouTubePlaylistSheet::render() {
  renderChoices();
  const PlaylistSheetView view = choosePlaylistSheetView(notifier_.state(), initialUrl_, initialLoadStarted_, showPlaylist_);
  switch (view) {
    case PlaylistSheetView::initialLoading: break;
    case PlaylistSheetView::urlInput: renderUrlInput(); break;
    case PlaylistSheetView::quick: renderQuick(); break;
    case PlaylistSheetView::playlist: renderPlaylist(); break;
  }
  showView(view);
}

bool YouTubePlaylistSheet::isAuthenticationFailure() const {
  const std::optional<QString>& error = notifier_.state().error;
  if (!error) return false;
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(*error);
  return downloads::DownloadErrorClassifier::offersSignInButton(code, *error, true);
}

void YouTubePlaylistSheet::renderUrlInput() {
  const YouTubePlaylistState& state = notifier_.state();
  urlField_->setEnabled(!state.isLoading);
  searchButton_->setEnabled(!state.isLoading);
  QWidget* before = emptyStack_->currentWidget();
  if (state.isLoading) {
    emptyStack_->setCurrentIndex(0);
  } else if (!state.error) {
    emptyStack_->setCurrentIndex(1);
  } else {
    emptyStack_->setCurrentIndex(2);
    const bool auth = isAuthenticationFailure() && inputs_.signIn;
    signInButton_->setVisible(auth);
    signInButton_->setEnabled(!signingIn_);
    retryButton_->setEnabled(!auth || !signingIn_);
  }
  if (emptyStack_->currentWidget() != before) {
    announce(state.isLoading ? static_cast<QWidget*>(loadingLabel_) : state.error ? failureTitle_ : nullptr);
  }
}

void YouTubePlaylistSheet::renderQuick() {
  const YouTubePlaylistState& state = notifier_.state();
  const std::optional<PlaylistVideo> hero = playlistHeroVideo(state);
  if (!hero) return;
  setPlainLine(heroTitle_, hero->title, 640);
  setPlainLine(heroChannel_, hero->channel.value_or(QString()), 640);
  heroViews_->setText(hero->formattedViewCount());
  heroViews_->setVisible(hero->viewCount.has_value());
  downloadVideoButton_->setEnabled(!submitting_);
  showPlaylistButton_->setText(state.isLinkedVideoOnly
                                   ? AppLocalizations::smartCtaViewPlaylist()
                                   : AppLocalizations::youtubePlaylistSurfaceShowPlaylist(playlistCountText(state)));
}

void YouTubePlaylistSheet::renderPlaylist() {
  const YouTubePlaylistState& state = notifier_.state();
  const PlaylistSheetPage page = playlistSheetPage(state, pageIndex_);
  const QList<PlaylistVideo> selected = selectedSelectableVideos(state);
  const bool busy = preparingAll_ || (!page.mix && state.isLoadingMore);

  const QString title = state.playlist ? state.playlist->title.trimmed() : QString();
  setPlainLine(playlistTitle_, title.isEmpty() ? AppLocalizations::youtubePlaylistTitle() : title, 520);
  const QString uploader = state.playlist ? state.playlist->uploader.value_or(QString()).trimmed() : QString();
  setPlainLine(playlistUploader_, uploader, 520);
  playlistUploader_->setVisible(!uploader.isEmpty());
  coverStack_->setCover(state.playlist ? state.playlist->highQualityThumbnail() : std::nullopt,
                        state.videos.isEmpty() ? std::nullopt : std::optional<PlaylistVideo>(state.videos.first()),
                        inputs_.origin);
  selectionSummary_->setText(playlistSummaryText(state) + QStringLiteral(" · ") +
                             AppLocalizations::youtubePlaylistSelectedCount(selected.size()));

  if (state.pinnedCurrentVideo) {
    const PlaylistVideo& pinned = *state.pinnedCurrentVideo;
    const bool selectable = isSelectablePlaylistVideo(pinned);
    const QString pinnedTitle = pinned.title.trimmed();
    setPlainLine(pinnedTitle_,
                 (pinnedTitle.isEmpty() ? AppLocalizations::youtubePlaylistCurrentVideoUnavailable() : pinnedTitle) +
                     QStringLiteral("  ·  ") + AppLocalizations::youtubePlaylistCurrentVideo(),
                 640);
    pinnedNote_->setText(selectable ? AppLocalizations::youtubePlaylistPlaylistPositionUnavailable() : unavailableNote(pinned));
    pinnedCheck_->setEnabled(selectable);
    pinnedCheck_->setChecked(state.isSelected(pinned.id));
  }
  pinnedRow_->setVisible(state.pinnedCurrentVideo.has_value());

  renderPageCheck(state, page);
  model_->setPage(page, state, state.isLoadingMore);

  pager_->setVisible(!page.mix);
  if (!page.mix) {
    const PlaylistPagerState pager =
        playlistPager(page.pageIndex, state.error.has_value(), state.playlist ? state.playlist->videoCount : std::nullopt,
                      playlistLastLoadedPosition(state), state.hasMore, state.isLoadingMore || submitting_ || preparingAll_);
    previousPage_->setEnabled(pager.canPrevious);
    nextPage_->setEnabled(pager.canNext);
    pageLabel_->setText(pager.label);
    pagerError_->setVisible(pager.showError);
  }
  loadMoreMix_->setVisible(page.mix && state.nextMixIndex.has_value());
  if (page.mix) {
    loadMoreMix_->setText(state.isLoadingMore    ? AppLocalizations::youtubePlaylistLoading()
                          : mixExtensionFailed_ ? AppLocalizations::youtubePlaylistTryAgain()
                                                : AppLocalizations::youtubePlaylistShowMore());
    loadMoreMix_->setEnabled(!state.isLoadingMore && !submitting_);
  }
  downloadAll_->setVisible(!page.mix);
  downloadAll_->setText(busy ? AppLocalizations::youtubePlaylistLoading() : AppLocalizations::youtubePlaylistSurfaceDownloadAll());
  const bool anySelectable = std::any_of(state.videos.cbegin(), state.videos.cend(), isSelectablePlaylistVideo);
  downloadAll_->setEnabled(anySelectable && !busy && !submitting_);
  downloadSelected_->setText(AppLocalizations::youtubePlaylistDownloadSelected(selected.size()));
  downloadSelected_->setEnabled(!selected.isEmpty() && !busy && !submitting_);
}

void YouTubePlaylistSheet::renderPageCheck(const YouTubePlaylistState& state, const PlaylistSheetPage& page) {
  const std::optional<bool> value = playlistPageSelectionValue(state, page.videos);
  const bool selectableOnPage = std::any_of(page.videos.cbegin(), page.videos.cend(), isSelectablePlaylistVideo);
  pageCheck_->setEnabled(selectableOnPage);
  pageCheck_->setCheckState(!value ? Qt::PartiallyChecked : *value ? Qt::Checked : Qt::Unchecked);
  const QString pageTip = page.mix ? AppLocalizations::youtubePlaylistSelectLoaded(std::count_if(
                                         state.videos.cbegin(), state.videos.cend(), isSelectablePlaylistVideo))
                                   : (value && *value ? AppLocalizations::youtubePlaylistDeselectAll()
                                                      : AppLocalizations::youtubePlaylistSelectAll()) +
                                         QStringLiteral(" · ") + AppLocalizations::paginationPage(page.pageIndex + 1);
  if (pageCheck_->toolTip() != pageTip) {
    pageCheck_->setToolTip(pageTip);
    pageCheck_->setAccessibleName(pageTip);
  }
}

// ---- intents

void YouTubePlaylistSheet::submitUrl() {
  const QString text = urlField_->text().trimmed();
  if (text.isEmpty()) return;
  showPlaylist_ = false;
  choices_.videoPresets.clear();
  pageIndex_ = 0;
  core::runDetached(notifier_.loadInitial(text, inputs_.deferPlaylistPrimaryAnalysis), QStringLiteral("[Playlist]"));
  urlField_->clearFocus();
  setFocus();
  render();
}

QCoro::Task<void> YouTubePlaylistSheet::retryPlaylist(QString url) {
  if (!url.isEmpty()) {
    co_await reloadSource(url);
    co_return;
  }
  notifier_.clearError();
  urlField_->setFocus();
}

QCoro::Task<void> YouTubePlaylistSheet::reloadSource(QString url) {
  if (showPlaylist_) {
    co_await notifier_.loadPlaylist(url);
  } else {
    co_await notifier_.loadInitial(url, inputs_.deferPlaylistPrimaryAnalysis);
  }
}

QCoro::Task<void> YouTubePlaylistSheet::signInAndRetry(QString url) {
  if (signingIn_ || url.isEmpty() || !inputs_.signIn) co_return;
  const std::shared_ptr<bool> alive = alive_;
  signingIn_ = true;
  render();
  try {
    const auto signIn = inputs_.signIn;
    const bool signedIn = co_await signIn();
    if (signedIn && *alive && !ended_) co_await reloadSource(url);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Playlist] The YouTube sign-in flow could not open"));
  }
  if (!*alive || ended_) co_return;
  signingIn_ = false;
  render();
}

void YouTubePlaylistSheet::openPlaylistMode() {
  showPlaylist_ = true;
  pageIndex_ = 0;
  const YouTubePlaylistState& state = notifier_.state();
  if (state.isLinkedVideoOnly) {
    core::runDetached(notifier_.loadPlaylist(state.url), QStringLiteral("[Playlist]"));
  }
  render();
}

void YouTubePlaylistSheet::downloadPrimaryVideo() {
  if (submitting_) return;
  const std::optional<PlaylistVideo> hero = playlistHeroVideo(notifier_.state());
  if (!hero) return;
  if (inputs_.onDownloadVideo) {
    inputs_.onDownloadVideo(YouTubePlaylistNotifier::watchUrlOf(inputs_.origin, hero->id), choices_.presetFor(*hero));
  }
  accept();
}

void YouTubePlaylistSheet::scrollTableToTop() { table_->scrollToTop(); }

QCoro::Task<void> YouTubePlaylistSheet::goToPlaylistPage(int pageIndex) {
  if (pageIndex < 0) co_return;
  const std::shared_ptr<bool> alive = alive_;
  if (notifier_.state().isPageWindow) {
    co_await notifier_.loadPage(pageIndex + 1);
    if (!*alive || ended_) co_return;
    if (!notifier_.state().error && notifier_.state().currentPage == pageIndex + 1) scrollTableToTop();
    co_return;
  }
  const qint64 start = qint64(pageIndex) * kPlaylistSheetPageSize;
  while (start >= notifier_.state().videos.size() && notifier_.state().hasMore) {
    const qsizetype before = notifier_.state().videos.size();
    co_await notifier_.loadMore();
    if (!*alive || ended_ || notifier_.state().error) co_return;
    // A read that brought nothing new ends the walk, whatever the listing claims.
    if (notifier_.state().videos.size() == before && !notifier_.state().isLoadingMore) break;
  }
  if (!*alive || ended_) co_return;
  if (start < notifier_.state().videos.size()) {
    pageIndex_ = pageIndex;
    render();
    scrollTableToTop();
  }
}

QCoro::Task<void> YouTubePlaylistSheet::loadMoreMix() {
  if (notifier_.state().isLoadingMore || submitting_ || preparingAll_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const QString url = notifier_.state().url;
  co_await notifier_.loadMore(true);
  if (!*alive || ended_) co_return;
  mixExtensionFailed_ = notifier_.state().url == url && notifier_.state().error.has_value();
  if (mixExtensionFailed_) controls::AppSnackBar::error(this, AppLocalizations::youtubePlaylistLoadFailed());
  render();
}

void YouTubePlaylistSheet::setPageSelection(bool value) {
  const PlaylistSheetPage page = playlistSheetPage(notifier_.state(), pageIndex_);
  const QStringList before = notifier_.state().selectedVideoIds;
  // A change draws the sheet through the notifier's signal.
  notifier_.setSelectionForVideos(selectablePlaylistVideos(page.videos), value);
  // The box cycles on its own when pressed; it shows the page's value again even when nothing changed.
  if (notifier_.state().selectedVideoIds == before) renderPageCheck(notifier_.state(), page);
}

void YouTubePlaylistSheet::setVideoPreset(const PlaylistVideo& video, const settings::FormatPresetExtended& preset) {
  choices_.videoPresets.insert(video.url, preset);
  render();
}

void YouTubePlaylistSheet::setDefaultPreset(const settings::FormatPresetExtended& preset) {
  choices_.defaultPreset = preset;
  render();
}

QString YouTubePlaylistSheet::downloadFolder() const { return inputs_.downloadFolder ? inputs_.downloadFolder() : QString(); }

QCoro::Task<void> YouTubePlaylistSheet::chooseDefaultPreset() {
  QPointer<YouTubePlaylistSheet> self(this);
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await showPlaylistPresetSelector(this, downloadFolder(), choices_.defaultPreset, inputs_.pickFolder);
  if (self && chosen) self->setDefaultPreset(*chosen);
}

QCoro::Task<void> YouTubePlaylistSheet::chooseVideoPreset(PlaylistVideo video) {
  QPointer<YouTubePlaylistSheet> self(this);
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await showPlaylistPresetSelector(this, downloadFolder(), choices_.presetFor(video), inputs_.pickFolder);
  if (self && chosen) self->setVideoPreset(video, *chosen);
}

QCoro::Task<void> YouTubePlaylistSheet::chooseFolder() {
  QPointer<YouTubePlaylistSheet> self(this);
  const QString own = choices_.defaultPreset.saveLocation.value_or(QString()).trimmed();
  SaveFolderPicker::PickFolder pick = inputs_.pickFolder;
  if (!pick) {
    pick = [self](QString initial) -> QCoro::Task<core::Result<QString>> {
      co_return core::Result<QString>::success(QFileDialog::getExistingDirectory(self, QString(), initial));
    };
  }
  const core::Result<QString> chosen =
      co_await SaveFolderPicker::openAtExistingFolder(own.isEmpty() ? downloadFolder() : own, std::move(pick));
  if (!self || chosen.isFailure() || chosen.dataOrThrow().trimmed().isEmpty()) co_return;
  settings::FormatPresetExtended next = self->choices_.defaultPreset;
  next.saveLocation = chosen.dataOrThrow();
  self->setDefaultPreset(next);
}

QCoro::Task<void> YouTubePlaylistSheet::showAdvancedOptions() {
  if (!inputs_.advancedOptions) co_return;
  QPointer<YouTubePlaylistSheet> self(this);
  const std::optional<settings::FormatPresetExtended> chosen = co_await inputs_.advancedOptions(this, choices_.defaultPreset);
  if (!self || !chosen) co_return;
  self->choices_.videoPresets.clear();
  self->setDefaultPreset(*chosen);
}

QCoro::Task<void> YouTubePlaylistSheet::downloadVideos(QList<PlaylistVideo> videos) {
  if (videos.isEmpty() || submitting_) co_return;
  co_await submit(explicitPlaylistSubmission(notifier_.state(), videos, choices_), &YouTubePlaylistSheet::submitting_);
}

QCoro::Task<void> YouTubePlaylistSheet::downloadAllVideos() {
  if (preparingAll_ || submitting_) co_return;
  if (isPlaylistSheetMix(notifier_.state())) {
    co_await downloadVideos(selectablePlaylistVideos(notifier_.state().videos));
    co_return;
  }
  co_await submit(entirePlaylistSubmission(notifier_.state(), choices_), &YouTubePlaylistSheet::preparingAll_);
}

QCoro::Task<void> YouTubePlaylistSheet::submit(PlaylistExecutionSubmission submission, bool YouTubePlaylistSheet::*busy) {
  const std::shared_ptr<bool> alive = alive_;
  this->*busy = true;
  render();
  std::exception_ptr failure;
  bool accepted = false;
  try {
    // A copy: the call may outlive the sheet.
    const auto acceptExecution = inputs_.onAcceptExecution;
    if (acceptExecution) accepted = co_await acceptExecution(submission);
  } catch (...) {
    failure = std::current_exception();
  }
  if (*alive && !ended_) {
    this->*busy = false;
    if (accepted) {
      accept();
    } else {
      render();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace app::home
