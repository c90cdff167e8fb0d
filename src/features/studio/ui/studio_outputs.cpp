/*
 * Draws a list of conversion jobs as tiles, plus two dialogs and the step that sends a finished
 * output to a player page. OutputSection owns the flow: the queue's change signal and the
 * hidden-set signal lead to rebuild(), which picks the job ids to show, reuses or creates JobTile
 * widgets and renders them, while a single job's change redraws just that job's tile. Tiles hold a
 * job id, not a job, and ask the queue again when a click needs current data. They share the
 * section's dependency struct by reference, so the section has to outlive any use of its tiles.
 * Button actions that are coroutines run detached, and what they touch may be gone when they
 * resume.
 */
#include "features/studio/ui/studio_outputs.h"

#include "core/desktop/desktop_utilities.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/domain/conversion_failure.h"
#include "features/conversion/public/domain/conversion_playback_adapter.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollBar>

#include <QCoro/QCoroTask>

namespace app::studio {

using conversion::ConversionJob;
using conversion::ConversionStatus;

namespace {

// Passed to the detached tasks and put in front of the retry warning.
constexpr QLatin1String kOutputsTag{"[Studio]"};

QString outputsText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Changes the WindowText role on a copy of the widget's palette and leaves its other roles as they
// were.
void setOutputsColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// Works on its own copy and swaps characters one for one, so the length stays the same: "a\r\nb"
// becomes "a", two spaces, "b". The two code points are the Unicode line and paragraph separators,
// which would also break a line.
QString outputsOneLine(QString text) {
  for (QChar& c : text)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029)) c = QLatin1Char(' ');
  return text;
}

// The status mark of a tile, painted like the library's dot but larger.
class StatusGlyph final : public QWidget {
 public:
  explicit StatusGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(34, 34); }
  // Stores both values for the next paint; until the first call the mark paints as queued with a
  // default look.
  void set(ConversionStatus status, const StudioLook& look) {
    status_ = status;
    look_ = look;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintStudioStatusMark(painter, QRectF(rect()), status_, look_, 10, 18);
  }

 private:
  ConversionStatus status_ = ConversionStatus::queued;
  StudioLook look_;
};

// The parent owns the returned button. No look is set here, so callers do that themselves.
StudioButton* iconButton(QWidget* parent, const QString& name, std::function<void(QPainter&, const QRectF&, const QColor&)> paint) {
  auto* button = new StudioButton(StudioButton::Kind::icon, parent);
  button->setObjectName(name);
  button->setIconPainter(std::move(paint));
  return button;
}

}  // namespace

// ---- playing an output ----

void playConversionOutput(QWidget* context, const ConversionJob& job, const StudioPlayers& players) {
  // The target is worked out from the job at the moment of the call. A missing output ends here
  // with an error note, before a download entity is built from the job.
  const StudioPlayTarget target = studioPlayTargetFor(job);
  if (target == StudioPlayTarget::missing) {
    controls::AppSnackBar::error(context, outputsText("converter.convertedFileNotFound"));
    return;
  }
  const downloads::DownloadEntity download = conversion::ConversionPlaybackAdapter::toDownloadEntity(job);
  // An empty callback in the players struct counts as "not playable" and gives the warning. The
  // page receives a reference to a local entity, so it has to copy what it wants to keep after it
  // returns.
  const auto open = [&](const std::function<void(QWidget*, const downloads::DownloadEntity&)>& page) {
    if (page) {
      page(context, download);
    } else {
      controls::AppSnackBar::warning(context, outputsText("converter.fileNotPlayable"));
    }
  };
  switch (target) {
    case StudioPlayTarget::video: open(players.video); return;
    case StudioPlayTarget::audio: open(players.audio); return;
    case StudioPlayTarget::image: open(players.image); return;
    // A missing output has already returned above, so in practice this branch serves the targets
    // with no viewer.
    case StudioPlayTarget::notPlayable:
    case StudioPlayTarget::missing: controls::AppSnackBar::warning(context, outputsText("converter.fileNotPlayable")); return;
  }
}

// ---- the log dialog ----

FfmpegLogDialog::FfmpegLogDialog(const QString& inputFilename, std::optional<QString> log, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("studio_ffmpeg_log_dialog"));
  // No log and a log of nothing but whitespace are treated alike: "\n \n" trims to nothing and
  // counts as empty. The trimmed text is used for this test alone; the view and the copy action
  // get the log as it came.
  log_ = log.value_or(QString());
  empty_ = log_.trimmed().isEmpty();
  setWindowTitle(outputsText("converter.ffmpegLog.title"));
  const StudioLook look = StudioLook::current(core::BrandConfig::current().brand());
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 16, 20, 16);
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  auto* title = new QLabel(outputsText("converter.ffmpegLog.title"), this);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(17);
  title->setFont(titleFont);
  auto* file = new QLabel(this);
  file->setObjectName(QStringLiteral("studio_ffmpeg_log_file"));
  const QString shown = outputsOneLine(inputFilename);
  // Cutting in the middle keeps both the start of the name and its extension in view. The limit is
  // a fixed 560 pixels, so the label does not follow later resizes; the tooltip has the full name.
  file->setText(file->fontMetrics().elidedText(shown, Qt::ElideMiddle, 560));
  file->setToolTip(shown);
  setOutputsColour(file, look.muted());
  titles->addWidget(title);
  titles->addWidget(file);
  header->addLayout(titles, 1);
  auto* closeIcon = iconButton(this, QStringLiteral("studio_ffmpeg_log_close_icon"), paintCloseShape);
  closeIcon->setToolTip(outputsText("converter.ffmpegLog.close"));
  closeIcon->setAccessibleName(closeIcon->toolTip());
  closeIcon->setLook(look);
  header->addWidget(closeIcon, 0, Qt::AlignTop);
  root->addLayout(header);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  root->addWidget(line);
  // With an empty log, neither the text view nor the copy button is made, so body() and
  // copyButton() return null and callers have to check for that.
  if (empty_) {
    auto* none = new QLabel(outputsText("converter.ffmpegLog.empty"), this);
    none->setObjectName(QStringLiteral("studio_ffmpeg_log_empty"));
    none->setAlignment(Qt::AlignCenter);
    none->setWordWrap(true);
    none->setMinimumHeight(120);
    root->addWidget(none, 1);
  } else {
    // A plain text view lays out only what shows, so very long logs stay responsive.
    body_ = new QPlainTextEdit(this);
    body_->setObjectName(QStringLiteral("studio_ffmpeg_log_body"));
    body_->setReadOnly(true);
    // Set after setReadOnly(), because that call replaces the interaction flags itself. Keyboard
    // selection lets the log be marked without a mouse.
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines scroll sideways instead of wrapping, so one log line stays one line on screen.
    body_->setLineWrapMode(QPlainTextEdit::NoWrap);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(14);
    body_->setFont(mono);
    body_->setPlainText(log_);
    root->addWidget(body_, 1);
  }
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  if (!empty_) {
    auto* copyButton = new StudioButton(StudioButton::Kind::outlined, this);
    copyButton->setObjectName(QStringLiteral("studio_ffmpeg_log_copy"));
    copyButton->setText(outputsText("converter.ffmpegLog.copy"));
    copyButton->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
      controls::paintGlyph(painter, controls::AppGlyph::copy, box, colour);
    });
    copyButton->setLook(look);
    copy_ = copyButton;
    footer->addWidget(copyButton);
    // A coroutine called from a click has nobody to await it, so it is handed over to run on its
    // own.
    connect(copyButton, &QAbstractButton::clicked, this, [this] { core::runDetached(copy(), kOutputsTag); });
  }
  auto* close = new StudioButton(StudioButton::Kind::filled, this);
  close->setObjectName(QStringLiteral("studio_ffmpeg_log_close"));
  close->setText(outputsText("converter.ffmpegLog.close"));
  close->setLook(look);
  footer->addWidget(close);
  root->addLayout(footer);
  connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(closeIcon, &QAbstractButton::clicked, this, &QDialog::accept);
  // At most 720 wide and 82 % of the window's height, 24 inside its edges.
  const QWidget* host = parent ? parent->window() : nullptr;
  // Without a parent, a window of 800 by 700 is assumed: the width is min(720, 752) = 720 and the
  // height min(574, 652) = 574. The 48 pixel margin decides the height only for low windows: at
  // 200 high, 82 % would be 164, but 152 is used.
  const QSize window = host ? host->size() : QSize(800, 700);
  resize(std::min(720, window.width() - 48), std::min(int(window.height() * 0.82), window.height() - 48));
  setMaximumWidth(720);
}

// Null when the log was empty.
QAbstractButton* FfmpegLogDialog::copyButton() const { return copy_; }

QCoro::Task<void> FfmpegLogDialog::copy() {
  // The dialog may be closed and deleted while the clipboard call is pending, so after the await
  // it is reached through this guarded pointer. Reading a member before checking it would touch
  // freed memory.
  QPointer<FfmpegLogDialog> self(this);
  // The clipboard service logs its own failures; the note follows every copy.
  (void)co_await desktop::ClipboardService::setText(log_);
  // The visibility check covers a dialog that was closed but still exists: it gets no note.
  if (self && self->isVisible()) controls::AppSnackBar::success(self, outputsText("converter.ffmpegLog.copied"));
}

// ---- the batch failure dialog ----

StudioBatchFailureDialog::StudioBatchFailureDialog(int queuedCount, const QList<StudioBatchFailure>& failures, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("studio_batch_failure_dialog"));
  // The number in the title is the count of failures; the files that did get queued have their own
  // line below.
  const QString title = l10n::translate(QStringLiteral("converter.batchErrors"),
                                        {{QStringLiteral("count"), QString::number(failures.size())}});
  setWindowTitle(title);
  setMaximumWidth(560);
  auto* root = new QVBoxLayout(this);
  auto* heading = new QLabel(title, this);
  QFont headingFont = heading->font();
  headingFont.setBold(true);
  headingFont.setPixelSize(17);
  heading->setFont(headingFont);
  root->addWidget(heading);
  // When nothing was queued the line is left out instead of reporting zero.
  if (queuedCount > 0) {
    auto* queued = new QLabel(l10n::plural(QStringLiteral("studio.batch.queued"), queuedCount,
                                           {{QStringLiteral("count"), QString::number(queuedCount)}}),
                              this);
    queued->setObjectName(QStringLiteral("studio_batch_failure_queued"));
    queued->setWordWrap(true);
    root->addWidget(queued);
    root->addSpacing(8);
  }
  auto* list = new QListWidget(this);
  list->setObjectName(QStringLiteral("studio-batch-failures"));
  list->setWordWrap(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  for (const StudioBatchFailure& failure : failures) {
    // Passing the list to the constructor adds the item and hands over its ownership. The file
    // name is flattened first, so the line break put in here is the one that parts name from
    // reason; the tooltip keeps the name unchanged.
    auto* item = new QListWidgetItem(outputsOneLine(failure.filename) + QLatin1Char('\n') + failure.reason, list);
    item->setToolTip(failure.filename);
  }
  const QWidget* host = parent ? parent->window() : nullptr;
  // Half the window's height, up to 360: a window 600 high gives 300, one 900 high gives 360.
  // Without a parent it is 360.
  const int height = std::clamp(host ? host->height() / 2 : 360, 0, 360);
  list->setFixedSize(480, height);
  root->addWidget(list);
  auto* close = new StudioButton(StudioButton::Kind::filled, this);
  close->setObjectName(QStringLiteral("studio_batch_failure_close"));
  close->setText(outputsText("common.close"));
  close->setLook(StudioLook::current(core::BrandConfig::current().brand()));
  root->addWidget(close, 0, Qt::AlignRight);
  connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
  // Keyboard focus starts on the close button instead of the list.
  close->setFocus();
}

// ---- job tiles ----

JobTile::JobTile(const QString& jobId, StudioOutputDependencies& deps, QWidget* parent)
    : QWidget(parent), jobId_(jobId), deps_(deps) {
  // Only the fixed parts are built here. The labels stay empty and there are no action buttons
  // until the first render(), so a new tile has to be rendered before it shows anything useful.
  // The job id in the object name tells the tiles apart.
  setObjectName(QStringLiteral("studio_job_tile_") + jobId);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(12);
  auto* glyph = new StatusGlyph(this);
  glyph_ = glyph;
  row->addWidget(glyph, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("studio_job_tile_name"));
  name_->setMinimumWidth(1);
  // With an ignored width hint a long file name cannot push the tile wider; the label takes what
  // the row leaves and elideName() fits the text to it.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  name_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  QFont nameFont = name_->font();
  nameFont.setWeight(QFont::DemiBold);
  name_->setFont(nameFont);
  subtitle_ = new QLabel(this);
  subtitle_->setObjectName(QStringLiteral("studio_job_tile_subtitle"));
  subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subtitle_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  measured_ = new QLabel(this);
  measured_->setObjectName(QStringLiteral("studio_job_tile_measured"));
  measured_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  measured_->setWordWrap(true);
  measured_->setTextFormat(Qt::PlainText);
  // Stays hidden until render() finds a measured line for the job.
  measured_->hide();
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("studio_job_tile_bar"));
  bar_->setTextVisible(false);
  bar_->setFixedHeight(4);
  text->addWidget(name_);
  text->addWidget(subtitle_);
  text->addWidget(measured_);
  text->addWidget(bar_);
  row->addLayout(text, 1);
  actions_ = new QWidget(this);
  auto* actions = new QHBoxLayout(actions_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(2);
  row->addWidget(actions_);
}

// Sorted by position on screen, not by creation. The row is mirrored in right-to-left layouts, so
// there the button added last comes first. The positions come from the layout, so the order means
// something only after it has run.
QList<QAbstractButton*> JobTile::actionButtons() const {
  QList<QAbstractButton*> buttons;
  for (QAbstractButton* button : actions_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
    if (!button->isHidden()) buttons.append(button);
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
  return buttons;
}

QString JobTile::subtitleText() const { return subtitle_->text(); }

// Tests the label's own hidden state, not whether it is on screen, so the text is also returned
// while the window is not shown.
QString JobTile::measuredText() const { return measured_->isHidden() ? QString() : measured_->text(); }

void JobTile::resizeEvent(QResizeEvent* event) {
  // By now the tile's layout has placed the label at its new width, which is what elideName()
  // measures.
  QWidget::resizeEvent(event);
  elideName();
}

void JobTile::elideName() {
  // Cut from the stored full name, never from the label's current text, so a tile that grows wider
  // gets the lost letters back. The lower bound of 1 covers a label that has no width yet.
  const QString shown = name_->fontMetrics().elidedText(fullName_, Qt::ElideRight, std::max(1, name_->width()));
  name_->setText(shown);
  // The whole name only when the line cuts it.
  name_->setToolTip(shown == fullName_ ? QString() : fullName_);
}

void JobTile::openLog() {
  // The job may have left the queue since the tile was drawn; then no dialog opens.
  const std::optional<ConversionJob> job = deps_.queue ? deps_.queue->job(jobId_) : std::nullopt;
  if (!job) return;
  // Read once, now: the dialog does not follow later lines.
  auto* dialog = new FfmpegLogDialog(job->inputFilename, deps_.jobLog ? deps_.jobLog(jobId_) : std::nullopt, window());
  // The dialog belongs to the window, not the tile, so it stays open if the tile is removed
  // meanwhile. open() returns at once and nobody keeps the pointer, so the dialog deletes itself
  // on closing.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// Brings the whole tile in line with the job. Texts, colours and the bar are set on each call,
// which makes it fit for progress ticks; the action buttons are replaced only when the status
// differs from the one last drawn.
void JobTile::render(const ConversionJob& job, const StudioLook& look) {
  // The member is a plain QWidget because the glyph's class is local to this source file. The
  // constructor puts nothing else there, which is what makes the cast valid.
  static_cast<StatusGlyph*>(glyph_)->set(job.status, look);
  fullName_ = outputsOneLine(job.outputFilename);
  // A file name of Latin letters keeps to the row's reading side, not its own text's side.
  const Qt::Alignment side = Qt::AlignVCenter | Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
  name_->setAlignment(side);
  subtitle_->setAlignment(side);
  elideName();
  setOutputsColour(name_, QColor::fromRgba(look.roles.text));
  const QString dot = QStringLiteral("  \u00B7  ");
  QString subtitle;
  QColor colour = look.muted();
  bool running = false;
  switch (job.status) {
    case ConversionStatus::queued:
    case ConversionStatus::probing:
    case ConversionStatus::converting: {
      running = true;
      // The first part is the state, or the percentage while converting. Speed and remaining time
      // are added only when there is text for them, so a job without either shows no stray dots.
      QStringList parts{job.status == ConversionStatus::queued    ? outputsText("conversionStatus.queued")
                        : job.status == ConversionStatus::probing ? outputsText("studio.job.preparing")
                                                                  : job.progressPercent()};
      if (job.speed && !job.speed->isEmpty()) parts.append(*job.speed);
      const QString eta = conversion::conversionEtaText(job.eta);
      if (!eta.isEmpty()) parts.append(eta);
      subtitle = parts.join(dot);
      break;
    }
    case ConversionStatus::completed: {
      // Input size, arrow, output size; the size change follows when there is a text for it.
      subtitle = job.inputSizeLabel() + QStringLiteral(" \u2192 ") + job.outputSizeLabel();
      const QString change = conversion::conversionSizeChangeText(job);
      if (!change.isEmpty()) subtitle += dot + change;
      colour = QColor::fromRgba(look.roles.success);
      break;
    }
    case ConversionStatus::failed:
      // A missing and an empty error message both fall back to the plain "failed" text.
      subtitle = job.errorMessage && !job.errorMessage->isEmpty()
                     ? l10n::translate(QStringLiteral("studio.job.failedWithReason"),
                                       {{QStringLiteral("reason"), conversion::conversionFailureText(*job.errorMessage)}})
                     : outputsText("conversionStatus.failed");
      colour = QColor::fromRgba(theme::AppColors::status(look.brightness).dangerText);
      break;
    // A paused job is shown like a cancelled one here, and further down it also gets the same
    // single action.
    case ConversionStatus::cancelled:
    case ConversionStatus::paused: subtitle = outputsText("conversionStatus.cancelled"); break;
  }
  subtitle_->setText(subtitle);
  // Asked for on each render, since this text is not part of the job record. When it changes by
  // itself the queue sends no signal for it, which is what OutputSection::refreshJob() is for.
  const std::optional<QString> measured = deps_.loudnessLine ? deps_.loudnessLine(jobId_) : std::nullopt;
  measured_->setVisible(measured.has_value());
  measured_->setText(measured.value_or(QString()));
  setOutputsColour(measured_, look.muted());
  // A failure reason may wrap, but is held to two lines: with a line spacing of 16 the limit is 34
  // pixels. Other states have to lift the limit again, because the same label stays in use when a
  // failed job is retried.
  subtitle_->setWordWrap(job.status == ConversionStatus::failed);
  subtitle_->setMaximumHeight(job.status == ConversionStatus::failed ? subtitle_->fontMetrics().lineSpacing() * 2 + 2 : QWIDGETSIZE_MAX);
  setOutputsColour(subtitle_, colour);
  bar_->setVisible(running);
  // Progress is a fraction, shown in thousandths: 0.5 sets the bar to 500 of 1000. At zero the
  // range 0 to 0 turns the bar into Qt's busy indicator, so a queued or probing job still shows
  // activity.
  if (job.progress > 0) {
    bar_->setRange(0, 1000);
    bar_->setValue(int(job.progress * 1000));
  } else {
    bar_->setRange(0, 0);
  }
  QPalette barPalette = bar_->palette();
  barPalette.setColor(QPalette::Highlight, look.accent());
  barPalette.setColor(QPalette::Base, withAlpha(look.accent(), 0.12));
  bar_->setPalette(barPalette);
  // No status is stored before the first render, so the buttons are built at least once. Code
  // placed below this line does not run on a progress tick.
  if (shownStatus_ == job.status) return;
  // The buttons change with the status only, so a progress tick keeps them (and their focus).
  shownStatus_ = job.status;
  qDeleteAll(actions_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly));
  auto* layout = static_cast<QHBoxLayout*>(actions_->layout());
  const QString id = jobId_;
  // Appends one button to the row, so the order of the calls below is the order of the buttons.
  // The name is a prefix plus the job id, which makes it unique per tile. The tile is the
  // connection's context, so the action cannot run after the tile is gone.
  const auto add = [&](const char* name, const char* tip, bool strong,
                       std::function<void(QPainter&, const QRectF&, const QColor&)> paint, std::function<void()> act) {
    StudioButton* button = iconButton(actions_, QString::fromLatin1(name) + id, std::move(paint));
    button->setToolTip(outputsText(tip));
    button->setAccessibleName(button->toolTip());
    StudioLook tinted = look;
    button->setLook(tinted);
    if (!strong) setOutputsColour(button, look.muted());
    layout->addWidget(button);
    connect(button, &QAbstractButton::clicked, this, std::move(act));
  };
  const auto glyph = [](controls::AppGlyph g) {
    return [g](QPainter& painter, const QRectF& box, const QColor& colour) { controls::paintGlyph(painter, g, box, colour); };
  };
  // The click handlers use this pointer without a null test. They can because the section makes
  // tiles only for jobs the queue lists, so there is a queue whenever there is a tile.
  conversion::ConversionQueueNotifier* queue = deps_.queue;
  // Adds the id to the hidden set and leaves the job in the queue. The set's change signal then
  // makes the section drop the tile.
  const auto dismiss = [this, id] {
    if (deps_.hidden) deps_.hidden->hide(id);
  };
  switch (job.status) {
    case ConversionStatus::queued:
    case ConversionStatus::probing:
    case ConversionStatus::converting:
      add("studio_job_cancel_", "common.cancel", false, paintCloseShape,
          [queue, id] { core::runDetached(queue->cancelJob(id), kOutputsTag); });
      break;
    case ConversionStatus::completed:
      // A split job gets no play button, and neither does a section without a play callback.
      if (!job.config.splitInterval && deps_.play)
        add("studio_job_play_", "studio.job.play", true, glyph(controls::AppGlyph::playCircle), [this, queue, id] {
          // Looks the job up at click time: the job passed to render() is a reference that is no
          // longer valid by then, and its record may have changed.
          const std::optional<ConversionJob> now = queue->job(id);
          if (now && deps_.play) deps_.play(this, *now);
        });
      add("studio_job_folder_", "studio.job.openFolder", false, glyph(controls::AppGlyph::folder),
          [queue, id] { (void)queue->revealOutputFile(id); });
      add("studio_job_log_", "studio.viewLog", false, glyph(controls::AppGlyph::history), [this] { openLog(); });
      add("studio_job_dismiss_", "studio.job.dismiss", false, paintCloseShape, dismiss);
      break;
    case ConversionStatus::failed:
      add("studio_job_retry_", "common.retry", true, glyph(controls::AppGlyph::refresh), [queue, id] {
        // The queue and id are parameters of the coroutine, not captures. Parameters are copied
        // into its frame, while captures would vanish with this temporary lambda once the
        // statement ends and leave the resumed code reading freed memory.
        core::runDetached(
            [](QPointer<conversion::ConversionQueueNotifier> queue, QString id) -> QCoro::Task<void> {
              // The task holds a guarded pointer, so a queue that is already gone ends it quietly.
              // After the await just the id is used.
              if (!queue) co_return;
              if ((co_await queue->retryJob(id)).isFailure())
                core::appLogger.warning(kOutputsTag + QStringLiteral(" retry refused for ") + id);
            }(queue, id),
            kOutputsTag);
      });
      add("studio_job_log_", "studio.viewLog", false, glyph(controls::AppGlyph::history), [this] { openLog(); });
      add("studio_job_dismiss_", "studio.job.dismiss", false, paintCloseShape, dismiss);
      break;
    case ConversionStatus::cancelled:
    case ConversionStatus::paused: add("studio_job_dismiss_", "studio.job.dismiss", false, paintCloseShape, dismiss); break;
  }
}

// ---- the section ----

OutputSection::OutputSection(int maxTiles, StudioOutputDependencies deps, QWidget* parent)
    : QWidget(parent), maxTiles_(maxTiles), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("studio_output_section"));
  auto* root = new QVBoxLayout(this);
  // One pixel is left free around the content for the outline drawn in paintEvent().
  root->setContentsMargins(1, 1, 1, 1);
  root->setSpacing(0);
  panel_ = new QWidget(this);
  tilesLayout_ = new QVBoxLayout(panel_);
  tilesLayout_->setContentsMargins(0, 4, 0, 4);
  tilesLayout_->setSpacing(0);
  root->addWidget(panel_);
  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("studio_output_empty"));
  auto* emptyRow = new QHBoxLayout(empty_);
  emptyRow->setContentsMargins(16, 14, 16, 14);
  auto* emptyText = new QVBoxLayout;
  emptyTitle_ = new QLabel(empty_);
  QFont titleFont = emptyTitle_->font();
  titleFont.setWeight(QFont::DemiBold);
  emptyTitle_->setFont(titleFont);
  emptyBody_ = new QLabel(empty_);
  emptyBody_->setWordWrap(true);
  emptyText->addWidget(emptyTitle_);
  emptyText->addWidget(emptyBody_);
  emptyRow->addLayout(emptyText, 1);
  root->addWidget(empty_);
  link_ = new StudioButton(StudioButton::Kind::text, this);
  link_->setObjectName(QStringLiteral("studio_output_library_link"));
  root->addWidget(link_);
  connect(link_, &QAbstractButton::clicked, this, [this] {
    if (deps_.openLibrary) deps_.openLibrary();
  });
  if (deps_.queue) {
    // The first signal may mean other jobs or another order, so it goes through the full rebuild.
    // The second concerns one job and redraws its tile alone, which keeps frequent progress
    // updates cheap.
    connect(deps_.queue, &conversion::ConversionQueueNotifier::changed, this, &OutputSection::rebuild);
    connect(deps_.queue, &conversion::ConversionQueueNotifier::jobChanged, this, &OutputSection::onJobChanged);
  }
  if (deps_.hidden) connect(deps_.hidden, &StudioRecentHiddenNotifier::changed, this, &OutputSection::rebuild);
  // The look has to be in place before the first rebuild(), which renders the tiles with it.
  look_ = StudioLook::current(core::BrandConfig::current().brand());
  rebuild();
}

void OutputSection::setLook(const StudioLook& look) {
  look_ = look;
  link_->setLook(look);
  setOutputsColour(emptyTitle_, QColor::fromRgba(look.roles.text));
  setOutputsColour(emptyBody_, look.muted());
  shownIds_.clear();
  rebuild();
  update();
}

void OutputSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    shownIds_.clear();
    rebuild();
  }
}

void OutputSection::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset puts the outline on pixel centres, so it stays sharp with antialiasing: a
  // 300 by 200 widget gives a rectangle from 0.5, 0.5 to 299.5, 199.5.
  paintPanelDecoration(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look_);
}

// Read from the layout, so the tiles come in display order; the separator lines between them fail
// the cast and are skipped.
QList<JobTile*> OutputSection::tiles() const {
  QList<JobTile*> list;
  for (int i = 0; i < tilesLayout_->count(); ++i)
    if (auto* tile = qobject_cast<JobTile*>(tilesLayout_->itemAt(i)->widget())) list.append(tile);
  return list;
}

QAbstractButton* OutputSection::libraryLink() const { return link_; }

// Brings the section in line with the queue and the hidden set. It can be called at any time: when
// the ids to show are unchanged the widgets stay in place and only their content is refreshed.
void OutputSection::rebuild() {
  // Gives the reference below something to bind to when there is no queue.
  const QList<ConversionJob> none;
  const QList<ConversionJob>& jobs = deps_.queue ? deps_.queue->jobs() : none;
  emptyTitle_->setText(outputsText("studio.recent.emptyTitle"));
  emptyBody_->setText(outputsText("studio.recent.emptyBody"));
  // Depends on the queue's jobs, not on the visible tiles. If all jobs are hidden, the empty text
  // stays away and the library link remains.
  const bool empty = jobs.isEmpty();
  empty_->setVisible(empty);
  panel_->setVisible(!empty);
  link_->setVisible(!empty);
  const StudioRecentTiles wanted = studioRecentTiles(jobs, deps_.hidden ? deps_.hidden->state() : QSet<QString>{}, maxTiles_);
  // The link names the total when the rules ask for "see all"; otherwise it just offers to open
  // the library.
  link_->setText(wanted.seeAll ? l10n::translate(QStringLiteral("studio.recent.seeAll"),
                                                 {{QStringLiteral("count"), QString::number(wanted.total)}})
                               : outputsText("studio.recent.openLibrary"));
  link_->setAccessibleName(link_->text());
  // The comparison includes the order. Going from a, b, c to d, a, b creates a tile for d, moves
  // those of a and b, and deletes that of c.
  if (wanted.ids != shownIds_) {
    // Tiles that stay keep their widgets (and focus); the others come and go.
    QHash<QString, JobTile*> kept;
    for (JobTile* tile : tiles()) kept.insert(tile->jobId(), tile);
    // takeAt() hands over the layout item, not the widget in it. Deleting the item leaves a tile
    // alive for reuse, while a separator has to be removed separately because new ones are made
    // below.
    while (QLayoutItem* item = tilesLayout_->takeAt(0)) {
      if (item->widget() && !qobject_cast<JobTile*>(item->widget())) item->widget()->deleteLater();
      delete item;
    }
    for (int i = 0; i < wanted.ids.size(); ++i) {
      // Lines go between tiles only, so three tiles get two lines.
      if (i > 0) {
        auto* line = new QFrame(panel_);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        tilesLayout_->addWidget(line);
      }
      // Taking the tile out of the map marks it as used; whatever is left there after the loop
      // belongs to jobs no longer shown.
      JobTile* tile = kept.take(wanted.ids[i]);
      if (!tile) tile = new JobTile(wanted.ids[i], deps_, panel_);
      tilesLayout_->addWidget(tile);
    }
    qDeleteAll(kept);
    shownIds_ = wanted.ids;
  }
  // Runs even when the ids did not change, and gives new tiles their first content. Without a
  // queue there are no ids and so no tiles, which is why the pointer needs no test here. A job the
  // queue no longer knows leaves its tile as it was.
  for (JobTile* tile : tiles())
    if (const std::optional<ConversionJob> job = deps_.queue->job(tile->jobId())) tile->render(*job, look_);
}

void OutputSection::refreshJob(const QString& jobId) { onJobChanged(jobId); }

void OutputSection::onJobChanged(const QString& id) {
  // Changes to jobs beyond the tile limit or hidden ones end here. An id in the list also implies
  // that there is a queue, which the lookup below relies on.
  if (!shownIds_.contains(id)) return;
  for (JobTile* tile : tiles()) {
    if (tile->jobId() != id) continue;
    if (const std::optional<ConversionJob> job = deps_.queue->job(id)) tile->render(*job, look_);
  }
}

}  // namespace app::studio
