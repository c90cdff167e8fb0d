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
  images_ = services_.images ? services_.images : new downloads::DownloadRowImages(this);
  preset_ = services_.workingPreset ? services_.workingPreset() : settings::FormatPresetExtended{};

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  auto* titleRow = new QHBoxLayout;
  title_ = new QLabel(this);
  QFont bold = title_->font();
  bold.setBold(true);
  if (bold.pointSizeF() > 0) bold.setPointSizeF(bold.pointSizeF() * 1.2);
  title_->setFont(bold);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("mixed-batch-close"));
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_->setAutoRaise(true);
  titleRow->addWidget(title_, 1);
  titleRow->addWidget(close_);
  outer->addLayout(titleRow);

  body_ = new QStackedWidget(this);
  outer->addWidget(body_, 1);

  // The working page.
  auto* page = new QWidget(body_);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  inputGrid_ = new QGridLayout;
  input_ = new QPlainTextEdit(page);
  input_->setObjectName(QStringLiteral("mixed-batch-input"));
  input_->setTabChangesFocus(true);
  input_->setPlainText(initialText_);
  {
    const int line = input_->fontMetrics().lineSpacing();
    input_->setMinimumHeight(line * 4 + 14);
    input_->setMaximumHeight(line * 6 + 14);
  }
  add_ = new QPushButton(page);
  add_->setObjectName(QStringLiteral("mixed-batch-add-links"));
  inputMessage_ = new QLabel(page);
  inputMessage_->setObjectName(QStringLiteral("mixed-batch-input-message"));
  inputMessage_->setWordWrap(true);
  {
    QPalette red = inputMessage_->palette();
    red.setColor(QPalette::WindowText, QColor(0xB3261E));
    inputMessage_->setPalette(red);
  }
  column->addLayout(inputGrid_);

  auto* probeRow = new QHBoxLayout;
  probeSpinner_ = mbSmallSpinner(page);
  probeText_ = new QLabel(page);
  probeText_->setObjectName(QStringLiteral("mixed-batch-probe-status"));
  probeText_->setMinimumHeight(probeText_->fontMetrics().height() + 4);
  probeRow->addWidget(probeSpinner_);
  probeRow->addWidget(probeText_, 1);
  column->addLayout(probeRow);

  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("mixed-batch-options-card"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cardColumn = new QVBoxLayout(card);
  optionsHeading_ = new QLabel(card);
  QFont heading = optionsHeading_->font();
  heading.setBold(true);
  optionsHeading_->setFont(heading);
  cardColumn->addWidget(optionsHeading_);
  optionsGrid_ = new QGridLayout;
  options_ = new QPushButton(card);
  options_->setObjectName(QStringLiteral("mixed-batch-options"));
  advanced_ = new QPushButton(card);
  advanced_->setObjectName(QStringLiteral("mixed-batch-advanced-options"));
  advanced_->setVisible(static_cast<bool>(services_.advancedOptions));
  saveTo_ = new QLabel(card);
  destination_ = new QPushButton(card);
  destination_->setObjectName(QStringLiteral("mixed-batch-destination"));
  destination_->setMaximumWidth(kMbDestinationWidth + 32);
  cardColumn->addLayout(optionsGrid_);
  column->addWidget(card);

  linksHeading_ = new QLabel(page);
  linksHeading_->setFont(heading);
  column->addWidget(linksHeading_);
  list_ = new QStackedWidget(page);
  auto* preparing = new QWidget(list_);
  auto* preparingColumn = new QVBoxLayout(preparing);
  preparingColumn->addStretch();
  auto* preparingSpinner = mbSmallSpinner(preparing);
  preparingSpinner->setFixedSize(96, 6);
  preparingColumn->addWidget(preparingSpinner, 0, Qt::AlignCenter);
  preparingColumn->addStretch();
  empty_ = new QLabel(list_);
  empty_->setObjectName(QStringLiteral("mixed-batch-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  {
    QPalette muted = empty_->palette();
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    empty_->setPalette(muted);
  }
  view_ = new MixedBatchEntriesView(list_);
  model_ = new MixedBatchEntriesModel(view_);
  view_->setItemDelegate(new MixedBatchEntryDelegate(view_, images_));
  view_->setEntriesModel(model_);
  list_->addWidget(preparing);
  list_->addWidget(empty_);
  list_->addWidget(view_);
  column->addWidget(list_, 1);

  auto* footerRow = new QHBoxLayout;
  footer_ = new QLabel(page);
  footer_->setObjectName(QStringLiteral("mixed-batch-footer"));
  footer_->setWordWrap(true);
  footer_->setMaximumHeight(footer_->fontMetrics().lineSpacing() * 2 + 4);
  footer_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  cancel_ = new QPushButton(page);
  cancel_->setObjectName(QStringLiteral("mixed-batch-cancel"));
  start_ = new QPushButton(page);
  start_->setObjectName(QStringLiteral("mixed-batch-start"));
  start_->setDefault(false);
  start_->setAutoDefault(false);
  startSpinner_ = mbSmallSpinner(start_);
  startSpinner_->hide();
  footerRow->addWidget(footer_, 1);
  footerRow->addWidget(cancel_);
  footerRow->addWidget(start_);
  column->addLayout(footerRow);
  body_->addWidget(page);

  // The failure page.
  auto* failure = new QWidget(body_);
  auto* failureColumn = new QVBoxLayout(failure);
  failureColumn->addStretch();
  auto* failureIcon = new QLabel(failure);
  failureIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(36, 36));
  failureColumn->addWidget(failureIcon, 0, Qt::AlignCenter);
  failureText_ = new QLabel(failure);
  failureText_->setObjectName(QStringLiteral("mixed-batch-unavailable"));
  failureColumn->addWidget(failureText_, 0, Qt::AlignCenter);
  failureRetry_ = new QPushButton(failure);
  failureRetry_->setObjectName(QStringLiteral("mixed-batch-retry-initialize"));
  failureRetry_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  failureColumn->addWidget(failureRetry_, 0, Qt::AlignCenter);
  failureColumn->addStretch();
  body_->addWidget(failure);

  setTabOrder(input_, add_);
  setTabOrder(add_, options_);
  setTabOrder(options_, advanced_);
  setTabOrder(advanced_, destination_);
  setTabOrder(destination_, view_);
  setTabOrder(view_, cancel_);
  setTabOrder(cancel_, start_);
  setTabOrder(start_, close_);

  QPointer<MixedBatchImportDialog> self(this);
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    if (onTextChanged_) onTextChanged_(input_->toPlainText());
  });
  connect(close_, &QToolButton::clicked, this, &MixedBatchImportDialog::requestClose);
  connect(cancel_, &QPushButton::clicked, this, &MixedBatchImportDialog::requestClose);
  connect(add_, &QPushButton::clicked, this, [this] { runDetached(addLinks(), QStringLiteral("[Mixed batch]")); });
  connect(start_, &QPushButton::clicked, this, [this] { runDetached(startBatch(), QStringLiteral("[Mixed batch]")); });
  connect(options_, &QPushButton::clicked, this,
          [this] { runDetached(chooseOptions(), QStringLiteral("[Mixed batch]")); });
  connect(advanced_, &QPushButton::clicked, this,
          [this] { runDetached(chooseAdvancedOptions(), QStringLiteral("[Mixed batch]")); });
  connect(destination_, &QPushButton::clicked, this,
          [this] { runDetached(chooseDestination(), QStringLiteral("[Mixed batch]")); });
  connect(failureRetry_, &QPushButton::clicked, this, [this] {
    bootstrapFailed_ = false;
    refresh();
    runDetached(initialize(), QStringLiteral("[Mixed batch]"));
  });
  connect(view_, &MixedBatchEntriesView::actionTriggered, this, &MixedBatchImportDialog::onRowAction);
  connect(images_, &downloads::DownloadRowImages::imageReady, view_->viewport(), [this](const QString& key) {
    // Only the rows that show this picture.
    for (int at = 0; at < model_->rowCount(); ++at) {
      const QString& thumbnail = model_->row(at).thumbnail;
      if (!thumbnail.isEmpty() && key.startsWith(QStringLiteral("t|") + thumbnail + QLatin1Char('|'))) {
        view_->viewport()->update(view_->visualRect(model_->index(at)));
      }
    }
  });
  connect(this, &QDialog::finished, this, [this] {
    gone_ = true;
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
  gone_ = true;
  if (session_) session_->close();
  // A question still open answers no, so that the step waiting on it ends instead of waiting
  // for a window that goes with this one.
  for (QDialog* question : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (question->isVisible()) question->done(QDialog::Rejected);
  }
}

bool MixedBatchImportDialog::stillCurrent(const BatchDraftSessionController* session) const {
  return MixedBatchRules::sessionStillCurrent(session, session_.get(), !gone_);
}

QString MixedBatchImportDialog::appName() const { return services_.appName ? services_.appName() : Texts::appName(); }

void MixedBatchImportDialog::showError(const QString& message) { controls::AppSnackBar::error(this, message); }

QCoro::Task<void> MixedBatchImportDialog::initialize() {
  QPointer<MixedBatchImportDialog> self(this);
  core::Result<MixedBatchImportServices::Factory> factory = core::Result<MixedBatchImportServices::Factory>::failure(
      core::AppException::validation(QStringLiteral("No source probes")));
  if (services_.probeCoordinatorFactory) factory = co_await services_.probeCoordinatorFactory();
  if (!self || gone_) co_return;
  if (factory.isFailure() || !factory.dataOrThrow()) {
    appLogger.error(QStringLiteral("[Mixed batch] Could not initialize draft"), factory.exceptionOrNull());
    bootstrapFailed_ = true;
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
  if (!session_ || busy_) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const QString source = text ? *text : input_->toPlainText();
  const core::BatchImportResult parsed = core::BatchImportService::parseUrls(source);
  if (parsed.validUrls.isEmpty()) {
    const bool words = !parsed.invalidEntries.isEmpty();
    inputMessageSource_ = words ? std::function<QString()>(&Texts::mixedBatchNoSupportedLinks)
                                : std::function<QString()>(&Texts::mixedBatchInputEmpty);
    refresh();
    co_return;
  }
  const int invalid = int(parsed.invalidEntries.size());
  if (invalid > 0) {
    inputMessageSource_ = [invalid] { return Texts::mixedBatchInvalidLinesSkipped(invalid); };
  } else {
    inputMessageSource_ = nullptr;
  }
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  const core::Result<BatchDraftSessionSnapshot> routed =
      snapshot_ ? session->addInputs(parsed.validUrls) : session->open(parsed.validUrls);
  if (routed.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Link probing failed"), routed.exceptionOrNull());
    inputMessageSource_ = &Texts::mixedBatchSomeLinksFailed;
    refresh();
    co_return;
  }
  busy_ = true;
  snapshot_ = routed.dataOrThrow();
  input_->clear();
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
    if (!gone_) inputMessageSource_ = &Texts::mixedBatchSomeLinksFailed;
  } else if (probed && stillCurrent(session.get())) {
    snapshot_ = probed->dataOrThrow();
  }
  if (!gone_ && session == session_) busy_ = false;
  if (stillCurrent(session.get())) snapshot_ = session->snapshot();
  refresh();
}

void MixedBatchImportDialog::remove(const QString& id) {
  if (!session_ || busy_) return;
  const core::Result<bool> removed = session_->remove(id);
  if (removed.isFailure() || !removed.dataOrThrow()) return;
  sourceSubmissions_.remove(id);
  submissionOrder_.removeAll(id);
  snapshot_ = session_->snapshot();
  refresh();
}

QCoro::Task<void> MixedBatchImportDialog::retry(QString id) {
  if (!session_ || busy_) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  busy_ = true;
  refresh();
  const core::Result<BatchDraftSessionSnapshot> probed = co_await session->probeEntry(id);
  if (!self) co_return;
  if (!gone_) busy_ = false;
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
      const auto stored = sourceSubmissions_.constFind(id);
      if (stored == sourceSubmissions_.cend()) return;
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
  if (busy_ || !session_) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const BatchSourceEntry* found = mbFindSource(snapshot_, id);
  if (!found) co_return;
  BatchSourceEntry entry = *found;
  if (entry.needsPlaylistLoad) {
    const std::shared_ptr<BatchDraftSessionController> session = session_;
    busy_ = true;
    refresh();
    const core::Result<BatchSourceEntry> loaded = co_await session->loadPlaylistForSelection(id);
    if (!self || gone_) co_return;
    busy_ = false;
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
  if (const auto stored = sourceSubmissions_.constFind(id); stored != sourceSubmissions_.cend()) {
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
  if (!sourceSubmissions_.contains(id)) submissionOrder_.append(id);
  sourceSubmissions_.insert(id, std::move(submission));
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
  const auto stored = sourceSubmissions_.constFind(id);
  if (stored == sourceSubmissions_.cend()) co_return;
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
  const auto stored = sourceSubmissions_.constFind(id);
  if (stored == sourceSubmissions_.cend()) co_return;
  const QString current = folder ? stored->folderName : stored->playerPlaylistName;
  const QString title = folder ? Texts::mixedBatchFolderNameTitle() : Texts::mixedBatchPlaylistNameTitle();
  const std::optional<QString> answer = co_await askName(title, current);
  if (!self || gone_ || !answer || answer->isEmpty()) co_return;
  const std::optional<QString> name = MixedBatchRules::acceptableOrganizationName(*answer);
  if (!name) {
    showError(Texts::mixedBatchInvalidName());
    co_return;
  }
  const auto now = sourceSubmissions_.constFind(id);
  if (now == sourceSubmissions_.cend()) co_return;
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
  if (!self || gone_ || !choice) co_return;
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
      if (!self || gone_) co_return;
      if (picked.isFailure()) {
        appLogger.warning(QStringLiteral("[Mixed batch] Folder picker failed"), picked.exceptionOrNull());
        showError(Texts::studioPickerFolderPickerFailed());
        co_return;
      }
      const QString folder = picked.dataOrThrow().trimmed();
      if (folder.isEmpty()) co_return;
      const core::Result<QString> usable = co_await services_.checkFolder(folder);
      if (!self || gone_) co_return;
      if (usable.isFailure()) {
        appLogger.warning(QStringLiteral("[Mixed batch] Chosen folder refused"), usable.exceptionOrNull());
        showError(Texts::mixedBatchInvalidDestination());
        co_return;
      }
      bool anyFolder = false;
      for (const SourceBrowseDownloadSubmission& stored : std::as_const(sourceSubmissions_))
        anyFolder |= stored.createFolder;
      if (anyFolder) {
        const bool yes = co_await confirm(
            QStringLiteral("mixed-batch-external-folder-confirmation"), Texts::mixedBatchUseExternalFolderTitle(),
            Texts::mixedBatchExternalFolderBody(), {}, Texts::commonCancel(), Texts::mixedBatchUseComputerFolder());
        if (!self || gone_ || !yes) co_return;
      }
      customFolder_ = usable.dataOrThrow();
      // One source after the other, each re-reading the destination.
      const QStringList order = submissionOrder_;
      for (const QString& id : order) {
        const auto stored = sourceSubmissions_.constFind(id);
        if (stored == sourceSubmissions_.cend() || !stored->createFolder) continue;
        SourceBrowseDownloadSubmissionChanges changes;
        changes.createFolder = false;
        co_await applyOrganization(id, stored->copyWith(changes));
        if (!self || gone_) co_return;
      }
      break;
    }
    case library::LibraryDestinationChoiceType::collection:
    case library::LibraryDestinationChoiceType::root: {
      const std::optional<QString> chosen =
          choice->type == library::LibraryDestinationChoiceType::collection ? choice->collectionId : std::nullopt;
      if (services_.commitDestination) {
        const core::Result<void> stored = co_await services_.commitDestination(chosen);
        if (!self || gone_) co_return;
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
  if (!self || gone_) co_return;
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
  if (!self || gone_ || !chosen) co_return;
  preset_ = *chosen;
  refresh();
}

QCoro::Task<void> MixedBatchImportDialog::chooseAdvancedOptions() {
  if (!services_.advancedOptions) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  const std::optional<settings::FormatPresetExtended> chosen = co_await services_.advancedOptions(this, preset_);
  if (!self || gone_ || !chosen) co_return;
  preset_ = *chosen;
  refresh();
}

// ---- start and close

QCoro::Task<void> MixedBatchImportDialog::startBatch() {
  if (!session_ || !snapshot_ || !snapshot_->canAccept || starting_) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  starting_ = true;
  refresh();
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  core::Result<std::unique_ptr<BatchDraftSessionController>> captured = session->captureForAcceptance();
  if (captured.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Could not capture the draft"), captured.exceptionOrNull());
    starting_ = false;
    refresh();
    co_return;
  }
  const std::shared_ptr<BatchDraftSessionController> copy(std::move(captured).dataOrThrow().release());
  const auto finish = [self, copy] {
    copy->close();
    if (self && !self->gone_) {
      self->starting_ = false;
      self->refresh();
    }
  };

  const QStringList skipped = MixedBatchRules::skippedLinks(copy->snapshot());
  if (!skipped.isEmpty()) {
    QStringList lines;
    for (const QString& link : skipped) lines.append(QStringLiteral("\u2022  ") + link);
    const bool yes =
        co_await confirm(QStringLiteral("mixed-batch-skip-confirmation"), Texts::mixedBatchSkippedLinksTitle(),
                         Texts::mixedBatchSkippedLinksBody(copy->snapshot().selectedItemCount), lines,
                         Texts::commonCancel(), Texts::mixedBatchSkipAndStart());
    if (!yes || !self) {
      finish();
      co_return;
    }
  }
  if (!self || gone_ || session_ != session || !session->isOpen()) {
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
  if (closing_ || !stillCurrent(session.get())) {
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
  if (!thrown && result.accepted && self && !gone_) {
    session->close();
    finishClose();
  }
  finish();
  if (thrown) std::rethrow_exception(thrown);
}

void MixedBatchImportDialog::requestClose() {
  if (closing_ || closePromptOpen_) return;
  const bool blank = input_->toPlainText().trimmed().isEmpty();
  if (blank && (!snapshot_ || !snapshot_->isDirty)) {
    finishClose();
    return;
  }
  closePromptOpen_ = true;
  const int count = snapshot_ ? snapshot_->selectedItemCount : 0;
  QPointer<MixedBatchImportDialog> self(this);
  runDetached(
      [](QPointer<MixedBatchImportDialog> dialog, int selected) -> QCoro::Task<void> {
        const bool yes = co_await dialog->confirm(
            QStringLiteral("mixed-batch-discard-confirmation"), Texts::mixedBatchDiscardTitle(),
            Texts::mixedBatchDiscardBody(selected), {}, Texts::mixedBatchKeepEditing(), Texts::mixedBatchDiscard());
        if (!dialog) co_return;
        dialog->closePromptOpen_ = false;
        if (yes && !dialog->gone_) dialog->finishClose();
      }(self, count),
      QStringLiteral("[Mixed batch]"));
}

void MixedBatchImportDialog::finishClose() {
  if (gone_ || closing_) return;
  closing_ = true;
  QPointer<MixedBatchImportDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->QDialog::reject();
  });
}

void MixedBatchImportDialog::reject() {
  if (!closing_) {
    requestClose();
    return;
  }
  QDialog::reject();
}

void MixedBatchImportDialog::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    event->ignore();
    requestClose();
    return;
  }
  QDialog::closeEvent(event);
}

// ---- questions

QCoro::Task<bool> MixedBatchImportDialog::confirm(QString identifier, QString title, QString body, QStringList lines,
                                                  QString no, QString yes) {
  QPointer<QDialog> dialog = new QDialog(this);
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
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  dialog->setMinimumWidth(420);
  bool answer = false;
  // Waits on a timer of its own: the question may go with this window before it answers.
  QTimer waiter;
  waiter.setSingleShot(true);
  waiter.start(std::chrono::hours(24));
  connect(dialog, &QDialog::finished, &waiter, [&waiter, &answer](int result) {
    answer = result == QDialog::Accepted;
    waiter.start(0);
  });
  connect(dialog, &QObject::destroyed, &waiter, [&waiter] { waiter.start(0); });
  dialog->open();
  confirm->setFocus();
  co_await qCoro(waiter).waitForTimeout();
  if (dialog) dialog->deleteLater();
  co_return answer;
}

QCoro::Task<std::optional<QString>> MixedBatchImportDialog::askName(QString title, QString current) {
  QPointer<QDialog> dialog = new QDialog(this);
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
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
  connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  dialog->setMinimumWidth(380);
  std::optional<QString> answer;
  QTimer waiter;
  waiter.setSingleShot(true);
  waiter.start(std::chrono::hours(24));
  connect(dialog, &QDialog::finished, &waiter, [&waiter, &answer, field](int result) {
    if (result == QDialog::Accepted) answer = field->text().trimmed();
    waiter.start(0);
  });
  connect(dialog, &QObject::destroyed, &waiter, [&waiter] { waiter.start(0); });
  dialog->open();
  field->setFocus();
  field->selectAll();
  co_await qCoro(waiter).waitForTimeout();
  if (dialog) dialog->deleteLater();
  co_return answer;
}

// ---- screen

void MixedBatchImportDialog::arrange() {
  const int width = body_ ? body_->width() : this->width();
  const bool wide = width >= 650;
  const bool optionsWide = width >= 760;
  const bool first = inputGrid_->count() == 0;
  if (first || wide != wide_) {
    wide_ = wide;
    inputGrid_->removeWidget(input_);
    inputGrid_->removeWidget(add_);
    inputGrid_->removeWidget(inputMessage_);
    inputGrid_->addWidget(input_, 0, 0);
    if (wide) {
      inputGrid_->addWidget(add_, 0, 1, Qt::AlignTop);
      inputGrid_->addWidget(inputMessage_, 1, 0, 1, 2);
    } else {
      inputGrid_->addWidget(inputMessage_, 1, 0);
      inputGrid_->addWidget(add_, 2, 0);
    }
    inputGrid_->setColumnStretch(0, 1);
  }
  if (first || optionsWide != optionsWide_) {
    optionsWide_ = optionsWide;
    for (QWidget* widget : {static_cast<QWidget*>(options_), static_cast<QWidget*>(advanced_),
                            static_cast<QWidget*>(saveTo_), static_cast<QWidget*>(destination_)}) {
      optionsGrid_->removeWidget(widget);
    }
    for (int c = 0; c < 6; ++c) optionsGrid_->setColumnStretch(c, 0);
    if (optionsWide) {
      optionsGrid_->addWidget(options_, 0, 0);
      optionsGrid_->addWidget(advanced_, 0, 1);
      optionsGrid_->setColumnStretch(2, 1);
      optionsGrid_->addWidget(saveTo_, 0, 3);
      optionsGrid_->addWidget(destination_, 0, 4);
      optionsGrid_->setColumnStretch(0, 2);
    } else {
      optionsGrid_->addWidget(options_, 0, 0, 1, 3);
      optionsGrid_->addWidget(advanced_, 1, 0);
      optionsGrid_->addWidget(destination_, 1, 1);
      optionsGrid_->setColumnStretch(2, 1);
    }
    saveTo_->setVisible(optionsWide);
  }
}

void MixedBatchImportDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrange();
}

void MixedBatchImportDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void MixedBatchImportDialog::retranslate() {
  setWindowTitle(Texts::mixedBatchTitle());
  title_->setText(Texts::mixedBatchTitle());
  close_->setToolTip(Texts::commonClose());
  close_->setAccessibleName(Texts::commonClose());
  input_->setPlaceholderText(Texts::mixedBatchPasteLinksHint());
  input_->setAccessibleName(Texts::mixedBatchPasteLinksHint());
  add_->setText(Texts::mixedBatchAddLinks());
  optionsHeading_->setText(Texts::sourcePickerDownloadOptions());
  advanced_->setText(Texts::configDialogAdvancedOptions());
  saveTo_->setText(Texts::tiktokSaveTo());
  linksHeading_->setText(Texts::mixedBatchLinksAndSources());
  empty_->setText(Texts::mixedBatchEmptyEntries());
  view_->setAccessibleName(Texts::mixedBatchLinksAndSources());
  cancel_->setText(Texts::commonCancel());
  failureText_->setText(Texts::mixedBatchAnalysisUnavailable());
  failureRetry_->setText(Texts::commonRetry());
  arrange();
  refresh();
}

void MixedBatchImportDialog::refresh() {
  if (gone_) return;
  body_->setCurrentIndex(bootstrapFailed_ ? 1 : 0);
  const bool hasSession = session_ != nullptr;
  add_->setEnabled(hasSession && !busy_);
  probeSpinner_->setVisible(busy_);
  probeText_->setText(busy_ ? Texts::homeExtractionFetching() : QString());
  inputMessage_->setText(inputMessageSource_ ? inputMessageSource_() : QString());
  inputMessage_->setVisible(static_cast<bool>(inputMessageSource_));

  const QString summary = batchDownloadOptionsSummary(preset_);
  options_->setText(options_->fontMetrics().elidedText(summary, Qt::ElideRight, std::max(120, options_->width() - 24)));
  options_->setToolTip(summary);
  const QString label = customFolder_ ? mbLastSegment(*customFolder_)
                                      : (services_.destinationLabel ? services_.destinationLabel() : QString());
  destination_->setText(destination_->fontMetrics().elidedText(label, Qt::ElideMiddle, kMbDestinationWidth));
  destination_->setToolTip(customFolder_ ? *customFolder_ : label);

  MixedBatchRowInputs inputs;
  inputs.snapshot = snapshot_ ? &*snapshot_ : nullptr;
  inputs.submissions = &sourceSubmissions_;
  inputs.busy = busy_;
  inputs.customFolder = customFolder_.has_value();
  inputs.appName = appName();
  model_->setRows(mixedBatchRows(inputs));
  if (!hasSession) {
    list_->setCurrentIndex(0);
  } else if (model_->rowCount() == 0) {
    list_->setCurrentIndex(1);
  } else {
    list_->setCurrentIndex(2);
  }

  const MixedBatchLeftBehind left = MixedBatchRules::leftBehindFor(inputs.snapshot);
  footer_->setText(MixedBatchRules::footerSummaryFor(snapshot_ ? snapshot_->selectedItemCount : 0, left,
                                                     snapshot_ ? snapshot_->duplicateCount : 0));
  const bool canStart = snapshot_ && snapshot_->canAccept;
  const std::optional<QString> blocked = MixedBatchRules::startBlockedReasonFor(
      starting_, canStart, snapshot_ ? int(snapshot_->entries.size()) : 0, snapshot_.has_value(), busy_);
  start_->setEnabled(hasSession && canStart && !starting_);
  start_->setToolTip(blocked.value_or(QString()));
  start_->setText(starting_ ? QString() : Texts::mixedBatchStartBatch());
  start_->setMinimumWidth(start_->fontMetrics().horizontalAdvance(Texts::mixedBatchStartBatch()) + 32);
  startSpinner_->setVisible(starting_);
  if (starting_)
    startSpinner_->move((start_->width() - startSpinner_->width()) / 2,
                        (start_->height() - startSpinner_->height()) / 2);
  cancel_->setEnabled(!starting_);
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
