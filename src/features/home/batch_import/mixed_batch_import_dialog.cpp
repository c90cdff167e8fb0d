/*
 * Lets a user paste many links, probes them into a draft, chooses what to take from each source,
 * and hands the batch to the caller. Links go from the editor through `addLinks` into a session,
 * whose snapshots `refresh` turns into rows, footer and button states. The draft, the options card
 * and the source choices work on one dialog and share its flags. Long steps are coroutines that
 * can outlast the window, so after a wait they test a `QPointer` before touching the dialog.
 * Starting works on a captured copy of the session, and closing goes through one path that may ask
 * first.
 */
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
#include "features/library/public/ui/library_destination_popover.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_typography.h"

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

// Widest destination text in pixels before it is elided. The button itself may grow 32 pixels
// wider than this to hold its frame.
constexpr int kMbDestinationWidth = 190;

// An indeterminate bar: a range of 0 to 0 makes Qt show endless movement instead of a percentage.
QProgressBar* mbSmallSpinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 6);
  return spinner;
}

// Shortens a path to its last folder for the destination button. "/data/Videos/" is cleaned to
// "/data/Videos" and gives "Videos"; a bare root "/" has nothing after its slash, so the cleaned
// path itself is returned instead of an empty label.
QString mbLastSegment(const QString& path) {
  const QString clean = QDir::cleanPath(path.trimmed());
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  const QString tail = slash >= 0 ? clean.mid(slash + 1) : clean;
  return tail.isEmpty() ? clean : tail;
}

// True for TikTok and Instagram authors only. `mbStartingSubmission` offers no player playlist for
// these.
bool mbPickerSocialAuthor(const browse::SourceBrowseResult& result) {
  return result.kind == browse::SourceKind::author &&
         (result.platform == core::VideoPlatform::tiktok || result.platform == core::VideoPlatform::instagram);
}

// Finds a source entry by id; a direct entry with the same id does not count. The pointer leads
// into the snapshot passed in, so it is valid only until that snapshot is replaced. A caller that
// waits must copy the entry first.
const BatchSourceEntry* mbFindSource(const std::optional<BatchDraftSessionSnapshot>& snapshot, const QString& id) {
  if (!snapshot) return nullptr;
  for (const BatchDraftEntry& entry : snapshot->entries) {
    if (const auto* source = std::get_if<BatchSourceEntry>(&entry); source && source->id == id) return source;
  }
  return nullptr;
}

// Runs the folder check on a pool thread, so a slow or sleeping drive does not freeze the window.
// The path is taken by value because the coroutine and the worker both outlive the caller's
// statement.
QCoro::Task<core::Result<QString>> mbCheckFolderOffThread(QString path) {
  // In an optional: a future's value must be default-constructible.
  std::optional<core::Result<QString>> checked = co_await QtConcurrent::run(
      [path] { return std::optional<core::Result<QString>>(MixedBatchRules::checkComputerFolder(path)); });
  // The worker returns a filled optional on each path, so it can be read without a test.
  co_return std::move(*checked);
}

}  // namespace

namespace {

// A question over `parent`: true for `yes`.
QCoro::Task<bool> askMixedBatchQuestion(QWidget* parent, QString identifier, QString title, QString body,
                                        QStringList lines, QString no, QString yes) {
  // Held by a `QPointer` because the parent may delete the question while this coroutine is still
  // waiting on it.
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
      // Plain text keeps a link that contains markup characters from being rendered as rich text.
      shown->setTextFormat(Qt::PlainText);
      list->addWidget(shown);
    }
    list->addStretch();
    scroll->setWidget(content);
    // Grows with the number of lines up to 240 pixels, then scrolls. With a line spacing of 16,
    // three lines ask for 3 * 24 + 12 = 84 pixels, while ten would ask for 252 and are held at
    // 240.
    scroll->setMinimumHeight(std::min(240, int(lines.size()) * (text->fontMetrics().lineSpacing() + 8) + 12));
    column->addWidget(scroll, 1);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  // The skip question has button names of its own. Other questions build theirs from the
  // identifier, for example "mixed-batch-discard-confirmation" gives
  // "mixed-batch-discard-confirmation-yes".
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
  // Stays false unless the dialog finishes as accepted, so a closed, destroyed or timed out
  // question counts as no.
  bool answer = false;
  // Waits on a timer of its own: the question may go with this window before it answers.
  QTimer waiter;
  waiter.setSingleShot(true);
  // The timer must be running before it is awaited, since waiting on an inactive timer would
  // return at once. The 24 hours are only an upper limit; an answer cuts the wait short by
  // restarting the timer with 0.
  waiter.start(std::chrono::hours(24));
  // The timer is also the receiver of this connection. When the coroutine ends and the timer goes,
  // Qt drops the connection, so the lambda cannot reach the local variables it refers to after
  // they are gone. Restarting with 0 resumes the coroutine from the event loop, not from inside
  // the dialog's signal.
  QObject::connect(dialog, &QDialog::finished, &waiter, [&waiter, &answer](int result) {
    answer = result == QDialog::Accepted;
    waiter.start(0);
  });
  // Covers a question deleted without finishing, for instance together with its parent; without it
  // the coroutine would sit until the 24 hours ran out.
  QObject::connect(dialog, &QObject::destroyed, &waiter, [&waiter] { waiter.start(0); });
  dialog->open();
  confirm->setFocus();
  co_await qCoro(waiter).waitForTimeout();
  // The pointer is null when the parent has already deleted the question. Otherwise the dialog is
  // removed once control is back in the event loop.
  if (dialog) dialog->deleteLater();
  co_return answer;
}

// A new name over `parent`, starting from `current`; none when cancelled.
QCoro::Task<std::optional<QString>> askMixedBatchName(QWidget* parent, QString title, QString current) {
  // Waits in the same way as `askMixedBatchQuestion`: a running timer that finishing or
  // destruction restarts with 0.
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
  // The field is a child of the dialog, so it still exists when `finished` is emitted. The text is
  // copied out here because after the wait the dialog may be gone. Accepting an empty field gives
  // an empty string, not a missing answer, and the caller has to treat both as no change.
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
                       MixedBatchOptionsCard& options, MixedBatchDialogFlags& flags) {
  // The width of the body counts, not that of the dialog, because the outer margins take part of
  // the latter.
  const int width = frame.body ? frame.body->width() : dialog->width();
  const bool wide = width >= 650;
  // An empty grid means nothing was placed yet, so the widgets must be laid out even if
  // `flags.wide` happens to equal the new value.
  const bool first = input.grid->count() == 0;
  if (first || wide != flags.wide) {
    flags.wide = wide;
    // Taken out before being added again, so that no widget holds two cells of the grid. Removing
    // only ends the layout's hold; the widgets live on.
    input.grid->removeWidget(input.edit);
    input.grid->removeWidget(input.add);
    input.grid->removeWidget(input.message);
    // From 650 pixels the button stands beside the editor and the message runs under both. Below
    // that the order is editor, message, button, one under the other.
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
  // Called on each pass because the card has its own limit of 760. At a width of 700 the input row
  // is wide while the card is still narrow.
  options.arrange(width, first);
}

// The choice a source's picker starts from before the user made one: the options the source was
// resolved with when they can be read, else the batch's own; a library folder unless the batch
// saves into a computer folder (at TikTok as the profile says), and a player playlist except at a
// social author.
SourceBrowseDownloadSubmission mbStartingSubmission(
    const BatchSourceEntry& entry, const browse::SourceBrowseResult& result,
    const settings::FormatPresetExtended& preset, bool customFolder,
    const std::function<std::optional<executions::TikTokDownloadOptions>()>& tiktokProfile) {
  const bool tiktok = result.platform == core::VideoPlatform::tiktok;
  const bool social = mbPickerSocialAuthor(result);

  // Stays empty when the entry has no resolution or its text is not valid JSON; the code below
  // then falls back to the profile or the batch's preset.
  std::optional<nlohmann::ordered_json> decoded;
  if (entry.resolution) {
    // The last argument turns parse exceptions off, so bad text comes back as a discarded value
    // and not as a throw.
    nlohmann::ordered_json parsed =
        nlohmann::ordered_json::parse(entry.resolution->defaultPresetJson.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) decoded = std::move(parsed);
  }
  std::optional<executions::TikTokDownloadOptions> tiktokOptions;
  std::optional<nlohmann::ordered_json> advancedPreset;
  // One stored TikTok text is read twice: as TikTok options and as the advanced preset inside it.
  // The profile is asked only when the first reading gave nothing.
  if (tiktok) {
    if (decoded) {
      const auto read = executions::TikTokDownloadOptions::tryFromJson(*decoded);
      if (read.isSuccess()) tiktokOptions = read.dataOrThrow();
      advancedPreset = executions::TikTokDownloadOptions::advancedPresetFromJson(*decoded);
    }
    if (!tiktokOptions && tiktokProfile) tiktokOptions = tiktokProfile();
  }

  SourceBrowseDownloadSubmission starting;
  starting.result = result;
  starting.tiktokOptions = tiktokOptions.value_or(executions::TikTokDownloadOptions{});
  // A resolved source is rebuilt from what it was resolved with and returns here; the defaults
  // further down are for sources without a resolution.
  if (entry.resolution) {
    const BatchSourceResolution& resolution = *entry.resolution;
    starting.selection = resolution.selection;
    // The batch's preset is the fallback and is replaced only if the stored one can be read.
    starting.preset = preset;
    const std::optional<nlohmann::ordered_json>& presetJson = tiktok ? advancedPreset : decoded;
    if (presetJson) {
      const auto read = settings::FormatPresetExtended::fromJson(*presetJson);
      if (read.isSuccess()) starting.preset = read.dataOrThrow();
    }
    // A requested name stands for the switch itself: a name present means the folder was on, no
    // name means it was off. The source's title then still fills the name, so turning the folder
    // on later starts with a usable one.
    starting.createFolder = resolution.organization.requestedCollectionName.has_value();
    starting.createPlayerPlaylist = !social && resolution.organization.requestedPlayerPlaylistName.has_value();
    starting.folderName = resolution.organization.requestedCollectionName.value_or(result.title);
    starting.playerPlaylistName = resolution.organization.requestedPlayerPlaylistName.value_or(result.title);
    starting.scope = resolution.scope;
    return starting;
  }
  // A link that is also a single media item starts with that one item selected, so the picker does
  // not open with an empty choice. Missing details fall back to the raw link, for example as the
  // title.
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
  starting.preset = preset;
  // For TikTok the save location of the profile replaces the one in the batch's preset, and is
  // cleared when there is no profile.
  if (tiktok) starting.preset.saveLocation = tiktokOptions ? tiktokOptions->saveLocation : std::nullopt;
  // A batch that saves into a computer folder cannot have library folders; `accept` refuses that
  // pair. So the switch starts off here, ahead of what the TikTok profile says. Without a profile
  // it starts on.
  if (customFolder) {
    starting.createFolder = false;
  } else if (tiktok) {
    starting.createFolder = tiktokOptions ? tiktokOptions->createLibraryFolder : true;
  } else {
    starting.createFolder = true;
  }
  starting.createPlayerPlaylist = !social;
  starting.folderName = result.title;
  starting.playerPlaylistName = result.title;
  starting.scope = entry.hint.scopeOverride;
  return starting;
}

}  // namespace

// Builds the widgets, connects them and fixes the size, then lets `initialize` run from the event
// loop. The three helpers are given a reference to this dialog while it is still under
// construction.
MixedBatchImportDialog::MixedBatchImportDialog(QString initialText, OnAccept onAccept,
                                               std::function<void(QString)> onTextChanged,
                                               MixedBatchImportServices services, QWidget* parent)
    : QDialog(parent),
      onAccept_(std::move(onAccept)),
      onTextChanged_(std::move(onTextChanged)),
      appName_(std::move(services.appName)),
      draft_(*this, std::move(services.analysis), initialText),
      optionsCard_(*this, std::move(services.options), std::move(services.destination)),
      sources_(*this, std::move(services.sources)) {
  setObjectName(QStringLiteral("mixed-batch-import-dialog"));
  setModal(true);
  // The caller may lend a picture store; otherwise the dialog creates one as its own child.
  list_.images = services.images ? services.images : new controls::DownloadRowImages(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  auto* titleRow = new QHBoxLayout;
  frame_.title = new QLabel(this);
  QFont bold = frame_.title->font();
  bold.setBold(true);
  bold = app::theme::AppTypography::scaled(bold, 1.2);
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
  // Tab moves on to the next control instead of typing a tab, which the tab order set up below
  // depends on.
  input_.edit->setTabChangesFocus(true);
  // Set before `textChanged` is connected, so filling in the initial text is not reported to
  // `onTextChanged_` as an edit.
  input_.edit->setPlainText(initialText);
  {
    // Keeps the editor between four and six lines tall: with a line spacing of 16 that is 78 to
    // 110 pixels.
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
  // The label is empty whenever nothing is being probed. A fixed least height keeps the row from
  // collapsing and the list from jumping when the text comes and goes.
  input_.probeText->setMinimumHeight(input_.probeText->fontMetrics().height() + 4);
  probeRow->addWidget(input_.probeSpinner);
  probeRow->addWidget(input_.probeText, 1);
  column->addLayout(probeRow);

  // Filled by `build` with the bold font of the card's heading, then used again for the list's
  // heading so that both match.
  QFont heading;
  column->addWidget(optionsCard_.build(page, heading));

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
  // The order of these three pages is fixed: `refresh` selects them by number, 0 while there is no
  // session, 1 for an empty draft and 2 for the list.
  list_.stack->addWidget(preparing);
  list_.stack->addWidget(list_.empty);
  list_.stack->addWidget(list_.view);
  column->addWidget(list_.stack, 1);

  auto* footerRow = new QHBoxLayout;
  footer_.label = new QLabel(page);
  footer_.label->setObjectName(QStringLiteral("mixed-batch-footer"));
  footer_.label->setWordWrap(true);
  footer_.label->setMaximumHeight(footer_.label->fontMetrics().lineSpacing() * 2 + 4);
  // With an ignored width hint a long summary wraps inside the room it gets instead of widening
  // the window.
  footer_.label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  footer_.cancel = new QPushButton(page);
  footer_.cancel->setObjectName(QStringLiteral("mixed-batch-cancel"));
  footer_.start = new QPushButton(page);
  footer_.start->setObjectName(QStringLiteral("mixed-batch-start"));
  // Neither default nor auto-default, so that Enter pressed elsewhere in the dialog does not start
  // the batch.
  footer_.start->setDefault(false);
  footer_.start->setAutoDefault(false);
  // A child of the button but in no layout; `refresh` centres it by hand while the batch is
  // starting.
  footer_.startSpinner = mbSmallSpinner(footer_.start);
  footer_.startSpinner->hide();
  footerRow->addWidget(footer_.label, 1);
  footerRow->addWidget(footer_.cancel);
  footerRow->addWidget(footer_.start);
  column->addLayout(footerRow);
  // Page 0 of the body. The failure page added further down is page 1, and `refresh` picks between
  // them by these numbers.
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

  const MixedBatchOptionWidgets& options = optionsCard_.widgets();
  // Follows the reading order from top to bottom and ends at the close button, although that one
  // was created first. The list is a single stop here and walks through its row actions on its
  // own.
  setTabOrder(input_.edit, input_.add);
  setTabOrder(input_.add, options.button);
  setTabOrder(options.button, options.advanced);
  setTabOrder(options.advanced, options.destination);
  setTabOrder(options.destination, list_.view);
  setTabOrder(list_.view, footer_.cancel);
  setTabOrder(footer_.cancel, footer_.start);
  setTabOrder(footer_.start, frame_.close);

  QPointer<MixedBatchImportDialog> self(this);
  connect(input_.edit, &QPlainTextEdit::textChanged, this, [this] {
    if (onTextChanged_) onTextChanged_(input_.edit->toPlainText());
  });
  connect(frame_.close, &QToolButton::clicked, this, &MixedBatchImportDialog::requestClose);
  connect(footer_.cancel, &QPushButton::clicked, this, &MixedBatchImportDialog::requestClose);
  // A slot cannot wait for a coroutine, so the step is started detached. `addLinks` is called
  // without text and therefore reads the editor.
  connect(input_.add, &QPushButton::clicked, this,
          [this] { core::runDetached(draft_.addLinks(), QStringLiteral("[Mixed batch]")); });
  connect(footer_.start, &QPushButton::clicked, this,
          [this] { core::runDetached(startBatch(), QStringLiteral("[Mixed batch]")); });
  connect(options.button, &QPushButton::clicked, this,
          [this] { core::runDetached(optionsCard_.chooseOptions(), QStringLiteral("[Mixed batch]")); });
  connect(options.advanced, &QPushButton::clicked, this,
          [this] { core::runDetached(optionsCard_.chooseAdvancedOptions(), QStringLiteral("[Mixed batch]")); });
  connect(options.destination, &QPushButton::clicked, this,
          [this] { core::runDetached(optionsCard_.chooseDestination(), QStringLiteral("[Mixed batch]")); });
  // The flag is cleared and shown first, so the working page with its preparing spinner is back
  // before the second attempt begins.
  connect(frame_.failureRetry, &QPushButton::clicked, this, [this] {
    flags_.bootstrapFailed = false;
    refresh();
    core::runDetached(draft_.initialize(), QStringLiteral("[Mixed batch]"));
  });
  connect(list_.view, &MixedBatchEntriesView::actionTriggered, this, &MixedBatchImportDialog::onRowAction);
  connect(list_.images, &controls::DownloadRowImages::imageReady, list_.view->viewport(), [this](const QString& key) {
    // Only the rows that show this picture.
    for (int at = 0; at < list_.model->rowCount(); ++at) {
      // Keys start with "t|", the thumbnail and another bar. The closing bar matters: for the
      // thumbnail "abc" the key "t|abc|64" matches, while "t|abcd|64" does not.
      const QString& thumbnail = list_.model->row(at).thumbnail;
      if (!thumbnail.isEmpty() && key.startsWith(QStringLiteral("t|") + thumbnail + QLatin1Char('|'))) {
        list_.view->viewport()->update(list_.view->visualRect(list_.model->index(at)));
      }
    }
  });
  // From this signal on `refresh` returns at once, and waiting steps see the flag when they
  // resume.
  connect(this, &QDialog::finished, this, [this] {
    flags_.gone = true;
    // Running analyses are ignored from here on.
    if (draft_.session()) draft_.session()->close();
  });

  // At most 1040 by 880 inside the window, with its margins.
  QSize size(1040, 880);
  const QWidget* window = parent ? parent->window() : nullptr;
  const QRect available =
      window ? window->geometry() : (screen() ? screen()->availableGeometry() : QRect(0, 0, 1040, 880));
  // The lower limits of 480 by 420 win over a small window. A window of 1200 by 700 leaves 1144 by
  // 652, so the dialog becomes 1040 by 652; one of 500 by 400 gives 480 by 420, larger than the
  // room left inside it.
  size = size.boundedTo(QSize(std::max(480, available.width() - 56), std::max(420, available.height() - 48)));
  resize(size);
  // Sets the texts, places the two variable rows and calls `refresh`, so the dialog is complete
  // before it is first shown.
  retranslate();
  // Put off to the event loop so that the constructor has returned before probing services are
  // asked for anything.
  QTimer::singleShot(0, this, [self] {
    if (self) core::runDetached(self->draft_.initialize(), QStringLiteral("[Mixed batch]"));
  });
}

// Repeats the work of the `finished` handler for a dialog that is destroyed without having
// finished. The flag is set first, so that whatever runs during teardown already sees it.
MixedBatchImportDialog::~MixedBatchImportDialog() {
  flags_.gone = true;
  if (draft_.session()) draft_.session()->close();
  // A question still open answers no, so that the step waiting on it ends instead of waiting
  // for a window that goes with this one.
  for (QDialog* question : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Only visible questions are still waiting. `done` restarts their timer, so the waiting
    // coroutine resumes later, when this dialog no longer exists; that is why each one tests its
    // pointer right after the wait.
    if (question->isVisible()) question->done(QDialog::Rejected);
  }
}

// Sends a row's action to the helper that owns it. Choosing and editing open the same picker,
// which starts from the stored choice if there is one.
void MixedBatchImportDialog::onRowAction(const QString& id, MixedBatchRowAction action) {
  const QString tag = QStringLiteral("[Mixed batch]");
  switch (action) {
    case MixedBatchRowAction::remove: draft_.remove(id); break;
    case MixedBatchRowAction::retry: core::runDetached(draft_.retry(id), tag); break;
    case MixedBatchRowAction::choose:
    case MixedBatchRowAction::edit: core::runDetached(sources_.open(id), tag); break;
    case MixedBatchRowAction::folderToggle:
    case MixedBatchRowAction::playlistToggle: {
      const bool folder = action == MixedBatchRowAction::folderToggle;
      // A toggle needs a stored choice to invert; without one the press does nothing. The new
      // value comes from the stored submission and not from the painted row, so the two cannot
      // disagree here.
      const auto stored = sources_.submissions().constFind(id);
      if (stored == sources_.submissions().cend()) return;
      const bool value = folder ? !stored->createFolder : !stored->createPlayerPlaylist;
      core::runDetached(sources_.toggleOrganization(id, value, folder), tag);
      break;
    }
    case MixedBatchRowAction::folderRename: core::runDetached(sources_.editOrganizationName(id, true), tag); break;
    case MixedBatchRowAction::playlistRename: core::runDetached(sources_.editOrganizationName(id, false), tag); break;
  }
}

// ---- the draft

MixedBatchDraft::MixedBatchDraft(MixedBatchImportDialog& dialog, MixedBatchAnalysisServices services,
                                 QString initialText)
    : dialog_(dialog), services_(std::move(services)), initialText_(std::move(initialText)) {}

// Replaces the copy the screen is drawn from. Needs a session, and ends the validity of pointers
// into the previous snapshot.
void MixedBatchDraft::takeSnapshot() { snapshot_ = session_->snapshot(); }

// Asked after a wait, before a late result is written to the snapshot. It compares the session the
// step began with to the one held now and passes on whether the dialog is still in use.
bool MixedBatchDraft::stillCurrent(const BatchDraftSessionController* session) const {
  return MixedBatchRules::sessionStillCurrent(session, session_.get(), !dialog_.flags_.gone);
}

// Creates the session and feeds it the initial text. It can run again after a failure, from the
// retry button on the failure page.
QCoro::Task<void> MixedBatchDraft::initialize() {
  QPointer<MixedBatchImportDialog> self(&dialog_);
  MixedBatchDialogFlags& flags = dialog_.flags_;
  // Begins as a failure, so a missing factory service takes the same path as one that failed: the
  // failure page is shown.
  core::Result<MixedBatchAnalysisServices::Factory> factory =
      core::Result<MixedBatchAnalysisServices::Factory>::failure(
          core::AppException::validation(QStringLiteral("No source probes")));
  if (services_.probeCoordinatorFactory) factory = co_await services_.probeCoordinatorFactory();
  if (!self || flags.gone) co_return;
  if (factory.isFailure() || !factory.dataOrThrow()) {
    appLogger.error(QStringLiteral("[Mixed batch] Could not initialize draft"), factory.exceptionOrNull());
    flags.bootstrapFailed = true;
    dialog_.refresh();
    co_return;
  }
  BatchDraftRoutingService::Classify classify = services_.classify;
  if (!classify) {
    // Without a classifier each input counts as a collection that can be probed.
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
    // The lambda holds a share of the preview helper, so the helper lives as long as the session
    // keeps the callback. Without a preview service the callback stays empty.
    auto preview = std::make_shared<YouTubeBatchPreview>(services_.fetchPreview);
    previewEntry = [preview](BatchDraftEntry entry) { return preview->prepare(std::move(entry)); };
  }
  session_ = std::make_shared<BatchDraftSessionController>(factory.dataOrThrow(), BatchDraftRoutingService(classify),
                                                           std::move(previewEntry));
  // No snapshot tells `addLinks` that the new session has not been opened yet.
  snapshot_.reset();
  if (!initialText_.trimmed().isEmpty()) {
    co_await addLinks(initialText_);
  } else {
    dialog_.refresh();
  }
}

// Adds the given text, or the editor's when none is given, and then probes the draft. Does nothing
// before the session exists or while another step is busy.
QCoro::Task<void> MixedBatchDraft::addLinks(std::optional<QString> text) {
  MixedBatchDialogFlags& flags = dialog_.flags_;
  MixedBatchInputWidgets& input = dialog_.input_;
  if (!session_ || flags.busy) co_return;
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const QString source = text ? *text : input.edit->toPlainText();
  const core::BatchImportResult parsed = core::BatchImportService::parseUrls(source);
  // The editor keeps its text here, so the user can correct it. The message tells text without a
  // usable link from no text at all.
  if (parsed.validUrls.isEmpty()) {
    const bool words = !parsed.invalidEntries.isEmpty();
    // A function is kept, not a finished string: `refresh` calls it again after a language change
    // and gets the message in the new language.
    input.messageSource = words ? std::function<QString()>(&Texts::mixedBatchNoSupportedLinks)
                                : std::function<QString()>(&Texts::mixedBatchInputEmpty);
    dialog_.refresh();
    co_return;
  }
  const int invalid = int(parsed.invalidEntries.size());
  if (invalid > 0) {
    input.messageSource = [invalid] { return Texts::mixedBatchInvalidLinesSkipped(invalid); };
  } else {
    input.messageSource = nullptr;
  }
  // A share of its own keeps the session alive through the wait even if the draft lets go of it or
  // the dialog is destroyed.
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  // The first batch of links opens the session and later ones are added to it; the presence of a
  // snapshot tells the two apart. A failure returns before `busy` is set and before the editor is
  // cleared, so the typed text is kept.
  const core::Result<BatchDraftSessionSnapshot> routed =
      snapshot_ ? session->addInputs(parsed.validUrls) : session->open(parsed.validUrls);
  if (routed.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Link probing failed"), routed.exceptionOrNull());
    input.messageSource = &Texts::mixedBatchSomeLinksFailed;
    dialog_.refresh();
    co_return;
  }
  flags.busy = true;
  snapshot_ = routed.dataOrThrow();
  // Cleared only once the valid links are in the draft. Lines that could not be read go with it;
  // the message above gives their number.
  input.edit->clear();
  dialog_.refresh();
  std::optional<core::Result<BatchDraftSessionSnapshot>> probed;
  std::exception_ptr thrown;
  try {
    // Each progress report redraws the list, so rows fill in while other links are still being
    // probed. The pointer is tested first because `this` is a part of the dialog and goes with it.
    probed = co_await session->probeAll([this, self, session](const BatchDraftSessionSnapshot& progress) {
      if (self && stillCurrent(session.get())) {
        snapshot_ = progress;
        self->refresh();
      }
    });
  } catch (...) {
    // Kept instead of handled here, so that a throw and a returned failure share the code below
    // that ends the busy state.
    thrown = std::current_exception();
  }
  // `flags` and `input` refer to members of the dialog, so neither may be read before this test.
  if (!self) co_return;
  if (thrown || (probed && probed->isFailure())) {
    appLogger.error(QStringLiteral("[Mixed batch] Link probing failed"),
                    probed && probed->isFailure() ? core::LoggedError(probed->exceptionOrNull())
                                                  : core::LoggedError(QStringLiteral("thrown")));
    if (!flags.gone) input.messageSource = &Texts::mixedBatchSomeLinksFailed;
  } else if (probed && stillCurrent(session.get())) {
    snapshot_ = probed->dataOrThrow();
  }
  // Left alone when another session has taken over, since the flag may then belong to a step of
  // that session.
  if (!flags.gone && session == session_) flags.busy = false;
  // Read once more from the session after success and failure alike, so entries that were probed
  // before an error still show their results.
  if (stillCurrent(session.get())) snapshot_ = session->snapshot();
  dialog_.refresh();
}

// Refused while a step is busy. The session decides first: only when it really removed the entry
// is the stored choice forgotten, so an entry that stays does not lose its choice.
void MixedBatchDraft::remove(const QString& id) {
  if (!session_ || dialog_.flags_.busy) return;
  const core::Result<bool> removed = session_->remove(id);
  if (removed.isFailure() || !removed.dataOrThrow()) return;
  dialog_.sources_.forget(id);
  snapshot_ = session_->snapshot();
  dialog_.refresh();
}

// Probes one entry again. The busy flag blocks adding, removing and opening meanwhile. A failure
// is only logged; the message under the editor is left as it is.
QCoro::Task<void> MixedBatchDraft::retry(QString id) {
  MixedBatchDialogFlags& flags = dialog_.flags_;
  if (!session_ || flags.busy) co_return;
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const std::shared_ptr<BatchDraftSessionController> session = session_;
  flags.busy = true;
  dialog_.refresh();
  const core::Result<BatchDraftSessionSnapshot> probed = co_await session->probeEntry(id);
  if (!self) co_return;
  if (!flags.gone) flags.busy = false;
  if (probed.isFailure()) {
    appLogger.warning(QStringLiteral("[Mixed batch] Analysis again failed"), probed.exceptionOrNull());
  } else if (stillCurrent(session.get())) {
    snapshot_ = probed.dataOrThrow();
  }
  dialog_.refresh();
}

// ---- sources

MixedBatchSourceChoices::MixedBatchSourceChoices(MixedBatchImportDialog& dialog, MixedBatchSourceServices services)
    : dialog_(dialog), services_(std::move(services)) {}

// Both containers must change together: `order` gives the sequence for passes over all choices,
// `byId` the values.
void MixedBatchSourceChoices::forget(const QString& id) {
  submissions_.byId.remove(id);
  submissions_.order.removeAll(id);
}

// Opens the picker for one source, after loading its playlist if that was put off. Nothing is
// stored here; a submitted choice comes back through `accept`.
QCoro::Task<void> MixedBatchSourceChoices::open(QString id) {
  MixedBatchDialogFlags& flags = dialog_.flags_;
  MixedBatchDraft& draft = dialog_.draft_;
  if (flags.busy || !draft.session()) co_return;
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const BatchSourceEntry* found = mbFindSource(draft.snapshot(), id);
  if (!found) co_return;
  // A copy, because the snapshot that `found` points into can be replaced during the waits below.
  BatchSourceEntry entry = *found;
  // Loading the list needs the session and may take long, so the dialog is marked busy for that
  // part only and not while the picker is open.
  if (entry.needsPlaylistLoad) {
    const std::shared_ptr<BatchDraftSessionController> session = draft.sharedSession();
    flags.busy = true;
    dialog_.refresh();
    const core::Result<BatchSourceEntry> loaded = co_await session->loadPlaylistForSelection(id);
    if (!self || flags.gone) co_return;
    flags.busy = false;
    // The result belongs to a session that is no longer the draft's, so it is dropped and only the
    // busy state is redrawn.
    if (session != draft.sharedSession()) {
      dialog_.refresh();
      co_return;
    }
    draft.takeSnapshot();
    dialog_.refresh();
    if (loaded.isFailure()) {
      appLogger.warning(QStringLiteral("[Mixed batch] Playlist load failed"), loaded.exceptionOrNull());
      controls::AppSnackBar::error(&dialog_, Texts::mixedBatchSourceSelectionFailed());
      co_return;
    }
    // The loaded entry takes the place of the copy, which was made before the playlist was known.
    entry = loaded.dataOrThrow();
  }
  // The result a source was resolved with comes before the one from probing. With neither there is
  // nothing to choose from, and the picker is not opened.
  const std::optional<browse::SourceBrowseResult> result =
      entry.resolution ? std::optional(entry.resolution->browseResult) : entry.browseResult;
  if (!result) co_return;

  // An earlier choice is shown again as it was left; only a source without one gets a newly made
  // start.
  const auto stored = submissions_.byId.constFind(id);
  const SourceBrowseDownloadSubmission starting =
      stored != submissions_.byId.cend()
          ? *stored
          : mbStartingSubmission(entry, *result, dialog_.optionsCard_.preset(),
                                 dialog_.optionsCard_.customFolder().has_value(), services_.tiktokProfile);

  if (!services_.showSourcePicker) co_return;
  SourceDialogRequest request;
  request.input = result->canonicalSourceUrl.value_or(result->rawInput);
  request.mode = browse::SourcePickerMode::batchDraft;
  request.initialSubmission = starting;
  request.initialResult = *result;
  request.initialTikTokOptions = services_.tiktokProfile ? services_.tiktokProfile() : std::nullopt;
  const QString title = result->title;
  // The picker may call this after the dialog is gone, so `this` is used only behind the pointer
  // test. The id and title are copied because the references in `open` do not last that long.
  request.onSubmit = [this, self, id, title](SourceBrowseDownloadSubmission submission) -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await accept(id, std::move(submission), title);
  };
  co_await services_.showSourcePicker(&dialog_, result->kind, std::move(request));
}

// A choice made again keeps its place in `order`; only a new id is appended. The test must come
// before the insert, or no id would look new.
void MixedBatchSourceChoices::store(const QString& id, SourceBrowseDownloadSubmission submission) {
  if (!submissions_.byId.contains(id)) submissions_.order.append(id);
  submissions_.byId.insert(id, std::move(submission));
}

// Applies a submitted choice to the session and stores it, in that order. Returns true only if
// both happened; any refusal leaves the earlier choice in place.
QCoro::Task<bool> MixedBatchSourceChoices::accept(QString id, SourceBrowseDownloadSubmission submission,
                                                  QString title) {
  QPointer<MixedBatchImportDialog> self(&dialog_);
  MixedBatchDraft& draft = dialog_.draft_;
  // A library folder and a computer folder exclude each other. This is tested before any wait, so
  // the user hears about it at once.
  if (dialog_.optionsCard_.customFolder() && submission.createFolder) {
    controls::AppSnackBar::error(&dialog_, Texts::mixedBatchTurnOffLibraryFolder());
    co_return false;
  }
  if (!draft.session()) co_return false;
  const std::shared_ptr<BatchDraftSessionController> session = draft.sharedSession();
  const core::Result<QString> destination = co_await dialog_.optionsCard_.destinationPath();
  if (!self) co_return false;
  // Logs the reason and shows one general message. It uses the dialog, so it may be called only
  // after the pointer test above.
  const auto failed = [this](const core::LoggedError& error) {
    appLogger.error(QStringLiteral("[Mixed batch] Source selection failed"), error);
    controls::AppSnackBar::error(&dialog_, Texts::mixedBatchSourceSelectionFailed());
    return false;
  };
  if (destination.isFailure()) co_return failed(destination.exceptionOrNull());
  if (!draft.stillCurrent(session.get())) co_return false;
  executions::SourceExecutionOrganizationRequest organization;
  organization.destinationPath = destination.dataOrThrow();
  // An empty request for a name means that no folder is wanted. The name is worked out from the
  // typed one and the source's title, and must then pass the rules, or the whole choice is
  // refused.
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
  // The session must take the choice before it is stored; otherwise the row would show something
  // that the batch does not contain.
  const core::Result<void> resolved = session->resolveSourceSelection(
      id, submission.result, submission.selection, submission.downloadOptionsText(), organization, submission.scope);
  if (resolved.isFailure()) co_return failed(resolved.exceptionOrNull());
  store(id, std::move(submission));
  draft.takeSnapshot();
  dialog_.refresh();
  co_return true;
}

// Turns the folder or the playlist of one source on or off. Only sources with a stored choice have
// something to change.
QCoro::Task<void> MixedBatchSourceChoices::toggleOrganization(QString id, bool value, bool folder) {
  const auto stored = submissions_.byId.constFind(id);
  if (stored == submissions_.byId.cend()) co_return;
  // Turning a library folder on is ignored while the batch saves into a computer folder. Turning
  // it off is allowed, and `dropLibraryFolders` makes the same change for all choices.
  if (folder && value && dialog_.optionsCard_.customFolder()) co_return;
  SourceBrowseDownloadSubmissionChanges changes;
  if (folder) {
    changes.createFolder = value;
  } else {
    changes.createPlayerPlaylist = value;
  }
  // `copyWith` makes a complete new value before `apply` first waits, so the iterator is not
  // needed afterwards.
  co_await apply(id, stored->copyWith(changes));
}

// Asks for a new folder or playlist name and applies it. Cancelling and an empty name both leave
// everything as it was; a name that breaks the rules is reported.
QCoro::Task<void> MixedBatchSourceChoices::editOrganizationName(QString id, bool folder) {
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const auto stored = submissions_.byId.constFind(id);
  if (stored == submissions_.byId.cend()) co_return;
  const QString current = folder ? stored->folderName : stored->playerPlaylistName;
  const QString title = folder ? Texts::mixedBatchFolderNameTitle() : Texts::mixedBatchPlaylistNameTitle();
  const std::optional<QString> answer = co_await askMixedBatchName(&dialog_, title, current);
  if (!self || dialog_.flags_.gone || !answer || answer->isEmpty()) co_return;
  const std::optional<QString> name = MixedBatchRules::acceptableOrganizationName(*answer);
  if (!name) {
    controls::AppSnackBar::error(&dialog_, Texts::mixedBatchInvalidName());
    co_return;
  }
  // Looked up again, because the source may have been removed or its choice changed while the
  // question was open. The old iterator must not be used after the wait, and a copy of the old
  // value would undo a newer choice.
  const auto now = submissions_.byId.constFind(id);
  if (now == submissions_.byId.cend()) co_return;
  SourceBrowseDownloadSubmissionChanges changes;
  if (folder) {
    changes.folderName = *name;
  } else {
    changes.playerPlaylistName = *name;
  }
  co_await apply(id, now->copyWith(changes));
}

// Changes only where a source is saved and under which names; its selection and download options
// stay as they were resolved. On failure neither the session's snapshot nor the stored choice is
// replaced, so the row keeps its old state.
QCoro::Task<void> MixedBatchSourceChoices::apply(QString id, SourceBrowseDownloadSubmission submission) {
  MixedBatchDraft& draft = dialog_.draft_;
  if (!draft.session()) co_return;
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const std::shared_ptr<BatchDraftSessionController> session = draft.sharedSession();
  const core::Result<QString> destination = co_await dialog_.optionsCard_.destinationPath();
  if (!self) co_return;
  if (destination.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Destination unavailable for organization"),
                    destination.exceptionOrNull());
    controls::AppSnackBar::error(&dialog_, Texts::mixedBatchInvalidDestination());
    co_return;
  }
  // A late path is dropped when the draft has moved on, before the session is changed.
  if (!draft.stillCurrent(session.get())) co_return;
  const QString title = submission.result.title;
  executions::SourceExecutionOrganizationRequest organization;
  organization.destinationPath = destination.dataOrThrow();
  if (submission.createFolder) {
    organization.requestedCollectionName = MixedBatchRules::organizationName(submission.folderName, title);
  }
  if (submission.effectiveCreatePlayerPlaylist()) {
    organization.requestedPlayerPlaylistName = MixedBatchRules::organizationName(submission.playerPlaylistName, title);
  }
  // Updated before `store`, for the same reason as in `accept`: the stored choice must match what
  // the session holds.
  const core::Result<void> updated = session->updateSourceOrganization(id, organization);
  if (updated.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Organization not applied"), updated.exceptionOrNull());
    controls::AppSnackBar::error(&dialog_, Texts::mixedBatchSourceSelectionFailed());
    co_return;
  }
  store(id, std::move(submission));
  draft.takeSnapshot();
  dialog_.refresh();
}

// Asks before library folders are given up for a computer folder. When no stored choice has one
// there is nothing to lose, and the answer is yes without a question.
QCoro::Task<bool> MixedBatchSourceChoices::confirmComputerFolder() {
  bool anyFolder = false;
  for (const SourceBrowseDownloadSubmission& stored : std::as_const(submissions_.byId))
    anyFolder |= stored.createFolder;
  if (!anyFolder) co_return true;
  co_return co_await askMixedBatchQuestion(
      &dialog_, QStringLiteral("mixed-batch-external-folder-confirmation"), Texts::mixedBatchUseExternalFolderTitle(),
      Texts::mixedBatchExternalFolderBody(), {}, Texts::commonCancel(), Texts::mixedBatchUseComputerFolder());
}

// Turns off the library folder of each stored choice, one after the other. The computer folder has
// to be set before this runs, because `apply` asks for the destination again and writes it to the
// session.
QCoro::Task<void> MixedBatchSourceChoices::dropLibraryFolders() {
  QPointer<MixedBatchImportDialog> self(&dialog_);
  // A copy, because each `apply` waits and the list can change in the meantime. Ids that have
  // vanished since are skipped by the lookup below.
  const QStringList order = submissions_.order;
  for (const QString& id : order) {
    const auto stored = submissions_.byId.constFind(id);
    if (stored == submissions_.byId.cend() || !stored->createFolder) continue;
    SourceBrowseDownloadSubmissionChanges changes;
    changes.createFolder = false;
    // A source that cannot be changed is reported by `apply` itself, and the loop goes on with the
    // next one.
    co_await apply(id, stored->copyWith(changes));
    if (!self || dialog_.flags_.gone) co_return;
  }
}

// Writes the current destination into each source that is already resolved. Sources resolved later
// need no such pass, since `accept` asks for the destination itself.
QCoro::Task<void> MixedBatchSourceChoices::syncDestinations() {
  MixedBatchDraft& draft = dialog_.draft_;
  if (!draft.session()) co_return;
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const std::shared_ptr<BatchDraftSessionController> session = draft.sharedSession();
  const core::Result<QString> destination = co_await dialog_.optionsCard_.destinationPath();
  if (!self || dialog_.flags_.gone) co_return;
  if (destination.isFailure()) {
    appLogger.warning(QStringLiteral("[Mixed batch] Destination unavailable"), destination.exceptionOrNull());
    controls::AppSnackBar::error(&dialog_, Texts::commonError());
    co_return;
  }
  if (!draft.stillCurrent(session.get())) co_return;
  // Works on a list of its own, since the loop changes the session it came from.
  const QList<BatchDraftEntry> entries = session->snapshot().entries;
  for (const BatchDraftEntry& entry : entries) {
    const auto* source = std::get_if<BatchSourceEntry>(&entry);
    if (!source || !source->resolution) continue;
    // Starts from the existing request, so the folder and playlist names survive and only the path
    // is replaced.
    executions::SourceExecutionOrganizationRequest organization = source->resolution->organization;
    organization.destinationPath = destination.dataOrThrow();
    (void)session->updateSourceOrganization(source->id, organization);
  }
  // Redrawing is left to the caller, which refreshes after this returns.
  draft.takeSnapshot();
}

// ---- destination and options

MixedBatchOptionsCard::MixedBatchOptionsCard(MixedBatchImportDialog& dialog, MixedBatchOptionServices options,
                                             MixedBatchDestinationServices destination)
    : dialog_(dialog), options_(std::move(options)), destination_(std::move(destination)) {
  // Filled in here so that `destinationPath` and `chooseDestination` can call the check without
  // testing whether it exists.
  if (!destination_.checkFolder) destination_.checkFolder = &mbCheckFolderOffThread;
  preset_ = options_.workingPreset ? options_.workingPreset() : settings::FormatPresetExtended{};
}

// Creates the card's widgets but places none of them in the grid; `arrange` does that once the
// width is known. The bold heading font is handed back through `headingFont`.
QWidget* MixedBatchOptionsCard::build(QWidget* page, QFont& headingFont) {
  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("mixed-batch-options-card"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cardColumn = new QVBoxLayout(card);
  widgets_.heading = new QLabel(card);
  headingFont = widgets_.heading->font();
  headingFont.setBold(true);
  widgets_.heading->setFont(headingFont);
  cardColumn->addWidget(widgets_.heading);
  widgets_.grid = new QGridLayout;
  widgets_.button = new QPushButton(card);
  widgets_.button->setObjectName(QStringLiteral("mixed-batch-options"));
  widgets_.advanced = new QPushButton(card);
  widgets_.advanced->setObjectName(QStringLiteral("mixed-batch-advanced-options"));
  // Without the advanced service the button would do nothing, so it is hidden.
  widgets_.advanced->setVisible(static_cast<bool>(options_.advancedOptions));
  widgets_.saveTo = new QLabel(card);
  widgets_.destination = new QPushButton(card);
  widgets_.destination->setObjectName(QStringLiteral("mixed-batch-destination"));
  widgets_.destination->setMaximumWidth(kMbDestinationWidth + 32);
  cardColumn->addLayout(widgets_.grid);
  return card;
}

// Lays the card out for a width, in one row from 760 pixels and in two rows below. Returns early
// when the form stays the same, except for the first call, when nothing has been placed yet.
void MixedBatchOptionsCard::arrange(int width, bool first) {
  const bool wide = width >= 760;
  if (!first && wide == wide_) return;
  wide_ = wide;
  for (QWidget* widget : {static_cast<QWidget*>(widgets_.button), static_cast<QWidget*>(widgets_.advanced),
                          static_cast<QWidget*>(widgets_.saveTo), static_cast<QWidget*>(widgets_.destination)}) {
    widgets_.grid->removeWidget(widget);
  }
  // Column stretches belong to the grid and outlast the widgets, so those of the previous form
  // must be cleared or they would distort the new one.
  for (int c = 0; c < 6; ++c) widgets_.grid->setColumnStretch(c, 0);
  if (wide) {
    widgets_.grid->addWidget(widgets_.button, 0, 0);
    widgets_.grid->addWidget(widgets_.advanced, 0, 1);
    // Column 2 is left empty and takes part of the spare width, which pushes the destination to
    // the right edge.
    widgets_.grid->setColumnStretch(2, 1);
    widgets_.grid->addWidget(widgets_.saveTo, 0, 3);
    widgets_.grid->addWidget(widgets_.destination, 0, 4);
    widgets_.grid->setColumnStretch(0, 2);
  } else {
    widgets_.grid->addWidget(widgets_.button, 0, 0, 1, 3);
    widgets_.grid->addWidget(widgets_.advanced, 1, 0);
    widgets_.grid->addWidget(widgets_.destination, 1, 1);
    widgets_.grid->setColumnStretch(2, 1);
  }
  // The narrow form has no cell for this label; left visible it would stay at its last position on
  // top of other widgets.
  widgets_.saveTo->setVisible(wide);
}

void MixedBatchOptionsCard::retranslate() {
  widgets_.heading->setText(Texts::sourcePickerDownloadOptions());
  widgets_.advanced->setText(Texts::configDialogAdvancedOptions());
  widgets_.saveTo->setText(Texts::tiktokSaveTo());
}

// Shows the preset and the destination, shortened to fit, with the full text in the tooltips.
void MixedBatchOptionsCard::render() {
  const QString summary = batchDownloadOptionsSummary(preset_);
  // The summary is cut to the button's present width less 24 pixels, but to no less than 120. A
  // button of 300 pixels gives the text 276; one that is still narrow because it has no layout yet
  // gives 120.
  widgets_.button->setText(
      widgets_.button->fontMetrics().elidedText(summary, Qt::ElideRight, std::max(120, widgets_.button->width() - 24)));
  widgets_.button->setToolTip(summary);
  // The computer folder wins over the library's label. Only its last part is shown; the tooltip
  // below has the whole path.
  const QString label = customFolder_ ? mbLastSegment(*customFolder_)
                                      : (destination_.destinationLabel ? destination_.destinationLabel() : QString());
  widgets_.destination->setText(
      widgets_.destination->fontMetrics().elidedText(label, Qt::ElideMiddle, kMbDestinationWidth));
  widgets_.destination->setToolTip(customFolder_ ? *customFolder_ : label);
}

// Works out the folder to save into: the computer folder if one is set, else the chosen
// collection, else the library root. A missing service or an empty root gives a failure, not an
// empty path.
QCoro::Task<core::Result<QString>> MixedBatchOptionsCard::destinationPath() {
  using R = core::Result<QString>;
  if (customFolder_ && !customFolder_->trimmed().isEmpty()) {
    // Checked every time: the folder may have gone or lost its rights since it was chosen.
    co_return co_await destination_.checkFolder(customFolder_->trimmed());
  }
  const std::optional<QString> collection =
      destination_.downloadCollection ? destination_.downloadCollection() : std::nullopt;
  if (!collection) {
    const QString root = destination_.libraryRoot ? destination_.libraryRoot() : QString();
    if (root.trimmed().isEmpty()) co_return R::failure(core::AppException::storage(QStringLiteral("No library root")));
    co_return R::success(root);
  }
  if (!destination_.resolveCollectionPath) {
    co_return R::failure(core::AppException::storage(QStringLiteral("No collection folders")));
  }
  co_return co_await destination_.resolveCollectionPath(*collection);
}

// Lets the user pick a destination and brings the resolved sources in line with it. Each early
// return comes before `customFolder_` is changed, apart from the one for a dialog that went away
// while library folders were being dropped.
QCoro::Task<void> MixedBatchOptionsCard::chooseDestination() {
  if (!destination_.chooseDestination) co_return;
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const MixedBatchDialogFlags& flags = dialog_.flags_;
  const std::optional<QString> collection =
      destination_.downloadCollection ? destination_.downloadCollection() : std::nullopt;
  const std::optional<library::LibraryDestinationChoice> choice =
      co_await destination_.chooseDestination(&dialog_, collection, customFolder_.has_value());
  if (!self || flags.gone || !choice) co_return;
  switch (choice->type) {
    case library::LibraryDestinationChoiceType::computerFolder: {
      // Stays empty when the present destination cannot be used, so a lost folder does not prevent
      // choosing another one.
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
          [self, pickFolder = destination_.pickFolder](QString initial) -> QCoro::Task<core::Result<QString>> {
        // An empty path reported as success means that nothing was chosen; it ends the step
        // quietly further down instead of showing an error.
        if (!self || !pickFolder) co_return core::Result<QString>::success(QString());
        co_return co_await pickFolder(self.data(), Texts::mixedBatchChooseDownloadFolder(), std::move(initial));
      };
      const core::Result<QString> picked = co_await SaveFolderPicker::openAtExistingFolder(start, std::move(pick));
      if (!self || flags.gone) co_return;
      if (picked.isFailure()) {
        appLogger.warning(QStringLiteral("[Mixed batch] Folder picker failed"), picked.exceptionOrNull());
        controls::AppSnackBar::error(&dialog_, Texts::studioPickerFolderPickerFailed());
        co_return;
      }
      const QString folder = picked.dataOrThrow().trimmed();
      if (folder.isEmpty()) co_return;
      // Tested before the question that follows, so the user is not asked to give up library
      // folders for a folder that cannot be used.
      const core::Result<QString> usable = co_await destination_.checkFolder(folder);
      if (!self || flags.gone) co_return;
      if (usable.isFailure()) {
        appLogger.warning(QStringLiteral("[Mixed batch] Chosen folder refused"), usable.exceptionOrNull());
        controls::AppSnackBar::error(&dialog_, Texts::mixedBatchInvalidDestination());
        co_return;
      }
      const bool yes = co_await dialog_.sources_.confirmComputerFolder();
      if (!self || flags.gone || !yes) co_return;
      // Set before the library folders are dropped, because each `apply` in there asks
      // `destinationPath` and must already get the new folder.
      customFolder_ = usable.dataOrThrow();
      co_await dialog_.sources_.dropLibraryFolders();
      if (!self || flags.gone) co_return;
      break;
    }
    case library::LibraryDestinationChoiceType::collection:
    case library::LibraryDestinationChoiceType::root: {
      // No collection id stands for the library root.
      const std::optional<QString> chosen =
          choice->type == library::LibraryDestinationChoiceType::collection ? choice->collectionId : std::nullopt;
      // Stored before the computer folder is given up. If storing fails, the batch keeps its
      // present destination.
      if (destination_.commitDestination) {
        const core::Result<void> stored = co_await destination_.commitDestination(chosen);
        if (!self || flags.gone) co_return;
        if (stored.isFailure()) {
          appLogger.warning(QStringLiteral("[Mixed batch] Destination not stored"), stored.exceptionOrNull());
          controls::AppSnackBar::error(&dialog_, Texts::commonError());
          co_return;
        }
      }
      customFolder_.reset();
      break;
    }
  }
  // The button shows the new destination at once; `syncDestinations` may wait, and the second
  // refresh shows what it changed.
  dialog_.refresh();
  co_await dialog_.sources_.syncDestinations();
  if (self) dialog_.refresh();
}

// Replaces the batch's preset. Choices already stored for sources keep the preset they were
// accepted with; the new one only serves as a start for sources without a choice and as the preset
// of the whole batch.
QCoro::Task<void> MixedBatchOptionsCard::chooseOptions() {
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await showBatchDownloadOptions(&dialog_, options_.preferences, preset_);
  if (!self || dialog_.flags_.gone || !chosen) co_return;
  preset_ = *chosen;
  dialog_.refresh();
}

QCoro::Task<void> MixedBatchOptionsCard::chooseAdvancedOptions() {
  if (!options_.advancedOptions) co_return;
  QPointer<MixedBatchImportDialog> self(&dialog_);
  const std::optional<settings::FormatPresetExtended> chosen = co_await options_.advancedOptions(&dialog_, preset_);
  if (!self || dialog_.flags_.gone || !chosen) co_return;
  preset_ = *chosen;
  dialog_.refresh();
}

// ---- start and close

QCoro::Task<void> MixedBatchImportDialog::startBatch() {
  // Starts the batch in this order: capture a copy, ask about skipped links, check the
  // destination, then hand over. `starting` is set before the first wait, so a second press
  // returns at once.
  const std::optional<BatchDraftSessionSnapshot>& snapshot = draft_.snapshot();
  if (!draft_.session() || !snapshot || !snapshot->canAccept || flags_.starting) co_return;
  QPointer<MixedBatchImportDialog> self(this);
  flags_.starting = true;
  refresh();
  const std::shared_ptr<BatchDraftSessionController> session = draft_.sharedSession();
  // From here on the copy is what is shown, counted and handed over, so changes to the draft
  // during the waits do not reach this batch.
  core::Result<std::unique_ptr<BatchDraftSessionController>> captured = session->captureForAcceptance();
  if (captured.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Could not capture the draft"), captured.exceptionOrNull());
    flags_.starting = false;
    refresh();
    co_return;
  }
  // Shared ownership is needed because the submission and `finish` both hold the copy.
  const std::shared_ptr<BatchDraftSessionController> copy(std::move(captured).dataOrThrow().release());
  // Run on each way out after the capture, also when the dialog is gone: the copy is closed
  // regardless, while the button is released only if the window is still in use.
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
  // The question can stay open for long, so the draft is tested again: a session that was replaced
  // or closed meanwhile must not be started from an old press.
  if (!self || flags_.gone || draft_.sharedSession() != session || !session->isOpen()) {
    finish();
    co_return;
  }
  // Asked anew at this moment, since the folder may have become unusable after it was chosen.
  const core::Result<QString> destination = co_await optionsCard_.destinationPath();
  if (!self) {
    finish();
    co_return;
  }
  if (destination.isFailure()) {
    appLogger.error(QStringLiteral("[Mixed batch] Destination unavailable at start"), destination.exceptionOrNull());
    controls::AppSnackBar::error(this, Texts::mixedBatchInvalidDestination());
    finish();
    co_return;
  }
  // Stops a hand-over when closing was requested while the destination was being worked out.
  if (flags_.closing || !draft_.stillCurrent(session.get())) {
    finish();
    co_return;
  }
  MixedBatchDownloadSubmission submission;
  submission.controller = copy;
  submission.preset = optionsCard_.preset();
  submission.destinationPath = destination.dataOrThrow();
  submission.hasCustomFolder = optionsCard_.customFolder().has_value();
  MixedBatchAcceptanceResult result;
  std::exception_ptr thrown;
  try {
    if (onAccept_) result = co_await onAccept_(std::move(submission));
  } catch (...) {
    // Held back until `finish` has closed the copy and released the button, then thrown again at
    // the end for whoever runs this step.
    thrown = std::current_exception();
  }
  if (!thrown && result.accepted && self && !flags_.gone) {
    // The draft's own session is closed too, since the copy has taken its place. A refused batch
    // skips this, and the dialog stays open with the draft intact.
    session->close();
    finishClose();
  }
  finish();
  if (thrown) std::rethrow_exception(thrown);
}

// The single way in for the close button, Cancel, Escape and the window frame. With an empty
// editor and an unchanged draft it closes at once; otherwise it asks whether to discard.
void MixedBatchImportDialog::requestClose() {
  if (flags_.closing || flags_.closePromptOpen) return;
  const std::optional<BatchDraftSessionSnapshot>& snapshot = draft_.snapshot();
  const bool blank = input_.edit->toPlainText().trimmed().isEmpty();
  if (blank && (!snapshot || !snapshot->isDirty)) {
    finishClose();
    return;
  }
  // Stops a second question from opening when close is pressed again while the first one is still
  // shown.
  flags_.closePromptOpen = true;
  const int count = snapshot ? snapshot->selectedItemCount : 0;
  QPointer<MixedBatchImportDialog> self(this);
  // The lambda captures nothing and takes its values as parameters. Parameters are copied into the
  // coroutine's frame, while captures would be destroyed with the temporary lambda at the end of
  // this statement, before the answer arrives.
  core::runDetached(
      [](QPointer<MixedBatchImportDialog> dialog, int selected) -> QCoro::Task<void> {
        const bool yes = co_await askMixedBatchQuestion(
            dialog, QStringLiteral("mixed-batch-discard-confirmation"), Texts::mixedBatchDiscardTitle(),
            Texts::mixedBatchDiscardBody(selected), {}, Texts::mixedBatchKeepEditing(), Texts::mixedBatchDiscard());
        if (!dialog) co_return;
        // Released for either answer, so after "keep editing" the dialog can be asked to close
        // again.
        dialog->flags_.closePromptOpen = false;
        if (yes && !dialog->flags_.gone) dialog->finishClose();
      }(self, count),
      QStringLiteral("[Mixed batch]"));
}

// Closes without asking. The flag lets `reject` and `closeEvent` pass and makes further calls do
// nothing. The rejection itself waits for the event loop, so the caller can finish its work before
// `finished` is emitted.
void MixedBatchImportDialog::finishClose() {
  if (flags_.gone || flags_.closing) return;
  flags_.closing = true;
  QPointer<MixedBatchImportDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    // Names the base class to go past the override below.
    if (self) self->QDialog::reject();
  });
}

// Qt calls this for Escape, so that key also goes through `requestClose` unless closing has
// already been decided.
void MixedBatchImportDialog::reject() {
  if (!flags_.closing) {
    requestClose();
    return;
  }
  QDialog::reject();
}

void MixedBatchImportDialog::closeEvent(QCloseEvent* event) {
  if (!flags_.closing) {
    // Ignoring the event keeps the window open while the question is shown. Once closing is
    // decided the base class handles the event and itself calls `reject`, which then passes.
    event->ignore();
    requestClose();
    return;
  }
  QDialog::closeEvent(event);
}

// ---- screen

void MixedBatchImportDialog::resizeEvent(QResizeEvent* event) {
  // The base class goes first; afterwards the two variable rows are placed again if a width limit
  // was crossed.
  QDialog::resizeEvent(event);
  arrangeMixedBatch(this, frame_, input_, optionsCard_, flags_);
}

void MixedBatchImportDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Sent by Qt when a translator is installed or removed, so the open dialog changes its language
  // without being rebuilt.
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Sets the texts that do not depend on state; those that do, such as the footer and the input
// message, come from the `refresh` at the end.
void MixedBatchImportDialog::retranslate() {
  setWindowTitle(Texts::mixedBatchTitle());
  frame_.title->setText(Texts::mixedBatchTitle());
  frame_.close->setToolTip(Texts::commonClose());
  frame_.close->setAccessibleName(Texts::commonClose());
  input_.edit->setPlaceholderText(Texts::mixedBatchPasteLinksHint());
  input_.edit->setAccessibleName(Texts::mixedBatchPasteLinksHint());
  input_.add->setText(Texts::mixedBatchAddLinks());
  optionsCard_.retranslate();
  list_.heading->setText(Texts::mixedBatchLinksAndSources());
  list_.empty->setText(Texts::mixedBatchEmptyEntries());
  list_.view->setAccessibleName(Texts::mixedBatchLinksAndSources());
  footer_.cancel->setText(Texts::commonCancel());
  frame_.failureText->setText(Texts::mixedBatchAnalysisUnavailable());
  frame_.failureRetry->setText(Texts::commonRetry());
  // Called from the constructor this can be the first placement of both rows, as no resize event
  // need have arrived by then.
  arrangeMixedBatch(this, frame_, input_, optionsCard_, flags_);
  refresh();
}

// Redraws everything from the present state and keeps nothing of its own, so it may be called
// after any change and more than once. After the dialog has finished it does nothing.
void MixedBatchImportDialog::refresh() {
  if (flags_.gone) return;
  const std::optional<BatchDraftSessionSnapshot>& snapshot = draft_.snapshot();
  frame_.body->setCurrentIndex(flags_.bootstrapFailed ? 1 : 0);
  const bool hasSession = draft_.session() != nullptr;
  input_.add->setEnabled(hasSession && !flags_.busy);
  input_.probeSpinner->setVisible(flags_.busy);
  input_.probeText->setText(flags_.busy ? Texts::homeExtractionFetching() : QString());
  input_.message->setText(input_.messageSource ? input_.messageSource() : QString());
  input_.message->setVisible(static_cast<bool>(input_.messageSource));

  optionsCard_.render();

  MixedBatchRowInputs inputs;
  // These pointers are valid for this call only. The rows made from them are plain values, so
  // nothing keeps pointing into the snapshot afterwards.
  inputs.snapshot = snapshot ? &*snapshot : nullptr;
  inputs.submissions = &sources_.submissions();
  inputs.busy = flags_.busy;
  inputs.customFolder = optionsCard_.customFolder().has_value();
  inputs.appName = appName_ ? appName_() : Texts::appName();
  list_.model->setRows(mixedBatchRows(inputs));
  // No session means the services are still being prepared, which is shown differently from a
  // draft that is ready but has no links.
  if (!hasSession) {
    list_.stack->setCurrentIndex(0);
  } else if (list_.model->rowCount() == 0) {
    list_.stack->setCurrentIndex(1);
  } else {
    list_.stack->setCurrentIndex(2);
  }

  const MixedBatchLeftBehind left = MixedBatchRules::leftBehindFor(inputs.snapshot);
  footer_.label->setText(MixedBatchRules::footerSummaryFor(snapshot ? snapshot->selectedItemCount : 0, left,
                                                           snapshot ? snapshot->duplicateCount : 0));
  const bool canStart = snapshot && snapshot->canAccept;
  const std::optional<QString> blocked = MixedBatchRules::startBlockedReasonFor(
      flags_.starting, canStart, snapshot ? int(snapshot->entries.size()) : 0, snapshot.has_value(), flags_.busy);
  // Tests the same conditions as `startBatch`, so an enabled button is not turned away at its
  // first line.
  footer_.start->setEnabled(hasSession && canStart && !flags_.starting);
  footer_.start->setToolTip(blocked.value_or(QString()));
  footer_.start->setText(flags_.starting ? QString() : Texts::mixedBatchStartBatch());
  // The text is removed while the spinner shows. A least width taken from the full text keeps the
  // button from shrinking: text 60 pixels wide holds it at 92 or more.
  footer_.start->setMinimumWidth(footer_.start->fontMetrics().horizontalAdvance(Texts::mixedBatchStartBatch()) + 32);
  footer_.startSpinner->setVisible(flags_.starting);
  // Centred by hand for lack of a layout: a button 92 pixels wide and a spinner of 48 give a left
  // edge of 22.
  if (flags_.starting)
    footer_.startSpinner->move((footer_.start->width() - footer_.startSpinner->width()) / 2,
                               (footer_.start->height() - footer_.startSpinner->height()) / 2);
  // Cancel is disabled while the batch is being handed over; a close from elsewhere still goes
  // through `requestClose`.
  footer_.cancel->setEnabled(!flags_.starting);
  Q_EMIT refreshed();
}

// Opens the dialog over the window of `context` and returns when it has finished, whatever the
// outcome; an accepted batch is reported through `onAccept` only.
QCoro::Task<void> showMixedBatchImportDialog(QWidget* context, QString initialText,
                                             MixedBatchImportDialog::OnAccept onAccept,
                                             std::function<void(QString)> onTextChanged,
                                             MixedBatchImportServices services) {
  QPointer<MixedBatchImportDialog> dialog =
      new MixedBatchImportDialog(std::move(initialText), std::move(onAccept), std::move(onTextChanged),
                                 std::move(services), context ? context->window() : nullptr);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // Deleted from the event loop, because this code may be resumed from within the dialog's own
  // `finished` signal.
  if (dialog) dialog->deleteLater();
}

}  // namespace app::home
