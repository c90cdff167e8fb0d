/*
 * Drives a trim export through four states: idle, exporting, completed and error. startExport()
 * launches the use case as a detached coroutine, and its progress items come back through
 * onItem(), which updates the state and calls refresh(), where the state is turned into the
 * visible page and buttons. An error can go back to idle through retry(), while a cancelled item
 * closes the dialog. A shared closed flag, held by both the dialog and the running export, keeps
 * late items away from a dialog that is finished or gone.
 */
#include "features/player/ui/trim_export_dialog.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/domain/trim_video_use_case.h"
#include "features/player/domain/video_controls_rules.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::player {

namespace {

// Takes a pointer to member so that callers name a role and its value is looked up in the current
// palette at the call; fromRgba keeps the alpha that QColor's QRgb constructor would drop.
QColor trimRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
// HexArgb writes #AARRGGBB, so translucent colours keep their alpha inside the stylesheet.
QString trimHex(const QColor& c) { return c.name(QColor::HexArgb); }
QString trimText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

}  // namespace

// Builds the widgets of all four pages up front and later only shows or hides them. The download
// is taken by value, so the dialog keeps its own copy for the whole export. The order at the end
// matters: setMode(), retranslate() and refresh() dereference widgets created above them.
TrimExportDialog::TrimExportDialog(downloads::DownloadEntity download, Micros start, Micros end, Dependencies dependencies,
                                   QWidget* parent)
    : QDialog(parent),
      download_(std::move(download)),
      start_(start),
      end_(end),
      deps_(std::move(dependencies)),
      closed_(std::make_shared<bool>(false)) {
  setObjectName(QStringLiteral("trim_export_dialog"));
  setModal(true);
  setMaximumWidth(460);
  // Caps the height at 86% of the parent's top-level window, so a 1000 px high window allows 860
  // px. Without a parent there is no height limit.
  if (parent) setMaximumHeight(int(parent->window()->height() * 0.86));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(14);

  auto* titleRow = new QHBoxLayout;
  auto* mark = new QLabel(this);
  // The pixmap is rendered for the device pixel ratio, so that it stays sharp on a high-density
  // screen.
  mark->setPixmap(videoIconPixmap(VideoIcon::scissors, trimRole(&theme::AppSemanticColors::brandAccent), 20, devicePixelRatioF()));
  titleRow->addWidget(mark);
  header_.title = new QLabel(this);
  header_.title->setObjectName(QStringLiteral("trim_title"));
  titleRow->addWidget(header_.title, 1);
  header_.closeIcon = new QToolButton(this);
  header_.closeIcon->setObjectName(QStringLiteral("trim_close_icon"));
  header_.closeIcon->setAutoRaise(true);
  header_.closeIcon->setIcon(videoIcon(VideoIcon::close, trimRole(&theme::AppSemanticColors::textSecondary), 18));
  connect(header_.closeIcon, &QToolButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(header_.closeIcon);
  column->addLayout(titleRow);

  auto* times = new QHBoxLayout;
  // The labels are passed as references to pointers, because the lambda creates them and stores
  // them straight into header_ for retranslate() to fill. The value text is set once, since the
  // marked range does not change while the dialog lives.
  const auto stacked = [this](QLabel*& label, QLabel*& value, const QString& text) {
    auto* box = new QVBoxLayout;
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("trim_time_label"));
    value = new QLabel(text, this);
    value->setObjectName(QStringLiteral("trim_time_value"));
    box->addWidget(label);
    box->addWidget(value);
    return box;
  };
  times->addLayout(stacked(header_.fromLabel, header_.fromValue, trimClockText(start_)));
  auto* arrow = new QLabel(this);
  arrow->setPixmap(videoIconPixmap(VideoIcon::arrowForward, trimRole(&theme::AppSemanticColors::textSecondary), 18, devicePixelRatioF()));
  times->addWidget(arrow);
  times->addLayout(stacked(header_.toLabel, header_.toValue, trimClockText(end_)));
  times->addStretch(1);
  // Shows the length of the range, not its end: a range from 10 s to 25 s gives 15 s.
  header_.lengthBadge = new QLabel(trimClockText(end_ - start_), this);
  header_.lengthBadge->setObjectName(QStringLiteral("trim_length_badge"));
  times->addWidget(header_.lengthBadge);
  column->addLayout(times);

  // The pages must be added in the order of DialogState (idle, exporting, completed, error),
  // because refresh() uses the state's number as the page index. A new state needs its page at the
  // same position.
  pages_.stack = new QStackedWidget(this);
  // idle
  auto* idle = new QWidget(pages_.stack);
  auto* idleColumn = new QVBoxLayout(idle);
  idleColumn->setContentsMargins(0, 0, 0, 0);
  pages_.modeHeading = new QLabel(idle);
  pages_.modeHeading->setObjectName(QStringLiteral("trim_mode_heading"));
  idleColumn->addWidget(pages_.modeHeading);
  const auto card = [this, idle](TrimMode mode, VideoIcon icon) {
    auto* button = new QPushButton(idle);
    button->setObjectName(mode == TrimMode::fast ? QStringLiteral("trim_fast_card") : QStringLiteral("trim_precise_card"));
    button->setCheckable(true);
    // Auto-exclusive buttons under the same parent act as a radio group: clicking one card
    // unchecks the other, and clicking the checked card leaves it checked.
    button->setAutoExclusive(true);
    button->setIcon(videoIcon(icon, trimRole(&theme::AppSemanticColors::brandAccent), 22));
    button->setIconSize(QSize(22, 22));
    button->setMinimumHeight(56);
    connect(button, &QPushButton::clicked, this, [this, mode] { setMode(mode); });
    return button;
  };
  pages_.fastCard = card(TrimMode::fast, VideoIcon::lightning);
  pages_.preciseCard = card(TrimMode::precise, VideoIcon::highQuality);
  idleColumn->addWidget(pages_.fastCard);
  idleColumn->addWidget(pages_.preciseCard);
  auto* outputRow = new QHBoxLayout;
  auto* outputIcon = new QLabel(idle);
  outputIcon->setPixmap(videoIconPixmap(VideoIcon::output, trimRole(&theme::AppSemanticColors::textSecondary), 16, devicePixelRatioF()));
  outputRow->addWidget(outputIcon);
  // previewName() reads only download_, which the initializer list has already set, so the line
  // needs no later update.
  pages_.outputLine = new QLabel(previewName(), idle);
  pages_.outputLine->setObjectName(QStringLiteral("trim_output_line"));
  outputRow->addWidget(pages_.outputLine, 1);
  idleColumn->addLayout(outputRow);
  pages_.stack->addWidget(idle);
  // exporting
  auto* exporting = new QWidget(pages_.stack);
  auto* exportColumn = new QVBoxLayout(exporting);
  exportColumn->setContentsMargins(0, 0, 0, 0);
  pages_.progressBar = new QProgressBar(exporting);
  pages_.progressBar->setObjectName(QStringLiteral("trim_progress"));
  // A thousand steps let the bar move more finely than whole percents; refresh() scales the 0 to 1
  // progress to this range.
  pages_.progressBar->setRange(0, 1000);
  pages_.progressBar->setTextVisible(false);
  pages_.progressBar->setFixedHeight(6);
  exportColumn->addWidget(pages_.progressBar);
  auto* progressRow = new QHBoxLayout;
  pages_.processing = new QLabel(exporting);
  pages_.percent = new QLabel(exporting);
  pages_.percent->setObjectName(QStringLiteral("trim_percent"));
  progressRow->addWidget(pages_.processing, 1);
  progressRow->addWidget(pages_.percent);
  exportColumn->addLayout(progressRow);
  pages_.stack->addWidget(exporting);
  // completed
  auto* completed = new QWidget(pages_.stack);
  completed->setObjectName(QStringLiteral("trim_completed_box"));
  auto* completedColumn = new QVBoxLayout(completed);
  pages_.completedText = new QLabel(completed);
  pages_.completedText->setObjectName(QStringLiteral("trim_completed_text"));
  pages_.completedName = new QLabel(completed);
  pages_.completedName->setObjectName(QStringLiteral("trim_completed_name"));
  completedColumn->addWidget(pages_.completedText);
  completedColumn->addWidget(pages_.completedName);
  pages_.stack->addWidget(completed);
  // error
  auto* failed = new QWidget(pages_.stack);
  failed->setObjectName(QStringLiteral("trim_error_box"));
  auto* failedColumn = new QVBoxLayout(failed);
  pages_.failedText = new QLabel(failed);
  pages_.failedText->setObjectName(QStringLiteral("trim_failed_text"));
  failedColumn->addWidget(pages_.failedText);
  pages_.stack->addWidget(failed);
  column->addWidget(pages_.stack);

  auto* actions = new QHBoxLayout;
  // The leading stretch pushes the buttons to the trailing side. They all sit in one row in
  // creation order, and refresh() shows the ones that suit the state.
  actions->addStretch(1);
  const auto button = [this, actions](const char* name) {
    auto* b = new QPushButton(this);
    // These object names are also selectors in the stylesheet below, so renaming a button here
    // drops its styling unless the selector follows.
    b->setObjectName(QLatin1String(name));
    actions->addWidget(b);
    return b;
  };
  actions_.cancel = button("trim_cancel");
  actions_.reveal = button("trim_reveal");
  actions_.close = button("trim_close");
  actions_.retry = button("trim_retry");
  actions_.done = button("trim_done");
  actions_.exportButton = button("trim_export");
  actions_.exportButton->setIcon(videoIcon(VideoIcon::scissors, trimRole(&theme::AppSemanticColors::onAction), 16));
  // One button has two jobs: during an export it asks the use case to stop and leaves the dialog
  // open, and otherwise it closes the dialog at once.
  connect(actions_.cancel, &QPushButton::clicked, this, [this] {
    if (state_ == DialogState::exporting)
      cancelExport();
    else
      reject();
  });
  connect(actions_.exportButton, &QPushButton::clicked, this, &TrimExportDialog::startExport);
  // Needs both a finished file and a callback; with either missing the click does nothing.
  connect(actions_.reveal, &QPushButton::clicked, this, [this] {
    if (outputPath_ && deps_.reveal) deps_.reveal(*outputPath_);
  });
  connect(actions_.done, &QPushButton::clicked, this, &QDialog::accept);
  connect(actions_.close, &QPushButton::clicked, this, &QDialog::reject);
  connect(actions_.retry, &QPushButton::clicked, this, &TrimExportDialog::retry);
  column->addLayout(actions);

  const QColor accent = trimRole(&theme::AppSemanticColors::brandAccent);
  // The placeholders are filled in argument order: %1 accent, %2 the accent at alpha 36 of 255, %3
  // secondary text, %4 border, %5 action, %6 and %7 the lightened success and error colours, %8
  // the text on action buttons. A new colour must be added at the end or the numbers shift.
  setStyleSheet(QStringLiteral("#trim_title { font-size: 16px; font-weight: 700; }"
                               "#trim_time_label { color: %3; font-size: 11px; }"
                               "#trim_time_value { font-family: monospace; font-size: 15px; font-weight: 600; }"
                               "#trim_length_badge { color: %1; background: %2; border-radius: 10px; padding: 3px 10px;"
                               " font-family: monospace; font-weight: 700; }"
                               "#trim_mode_heading { font-weight: 600; }"
                               "QPushButton#trim_fast_card, QPushButton#trim_precise_card { text-align: left; padding: 8px 12px;"
                               " border: 1px solid %4; border-radius: 10px; }"
                               "QPushButton#trim_fast_card:checked, QPushButton#trim_precise_card:checked { border: 2px solid %5; }"
                               "#trim_completed_box { background: %6; border-radius: 10px; }"
                               "#trim_error_box { background: %7; border-radius: 10px; }"
                               "QPushButton#trim_export, QPushButton#trim_done { background: %5; color: %8; border: none;"
                               " border-radius: 8px; padding: 7px 16px; font-weight: 600; }"
                               "QProgressBar#trim_progress { border: none; background: %4; border-radius: 3px; }"
                               "QProgressBar#trim_progress::chunk { background: %1; border-radius: 3px; }")
                    .arg(trimHex(accent), trimHex(QColor(accent.red(), accent.green(), accent.blue(), 36)),
                         trimHex(trimRole(&theme::AppSemanticColors::textSecondary)), trimHex(trimRole(&theme::AppSemanticColors::border)),
                         trimHex(trimRole(&theme::AppSemanticColors::action)),
                         trimHex(QColor::fromRgba(theme::AppColors::roles().success).lighter(170)),
                         trimHex(QColor::fromRgba(theme::AppColors::roles().error).lighter(180)),
                         trimHex(trimRole(&theme::AppSemanticColors::onAction))));
  setMode(TrimMode::fast);
  retranslate();
  refresh();
}

// Setting the shared flag before the members and the QWidget base are torn down makes the export's
// callback drop whatever arrives from here on.
TrimExportDialog::~TrimExportDialog() { *closed_ = true; }

// exec() runs a nested event loop, so the dialog can live on the stack while progress items are
// still delivered; the caller resumes only after it closes.
void TrimExportDialog::show(QWidget* parent, const downloads::DownloadEntity& download, Micros start, Micros end,
                            Dependencies dependencies) {
  TrimExportDialog dialog(download, start, end, std::move(dependencies), parent);
  dialog.exec();
}

// Cuts the extension off the end by its length and puts it back after the suffix: "clip.mp4" with
// the extension ".mp4" becomes "clip (trimmed).mp4". With an empty extension the suffix simply
// goes at the end.
QString TrimExportDialog::previewName() const {
  const QString extension = download_.fileExtension();
  const QString base = extension.isEmpty() ? download_.filename : download_.filename.left(download_.filename.size() - extension.size());
  return base + QStringLiteral(" (trimmed)") + extension;
}

// Rounds down, so 0.999 shows 99% and 100% does not appear early. The tiny addend makes up for
// binary fractions: 0.29 * 100 comes out just below 29 and would otherwise show 28%. Values
// outside 0 to 1 are clamped first.
QString TrimExportDialog::percentText(double fraction) {
  return QString::number(qint64(std::floor(std::clamp(fraction, 0.0, 1.0) * 100 + 1e-9))) + QLatin1Char('%');
}

void TrimExportDialog::setMode(TrimMode mode) {
  mode_ = mode;
  // Qt refuses to uncheck the checked button of an exclusive group. When switching from fast to
  // precise this call therefore has no effect, and checking the precise card on the next line is
  // what unchecks this one.
  pages_.fastCard->setChecked(mode == TrimMode::fast);
  pages_.preciseCard->setChecked(mode == TrimMode::precise);
}

void TrimExportDialog::startExport() {
  // Only idle may start an export, so a second call during a run is ignored, and after an error
  // retry() has to come first.
  if (state_ != DialogState::idle || !deps_.trim) return;
  // The state is set before the launch because a QCoro task runs at once up to its first
  // suspension: an item may reach onItem() before this method returns, and setting the state
  // afterwards would overwrite its result.
  state_ = DialogState::exporting;
  progress_ = 0;
  processed_ = Micros{0};
  refresh();
  // The callback gets its own reference to the flag, which stays readable after the dialog is
  // destroyed.
  std::shared_ptr<bool> closed = closed_;
  QPointer<TrimExportDialog> self(this);
  std::shared_ptr<TrimVideoUseCase> trim = deps_.trim;
  // The use case is held until its last item.
  core::runDetached(
      [](std::shared_ptr<TrimVideoUseCase> useCase, downloads::DownloadEntity download, Micros start, Micros end,
         TrimMode mode, std::function<void(const TrimProgress&)> onItem) -> QCoro::Task<void> {
        // The coroutine lambda captures nothing and takes its data as by-value parameters, which
        // are kept in the coroutine frame. Captures would live in the temporary lambda object and
        // be gone at the end of this statement, while the export is still running.
        co_await useCase->call(std::move(download), start, end, mode, std::move(onItem));
      }(trim, download_, start_, end_, mode_,
        [self, closed](const TrimProgress& item) {
          // The flag covers a cancelled run and a dialog under destruction; the QPointer turns
          // null once the QObject is gone. The flag is tested first and does not touch the dialog.
          if (*closed || !self) return;
          self->onItem(item);
        }),
      QStringLiteral("[Trim]"));
}

// Turns one progress item into dialog state. Every branch that changes something visible falls
// through to refresh(); the others return early.
void TrimExportDialog::onItem(const TrimProgress& item) {
  switch (item.status) {
    // startExport() has already switched to the exporting page, so there is nothing to update.
    case TrimStatus::starting: return;
    case TrimStatus::processing:
      progress_ = item.progress;
      processed_ = item.processedTime;
      break;
    case TrimStatus::completed:
      state_ = DialogState::completed;
      // The path is optional: without one, refresh() hides the file name and the reveal button but
      // still shows the completed page.
      outputPath_ = item.outputPath;
      progress_ = 1.0;
      break;
    case TrimStatus::error:
      // The detailed message goes to the log only; the error page shows a translated general text.
      core::appLogger.warning(QStringLiteral("Trim export failed: ") + item.errorMessage.value_or(QString()));
      state_ = DialogState::error;
      break;
    // The flag goes up before the dialog closes, so any item that follows the cancellation is
    // dropped. No refresh is needed, as the dialog is on its way out.
    case TrimStatus::cancelled:
      *closed_ = true;
      reject();
      return;
  }
  refresh();
}

// Only passes the request on. The dialog stays on the exporting page until the use case reports
// back through onItem().
void TrimExportDialog::cancelExport() {
  if (deps_.trim) deps_.trim->cancel();
}

// Returns to the idle page instead of restarting, so the mode can be changed before the next
// export; startExport() resets the progress.
void TrimExportDialog::retry() {
  if (state_ != DialogState::error) return;
  state_ = DialogState::idle;
  refresh();
}

// Derives everything visible from state_, progress_, processed_ and outputPath_, so it can be
// called again at any time. Code that changes one of these must call it afterwards.
void TrimExportDialog::refresh() {
  pages_.stack->setCurrentIndex(int(state_));
  // The icon leads straight to reject(), so it is hidden while an export runs.
  header_.closeIcon->setVisible(state_ != DialogState::exporting);
  actions_.cancel->setVisible(state_ == DialogState::idle || state_ == DialogState::exporting);
  actions_.exportButton->setVisible(state_ == DialogState::idle);
  actions_.reveal->setVisible(state_ == DialogState::completed && outputPath_.has_value());
  actions_.done->setVisible(state_ == DialogState::completed);
  actions_.close->setVisible(state_ == DialogState::error);
  actions_.retry->setVisible(state_ == DialogState::error);
  // The bar rounds to the nearest step while the text rounds down: 0.9996 fills the bar to 1000
  // but still reads 99%.
  pages_.progressBar->setValue(int(std::lround(progress_ * 1000)));
  pages_.processing->setText(l10n::translate(QStringLiteral("player.trim.processing"),
                                             {{QStringLiteral("processed"), trimClockText(processed_)},
                                              {QStringLiteral("total"), trimClockText(end_ - start_)}}));
  pages_.percent->setText(percentText(progress_));
  pages_.completedName->setVisible(outputPath_.has_value());
  if (outputPath_) pages_.completedName->setText(QFileInfo(*outputPath_).fileName());
}

void TrimExportDialog::retranslate() {
  header_.title->setText(trimText("player.trimVideo"));
  setWindowTitle(header_.title->text());
  header_.closeIcon->setToolTip(trimText("common.close"));
  header_.closeIcon->setAccessibleName(header_.closeIcon->toolTip());
  header_.fromLabel->setText(trimText("player.trim.from"));
  header_.toLabel->setText(trimText("player.trim.to"));
  pages_.modeHeading->setText(trimText("player.trim.mode"));
  pages_.fastCard->setText(trimText("player.trim.fastTitle") + QLatin1Char('\n') +
                           trimText("player.trim.fastSubtitle"));
  pages_.preciseCard->setText(trimText("player.trim.preciseTitle") + QLatin1Char('\n') +
                              trimText("player.trim.preciseSubtitle"));
  pages_.completedText->setText(trimText("player.trim.completed"));
  pages_.failedText->setText(trimText("player.trim.failed"));
  actions_.cancel->setText(trimText("common.cancel"));
  actions_.exportButton->setText(trimText("player.trimExport"));
  actions_.reveal->setText(trimText("player.trim.showInFinder"));
  actions_.done->setText(trimText("player.done"));
  actions_.close->setText(trimText("player.close"));
  actions_.retry->setText(trimText("common.retry"));
  // The processing line mixes translated text with the current times and is built in refresh(), so
  // a language change has to run that too.
  refresh();
}

void TrimExportDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The export button is the last widget created among those retranslate() uses, so once it exists
  // the others do too.
  if (!actions_.exportButton) return;  // still being built
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void TrimExportDialog::keyPressEvent(QKeyEvent* event) {
  // Escape does not leave a running export behind.
  if (event->key() == Qt::Key_Escape && state_ == DialogState::exporting) {
    // Accepting the key here keeps it from QDialog, whose default handling of Escape rejects the
    // dialog.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Covers closing through the window frame or close(): ignoring the event keeps the dialog open
// until the export ends or is cancelled.
void TrimExportDialog::closeEvent(QCloseEvent* event) {
  if (state_ == DialogState::exporting) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace app::player
