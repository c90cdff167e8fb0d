/*
 * Lets the user edit a draft of the download options, either to save them as the profile or to use
 * them for one post. build() creates the widgets once, refresh() writes texts and states into them
 * from the members, and applyLayout() arranges them by width. Every edit changes the draft or a
 * flag and then calls refresh(), so the widgets hold no state of their own. The first show starts
 * loading the destination and the post's catalog. apply() stores what is needed, sets the result
 * and closes, and the functions at the end open the dialog and wait for that result.
 */
#include "features/tiktok/ui/tiktok_download_profile_dialog.h"

#include "core/errors/result.h"
#include "core/l10n/language_change.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/tiktok/domain/tiktok_profile_dialog_rules.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

namespace app::tiktok {

namespace {

using executions::TikTokDownloadOptions;
using l10n::AppLocalizations;
using Glyph = controls::AppGlyph;
using engines::TikTokMediaSelector;

// Both the upper limit of the dialog and the size it asks for before it is fitted to the window.
constexpr int kMaxWidth = 980;
constexpr int kMaxHeight = 720;

QFont scaledFont(const QFont& base, double factor, bool bold) {
  QFont font = app::theme::AppTypography::scaled(base, factor);
  font.setBold(bold);
  return font;
}

// Drawn again from the palette whenever it changes (a theme switch).
QLabel* glyphLabel(Glyph glyph, QWidget* parent, int size = 20) {
  // The label starts empty. paintGlyphs() finds it by the "glyph" property and uses its fixed
  // width as the size of the drawing.
  auto* label = new QLabel(parent);
  label->setProperty("glyph", int(glyph));
  label->setFixedSize(size, size);
  return label;
}

// A check tile: the box with its label, and the description below.
struct Tile {
  // The frame is the Qt parent of the other two and owns them; the struct only points at them.
  QFrame* frame = nullptr;
  QCheckBox* box = nullptr;
  QLabel* description = nullptr;
};

// The key names the check box, and the key with "-tile" names the frame. The "tile" property is
// what the dialog's style sheet selects for the border. Texts are left to refresh(), and placing
// the frame is left to the caller.
Tile makeTile(const QString& key, QWidget* parent) {
  Tile tile;
  tile.frame = new QFrame(parent);
  tile.frame->setObjectName(key + QStringLiteral("-tile"));
  tile.frame->setProperty("tile", true);
  auto* column = new QVBoxLayout(tile.frame);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(2);
  tile.box = new QCheckBox(tile.frame);
  tile.box->setObjectName(key);
  tile.box->setFont(scaledFont(tile.box->font(), 1.0, true));
  tile.description = new QLabel(tile.frame);
  tile.description->setWordWrap(true);
  tile.description->setTextFormat(Qt::PlainText);
  tile.description->setContentsMargins(24, 0, 0, 0);
  column->addWidget(tile.box);
  column->addWidget(tile.description);
  return tile;
}

QLabel* textLabel(QWidget* parent, double factor = 1.0, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFont(scaledFont(label->font(), factor, bold));
  return label;
}

// The label is a function and not a string, so that each refresh fetches the text in the current
// language.
struct OutputRow {
  TikTokMediaSelector selector;
  Glyph glyph;
  QString (*label)();
};

// build() makes one summary row per entry in this order and refresh() reads the table by the same
// index, so both must go through it unchanged.
const OutputRow kOutputRows[] = {
    {TikTokMediaSelector::hdVideoNoWatermark, Glyph::playCircle, &AppLocalizations::tiktokHdNoWatermark},
    {TikTokMediaSelector::sdVideoNoWatermark, Glyph::playCircle, &AppLocalizations::tiktokSdNoWatermark},
    {TikTokMediaSelector::videoWithWatermark, Glyph::playCircle, &AppLocalizations::tiktokVideoWithWatermark},
    {TikTokMediaSelector::originalAudio, Glyph::musicNote, &AppLocalizations::tiktokOriginalAudio},
    {TikTokMediaSelector::photo, Glyph::camera, &AppLocalizations::tiktokPhotos},
};

}  // namespace

// Pointers into the widget tree, which Qt's parents own. build() fills them before anything else
// uses them. A tileColumns of 0 means the tiles were never placed, which forces the first layout.
struct TikTokDownloadProfileDialog::Controls {
  QLabel* title = nullptr;
  QToolButton* close = nullptr;
  QBoxLayout* body = nullptr;
  QScrollArea* editorScroll = nullptr;
  QScrollArea* summaryScroll = nullptr;
  QWidget* editor = nullptr;
  QLabel* heading = nullptr;
  QLabel* outputsTitle = nullptr;
  QLabel* outputsHint = nullptr;
  QGridLayout* tiles = nullptr;
  Tile hd, sd, watermarked, audio, photos, libraryFolder;
  QLabel* saveTitle = nullptr;
  QPushButton* saveLocation = nullptr;
  QLabel* postTitle = nullptr;
  QProgressBar* catalogProgress = nullptr;
  QLabel* postState = nullptr;
  QWidget* outputs = nullptr;
  QList<QPair<TikTokMediaSelector, QLabel*>> outputLabels;
  QList<QWidget*> outputRows;
  QLabel* afterTitle = nullptr;
  QLabel* selectedName = nullptr;
  QLabel* selectedValue = nullptr;
  QLabel* saveToName = nullptr;
  QLabel* saveToValue = nullptr;
  QLabel* folderName = nullptr;
  QLabel* folderValue = nullptr;
  QLabel* error = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* primary = nullptr;
  QProgressBar* applyingIndicator = nullptr;
  int tileColumns = 0;
};

TikTokDownloadProfileDialog::TikTokDownloadProfileDialog(TikTokProfileDialogConfig config,
                                                         TikTokProfileDialogServices services, QWidget* parent)
    : QDialog(parent), config_(std::move(config)), services_(std::move(services)), draft_(config_.initialOptions),
      destinationReady_(!services_.libraryBrand), c_(std::make_unique<Controls>()) {
  // Only the mode that saves the profile can name the collection as the place to save to.
  if (!config_.savesProfile) config_.libraryFolderIsDestination = false;
  // With this fallback chooseSaveLocation() can call the chooser without testing for one.
  if (!services_.folderChooser) services_.folderChooser = std::make_shared<controls::SystemFolderChooser>();
  setObjectName(QStringLiteral("tiktok-profile-dialog"));
  setModal(true);
  setMaximumSize(kMaxWidth, kMaxHeight);
  // A link is resolved from the first frame on: the summary never offers to paste one meanwhile.
  loadingCatalog_ = config_.url && !config_.url->trimmed().isEmpty() && services_.resolveCatalog;
  // refresh() writes through the pointers that build() sets, so the widgets must exist before it
  // is registered for language changes.
  build();
  l10n::retranslateOn(this, [this] { refresh(); });
}

// Defined here because destroying the unique_ptr needs the complete Controls type.
TikTokDownloadProfileDialog::~TikTokDownloadProfileDialog() = default;

// Creates the whole widget tree once. Most texts stay empty until refresh(), the output tiles get
// their grid cells in applyLayout(), and the glyphs are drawn by paintGlyphs().
void TikTokDownloadProfileDialog::build() {
  Controls& c = *c_;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 16, 20, 16);
  root->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->addWidget(glyphLabel(Glyph::settings, this, 22));
  c.title = textLabel(this, 1.2, true);
  c.title->setObjectName(QStringLiteral("tiktok-profile-title"));
  header->addWidget(c.title, 1);
  c.close = new QToolButton(this);
  c.close->setObjectName(QStringLiteral("tiktok-profile-close"));
  c.close->setAutoRaise(true);
  c.close->setText(QStringLiteral("✕"));
  connect(c.close, &QToolButton::clicked, this, &TikTokDownloadProfileDialog::reject);
  header->addWidget(c.close);
  root->addLayout(header);

  // Editor.
  c.editor = new QWidget;
  auto* editor = new QVBoxLayout(c.editor);
  editor->setContentsMargins(0, 0, 8, 0);
  editor->setSpacing(10);
  c.heading = textLabel(c.editor, 1.1, true);
  // The same in every language, so it is set once here and not in refresh().
  c.heading->setText(QStringLiteral("TikTok"));
  editor->addWidget(c.heading);
  c.outputsTitle = textLabel(c.editor, 1.0, true);
  c.outputsHint = textLabel(c.editor, 0.9);
  editor->addWidget(c.outputsTitle);
  editor->addWidget(c.outputsHint);
  c.tiles = new QGridLayout;
  c.tiles->setSpacing(8);
  editor->addLayout(c.tiles);
  c.hd = makeTile(QStringLiteral("tiktok-profile-hd-video"), c.editor);
  c.sd = makeTile(QStringLiteral("tiktok-profile-sd-video"), c.editor);
  c.watermarked = makeTile(QStringLiteral("tiktok-profile-watermarked-video"), c.editor);
  c.audio = makeTile(QStringLiteral("tiktok-profile-mp3-audio"), c.editor);
  c.photos = makeTile(QStringLiteral("tiktok-profile-photos"), c.editor);
  // Ties a check box to one flag of the options. The flag is changed on a copy, and propose()
  // decides whether that copy becomes the draft. The clicked signal comes only from the user, so
  // the setChecked() calls in refresh() do not lead back here.
  const auto bindOutput = [this](const Tile& tile, bool TikTokDownloadOptions::*flag) {
    connect(tile.box, &QCheckBox::clicked, this, [this, flag](bool checked) {
      TikTokDownloadOptions proposed = draft_;
      proposed.*flag = checked;
      propose(proposed);
    });
  };
  bindOutput(c.hd, &TikTokDownloadOptions::hdVideo);
  bindOutput(c.sd, &TikTokDownloadOptions::sdVideo);
  bindOutput(c.watermarked, &TikTokDownloadOptions::watermarkedVideo);
  bindOutput(c.audio, &TikTokDownloadOptions::mp3Audio);
  bindOutput(c.photos, &TikTokDownloadOptions::photos);
  c.saveTitle = textLabel(c.editor, 1.0, true);
  editor->addWidget(c.saveTitle);
  c.saveLocation = new QPushButton(c.editor);
  c.saveLocation->setObjectName(QStringLiteral("tiktok-profile-save-location"));
  c.saveLocation->setMinimumHeight(40);
  connect(c.saveLocation, &QPushButton::clicked, this,
          [this] { core::runDetached(chooseSaveLocation(), QStringLiteral("[TikTok]")); });
  editor->addWidget(c.saveLocation);
  c.libraryFolder = makeTile(QStringLiteral("tiktok-profile-create-library-folder"), c.editor);
  // This flag takes the same path as the outputs, but its tile sits in the column below the save
  // location, outside the grid that is rearranged by width.
  bindOutput(c.libraryFolder, &TikTokDownloadOptions::createLibraryFolder);
  editor->addWidget(c.libraryFolder.frame);
  editor->addStretch(1);

  // Summary.
  auto* summary = new QWidget;
  auto* column = new QVBoxLayout(summary);
  column->setContentsMargins(8, 0, 0, 0);
  column->setSpacing(8);
  c.postTitle = textLabel(summary, 1.0, true);
  column->addWidget(c.postTitle);
  c.catalogProgress = new QProgressBar(summary);
  // A range from 0 to 0 makes Qt show a busy bar without a percentage.
  c.catalogProgress->setRange(0, 0);
  c.catalogProgress->setTextVisible(false);
  c.catalogProgress->setMaximumHeight(6);
  column->addWidget(c.catalogProgress);
  c.postState = textLabel(summary);
  c.postState->setObjectName(QStringLiteral("tiktok-profile-post-state"));
  column->addWidget(c.postState);
  c.outputs = new QWidget(summary);
  auto* outputs = new QVBoxLayout(c.outputs);
  outputs->setContentsMargins(0, 0, 0, 0);
  // A row is made for every known output; refresh() then shows only those the post offers.
  for (const OutputRow& row : kOutputRows) {
    auto* line = new QWidget(c.outputs);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->addWidget(glyphLabel(row.glyph, line, 18));
    QLabel* label = textLabel(line);
    lineLayout->addWidget(label, 1);
    outputs->addWidget(line);
    c.outputLabels.append({row.selector, label});
    c.outputRows.append(line);
  }
  column->addWidget(c.outputs);
  column->addSpacing(8);
  c.afterTitle = textLabel(summary, 1.0, true);
  column->addWidget(c.afterTitle);
  auto* facts = new QGridLayout;
  // Name and value are references to the pointers in Controls, so the labels created here are the
  // ones refresh() fills later.
  const auto fact = [&](int rowIndex, QLabel*& name, QLabel*& value, const char* key) {
    name = textLabel(summary, 0.9);
    value = textLabel(summary, 0.9, true);
    value->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    if (key) value->setObjectName(QString::fromLatin1(key));
    facts->addWidget(name, rowIndex, 0);
    facts->addWidget(value, rowIndex, 1);
  };
  fact(0, c.selectedName, c.selectedValue, "tiktok-profile-selected-outputs");
  fact(1, c.saveToName, c.saveToValue, "tiktok-profile-save-to");
  fact(2, c.folderName, c.folderValue, "tiktok-profile-library-folder");
  column->addLayout(facts);
  column->addStretch(1);

  setStyleSheet(QStringLiteral("QFrame[tile=\"true\"] { border: 1px solid palette(mid); border-radius: 8px; }"
                               " QFrame[tile=\"true\"] QLabel, QFrame[tile=\"true\"] QCheckBox { border: none; }"
                               " QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  c.editorScroll = new QScrollArea(this);
  c.editorScroll->setWidgetResizable(true);
  c.editorScroll->setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership, which is why the editor, like the summary, was created
  // without a parent.
  c.editorScroll->setWidget(c.editor);
  c.summaryScroll = new QScrollArea(this);
  c.summaryScroll->setWidgetResizable(true);
  c.summaryScroll->setFrameShape(QFrame::NoFrame);
  c.summaryScroll->setWidget(summary);
  c.body = new QBoxLayout(QBoxLayout::LeftToRight);
  // Starting proportions only; applyLayout() sets the direction and the stretches again for the
  // real width.
  c.body->addWidget(c.editorScroll, 2);
  c.body->addWidget(c.summaryScroll, 1);
  root->addLayout(c.body, 1);

  c.error = textLabel(this);
  c.error->setObjectName(QStringLiteral("tiktok-profile-error"));
  c.error->setStyleSheet(QStringLiteral("QLabel { background: rgba(220, 38, 38, 0.14); color: palette(window-text);"
                                        " border: 1px solid rgba(220, 38, 38, 0.7); border-radius: 8px; padding: 8px; }"));
  // refresh() sets the text of this label but not its visibility, which showError() alone changes
  // from here on.
  c.error->hide();
  root->addWidget(c.error);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  c.cancel = new QPushButton(this);
  c.cancel->setObjectName(QStringLiteral("tiktok-profile-cancel"));
  connect(c.cancel, &QPushButton::clicked, this, &TikTokDownloadProfileDialog::reject);
  actions->addWidget(c.cancel);
  c.primary = new QPushButton(this);
  c.primary->setObjectName(QStringLiteral("tiktok-profile-primary-action"));
  c.primary->setDefault(true);
  // Keeps the button from collapsing when refresh() empties its text while applying.
  c.primary->setMinimumWidth(120);
  // The layout inside the button lets the busy bar take the place of the text.
  auto* indicatorLayout = new QHBoxLayout(c.primary);
  indicatorLayout->setContentsMargins(16, 0, 16, 0);
  c.applyingIndicator = new QProgressBar(c.primary);
  c.applyingIndicator->setRange(0, 0);
  c.applyingIndicator->setTextVisible(false);
  c.applyingIndicator->setMaximumHeight(4);
  c.applyingIndicator->hide();
  indicatorLayout->addWidget(c.applyingIndicator);
  connect(c.primary, &QPushButton::clicked, this, [this] { core::runDetached(apply(), QStringLiteral("[TikTok]")); });
  actions->addWidget(c.primary);
  root->addLayout(actions);
}

void TikTokDownloadProfileDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The glyphs are finished pixmaps in the old colour, so a new palette or style needs them drawn
  // again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintGlyphs();
}

void TikTokDownloadProfileDialog::paintGlyphs() {
  const QColor ink = palette().color(QPalette::WindowText);
  for (QLabel* label : findChildren<QLabel*>()) {
    const QVariant glyph = label->property("glyph");
    // Ordinary text labels do not carry the property and are skipped.
    if (!glyph.isValid()) continue;
    label->setPixmap(controls::glyphPixmap(Glyph(glyph.toInt()), ink, label->width(), devicePixelRatioF()));
  }
  c_->saveLocation->setIcon(
      QIcon(controls::glyphPixmap(Glyph::folder, palette().color(QPalette::ButtonText), 18, devicePixelRatioF())));
}

void TikTokDownloadProfileDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Showing the dialog again, for example after it was hidden, must not load the destination and
  // the catalog a second time.
  if (started_) return;
  started_ = true;
  paintGlyphs();
  applyLayout();
  // After the first frame: the destination (library brand) and the post's catalog.
  QTimer::singleShot(0, this, [this] {
    // The two loads run independently and may end in either order. Each one updates its own
    // members, refreshes the dialog and emits loaded() when it ends. The dialog is the timer's
    // context, so nothing starts if it is destroyed first.
    if (services_.libraryBrand) core::runDetached(loadDestination(), QStringLiteral("[TikTok]"));
    if (config_.url && !config_.url->trimmed().isEmpty()) core::runDetached(loadCatalog(), QStringLiteral("[TikTok]"));
  });
}

void TikTokDownloadProfileDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  applyLayout();
}

// Called on every resize, so it touches the layouts only when the direction or the number of tile
// columns changes.
void TikTokDownloadProfileDialog::applyLayout() {
  Controls& c = *c_;
  const bool wide = width() >= kTikTokDialogWideFrom;
  if (wide != wide_ || c.tileColumns == 0) {
    wide_ = wide;
    c.body->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Side by side, the editor gets two thirds of the width. Stacked, the split is 3 to 2 in
    // height.
    c.body->setStretch(0, wide ? 2 : 3);
    c.body->setStretch(1, wide ? 1 : 2);
  }
  // Estimates the width left for the tiles. A side-by-side dialog 980 wide gives (980 - 56) * 2 /
  // 3 = 616, and a stacked one 500 wide gives 460, the 40 being the outer margins of 20 on each
  // side.
  const int editorWidth = wide ? (width() - 56) * 2 / 3 : width() - 40;
  const int columns = editorWidth >= kTikTokTilesTwoPerRowFrom ? 2 : 1;
  if (columns == c.tileColumns) return;
  c.tileColumns = columns;
  const Tile* tiles[] = {&c.hd, &c.sd, &c.watermarked, &c.audio, &c.photos};
  // Taking a frame out of the grid does not delete it. All are removed first, so that none keeps
  // its cell from the previous column count.
  for (const Tile* tile : tiles) c.tiles->removeWidget(tile->frame);
  int index = 0;
  for (const Tile* tile : tiles) {
    // With two columns, index 3 goes to row 1, column 1, and index 4 to row 2, column 0. With one
    // column the row is simply the index.
    c.tiles->addWidget(tile->frame, index / columns, index % columns);
    ++index;
  }
}

QString TikTokDownloadProfileDialog::saveLocationLabel() const {
  // Until the library brand's destination is known, the draft's location could be an outdated one,
  // so a loading text is shown instead.
  if (!destinationReady_) return AppLocalizations::commonLoading();
  const QString path = services_.downloadPath ? services_.downloadPath() : QString();
  return tiktokSaveLocationName(effectiveTikTokSaveLocation(draft_, path));
}

// Brings every text, check mark and enabled state in line with the members, and can be called as
// often as needed. It runs after each edit, after each load, around applying and on a language
// change.
void TikTokDownloadProfileDialog::refresh() {
  Controls& c = *c_;
  const bool profileMode = config_.savesProfile;
  setWindowTitle(profileMode ? AppLocalizations::tiktokAdvancedTitle() : AppLocalizations::tiktokPostTitle());
  // Reads back the window title, so it must follow the line that sets it.
  c.title->setText(windowTitle());
  c.close->setToolTip(AppLocalizations::commonClose());
  c.close->setAccessibleName(AppLocalizations::commonClose());
  c.outputsTitle->setText(AppLocalizations::tiktokDownloadOutputs());
  c.outputsHint->setText(AppLocalizations::tiktokAppliedWhenAvailable());
  const struct {
    Tile* tile;
    QString label;
    QString description;
    bool on;
  } tiles[] = {
      {&c.hd, AppLocalizations::tiktokHdVideo(), AppLocalizations::tiktokHdVideoDescription(), draft_.hdVideo},
      {&c.sd, AppLocalizations::tiktokSdVideo(), AppLocalizations::tiktokSdVideoDescription(), draft_.sdVideo},
      {&c.watermarked, AppLocalizations::tiktokWatermarkedVideo(), AppLocalizations::tiktokWatermarkedVideoDescription(),
       draft_.watermarkedVideo},
      {&c.audio, AppLocalizations::configDialogAudio(), AppLocalizations::tiktokOriginalAudio(), draft_.mp3Audio},
      {&c.photos, AppLocalizations::tiktokPhotos(), AppLocalizations::tiktokPhotosDescription(), draft_.photos},
      {&c.libraryFolder, AppLocalizations::tiktokCreateLibraryFolder(),
       AppLocalizations::tiktokCreateLibraryFolderDescription(), draft_.createLibraryFolder},
  };
  for (const auto& t : tiles) {
    t.tile->box->setText(t.label);
    // Also undoes a refused click, because the box takes its mark from the draft and not from what
    // the user pressed.
    t.tile->box->setChecked(t.on);
    t.tile->box->setAccessibleDescription(t.description);
    t.tile->description->setText(t.description);
    t.tile->box->setEnabled(!applying_);
  }
  c.saveTitle->setText(AppLocalizations::tiktokSaveLocation());
  const QString location = saveLocationLabel();
  c.saveLocation->setText(location);
  c.saveLocation->setAccessibleName(AppLocalizations::tiktokSaveLocation() + QStringLiteral(": ") + location);
  c.saveLocation->setEnabled(destinationReady_ && !applying_);

  c.postTitle->setText(AppLocalizations::tiktokThisPost());
  c.catalogProgress->setVisible(loadingCatalog_);
  // Filled only when a catalog is there. While loading, after a failure or without a post it stays
  // empty, and that hides all the output rows below.
  QList<TikTokMediaSelector> offered;
  if (loadingCatalog_) {
    c.postState->hide();
  } else {
    c.postState->show();
    // Tested before the missing catalog, because a failed resolve leaves catalog_ empty too and
    // would otherwise show the hint to paste a post.
    if (catalogFailed_) {
      c.postState->setText(AppLocalizations::tiktokPostResolveFailed());
    } else if (!catalog_) {
      c.postState->setText(AppLocalizations::tiktokPastePostToPreview());
    } else {
      offered = availableTikTokOutputs(*catalog_);
      c.postState->setText(AppLocalizations::tiktokFilesFromSelection(selectedTikTokFileCount(draft_, *catalog_)));
    }
  }
  for (int i = 0; i < c.outputLabels.size(); ++i) {
    c.outputLabels[i].second->setText(kOutputRows[i].label());
    c.outputRows[i]->setVisible(offered.contains(c.outputLabels[i].first));
  }
  c.outputs->setVisible(!offered.isEmpty());

  c.afterTitle->setText(profileMode ? AppLocalizations::tiktokDefaultsAfterApply() : AppLocalizations::tiktokCurrentSelection());
  c.selectedName->setText(AppLocalizations::tiktokSelectedOutputs());
  c.selectedValue->setText(QString::number(selectedTikTokOutputCount(draft_)));
  c.saveToName->setText(AppLocalizations::tiktokSaveTo());
  // The collection's label replaces the folder only if the caller asked for it, the library folder
  // is switched on and a label function exists. Otherwise the save location is shown.
  const bool toCollection = config_.libraryFolderIsDestination && draft_.createLibraryFolder;
  c.saveToValue->setText(toCollection && services_.collectionDestinationLabel ? services_.collectionDestinationLabel()
                                                                             : location);
  c.folderName->setText(AppLocalizations::tiktokLibraryFolder());
  c.folderValue->setText(draft_.createLibraryFolder ? AppLocalizations::tiktokOn() : AppLocalizations::tiktokOff());
  // One text serves every failure that showError() reveals.
  c.error->setText(AppLocalizations::homeSaveLocationMissing());

  c.cancel->setText(AppLocalizations::commonCancel());
  c.cancel->setEnabled(!applying_);
  c.close->setEnabled(!applying_);
  const QString primary = profileMode ? AppLocalizations::tiktokApply() : AppLocalizations::tiktokDownload();
  // The text gives way to the busy bar, while the accessible name below keeps the action readable
  // for screen readers.
  c.primary->setText(applying_ ? QString() : primary);
  c.primary->setAccessibleName(primary);
  c.applyingIndicator->setVisible(applying_);
  // A catalog that is loading or has failed does not block the action; only a pending destination
  // or a running apply does.
  c.primary->setEnabled(!applying_ && destinationReady_);
}

void TikTokDownloadProfileDialog::showError(bool shown) { c_->error->setVisible(shown); }

// Takes an edited copy of the options into the draft if the rules accept it. A refused edit comes
// back without a value and leaves the draft as it was.
void TikTokDownloadProfileDialog::propose(const TikTokDownloadOptions& options) {
  if (applying_) return;
  if (const std::optional<TikTokDownloadOptions> taken = acceptedTikTokEdit(options)) draft_ = *taken;
  // A refused edit puts the boxes back as the draft has them.
  refresh();
}

// Resolves the post's link for the summary. The resolve function is copied, because the dialog and
// its services may be destroyed while the call runs, and the guarded pointer tells so afterwards.
QCoro::Task<void> TikTokDownloadProfileDialog::loadCatalog() {
  if (!services_.resolveCatalog) co_return;
  const QPointer<TikTokDownloadProfileDialog> self(this);
  auto resolve = services_.resolveCatalog;
  const core::Result<engines::TikTokPostCatalog> catalog = co_await resolve(config_.url->trimmed());
  if (!self) co_return;
  // Cleared on success and failure alike, so the busy bar ends in both cases.
  loadingCatalog_ = false;
  if (catalog.isSuccess()) {
    catalog_ = catalog.dataOrThrow();
  } else {
    catalogFailed_ = true;
    core::appLogger.warning(QStringLiteral("[TikTok] the post's catalog could not be resolved"), catalog.exceptionOrNull());
  }
  refresh();
  Q_EMIT loaded();
}

// Fetches the library brand's destination into the draft, replacing the location from the initial
// options. On failure destinationReady_ stays false, so the folder button and the primary action
// stay disabled while Cancel still works.
QCoro::Task<void> TikTokDownloadProfileDialog::loadDestination() {
  if (!services_.loadDestination) co_return;
  const QPointer<TikTokDownloadProfileDialog> self(this);
  auto load = services_.loadDestination;
  const core::Result<QString> destination = co_await load();
  if (!self) co_return;
  if (destination.isSuccess()) {
    draft_.saveLocation = destination.dataOrThrow();
    destinationReady_ = true;
    showError(false);
  } else {
    core::appLogger.warning(QStringLiteral("[TikTok] the download destination could not be loaded"),
                            destination.exceptionOrNull());
    showError(true);
  }
  refresh();
  Q_EMIT loaded();
}

// Lets the user pick a folder for the draft. Nothing is stored before apply(); a failed or blank
// answer leaves the draft unchanged.
QCoro::Task<void> TikTokDownloadProfileDialog::chooseSaveLocation() {
  if (!destinationReady_ || applying_) co_return;
  const QPointer<TikTokDownloadProfileDialog> self(this);
  const QString effective = effectiveTikTokSaveLocation(draft_, services_.downloadPath ? services_.downloadPath() : QString());
  // The chooser gets a start folder only if the location exists as a directory, which a removed
  // drive or a deleted folder would not.
  const QString start = !effective.isEmpty() && QFileInfo(effective).isDir() ? effective : QString();
  std::shared_ptr<controls::FolderChooser> chooser = services_.folderChooser;
  const core::Result<QString> chosen = co_await chooser->chooseFolder(this, AppLocalizations::tiktokChooseFolder(), start);
  if (!self || chosen.isFailure()) co_return;
  const QString folder = chosen.dataOrThrow().trimmed();
  // applying_ is tested again because an apply may have begun while the chooser was open, and the
  // draft must not change under it.
  if (folder.isEmpty() || applying_) co_return;
  // Makes apply() commit the destination. One that was merely loaded is not written back.
  saveLocationPicked_ = true;
  draft_.saveLocation = folder;
  refresh();
}

// Stores the choice in order: first the destination, if the library brand's user picked a folder,
// then the profile, if this mode saves it. A failed first step skips the second, and only success
// closes the dialog.
QCoro::Task<void> TikTokDownloadProfileDialog::apply() {
  if (applying_ || !destinationReady_) co_return;
  // Set before the first wait, so a second click on the button ends at the guard above.
  applying_ = true;
  showError(false);
  refresh();
  const QPointer<TikTokDownloadProfileDialog> self(this);
  // A copy, so that the options saved and the options returned are the same ones.
  const TikTokDownloadOptions chosen = draft_;
  bool failed = false;
  if (services_.libraryBrand && saveLocationPicked_ && services_.commitDestination) {
    auto commit = services_.commitDestination;
    const QString folder = effectiveTikTokSaveLocation(chosen, services_.downloadPath ? services_.downloadPath() : QString());
    const core::Result<void> committed = co_await commit(folder);
    if (!self) co_return;
    failed = committed.isFailure();
  }
  if (!failed && config_.savesProfile && services_.profile) {
    // Holds the notifier for the length of the save, even if the dialog goes away meanwhile.
    const std::shared_ptr<TikTokDownloadProfileNotifier> profile = services_.profile;
    const core::Result<void> saved = co_await profile->apply(chosen);
    if (!self) co_return;
    failed = saved.isFailure();
  }
  applying_ = false;
  // The dialog stays open with its draft, and since applying_ is already false, refresh() enables
  // the controls for another try or a cancel.
  if (failed) {
    showError(true);
    refresh();
    co_return;
  }
  // Must come before accept(), whose finished signal wakes showDialog() to read the result. The
  // other ways to close leave it unset.
  result_ = chosen;
  accept();
}

void TikTokDownloadProfileDialog::reject() {
  // Neither dismiss control works while applying; Escape neither.
  if (applying_) return;
  QDialog::reject();
}

namespace {

// Opens the dialog and waits for it without blocking the event loop. Gives the chosen options, or
// none if it was dismissed or destroyed.
QCoro::Task<std::optional<TikTokDownloadOptions>> showDialog(QWidget* context, TikTokProfileDialogServices services,
                                                             TikTokProfileDialogConfig config) {
  QWidget* window = context ? context->window() : nullptr;
  QPointer<TikTokDownloadProfileDialog> dialog = new TikTokDownloadProfileDialog(std::move(config), std::move(services), window);
  QSize size(kMaxWidth, kMaxHeight);
  // Leaves 48 around the dialog in total but keeps a usable minimum. A window of 800 by 600 gives
  // 752 by 552; one of 380 by 400 would give 332 by 352 and is raised to 360 by 420.
  if (window) size = size.boundedTo(window->size() - QSize(48, 48)).expandedTo(QSize(360, 420));
  dialog->resize(size);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window deletes the dialog with itself, and then there is no result to read.
  if (!dialog) co_return std::nullopt;
  std::optional<TikTokDownloadOptions> result = dialog->result();
  // Deleted later and not at once, since the dialog's own finished signal may still be running
  // further up the stack.
  dialog->deleteLater();
  co_return result;
}

// Options given by the caller win over the saved profile, and the defaults serve when there is
// neither.
TikTokDownloadOptions startingOptions(const TikTokProfileDialogServices& services,
                                      const std::optional<TikTokDownloadOptions>& given) {
  if (given) return *given;
  return services.profile ? services.profile->state() : TikTokDownloadOptions{};
}

}  // namespace

QCoro::Task<std::optional<TikTokDownloadOptions>> showTikTokDownloadProfileDialog(
    QWidget* context, TikTokProfileDialogServices services, QString url, std::optional<TikTokDownloadOptions> initialOptions,
    bool libraryFolderIsDestination) {
  TikTokProfileDialogConfig config;
  // The services are read here before they are moved into the dialog below, so this order must
  // stay.
  config.initialOptions = startingOptions(services, initialOptions);
  config.url = url;
  config.savesProfile = true;
  config.libraryFolderIsDestination = libraryFolderIsDestination;
  co_return co_await showDialog(context, std::move(services), std::move(config));
}

// Asks for the options of a single post. They are returned to the caller and the profile is not
// written, but a folder picked under the library brand is still committed as the new destination.
QCoro::Task<std::optional<TikTokDownloadOptions>> showTikTokPostDownloadDialog(
    QWidget* context, TikTokProfileDialogServices services, QString url, std::optional<TikTokDownloadOptions> initialOptions) {
  TikTokProfileDialogConfig config;
  config.initialOptions = startingOptions(services, initialOptions);
  config.url = url;
  config.savesProfile = false;
  co_return co_await showDialog(context, std::move(services), std::move(config));
}

}  // namespace app::tiktok
