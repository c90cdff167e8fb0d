/*
 * Assembles the studio page and runs its jobs. One StudioScreenState holds the settings: controls
 * edit it, its changed signal leads to render(), and render() hands the values back to the
 * widgets. Tool panels are built when first needed, put in a fixed column order and then kept.
 * Process buttons start coroutines that read folder and name, send the work to the queue and show
 * the outcome as a toast. The queueing_ flag and the state's running flags hold off a second
 * start, and code that resumes after a wait checks a QPointer to the screen before touching it.
 */
#include "features/studio/ui/studio_screen.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_batch_driver.h"
#include "features/studio/domain/studio_audio_recipes.h"
#include "features/studio/domain/studio_compress_recipe.h"
#include "features/studio/domain/studio_loudness_report.h"
#include "features/studio/domain/studio_merge_recipe.h"
#include "features/studio/domain/studio_process_driver.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/domain/studio_rnnoise_model.h"
#include "features/studio/ui/studio_compress_panel.h"
#include "features/studio/ui/studio_convert_panel.h"
#include "features/studio/ui/studio_desilence_panel.h"
#include "features/studio/ui/studio_file_zone.h"
#include "features/studio/ui/studio_frame_views.h"
#include "features/studio/ui/studio_frames_panel.h"
#include "features/studio/ui/studio_home_picker_dialog.h"
#include "features/studio/ui/studio_library.h"
#include "features/studio/ui/studio_merge_panel.h"
#include "features/studio/ui/studio_music_panel.h"
#include "features/studio/ui/studio_noise_panel.h"
#include "features/studio/ui/studio_outputs.h"
#include "features/studio/ui/studio_preset_bar.h"
#include "features/studio/ui/studio_previews.h"
#include "features/studio/ui/studio_subtitle_step.h"
#include "features/studio/ui/studio_vocal_panel.h"
#include "features/studio/ui/studio_volume_panel.h"
#include "features/studio/ui/studio_picture_panels.h"
#include "features/studio/ui/studio_reshape_panels.h"
#include "features/studio/ui/studio_trim_panels.h"
#include "features/studio/ui/studio_output_dir_row.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_wrap_label.h"
#include "widgets/controls/after_frame.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QDir>
#include <QtCore/QEasingCurve>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QHideEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <functional>

namespace app::studio {

namespace {

constexpr int kSidebarWidth = 240;
constexpr int kSidebarMaxHeight = 236;

// Tools that need a picture: an input without video gets the "not for audio" card.
bool needsVideo(const QString& toolId) {
  static const QStringList tools{QStringLiteral("transform"), QStringLiteral("resize"), QStringLiteral("music"),
                                 QStringLiteral("overlay"),   QStringLiteral("blur"),   QStringLiteral("frames"),
                                 QStringLiteral("subtitles")};
  return tools.contains(toolId);
}

// Sets the one palette role in which labels draw their text, so the rest of the widget's palette
// stays as it was.
void screenSetColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QString filterFor(const StudioPickRequest& request) {
  if (request.images) return QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)");
  QStringList patterns;
  for (const QString& extension : request.extensions) patterns.append(QStringLiteral("*.") + extension);
  return QStringLiteral("Media (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The chooser starts in the stored folder only when it is an absolute path to a folder that still
// exists; a relative text, a file or a vanished folder start it without one.
QString chooserStart(const std::optional<QString>& stored) {
  if (!stored) return {};
  const QString trimmed = stored->trimmed();
  // The checks come before the look at the disk: QFileInfo would resolve a relative text against
  // the process's working directory and could find an unrelated folder there.
  if (trimmed.isEmpty() || trimmed.size() > 4096 || !QDir::isAbsolutePath(trimmed)) return {};
  return QFileInfo(trimmed).isDir() ? trimmed : QString();
}

}  // namespace

// The order of the tests decides: no file comes before probing, and both come before the tool is
// compared with the media. Without probe info the input does not count as audio only, so a picture
// tool is let through and "tovideo" is refused. The last kind, comingSoon, is also what render()
// reads as "this input suits this tool", and a tool's panel then takes the card's place.
ConfigCard::Kind configCardKind(const StudioState& state) {
  if (!state.filePath) return ConfigCard::Kind::awaitUpload;
  if (state.probing) return ConfigCard::Kind::readingFile;
  const bool audioOnly = state.info && !state.info->videoPresent;
  if (needsVideo(state.toolId) && audioOnly) return ConfigCard::Kind::notForAudio;
  if (state.toolId == QLatin1String("tovideo") && !audioOnly) return ConfigCard::Kind::notForVideo;
  return ConfigCard::Kind::comingSoon;
}

// ---- ConfigCard ----

ConfigCard::ConfigCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("studio_config_card"));
  auto* column = new QVBoxLayout(this);
  // The top margin of 56 keeps the labels clear of the glyph, which paintEvent() draws by hand
  // from 22 down to 46.
  column->setContentsMargins(24, 56, 24, 28);
  column->setSpacing(6);
  title_ = new WrapLabel(this);
  title_->setObjectName(QStringLiteral("studio_config_title"));
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  // Plain text keeps QLabel from reading a translated string that looks like markup as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(theme::AppTypography::font({600, 16, 1.3, true}));
  body_ = new WrapLabel(this);
  body_->setAlignment(Qt::AlignCenter);
  body_->setWordWrap(true);
  body_->setTextFormat(Qt::PlainText);
  body_->setFont(theme::AppTypography::font({400, 13, 1.45, true}));
  column->addWidget(title_);
  column->addWidget(body_);
}

// Kind and tool are both kept because retranslate() builds the texts from them and paintEvent()
// picks glyph and frame from them.
void ConfigCard::set(Kind kind, const QString& toolId) {
  kind_ = kind;
  toolId_ = toolId;
  retranslate();
}

QString ConfigCard::titleText() const { return title_->text(); }

void ConfigCard::setLook(const StudioLook& look) {
  look_ = look;
  screenSetColour(title_, QColor::fromRgba(look.roles.text));
  screenSetColour(body_, look.muted());
  update();
}

void ConfigCard::retranslate() {
  const conversion::Tool& tool = conversion::studioToolForName(toolId_);
  const l10n::NamedArgs named{{QStringLiteral("tool"), tool.name()}};
  switch (kind_) {
    case Kind::awaitUpload:
      title_->setText(l10n::translate(QStringLiteral("studio.awaitUpload.title")));
      body_->setText(l10n::translate(QStringLiteral("studio.awaitUpload.subtitle")));
      break;
    case Kind::readingFile:
      title_->setText(l10n::translate(QStringLiteral("studio.readingFile")));
      body_->clear();
      break;
    case Kind::notForAudio:
      title_->setText(l10n::translate(QStringLiteral("studio.notForAudio.title"), named));
      body_->setText(l10n::translate(QStringLiteral("studio.notForAudio.body")));
      break;
    case Kind::notForVideo:
      title_->setText(l10n::translate(QStringLiteral("studio.notForVideo.title"), named));
      body_->setText(l10n::translate(QStringLiteral("studio.notForVideo.body")));
      break;
    case Kind::comingSoon:
      title_->setText(tool.name());
      body_->setText(tool.guide() + QStringLiteral("\n\n") + l10n::translate(QStringLiteral("studio.comingSoon")));
      break;
  }
  // While a file is being read there is no body text; hiding the label also takes its spacing out
  // of the layout.
  body_->setVisible(!body_->text().isEmpty());
  update();
}

void ConfigCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // While no file is there the card gets a faint box of its own in black or white ink, depending
  // on the theme; in its other states it has the same decoration as the panels.
  if (kind_ == Kind::awaitUpload) {
    const qreal radius = look_.layout().radius;
    const QColor ink = look_.dark() ? QColor(Qt::white) : QColor(Qt::black);
    painter.setPen(QPen(withAlpha(ink, 0.08), 1));
    painter.setBrush(withAlpha(ink, 0.02));
    painter.drawRoundedRect(box, radius, radius);
  } else {
    paintPanelDecoration(painter, box, look_);
  }
  const conversion::Tool& tool = conversion::studioToolForName(toolId_);
  controls::AppGlyph glyph = controls::AppGlyph::settings;
  QColor colour = look_.muted();
  if (kind_ == Kind::notForAudio) glyph = controls::AppGlyph::film;
  if (kind_ == Kind::notForVideo) glyph = controls::AppGlyph::audioTrack;
  if (kind_ == Kind::comingSoon) {
    glyph = tool.icon;
    colour = QColor::fromRgba(tool.color);
  }
  if (kind_ == Kind::readingFile) glyph = controls::AppGlyph::refresh;
  controls::paintGlyph(painter, glyph, QRectF(width() / 2.0 - 12, 22, 24, 24), colour);
}

// ---- StudioScreen ----

StudioScreen::StudioScreen(StudioScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("studio_screen"));
  setAttribute(Qt::WA_StyledBackground, false);
  StudioIntakePorts ports;
  ports.probe = deps_.probe;
  ports.downloads = deps_.downloads;
  // The ports handed to the state are called later, some of them from coroutines, so they hold the
  // screen weakly and check it on each call. An absent screen answers like a cancelled choice: an
  // empty list or no value.
  const QPointer<StudioScreen> self(this);
  ports.pickFiles = [self](StudioPickRequest request) -> QCoro::Task<core::Result<QStringList>> {
    if (!self) co_return core::Result<QStringList>::success({});
    co_return co_await self->pickFiles(std::move(request));
  };
  ports.chooseFromDownloads = [self](QList<HomeFile> files, bool multiple) -> QCoro::Task<std::optional<QStringList>> {
    if (!self) co_return std::nullopt;
    co_return co_await self->chooseFromDownloads(std::move(files), multiple);
  };
  ports.notify = [self](StudioNotice kind, QString key) {
    if (!self) return;
    // The toast gets a function instead of a finished text, so the key is translated each time the
    // function is called, in the language of that moment.
    const l10n::LiveText text = [key] { return l10n::translate(key); };
    if (kind == StudioNotice::error)
      controls::AppSnackBar::error(self, text);
    else if (kind == StudioNotice::warning)
      controls::AppSnackBar::warning(self, text);
    else
      controls::AppSnackBar::info(self, text);
  };
  ports.ffmpegPath = deps_.ffmpegPath;
  // Made before the widgets, because the preset bar, the loudness reports and the connections
  // below all refer to it.
  state_ = new StudioScreenState(deps_.providers, std::move(ports), this);

  root_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  sidebar_ = new ToolSidebar(this);
  divider_ = new QFrame(this);
  divider_->setObjectName(QStringLiteral("studio_divider"));
  divider_->setAutoFillBackground(true);
  auto* workspace = new QWidget(this);
  workspace->setObjectName(QStringLiteral("studio_workspace"));
  auto* workColumn = new QVBoxLayout(workspace);
  workColumn->setContentsMargins(0, 0, 0, 0);
  workColumn->setSpacing(0);
  modeBar_ = new ModeBar(workspace);
  auto* barDivider = new QFrame(workspace);
  barDivider->setObjectName(QStringLiteral("studio_bar_divider"));
  barDivider->setFixedHeight(1);
  barDivider->setAutoFillBackground(true);
  views_ = new QStackedWidget(workspace);
  workColumn->addWidget(modeBar_);
  workColumn->addWidget(barDivider);
  workColumn->addWidget(views_, 1);
  root_->addWidget(sidebar_);
  root_->addWidget(divider_);
  root_->addWidget(workspace, 1);

  processScroll_ = new QScrollArea(views_);
  processScroll_->setObjectName(QStringLiteral("studio_process_view"));
  processScroll_->setWidgetResizable(true);
  processScroll_->setFrameShape(QFrame::NoFrame);
  processScroll_->setFocusPolicy(Qt::NoFocus);
  auto* canvas = new QWidget(processScroll_);
  canvas->setObjectName(QStringLiteral("studio_process_canvas"));
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(20, 20, 20, 28);
  column_ = new QWidget(canvas);
  column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centre->addStretch(0);
  // The column takes the width that is free up to the maximum set in arrange(); the empty
  // stretches on both sides then keep it centred in a wider view.
  centre->addWidget(column_, 1);
  centre->addStretch(0);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  columnBox_ = column;
  header_ = new ToolHeader(column_);
  auto* stepOneRow = new QHBoxLayout();
  stepOne_ = new StepLabel(column_);
  stepOne_->setObjectName(QStringLiteral("studio_step_one"));
  batchToggle_ = new BatchToggle(column_);
  stepOneRow->addWidget(stepOne_, 1);
  stepOneRow->addWidget(batchToggle_);
  fileZone_ = new FileZone(column_);
  batchList_ = new BatchList(column_);
  stepTwo_ = new StepLabel(column_);
  stepTwo_->setObjectName(QStringLiteral("studio_step_two"));
  configCard_ = new ConfigCard(column_);
  // Without providers there is no preset bar, and presetBar_ stays null; render() and applyLook()
  // test for that.
  if (deps_.providers) {
    presetBar_ = new PresetBar(deps_.providers->studioPresetsProvider(), column_);
    connect(presetBar_, &PresetBar::applyRequested, state_, [this](const StudioPresetData& data) {
      state_->update([&data](StudioState& state) { studioApplyPreset(state, data); });
    });
    connect(presetBar_, &PresetBar::saveRequested, this, [this] { core::runDetached(savePresetDialog(), QStringLiteral("[Studio]")); });
  }
  outputRow_ = new OutputDirRow(deps_.providers ? &deps_.providers->studioOutputNameProvider() : nullptr, column_);
  stepRecent_ = new StepLabel(column_);
  stepRecent_->setObjectName(QStringLiteral("studio_step_recent"));
  recentNote_ = new WrapLabel(column_);
  recentNote_->setObjectName(QStringLiteral("studio_recent_note"));
  recentNote_->setWordWrap(true);
  column->addWidget(header_);
  column->addSpacing(8);
  column->addLayout(stepOneRow);
  column->addWidget(fileZone_);
  column->addWidget(batchList_);
  column->addSpacing(8);
  column->addWidget(stepTwo_);
  if (presetBar_) column->addWidget(presetBar_);
  column->addWidget(configCard_);
  // A small box of its own gives the output row a fixed home in the column. placeOutputRow() moves
  // the row next to a visible process button and brings it back here when there is none.
  outputRowHome_ = new QVBoxLayout;
  outputRowHome_->setContentsMargins(0, 0, 0, 0);
  outputRowHome_->addWidget(outputRow_);
  column->addLayout(outputRowHome_);
  column->addSpacing(8);
  column->addWidget(stepRecent_);
  column->addWidget(recentNote_);
  if (deps_.queue && deps_.providers) {
    // The reports are made before the output section because its loudnessLine callback looks them
    // up by job id. When a report changes, the connection below refreshes just that job's tile.
    loudnessReports_ = new StudioLoudnessReports(deps_.queue, {deps_.ffmpegPath, deps_.appendJobLog, state_->closing()}, this);
    StudioOutputDependencies outputs;
    outputs.queue = deps_.queue;
    outputs.hidden = &deps_.providers->studioRecentHiddenProvider();
    outputs.jobLog = deps_.jobLog;
    outputs.loudnessLine = [reports = loudnessReports_](const QString& jobId) -> std::optional<QString> {
      const StudioLoudnessReport* report = reports->find(jobId);
      return report ? std::optional<QString>(loudnessReportTileText(*report)) : std::nullopt;
    };
    outputs.play = deps_.play;
    outputs.openLibrary = [this] { state_->setMode(StudioMode::library); };
    outputs_ = new OutputSection(4, std::move(outputs), column_);
    column->addWidget(outputs_);
    connect(loudnessReports_, &StudioLoudnessReports::changed, outputs_, &OutputSection::refreshJob);
    // The note stands in for the list when there is no queue, so it is hidden once the real
    // section exists.
    recentNote_->hide();
  }
  column->addStretch(1);
  processScroll_->setWidget(canvas);
  views_->addWidget(processScroll_);

  // Tab order: the sidebar's rows, the mode tabs, then the process view in reading order.
  connect(sidebar_, &ToolSidebar::toolTapped, state_, &StudioScreenState::selectTool);
  connect(modeBar_, &ModeBar::modeTapped, state_, &StudioScreenState::setMode);
  // The click flips the mode in the state and not the toggle; render() then sets the toggle from
  // the state, so the two cannot drift apart.
  connect(batchToggle_, &QAbstractButton::clicked, state_, [this] { state_->setBatchMode(!state_->state().batchMode); });
  // The picking functions are coroutines and a slot cannot wait for them, so runDetached() starts
  // them and lets them finish on their own.
  connect(fileZone_, &FileZone::pickRequested, state_, [this] { core::runDetached(state_->pickFile(), QStringLiteral("[Studio]")); });
  connect(fileZone_, &FileZone::pickFromHomeRequested, state_,
          [this] { core::runDetached(state_->pickFromHome(), QStringLiteral("[Studio]")); });
  connect(fileZone_, &FileZone::clearRequested, state_, &StudioScreenState::clearFile);
  connect(fileZone_, &FileZone::dragChanged, state_, &StudioScreenState::setDragOver);
  connect(fileZone_, &FileZone::dropped, state_, &StudioScreenState::dropOnZone);
  connect(batchList_, &BatchList::addFilesRequested, state_,
          [this] { core::runDetached(state_->batchAddFiles(), QStringLiteral("[Studio]")); });
  connect(batchList_, &BatchList::addFromHomeRequested, state_,
          [this] { core::runDetached(state_->batchAddFromHome(), QStringLiteral("[Studio]")); });
  connect(batchList_, &BatchList::removeRequested, state_, &StudioScreenState::batchRemove);
  connect(batchList_, &BatchList::pathsDropped, state_, &StudioScreenState::batchAddPaths);
  connect(outputRow_, &OutputDirRow::changeRequested, this, [this] { core::runDetached(changeOutputDir(), QStringLiteral("[Studio]")); });
  // The central link: edits made anywhere reach the widgets through this signal. The output folder
  // and the job count live outside the state, so they get connections of their own below.
  connect(state_, &StudioScreenState::changed, this, &StudioScreen::render);
  if (deps_.providers) {
    connect(&deps_.providers->studioOutputDirProvider(), &StudioOutputDirNotifier::changed, this, &StudioScreen::render);
    connect(&deps_.providers->jobCount(), &StudioJobCount::changed, this, &StudioScreen::render);
  }
  // The look comes first: retranslate() ends in render(), which may already build a panel, and a
  // new panel takes its colours from look_.
  applyLook();
  retranslate();
  arrange();
}

StudioScreen::~StudioScreen() = default;

QWidget* StudioScreen::processView() const { return processScroll_; }

// The library is built the first time it is asked for, and the same widget is returned after that.
QWidget* StudioScreen::libraryView() { return libraryView_ ? libraryView_ : makeLibraryView(); }

// Calling libraryView() first makes sure that the library has been built. The result is still null
// when the screen runs without a queue or providers, because a placeholder label is made then.
StudioLibrary* StudioScreen::library() {
  libraryView();
  return library_;
}

QWidget* StudioScreen::makeLibraryView() {
  if (deps_.queue && deps_.providers) {
    StudioLibraryDependencies library;
    library.queue = deps_.queue;
    library.choices = &deps_.providers->studioLibraryChoices();
    library.selection = &deps_.providers->studioSelectionProvider();
    library.brand = deps_.brand;
    library.play = deps_.play;
    library_ = new StudioLibrary(std::move(library), views_);
    library_->setLook(look_);
    libraryView_ = library_;
  } else {
    // Without a queue (a screen drawn on its own) the library has nothing to list.
    libraryPlaceholder_ = new QLabel(views_);
    libraryPlaceholder_->setObjectName(QStringLiteral("studio_library_view"));
    libraryPlaceholder_->setAlignment(Qt::AlignCenter);
    libraryPlaceholder_->setWordWrap(true);
    libraryPlaceholder_->setContentsMargins(24, 24, 24, 24);
    libraryPlaceholder_->setText(l10n::translate(QStringLiteral("studio.library.placeholder")));
    screenSetColour(libraryPlaceholder_, look_.muted());
    libraryView_ = libraryPlaceholder_;
  }
  views_->addWidget(libraryView_);
  // Made last, its controls would come last for Tab: they follow the mode bar's tabs.
  const auto tabStop = [](QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; };
  QWidget* previous = nullptr;
  QList<QWidget*> stops;
  QWidget* start = window();
  // The focus chain is a ring through the whole window, so the walk ends when it is back at its
  // start. It collects the library's stops and remembers the last one in the mode bar; the order
  // is changed only afterwards, since setTabOrder() rewires the very chain being walked.
  for (QWidget* at = start->nextInFocusChain(); at && at != start; at = at->nextInFocusChain()) {
    if (!tabStop(at)) continue;
    if (modeBar_->isAncestorOf(at)) previous = at;
    if (libraryView_ == at || libraryView_->isAncestorOf(at)) stops.append(at);
  }
  // Each stop is linked behind the one before it, which keeps the library's own inner order while
  // moving the whole group.
  for (QWidget* stop : stops) {
    if (previous) QWidget::setTabOrder(previous, stop);
    previous = stop;
  }
  return libraryView_;
}

// Puts a panel where its slot belongs, whatever order the panels are made in. If slot 7 exists and
// slot 4 is made next, no earlier panel is found, so slot 4 goes right after the card and stands
// before 7; slot 5 then goes after 4. The PanelSlot values must therefore follow the order wanted
// on screen.
void StudioScreen::placePanel(QWidget* panel, PanelSlot slot) {
  const int at = static_cast<int>(slot);
  placed_[at] = panel;
  // After the nearest panel made before it in the column's order; the first ones after the batch
  // list (merge) or the configuration card (the rest).
  QWidget* before = slot == PanelSlot::merge ? static_cast<QWidget*>(batchList_) : static_cast<QWidget*>(configCard_);
  for (int i = at - 1; i > static_cast<int>(PanelSlot::merge); --i) {
    if (placed_[i]) {
      before = placed_[i];
      break;
    }
  }
  columnBox_->insertWidget(columnBox_->indexOf(before) + 1, panel);
  placeInTabOrder(panel);
}

// Expects the panel to be in the column already, because its place there tells which controls come
// before it. The panel's content must exist as well: controls added later are not moved by this
// call.
void StudioScreen::placeInTabOrder(QWidget* panel) {
  // Made last, its controls would come last for Tab; they come where the panel stands. The
  // controls Tab stops at, in the window's focus chain: the panel's own, and the last one of the
  // nearest part standing before it in the column.
  const auto tabStop = [](QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; };
  const auto stopsOf = [&](QWidget* root) {
    QList<QWidget*> stops;
    QWidget* start = window();
    for (QWidget* at = start->nextInFocusChain(); at && at != start; at = at->nextInFocusChain()) {
      if (!tabStop(at) || !(at == root || root->isAncestorOf(at))) continue;
      // A control's inner parts move with it.
      if (!stops.isEmpty() && stops.last()->isAncestorOf(at)) continue;
      stops.append(at);
    }
    return stops;
  };
  QWidget* previous = nullptr;
  // Walks back from the panel to the nearest part with a Tab stop. A column item may be a widget,
  // a nested row such as the one with the batch toggle, or plain spacing, which gives no parts and
  // is passed over.
  for (int i = columnBox_->indexOf(panel) - 1; i >= 0 && !previous; --i) {
    QLayoutItem* item = columnBox_->itemAt(i);
    QList<QWidget*> parts;
    if (item->widget()) parts.append(item->widget());
    if (item->layout()) {
      for (int j = 0; j < item->layout()->count(); ++j)
        if (QWidget* part = item->layout()->itemAt(j)->widget()) parts.append(part);
    }
    // Read from the end, so the last stop in the row is found first; the panel has to follow that
    // one and not the row's first control.
    for (auto part = parts.crbegin(); part != parts.crend() && !previous; ++part) {
      const QList<QWidget*> stops = stopsOf(*part);
      if (!stops.isEmpty()) previous = stops.last();
    }
  }
  if (!previous) return;
  // The panel's stops are gathered once, before the loop changes the chain, and are then linked
  // one behind another.
  for (QWidget* stop : stopsOf(panel)) {
    QWidget::setTabOrder(previous, stop);
    previous = stop;
  }
}

// Counts the slots that hold a panel; an empty slot means that its tool has not been shown with a
// suitable input yet.
int StudioScreen::builtPanelCount() const {
  int count = 0;
  for (QWidget* panel : placed_) count += panel ? 1 : 0;
  return count;
}

// Returns the panel, building it on the first call, in the pattern the other panel getters follow:
// create, connect, give it the current look, place it. It is hidden before it enters the column,
// so it does not show until render() has decided that its tool is on.
MergePanel* StudioScreen::mergePanel() {
  if (mergePanel_) return mergePanel_;
  mergePanel_ = new MergePanel(column_);
  mergePanel_->hide();
  connect(mergePanel_, &MergePanel::addFilesRequested, this,
          [this] { core::runDetached(state_->mergeAddFiles(), QStringLiteral("[Studio]")); });
  connect(mergePanel_, &MergePanel::addFromDownloadsRequested, this,
          [this] { core::runDetached(state_->mergeAddFromHome(), QStringLiteral("[Studio]")); });
  connect(mergePanel_, &MergePanel::filesDropped, state_, &StudioScreenState::mergeAddPaths);
  connect(mergePanel_, &MergePanel::moveUpRequested, state_, &StudioScreenState::mergeMoveUp);
  connect(mergePanel_, &MergePanel::moveDownRequested, state_, &StudioScreenState::mergeMoveDown);
  connect(mergePanel_, &MergePanel::removeRequested, state_, &StudioScreenState::mergeRemove);
  connect(mergePanel_, &MergePanel::crossfadeChosen, state_, &StudioScreenState::setMergeCrossfade);
  connect(mergePanel_, &MergePanel::transitionChosen, state_, &StudioScreenState::setMergeTransitionSec);
  // Merging has its own start function: it works on the list of paths, not on the single input
  // file that process() handles.
  connect(mergePanel_, &MergePanel::processRequested, this,
          [this] { core::runDetached(processMerge(), QStringLiteral("[Studio]")); });
  mergePanel_->setLook(look_);
  placePanel(mergePanel_, PanelSlot::merge);
  return mergePanel_;
}

// The choices are written into the state and come back through render(). Changing the mode goes
// through the helper setCompressMode(), while the other choices each set a single field.
CompressPanel* StudioScreen::compressPanel() {
  if (compressPanel_) return compressPanel_;
  compressPanel_ = new CompressPanel(column_);
  compressPanel_->hide();
  connect(compressPanel_, &CompressPanel::modeChosen, state_,
          [this](CompressMode mode) { state_->update([mode](StudioState& state) { setCompressMode(state, mode); }); });
  connect(compressPanel_, &CompressPanel::targetChosen, state_, [this](double megabytes) {
    state_->update([megabytes](StudioState& state) { state.targetMB = megabytes; });
  });
  connect(compressPanel_, &CompressPanel::levelChosen, state_, [this](CompressLevel level) {
    state_->update([level](StudioState& state) { state.compressLevel = level; });
  });
  connect(compressPanel_, &CompressPanel::resolutionChosen, state_, [this](conversion::ResolutionOption resolution) {
    state_->update([resolution](StudioState& state) { state.compressRes = resolution; });
  });
  connect(compressPanel_, &CompressPanel::h265Chosen, state_,
          [this](bool on) { state_->update([on](StudioState& state) { state.compressH265 = on; }); });
  // The signal carries no settings. process() reads them from the state, so what gets queued is
  // what the panel was last given to show.
  connect(compressPanel_, &CompressPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  compressPanel_->setLook(look_);
  placePanel(compressPanel_, PanelSlot::compress);
  return compressPanel_;
}

// Besides the panel itself this gathers what the step needs to work by itself: the speech service,
// the queue, the players and a file picker. Services that are absent are passed as null or left
// unset.
SubtitleStep* StudioScreen::subtitleStep() {
  if (subtitleStep_) return subtitleStep_;
  const QPointer<StudioScreen> self(this);
  {
    SubtitleStepDependencies subtitles;
    subtitles.services.whisper = deps_.providers ? deps_.providers->engines().whisperService : nullptr;
    subtitles.services.ffmpegPath = deps_.ffmpegPath;
    subtitles.services.queue = deps_.queue;
    StudioProviders* providers = deps_.providers;
    if (providers) {
      // Folder and name are passed as functions, so the step gets the values of the moment it asks
      // and not those from when it was built. They hold the providers by plain pointer, which must
      // outlive the step.
      subtitles.services.outputDir = [providers] { return providers->studioOutputDirProvider().value(); };
      subtitles.services.customName = [providers] { return providers->studioOutputNameProvider().value(); };
    }
    subtitles.players.manager = deps_.players;
    subtitles.toastHost = this;
    subtitles.pickFile = [self](QWidget*) -> QCoro::Task<std::optional<QString>> {
      if (!self) co_return std::nullopt;
      const core::Result<QStringList> chosen = co_await self->pickFiles(
          {QStringLiteral("studio.picker.chooseSubtitles"),
           {QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("ssa"), QStringLiteral("vtt")}});
      // The screen is checked after the wait, and a failure is ruled out before dataOrThrow(),
      // which has no data to give then. A cancelled dialog arrives as an empty list and ends the
      // same way, with no value.
      if (!self || chosen.isFailure() || chosen.dataOrThrow().isEmpty()) co_return std::nullopt;
      co_return chosen.dataOrThrow().first();
    };
    subtitleStep_ = new SubtitleStep(std::move(subtitles), look_, column_);
    subtitleStep_->hide();
  }
  subtitleStep_->setLook(look_);
  placePanel(subtitleStep_, PanelSlot::subtitles);
  return subtitleStep_;
}

VolumePanel* StudioScreen::volumePanel() {
  if (volumePanel_) return volumePanel_;
  volumePanel_ = new VolumePanel(column_);
  volumePanel_->hide();
  connect(volumePanel_, &VolumePanel::modeChosen, state_,
          [this](VolumeMode mode) { state_->update([mode](StudioState& s) { s.volumeMode = mode; }); });
  connect(volumePanel_, &VolumePanel::targetChosen, state_,
          [this](int lufs) { state_->update([lufs](StudioState& s) { s.normTarget = lufs; }); });
  connect(volumePanel_, &VolumePanel::gainChosen, state_,
          [this](double db) { state_->update([db](StudioState& s) { s.volumeDb = db; }); });
  // Measuring is the state's own job: the level and the busy flag are kept there, and render()
  // passes both back to the panel.
  connect(volumePanel_, &VolumePanel::measureRequested, this,
          [this] { core::runDetached(state_->analyzeLoudness(), QStringLiteral("[Studio]")); });
  connect(volumePanel_, &VolumePanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  volumePanel_->setLook(look_);
  placePanel(volumePanel_, PanelSlot::volume);
  return volumePanel_;
}

NoisePanel* StudioScreen::noisePanel() {
  if (noisePanel_) return noisePanel_;
  noisePanel_ = new NoisePanel(column_);
  noisePanel_->hide();
  connect(noisePanel_, &NoisePanel::methodChosen, state_,
          [this](NoiseMethod m) { state_->update([m](StudioState& s) { s.noiseMethod = m; }); });
  connect(noisePanel_, &NoisePanel::strengthChosen, state_,
          [this](NoiseStrength v) { state_->update([v](StudioState& s) { s.noiseStrength = v; }); });
  // The engine's download also runs in the state, which keeps its progress and the path, so the
  // panel can be hidden and shown again without losing either.
  connect(noisePanel_, &NoisePanel::downloadRequested, this,
          [this] { core::runDetached(state_->downloadDfEngine(), QStringLiteral("[Studio]")); });
  connect(noisePanel_, &NoisePanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  noisePanel_->setLook(look_);
  placePanel(noisePanel_, PanelSlot::noise);
  return noisePanel_;
}

VocalPanel* StudioScreen::vocalPanel() {
  if (vocalPanel_) return vocalPanel_;
  vocalPanel_ = new VocalPanel(column_);
  vocalPanel_->hide();
  connect(vocalPanel_, &VocalPanel::keepBassChosen, state_,
          [this](bool on) { state_->update([on](StudioState& s) { s.keepBass = on; }); });
  connect(vocalPanel_, &VocalPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  vocalPanel_->setLook(look_);
  placePanel(vocalPanel_, PanelSlot::vocals);
  return vocalPanel_;
}

MusicPanel* StudioScreen::musicPanel() {
  if (musicPanel_) return musicPanel_;
  musicPanel_ = new MusicPanel(column_);
  musicPanel_->hide();
  musicPanel_->setPlayers(PreviewPlayers{deps_.players});
  connect(musicPanel_, &MusicPanel::pickRequested, state_,
          [this] { core::runDetached(state_->pickMusic(), QStringLiteral("[Studio]")); });
  // Clearing the optional path is all that removing takes; the volume, replace and fade settings
  // stay for the next piece of music.
  connect(musicPanel_, &MusicPanel::removeRequested, state_,
          [this] { state_->update([](StudioState& s) { s.musicPath.reset(); }); });
  connect(musicPanel_, &MusicPanel::levelChosen, state_,
          [this](double v) { state_->update([v](StudioState& s) { s.musicVolume = v; }); });
  connect(musicPanel_, &MusicPanel::replaceChosen, state_,
          [this](bool on) { state_->update([on](StudioState& s) { s.musicReplace = on; }); });
  connect(musicPanel_, &MusicPanel::fadeChosen, state_,
          [this](double seconds) { state_->update([seconds](StudioState& s) { s.musicFadeSeconds = seconds; }); });
  connect(musicPanel_, &MusicPanel::fadeVideoChosen, state_,
          [this](bool on) { state_->update([on](StudioState& s) { s.musicFadeVideo = on; }); });
  connect(musicPanel_, &MusicPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  musicPanel_->setLook(look_);
  placePanel(musicPanel_, PanelSlot::music);
  return musicPanel_;
}

DesilencePanel* StudioScreen::desilencePanel() {
  if (desilencePanel_) return desilencePanel_;
  desilencePanel_ = new DesilencePanel(column_);
  desilencePanel_->hide();
  connect(desilencePanel_, &DesilencePanel::levelChosen, state_, [this](SilenceLevel level) {
    state_->update([level](StudioState& s) {
      s.silenceLevel = level;
      // The silences found belong to the level they were scanned with. Dropping them together with
      // the change of level keeps the panel from showing a result that does not fit the new
      // choice.
      s.silences.reset();
    });
  });
  connect(desilencePanel_, &DesilencePanel::scanRequested, this,
          [this] { core::runDetached(state_->analyzeSilencePreview(), QStringLiteral("[Studio]")); });
  connect(desilencePanel_, &DesilencePanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  desilencePanel_->setLook(look_);
  placePanel(desilencePanel_, PanelSlot::desilence);
  return desilencePanel_;
}

TrimToolPanels* StudioScreen::trimPanels() {
  if (trimPanels_) return trimPanels_;
  // This panel, like the reshape, blur and overlay ones, gets the state itself and writes its
  // edits there directly, so just the process request has to be connected here.
  trimPanels_ = new TrimToolPanels(state_, PreviewPlayers{deps_.players}, column_);
  connect(trimPanels_, &TrimToolPanels::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  trimPanels_->setLook(look_);
  placePanel(trimPanels_, PanelSlot::trim);
  return trimPanels_;
}

ReshapeToolPanels* StudioScreen::reshapePanels() {
  if (reshapePanels_) return reshapePanels_;
  // There is no hide() here because this panel hides itself in its constructor. The thumbnail
  // source is handed on for the preview of the resize tool.
  reshapePanels_ = new ReshapeToolPanels(state_, PreviewPlayers{deps_.players}, deps_.inputThumbnail, column_);
  connect(reshapePanels_, &ReshapeToolPanels::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  reshapePanels_->setLook(look_);
  placePanel(reshapePanels_, PanelSlot::reshape);
  return reshapePanels_;
}

BlurPanel* StudioScreen::blurPanel() {
  if (blurPanel_) return blurPanel_;
  blurPanel_ = new BlurPanel(state_, PreviewPlayers{deps_.players}, column_);
  // The blur areas are read from the state when the job starts, so the request needs no arguments.
  connect(blurPanel_, &BlurPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  blurPanel_->setLook(look_);
  placePanel(blurPanel_, PanelSlot::blur);
  return blurPanel_;
}

OverlayPanel* StudioScreen::overlayPanel() {
  if (overlayPanel_) return overlayPanel_;
  overlayPanel_ = new OverlayPanel(state_, PreviewPlayers{deps_.players}, column_);
  connect(overlayPanel_, &OverlayPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  overlayPanel_->setLook(look_);
  placePanel(overlayPanel_, PanelSlot::overlay);
  return overlayPanel_;
}

void StudioScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it comes back into view; the start-up step must run for
  // the first one alone.
  if (started_) return;
  started_ = true;
  // After the first frame: a request set before the studio showed is taken then.
  QTimer::singleShot(0, state_, [state = QPointer<StudioScreenState>(state_)] {
    if (state) core::runDetached(state->afterFirstFrame(), QStringLiteral("[Studio]"));
  });
}

void StudioScreen::hideEvent(QHideEvent* event) {
  // An event is spontaneous when it comes from the window system, as with minimising; hiding by
  // the program, such as switching to another page, is not.
  QWidget::hideEvent(event);
  // Leaving the studio lets the previews' players go; a minimised window keeps them.
  if (event->spontaneous()) return;
  // The search goes through the whole tree below the screen, so players inside panels that are
  // currently hidden are released as well.
  for (PreviewPlayerControl* preview : findChildren<PreviewPlayerControl*>()) preview->release();
}

void StudioScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

// Switches between a sidebar beside the workspace and one above it. Fixing a width sets both its
// minimum and maximum, so each branch first releases the axis that the other one had fixed;
// otherwise the sidebar would keep its old width or height after a resize across the limit.
void StudioScreen::arrange() {
  sideBySide_ = width() >= kStudioSideBySideWidth;
  if (sideBySide_) {
    root_->setDirection(QBoxLayout::LeftToRight);
    sidebar_->setMinimumHeight(0);
    sidebar_->setMaximumHeight(QWIDGETSIZE_MAX);
    sidebar_->setFixedWidth(kSidebarWidth);
    // setFixedSize() makes the huge height the minimum too, which would force the window to grow,
    // so the next call takes the minimum height back to 0 and only the width of 1 stays fixed.
    divider_->setFixedSize(1, QWIDGETSIZE_MAX);
    divider_->setMinimumHeight(0);
  } else {
    root_->setDirection(QBoxLayout::TopToBottom);
    sidebar_->setMinimumWidth(0);
    sidebar_->setMaximumWidth(QWIDGETSIZE_MAX);
    // A third or so of the height, with an upper limit: a 600 pixel high screen gives 210, while
    // at 800 the 280 is cut to 236.
    sidebar_->setFixedHeight(std::min(kSidebarMaxHeight, static_cast<int>(height() * 0.35)));
    divider_->setMinimumWidth(0);
    divider_->setMaximumWidth(QWIDGETSIZE_MAX);
    divider_->setFixedHeight(1);
  }
  // The limit depends on the look, which is why applyLook() ends with a call to this function.
  column_->setMaximumWidth(look_.layout().processMaxWidth);
}

QDialog* StudioScreen::batchFailureDialog() const { return batchFailureDialog_; }

// Reads the current theme and passes it to everything that exists. look_ is stored before the
// palette is set, because setPalette() itself raises a palette change; changeEvent() then finds
// equal roles and does not call this again.
void StudioScreen::applyLook() {
  look_ = StudioLook::current(deps_.brand);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(look_.roles.background));
  setPalette(palette);
  setAutoFillBackground(true);
  for (QWidget* line : findChildren<QFrame*>(QStringLiteral("studio_divider")) + findChildren<QFrame*>(QStringLiteral("studio_bar_divider"))) {
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, QColor::fromRgba(look_.roles.border));
    line->setPalette(linePalette);
  }
  sidebar_->setLook(look_);
  modeBar_->setLook(look_);
  header_->setLook(look_);
  for (StepLabel* step : {stepOne_, stepTwo_, stepRecent_}) step->setLook(look_);
  batchToggle_->setLook(look_);
  fileZone_->setLook(look_);
  batchList_->setLook(look_);
  configCard_->setLook(look_);
  // The panels made so far; the others take the look of the moment when they are made.
  const auto relook = [this](auto* panel) {
    if (panel) panel->setLook(look_);
  };
  relook(compressPanel_);
  relook(convertPanel_);
  relook(framesPanel_);
  relook(audioVidPanel_);
  relook(subtitleStep_);
  relook(volumePanel_);
  relook(noisePanel_);
  relook(vocalPanel_);
  relook(musicPanel_);
  relook(desilencePanel_);
  relook(trimPanels_);
  relook(reshapePanels_);
  relook(blurPanel_);
  relook(overlayPanel_);
  outputRow_->setLook(look_);
  screenSetColour(recentNote_, look_.muted());
  relook(mergePanel_);
  if (libraryPlaceholder_) screenSetColour(libraryPlaceholder_, look_.muted());
  if (library_) library_->setLook(look_);
  if (outputs_) outputs_->setLook(look_);
  if (presetBar_) presetBar_->setLook(look_);
  arrange();
}

// Renews the fixed texts and leaves the rest to render(), which sets the step titles and the
// configuration card with newly translated strings. It must come last, as it also depends on the
// providers' values of the moment.
void StudioScreen::retranslate() {
  sidebar_->retranslate();
  modeBar_->retranslate();
  fileZone_->retranslate();
  batchToggle_->retranslate();
  batchList_->retranslate();
  outputRow_->retranslate();
  header_->retranslate();
  if (libraryPlaceholder_) libraryPlaceholder_->setText(l10n::translate(QStringLiteral("studio.library.placeholder")));
  recentNote_->setText(l10n::translate(QStringLiteral("studio.recent.empty")));
  render();
}

void StudioScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    const StudioLook now = StudioLook::current(deps_.brand);
    // Comparing the roles keeps unrelated style events from repainting everything, and it ends the
    // loop that applyLook() would start with its own palette change.
    if (now.roles != look_.roles) applyLook();
  }
}

void StudioScreen::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

// Brings the widgets into line with the state. It runs after each change and may be called at any
// time, so its steps have to be repeatable. The order matters in places: panels are made before
// they are filled, and visibility is settled before the output row looks for a visible button.
void StudioScreen::render() {
  const StudioState& state = state_->state();
  const bool process = state.mode == StudioMode::process;
  // The conditional evaluates one side only, so the library is not built as long as the process
  // view is shown.
  views_->setCurrentWidget(process ? static_cast<QWidget*>(processScroll_) : libraryView());
  // The library's selection does not outlive a switch to the process view.
  if (process && shownMode_ != StudioMode::process && deps_.providers) deps_.providers->studioSelectionProvider().clear();
  shownMode_ = state.mode;
  modeBar_->setMode(state.mode);
  modeBar_->setCount(deps_.providers ? deps_.providers->jobCount().count() : 0);
  sidebar_->setSelected(state.toolId);
  header_->setTool(state.toolId);
  const bool merge = state.toolId == QLatin1String("merge");
  const bool hasFile = state.filePath.has_value();
  // Batch mode may stay on in the state while a tool without batch support is chosen; such a tool
  // gets the single file zone.
  const bool batchShown = state.batchMode && state.toolSupportsBatch();
  stepOne_->set(QStringLiteral("1"), l10n::translate(merge ? QStringLiteral("studio.merge.stepFiles")
                                                    : state.batchMode ? QStringLiteral("studio.step.files")
                                                                      : QStringLiteral("studio.step.sourceFile")));
  batchToggle_->setVisible(!merge && state.toolSupportsBatch());
  batchToggle_->setChecked(state.batchMode);
  fileZone_->setVisible(!merge && !batchShown);
  batchList_->setVisible(!merge && batchShown);
  if (merge) mergePanel();
  if (mergePanel_) mergePanel_->setVisible(merge);
  if (merge) {
    mergePanel_->set({state.mergePaths, mergeIsAudio(state.mergePaths), state.mergeCrossfade, state.mergeTransitionSec,
                      state.merging || queueing_});
  }
  // isVisibleTo() asks whether the zone would show if the screen did. isVisible() would be false
  // before the first show, and the zone would then start without its values.
  if (fileZone_->isVisibleTo(this)) fileZone_->set(state.filePath, state.fileBytes, state.dragOver, state.probing, state.info);
  if (batchList_->isVisibleTo(this)) batchList_->set(state.batchPaths, state.batchRunning);
  stepTwo_->setVisible(!merge);
  stepTwo_->set(QStringLiteral("2"), hasFile ? state.tool().configTitle() : l10n::translate(QStringLiteral("studio.configure")));
  const ConfigCard::Kind card = configCardKind(state);
  const bool compress = !merge && card == ConfigCard::Kind::comingSoon && state.toolId == QLatin1String("compress");
  const bool mediaPanel = !merge && renderMediaPanels(card == ConfigCard::Kind::comingSoon);
  const bool subtitles = !merge && card == ConfigCard::Kind::comingSoon && state.toolId == QLatin1String("subtitles");
  const bool desilence = !merge && card == ConfigCard::Kind::comingSoon && state.toolId == QLatin1String("desilence");
  const bool volume = !merge && card == ConfigCard::Kind::comingSoon && state.toolId == QLatin1String("volume");
  const bool vocals = !merge && card == ConfigCard::Kind::comingSoon && state.toolId == QLatin1String("vocals");
  const bool music = !merge && card == ConfigCard::Kind::comingSoon && state.toolId == QLatin1String("music");
  const bool denoise = !merge && card == ConfigCard::Kind::comingSoon && state.toolId == QLatin1String("denoise");
  // Merging is left out because it takes a list of its own, while the card's kind is worked out
  // from the single input file.
  const bool fits = !merge && card == ConfigCard::Kind::comingSoon;
  // Passed to the panels for their process button: no new job during a batch run or while the
  // queue has not yet answered the last request.
  const bool enabled = !state.batchRunning && !queueing_;
  // A panel is made when its tool first shows; one not made yet has nothing to hide or let go.
  const QString& tool = state.toolId;
  if (fits && (tool == QLatin1String("trim") || tool == QLatin1String("speed") || tool == QLatin1String("loop")))
    trimPanels();
  if (fits && (tool == QLatin1String("transform") || tool == QLatin1String("resize"))) reshapePanels();
  if (fits && tool == QLatin1String("blur")) blurPanel();
  if (fits && tool == QLatin1String("overlay")) overlayPanel();
  // show() returns whether the panels took the tool, and this result later decides whether the
  // configuration card is needed.
  const bool trimSpeedLoop = fits && trimPanels_ && trimPanels_->show(state, enabled);
  if (!fits && trimPanels_) trimPanels_->hide();
  const bool reshape = fits && reshapePanels_ && reshapePanels_->show(state, enabled);
  // Handing over an empty state does more than hiding: ReshapeToolPanels::show() then also deletes
  // its stage.
  if (!fits && reshapePanels_) reshapePanels_->show(StudioState{}, false);
  // The test for fits stands last so that show() runs in either case; with an unsuitable input it
  // gets an empty state and can clear itself. With fits in front, the call would be skipped and
  // the old content would stay.
  const bool blur = blurPanel_ && blurPanel_->show(fits ? state : StudioState{}, enabled) && fits;
  const bool overlay = overlayPanel_ && overlayPanel_->show(fits ? state : StudioState{}, enabled) && fits;
  if (denoise) noisePanel();
  if (vocals) vocalPanel();
  if (music) musicPanel();
  if (volume) volumePanel();
  if (desilence) desilencePanel();
  if (compress) compressPanel();
  if (subtitles) subtitleStep();
  // The card fills the gap: it appears when no panel has taken the tool, be it for want of a file,
  // during probing or for unsuitable media.
  configCard_->setVisible(!merge && !compress && !mediaPanel && !subtitles && !desilence && !volume && !vocals &&
                          !music && !denoise && !trimSpeedLoop && !reshape && !blur && !overlay);
  if (noisePanel_) noisePanel_->setVisible(denoise);
  if (denoise) {
    noisePanel_->set({state.noiseMethod, state.noiseStrength, state.dfPath.has_value(), state.dfDownloading, state.dfProgress,
                      rnnoiseModelShipped()});
  }
  if (vocalPanel_) vocalPanel_->setVisible(vocals);
  if (vocals) vocalPanel_->set(state.keepBass);
  if (musicPanel_) musicPanel_->setVisible(music);
  if (music) {
    // Without probe info the input counts as having sound, so the choices that depend on it are
    // not taken away on a mere guess.
    musicPanel_->set({state.filePath.value_or(QString()), !state.info || state.info->audioPresent, state.musicPath, state.musicVolume,
                      state.musicReplace, state.musicFadeSeconds, state.musicFadeVideo, !state.batchRunning && !queueing_});
  }
  if (volumePanel_) volumePanel_->setVisible(volume);
  if (volume) {
    volumePanel_->set({state.info && !state.info->videoPresent, state.volumeMode, state.normTarget, state.volumeDb,
                       state.measuredLufs, state.analyzingLoudness});
  }
  if (desilencePanel_) desilencePanel_->setVisible(desilence);
  if (desilence)
    desilencePanel_->set({state.silenceLevel, state.analyzingSilence, state.silences, studioDurationMs(state)});
  configCard_->set(card, state.toolId);
  if (compressPanel_) compressPanel_->setVisible(compress);
  if (subtitleStep_) subtitleStep_->setVisible(subtitles);
  if (subtitles) subtitleStep_->follow(state.filePath, state.info);
  if (compress) {
    CompressPanelValues values;
    values.audioOnly = state.info && !state.info->videoPresent;
    values.level = state.compressLevel;
    values.resolution = state.compressRes;
    values.h265 = state.compressH265;
    values.mode = state.compressMode;
    values.canTargetSize = canTargetSize(state);
    values.targetMB = state.targetMB;
    // Counts in units of 1024: 52,428,800 bytes are shown as 50.
    values.sourceMB = static_cast<double>(state.fileBytes) / 1024.0 / 1024.0;
    values.sizeBytes = compressEstBytes(state);
    values.processEnabled = !state.batchRunning && !queueing_;
    compressPanel_->set(values);
  }
  if (presetBar_) {
    // Only the tools whose settings a preset captures show the bar.
    presetBar_->setTool(state.toolId);
    presetBar_->setVisible(studioPresetSnapshot(state).has_value());
  }
  outputRow_->setDir(deps_.providers ? deps_.providers->studioOutputDirProvider().value() : std::nullopt);
  // Has to come after the panels have been shown or hidden, because it searches for the process
  // button that is visible now.
  placeOutputRow();
  // Merging has no separate configuration step, so the recent jobs are step 2 there and step 3 for
  // the other tools.
  stepRecent_->set(merge ? QStringLiteral("2") : QStringLiteral("3"), l10n::translate(QStringLiteral("studio.step.recent")));
}

// Moves the one output row to just above the process button in view, so the folder and name fields
// need not exist once per panel. The button may sit deep inside a panel's nested layouts, so the
// place is searched for; without a visible button the row goes to its home box.
void StudioScreen::placeOutputRow() {
  ProcessButton* button = nullptr;
  for (ProcessButton* candidate : column_->findChildren<ProcessButton*>()) {
    if (candidate->isVisibleTo(column_)) {
      button = candidate;
      break;
    }
  }
  // The innermost top-to-bottom box holding the button, and the place of the item the button is in.
  QBoxLayout* target = nullptr;
  int index = 0;
  // Searches depth first and reports whether the button is somewhere below. The innermost layout
  // is tested first and claims target, and the outer ones leave it alone. A horizontal row is
  // passed by, so the index is then that of the whole row in the vertical box around it.
  std::function<bool(QLayout*)> holds = [&](QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
      QLayoutItem* item = layout->itemAt(i);
      if (item->widget() != button && !(item->layout() && holds(item->layout()))) continue;
      auto* box = qobject_cast<QBoxLayout*>(layout);
      if (!target && box && box->direction() == QBoxLayout::TopToBottom) {
        target = box;
        index = i;
      }
      return true;
    }
    return false;
  };
  const auto locate = [&] {
    target = nullptr;
    index = 0;
    if (button && button->parentWidget() && button->parentWidget()->layout()) holds(button->parentWidget()->layout());
    if (!target) {
      button = nullptr;
      target = outputRowHome_;
    }
  };
  // Runs here to learn whether the row already stands in the right place. Most renders end at the
  // check below, which spares the layout and leaves a name being typed undisturbed.
  locate();
  const int at = target->indexOf(outputRow_);
  if (at >= 0 && (!button || at == index - 1)) return;
  // Out of the layout it stands in, wherever that is.
  std::function<bool(QLayout*)> release = [&](QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
      QLayoutItem* item = layout->itemAt(i);
      if (item->widget() == outputRow_) {
        // takeAt() hands over the layout item, and deleting it frees just that; the row widget
        // itself lives on and is inserted again below.
        delete layout->takeAt(i);
        return true;
      }
      if (item->layout() && release(item->layout())) return true;
    }
    return false;
  };
  if (QWidget* holder = outputRow_->parentWidget(); holder && holder->layout()) release(holder->layout());
  // Taking the row out may have shifted the button, so the place is looked up again. With the row
  // at 2 and the button at 5 of the same box, the button is now at 4; inserting at the old 5 would
  // put the row below it.
  locate();
  target->insertWidget(index, outputRow_);
  // Qt hides a widget when its parent changes, which happens when the row moves from one panel to
  // another.
  outputRow_->show();
  // Tab reaches the row where it now stands: after what precedes the button, before the button.
  if (button) {
    QWidget* before = button->previousInFocusChain();
    while (before && (before == outputRow_ || outputRow_->isAncestorOf(before))) before = before->previousInFocusChain();
    if (before) {
      // Three links in a chain: what came before, the change button, the name field, then the
      // process button. The row's own controls were skipped in the search above, since linking one
      // of them to itself would leave the order as it was.
      QWidget::setTabOrder(before, outputRow_->changeButton());
      QWidget::setTabOrder(outputRow_->changeButton(), outputRow_->nameField());
      QWidget::setTabOrder(outputRow_->nameField(), button);
    }
  }
}

// Starts the work for the current tool. Batch mode goes its own way; otherwise an outcome from the
// check means that the input cannot be started, and it is shown right away without reaching the
// queue. An empty outcome means go on, and processStudioInput() fills it in.
QCoro::Task<void> StudioScreen::process() {
  // One press at a time: the button stays disabled until the queue has answered.
  if (queueing_) co_return;
  const StudioState& now = state_->state();
  const QPointer<StudioScreen> self(this);
  if (now.batchMode && now.toolSupportsBatch()) {
    co_await processBatch();
    co_return;
  }
  std::optional<StudioProcessOutcome> outcome = studioProcessCheck(now);
  if (!outcome && !deps_.queue) outcome = StudioProcessOutcome{StudioProcessOutcome::Kind::error, QStringLiteral("errors.unexpectedError"), {}, {}};
  if (!outcome) {
    StudioProcessTarget target;
    if (deps_.providers) {
      target.outputDir = deps_.providers->studioOutputDirProvider().value();
      target.customName = deps_.providers->studioOutputNameProvider().value();
    }
    // The flag alone changes nothing on screen; render() passes it to the panels as a disabled
    // button. Both are set before the wait, because the user can click again while the coroutine
    // is suspended.
    queueing_ = true;
    render();
    StudioProcessPorts ports;
    ports.ffmpegPath = deps_.ffmpegPath;
    if (deps_.providers) ports.rnnoiseModelPath = deps_.providers->engines().rnnoiseModelPath;
    ports.closing = state_->closing();
    const QPointer<StudioScreenState> state(state_);
    // Answers with the file chosen at the time of the call, so the driver can notice that the
    // input has changed since the press.
    ports.currentInput = [state]() -> std::optional<QString> { return state ? state->state().filePath : std::nullopt; };
    ports.silenceScanning = [state](bool on) {
      if (state) state->update([on](StudioState& s) { s.analyzingSilence = on; });
    };
    const QPointer<StudioLoudnessReports> reports(loudnessReports_);
    // Passes the loudness plan on under the job's id, so the report can later be found for that
    // job's tile.
    ports.normalizeQueued = [reports](const QString& jobId, const LoudnessPlan& plan, const LoudnessValues& input) {
      if (reports) reports->planned(jobId, plan, input);
    };
    outcome = co_await processStudioInput(now, *deps_.queue, std::move(target), std::move(ports));
    // The screen may have been destroyed during the wait; queueing_ is a member and must not be
    // written then.
    if (!self) co_return;
    queueing_ = false;
    render();
  }
  showProcessOutcome(*outcome);
}

// Follows the same course as process(), but with the merge list as input. The state's merging flag
// is tested as well, because it covers the time in which the files are being probed.
QCoro::Task<void> StudioScreen::processMerge() {
  if (queueing_ || state_->state().merging) co_return;
  if (!deps_.queue) {
    showProcessOutcome({StudioProcessOutcome::Kind::error, QStringLiteral("errors.unexpectedError"), {}, {}});
    co_return;
  }
  const QPointer<StudioScreen> self(this);
  StudioProcessTarget target;
  if (deps_.providers) {
    target.outputDir = deps_.providers->studioOutputDirProvider().value();
    target.customName = deps_.providers->studioOutputNameProvider().value();
  }
  StudioMergePorts ports;
  ports.probe = deps_.probe;
  ports.closing = state_->closing();
  const QPointer<StudioScreenState> state(state_);
  ports.currentPaths = [state] { return state ? state->state().mergePaths : QStringList(); };
  ports.probing = [state](bool on) {
    if (state) state->update([on](StudioState& s) { s.merging = on; });
  };
  queueing_ = true;
  render();
  const StudioProcessOutcome outcome = co_await processStudioMerge(state_->state(), *deps_.queue, std::move(target), std::move(ports));
  if (!self) co_return;
  // The flag is lowered before the state changes, so the render that follows the update finds both
  // off and enables the button again. Clearing merging here holds however the probing port last
  // left it.
  queueing_ = false;
  state_->update([](StudioState& s) { s.merging = false; });
  showProcessOutcome(outcome);
}

void StudioScreen::showProcessOutcome(const StudioProcessOutcome& outcome) {
  const QString key = outcome.key;
  const QString tool = outcome.tool;
  // Key and tool are copied into the function, which may be called after the outcome passed by
  // reference has gone.
  const l10n::LiveText text = [key, tool] {
    return tool.isEmpty() ? l10n::translate(key) : l10n::translate(key, {{QStringLiteral("tool"), tool}});
  };
  switch (outcome.kind) {
    case StudioProcessOutcome::Kind::warning: controls::AppSnackBar::warning(this, text); break;
    case StudioProcessOutcome::Kind::error: controls::AppSnackBar::error(this, text); break;
    case StudioProcessOutcome::Kind::info: controls::AppSnackBar::info(this, text); break;
    case StudioProcessOutcome::Kind::silent: break;
  }
  // A job id means that a new tile was added, so the view moves there whatever kind of message was
  // shown, even for a silent outcome.
  if (outcome.jobId) slideToRecent();
}

QCoro::Task<void> StudioScreen::processBatch() {
  // A second press during a run does nothing; the run holds the list still.
  if (state_->state().batchRunning) co_return;
  if (state_->state().batchPaths.isEmpty()) {
    controls::AppSnackBar::info(this, [] { return l10n::translate(QStringLiteral("studio.batch.addFirst")); });
    co_return;
  }
  const QPointer<StudioScreen> self(this);
  state_->update([](StudioState& state) { state.batchRunning = true; });
  StudioBatchPorts ports;
  ports.probe = deps_.probe;
  ports.queue = deps_.queue;
  if (deps_.providers) ports.outputDir = deps_.providers->studioOutputDirProvider().value();
  // Lets the driver ask during the run whether the screen still exists, since a batch can last
  // longer than the page.
  ports.alive = [self] { return !self.isNull(); };
  const StudioBatchOutcome outcome = co_await processStudioBatch(state_->state(), std::move(ports));
  // An abandoned run ends without a toast and without touching the running flag.
  if (!self || outcome.abandoned) co_return;
  state_->update([](StudioState& state) { state.batchRunning = false; });
  const StudioBatchSummary summary = studioBatchSummary(outcome);
  // The outcome is kept instead of the text, so the summary is worded again each time the function
  // is called.
  const l10n::LiveText text = [outcome] { return studioBatchSummary(outcome).text; };
  controls::ToastOptions options;
  if (summary.details) {
    const int queued = outcome.queued;
    // Count and list are copied for the action, which may be pressed long after this coroutine has
    // finished.
    const QList<StudioBatchFailure> failures = outcome.failures;
    options.action = controls::ToastAction{[] { return l10n::translate(QStringLiteral("converter.batchDetails")); },
                                           [self, queued, failures] {
                                             if (self) self->openBatchFailures(queued, failures);
                                           }};
  }
  switch (summary.kind) {
    case StudioBatchSummary::Kind::info: controls::AppSnackBar::info(this, text, options); break;
    case StudioBatchSummary::Kind::warning: controls::AppSnackBar::warning(this, text, options); break;
    case StudioBatchSummary::Kind::error: controls::AppSnackBar::error(this, text, options); break;
  }
  slideToRecent();
}

void StudioScreen::openBatchFailures(int queued, const QList<StudioBatchFailure>& failures) {
  // The run keeps the reasons' keys; the dialog shows them in the language of the moment.
  QList<StudioBatchFailure> shown = failures;
  for (StudioBatchFailure& failure : shown) failure.reason = l10n::translate(failure.reason);
  auto* dialog = new StudioBatchFailureDialog(queued, shown, window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once and does not block as exec() would; closing the dialog then deletes it
  // because of the attribute set above.
  dialog->open();
  batchFailureDialog_ = dialog;
}

// Scrolls the process view down to the recent jobs, in 350 ms. With no start value given, the
// animation begins wherever the user has scrolled to.
void StudioScreen::slideToRecent() {
  const QPointer<StudioScreen> self(this);
  // After the next frame the new tile stands in the recent jobs; bring them into sight.
  controls::scheduleAfterNextFrame(this, [self] {
    if (!self) return;
    QScrollBar* bar = self->processScroll_->verticalScrollBar();
    // The scroll bar owns the animation, so the slide cannot outlive the object it moves; when it
    // stops by itself it is deleted as well.
    auto* slide = new QPropertyAnimation(bar, "value", bar);
    slide->setDuration(350);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(bar->maximum());
    // The new tile may still grow the view while the slide runs; the slide ends at the bottom.
    QObject::connect(bar, &QScrollBar::rangeChanged, slide, [slide](int, int maximum) { slide->setEndValue(maximum); });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// An injected picker takes precedence over Qt's own dialogs. Cancelling is not a failure: it gives
// a successful result with an empty list, and callers have to test for that.
QCoro::Task<core::Result<QStringList>> StudioScreen::pickFiles(StudioPickRequest request) {
  if (deps_.pickFiles) co_return co_await deps_.pickFiles(this, std::move(request));
  const QPointer<StudioScreen> self(this);
  const QString title = l10n::translate(request.titleKey);
  // The dialogs run their own event loop; the screen may be gone when they return.
  QStringList chosen;
  if (request.multiple) {
    chosen = QFileDialog::getOpenFileNames(self, title, QString(), filterFor(request));
  } else {
    const QString one = QFileDialog::getOpenFileName(self, title, QString(), filterFor(request));
    if (!one.isEmpty()) chosen.append(one);
  }
  co_return core::Result<QStringList>::success(chosen);
}

QCoro::Task<std::optional<QStringList>> StudioScreen::chooseFromDownloads(QList<HomeFile> files, bool multiple) {
  QPointer<HomePickerDialog> dialog = new HomePickerDialog(std::move(files), multiple, window());
  // The dialog must survive its closing, because the chosen files are read from it after the wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog belongs to the window and can be deleted along with it, so the guarded pointer is
  // tested before the result is read.
  if (!dialog) co_return std::nullopt;
  const std::optional<QStringList> chosen = dialog->result();
  // The coroutine goes on from within the dialog's finished signal; deleting it directly would
  // destroy the sender in the middle of its own signal.
  dialog->deleteLater();
  co_return chosen;
}

QCoro::Task<void> StudioScreen::savePresetDialog() {
  // Settings and tool are taken before the name is asked for, so the preset holds what was set at
  // the press even if the state changes while the dialog is open. A tool without preset settings
  // ends here.
  const std::optional<StudioPresetData> snapshot = studioPresetSnapshot(state_->state());
  if (!snapshot || !deps_.providers) co_return;
  const QString toolId = state_->state().toolId;
  QPointer<StudioScreen> self(this);
  const std::optional<QString> name = co_await askStudioPresetName(this);
  if (!self || !name) co_return;
  deps_.providers->studioPresetsProvider().save(toolId, *name, *snapshot);
  // The preset is saved either way; the message is left out when the page is no longer in view.
  if (self->isVisible())
    controls::AppSnackBar::info(self, l10n::translate(QStringLiteral("studio.preset.saved"), {{QStringLiteral("name"), *name}}));
}

QCoro::Task<void> StudioScreen::changeOutputDir() {
  if (!deps_.providers || !deps_.folderChooser) co_return;
  const QPointer<StudioScreen> self(this);
  StudioOutputDirNotifier* notifier = &deps_.providers->studioOutputDirProvider();
  // A shared copy in the coroutine keeps the chooser alive until it answers, even if the screen
  // and its dependencies go first.
  std::shared_ptr<controls::FolderChooser> chooser = deps_.folderChooser;
  const QString title = l10n::translate(QStringLiteral("studio.picker.chooseOutputFolder"));
  const core::Result<QString> chosen = co_await chooser->chooseFolder(this, title, chooserStart(notifier->value()));
  if (!self) co_return;
  if (chosen.isFailure()) {
    controls::AppSnackBar::error(self, l10n::translate(QStringLiteral("studio.picker.folderPickerFailed")));
    co_return;
  }
  const QString folder = chosen.dataOrThrow();
  // An empty folder means that nothing was chosen, so the stored one stays as it is.
  if (folder.isEmpty()) co_return;
  // Storing can fail after a folder has been chosen, and this is reported with the same message.
  // On success nothing is updated here: the notifier's changed signal is connected to render(),
  // which refreshes the row.
  const bool stored = co_await notifier->setDir(folder);
  if (self && !stored) controls::AppSnackBar::error(self, l10n::translate(QStringLiteral("studio.picker.folderPickerFailed")));
}

}  // namespace app::studio
