/*
 * Lets the user edit a playlist preset in a modal panel with a video and an audio tab, each backed
 * by its own draft. A click on a chip changes one draft and calls rebuildPanes, which makes the
 * chips of both tabs anew, so what is shown as selected follows from the drafts. A picked save
 * folder goes into both drafts. Save stores currentDraft() as the answer, while closing in another
 * way leaves no answer. showPlaylistPresetSelector opens the dialog, waits for it to finish and
 * returns that answer to the caller.
 */
#include "features/home/playlist_sheet/playlist_preset_selector_dialog.h"

#include "core/errors/result.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/options/audio_quality_choice.h"
#include "features/home/playlist_sheet/playlist_format_choices.h"
#include "features/home/playlist_sheet/playlist_sheet_rules.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/chip.h"
#include "widgets/controls/flow_layout.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using settings::AudioQualityChoice;
using settings::FormatPresetExtended;
using l10n::AppLocalizations;

namespace {

constexpr int kChipMinHeight = 36;
constexpr int kChipMaxWidth = 132;

QFrame* selectorDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// A chip of one line, cut with an ellipsis; a selected one shows a check mark and a bolder label.
controls::Chip* pickerChip(const QString& label, bool selected, const QString& key, QWidget* parent) {
  auto* chip = new controls::Chip(QString(), parent);
  chip->setObjectName(key);
  chip->setCheckable(true);
  chip->setChecked(selected);
  chip->setMinimumHeight(kChipMinHeight);
  chip->setMaximumWidth(kChipMaxWidth);
  chip->setFocusPolicy(Qt::StrongFocus);
  QFont font = chip->font();
  font.setBold(selected);
  chip->setFont(font);
  if (selected) chip->setIcon(chip->style()->standardIcon(QStyle::SP_DialogApplyButton));
  // The label gets 108 of the 132 pixels, or 88 when the check mark is shown. It is measured in
  // the font set above, because bold text runs wider and would otherwise be cut too late.
  const int room = kChipMaxWidth - 24 - (selected ? 20 : 0);
  chip->setText(QFontMetrics(font).elidedText(label, Qt::ElideRight, room));
  // The visible text may end in an ellipsis, so the tooltip and the accessible name carry the
  // whole label.
  chip->setToolTip(label);
  chip->setAccessibleName(label);
  return chip;
}

QString defaultPickerTitle() { return AppLocalizations::homePresetSaveLocationPickerTitle(); }

}  // namespace

// Both drafts are made from the one preset and last as long as the dialog, so switching tabs keeps
// the edits made on each. The tab that fits the preset's kind is shown first.
PlaylistPresetSelectorDialog::PlaylistPresetSelectorDialog(FormatPresetExtended preset, QString fallbackSaveLocation,
                                                           SaveFolderPicker::PickFolder pick, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      videoDraft_(playlistVideoDraft(preset)),
      audioDraft_(playlistAudioDraft(preset)),
      tabIndex_(preset.audioOnly ? 1 : 0),
      fallbackSaveLocation_(std::move(fallbackSaveLocation)),
      pick_(std::move(pick)) {
  setObjectName(QStringLiteral("playlist_preset_selector_dialog"));
  setModal(true);
  // The dialog covers its window, so that a click beside the panel reaches it and dismisses it.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(32, 32, 32, 32);
  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("playlist_preset_selector_panel"));
  panel_->setAutoFillBackground(true);
  panel_->setFrameShape(QFrame::StyledPanel);
  outer->addWidget(panel_, 0, Qt::AlignCenter);
  QWidget* const self = panel_;
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);

  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(16, 10, 8, 10);
  auto* tune = new QLabel(self);
  tune->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(20, 20));
  titleRow->addWidget(tune);
  title_ = new QLabel(self);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  titleRow->addWidget(title_, 1);
  close_ = new QToolButton(self);
  close_->setObjectName(QStringLiteral("playlist_preset_close_button"));
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_->setAutoRaise(true);
  close_->setFocusPolicy(Qt::StrongFocus);
  connect(close_, &QToolButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(close_);
  column->addLayout(titleRow);
  column->addWidget(selectorDivider(self));

  tabs_ = new QTabBar(self);
  tabs_->setObjectName(QStringLiteral("playlist_preset_tabs"));
  tabs_->addTab(QString());
  tabs_->addTab(QString());
  tabs_->setExpanding(true);
  // The start tab is set before the signal is connected, because setTabIndex uses panes_ and the
  // folder label, which are created further down.
  tabs_->setCurrentIndex(tabIndex_);
  connect(tabs_, &QTabBar::currentChanged, this, &PlaylistPresetSelectorDialog::setTabIndex);
  column->addWidget(tabs_);
  column->addWidget(selectorDivider(self));

  panes_ = new QStackedWidget(self);
  // The scroll areas stay empty until rebuildPanes fills them. Index 0 is video and 1 is audio,
  // the same order as the tabs.
  for (int i = 0; i < 2; ++i) {
    auto* scroll = new QScrollArea(panes_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    panes_->addWidget(scroll);
  }
  column->addWidget(panes_, 1);
  column->addWidget(selectorDivider(self));

  auto* footer = new QWidget(self);
  footer->setObjectName(QStringLiteral("playlist_preset_save_location"));
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 8, 8, 8);
  auto* footerTexts = new QVBoxLayout;
  folderCaption_ = new QLabel(footer);
  folderCaption_->setForegroundRole(QPalette::PlaceholderText);
  folderLabel_ = new QLabel(footer);
  folderLabel_->setObjectName(QStringLiteral("playlist_preset_save_location_label"));
  // A folder name may contain characters that a label would otherwise take for rich text.
  folderLabel_->setTextFormat(Qt::PlainText);
  folderLabel_->setFont(bold);
  footerTexts->addWidget(folderCaption_);
  footerTexts->addWidget(folderLabel_);
  footerRow->addLayout(footerTexts, 1);
  folderButton_ = new QToolButton(footer);
  folderButton_->setObjectName(QStringLiteral("playlist_preset_save_location_button"));
  folderButton_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  folderButton_->setFocusPolicy(Qt::StrongFocus);
  // The picking is a coroutine that a click handler cannot wait for, so it runs detached and the
  // dialog stays responsive.
  connect(folderButton_, &QToolButton::clicked, this,
          [this] { core::runDetached(pickFolder(), QStringLiteral("[Home]")); });
  footerRow->addWidget(folderButton_);
  column->addWidget(footer);
  column->addWidget(selectorDivider(self));

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(16, 8, 16, 0);
  buttons->setSpacing(8);
  buttons->addStretch();
  cancel_ = new QPushButton(self);
  cancel_->setObjectName(QStringLiteral("playlist_preset_cancel_button"));
  cancel_->setFlat(true);
  // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take the Enter
  // key from Save.
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  save_ = new QPushButton(self);
  save_->setObjectName(QStringLiteral("playlist_preset_apply_button"));
  save_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, this, [this] {
    // The answer has to be stored before accept(), which emits finished and so lets the waiting
    // coroutine read it.
    answer_ = currentDraft();
    accept();
  });
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  QWidget* host = parent ? parent->window() : nullptr;
  // With no host the assumed height cancels the 64 subtracted below, and the panel gets
  // kMaxHeight.
  const int windowHeight = host ? host->height() : kMaxHeight + 64;
  // The 64 is the outer margin of 32 on both sides. A window 360 wide would leave 296, so the
  // floor of 320 applies before the cap of kMaxWidth.
  panel_->setFixedWidth(host ? std::min(kMaxWidth, std::max(320, host->width() - 64)) : kMaxWidth);
  panel_->setFixedHeight(std::clamp(windowHeight - 64, kMinHeight, kMaxHeight));
  if (host) {
    // The dialog is a window of its own and is placed in screen coordinates, hence the mapping of
    // the host's top left corner.
    setGeometry(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()));
  } else {
    resize(panel_->width() + 64, panel_->height() + 64);
  }
  // Both calls need every widget above to exist: the first sets the texts left empty so far, the
  // second fills the two scroll areas.
  retranslate();
  rebuildPanes();
}

// Covers the texts of widgets that stay for the dialog's life. Section titles and chip labels are
// made in buildPane, so a language change needs rebuildPanes as well.
void PlaylistPresetSelectorDialog::retranslate() {
  setWindowTitle(AppLocalizations::homePresetPopoverTitle());
  title_->setText(AppLocalizations::homePresetPopoverTitle());
  close_->setToolTip(AppLocalizations::commonCancel());
  close_->setAccessibleName(AppLocalizations::commonCancel());
  tabs_->setTabText(0, AppLocalizations::configDialogVideo());
  tabs_->setTabText(1, AppLocalizations::configDialogAudio());
  folderCaption_->setText(AppLocalizations::homePresetSaveLocation());
  folderButton_->setToolTip(AppLocalizations::homePresetChangeAction());
  folderButton_->setAccessibleName(AppLocalizations::homePresetChangeAction());
  cancel_->setText(AppLocalizations::commonCancel());
  save_->setText(AppLocalizations::commonSave());
  refreshFooter();
}

// The picture is taken once per show, so later changes in the window behind do not appear while
// the dialog is open.
void PlaylistPresetSelectorDialog::showEvent(QShowEvent* event) {
  // Opaque over a picture of its window: a see-through window shows black where no compositor
  // blends it.
  if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr) backdrop_ = host->grab();
  QDialog::showEvent(event);
}

void PlaylistPresetSelectorDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The picture is stretched to the dialog's present size and then darkened. Without a parent
  // there is none, and just the dark layer is painted.
  if (!backdrop_.isNull()) painter.drawPixmap(rect(), backdrop_);
  painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void PlaylistPresetSelectorDialog::mousePressEvent(QMouseEvent* event) {
  // A press on an empty spot of the panel also arrives here, because an unhandled mouse event
  // passes on to the parent, so the position has to decide.
  if (!panel_->geometry().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

void PlaylistPresetSelectorDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    rebuildPanes();
  }
}

void PlaylistPresetSelectorDialog::setTabIndex(int index) {
  tabIndex_ = index == 0 ? 0 : 1;
  // Moving the tab bar calls this method again through currentChanged; by then the index matches
  // and the nested call does not move it again.
  if (tabs_->currentIndex() != tabIndex_) tabs_->setCurrentIndex(tabIndex_);
  panes_->setCurrentIndex(tabIndex_);
  refreshFooter();
}

void PlaylistPresetSelectorDialog::refreshFooter() {
  // A blank location in the draft shows the fallback folder, and if that is blank too the picker's
  // title stands in. The label is shortened, while the tooltip keeps the full path.
  const QString folder = currentDraft().saveLocation.value_or(QString()).trimmed().isEmpty()
                             ? fallbackSaveLocation_
                             : *currentDraft().saveLocation;
  folderLabel_->setText(folder.trimmed().isEmpty() ? defaultPickerTitle() : playlistShortPath(folder));
  folderLabel_->setToolTip(folder);
}

// Works from the drafts alone, so a handler has to change its draft before calling this. Check
// marks, bold labels and cut texts then follow without any chip being updated in place.
void PlaylistPresetSelectorDialog::rebuildPanes() {
  // Keeps the keyboard on the chip it was on.
  const QString focused = focusWidget() ? focusWidget()->objectName() : QString();
  for (int i = 0; i < 2; ++i) {
    // The cast relies on panes_ holding nothing but the two scroll areas added in the constructor.
    auto* scroll = static_cast<QScrollArea*>(panes_->widget(i));
    auto* pane = new QWidget(scroll);
    pane->setObjectName(i == 0 ? QStringLiteral("playlist_preset_video") : QStringLiteral("playlist_preset_audio"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(16);
    buildPane(column, i == 1);
    column->addStretch();
    delete scroll->takeWidget();
    scroll->setWidget(pane);
  }
  panes_->setCurrentIndex(tabIndex_);
  // The chips are new objects after a rebuild, so the focused one is found again by object name.
  // Names must therefore be unique within the dialog and the same from one rebuild to the next; if
  // no widget has the name, focus is not restored.
  if (!focused.isEmpty()) {
    if (auto* again = findChild<QWidget*>(focused)) again->setFocus();
  }
  refreshFooter();
}

void PlaylistPresetSelectorDialog::buildPane(QVBoxLayout* column, bool audio) {
  // The caller must have installed the column as the pane's own layout, or there would be no
  // parent widget to find here.
  QWidget* pane = column->parentWidget();
  const QString prefix = audio ? QStringLiteral("playlist_preset_audio") : QStringLiteral("playlist_preset_video");
  const FormatPresetExtended& draft = audio ? audioDraft_ : videoDraft_;
  // Adds a bold title and an empty holder below it. The holder becomes the parent of the section's
  // chips and the flow layout places them.
  auto section = [&](const QString& title) {
    auto* label = new QLabel(title, pane);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    column->addWidget(label);
    auto* holder = new QWidget(pane);
    auto* flow = new core::FlowLayout(holder, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder);
    return std::pair{holder, flow};
  };

  // Compared by id and not by container, since mp4 belongs to the plain MP4 choice and to the
  // devices alike.
  const QString selectedFormat = playlistFormatChoiceFor(draft).id;
  auto [formats, formatFlow] = section(AppLocalizations::homePresetFormat());
  for (const PlaylistFormatChoice& choice : PlaylistFormatChoice::values()) {
    // The audio pane takes the five audio formats, the video pane the four devices and seven
    // containers.
    if (choice.isAudio != audio) continue;
    auto* chip = pickerChip(choice.label, choice.id == selectedFormat, prefix + QStringLiteral("_format_") + choice.keyPart(), formats);
    // The choice is applied to the draft as it stands at the click, so a quality or folder changed
    // in the meantime is not undone by an older copy.
    connect(chip, &QPushButton::clicked, this, [this, choice, audio] {
      if (audio) {
        audioDraft_ = choice.apply(audioDraft_);
      } else {
        videoDraft_ = choice.apply(videoDraft_);
      }
      rebuildPanes();
    });
    formatFlow->addWidget(chip);
  }

  auto [qualities, qualityFlow] = section(AppLocalizations::homePresetQuality());
  if (!audio) {
    // Zero stands for no limit. A stored height that is not listed, such as 360, marks no chip but
    // stays in the draft until a quality is clicked.
    const std::pair<qint64, QString> choices[] = {{0, AppLocalizations::homePresetQualityBestAvailable()},
                                                  {2160, QStringLiteral("2160p")},
                                                  {1440, QStringLiteral("1440p")},
                                                  {1080, QStringLiteral("1080p")},
                                                  {720, QStringLiteral("720p")},
                                                  {480, QStringLiteral("480p")}};
    for (const auto& [value, label] : choices) {
      auto* chip = pickerChip(label, value == draft.maxResolution, prefix + QStringLiteral("_quality_") + QString::number(value), qualities);
      // The height is copied into the handler, because the array it comes from no longer exists
      // when the chip is clicked.
      connect(chip, &QPushButton::clicked, this, [this, value = value] {
        videoDraft_.maxResolution = value;
        videoDraft_.audioOnly = false;
        rebuildPanes();
      });
      qualityFlow->addWidget(chip);
    }
  } else {
    const AudioQualityChoice selected = draft.audioQualityChoice();
    for (const AudioQualityChoice& choice : download_views::AudioQualityChoices::optionsIncluding(selected)) {
      // An explicit 320 gives the name playlist_preset_audio_quality_320. The key does not depend
      // on the language, so rebuildPanes can find the chip again after a language change.
      auto* chip = pickerChip(playlistAudioQualityLabel(choice), choice == selected,
                              prefix + QStringLiteral("_quality_") + playlistAudioQualityKey(choice), qualities);
      connect(chip, &QPushButton::clicked, this, [this, choice] {
        audioDraft_.audioOnly = true;
        audioDraft_.maxResolution = 0;
        audioDraft_ = audioDraft_.copyWithAudioQuality(choice);
        rebuildPanes();
      });
      qualityFlow->addWidget(chip);
    }
  }
}

// Writes to both drafts, so the folder holds whichever tab is saved. Blank text changes nothing.
void PlaylistPresetSelectorDialog::updateSaveLocation(const QString& folder) {
  const QString trimmed = folder.trimmed();
  if (trimmed.isEmpty()) return;
  videoDraft_.saveLocation = trimmed;
  audioDraft_.saveLocation = trimmed;
  refreshFooter();
}

QCoro::Task<void> PlaylistPresetSelectorDialog::pickFolder() {
  // The dialog may be destroyed while the folder picker is open, so no member may be used after
  // the co_await until this pointer has been checked.
  QPointer<PlaylistPresetSelectorDialog> self(this);
  const QString current = currentDraft().saveLocation.value_or(QString()).trimmed();
  // The picker starts at the draft's own folder, or at the fallback when that is blank.
  const QString start = current.isEmpty() ? fallbackSaveLocation_ : current;
  SaveFolderPicker::PickFolder pick = pick_;
  // Without a picker from the caller, Qt's directory dialog is used. It returns an empty text when
  // cancelled, which is passed on as a success and then ignored by updateSaveLocation.
  if (!pick) {
    pick = [self](QString initial) -> QCoro::Task<core::Result<QString>> {
      co_return core::Result<QString>::success(QFileDialog::getExistingDirectory(self, QString(), initial));
    };
  }
  const core::Result<QString> chosen = co_await SaveFolderPicker::openAtExistingFolder(start, std::move(pick));
  // A folder that arrives after the dialog was closed or destroyed is dropped, as is a failed
  // pick, and the drafts stay as they were.
  if (!self || !self->isVisible() || chosen.isFailure()) co_return;
  self->updateSaveLocation(chosen.dataOrThrow());
}

QCoro::Task<std::optional<FormatPresetExtended>> showPlaylistPresetSelector(QWidget* context, QString fallbackSaveLocation,
                                                                            FormatPresetExtended preset,
                                                                            SaveFolderPicker::PickFolder pick) {
  QPointer<PlaylistPresetSelectorDialog> dialog = new PlaylistPresetSelectorDialog(
      std::move(preset), std::move(fallbackSaveLocation), std::move(pick), context ? context->window() : nullptr);
  // The answer is read after the dialog has closed, so closing must not delete it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // This call does not block; the coroutine waits on the next line and goes on after finished,
  // which follows both accept and reject.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // If the parent window was destroyed meanwhile, the dialog went with it, and the caller gets no
  // preset, just as after Cancel.
  if (!dialog) co_return std::nullopt;
  std::optional<FormatPresetExtended> answer = dialog->answer();
  // The coroutine may have been resumed from within the dialog's own signal, so the deletion is
  // left to the event loop.
  dialog->deleteLater();
  co_return answer;
}

}  // namespace app::home
