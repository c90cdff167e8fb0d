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

QColor trimRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
QString trimHex(const QColor& c) { return c.name(QColor::HexArgb); }
QString trimText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

}  // namespace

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
  if (parent) setMaximumHeight(int(parent->window()->height() * 0.86));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(14);

  auto* titleRow = new QHBoxLayout;
  auto* mark = new QLabel(this);
  mark->setPixmap(videoIconPixmap(VideoIcon::scissors, trimRole(&theme::AppSemanticColors::brandAccent), 20, devicePixelRatioF()));
  titleRow->addWidget(mark);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("trim_title"));
  titleRow->addWidget(title_, 1);
  closeIcon_ = new QToolButton(this);
  closeIcon_->setObjectName(QStringLiteral("trim_close_icon"));
  closeIcon_->setAutoRaise(true);
  closeIcon_->setIcon(videoIcon(VideoIcon::close, trimRole(&theme::AppSemanticColors::textSecondary), 18));
  connect(closeIcon_, &QToolButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(closeIcon_);
  column->addLayout(titleRow);

  auto* times = new QHBoxLayout;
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
  times->addLayout(stacked(fromLabel_, fromValue_, trimClockText(start_)));
  auto* arrow = new QLabel(this);
  arrow->setPixmap(videoIconPixmap(VideoIcon::arrowForward, trimRole(&theme::AppSemanticColors::textSecondary), 18, devicePixelRatioF()));
  times->addWidget(arrow);
  times->addLayout(stacked(toLabel_, toValue_, trimClockText(end_)));
  times->addStretch(1);
  lengthBadge_ = new QLabel(trimClockText(end_ - start_), this);
  lengthBadge_->setObjectName(QStringLiteral("trim_length_badge"));
  times->addWidget(lengthBadge_);
  column->addLayout(times);

  body_ = new QStackedWidget(this);
  // idle
  auto* idle = new QWidget(body_);
  auto* idleColumn = new QVBoxLayout(idle);
  idleColumn->setContentsMargins(0, 0, 0, 0);
  modeHeading_ = new QLabel(idle);
  modeHeading_->setObjectName(QStringLiteral("trim_mode_heading"));
  idleColumn->addWidget(modeHeading_);
  const auto card = [this, idle](TrimMode mode, VideoIcon icon) {
    auto* button = new QPushButton(idle);
    button->setObjectName(mode == TrimMode::fast ? QStringLiteral("trim_fast_card") : QStringLiteral("trim_precise_card"));
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setIcon(videoIcon(icon, trimRole(&theme::AppSemanticColors::brandAccent), 22));
    button->setIconSize(QSize(22, 22));
    button->setMinimumHeight(56);
    connect(button, &QPushButton::clicked, this, [this, mode] { setMode(mode); });
    return button;
  };
  fastCard_ = card(TrimMode::fast, VideoIcon::lightning);
  preciseCard_ = card(TrimMode::precise, VideoIcon::highQuality);
  idleColumn->addWidget(fastCard_);
  idleColumn->addWidget(preciseCard_);
  auto* outputRow = new QHBoxLayout;
  auto* outputIcon = new QLabel(idle);
  outputIcon->setPixmap(videoIconPixmap(VideoIcon::output, trimRole(&theme::AppSemanticColors::textSecondary), 16, devicePixelRatioF()));
  outputRow->addWidget(outputIcon);
  outputLine_ = new QLabel(previewName(), idle);
  outputLine_->setObjectName(QStringLiteral("trim_output_line"));
  outputRow->addWidget(outputLine_, 1);
  idleColumn->addLayout(outputRow);
  body_->addWidget(idle);
  // exporting
  auto* exporting = new QWidget(body_);
  auto* exportColumn = new QVBoxLayout(exporting);
  exportColumn->setContentsMargins(0, 0, 0, 0);
  progressBar_ = new QProgressBar(exporting);
  progressBar_->setObjectName(QStringLiteral("trim_progress"));
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(6);
  exportColumn->addWidget(progressBar_);
  auto* progressRow = new QHBoxLayout;
  processing_ = new QLabel(exporting);
  percent_ = new QLabel(exporting);
  percent_->setObjectName(QStringLiteral("trim_percent"));
  progressRow->addWidget(processing_, 1);
  progressRow->addWidget(percent_);
  exportColumn->addLayout(progressRow);
  body_->addWidget(exporting);
  // completed
  auto* completed = new QWidget(body_);
  completed->setObjectName(QStringLiteral("trim_completed_box"));
  auto* completedColumn = new QVBoxLayout(completed);
  completedText_ = new QLabel(completed);
  completedText_->setObjectName(QStringLiteral("trim_completed_text"));
  completedName_ = new QLabel(completed);
  completedName_->setObjectName(QStringLiteral("trim_completed_name"));
  completedColumn->addWidget(completedText_);
  completedColumn->addWidget(completedName_);
  body_->addWidget(completed);
  // error
  auto* failed = new QWidget(body_);
  failed->setObjectName(QStringLiteral("trim_error_box"));
  auto* failedColumn = new QVBoxLayout(failed);
  failedText_ = new QLabel(failed);
  failedText_->setObjectName(QStringLiteral("trim_failed_text"));
  failedColumn->addWidget(failedText_);
  body_->addWidget(failed);
  column->addWidget(body_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  const auto button = [this, actions](const char* name) {
    auto* b = new QPushButton(this);
    b->setObjectName(QLatin1String(name));
    actions->addWidget(b);
    return b;
  };
  cancel_ = button("trim_cancel");
  reveal_ = button("trim_reveal");
  closeButton_ = button("trim_close");
  retry_ = button("trim_retry");
  done_ = button("trim_done");
  export_ = button("trim_export");
  export_->setIcon(videoIcon(VideoIcon::scissors, trimRole(&theme::AppSemanticColors::onAction), 16));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (state_ == DialogState::exporting) cancelExport();
    else reject();
  });
  connect(export_, &QPushButton::clicked, this, &TrimExportDialog::startExport);
  connect(reveal_, &QPushButton::clicked, this, [this] {
    if (outputPath_ && deps_.reveal) deps_.reveal(*outputPath_);
  });
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(retry_, &QPushButton::clicked, this, &TrimExportDialog::retry);
  column->addLayout(actions);

  const QColor accent = trimRole(&theme::AppSemanticColors::brandAccent);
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

TrimExportDialog::~TrimExportDialog() { *closed_ = true; }

void TrimExportDialog::show(QWidget* parent, const downloads::DownloadEntity& download, Micros start, Micros end,
                            Dependencies dependencies) {
  TrimExportDialog dialog(download, start, end, std::move(dependencies), parent);
  dialog.exec();
}

QString TrimExportDialog::previewName() const {
  const QString extension = download_.fileExtension();
  const QString base = extension.isEmpty() ? download_.filename : download_.filename.left(download_.filename.size() - extension.size());
  return base + QStringLiteral(" (trimmed)") + extension;
}

QString TrimExportDialog::percentText(double fraction) {
  return QString::number(qint64(std::floor(std::clamp(fraction, 0.0, 1.0) * 100 + 1e-9))) + QLatin1Char('%');
}

void TrimExportDialog::setMode(TrimMode mode) {
  mode_ = mode;
  fastCard_->setChecked(mode == TrimMode::fast);
  preciseCard_->setChecked(mode == TrimMode::precise);
}

void TrimExportDialog::startExport() {
  if (state_ != DialogState::idle || !deps_.trim) return;
  state_ = DialogState::exporting;
  progress_ = 0;
  processed_ = Micros{0};
  refresh();
  std::shared_ptr<bool> closed = closed_;
  QPointer<TrimExportDialog> self(this);
  std::shared_ptr<TrimVideoUseCase> trim = deps_.trim;
  // The use case is held until its last item.
  core::runDetached(
      [](std::shared_ptr<TrimVideoUseCase> useCase, downloads::DownloadEntity download, Micros start, Micros end,
         TrimMode mode, std::function<void(const TrimProgress&)> onItem) -> QCoro::Task<void> {
        co_await useCase->call(std::move(download), start, end, mode, std::move(onItem));
      }(trim, download_, start_, end_, mode_,
        [self, closed](const TrimProgress& item) {
          if (*closed || !self) return;
          self->onItem(item);
        }),
      QStringLiteral("[Trim]"));
}

void TrimExportDialog::onItem(const TrimProgress& item) {
  switch (item.status) {
    case TrimStatus::starting: return;
    case TrimStatus::processing:
      progress_ = item.progress;
      processed_ = item.processedTime;
      break;
    case TrimStatus::completed:
      state_ = DialogState::completed;
      outputPath_ = item.outputPath;
      progress_ = 1.0;
      break;
    case TrimStatus::error:
      core::appLogger.warning(QStringLiteral("Trim export failed: ") + item.errorMessage.value_or(QString()));
      state_ = DialogState::error;
      break;
    case TrimStatus::cancelled:
      *closed_ = true;
      reject();
      return;
  }
  refresh();
}

void TrimExportDialog::cancelExport() {
  if (deps_.trim) deps_.trim->cancel();
}

void TrimExportDialog::retry() {
  if (state_ != DialogState::error) return;
  state_ = DialogState::idle;
  refresh();
}

void TrimExportDialog::refresh() {
  body_->setCurrentIndex(int(state_));
  closeIcon_->setVisible(state_ != DialogState::exporting);
  cancel_->setVisible(state_ == DialogState::idle || state_ == DialogState::exporting);
  export_->setVisible(state_ == DialogState::idle);
  reveal_->setVisible(state_ == DialogState::completed && outputPath_.has_value());
  done_->setVisible(state_ == DialogState::completed);
  closeButton_->setVisible(state_ == DialogState::error);
  retry_->setVisible(state_ == DialogState::error);
  progressBar_->setValue(int(std::lround(progress_ * 1000)));
  processing_->setText(l10n::translate(QStringLiteral("player.trim.processing"),
                                       {{QStringLiteral("processed"), trimClockText(processed_)},
                                        {QStringLiteral("total"), trimClockText(end_ - start_)}}));
  percent_->setText(percentText(progress_));
  completedName_->setVisible(outputPath_.has_value());
  if (outputPath_) completedName_->setText(QFileInfo(*outputPath_).fileName());
}

void TrimExportDialog::retranslate() {
  title_->setText(trimText("player.trimVideo"));
  setWindowTitle(title_->text());
  closeIcon_->setToolTip(trimText("common.close"));
  closeIcon_->setAccessibleName(closeIcon_->toolTip());
  fromLabel_->setText(trimText("player.trim.from"));
  toLabel_->setText(trimText("player.trim.to"));
  modeHeading_->setText(trimText("player.trim.mode"));
  fastCard_->setText(trimText("player.trim.fastTitle") + QLatin1Char('\n') + trimText("player.trim.fastSubtitle"));
  preciseCard_->setText(trimText("player.trim.preciseTitle") + QLatin1Char('\n') + trimText("player.trim.preciseSubtitle"));
  completedText_->setText(trimText("player.trim.completed"));
  failedText_->setText(trimText("player.trim.failed"));
  cancel_->setText(trimText("common.cancel"));
  export_->setText(trimText("player.trimExport"));
  reveal_->setText(trimText("player.trim.showInFinder"));
  done_->setText(trimText("player.done"));
  closeButton_->setText(trimText("player.close"));
  retry_->setText(trimText("common.retry"));
  refresh();
}

void TrimExportDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (!export_) return;  // still being built
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void TrimExportDialog::keyPressEvent(QKeyEvent* event) {
  // Escape does not leave a running export behind.
  if (event->key() == Qt::Key_Escape && state_ == DialogState::exporting) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TrimExportDialog::closeEvent(QCloseEvent* event) {
  if (state_ == DialogState::exporting) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace app::player
