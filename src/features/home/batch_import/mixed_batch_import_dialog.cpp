#include "features/home/batch_import/mixed_batch_import_dialog.h"

#include "core/errors/app_exception.h"
#include "core/links/batch_import_service.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/home/batch_import/mixed_batch_entries.h"
#include "features/home/batch_import/mixed_batch_rules.h"
#include "features/home/domain/advanced_defaults_rules.h"
#include "features/home/source_dialog/source_dialog_controller.h"
#include "features/home/ui/batch_download_options_dialog.h"
#include "features/library/ui/library_destination_popover.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>

#include <nlohmann/json.hpp>

#include <exception>

namespace app::home {

namespace {

using Texts = l10n::AppLocalizations;
using core::appLogger;

constexpr int kMbDestinationWidth = 190;

QProgressBar* mbSmallSpinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 6);
  return spinner;
}

QString mbLastSegment(const QString& path) {
  const QString clean = QDir::cleanPath(path.trimmed());
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  const QString tail = slash >= 0 ? clean.mid(slash + 1) : clean;
  return tail.isEmpty() ? clean : tail;
}

bool mbPickerSocialAuthor(const browse::SourceBrowseResult& result) {
  return result.kind == browse::SourceKind::author &&
         (result.platform == core::VideoPlatform::tiktok || result.platform == core::VideoPlatform::instagram);
}

const BatchSourceEntry* mbFindSource(const std::optional<BatchDraftSessionSnapshot>& snapshot, const QString& id) {
  if (!snapshot) return nullptr;
  for (const BatchDraftEntry& entry : snapshot->entries) {
    if (const auto* source = std::get_if<BatchSourceEntry>(&entry); source && source->id == id) return source;
  }
  return nullptr;
}

QCoro::Task<core::Result<QString>> mbCheckFolderOffThread(QString path) {
  // In an optional: a future's value must be default-constructible.
  std::optional<core::Result<QString>> checked = co_await QtConcurrent::run(
      [path] { return std::optional<core::Result<QString>>(MixedBatchRules::checkComputerFolder(path)); });
  co_return std::move(*checked);
}

}  // namespace

namespace {

// A question over `parent`: true for `yes`.
QCoro::Task<bool> askMixedBatchQuestion(QWidget* parent, QString identifier, QString title, QString body,
                                        QStringList lines, QString no, QString yes) {
  QPointer<QDialog> dialog = new QDialog(parent);
  dialog->setObjectName(identifier);
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addWidget(heading);
  auto* text = new QLabel(body, dialog);
  text->setWordWrap(true);
  column->addWidget(text);
  if (!lines.isEmpty()) {
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    for (const QString& line : lines) {
      auto* shown = new QLabel(line, content);
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      shown->setTextFormat(Qt::PlainText);
      list->addWidget(shown);
    }
    list->addStretch();
    scroll->setWidget(content);
    scroll->setMinimumHeight(std::min(240, int(lines.size()) * (text->fontMetrics().lineSpacing() + 8) + 12));
    column->addWidget(scroll, 1);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  const bool skip = identifier == QLatin1String("mixed-batch-skip-confirmation");
  auto* cancel = new QPushButton(no, dialog);
  cancel->setObjectName(skip ? QStringLiteral("mixed-batch-skip-cancel") : identifier + QStringLiteral("-no"));
  auto* confirm = new QPushButton(yes, dialog);
  confirm->setObjectName(skip ? QStringLiteral("mixed-batch-skip-confirm") : identifier + QStringLiteral("-yes"));
  confirm->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  dialog->setMinimumWidth(420);
  bool answer = false;
  // Waits on a timer of its own: the question may go with this window before it answers.
  QTimer waiter;
  waiter.setSingleShot(true);
  waiter.start(std::chrono::hours(24));
  QObject::connect(dialog, &QDialog::finished, &waiter, [&waiter, &answer](int result) {
    answer = result == QDialog::Accepted;
    waiter.start(0);
  });
  QObject::connect(dialog, &QObject::destroyed, &waiter, [&waiter] { waiter.start(0); });
  dialog->open();
  confirm->setFocus();
  co_await qCoro(waiter).waitForTimeout();
  if (dialog) dialog->deleteLater();
  co_return answer;
}

// A new name over `parent`, starting from `current`; none when cancelled.
QCoro::Task<std::optional<QString>> askMixedBatchName(QWidget* parent, QString title, QString current) {
  QPointer<QDialog> dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("mixed-batch-rename"));
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  column->addWidget(heading);
  auto* field = new QLineEdit(current, dialog);
  field->setObjectName(QStringLiteral("mixed-batch-rename-field"));
  field->setMaxLength(120);
  column->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(Texts::commonCancel(), dialog);
  cancel->setObjectName(QStringLiteral("mixed-batch-rename-cancel"));
  auto* save = new QPushButton(Texts::commonSave(), dialog);
  save->setObjectName(QStringLiteral("mixed-batch-rename-save"));
  save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  dialog->setMinimumWidth(380);
  std::optional<QString> answer;
  QTimer waiter;
  waiter.setSingleShot(true);
  waiter.start(std::chrono::hours(24));
  QObject::connect(dialog, &QDialog::finished, &waiter, [&waiter, &answer, field](int result) {
    if (result == QDialog::Accepted) answer = field->text().trimmed();
    waiter.start(0);
  });
  QObject::connect(dialog, &QObject::destroyed, &waiter, [&waiter] { waiter.start(0); });
  dialog->open();
  field->setFocus();
  field->selectAll();
  co_await qCoro(waiter).waitForTimeout();
  if (dialog) dialog->deleteLater();
  co_return answer;
}

// The input row and the options row, side by side when there is room; relaid only when that changes.
void arrangeMixedBatch(QWidget* dialog, const MixedBatchFrameWidgets& frame, MixedBatchInputWidgets& input,
                       MixedBatchOptionWidgets& options, MixedBatchDialogFlags& flags) {
  const int width = frame.body ? frame.body->width() : dialog->width();
  const bool wide = width >= 650;
  const bool optionsWide = width >= 760;
  const bool first = input.grid->count() == 0;
  if (first || wide != flags.wide) {
    flags.wide = wide;
    input.grid->removeWidget(input.edit);
    input.grid->removeWidget(input.add);
    input.grid->removeWidget(input.message);
    input.grid->addWidget(input.edit, 0, 0);
    if (wide) {
      input.grid->addWidget(input.add, 0, 1, Qt::AlignTop);
      input.grid->addWidget(input.message, 1, 0, 1, 2);
    } else {
      input.grid->addWidget(input.message, 1, 0);
      input.grid->addWidget(input.add, 2, 0);
    }
    input.grid->setColumnStretch(0, 1);
  }
  if (first || optionsWide != flags.optionsWide) {
    flags.optionsWide = optionsWide;
    for (QWidget* widget : {static_cast<QWidget*>(options.button), static_cast<QWidget*>(options.advanced),
                            static_cast<QWidget*>(options.saveTo), static_cast<QWidget*>(options.destination)}) {
      options.grid->removeWidget(widget);
    }
    for (int c = 0; c < 6; ++c) options.grid->setColumnStretch(c, 0);
    if (optionsWide) {
      options.grid->addWidget(options.button, 0, 0);
      options.grid->addWidget(options.advanced, 0, 1);
      options.grid->setColumnStretch(2, 1);
      options.grid->addWidget(options.saveTo, 0, 3);
      options.grid->addWidget(options.destination, 0, 4);
      options.grid->setColumnStretch(0, 2);
    } else {
      options.grid->addWidget(options.button, 0, 0, 1, 3);
      options.grid->addWidget(options.advanced, 1, 0);
      options.grid->addWidget(options.destination, 1, 1);
      options.grid->setColumnStretch(2, 1);
    }
    options.saveTo->setVisible(optionsWide);
  }
}

}  // namespace

MixedBatchImportDialog::MixedBatchImportDialog(QString initialText, OnAccept onAccept,
                                               std::function<void(QString)> onTextChanged,
                                               MixedBatchImportServices services, QWidget* parent)
    : QDialog(parent),
      initialText_(std::move(initialText)),
      onAccept_(std::move(onAccept)),
      onTextChanged_(std::move(onTextChanged)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("mixed-batch-import-dialog"));
  setModal(true);
  if (!services_.checkFolder) services_.checkFolder = &mbCheckFolderOffThread;
  list_.images = services_.images ? services_.images : new downloads::DownloadRowImages(this);
  preset_ = services_.workingPreset ? services_.workingPreset() : settings::FormatPresetExtended{};

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  auto* titleRow = new QHBoxLayout;
  frame_.title = new QLabel(this);
  QFont bold = frame_.title->font();
  bold.setBold(true);
  if (bold.pointSizeF() > 0) bold.setPointSizeF(bold.pointSizeF() * 1.2);
  frame_.title->setFont(bold);
  frame_.close = new QToolButton(this);
  frame_.close->setObjectName(QStringLiteral("mixed-batch-close"));
  frame_.close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  frame_.close->setAutoRaise(true);
  titleRow->addWidget(frame_.title, 1);
  titleRow->addWidget(frame_.close);
  outer->addLayout(titleRow);

  frame_.body = new QStackedWidget(this);
  outer->addWidget(frame_.body, 1);

  // The working page.
  auto* page = new QWidget(frame_.body);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  input_.grid = new QGridLayout;
  input_.edit = new QPlainTextEdit(page);
  input_.edit->setObjectName(QStringLiteral("mixed-batch-input"));
  input_.edit->setTabChangesFocus(true);
  input_.edit->setPlainText(initialText_);
  {
    const int line = input_.edit->fontMetrics().lineSpacing();
    input_.edit->setMinimumHeight(line * 4 + 14);
    input_.edit->setMaximumHeight(line * 6 + 14);
  }
  input_.add = new QPushButton(page);
  input_.add->setObjectName(QStringLiteral("mixed-batch-add-links"));
  input_.message = new QLabel(page);
  input_.message->setObjectName(QStringLiteral("mixed-batch-input-message"));
  input_.message->setWordWrap(true);
  {
    QPalette red = input_.message->palette();
    red.setColor(QPalette::WindowText, QColor(0xB3261E));
    input_.message->setPalette(red);
  }
  column->addLayout(input_.grid);

  auto* probeRow = new QHBoxLayout;
  input_.probeSpinner = mbSmallSpinner(page);
  input_.probeText = new QLabel(page);
  input_.probeText->setObjectName(QStringLiteral("mixed-batch-probe-status"));
  input_.probeText->setMinimumHeight(input_.probeText->fontMetrics().height() + 4);
  probeRow->addWidget(input_.probeSpinner);
  probeRow->addWidget(input_.probeText, 1);
  column->addLayout(probeRow);

  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("mixed-batch-options-card"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cardColumn = new QVBoxLayout(card);
  options_.heading = new QLabel(card);
  QFont heading = options_.heading->font();
  heading.setBold(true);
  options_.heading->setFont(heading);
  cardColumn->addWidget(options_.heading);
  options_.grid = new QGridLayout;
  options_.button = new QPushButton(card);
  options_.button->setObjectName(QStringLiteral("mixed-batch-options"));
  options_.advanced = new QPushButton(card);
  options_.advanced->setObjectName(QStringLiteral("mixed-batch-advanced-options"));
  options_.advanced->setVisible(static_cast<bool>(services_.advancedOptions));
  options_.saveTo = new QLabel(card);
  options_.destination = new QPushButton(card);
  options_.destination->setObjectName(QStringLiteral("mixed-batch-destination"));
  options_.destination->setMaximumWidth(kMbDestinationWidth + 32);
  cardColumn->addLayout(options_.grid);
  column->addWidget(card);

  list_.heading = new QLabel(page);
  list_.heading->setFont(heading);
  column->addWidget(list_.heading);
  list_.stack = new QStackedWidget(page);
  auto* preparing = new QWidget(list_.stack);
  auto* preparingColumn = new QVBoxLayout(preparing);
  preparingColumn->addStretch();
  auto* preparingSpinner = mbSmallSpinner(preparing);
  preparingSpinner->setFixedSize(96, 6);
  preparingColumn->addWidget(preparingSpinner, 0, Qt::AlignCenter);
  preparingColumn->addStretch();
  list_.empty = new QLabel(list_.stack);
  list_.empty->setObjectName(QStringLiteral("mixed-batch-empty"));
  list_.empty->setAlignment(Qt::AlignCenter);
  {
    QPalette muted = list_.empty->palette();
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    list_.empty->setPalette(muted);
  }
  list_.view = new MixedBatchEntriesView(list_.stack);
  list_.model = new MixedBatchEntriesModel(list_.view);
  list_.view->setItemDelegate(new MixedBatchEntryDelegate(list_.view, list_.images));
  list_.view->setEntriesModel(list_.model);
  list_.stack->addWidget(preparing);
  list_.stack->addWidget(list_.empty);
  list_.stack->addWidget(list_.view);
  column->addWidget(list_.stack, 1);

  auto* footerRow = new QHBoxLayout;
  footer_.label = new QLabel(page);
  footer_.label->setObjectName(QStringLiteral("mixed-batch-footer"));
  footer_.label->setWordWrap(true);
  footer_.label->setMaximumHeight(footer_.label->fontMetrics().lineSpacing() * 2 + 4);
  footer_.label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  footer_.cancel = new QPushButton(page);
  footer_.cancel->setObjectName(QStringLiteral("mixed-batch-cancel"));
  footer_.start = new QPushButton(page);
  footer_.start->setObjectName(QStringLiteral("mixed-batch-start"));
  footer_.start->setDefault(false);
  footer_.start->setAutoDefault(false);
  footer_.startSpinner = mbSmallSpinner(footer_.start);
  footer_.startSpinner->hide();
  footerRow->addWidget(footer_.label, 1);
  footerRow->addWidget(footer_.cancel);
  footerRow->addWidget(footer_.start);
  column->addLayout(footerRow);
  frame_.body->addWidget(page);

  // The failure page.
  auto* failure = new QWidget(frame_.body);
  auto* failureColumn = new QVBoxLayout(failure);
  failureColumn->addStretch();
  auto* failureIcon = new QLabel(failure);
  failureIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(36, 36));
  failureColumn->addWidget(failureIcon, 0, Qt::AlignCenter);
  frame_.failureText = new QLabel(failure);
  frame_.failureText->setObjectName(QStringLiteral("mixed-batch-unavailable"));
  failureColumn->addWidget(frame_.failureText, 0, Qt::AlignCenter);
  frame_.failureRetry = new QPushButton(failure);
  frame_.failureRetry->setObjectName(QStringLiteral("mixed-batch-retry-initialize"));
  frame_.failureRetry->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  failureColumn->addWidget(frame_.failureRetry, 0, Qt::AlignCenter);
  failureColumn->addStretch();
  frame_.body->addWidget(failure);

  setTabOrder(input_.edit, input_.add);
  setTabOrder(input_.add, options_.button);
  setTabOrder(options_.button, options_.advanced);
  setTabOrder(options_.advanced, options_.destination);
  setTabOrder(options_.destination, list_.view);
  setTabOrder(list_.view, footer_.cancel);
  setTabOrder(footer_.cancel, footer_.start);
  setTabOrder(footer_.start, frame_.close);

  QPointer<MixedBatchImportDialog> self(this);
  connect(input_.edit, &QPlainTextEdit::textChanged, this, [this] {
    if (onTextChanged_) onTextChanged_(input_.edit->toPlainText());
  });
  connect(frame_.close, &QToolButton::clicked, this, &MixedBatchImportDialog::requestClose);
  connect(footer_.cancel, &QPushButton::clicked, this, &MixedBatchImportDialog::requestClose);
  connect(input_.add, &QPushButton::clicked, this,
          [this] { runDetached(addLinks(), QStringLiteral("[Mixed batch]")); });
  connect(footer_.start, &QPushButton::clicked, this,
          [this] { runDetached(startBatch(), QStringLiteral("[Mixed batch]")); });
  connect(options_.button, &QPushButton::clicked, this,
          [this] { runDetached(chooseOptions(), QStringLiteral("[Mixed batch]")); });
  connect(options_.advanced, &QPushButton::clicked, this,
          [this] { runDetached(chooseAdvancedOptions(), QStringLiteral("[Mixed batch]")); });
  connect(options_.destination, &QPushButton::clicked, this,
          [this] { runDetached(chooseDestination(), QStringLiteral("[Mixed batch]")); });
  connect(frame_.failureRetry, &QPushButton::clicked, this, [this] {
    flags_.bootstrapFailed = false;
    refresh();
    runDetached(initialize(), QStringLiteral("[Mixed batch]"));
  });
  connect(list_.view, &MixedBatchEntriesView::actionTriggered, this, &MixedBatchImportDialog::onRowAction);
  connect(list_.images, &downloads::DownloadRowImages::imageReady, list_.view->viewport(), [this](const QString& key) {
    // Only the rows that show this picture.
    for (int at = 0; at < list_.model->rowCount(); ++at) {
      const QString& thumbnail = list_.model->row(at).thumbnail;
      if (!thumbnail.isEmpty() && key.startsWith(QStringLiteral("t|") + thumbnail + QLatin1Char('|'))) {
        list_.view->viewport()->update(list_.view->visualRect(list_.model->index(at)));
      }
    }
  });
  connect(this, &QDialog::finished, this, [this] {
    flags_.gone = true;
    // Running analyses are ignored from here on.
    if (session_) session_->close();
  });

  // At most 1040 by 880 inside the window, with its margins.
  QSize size(1040, 880);
  const QWidget* window = parent ? parent->window() : nullptr;
  const QRect available =
      window ? window->geometry() : (screen() ? screen()->availableGeometry() : QRect(0, 0, 1040, 880));
  size = size.boundedTo(QSize(std::max(480, available.width() - 56), std::max(420, available.height() - 48)));
  resize(size);
  retranslate();
  QTimer::singleShot(0, this, [self] {
    if (self) runDetached(self->initialize(), QStringLiteral("[Mixed batch]"));
  });
}

MixedBatchImportDialog::~MixedBatchImportDialog() {
  flags_.gone = true;
  if (session_) session_->close();
  // A question still open answers no, so that the step waiting on it ends instead of waiting
  // for a window that goes with this one.
  for (QDialog* question : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (question->isVisible()) question->done(QDialog::Rejected);
  }
}

bool MixedBatchImportDialog::stillCurrent(const BatchDraftSessionController* session) const {
  return MixedBatchRules::sessionStillCurrent(session, session_.get(), !flags_.gone);
}

QString MixedBatchImportDialog::appName() const { return services_.appName ? services_.appName() : Texts::appName(); }

void MixedBatchImportDialog::showError(const QString& message) { controls::AppSnackBar::error(this, message); }

QCoro::Task<void> MixedBatchImportDialog::initialize() {
  QPointer<MixedBatchImportDialog> self(this);
  core::Result<MixedBatchImportServices::Factory> factory = core::Result<MixedBatchImportServices::Factory>::failure(
      core::AppException::validation(QStringLiteral("No source probes")));
  if (services_.probeCoordinatorFactory) factory = co_await services_.probeCoordinatorFactory();
  if (!self || flags_.gone) co_return;
  if (factory.isFailure() || !factory.dataOrThrow()) {
    appLogger.error(QStringLiteral("[Mixed batch] Could not initialize draft"), factory.exceptionOrNull());
    flags_.bootstrapFailed = true;
    refresh();
    co_return;
  }
  BatchDraftRoutingService::Classify classify = services_.classify;
  if (!classify) {
    classify = [](const QString& input) {
      browse::SourceInputHint hint;
      hint.input = input;
      hint.inputKind = browse::SourceInputKind::collection;
      hint.isProbeable = true;
      return hint;
    };
  }
  BatchDraftSessionController::PreviewEntry previewEntry;
  if (services_.fetchPreview) {
    auto preview = std::make_shared<YouTubeBatchPreview>(services_.fetchPreview);
    previewEntry = [preview](BatchDraftEntry entry) { return preview->prepare(std::move(entry)); };
  }
  session_ = std::make_shared<BatchDraftSessionController>(factory.dataOrThrow(), BatchDraftRoutingService(classify),
                                                           std::move(previewEntry));
  snapshot_.reset();
  if (!initialText_.trimmed().isEmpty()) {
    co_await addLinks(initialText_);
  } else {
    refresh();
  }
}

void MixedBatchImportDialog::showProgress(const BatchDraftSessionSnapshot& snapshot) {
  snapshot_ = snapshot;
  refresh();
}

QCoro::Task<void> MixedBatchImportDialog::addLinks(std::optional<QString> text) {
  if (!session_ || flags_.busy) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const QString source = text ? *text : input_.edit->toPlainText();
  const core::BatchImportResult parsed = core::BatchImportService::parseUrls(source);
  if (parsed.validUrls.isEmpty()) {
    const bool words = !parsed.invalidEntries.isEmpty();
    input_.messageSource = words ? std::function<QString()>(&Texts::mixedBatchNoSupportedLinks)
                                 : std::function<QString()>(&Texts::mixedBatchInputEmpty);
    refresh();
    co_return;
  }
  const int invalid = int(parsed.invalidEntries.size());
  if (invalid > 0) {
    input_.messageSource = [invalid] { return Texts::mixedBatchInvalidLinesSkipped(invalid); };
  } else {
    input_.messageSource = nullptr;
  }
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  const core::Result<BatchDraftSessionSnapshot> routed =
      snapshot_ ? session->addInputs(parsed.validUrls) : session->open(parsed.validUrls);
  if (routed.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Link probing failed"), routed.exceptionOrNull());
    input_.messageSource = &Texts::mixedBatchSomeLinksFailed;
    refresh();
    co_return;
  }
  flags_.busy = true;
  snapshot_ = routed.dataOrThrow();
  input_.edit->clear();
  refresh();
  std::optional<core::Result<BatchDraftSessionSnapshot>> probed;
  std::exception_ptr thrown;
  try {
    probed = co_await session->probeAll([self, session](const BatchDraftSessionSnapshot& progress) {
      if (self && self->stillCurrent(session.get())) self->showProgress(progress);
    });
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!self) co_return;
  if (thrown || (probed && probed->isFailure())) {
    appLogger.error(QStringLiteral("[Mixed batch] Link probing failed"),
                    probed && probed->isFailure() ? core::LoggedError(probed->exceptionOrNull())
                                                  : core::LoggedError(QStringLiteral("thrown")));
    if (!flags_.gone) input_.messageSource = &Texts::mixedBatchSomeLinksFailed;
  } else if (probed && stillCurrent(session.get())) {
    snapshot_ = probed->dataOrThrow();
  }
  if (!flags_.gone && session == session_) flags_.busy = false;
  if (stillCurrent(session.get())) snapshot_ = session->snapshot();
  refresh();
}

void MixedBatchImportDialog::remove(const QString& id) {
  if (!session_ || flags_.busy) return;
  const core::Result<bool> removed = session_->remove(id);
  if (removed.isFailure() || !removed.dataOrThrow()) return;
  submissions_.byId.remove(id);
  submissions_.order.removeAll(id);
  snapshot_ = session_->snapshot();
  refresh();
}

QCoro::Task<void> MixedBatchImportDialog::retry(QString id) {
  if (!session_ || flags_.busy) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  flags_.busy = true;
  refresh();
  const core::Result<BatchDraftSessionSnapshot> probed = co_await session->probeEntry(id);
  if (!self) co_return;
  if (!flags_.gone) flags_.busy = false;
  if (probed.isFailure()) {
    appLogger.warning(QStringLiteral("[Mixed batch] Analysis again failed"), probed.exceptionOrNull());
  } else if (stillCurrent(session.get())) {
    snapshot_ = probed.dataOrThrow();
  }
  refresh();
}

void MixedBatchImportDialog::onRowAction(const QString& id, MixedBatchRowAction action) {
  const QString tag = QStringLiteral("[Mixed batch]");
  switch (action) {
    case MixedBatchRowAction::remove: remove(id); break;
    case MixedBatchRowAction::retry: runDetached(retry(id), tag); break;
    case MixedBatchRowAction::choose:
    case MixedBatchRowAction::edit: runDetached(openSource(id), tag); break;
    case MixedBatchRowAction::folderToggle:
    case MixedBatchRowAction::playlistToggle: {
      const bool folder = action == MixedBatchRowAction::folderToggle;
      const auto stored = submissions_.byId.constFind(id);
      if (stored == submissions_.byId.cend()) return;
      const bool value = folder ? !stored->createFolder : !stored->createPlayerPlaylist;
      runDetached(toggleOrganization(id, value, folder), tag);
      break;
    }
    case MixedBatchRowAction::folderRename: runDetached(editOrganizationName(id, true), tag); break;
    case MixedBatchRowAction::playlistRename: runDetached(editOrganizationName(id, false), tag); break;
  }
}

// ---- sources

QCoro::Task<void> MixedBatchImportDialog::openSource(QString id) {
  if (flags_.busy || !session_) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const BatchSourceEntry* found = mbFindSource(snapshot_, id);
  if (!found) co_return;
  BatchSourceEntry entry = *found;
  if (entry.needsPlaylistLoad) {
    const std::shared_ptr<BatchDraftSessionController> session = session_;
    flags_.busy = true;
    refresh();
    const core::Result<BatchSourceEntry> loaded = co_await session->loadPlaylistForSelection(id);
    if (!self || flags_.gone) co_return;
    flags_.busy = false;
    if (session != session_) {
      refresh();
      co_return;
    }
    snapshot_ = session->snapshot();
    refresh();
    if (loaded.isFailure()) {
      appLogger.warning(QStringLiteral("[Mixed batch] Playlist load failed"), loaded.exceptionOrNull());
      showError(Texts::mixedBatchSourceSelectionFailed());
      co_return;
    }
    entry = loaded.dataOrThrow();
  }
  const std::optional<browse::SourceBrowseResult> result =
      entry.resolution ? std::optional(entry.resolution->browseResult) : entry.browseResult;
  if (!result) co_return;
  const bool tiktok = result->platform == core::VideoPlatform::tiktok;
  const bool social = mbPickerSocialAuthor(*result);

  // The options the source was resolved with, when they can be read.
  std::optional<nlohmann::ordered_json> decoded;
  if (entry.resolution) {
    nlohmann::ordered_json parsed =
        nlohmann::ordered_json::parse(entry.resolution->defaultPresetJson.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) decoded = std::move(parsed);
  }
  std::optional<executions::TikTokDownloadOptions> tiktokOptions;
  std::optional<nlohmann::ordered_json> advancedPreset;
  if (tiktok) {
    if (decoded) {
      const auto read = executions::TikTokDownloadOptions::tryFromJson(*decoded);
      if (read.isSuccess()) tiktokOptions = read.dataOrThrow();
      advancedPreset = executions::TikTokDownloadOptions::advancedPresetFromJson(*decoded);
    }
    if (!tiktokOptions && services_.tiktokProfile) tiktokOptions = services_.tiktokProfile();
  }

  SourceBrowseDownloadSubmission starting;
  if (const auto stored = submissions_.byId.constFind(id); stored != submissions_.byId.cend()) {
    starting = *stored;
  } else {
    starting.result = *result;
    starting.tiktokOptions = tiktokOptions.value_or(executions::TikTokDownloadOptions{});
    if (entry.resolution) {
      const BatchSourceResolution& resolution = *entry.resolution;
      starting.selection = resolution.selection;
      starting.preset = preset_;
      const std::optional<nlohmann::ordered_json>& presetJson = tiktok ? advancedPreset : decoded;
      if (presetJson) {
        const auto read = settings::FormatPresetExtended::fromJson(*presetJson);
        if (read.isSuccess()) starting.preset = read.dataOrThrow();
      }
      starting.createFolder = resolution.organization.requestedCollectionName.has_value();
      starting.createPlayerPlaylist = !social && resolution.organization.requestedPlayerPlaylistName.has_value();
      starting.folderName = resolution.organization.requestedCollectionName.value_or(result->title);
      starting.playerPlaylistName = resolution.organization.requestedPlayerPlaylistName.value_or(result->title);
      starting.scope = resolution.scope;
    } else {
      if (entry.directMedia) {
        const BatchDirectMediaEntry& media = *entry.directMedia;
        browse::SourceSelectedEntry one;
        one.key = {media.platform, media.canonicalMediaId.value_or(QString())};
        one.rawUrl = media.rawUrl;
        one.canonicalUrl = media.canonicalUrl.value_or(media.rawUrl);
        one.title = media.title.value_or(media.rawUrl);
        one.thumbnail = media.thumbnail;
        one.author = media.author;
        one.index = 0;
        one.scope = browse::SourceInputScope::defaultScope;
        one.hasStableMediaIdentity = true;
        starting.selection = browse::SourceExplicitSelection({one});
      }
      starting.preset = preset_;
      if (tiktok) starting.preset.saveLocation = tiktokOptions ? tiktokOptions->saveLocation : std::nullopt;
      if (customFolder_) {
        starting.createFolder = false;
      } else if (tiktok) {
        starting.createFolder = tiktokOptions ? tiktokOptions->createLibraryFolder : true;
      } else {
        starting.createFolder = true;
      }
      starting.createPlayerPlaylist = !social;
      starting.folderName = result->title;
      starting.playerPlaylistName = result->title;
      starting.scope = entry.hint.scopeOverride;
    }
  }

  if (!services_.showSourcePicker) co_return;
  SourceDialogRequest request;
  request.input = result->canonicalSourceUrl.value_or(result->rawInput);
  request.mode = browse::SourcePickerMode::batchDraft;
  request.initialSubmission = starting;
  request.initialResult = *result;
  request.initialTikTokOptions = services_.tiktokProfile ? services_.tiktokProfile() : std::nullopt;
  const QString title = result->title;
  request.onSubmit = [self, id, title](SourceBrowseDownloadSubmission submission) -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await self->acceptSource(id, std::move(submission), title);
  };
  co_await services_.showSourcePicker(this, result->kind, std::move(request));
}

void MixedBatchImportDialog::storeSubmission(const QString& id, SourceBrowseDownloadSubmission submission) {
  if (!submissions_.byId.contains(id)) submissions_.order.append(id);
  submissions_.byId.insert(id, std::move(submission));
}

QCoro::Task<bool> MixedBatchImportDialog::acceptSource(QString id, SourceBrowseDownloadSubmission submission,
                                                       QString title) {
  QPointer<MixedBatchImportDialog> self(this);
  if (customFolder_ && submission.createFolder) {
    showError(Texts::mixedBatchTurnOffLibraryFolder());
    co_return false;
  }
  if (!session_) co_return false;
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  const core::Result<QString> destination = co_await destinationPath();
  if (!self) co_return false;
  const auto failed = [this](const core::LoggedError& error) {
    appLogger.error(QStringLiteral("[Mixed batch] Source selection failed"), error);
    showError(Texts::mixedBatchSourceSelectionFailed());
    return false;
  };
  if (destination.isFailure()) co_return failed(destination.exceptionOrNull());
  if (!stillCurrent(session.get())) co_return false;
  executions::SourceExecutionOrganizationRequest organization;
  organization.destinationPath = destination.dataOrThrow();
  if (submission.createFolder) {
    const auto name =
        MixedBatchRules::acceptableOrganizationName(MixedBatchRules::organizationName(submission.folderName, title));
    if (!name) co_return failed(QStringLiteral("unusable folder name"));
    organization.requestedCollectionName = *name;
  }
  if (submission.effectiveCreatePlayerPlaylist()) {
    const auto name = MixedBatchRules::acceptableOrganizationName(
        MixedBatchRules::organizationName(submission.playerPlaylistName, title));
    if (!name) co_return failed(QStringLiteral("unusable playlist name"));
    organization.requestedPlayerPlaylistName = *name;
  }
  const core::Result<void> resolved = session->resolveSourceSelection(
      id, submission.result, submission.selection, submission.downloadOptionsText(), organization, submission.scope);
  if (resolved.isFailure()) co_return failed(resolved.exceptionOrNull());
  storeSubmission(id, std::move(submission));
  snapshot_ = session->snapshot();
  refresh();
  co_return true;
}

QCoro::Task<void> MixedBatchImportDialog::toggleOrganization(QString id, bool value, bool folder) {
  const auto stored = submissions_.byId.constFind(id);
  if (stored == submissions_.byId.cend()) co_return;
  if (folder && value && customFolder_) co_return;
  SourceBrowseDownloadSubmissionChanges changes;
  if (folder) {
    changes.createFolder = value;
  } else {
    changes.createPlayerPlaylist = value;
  }
  co_await applyOrganization(id, stored->copyWith(changes));
}

QCoro::Task<void> MixedBatchImportDialog::editOrganizationName(QString id, bool folder) {
  QPointer<MixedBatchImportDialog> self(this);
  const auto stored = submissions_.byId.constFind(id);
  if (stored == submissions_.byId.cend()) co_return;
  const QString current = folder ? stored->folderName : stored->playerPlaylistName;
  const QString title = folder ? Texts::mixedBatchFolderNameTitle() : Texts::mixedBatchPlaylistNameTitle();
  const std::optional<QString> answer = co_await askMixedBatchName(this, title, current);
  if (!self || flags_.gone || !answer || answer->isEmpty()) co_return;
  const std::optional<QString> name = MixedBatchRules::acceptableOrganizationName(*answer);
  if (!name) {
    showError(Texts::mixedBatchInvalidName());
    co_return;
  }
  const auto now = submissions_.byId.constFind(id);
  if (now == submissions_.byId.cend()) co_return;
  SourceBrowseDownloadSubmissionChanges changes;
  if (folder) {
    changes.folderName = *name;
  } else {
    changes.playerPlaylistName = *name;
  }
  co_await applyOrganization(id, now->copyWith(changes));
}

QCoro::Task<void> MixedBatchImportDialog::applyOrganization(QString id, SourceBrowseDownloadSubmission submission) {
  if (!session_) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  const core::Result<QString> destination = co_await destinationPath();
  if (!self) co_return;
  if (destination.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Destination unavailable for organization"),
                    destination.exceptionOrNull());
    showError(Texts::mixedBatchInvalidDestination());
    co_return;
  }
  if (!stillCurrent(session.get())) co_return;
  const QString title = submission.result.title;
  executions::SourceExecutionOrganizationRequest organization;
  organization.destinationPath = destination.dataOrThrow();
  if (submission.createFolder) {
    organization.requestedCollectionName = MixedBatchRules::organizationName(submission.folderName, title);
  }
  if (submission.effectiveCreatePlayerPlaylist()) {
    organization.requestedPlayerPlaylistName = MixedBatchRules::organizationName(submission.playerPlaylistName, title);
  }
  const core::Result<void> updated = session->updateSourceOrganization(id, organization);
  if (updated.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Organization not applied"), updated.exceptionOrNull());
    showError(Texts::mixedBatchSourceSelectionFailed());
    co_return;
  }
  storeSubmission(id, std::move(submission));
  snapshot_ = session->snapshot();
  refresh();
}

// ---- destination and options

QCoro::Task<core::Result<QString>> MixedBatchImportDialog::destinationPath() {
  using R = core::Result<QString>;
  if (customFolder_ && !customFolder_->trimmed().isEmpty()) {
    // Checked every time: the folder may have gone or lost its rights since it was chosen.
    co_return co_await services_.checkFolder(customFolder_->trimmed());
  }
  const std::optional<QString> collection =
      services_.downloadCollection ? services_.downloadCollection() : std::nullopt;
  if (!collection) {
    const QString root = services_.libraryRoot ? services_.libraryRoot() : QString();
    if (root.trimmed().isEmpty()) co_return R::failure(core::AppException::storage(QStringLiteral("No library root")));
    co_return R::success(root);
  }
  if (!services_.resolveCollectionPath) {
    co_return R::failure(core::AppException::storage(QStringLiteral("No collection folders")));
  }
  co_return co_await services_.resolveCollectionPath(*collection);
}

QCoro::Task<void> MixedBatchImportDialog::chooseDestination() {
  if (!services_.chooseDestination) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const std::optional<QString> collection =
      services_.downloadCollection ? services_.downloadCollection() : std::nullopt;
  const std::optional<library::LibraryDestinationChoice> choice =
      co_await services_.chooseDestination(this, collection, customFolder_.has_value());
  if (!self || flags_.gone || !choice) co_return;
  switch (choice->type) {
    case library::LibraryDestinationChoiceType::computerFolder: {
      QString start;
      const core::Result<QString> current = co_await destinationPath();
      if (!self) co_return;
      if (current.isFailure()) {
        appLogger.warning(
            QStringLiteral("[Mixed batch] Saved destination unavailable; opening the folder picker at its default"));
      } else {
        start = current.dataOrThrow();
      }
      SaveFolderPicker::PickFolder pick =
          [self, pickFolder = services_.pickFolder](QString initial) -> QCoro::Task<core::Result<QString>> {
        if (!self || !pickFolder) co_return core::Result<QString>::success(QString());
        co_return co_await pickFolder(self.data(), Texts::mixedBatchChooseDownloadFolder(), std::move(initial));
      };
      const core::Result<QString> picked = co_await SaveFolderPicker::openAtExistingFolder(start, std::move(pick));
      if (!self || flags_.gone) co_return;
      if (picked.isFailure()) {
        appLogger.warning(QStringLiteral("[Mixed batch] Folder picker failed"), picked.exceptionOrNull());
        showError(Texts::studioPickerFolderPickerFailed());
        co_return;
      }
      const QString folder = picked.dataOrThrow().trimmed();
      if (folder.isEmpty()) co_return;
      const core::Result<QString> usable = co_await services_.checkFolder(folder);
      if (!self || flags_.gone) co_return;
      if (usable.isFailure()) {
        appLogger.warning(QStringLiteral("[Mixed batch] Chosen folder refused"), usable.exceptionOrNull());
        showError(Texts::mixedBatchInvalidDestination());
        co_return;
      }
      bool anyFolder = false;
      for (const SourceBrowseDownloadSubmission& stored : std::as_const(submissions_.byId))
        anyFolder |= stored.createFolder;
      if (anyFolder) {
        const bool yes = co_await askMixedBatchQuestion(
            this, QStringLiteral("mixed-batch-external-folder-confirmation"), Texts::mixedBatchUseExternalFolderTitle(),
            Texts::mixedBatchExternalFolderBody(), {}, Texts::commonCancel(), Texts::mixedBatchUseComputerFolder());
        if (!self || flags_.gone || !yes) co_return;
      }
      customFolder_ = usable.dataOrThrow();
      // One source after the other, each re-reading the destination.
      const QStringList order = submissions_.order;
      for (const QString& id : order) {
        const auto stored = submissions_.byId.constFind(id);
        if (stored == submissions_.byId.cend() || !stored->createFolder) continue;
        SourceBrowseDownloadSubmissionChanges changes;
        changes.createFolder = false;
        co_await applyOrganization(id, stored->copyWith(changes));
        if (!self || flags_.gone) co_return;
      }
      break;
    }
    case library::LibraryDestinationChoiceType::collection:
    case library::LibraryDestinationChoiceType::root: {
      const std::optional<QString> chosen =
          choice->type == library::LibraryDestinationChoiceType::collection ? choice->collectionId : std::nullopt;
      if (services_.commitDestination) {
        const core::Result<void> stored = co_await services_.commitDestination(chosen);
        if (!self || flags_.gone) co_return;
        if (stored.isFailure()) {
          appLogger.warning(QStringLiteral("[Mixed batch] Destination not stored"), stored.exceptionOrNull());
          showError(Texts::commonError());
          co_return;
        }
      }
      customFolder_.reset();
      break;
    }
  }
  refresh();
  co_await syncResolvedSourceDestinations();
  if (self) refresh();
}

QCoro::Task<void> MixedBatchImportDialog::syncResolvedSourceDestinations() {
  if (!session_) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  const core::Result<QString> destination = co_await destinationPath();
  if (!self || flags_.gone) co_return;
  if (destination.isFailure()) {
    appLogger.warning(QStringLiteral("[Mixed batch] Destination unavailable"), destination.exceptionOrNull());
    showError(Texts::commonError());
    co_return;
  }
  if (!stillCurrent(session.get())) co_return;
  const QList<BatchDraftEntry> entries = session->snapshot().entries;
  for (const BatchDraftEntry& entry : entries) {
    const auto* source = std::get_if<BatchSourceEntry>(&entry);
    if (!source || !source->resolution) continue;
    executions::SourceExecutionOrganizationRequest organization = source->resolution->organization;
    organization.destinationPath = destination.dataOrThrow();
    (void)session->updateSourceOrganization(source->id, organization);
  }
  snapshot_ = session->snapshot();
}

QCoro::Task<void> MixedBatchImportDialog::chooseOptions() {
  QPointer<MixedBatchImportDialog> self(this);
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await showBatchDownloadOptions(this, services_.preferences, preset_);
  if (!self || flags_.gone || !chosen) co_return;
  preset_ = *chosen;
  refresh();
}

QCoro::Task<void> MixedBatchImportDialog::chooseAdvancedOptions() {
  if (!services_.advancedOptions) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const std::optional<settings::FormatPresetExtended> chosen = co_await services_.advancedOptions(this, preset_);
  if (!self || flags_.gone || !chosen) co_return;
  preset_ = *chosen;
  refresh();
}

// ---- start and close

QCoro::Task<void> MixedBatchImportDialog::startBatch() {
  if (!session_ || !snapshot_ || !snapshot_->canAccept || flags_.starting) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  flags_.starting = true;
  refresh();
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  core::Result<std::unique_ptr<BatchDraftSessionController>> captured = session->captureForAcceptance();
  if (captured.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Could not capture the draft"), captured.exceptionOrNull());
    flags_.starting = false;
    refresh();
    co_return;
  }
  const std::shared_ptr<BatchDraftSessionController> copy(std::move(captured).dataOrThrow().release());
  const auto finish = [self, copy] {
    copy->close();
    if (self && !self->flags_.gone) {
      self->flags_.starting = false;
      self->refresh();
    }
  };

  const QStringList skipped = MixedBatchRules::skippedLinks(copy->snapshot());
  if (!skipped.isEmpty()) {
    QStringList lines;
    for (const QString& link : skipped) lines.append(QStringLiteral("\u2022  ") + link);
    const bool yes = co_await askMixedBatchQuestion(
        this, QStringLiteral("mixed-batch-skip-confirmation"), Texts::mixedBatchSkippedLinksTitle(),
        Texts::mixedBatchSkippedLinksBody(copy->snapshot().selectedItemCount), lines, Texts::commonCancel(),
        Texts::mixedBatchSkipAndStart());
    if (!yes || !self) {
      finish();
      co_return;
    }
  }
  if (!self || flags_.gone || session_ != session || !session->isOpen()) {
    finish();
    co_return;
  }
  const core::Result<QString> destination = co_await destinationPath();
  if (!self) {
    finish();
    co_return;
  }
  if (destination.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Destination unavailable at start"), destination.exceptionOrNull());
    showError(Texts::mixedBatchInvalidDestination());
    finish();
    co_return;
  }
  if (flags_.closing || !stillCurrent(session.get())) {
    finish();
    co_return;
  }
  MixedBatchDownloadSubmission submission;
  submission.controller = copy;
  submission.preset = preset_;
  submission.destinationPath = destination.dataOrThrow();
  submission.hasCustomFolder = customFolder_.has_value();
  MixedBatchAcceptanceResult result;
  std::exception_ptr thrown;
  try {
    if (onAccept_) result = co_await onAccept_(std::move(submission));
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!thrown && result.accepted && self && !flags_.gone) {
    session->close();
    finishClose();
  }
  finish();
  if (thrown) std::rethrow_exception(thrown);
}

void MixedBatchImportDialog::requestClose() {
  if (flags_.closing || flags_.closePromptOpen) return;
  const bool blank = input_.edit->toPlainText().trimmed().isEmpty();
  if (blank && (!snapshot_ || !snapshot_->isDirty)) {
    finishClose();
    return;
  }
  flags_.closePromptOpen = true;
  const int count = snapshot_ ? snapshot_->selectedItemCount : 0;
  QPointer<MixedBatchImportDialog> self(this);
  runDetached(
      [](QPointer<MixedBatchImportDialog> dialog, int selected) -> QCoro::Task<void> {
        const bool yes = co_await askMixedBatchQuestion(
            dialog, QStringLiteral("mixed-batch-discard-confirmation"), Texts::mixedBatchDiscardTitle(),
            Texts::mixedBatchDiscardBody(selected), {}, Texts::mixedBatchKeepEditing(), Texts::mixedBatchDiscard());
        if (!dialog) co_return;
        dialog->flags_.closePromptOpen = false;
        if (yes && !dialog->flags_.gone) dialog->finishClose();
      }(self, count),
      QStringLiteral("[Mixed batch]"));
}

void MixedBatchImportDialog::finishClose() {
  if (flags_.gone || flags_.closing) return;
  flags_.closing = true;
  QPointer<MixedBatchImportDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->QDialog::reject();
  });
}

void MixedBatchImportDialog::reject() {
  if (!flags_.closing) {
    requestClose();
    return;
  }
  QDialog::reject();
}

void MixedBatchImportDialog::closeEvent(QCloseEvent* event) {
  if (!flags_.closing) {
    event->ignore();
    requestClose();
    return;
  }
  QDialog::closeEvent(event);
}

// ---- questions

// ---- screen

void MixedBatchImportDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrangeMixedBatch(this, frame_, input_, options_, flags_);
}

void MixedBatchImportDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void MixedBatchImportDialog::retranslate() {
  setWindowTitle(Texts::mixedBatchTitle());
  frame_.title->setText(Texts::mixedBatchTitle());
  frame_.close->setToolTip(Texts::commonClose());
  frame_.close->setAccessibleName(Texts::commonClose());
  input_.edit->setPlaceholderText(Texts::mixedBatchPasteLinksHint());
  input_.edit->setAccessibleName(Texts::mixedBatchPasteLinksHint());
  input_.add->setText(Texts::mixedBatchAddLinks());
  options_.heading->setText(Texts::sourcePickerDownloadOptions());
  options_.advanced->setText(Texts::configDialogAdvancedOptions());
  options_.saveTo->setText(Texts::tiktokSaveTo());
  list_.heading->setText(Texts::mixedBatchLinksAndSources());
  list_.empty->setText(Texts::mixedBatchEmptyEntries());
  list_.view->setAccessibleName(Texts::mixedBatchLinksAndSources());
  footer_.cancel->setText(Texts::commonCancel());
  frame_.failureText->setText(Texts::mixedBatchAnalysisUnavailable());
  frame_.failureRetry->setText(Texts::commonRetry());
  arrangeMixedBatch(this, frame_, input_, options_, flags_);
  refresh();
}

void MixedBatchImportDialog::refresh() {
  if (flags_.gone) return;
  frame_.body->setCurrentIndex(flags_.bootstrapFailed ? 1 : 0);
  const bool hasSession = session_ != nullptr;
  input_.add->setEnabled(hasSession && !flags_.busy);
  input_.probeSpinner->setVisible(flags_.busy);
  input_.probeText->setText(flags_.busy ? Texts::homeExtractionFetching() : QString());
  input_.message->setText(input_.messageSource ? input_.messageSource() : QString());
  input_.message->setVisible(static_cast<bool>(input_.messageSource));

  const QString summary = batchDownloadOptionsSummary(preset_);
  options_.button->setText(
      options_.button->fontMetrics().elidedText(summary, Qt::ElideRight, std::max(120, options_.button->width() - 24)));
  options_.button->setToolTip(summary);
  const QString label = customFolder_ ? mbLastSegment(*customFolder_)
                                      : (services_.destinationLabel ? services_.destinationLabel() : QString());
  options_.destination->setText(
      options_.destination->fontMetrics().elidedText(label, Qt::ElideMiddle, kMbDestinationWidth));
  options_.destination->setToolTip(customFolder_ ? *customFolder_ : label);

  MixedBatchRowInputs inputs;
  inputs.snapshot = snapshot_ ? &*snapshot_ : nullptr;
  inputs.submissions = &submissions_.byId;
  inputs.busy = flags_.busy;
  inputs.customFolder = customFolder_.has_value();
  inputs.appName = appName();
  list_.model->setRows(mixedBatchRows(inputs));
  if (!hasSession) {
    list_.stack->setCurrentIndex(0);
  } else if (list_.model->rowCount() == 0) {
    list_.stack->setCurrentIndex(1);
  } else {
    list_.stack->setCurrentIndex(2);
  }

  const MixedBatchLeftBehind left = MixedBatchRules::leftBehindFor(inputs.snapshot);
  footer_.label->setText(MixedBatchRules::footerSummaryFor(snapshot_ ? snapshot_->selectedItemCount : 0, left,
                                                           snapshot_ ? snapshot_->duplicateCount : 0));
  const bool canStart = snapshot_ && snapshot_->canAccept;
  const std::optional<QString> blocked = MixedBatchRules::startBlockedReasonFor(
      flags_.starting, canStart, snapshot_ ? int(snapshot_->entries.size()) : 0, snapshot_.has_value(), flags_.busy);
  footer_.start->setEnabled(hasSession && canStart && !flags_.starting);
  footer_.start->setToolTip(blocked.value_or(QString()));
  footer_.start->setText(flags_.starting ? QString() : Texts::mixedBatchStartBatch());
  footer_.start->setMinimumWidth(footer_.start->fontMetrics().horizontalAdvance(Texts::mixedBatchStartBatch()) + 32);
  footer_.startSpinner->setVisible(flags_.starting);
  if (flags_.starting)
    footer_.startSpinner->move((footer_.start->width() - footer_.startSpinner->width()) / 2,
                               (footer_.start->height() - footer_.startSpinner->height()) / 2);
  footer_.cancel->setEnabled(!flags_.starting);
  Q_EMIT refreshed();
}

QCoro::Task<void> showMixedBatchImportDialog(QWidget* context, QString initialText,
                                             MixedBatchImportDialog::OnAccept onAccept,
                                             std::function<void(QString)> onTextChanged,
                                             MixedBatchImportServices services) {
  QPointer<MixedBatchImportDialog> dialog =
      new MixedBatchImportDialog(std::move(initialText), std::move(onAccept), std::move(onTextChanged),
                                 std::move(services), context ? context->window() : nullptr);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
}

}  // namespace app::home
