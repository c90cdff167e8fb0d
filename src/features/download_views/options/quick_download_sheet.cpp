#include "features/download_views/options/quick_download_sheet.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/download_views/options/config_preferences_panel.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/options/quick_download_confirm.h"
#include "features/download_views/options/quick_download_sheet_parts.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/settings/presets/active_preset_controller.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::downloads {

using settings::AudioQualityChoice;
using settings::ContainerFormatPreference;
using settings::PlaybackPlatformTarget;

namespace {

QString quickSheetTr(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QLabel* quickSheetLabel(QWidget* parent, const QString& objectName = {}) {
  auto* label = new QLabel(parent);
  // Titles and links come from sites: never interpreted as markup.
  label->setTextFormat(Qt::PlainText);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

QString quickSheetTargetName(PlaybackPlatformTarget target) {
  switch (target) {
    case PlaybackPlatformTarget::windows: return QStringLiteral("Windows");
    case PlaybackPlatformTarget::macos: return QStringLiteral("macOS");
    case PlaybackPlatformTarget::ios: return QStringLiteral("iOS");
    case PlaybackPlatformTarget::android: return QStringLiteral("Android");
  }
  return {};
}

// Labels elide on their own width; the full text stays in the tooltip.
void quickSheetElide(QLabel* label, const QString& text, int width) {
  label->setToolTip(text);
  label->setText(label->fontMetrics().elidedText(plainChoiceLabel(text), Qt::ElideRight, std::max(40, width)));
}

}  // namespace

QuickDownloadSheet::QuickDownloadSheet(QuickDownloadSheetRequest request, QuickDownloadSheetServices services,
                                       QWidget* parent)
    : QDialog(parent), request_(std::move(request)), services_(std::move(services)) {
  setObjectName(QStringLiteral("quick-download-sheet"));
  setModal(true);
  settings::ActivePresetState presets;
  if (services_.presets != nullptr) presets = services_.presets->state();
  state_ = QuickDownloadSelection::initialState(services_.settings, presets, request_.presetOverride, request_.info,
                                                request_.remainingCount, services_.destinationFirst);
  build();
  retranslate();
  // At most 760 by 860, 32 away from the window's edges.
  const QSize room = parent != nullptr ? parent->window()->size() - QSize(64, 64) : QSize(760, 860);
  resize(std::clamp(room.width(), 420, 760), std::clamp(room.height(), 480, 860));
  sync();
  if (state_.loadsSharedDestination) {
    // After the first frame, and only while the sheet is still shown.
    QTimer::singleShot(0, this, [this] { core::runDetached(loadSharedDestination(), QStringLiteral("[QuickDownloadSheet]")); });
  } else {
    core::runDetached(refreshFreeSpace(), QStringLiteral("[QuickDownloadSheet]"));
  }
}

QuickDownloadSheet::~QuickDownloadSheet() {
  if (finished_) return;
  // Destroyed while open (its window went away): whoever awaits the sheet gets nothing.
  finished_ = true;
  destroying_ = true;
  Q_EMIT finished(QDialog::Rejected);
}

QCoro::Task<std::optional<DownloadConfig>> QuickDownloadSheet::show(QWidget* context, QuickDownloadSheetRequest request,
                                                                    QuickDownloadSheetServices services) {
  auto* created = new QuickDownloadSheet(std::move(request), std::move(services), context ? context->window() : nullptr);
  QPointer<QuickDownloadSheet> sheet(created);
  created->setAttribute(Qt::WA_DeleteOnClose, false);
  QuickDownloadSheetEnd end;
  // finished also comes from a sheet destroyed while open.
  QObject::connect(created, &QDialog::finished, &end, [&end] { Q_EMIT end.ended(); });
  created->open();
  co_await qCoro(&end, &QuickDownloadSheetEnd::ended);
  if (!sheet || sheet->destroying_) co_return std::nullopt;
  std::optional<DownloadConfig> result = sheet->result();
  sheet->deleteLater();
  co_return std::move(result);
}

// ---- building

void QuickDownloadSheet::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  outer->setSpacing(10);
  outer->addWidget(buildHeader());
  outer->addWidget(buildTabs());
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  outer->addWidget(divider);

  body_ = new QScrollArea(this);
  body_->setObjectName(QStringLiteral("quick-download-body"));
  body_->setWidgetResizable(true);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Its rows take the focus, not the frame.
  body_->setFocusPolicy(Qt::NoFocus);
  // The body is part of the sheet's surface, not a field.
  body_->setBackgroundRole(QPalette::Window);
  body_->viewport()->setAutoFillBackground(false);
  auto* pages = new QWidget(body_);
  pages->setAutoFillBackground(false);
  auto* pagesLayout = new QVBoxLayout(pages);
  pagesLayout->setContentsMargins(0, 0, 8, 0);
  pagesLayout->setSpacing(0);
  basicPage_ = buildBasicPage();
  basicPage_->setParent(pages);
  pagesLayout->addWidget(basicPage_);

  advancedPage_ = new QWidget(pages);
  advancedPage_->setObjectName(QStringLiteral("quick-download-advanced-page"));
  auto* advancedLayout = new QVBoxLayout(advancedPage_);
  advancedLayout->setContentsMargins(0, 0, 0, 0);
  panelInputs_.settings = state_.dialogSettings;
  panelInputs_.videoInfo = request_.info;
  panelInputs_.preferredAudioTrackCode = state_.preferredAudioLanguage;
  panelInputs_.initialSubtitleIsAutoGenerated = state_.initialSubtitleIsAutoGenerated;
  panelInputs_.preferSourceAudio =
      state_.openingPreset.audioLanguagePolicy == settings::LanguagePreferencePolicy::sourceDefault;
  panelInputs_.ffmpegAvailable = services_.ffmpegAvailable;
  panelInputs_.fileType =
      state_.mode == QuickDownloadMode::audio ? settings::DownloadFileType::audio : settings::DownloadFileType::video;
  panelInputs_.showFormatSection = !state_.currentPlaybackTarget();
  panelInputs_.showSubtitlesSection = state_.mode != QuickDownloadMode::audio;
  panelInputs_.showSubtitleOnlyOption = !state_.subtitleOptions.isEmpty();
  QPointer<QuickDownloadSheet> self(this);
  panel_ = new ConfigPreferencesPanel(panelInputs_, [self](const PreferencesOverrides& overrides) {
    if (self) self->onPreferencesChanged(overrides);
  });
  panel_->setParent(advancedPage_);
  panel_->setContainerFormat(state_.videoFormat);
  advancedLayout->addWidget(panel_);
  pagesLayout->addWidget(advancedPage_);
  pagesLayout->addStretch(1);
  // The hidden page takes no space and no keyboard focus.
  advancedPage_->hide();
  body_->setWidget(pages);
  outer->addWidget(body_, 1);
  outer->addWidget(buildFooter());
}

QWidget* QuickDownloadSheet::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // Local or remote, decoded off the UI thread by the shared image cache; the film glyph when
  // there is none or it cannot be read.
  controls::AppCachedImage::Options pictureOptions;
  pictureOptions.width = 96;
  pictureOptions.height = 64;
  pictureOptions.background = QColor::fromRgba(theme::AppColors::roles().surface2);
  pictureOptions.errorView = [] {
    auto* placeholder = new QWidget;
    auto* glyph = new PanelGlyph(controls::AppGlyph::film, 28, placeholder);
    glyph->move((96 - 28) / 2, (64 - 28) / 2);
    return placeholder;
  };
  auto* thumbnail = new controls::AppCachedImage(request_.info.thumbnail.value_or(QString()), pictureOptions, header);
  thumbnail->setObjectName(QStringLiteral("quick-download-source-thumbnail"));
  thumbnail->setFixedSize(96, 64);
  row->addWidget(thumbnail, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  title_ = quickSheetLabel(header);
  QFont titleFont = title_->font();
  if (titleFont.pointSizeF() > 0) {
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
  } else if (titleFont.pixelSize() > 0) {
    titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.15));
  }
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  column->addWidget(title_);
  sourceTitle_ = quickSheetLabel(header, QStringLiteral("quick-download-source-title"));
  sourceTitle_->setWordWrap(true);
  sourceTitle_->setMaximumHeight(sourceTitle_->fontMetrics().lineSpacing() * 2 + 2);
  column->addWidget(sourceTitle_);
  platformLine_ = quickSheetLabel(header, QStringLiteral("quick-download-source-platform"));
  column->addWidget(platformLine_);
  platformLine_->setVisible(request_.platform != core::VideoPlatform::unknown);
  sourceUrl_ = new QuickElidedLabel(QStringLiteral("quick-download-source-url"), header);
  column->addWidget(sourceUrl_);
  row->addLayout(column, 1);

  close_ = new QPushButton(header);
  close_->setObjectName(QStringLiteral("quick-download-close"));
  close_->setText(QStringLiteral("\u2715"));
  close_->setFixedSize(32, 32);
  close_->setFlat(true);
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, [this] { reject(); });
  row->addWidget(close_, 0, Qt::AlignTop);
  return header;
}

QWidget* QuickDownloadSheet::buildTabs() {
  auto* tabs = new QWidget(this);
  auto* row = new QHBoxLayout(tabs);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  basicTab_ = new QuickSegment(QStringLiteral("quick-download-tab-basic"), controls::AppGlyph::build,
                               QuickSegment::Look::tab, tabs);
  advancedTabButton_ = new QuickSegment(QStringLiteral("quick-download-tab-advanced"), controls::AppGlyph::settings,
                                        QuickSegment::Look::tab, tabs);
  basicTab_->setOnTap([this] { selectOptionsTab(false); });
  advancedTabButton_->setOnTap([this] { selectOptionsTab(true); });
  row->addWidget(basicTab_, 1);
  row->addWidget(advancedTabButton_, 1);
  return tabs;
}

QWidget* QuickDownloadSheet::buildBasicPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("quick-download-basic-page"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(12);
  const theme::AppSemanticColors roles = theme::AppColors::roles();

  batchBanner_ = quickSheetLabel(page, QStringLiteral("quick-download-batch-banner"));
  batchBanner_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; "
                                             "border-radius: 8px; padding: 8px 12px; }")
                                  .arg(QColor::fromRgba(roles.accent).name(), QColor::fromRgba(roles.accentContainer).name(),
                                       QColor::fromRgba(roles.accent).name(QColor::HexArgb).replace(1, 2, QStringLiteral("40"))));
  layout->addWidget(batchBanner_);

  subtitleNotice_ = new QFrame(page);
  subtitleNotice_->setObjectName(QStringLiteral("quick-download-subtitle-only-notice"));
  auto* notice = new QHBoxLayout(subtitleNotice_);
  notice->setContentsMargins(12, 10, 12, 10);
  notice->addWidget(new PanelGlyph(controls::AppGlyph::chatBubble, 22, subtitleNotice_), 0, Qt::AlignTop);
  auto* noticeText = new QVBoxLayout;
  subtitleNoticeTitle_ = quickSheetLabel(subtitleNotice_);
  QFont bold = subtitleNoticeTitle_->font();
  bold.setWeight(QFont::DemiBold);
  subtitleNoticeTitle_->setFont(bold);
  subtitleNoticeHint_ = quickSheetLabel(subtitleNotice_);
  subtitleNoticeHint_->setWordWrap(true);
  noticeText->addWidget(subtitleNoticeTitle_);
  noticeText->addWidget(subtitleNoticeHint_);
  notice->addLayout(noticeText, 1);
  layout->addWidget(subtitleNotice_);

  modeToggle_ = new QWidget(page);
  modeToggle_->setObjectName(QStringLiteral("quick-download-mode-toggle"));
  auto* toggle = new QHBoxLayout(modeToggle_);
  toggle->setContentsMargins(0, 0, 0, 0);
  toggle->setSpacing(8);
  videoSegment_ = new QuickSegment(QStringLiteral("quick-download-mode-video"), controls::AppGlyph::videoCamera,
                                   QuickSegment::Look::segment, modeToggle_);
  audioSegment_ = new QuickSegment(QStringLiteral("quick-download-mode-audio"), controls::AppGlyph::musicNote,
                                   QuickSegment::Look::segment, modeToggle_);
  videoSegment_->setOnTap([this] { selectMode(QuickDownloadMode::video); });
  audioSegment_->setOnTap([this] { selectMode(QuickDownloadMode::audio); });
  toggle->addWidget(videoSegment_, 1);
  toggle->addWidget(audioSegment_, 1);
  layout->addWidget(modeToggle_);

  rowsBox_ = new QWidget(page);
  rowsBox_->setObjectName(QStringLiteral("quick-download-quality-rows"));
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(2);
  layout->addWidget(rowsBox_);

  formatRow_ = new QWidget(page);
  auto* format = new QHBoxLayout(formatRow_);
  format->setContentsMargins(0, 0, 0, 0);
  formatLabel_ = quickSheetLabel(formatRow_);
  format->addWidget(formatLabel_, 1);
  formatMenuButton_ = new QPushButton(formatRow_);
  formatMenuButton_->setObjectName(QStringLiteral("quick-download-format-menu"));
  formatMenuButton_->setAutoDefault(false);
  formatMenuButton_->setMinimumWidth(140);
  format->addWidget(formatMenuButton_);
  const auto addEntry = [this](QMenu* menu, const QString& value, const QString& label) {
    QAction* action = menu->addAction(label);
    action->setObjectName(QStringLiteral("quick-download-format-") + value);
    connect(action, &QAction::triggered, this, [this, value] { chooseFormat(value); });
  };
  videoMenu_ = new QMenu(formatMenuButton_);
  videoMenu_->setObjectName(QStringLiteral("quick-download-format-video-entries"));
  for (const char* device : {"windows", "macos", "ios", "android"}) {
    const QString value = QStringLiteral("platform:") + QLatin1String(device);
    addEntry(videoMenu_, value,
             quickSheetTargetName(*settings::enumFromName<PlaybackPlatformTarget>(QLatin1String(device))));
  }
  videoMenu_->addSeparator();
  for (const ContainerFormatPreference container : settings::enumValues<ContainerFormatPreference>()) {
    addEntry(videoMenu_, settings::name(container),
             l10n::translate(QStringLiteral("settingsContainer.") + settings::name(container)));
  }
  audioMenu_ = new QMenu(formatMenuButton_);
  audioMenu_->setObjectName(QStringLiteral("quick-download-format-audio-entries"));
  for (const char* audio : {"mp3", "m4a", "opus", "wav", "flac"}) {
    addEntry(audioMenu_, QLatin1String(audio), QString::fromLatin1(audio).toUpper());
  }
  for (QMenu* menu : {videoMenu_, audioMenu_}) {
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 24px; }"));
  }
  layout->addWidget(formatRow_);

  auto* save = new QWidget(page);
  save->setObjectName(QStringLiteral("quick-download-save-location"));
  auto* saveRow = new QHBoxLayout(save);
  saveRow->setContentsMargins(0, 0, 0, 0);
  saveIcon_ = new PanelGlyph(controls::AppGlyph::folder, 22, save);
  saveRow->addWidget(saveIcon_, 0, Qt::AlignTop);
  auto* saveText = new QVBoxLayout;
  savePath_ = new QuickElidedLabel(QStringLiteral("quick-download-save-path"), save);
  spaceLine_ = new QuickElidedLabel(QStringLiteral("quick-download-space-line"), save);
  spaceLine_->setKeepsIsolates(true);
  saveText->addWidget(savePath_);
  saveRow->addLayout(saveText, 1);
  changeFolder_ = new QPushButton(save);
  changeFolder_->setObjectName(QStringLiteral("quick-download-change-folder"));
  changeFolder_->setAutoDefault(false);
  connect(changeFolder_, &QPushButton::clicked, this, [this] { core::runDetached(pickSaveFolder(), QStringLiteral("[QuickDownloadSheet]")); });
  saveRow->addWidget(changeFolder_, 0, Qt::AlignTop);
  layout->addWidget(save);
  // Under the whole row: the warning, free space and estimate need the width.
  layout->addWidget(spaceLine_);

  remember_ = new CheckRow(QStringLiteral("quick-download-remember-choice"), QString(), page);
  remember_->setOnTap([this] { setRememberChoice(!state_.rememberChoice); });
  layout->addWidget(remember_);
  layout->addStretch(1);
  return page;
}

QWidget* QuickDownloadSheet::buildFooter() {
  auto* footer = new QWidget(this);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(0, 4, 0, 0);
  row->addStretch(1);
  cancel_ = new QPushButton(footer);
  cancel_->setObjectName(QStringLiteral("quick-download-cancel"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  download_ = new QPushButton(footer);
  download_->setObjectName(QStringLiteral("quick-download-confirm"));
  download_->setDefault(true);
  download_->setProperty("primary", true);
  connect(download_, &QPushButton::clicked, this, [this] { confirmDownload(); });
  row->addWidget(cancel_);
  row->addWidget(download_);
  return footer;
}

// ---- showing the state

void QuickDownloadSheet::retranslate() {
  title_->setText(quickSheetTr("qualityDialog.title"));
  platformLine_->setText(core::displayName(request_.platform));
  close_->setToolTip(quickSheetTr("qualityDialog.cancel"));
  close_->setAccessibleName(quickSheetTr("qualityDialog.cancel"));
  basicTab_->setText(quickSheetTr("home.downloadOptions.basicTitle"));
  advancedTabButton_->setText(quickSheetTr("home.downloadOptions.advancedTitle"));
  videoSegment_->setText(quickSheetTr("configDialog.video"));
  audioSegment_->setText(quickSheetTr("configDialog.audio"));
  batchBanner_->setText(l10n::translate(QStringLiteral("configDialog.applyToAll"),
                                        {{QStringLiteral("count"), QString::number(request_.remainingCount)}}));
  subtitleNoticeTitle_->setText(quickSheetTr("configDialog.subtitleOnly"));
  changeFolder_->setText(quickSheetTr("configDialog.changeFolder"));
  remember_->setSemanticLabel(quickSheetTr("qualityDialog.rememberChoiceAll"));
  remember_->updateGeometry();
  cancel_->setText(quickSheetTr("qualityDialog.cancel"));
  download_->setText(quickSheetTr("qualityDialog.download"));
  setWindowTitle(quickSheetTr("qualityDialog.title"));
}

void QuickDownloadSheet::sync() {
  const bool subtitleMode = state_.mode == QuickDownloadMode::subtitle;
  basicTab_->setCurrent(!advancedTab_);
  advancedTabButton_->setCurrent(advancedTab_);
  basicPage_->setVisible(!advancedTab_);
  advancedPage_->setVisible(advancedTab_);

  const int headerWidth = std::max(200, width() - 96 - 12 - 32 - 60);
  quickSheetElide(sourceTitle_, request_.info.title, headerWidth * 2);
  // Site texts keep to the start side of the layout whatever their own direction.
  const Qt::Alignment start = Qt::AlignVCenter | Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
  for (QLabel* label : {title_, sourceTitle_, platformLine_}) label->setAlignment(start);
  sourceUrl_->setFullText(request_.sourceUrl.value_or(request_.info.url));

  batchBanner_->setVisible(request_.remainingCount > 1);
  subtitleNotice_->setVisible(subtitleMode);
  if (subtitleMode) {
    const std::optional<PreferencesOverrides> overrides =
        panel_ != nullptr ? std::optional<PreferencesOverrides>(panel_->currentState()) : std::nullopt;
    const std::optional<Quality> track = QuickDownloadConfirm::resolveSubtitleTrack(state_, overrides);
    QString hint = quickSheetTr("configDialog.subtitleOnlyHint");
    if (track) hint += QStringLiteral(" \u00B7 ") + plainChoiceLabel(track->qualityText);
    subtitleNoticeHint_->setText(hint);
  }
  modeToggle_->setVisible(!subtitleMode && state_.hasVideo);
  videoSegment_->setCurrent(state_.mode == QuickDownloadMode::video);
  audioSegment_->setCurrent(state_.mode == QuickDownloadMode::audio);
  rowsBox_->setVisible(!subtitleMode);
  formatRow_->setVisible(!subtitleMode);
  if (!subtitleMode) {
    const bool audio = state_.mode == QuickDownloadMode::audio;
    formatLabel_->setText(quickSheetTr(audio ? "configDialog.audioFormat" : "configDialog.videoFormat"));
    QString value;
    if (audio) {
      value = state_.audioFormat.toUpper();
    } else if (state_.videoPlaybackTarget) {
      value = quickSheetTargetName(*state_.videoPlaybackTarget);
    } else {
      value = settings::name(state_.videoFormat).toUpper();
    }
    formatMenuButton_->setText(value);
    formatMenuButton_->setAccessibleName(formatLabel_->text() + QStringLiteral(": ") + value);
    QMenu* menu = audio ? audioMenu_ : videoMenu_;
    if (formatMenuButton_->menu() != menu) formatMenuButton_->setMenu(menu);
  }
  syncRows();
  syncSaveLocation();
  remember_->setVisible(!subtitleMode && request_.remainingCount <= 1);
  remember_->setValue(state_.rememberChoice);
  cancel_->setEnabled(!state_.committingDestination);
  close_->setEnabled(!state_.committingDestination);
  download_->setEnabled(state_.destinationReady && !state_.committingDestination);
  syncPanelInputs();
  Q_EMIT stateChanged();
}

void QuickDownloadSheet::syncRows() {
  const QList<QuickOptionRow> rows = QuickDownloadSheetModel::qualityRows(state_, request_.info);
  bool same = rows.size() == rowWidgets_.size();
  for (int i = 0; same && i < rows.size(); ++i) same = rowWidgets_[i]->row().title == rows[i].title;
  if (!same) {
    const bool hadFocus = rowsBox_->isAncestorOf(QApplication::focusWidget());
    qDeleteAll(rowWidgets_);
    rowWidgets_.clear();
    for (const QuickOptionRow& row : rows) {
      auto* widget = new QuickOptionRowWidget(row, rowsBox_);
      widget->setOnTap([this, widget] {
        const QuickOptionRow& chosen = widget->row();
        switch (chosen.action) {
          case QuickOptionRow::Action::bestVideo: selectVideoHeight(std::nullopt); break;
          case QuickOptionRow::Action::height: selectVideoHeight(chosen.height); break;
          case QuickOptionRow::Action::audioQuality: selectAudioQuality(chosen.audio); break;
          case QuickOptionRow::Action::none: break;
        }
      });
      rowsLayout_->addWidget(widget);
      rowWidgets_.append(widget);
    }
    // The keyboard order follows the rows from the top: the rows sit after the mode toggle.
    QWidget* previous = audioSegment_;
    for (QuickOptionRowWidget* widget : rowWidgets_) {
      QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
    QWidget::setTabOrder(previous, formatMenuButton_);
    if (hadFocus) {
      for (QuickOptionRowWidget* widget : rowWidgets_) {
        if (widget->row().selected && widget->isEnabled()) widget->setFocus(Qt::OtherFocusReason);
      }
    }
  } else {
    for (int i = 0; i < rows.size(); ++i) rowWidgets_[i]->setRow(rows[i]);
  }
  // Titles and sizes line up across the group.
  if (rowWidgets_.isEmpty()) return;
  QFont heavy = rowWidgets_.first()->font();
  heavy.setWeight(QFont::DemiBold);
  const QFontMetrics titleMetrics(heavy);
  const QFontMetrics rowMetrics(rowWidgets_.first()->font());
  int titleWidth = 0;
  int trailingWidth = 0;
  for (const QuickOptionRow& row : rows) {
    titleWidth = std::max(titleWidth, titleMetrics.horizontalAdvance(row.title));
    trailingWidth = std::max(trailingWidth, rowMetrics.horizontalAdvance(row.trailing) + 8);
  }
  for (QuickOptionRowWidget* widget : rowWidgets_) widget->setColumnWidths(titleWidth, trailingWidth);
}

void QuickDownloadSheet::syncSaveLocation() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool missing = !state_.destinationReady && state_.destinationLoadFailed;
  saveIcon_->setGlyph(missing ? controls::AppGlyph::warning : controls::AppGlyph::folder);
  saveIcon_->setColour(missing ? QColor::fromRgba(roles.error) : QColor());
  QPalette palette = savePath_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(missing ? roles.error : roles.text));
  savePath_->setPalette(palette);
  if (state_.destinationReady) {
    const QString path = state_.baseSavePath();
    savePath_->setFullText(path.isEmpty() ? QStringLiteral("-") : path);
  } else if (missing) {
    savePath_->setFullText(quickSheetTr("home.advancedDefaults.saveLocationMissing"));
  } else {
    savePath_->setFullText(quickSheetTr("common.loading"));
  }
  const std::optional<qint64> estimate = QuickDownloadSheetModel::sizeEstimate(state_, request_.info);
  const QString line = QuickDownloadSheetModel::spaceLine(freeBytes_, estimate, isRightToLeft());
  const bool short_ = QuickDownloadSheetModel::spaceIsShort(freeBytes_, estimate);
  QPalette spacePalette = spaceLine_->palette();
  spacePalette.setColor(QPalette::WindowText, QColor::fromRgba(short_ ? roles.warning : roles.textSecondary));
  spaceLine_->setPalette(spacePalette);
  spaceLine_->setProperty("spaceShort", short_);
  spaceLine_->setVisible(!line.isEmpty());
  spaceLine_->setFullText((short_ ? QStringLiteral("\u26A0 ") : QString()) + line);
}

void QuickDownloadSheet::syncPanelInputs() {
  if (panel_ == nullptr) return;
  ConfigPreferencesPanelInputs inputs = panelInputs_;
  inputs.fileType =
      state_.mode == QuickDownloadMode::audio ? settings::DownloadFileType::audio : settings::DownloadFileType::video;
  inputs.showFormatSection = !state_.currentPlaybackTarget();
  inputs.showSubtitlesSection = state_.mode != QuickDownloadMode::audio;
  if (inputs.fileType == panelInputs_.fileType && inputs.showFormatSection == panelInputs_.showFormatSection &&
      inputs.showSubtitlesSection == panelInputs_.showSubtitlesSection) {
    return;
  }
  panelInputs_ = inputs;
  panel_->setInputs(inputs);
}

void QuickDownloadSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && title_ != nullptr) {
    retranslate();
    sync();
  } else if (event->type() == QEvent::LayoutDirectionChange && title_ != nullptr) {
    sync();
  }
}

// ---- the user's intents

void QuickDownloadSheet::applyChange(const std::function<void(QuickDownloadSheetState&)>& change) {
  if (finished_) return;
  change(state_);
  sync();
}

void QuickDownloadSheet::selectVideoHeight(std::optional<int> height) {
  applyChange([height](QuickDownloadSheetState& state) { state.selectedHeight = height; });
}

void QuickDownloadSheet::selectAudioQuality(const AudioQualityChoice& choice) {
  applyChange([choice](QuickDownloadSheetState& state) { state.audioQuality = choice; });
}

void QuickDownloadSheet::selectMode(QuickDownloadMode mode) {
  applyChange([mode](QuickDownloadSheetState& state) { state.mode = mode; });
}

void QuickDownloadSheet::setRememberChoice(bool on) {
  applyChange([on](QuickDownloadSheetState& state) { state.rememberChoice = on; });
}

void QuickDownloadSheet::selectOptionsTab(bool advanced) {
  if (finished_ || advanced == advancedTab_) return;
  QWidget* leaving = advanced ? basicPage_ : advancedPage_;
  const bool focusLeaves = leaving->isAncestorOf(QApplication::focusWidget());
  advancedTab_ = advanced;
  sync();
  // The focus stays in the sheet's order: on the tab that was chosen.
  if (focusLeaves) (advanced ? advancedTabButton_ : basicTab_)->setFocus(Qt::OtherFocusReason);
  QPointer<QuickDownloadSheet> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || self->finished_) return;
    QScrollBar* bar = self->body_->verticalScrollBar();
    auto* scroll = new QPropertyAnimation(bar, "value", bar);
    scroll->setDuration(240);
    scroll->setEasingCurve(QEasingCurve::OutCubic);
    scroll->setStartValue(bar->value());
    scroll->setEndValue(bar->minimum());
    scroll->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void QuickDownloadSheet::chooseFormat(const QString& value) {
  if (finished_) return;
  if (state_.mode == QuickDownloadMode::audio) {
    applyChange([value](QuickDownloadSheetState& state) {
      state.audioFormat = value;
      state.audioPlaybackTarget.reset();
    });
    return;
  }
  std::optional<PlaybackPlatformTarget> device;
  if (value.startsWith(QStringLiteral("platform:"))) {
    device = settings::enumFromName<PlaybackPlatformTarget>(value.mid(9));
  }
  const ContainerFormatPreference container =
      device ? ContainerFormatPreference::mp4
             : settings::containerFormatFromExtension(value).value_or(ContainerFormatPreference::mp4);
  applyChange([device, container](QuickDownloadSheetState& state) {
    state.videoPlaybackTarget = device;
    state.targetVideoCodec = settings::VideoCodecPreference::auto_;
    state.targetAudioCodec = settings::AudioCodecPreference::auto_;
    state.videoFormat = container;
  });
  if (panel_ != nullptr) panel_->setContainerFormat(container);
}

void QuickDownloadSheet::onPreferencesChanged(const PreferencesOverrides& overrides) {
  if (finished_) return;
  const bool subtitleMode = state_.mode == QuickDownloadMode::subtitle;
  if (overrides.subtitleOnly == subtitleMode) {
    // The notice names the track the panel's languages resolve to.
    if (subtitleMode) sync();
    return;
  }
  applyChange([&overrides](QuickDownloadSheetState& state) {
    QuickDownloadSelection::setSubtitleOnly(state, overrides.subtitleOnly);
  });
}

void QuickDownloadSheet::setCommitting(bool on) {
  if (state_.committingDestination == on) return;
  state_.committingDestination = on;
  if (!finished_) sync();
}

void QuickDownloadSheet::done(int r) {
  // Closing waits for a folder commit to end; the confirm path then closes or reports.
  if (state_.committingDestination && r != QDialog::Accepted) return;
  finished_ = true;
  QDialog::done(r);
}

void QuickDownloadSheet::confirmDownload() {
  if (finished_ || !state_.destinationReady || state_.committingDestination) return;
  core::runDetached(runConfirm(), QStringLiteral("[QuickDownloadSheet]"));
}

// ---- asynchronous steps

QCoro::Task<> QuickDownloadSheet::runConfirm() {
  QPointer<QuickDownloadSheet> self(this);
  if (services_.presets == nullptr || services_.destination == nullptr) co_return;
  QuickDownloadHooks hooks;
  hooks.isShown = [self] { return self && !self->finished_; };
  hooks.setCommitting = [self](bool on) {
    if (self) self->setCommitting(on);
  };
  const std::optional<PreferencesOverrides> overrides = panel_->currentState();
  const QuickDownloadOutcome outcome = co_await QuickDownloadConfirm::confirm(
      state_, overrides, request_.info, *services_.presets, *services_.destination, services_.destinationFirst, hooks);
  if (!self || self->finished_) co_return;
  switch (outcome.kind) {
    case QuickDownloadOutcome::Kind::closed:
      self->result_ = outcome.config;
      self->accept();
      break;
    case QuickDownloadOutcome::Kind::refused:
      if (outcome.toastKey) {
        const QString message = l10n::translate(*outcome.toastKey);
        if (outcome.toastIsError) {
          controls::AppSnackBar::error(self, message);
        } else {
          controls::AppSnackBar::warning(self, message);
        }
      }
      break;
    case QuickDownloadOutcome::Kind::ignored:
    case QuickDownloadOutcome::Kind::stopped:
      break;
  }
}

QCoro::Task<> QuickDownloadSheet::refreshFreeSpace() {
  QPointer<QuickDownloadSheet> self(this);
  const std::optional<QString> path = state_.freeSpacePath();
  if (!path) {
    freeBytes_.reset();
    sync();
    co_return;
  }
  ++pendingReads_;
  const auto probe = services_.freeSpace;
  std::optional<qint64> bytes;
  if (probe) {
    bytes = co_await probe(*path);
  } else {
    bytes = co_await core::FileUtils::getAvailableBytes(*path);
  }
  if (!self) co_return;
  --self->pendingReads_;
  // An answer for a folder that is no longer the one shown is dropped.
  if (!self->finished_ && self->state_.freeSpacePath() == path) {
    self->freeBytes_ = bytes;
    self->sync();
  }
  Q_EMIT self->freeSpaceRead();
}

QCoro::Task<> QuickDownloadSheet::loadSharedDestination() {
  QPointer<QuickDownloadSheet> self(this);
  if (finished_ || services_.destination == nullptr) co_return;
  ++pendingReads_;
  const core::Result<QString> loaded = co_await services_.destination->load();
  if (!self) co_return;
  --self->pendingReads_;
  if (self->finished_) co_return;
  if (loaded.isFailure()) {
    QuickDownloadSelection::applySharedDestination(self->state_, std::nullopt);
    self->sync();
    controls::AppSnackBar::error(self, quickSheetTr(kSaveLocationMissingKey));
    Q_EMIT self->freeSpaceRead();
    co_return;
  }
  QuickDownloadSelection::applySharedDestination(self->state_, loaded.dataOrThrow());
  self->sync();
  co_await self->refreshFreeSpace();
}

QCoro::Task<> QuickDownloadSheet::pickSaveFolder() {
  QPointer<QuickDownloadSheet> self(this);
  if (finished_) co_return;
  static home::SystemFolderChooser systemChooser;
  home::FolderChooser* chooser = services_.folderChooser != nullptr ? services_.folderChooser : &systemChooser;
  const core::Result<QString> chosen =
      co_await chooser->chooseFolder(this, quickSheetTr("configDialog.changeFolder"), state_.baseSavePath());
  if (!self || self->finished_) co_return;
  if (chosen.isFailure() || chosen.dataOrThrow().isEmpty()) co_return;
  const QString folder = chosen.dataOrThrow();
  const bool writable = co_await core::FileUtils::canWriteToDirectory(folder);
  if (!self || self->finished_) co_return;
  if (!writable) {
    controls::AppSnackBar::error(self, quickSheetTr("downloadPath.permissionError"));
    co_return;
  }
  QuickDownloadSelection::applyPickedFolder(self->state_, folder);
  self->sync();
  co_await self->refreshFreeSpace();
}

QCoro::Task<> QuickDownloadSheet::settled() {
  QPointer<QuickDownloadSheet> self(this);
  while (self && (self->pendingReads_ > 0 || (!self->state_.destinationReady && !self->state_.destinationLoadFailed))) {
    co_await qCoro(self.data(), &QuickDownloadSheet::freeSpaceRead);
  }
}

}  // namespace app::downloads
