/*
 * Builds the header, tabs, basic page, advanced page and footer of the quick download sheet and
 * keeps them in step with its state. Constructors create the widgets, retranslate fills in the
 * fixed texts, and sync methods push the current state and request into them. Taps and clicks
 * change no state here: they go out through the callbacks given at construction, and the result
 * shows once the owner calls sync or a setter again. Fixed titles and button texts are empty until
 * retranslate has run, so it has to be called before the sheet is shown.
 */
#include "features/download_views/options/quick_download_sheet_sections.h"

#include "features/download_views/options/config_preferences_panel.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/options/quick_download_sheet.h"
#include "features/download_views/options/quick_download_sheet_parts.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QFontMetricsF>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cmath>

namespace app::download_views {

using settings::ContainerFormatPreference;
using settings::PlaybackPlatformTarget;

namespace {

// The name is optional; labels created without one are reached through the member that holds them.
QLabel* quickSheetLabel(QWidget* parent, const QString& objectName = {}) {
  auto* label = new QLabel(parent);
  // Titles and links come from sites: never interpreted as markup.
  label->setTextFormat(Qt::PlainText);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

// System names are the same in every language, so they are not looked up as translations. The
// switch has no default, which lets a compiler warn when a target is added; the empty return
// covers a value outside the enum.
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
  // The caller passes the width because the label may not have been laid out yet. The floor of 40
  // keeps some text visible when that width is tiny or negative.
  label->setText(label->fontMetrics().elidedText(plainChoiceLabel(text), Qt::ElideRight, std::max(40, width)));
}

}  // namespace

// Keys are plain ASCII literals, so Latin-1 conversion is exact. Texts with parameters, such as
// the batch banner with its count, call l10n::translate directly.
QString quickSheetTr(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// ---- header

QuickSheetHeader::QuickSheetHeader(const QuickDownloadSheetRequest& request, std::function<void()> onClose,
                                   QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // Local or remote, decoded off the UI thread by the shared image cache; the film glyph when
  // there is none or it cannot be read.
  controls::AppCachedImage::Options pictureOptions;
  // The size 96 x 64 appears in the options, the placeholder, the fixed size below and the width
  // sum in sync; they have to change together.
  pictureOptions.width = 96;
  pictureOptions.height = 64;
  pictureOptions.background = QColor::fromRgba(theme::AppColors::roles().surface2);
  pictureOptions.errorView = [] {
    auto* placeholder = new QWidget;
    auto* glyph = new PanelGlyph(controls::AppGlyph::film, 28, placeholder);
    // The placeholder has no layout, so the glyph is centred by hand: (96 - 28) / 2 = 34 across
    // and (64 - 28) / 2 = 18 down.
    glyph->move((96 - 28) / 2, (64 - 28) / 2);
    return placeholder;
  };
  auto* thumbnail = new controls::AppCachedImage(request.info.thumbnail.value_or(QString()), pictureOptions, this);
  thumbnail->setObjectName(QStringLiteral("quick-download-source-thumbnail"));
  thumbnail->setFixedSize(96, 64);
  row->addWidget(thumbnail, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  title_ = quickSheetLabel(this);
  QFont titleFont = app::theme::AppTypography::scaled(title_->font(), 1.15);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  column->addWidget(title_);
  sourceTitle_ = quickSheetLabel(this, QStringLiteral("quick-download-source-title"));
  sourceTitle_->setWordWrap(true);
  // Room for two lines and a little slack. It matches sync, which elides the title at twice the
  // header width.
  sourceTitle_->setMaximumHeight(sourceTitle_->fontMetrics().lineSpacing() * 2 + 2);
  column->addWidget(sourceTitle_);
  platformLine_ = quickSheetLabel(this, QStringLiteral("quick-download-source-platform"));
  column->addWidget(platformLine_);
  // Decided once here; sync does not look at the platform again. An unknown platform leaves no
  // empty line, because a hidden widget takes no space in the layout.
  platformLine_->setVisible(request.platform != core::VideoPlatform::unknown);
  sourceUrl_ = new QuickElidedLabel(QStringLiteral("quick-download-source-url"), this);
  column->addWidget(sourceUrl_);
  row->addLayout(column, 1);

  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("quick-download-close"));
  // The button shows only a cross, so retranslate gives it a tooltip and an accessible name.
  close_->setText(QStringLiteral("\u2715"));
  close_->setFixedSize(32, 32);
  close_->setFlat(true);
  // In a QDialog, push buttons are auto-default and could take the Enter key. Turning this off
  // here, and on the sheet's other secondary buttons, leaves Enter to the footer's download
  // button.
  close_->setAutoDefault(false);
  // The callback is called without a check, and an empty std::function would throw, so a real one
  // must be passed. The same holds for the other callbacks of these sections.
  connect(close_, &QPushButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
  row->addWidget(close_, 0, Qt::AlignTop);
}

void QuickSheetHeader::retranslate(const QuickDownloadSheetRequest& request) {
  title_->setText(quickSheetTr("qualityDialog.title"));
  platformLine_->setText(core::displayName(request.platform));
  close_->setToolTip(quickSheetTr("qualityDialog.cancel"));
  close_->setAccessibleName(quickSheetTr("qualityDialog.cancel"));
}

void QuickSheetHeader::sync(const QuickDownloadSheetRequest& request, int sheetWidth, bool rightToLeft) {
  // Takes the thumbnail, a gap, the close button and 60 for the remaining spacing off the sheet's
  // width. A sheet of 640 gives 440, and the title is then elided at 880 for its two lines. Below
  // a sheet width of 400 the floor of 200 applies.
  const int headerWidth = std::max(200, sheetWidth - 96 - 12 - 32 - 60);
  quickSheetElide(sourceTitle_, request.info.title, headerWidth * 2);
  // Site texts keep to the start side of the layout whatever their own direction.
  const Qt::Alignment start = Qt::AlignVCenter | Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  // The link line is left out because QuickElidedLabel sets its own alignment whenever it refits.
  for (QLabel* label : {title_, sourceTitle_, platformLine_}) label->setAlignment(start);
  // The link the request was made with comes first; the address in the video info stands in when
  // there is none.
  sourceUrl_->setFullText(request.sourceUrl.value_or(request.info.url));
}

void QuickSheetHeader::setClosable(bool closable) { close_->setEnabled(closable); }

// ---- tabs

QuickSheetTabs::QuickSheetTabs(std::function<void(bool advanced)> onChoose, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  basic_ = new QuickSegment(QStringLiteral("quick-download-tab-basic"), controls::AppGlyph::build,
                            QuickSegment::Look::tab, this);
  advanced_ = new QuickSegment(QStringLiteral("quick-download-tab-advanced"), controls::AppGlyph::settings,
                               QuickSegment::Look::tab, this);
  // The callback is copied into both handlers, as each tab needs its own. A tap only reports the
  // choice; the highlight moves when setAdvanced is called.
  basic_->setOnTap([onChoose] { onChoose(false); });
  advanced_->setOnTap([onChoose] { onChoose(true); });
  row->addWidget(basic_, 1);
  row->addWidget(advanced_, 1);
}

void QuickSheetTabs::retranslate() {
  basic_->setText(quickSheetTr("home.downloadOptions.basicTitle"));
  advanced_->setText(quickSheetTr("home.downloadOptions.advancedTitle"));
}

// Both segments are set in the same call, so exactly one of them is current afterwards.
void QuickSheetTabs::setAdvanced(bool advanced) {
  basic_->setCurrent(!advanced);
  advanced_->setCurrent(advanced);
}

// Moves the keyboard focus only; it neither changes the highlight nor reports a choice.
void QuickSheetTabs::focusTab(bool advanced) { (advanced ? advanced_ : basic_)->setFocus(Qt::OtherFocusReason); }

// ---- basic page

QuickSheetBasicPage::QuickSheetBasicPage(QuickSheetBasicPageIntents intents, QWidget* parent)
    : QWidget(parent), intents_(std::move(intents)) {
  setObjectName(QStringLiteral("quick-download-basic-page"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(12);
  const theme::AppSemanticColors roles = theme::AppColors::roles();

  batchBanner_ = quickSheetLabel(this, QStringLiteral("quick-download-batch-banner"));
  // The border is the accent colour at a quarter of its strength. HexArgb names have the form
  // "#AARRGGBB", so replacing two characters from index 1 swaps the alpha: "#ff3366cc" becomes
  // "#403366cc", and 0x40 is 64 of 255. The colours are read once, when the page is built.
  batchBanner_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; "
                                             "border-radius: 8px; padding: 8px 12px; }")
                                  .arg(QColor::fromRgba(roles.accent).name(), QColor::fromRgba(roles.accentContainer).name(),
                                       QColor::fromRgba(roles.accent).name(QColor::HexArgb).replace(1, 2, QStringLiteral("40"))));
  layout->addWidget(batchBanner_);

  subtitleNotice_ = new QFrame(this);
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

  // The two segments sit in a widget of their own, so that sync can hide them with one call.
  modeToggle_ = new QWidget(this);
  modeToggle_->setObjectName(QStringLiteral("quick-download-mode-toggle"));
  auto* toggle = new QHBoxLayout(modeToggle_);
  toggle->setContentsMargins(0, 0, 0, 0);
  toggle->setSpacing(8);
  videoSegment_ = new QuickSegment(QStringLiteral("quick-download-mode-video"), controls::AppGlyph::videoCamera,
                                   QuickSegment::Look::segment, modeToggle_);
  audioSegment_ = new QuickSegment(QStringLiteral("quick-download-mode-audio"), controls::AppGlyph::musicNote,
                                   QuickSegment::Look::segment, modeToggle_);
  // The segment does not mark itself as current; sync does that from the mode in the state.
  videoSegment_->setOnTap([this] { intents_.selectMode(QuickDownloadMode::video); });
  audioSegment_->setOnTap([this] { intents_.selectMode(QuickDownloadMode::audio); });
  toggle->addWidget(videoSegment_, 1);
  toggle->addWidget(audioSegment_, 1);
  layout->addWidget(modeToggle_);

  // Starts empty. syncRows creates the row widgets as children of this box, which also lets it ask
  // whether one of them has the focus.
  rowsBox_ = new QWidget(this);
  rowsBox_->setObjectName(QStringLiteral("quick-download-quality-rows"));
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(2);
  layout->addWidget(rowsBox_);

  // Both helpers append to the same layout, so the order of these calls is the order on screen.
  buildFormatRow(layout);
  buildSaveLocation(layout);

  remember_ = new CheckRow(QStringLiteral("quick-download-remember-choice"), QString(), this);
  remember_->setOnTap([this] { intents_.toggleRemember(); });
  layout->addWidget(remember_);
  layout->addStretch(1);
}

// Builds one button and two menus, one for video and one for audio. No menu is attached here:
// syncFormat picks the one that fits the mode.
void QuickSheetBasicPage::buildFormatRow(QVBoxLayout* layout) {
  formatRow_ = new QWidget(this);
  auto* format = new QHBoxLayout(formatRow_);
  format->setContentsMargins(0, 0, 0, 0);
  formatLabel_ = quickSheetLabel(formatRow_);
  format->addWidget(formatLabel_, 1);
  formatMenuButton_ = new QPushButton(formatRow_);
  formatMenuButton_->setObjectName(QStringLiteral("quick-download-format-menu"));
  formatMenuButton_->setAutoDefault(false);
  formatMenuButton_->setMinimumWidth(140);
  // The menu's arrow inside the chip, at its end and centred; room for it on both sides keeps the
  // text in the middle in either direction.
  formatMenuButton_->setStyleSheet(QStringLiteral(
      "QPushButton { padding-left: 30px; padding-right: 30px; } "
      "QPushButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: right center; right: 10px; }"));
  format->addWidget(formatMenuButton_);
  // The value is what chooseFormat receives and what the object name ends with; the label is only
  // shown. The value is captured by copy, since the loop variable it comes from is gone by the
  // time the entry is triggered.
  const auto addEntry = [this](QMenu* menu, const QString& value, const QString& label) {
    QAction* action = menu->addAction(label);
    action->setObjectName(QStringLiteral("quick-download-format-") + value);
    connect(action, &QAction::triggered, this, [this, value] { intents_.chooseFormat(value); });
  };
  // The button is made the parent of both menus because QPushButton::setMenu does not take
  // ownership, and one of the two is always detached.
  videoMenu_ = new QMenu(formatMenuButton_);
  videoMenu_->setObjectName(QStringLiteral("quick-download-format-video-entries"));
  for (const char* device : {"windows", "macos", "ios", "android"}) {
    // The prefix tells a playback target from a container format in the one string passed on:
    // "platform:ios" against a bare container name.
    const QString value = QStringLiteral("platform:") + QLatin1String(device);
    // The optional is dereferenced without a check, so each word in the list must be the exact
    // name of a PlaybackPlatformTarget value.
    addEntry(videoMenu_, value,
             quickSheetTargetName(*settings::enumFromName<PlaybackPlatformTarget>(QLatin1String(device))));
  }
  videoMenu_->addSeparator();
  // Runs over the enum itself, so a new container appears in the menu without a change here, but
  // it needs a "settingsContainer." translation under its name.
  for (const ContainerFormatPreference container : settings::enumValues<ContainerFormatPreference>()) {
    addEntry(videoMenu_, settings::name(container),
             l10n::translate(QStringLiteral("settingsContainer.") + settings::name(container)));
  }
  audioMenu_ = new QMenu(formatMenuButton_);
  audioMenu_->setObjectName(QStringLiteral("quick-download-format-audio-entries"));
  for (const char* audio : {"mp3", "m4a", "opus", "wav", "flac"}) {
    // The value stays in lower case while the label is in capitals: "mp3" is passed on, "MP3" is
    // shown. syncFormat capitalises the current format in the same way.
    addEntry(audioMenu_, QLatin1String(audio), QString::fromLatin1(audio).toUpper());
  }
  for (QMenu* menu : {videoMenu_, audioMenu_}) {
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 24px; }"));
  }
  layout->addWidget(formatRow_);
}

void QuickSheetBasicPage::buildSaveLocation(QVBoxLayout* layout) {
  auto* save = new QWidget(this);
  save->setObjectName(QStringLiteral("quick-download-save-location"));
  auto* saveRow = new QHBoxLayout(save);
  saveRow->setContentsMargins(0, 0, 0, 0);
  saveIcon_ = new PanelGlyph(controls::AppGlyph::folder, 22, save);
  saveIcon_->setObjectName(QStringLiteral("quick-download-save-icon"));
  // One line of text beside a taller button: the folder glyph, the path and the button share
  // the row's middle.
  saveRow->addWidget(saveIcon_, 0, Qt::AlignVCenter);
  auto* saveText = new QVBoxLayout;
  savePath_ = new QuickElidedLabel(QStringLiteral("quick-download-save-path"), save);
  // Created under the save row but added to the page's layout at the end, which makes the page its
  // parent.
  spaceLine_ = new QuickElidedLabel(QStringLiteral("quick-download-space-line"), save);
  // This line is built by spaceLine, which isolates byte counts in right-to-left layouts.
  // Stripping the isolates could reorder number and unit. The path keeps the default, as its
  // characters come from outside.
  spaceLine_->setKeepsIsolates(true);
  saveText->addWidget(savePath_);
  saveRow->addLayout(saveText, 1);
  changeFolder_ = new QPushButton(save);
  changeFolder_->setObjectName(QStringLiteral("quick-download-change-folder"));
  changeFolder_->setAutoDefault(false);
  connect(changeFolder_, &QPushButton::clicked, this, [this] { intents_.changeFolder(); });
  saveRow->addWidget(changeFolder_, 0, Qt::AlignVCenter);
  layout->addWidget(save);
  // Under the whole row: the warning, free space and estimate need the width.
  layout->addWidget(spaceLine_);
}

// Covers the fixed texts only. The quality rows, the format label, the subtitle hint and the save
// location get theirs in sync, so a change of language needs both calls.
void QuickSheetBasicPage::retranslate(const QuickDownloadSheetRequest& request) {
  videoSegment_->setText(quickSheetTr("configDialog.video"));
  audioSegment_->setText(quickSheetTr("configDialog.audio"));
  batchBanner_->setText(l10n::translate(QStringLiteral("configDialog.applyToAll"),
                                        {{QStringLiteral("count"), QString::number(request.remainingCount)}}));
  subtitleNoticeTitle_->setText(quickSheetTr("configDialog.subtitleOnly"));
  changeFolder_->setText(quickSheetTr("configDialog.changeFolder"));
  remember_->setSemanticLabel(quickSheetTr("qualityDialog.rememberChoiceAll"));
  // The new label may be longer or shorter, so the layout is told to ask for the row's size again.
  remember_->updateGeometry();
}

void QuickSheetBasicPage::sync(const QuickDownloadSheetState& state, const QuickDownloadSheetRequest& request,
                               std::optional<qint64> freeBytes, const std::optional<QString>& subtitleHint,
                               bool rightToLeft) {
  const bool subtitleMode = state.mode == QuickDownloadMode::subtitle;
  // The banner needs more than one remaining item and the remember row at most one, so the two are
  // not shown together.
  batchBanner_->setVisible(request.remainingCount > 1);
  subtitleNotice_->setVisible(subtitleMode);
  // Without a hint the previous text stays; the notice itself is still shown.
  if (subtitleMode && subtitleHint) subtitleNoticeHint_->setText(*subtitleHint);
  // With no video there is nothing to switch to, so the toggle is hidden for sources with audio
  // only.
  modeToggle_->setVisible(!subtitleMode && state.hasVideo);
  // Each segment is compared with the mode on its own, so in subtitle mode neither is current.
  videoSegment_->setCurrent(state.mode == QuickDownloadMode::video);
  audioSegment_->setCurrent(state.mode == QuickDownloadMode::audio);
  rowsBox_->setVisible(!subtitleMode);
  formatRow_->setVisible(!subtitleMode);
  if (!subtitleMode) syncFormat(state);
  // Also called in subtitle mode, where the model returns no rows and the widgets of the earlier
  // mode are removed.
  syncRows(state, request);
  syncSaveLocation(state, request, freeBytes, rightToLeft);
  remember_->setVisible(!subtitleMode && request.remainingCount <= 1);
  remember_->setValue(state.rememberChoice);
}

void QuickSheetBasicPage::syncFormat(const QuickDownloadSheetState& state) {
  const bool audio = state.mode == QuickDownloadMode::audio;
  formatLabel_->setText(quickSheetTr(audio ? "configDialog.audioFormat" : "configDialog.videoFormat"));
  QString value;
  // The order decides what the button shows: the audio format in audio mode, else a chosen
  // playback target, and the container only when there is no target. With iOS as the target the
  // button reads "iOS", whatever the container is.
  if (audio) {
    value = state.audioFormat.toUpper();
  } else if (state.videoPlaybackTarget) {
    value = quickSheetTargetName(*state.videoPlaybackTarget);
  } else {
    value = settings::name(state.videoFormat).toUpper();
  }
  formatMenuButton_->setText(value);
  // The button's own text is just the value, so a screen reader is given the row's label in front
  // of it.
  formatMenuButton_->setAccessibleName(formatLabel_->text() + QStringLiteral(": ") + value);
  QMenu* menu = audio ? audioMenu_ : videoMenu_;
  if (formatMenuButton_->menu() != menu) formatMenuButton_->setMenu(menu);
}

void QuickSheetBasicPage::syncRows(const QuickDownloadSheetState& state, const QuickDownloadSheetRequest& request) {
  const QList<QuickOptionRow> rows = QuickDownloadSheetModel::qualityRows(state, request.info);
  // Rows are rebuilt only when their number, titles or order change. Otherwise the widgets are
  // updated in place, which keeps the focus and the tab order. The size check comes first and
  // keeps the index below within both lists.
  bool same = rows.size() == rowWidgets_.size();
  for (int i = 0; same && i < rows.size(); ++i) same = rowWidgets_[i]->row().title == rows[i].title;
  if (!same) {
    // Asked before the rows are deleted, because deleting the focused row moves the focus away. It
    // is false when no widget has the focus.
    const bool hadFocus = rowsBox_->isAncestorOf(QApplication::focusWidget());
    qDeleteAll(rowWidgets_);
    rowWidgets_.clear();
    for (const QuickOptionRow& row : rows) {
      auto* widget = new QuickOptionRowWidget(row, rowsBox_);
      widget->setOnTap([this, widget] {
        // Read from the widget at the time of the tap, not captured when it was built, so values
        // set later by setRow are used without replacing the handler.
        const QuickOptionRow& chosen = widget->row();
        switch (chosen.action) {
          // An empty height stands for the best video, while a height row passes its own number.
          // Rows with no action ignore the tap.
          case QuickOptionRow::Action::bestVideo: intents_.selectVideoHeight(std::nullopt); break;
          case QuickOptionRow::Action::height: intents_.selectVideoHeight(chosen.height); break;
          case QuickOptionRow::Action::audioQuality: intents_.selectAudioQuality(chosen.audio); break;
          case QuickOptionRow::Action::none: break;
        }
      });
      rowsLayout_->addWidget(widget);
      rowWidgets_.append(widget);
    }
    // The keyboard order follows the rows from the top: the rows sit after the mode toggle.
    QWidget* previous = audioSegment_;
    for (QuickOptionRowWidget* widget : rowWidgets_) {
      // New widgets join the end of the focus chain, so each row is linked behind the one before
      // it.
      QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
    // Closes the chain, so that Tab goes from the last row to the format button. Without rows it
    // links the audio segment straight to the button.
    QWidget::setTabOrder(previous, formatMenuButton_);
    if (hadFocus) {
      for (QuickOptionRowWidget* widget : rowWidgets_) {
        // Focus returns to the selected row, not to the one that had it, since that widget is
        // gone. If no enabled row is selected, it is not restored.
        if (widget->row().selected && widget->isEnabled()) widget->setFocus(Qt::OtherFocusReason);
      }
    }
  } else {
    for (int i = 0; i < rows.size(); ++i) rowWidgets_[i]->setRow(rows[i]);
  }
  // Titles and sizes line up across the group.
  if (rowWidgets_.isEmpty()) return;
  // The whole group is measured at the weight of a selected title, so selecting another row does
  // not shift the columns.
  QFont heavy = rowWidgets_.first()->font();
  heavy.setWeight(QFont::DemiBold);
  // In fractions of a pixel, rounded up: a column of the rounded-down width elides the widest
  // title once it is drawn bold.
  const QFontMetricsF titleMetrics(heavy);
  const QFontMetrics rowMetrics(rowWidgets_.first()->font());
  int titleWidth = 0;
  int trailingWidth = 0;
  for (const QuickOptionRow& row : rows) {
    // An advance of 101.3 is rounded up to 102 and becomes 103 with the spare pixel.
    titleWidth = std::max(titleWidth, static_cast<int>(std::ceil(titleMetrics.horizontalAdvance(row.title))) + 1);
    // The 8 px are slack against eliding. They are added for an empty text too, so a group without
    // sizes gets a column of 8.
    trailingWidth = std::max(trailingWidth, rowMetrics.horizontalAdvance(row.trailing) + 8);
  }
  // These are wishes: each row still caps them against its own width in trailingColumn and
  // titleLimit.
  for (QuickOptionRowWidget* widget : rowWidgets_) widget->setColumnWidths(titleWidth, trailingWidth);
}

void QuickSheetBasicPage::syncSaveLocation(const QuickDownloadSheetState& state,
                                           const QuickDownloadSheetRequest& request, std::optional<qint64> freeBytes,
                                           bool rightToLeft) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // A failed load counts only while no destination is ready. Neither ready nor failed means still
  // loading, which is shown in the normal colour.
  const bool missing = !state.destinationReady && state.destinationLoadFailed;
  saveIcon_->setGlyph(missing ? controls::AppGlyph::warning : controls::AppGlyph::folder);
  saveIcon_->setColour(missing ? QColor::fromRgba(roles.error) : QColor());
  QPalette palette = savePath_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(missing ? roles.error : roles.text));
  savePath_->setPalette(palette);
  // The vault is checked before the path, so that its title is shown in place of a folder path.
  if (state.destinationReady && state.targetsVault()) {
    savePath_->setFullText(quickSheetTr("vault.contentsTitle"));
  } else if (state.destinationReady) {
    const QString path = state.baseSavePath();
    // A dash keeps the line from looking blank when the destination is ready but its path is
    // empty.
    savePath_->setFullText(path.isEmpty() ? QStringLiteral("-") : path);
  } else if (missing) {
    savePath_->setFullText(quickSheetTr("home.advancedDefaults.saveLocationMissing"));
  } else {
    savePath_->setFullText(quickSheetTr("common.loading"));
  }
  const std::optional<qint64> estimate = QuickDownloadSheetModel::sizeEstimate(state, request.info);
  const QString line = QuickDownloadSheetModel::spaceLine(freeBytes, estimate, rightToLeft);
  // An unknown free space or estimate does not count as short, so the warning needs both numbers.
  const bool short_ = QuickDownloadSheetModel::spaceIsShort(freeBytes, estimate);
  QPalette spacePalette = spaceLine_->palette();
  spacePalette.setColor(QPalette::WindowText, QColor::fromRgba(short_ ? roles.warning : roles.textSecondary));
  spaceLine_->setPalette(spacePalette);
  // Leaves the state on the label as a dynamic property as well, readable without comparing theme
  // colours.
  spaceLine_->setProperty("spaceShort", short_);
  // Judged before the warning sign is put in front, so that the sign alone cannot make the line
  // visible.
  spaceLine_->setVisible(!line.isEmpty());
  spaceLine_->setFullText((short_ ? QStringLiteral("\u26A0 ") : QString()) + line);
}

// ---- advanced page

QuickSheetAdvancedPage::QuickSheetAdvancedPage(const QuickDownloadSheetState& state,
                                               const QuickDownloadSheetRequest& request, bool ffmpegAvailable,
                                               std::function<void(const PreferencesOverrides&)> onChanged,
                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("quick-download-advanced-page"));
  auto* advancedLayout = new QVBoxLayout(this);
  advancedLayout->setContentsMargins(0, 0, 0, 0);
  // Settings, video info, audio track and the other choices made here are taken once. sync later
  // changes just the file type and the visibility of the format and subtitle sections.
  inputs_.settings = state.dialogSettings;
  inputs_.videoInfo = request.info;
  inputs_.preferredAudioTrackCode = state.preferredAudioLanguage;
  inputs_.initialSubtitleIsAutoGenerated = state.initialSubtitleIsAutoGenerated;
  inputs_.preferSourceAudio =
      state.openingPreset.audioLanguagePolicy == settings::LanguagePreferencePolicy::sourceDefault;
  inputs_.ffmpegAvailable = ffmpegAvailable;
  // Any mode other than audio counts as video, subtitle mode included.
  inputs_.fileType =
      state.mode == QuickDownloadMode::audio ? settings::DownloadFileType::audio : settings::DownloadFileType::video;
  // A playback target takes the place of a container choice, so the format section is shown only
  // without one.
  inputs_.showFormatSection = !state.currentPlaybackTarget();
  inputs_.showSubtitlesSection = state.mode != QuickDownloadMode::audio;
  inputs_.showSubtitleOnlyOption = !state.subtitleOptions.isEmpty();
  panel_ = new ConfigPreferencesPanel(inputs_, std::move(onChanged));
  // The panel is created without a parent; this call makes the page own it.
  panel_->setParent(this);
  panel_->setContainerFormat(state.videoFormat);
  advancedLayout->addWidget(panel_);
}

// Works on a copy of the stored inputs and compares the three values that depend on the state.
// Going from video to audio changes the file type and hides the subtitle section, so the panel is
// updated; a change of quality leaves it alone.
void QuickSheetAdvancedPage::sync(const QuickDownloadSheetState& state) {
  ConfigPreferencesPanelInputs inputs = inputs_;
  inputs.fileType =
      state.mode == QuickDownloadMode::audio ? settings::DownloadFileType::audio : settings::DownloadFileType::video;
  inputs.showFormatSection = !state.currentPlaybackTarget();
  inputs.showSubtitlesSection = state.mode != QuickDownloadMode::audio;
  if (inputs.fileType == inputs_.fileType && inputs.showFormatSection == inputs_.showFormatSection &&
      inputs.showSubtitlesSection == inputs_.showSubtitlesSection) {
    return;
  }
  // Stored before the panel is told, so that a sync reached again from within setInputs would find
  // nothing changed and return.
  inputs_ = inputs;
  panel_->setInputs(inputs);
}

// ---- footer

QuickSheetFooter::QuickSheetFooter(std::function<void()> onCancel, std::function<void()> onDownload, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 0);
  // The stretch comes first and pushes both buttons to the end side of the row, which is mirrored
  // in right-to-left layouts.
  row->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("quick-download-cancel"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
  download_ = new QPushButton(this);
  download_->setObjectName(QStringLiteral("quick-download-confirm"));
  // In a dialog, Enter triggers this button unless the focused widget handles the key itself.
  download_->setDefault(true);
  // A dynamic property that a style sheet can select on to set this button apart from the plain
  // ones.
  download_->setProperty("primary", true);
  connect(download_, &QPushButton::clicked, this, [onDownload = std::move(onDownload)] { onDownload(); });
  row->addWidget(cancel_);
  row->addWidget(download_);
}

void QuickSheetFooter::retranslate() {
  cancel_->setText(quickSheetTr("qualityDialog.cancel"));
  download_->setText(quickSheetTr("qualityDialog.download"));
}

// Separate from the download switch, so that a download can be held back while cancelling stays
// possible.
void QuickSheetFooter::setCancelEnabled(bool enabled) { cancel_->setEnabled(enabled); }

void QuickSheetFooter::setDownloadEnabled(bool enabled) { download_->setEnabled(enabled); }

}  // namespace app::download_views
