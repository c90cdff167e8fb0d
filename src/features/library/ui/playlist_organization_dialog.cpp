/*
 * Asks which collection and which user playlist a batch of downloads should join, and turns the
 * answers into organisation scope fields. showPlaylistOrganizationDialog loads both lists, opens
 * the dialog and waits for it to finish. On Continue, submit reads the widgets into plain answers
 * and passes them to playlistOrganizationScope, which validates them without touching a widget. A
 * refusal comes back as text shown in the open dialog, while an accepted answer is stored in
 * result_ before the dialog closes. The combo boxes carry each answer as item data, so their texts
 * can be rebuilt in another language without losing the choice.
 */
#include "features/library/ui/playlist_organization_dialog.h"

#include "core/errors/app_exception.h"
#include "core/errors/exception.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/ui/library_providers.h"
#include "l10n/app_localizations.h"
#include "widgets/dialogs/dialog_barrier.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QSet>
#include <QtCore/QUuid>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

namespace app::library {

using l10n::AppLocalizations;

namespace {

constexpr int kDialogWidth = 520;
// Caps the scroll area's minimum height, not the whole dialog: the button row and margins come on
// top.
constexpr int kMaxContentHeight = 560;
// fillChoices puts this prefix before an id and playlistOrganizationScope strips it again, so both
// must use the same text: "existing:a1" yields the id "a1".
constexpr QLatin1String kExisting{"existing:"};

QString newId(const char* prefix) {
  return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

QString collectionNameProblemText(CollectionNameProblem problem) {
  switch (problem) {
    case CollectionNameProblem::empty: return AppLocalizations::organizeDownloadsNameEmpty();
    case CollectionNameProblem::tooLong: return AppLocalizations::organizeDownloadsNameTooLong();
    case CollectionNameProblem::reserved: return AppLocalizations::organizeDownloadsNameReserved();
    case CollectionNameProblem::invalidCharacters: return AppLocalizations::organizeDownloadsNameInvalidCharacters();
    case CollectionNameProblem::trailingSpaceOrPeriod: return AppLocalizations::organizeDownloadsNameTrailing();
  }
  // The switch has no default, so a value without a case of its own ends here and reads as an
  // empty name.
  return AppLocalizations::organizeDownloadsNameEmpty();
}

QString collectionPathLabel(const LibraryCollection& collection, const QList<LibraryCollection>& collections) {
  QStringList names{collection.name};
  // Holding the collection's own id from the start ends the walk at once when a collection is its
  // own parent.
  QSet<QString> seen{collection.id};
  std::optional<QString> parent = collection.parentId;
  while (parent && !seen.contains(*parent)) {
    const auto found = std::find_if(collections.begin(), collections.end(),
                                    [&](const LibraryCollection& item) { return item.id == *parent; });
    if (found == collections.end()) break;
    seen.insert(found->id);
    // Ancestors go in front because the walk runs upwards: C under B under A grows from [C] to [B,
    // C] to [A, B, C] and reads "A / B / C".
    names.prepend(found->name);
    parent = found->parentId;
  }
  return names.join(QStringLiteral(" / "));
}

PlaylistOrganizationOutcome playlistOrganizationScope(const PlaylistOrganizationAnswers& answers,
                                                      const QList<LibraryCollection>& collections) {
  // A choice that is neither "new" nor prefixed with "existing:" sets no field, so "none" and an
  // unknown value both mean no filing.
  LibraryOrganizationScope::Fields fields;
  if (answers.collectionChoice == QStringLiteral("new")) {
    NormalizedCollectionName name;
    // The policy refuses a name by throwing. A CollectionNameException gets a text for its
    // particular problem; any other exception falls back to its general readable message.
    try {
      name = CollectionNamePolicy().normalize(answers.collectionName);
    } catch (...) {
      const core::ExceptionPtr error = core::exceptionFromCurrent();
      if (const auto* refused = dynamic_cast<const CollectionNameException*>(error.get())) {
        return {std::nullopt, collectionNameProblemText(refused->problem())};
      }
      return {std::nullopt, core::readableMessage(error)};
    }
    // Only collections without a parent are compared, and by normalised key rather than by the
    // shown name. A nested collection of the same name therefore does not block the new one.
    for (const LibraryCollection& existing : collections) {
      if (!existing.parentId && existing.nameKey == name.key) {
        return {std::nullopt, AppLocalizations::organizeDownloadsNameTaken()};
      }
    }
    fields.newCollection = LibraryProvisionalCollection{newId("col_"), name.displayName, std::nullopt};
  } else if (answers.collectionChoice.startsWith(kExisting)) {
    // The id is passed on as it stands; it is not looked up in `collections` here.
    fields.collectionId = answers.collectionChoice.mid(kExisting.size());
  }
  if (answers.playlistChoice == QStringLiteral("new")) {
    // Unlike a collection name, a playlist title is only trimmed and tested for being blank; an
    // existing playlist with the same title is not refused.
    const QString title = answers.playlistName.trimmed();
    if (title.isEmpty()) return {std::nullopt, AppLocalizations::organizeDownloadsPlaylistNameEmpty()};
    fields.newUserPlaylistId = newId("user_");
    fields.newUserPlaylistTitle = title;
  } else if (answers.playlistChoice.startsWith(kExisting)) {
    fields.userPlaylistId = answers.playlistChoice.mid(kExisting.size());
  }
  return {fields, {}};
}

PlaylistOrganizationDialog::PlaylistOrganizationDialog(Inputs inputs, QWidget* parent)
    : QDialog(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("playlistOrganizationDialog"));
  const QString suggested = inputs_.suggestedName.trimmed();
  // Both name fields start from this text. A suggestion of spaces alone counts as none and gives
  // way to the default title.
  const QString startName = suggested.isEmpty() ? AppLocalizations::organizeDownloadsNewPlaylistDefault() : suggested;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(24, 24, 24, 12);
  layout->setSpacing(8);
  // With nothing downloaded before, summary_ stays null, which is why retranslate tests it before
  // setting its text.
  if (inputs_.alreadyDownloadedCount > 0) {
    auto* box = new QFrame(content);
    box->setFrameShape(QFrame::StyledPanel);
    auto* boxLayout = new QVBoxLayout(box);
    summary_ = new QLabel(box);
    summary_->setWordWrap(true);
    boxLayout->addWidget(summary_);
    layout->addWidget(box);
    layout->addSpacing(24);
  }
  collectionLabel_ = new QLabel(content);
  collectionChoice_ = new QComboBox(content);
  collectionName_ = new QLineEdit(startName, content);
  collectionName_->setObjectName(QStringLiteral("collectionName"));
  collectionLabel_->setBuddy(collectionChoice_);
  layout->addWidget(collectionLabel_);
  layout->addWidget(collectionChoice_);
  layout->addWidget(collectionName_);
  layout->addSpacing(24);
  playlistLabel_ = new QLabel(content);
  playlistChoice_ = new QComboBox(content);
  playlistName_ = new QLineEdit(startName, content);
  playlistName_->setObjectName(QStringLiteral("playlistName"));
  playlistLabel_->setBuddy(playlistChoice_);
  layout->addWidget(playlistLabel_);
  layout->addWidget(playlistChoice_);
  layout->addWidget(playlistName_);
  error_ = new QLabel(content);
  error_->setObjectName(QStringLiteral("organizationError"));
  error_->setWordWrap(true);
  QPalette errorPalette = error_->palette();
  errorPalette.setColor(QPalette::WindowText, QColor(0xd3, 0x2f, 0x2f));
  error_->setPalette(errorPalette);
  error_->hide();
  layout->addWidget(error_);
  disable_ = new QCheckBox(content);
  layout->addWidget(disable_);
  layout->addStretch(1);
  scroll->setWidget(content);
  // One surface with the buttons below it, in every theme.
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  scroll_ = scroll;
  content_ = content;
  outer->addWidget(scroll);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(24, 0, 24, 20);
  row->addStretch(1);
  cancel_ = new QPushButton(this);
  // Qt makes push buttons in a dialog auto-default, so a focused Cancel would take the Enter key.
  // Turning that off on both buttons leaves Continue as the one default.
  cancel_->setAutoDefault(false);
  continue_ = new QPushButton(this);
  continue_->setAutoDefault(false);
  continue_->setDefault(true);
  row->addWidget(cancel_);
  row->addWidget(continue_);
  outer->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(continue_, &QPushButton::clicked, this, [this] {
    QPointer<PlaylistOrganizationDialog> self(this);
    // The coroutine takes the pointer as a parameter, not as a capture: parameters are moved into
    // the coroutine frame, while captures would vanish with this temporary lambda at the first
    // suspension.
    [](QPointer<PlaylistOrganizationDialog> dialog) -> QCoro::Task<void> {
      if (dialog) co_await dialog->submit();
    }(self);
  });
  // This also fills the combo boxes, whose data updateNameFields reads, so it has to run before
  // the call below.
  retranslate();
  const auto changed = [this] { updateNameFields(true); };
  connect(collectionChoice_, &QComboBox::currentIndexChanged, this, changed);
  connect(playlistChoice_, &QComboBox::currentIndexChanged, this, changed);
  updateNameFields(false);
  setMinimumWidth(360);
  setMaximumWidth(kDialogWidth);
  fitContent();
}

PlaylistOrganizationDialog::~PlaylistOrganizationDialog() = default;

// Rebuilds both lists in the current language and restores the selection by item data, since the
// texts may have changed. The data must be read before clear() drops the items.
void PlaylistOrganizationDialog::fillChoices() {
  const QString collection = collectionChoice_->currentData().toString();
  const QString playlist = playlistChoice_->currentData().toString();
  // Clearing and refilling would otherwise emit currentIndexChanged for passing states, and each
  // signal would run updateNameFields, moving the focus and resizing the dialog.
  const QSignalBlocker holdCollection(collectionChoice_);
  const QSignalBlocker holdPlaylist(playlistChoice_);
  collectionChoice_->clear();
  collectionChoice_->addItem(AppLocalizations::organizeDownloadsNoneUnsorted(), QStringLiteral("none"));
  collectionChoice_->addItem(AppLocalizations::organizeDownloadsCreateNew(), QStringLiteral("new"));
  for (const LibraryCollection& item : inputs_.collections) {
    collectionChoice_->addItem(collectionPathLabel(item, inputs_.collections), kExisting + item.id);
  }
  playlistChoice_->clear();
  playlistChoice_->addItem(AppLocalizations::homeAdvancedDefaultsNone(), QStringLiteral("none"));
  playlistChoice_->addItem(AppLocalizations::organizeDownloadsCreateNew(), QStringLiteral("new"));
  for (const auto& [id, title] : inputs_.userPlaylists) playlistChoice_->addItem(title, kExisting + id);
  // findData gives -1 when nothing was selected, as on the first fill; max turns that into index
  // 0, the "none" item.
  collectionChoice_->setCurrentIndex(std::max(0, collectionChoice_->findData(collection)));
  playlistChoice_->setCurrentIndex(std::max(0, playlistChoice_->findData(playlist)));
}

void PlaylistOrganizationDialog::updateNameFields(bool focusNew) {
  const bool newCollection = collectionChoice_->currentData().toString() == QStringLiteral("new");
  const bool newPlaylist = playlistChoice_->currentData().toString() == QStringLiteral("new");
  // Has to be worked out before setVisible below changes the state. isHidden tells whether the
  // field itself was hidden, even while the dialog is not yet on screen.
  const bool collectionAppears = newCollection && collectionName_->isHidden();
  const bool playlistAppears = newPlaylist && playlistName_->isHidden();
  // Hiding a field keeps its text, so a typed name is back when the user returns to "new".
  collectionName_->setVisible(newCollection);
  playlistName_->setVisible(newPlaylist);
  if (focusNew && collectionAppears) collectionName_->setFocus(Qt::OtherFocusReason);
  if (focusNew && playlistAppears) playlistName_->setFocus(Qt::OtherFocusReason);
  fitContent();
}

// As tall as the questions need, up to a height that leaves the window visible; beyond it the
// questions scroll.
void PlaylistOrganizationDialog::fitContent() {
  content_->adjustSize();
  // Content 300 high gives a minimum of 300 and no scrolling; content 800 high is held at 560 and
  // scrolls.
  scroll_->setMinimumHeight(std::min(content_->sizeHint().height(), kMaxContentHeight));
  resize(kDialogWidth, sizeHint().height());
}

void PlaylistOrganizationDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

void PlaylistOrganizationDialog::retranslate() {
  setWindowTitle(AppLocalizations::youtubePlaylistSurfaceOrganizeDownloads());
  if (summary_) summary_->setText(AppLocalizations::organizeDownloadsAlreadyDownloaded(inputs_.alreadyDownloadedCount));
  collectionLabel_->setText(AppLocalizations::organizeDownloadsCollection());
  collectionName_->setPlaceholderText(AppLocalizations::organizeDownloadsCollectionName());
  playlistLabel_->setText(AppLocalizations::playlistCoverLabel());
  playlistName_->setPlaceholderText(AppLocalizations::libraryExplorerPlaylistName());
  disable_->setText(AppLocalizations::organizeDownloadsDisableSuggestions());
  cancel_->setText(AppLocalizations::commonCancel());
  continue_->setText(AppLocalizations::firstRunSetupContinue());
  fillChoices();
}

QCoro::Task<void> PlaylistOrganizationDialog::submit() {
  // Continue can be pressed again while the call below is awaited; the flag keeps a second
  // submission from starting.
  if (submitting_) co_return;
  PlaylistOrganizationAnswers answers;
  answers.collectionChoice = collectionChoice_->currentData().toString();
  answers.collectionName = collectionName_->text();
  answers.playlistChoice = playlistChoice_->currentData().toString();
  answers.playlistName = playlistName_->text();
  // Both name texts are passed even when their fields are hidden; a name is looked at only when
  // its choice is "new".
  const PlaylistOrganizationOutcome outcome = playlistOrganizationScope(answers, inputs_.collections);
  if (!outcome.fields) {
    error_->setText(outcome.error);
    error_->show();
    // The error label was hidden and took no room, so the height has to be worked out again.
    fitContent();
    co_return;
  }
  // The dialog may be destroyed during the await. This pointer lives in the coroutine frame and
  // can still be tested afterwards, before a member is touched.
  QPointer<PlaylistOrganizationDialog> self(this);
  if (disable_->isChecked() && inputs_.disableSuggestions) {
    submitting_ = true;
    co_await inputs_.disableSuggestions();
    if (!self) co_return;
    submitting_ = false;
  }
  // accept() emits finished, on which showPlaylistOrganizationDialog is waiting, so the result
  // must be in place first.
  result_ = outcome.fields;
  accept();
}

QCoro::Task<LibraryOrganizationScopePtr> showPlaylistOrganizationDialog(
    QWidget* context, LibraryProviders& library,
    std::function<QCoro::Task<core::Result<QList<downloads::UserPlaylistSummary>>>()> userPlaylists, int alreadyDownloadedCount,
    QString suggestedName) {
  // Both guards are taken before the first await, because the widget or the providers may be
  // destroyed while a read is running. After that the raw parameters must not be used.
  QPointer<QWidget> screen(context);
  QPointer<LibraryProviders> alive(&library);
  PlaylistOrganizationDialog::Inputs inputs;
  inputs.suggestedName = std::move(suggestedName);
  inputs.alreadyDownloadedCount = alreadyDownloadedCount;
  const core::Result<QList<LibraryCollection>> collections = co_await library.repository().getCollections();
  if (collections.isSuccess()) inputs.collections = collections.dataOrThrow();
  if (userPlaylists) {
    const core::Result<QList<downloads::UserPlaylistSummary>> playlists = co_await userPlaylists();
    if (playlists.isSuccess()) {
      for (const downloads::UserPlaylistSummary& summary : playlists.dataOrThrow()) {
        inputs.userPlaylists.append({summary.playlistId, summary.title});
      }
    }
  }
  // Checked once after both reads and before the first use of either object; a null scope tells
  // the caller that there is no answer.
  if (!screen || !alive) co_return LibraryOrganizationScopePtr();
  inputs.disableSuggestions = [alive]() -> QCoro::Task<void> {
    if (alive) co_await alive->setPlaylistOrganizationSuggestions(false);
  };
  QPointer<PlaylistOrganizationDialog> dialog = new PlaylistOrganizationDialog(std::move(inputs), screen->window());
  // The dialog must survive its own closing so that its result can be read below; deleteLater then
  // disposes of it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialogs::openDismissible(dialog);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The window owns the dialog and may have been destroyed during the wait, taking the dialog with
  // it.
  if (!dialog) co_return LibraryOrganizationScopePtr();
  // This result() hides QDialog::result() and returns the fields. They are copied, so they do not
  // depend on the dialog any longer; they are empty unless Continue was accepted.
  const std::optional<LibraryOrganizationScope::Fields> fields = dialog->result();
  dialog->deleteLater();
  if (!fields) co_return LibraryOrganizationScopePtr();
  co_return LibraryOrganizationScope::make(*fields);
}

}  // namespace app::library
