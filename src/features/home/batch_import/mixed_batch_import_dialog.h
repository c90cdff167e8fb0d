#pragma once

// The mixed batch import: links pasted into one field become a batch draft, every link is
// analysed (two at a time), sources get an explicit selection in their picker, the whole batch
// gets options and a destination (the library root, a collection, or a folder of the computer),
// and the start hands a frozen copy of the draft to the caller. The window never closes while
// the draft has changes without asking, and every answer that comes back after the window went,
// or for a replaced session, is dropped.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browse/public/domain/source_browse_contract.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "features/home/batch/source_browse_submissions.h"
#include "features/home/domain/save_folder_picker.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QGridLayout;
class QBoxLayout;

namespace app::controls {
class DownloadRowImages;
}

namespace app::library {
struct LibraryDestinationChoice;
}  // namespace app::library

namespace app::preferences {
class PreferenceStore;
}

namespace app::home {

struct SourceDialogRequest;
class MixedBatchEntriesModel;
class MixedBatchEntriesView;
enum class MixedBatchRowAction;

// How the pasted links are analysed.
struct MixedBatchAnalysisServices {
  using Factory = std::shared_ptr<const browse::SourceProbeCoordinatorFactory>;

  // The source probes, built once per session.
  std::function<QCoro::Task<core::Result<Factory>>()> probeCoordinatorFactory;
  // What each pasted link is, before any probe.
  BatchDraftRoutingService::Classify classify;
  // A YouTube video's light preview instead of a full probe; none: every link is probed.
  YouTubeBatchPreview::FetchPreview fetchPreview;
};

// The whole batch's download options.
struct MixedBatchOptionServices {
  // The active preset as edited (read once when the window opens).
  std::function<settings::FormatPresetExtended()> workingPreset;
  // For the batch options dialog's own controller.
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // The advanced download defaults over `initial`; none: the button hides.
  std::function<QCoro::Task<std::optional<settings::FormatPresetExtended>>(QWidget* context,
                                                                           settings::FormatPresetExtended initial)>
      advancedOptions;
};

// Where the batch saves.
struct MixedBatchDestinationServices {
  // The library destination: the collection new downloads go to (none: the root), its label, the
  // root, a collection's folder under the root, the destination chooser and its commit.
  std::function<std::optional<QString>()> downloadCollection;
  std::function<QString()> destinationLabel;
  std::function<QString()> libraryRoot;
  std::function<QCoro::Task<core::Result<QString>>(QString collectionId)> resolveCollectionPath;
  std::function<QCoro::Task<std::optional<library::LibraryDestinationChoice>>(
      QWidget* context, std::optional<QString> collectionId, bool computerFolderSelected)>
      chooseDestination;
  std::function<QCoro::Task<core::Result<void>>(std::optional<QString> collectionId)> commitDestination;
  // The system folder chooser at the folder given ("" for none); an empty answer is a cancel.
  std::function<QCoro::Task<core::Result<QString>>(QWidget* context, QString title, QString start)> pickFolder;
  // A computer folder is usable (absolute, a directory, writable); none: checked off the UI thread here.
  std::function<QCoro::Task<core::Result<QString>>(QString path)> checkFolder;
};

// The pickers a source's own selection is made in.
struct MixedBatchSourceServices {
  // Opens the picker of `kind` for one source and completes when it has closed; none: no picker opens.
  std::function<QCoro::Task<void>(QWidget* context, browse::SourceKind kind, SourceDialogRequest request)>
      showSourcePicker;
  std::function<std::optional<executions::TikTokDownloadOptions>()> tiktokProfile;
};

struct MixedBatchImportServices {
  using Factory = MixedBatchAnalysisServices::Factory;

  MixedBatchAnalysisServices analysis;
  MixedBatchOptionServices options;
  MixedBatchDestinationServices destination;
  MixedBatchSourceServices sources;
  // The brand's application name.
  std::function<QString()> appName;
  // The pictures of the rows; none: the window makes its own.
  controls::DownloadRowImages* images = nullptr;
};

// The source submissions by entry, and the order they were first stored in.
struct MixedBatchSourceSubmissions {
  QHash<QString, SourceBrowseDownloadSubmission> byId;
  QStringList order;
};

// What the dialog is doing, and the layout it last chose.
struct MixedBatchDialogFlags {
  bool bootstrapFailed = false;
  bool busy = false;
  bool starting = false;
  bool closing = false;
  bool closePromptOpen = false;
  bool gone = false;
  bool wide = true;
};

// The title row, the body's pages and the start-up failure.
struct MixedBatchFrameWidgets {
  QLabel* title = nullptr;
  QToolButton* close = nullptr;
  QStackedWidget* body = nullptr;
  QLabel* failureText = nullptr;
  QPushButton* failureRetry = nullptr;
};

// The links field, its message and the probe line.
struct MixedBatchInputWidgets {
  QPlainTextEdit* edit = nullptr;
  QLabel* message = nullptr;
  // Which text the message shows, kept to put it again in another language.
  std::function<QString()> messageSource;
  QPushButton* add = nullptr;
  QGridLayout* grid = nullptr;
  QProgressBar* probeSpinner = nullptr;
  QLabel* probeText = nullptr;
};

struct MixedBatchOptionWidgets {
  QLabel* heading = nullptr;
  QPushButton* button = nullptr;
  QPushButton* advanced = nullptr;
  QLabel* saveTo = nullptr;
  QPushButton* destination = nullptr;
  QGridLayout* grid = nullptr;
};

// The entries list, or its empty text.
struct MixedBatchListWidgets {
  QLabel* heading = nullptr;
  QStackedWidget* stack = nullptr;
  QLabel* empty = nullptr;
  MixedBatchEntriesView* view = nullptr;
  MixedBatchEntriesModel* model = nullptr;
  controls::DownloadRowImages* images = nullptr;
};

struct MixedBatchFooterWidgets {
  QLabel* label = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* start = nullptr;
  QProgressBar* startSpinner = nullptr;
};

class MixedBatchImportDialog;

// The draft session over the pasted links: opened once the probes are there, fed by the links
// field, analysed two links at a time, and its last snapshot. Every answer for a session that is
// no longer the dialog's own is dropped.
class MixedBatchDraft final {
 public:
  MixedBatchDraft(MixedBatchImportDialog& dialog, MixedBatchAnalysisServices services, QString initialText);
  Q_DISABLE_COPY_MOVE(MixedBatchDraft)

  BatchDraftSessionController* session() const { return session_.get(); }
  const std::shared_ptr<BatchDraftSessionController>& sharedSession() const { return session_; }
  const std::optional<BatchDraftSessionSnapshot>& snapshot() const { return snapshot_; }
  // The snapshot read again from the session.
  void takeSnapshot();
  // `session` is still the dialog's own and the dialog still shows.
  bool stillCurrent(const BatchDraftSessionController* session) const;

  // Builds the session, then analyses the text the window opened with.
  QCoro::Task<void> initialize();
  QCoro::Task<void> addLinks(std::optional<QString> text = std::nullopt);
  QCoro::Task<void> retry(QString id);
  void remove(const QString& id);

 private:
  MixedBatchImportDialog& dialog_;
  MixedBatchAnalysisServices services_;
  QString initialText_;
  std::shared_ptr<BatchDraftSessionController> session_;
  std::optional<BatchDraftSessionSnapshot> snapshot_;
};

// The options card: the whole batch's preset as edited, and where the batch saves (the library
// root, a collection, or a folder of the computer), with the choosers that change them.
class MixedBatchOptionsCard final {
 public:
  MixedBatchOptionsCard(MixedBatchImportDialog& dialog, MixedBatchOptionServices options,
                        MixedBatchDestinationServices destination);
  Q_DISABLE_COPY_MOVE(MixedBatchOptionsCard)

  // The card on `page`; `headingFont` gets its heading's bold font, for the other headings.
  QWidget* build(QWidget* page, QFont& headingFont);
  void retranslate();
  void render();
  // The buttons side by side when there is room; relaid only when that changes.
  void arrange(int width, bool first);

  const MixedBatchOptionWidgets& widgets() const { return widgets_; }
  QPushButton* destinationButton() const { return widgets_.destination; }
  const settings::FormatPresetExtended& preset() const { return preset_; }
  const std::optional<QString>& customFolder() const { return customFolder_; }

  // The folder the batch saves into now: the computer folder, the library root, or the chosen
  // collection's folder (a failure when that cannot be resolved).
  QCoro::Task<core::Result<QString>> destinationPath();
  QCoro::Task<void> chooseDestination();
  QCoro::Task<void> chooseOptions();
  QCoro::Task<void> chooseAdvancedOptions();

 private:
  MixedBatchImportDialog& dialog_;
  MixedBatchOptionServices options_;
  MixedBatchDestinationServices destination_;
  settings::FormatPresetExtended preset_;
  std::optional<QString> customFolder_;
  MixedBatchOptionWidgets widgets_;
  bool wide_ = true;
};

// The sources' own choices: a source's picker with its starting choice, what it answered, and
// the library folder and player playlist each source creates.
class MixedBatchSourceChoices final {
 public:
  MixedBatchSourceChoices(MixedBatchImportDialog& dialog, MixedBatchSourceServices services);
  Q_DISABLE_COPY_MOVE(MixedBatchSourceChoices)

  const QHash<QString, SourceBrowseDownloadSubmission>& submissions() const { return submissions_.byId; }
  void forget(const QString& id);

  QCoro::Task<void> open(QString id);
  QCoro::Task<void> toggleOrganization(QString id, bool value, bool folder);
  QCoro::Task<void> editOrganizationName(QString id, bool folder);
  // A computer folder was chosen: asks first when a source creates a library folder; false when
  // the user declined.
  QCoro::Task<bool> confirmComputerFolder();
  // The library folders turned off, one source after the other, each re-reading the destination.
  QCoro::Task<void> dropLibraryFolders();
  // Every resolved source saves under the destination as it is now.
  QCoro::Task<void> syncDestinations();

 private:
  QCoro::Task<bool> accept(QString id, SourceBrowseDownloadSubmission submission, QString title);
  QCoro::Task<void> apply(QString id, SourceBrowseDownloadSubmission submission);
  void store(const QString& id, SourceBrowseDownloadSubmission submission);

  MixedBatchImportDialog& dialog_;
  MixedBatchSourceServices services_;
  MixedBatchSourceSubmissions submissions_;
};

class MixedBatchImportDialog final : public QDialog {
  Q_OBJECT

 public:
  using OnAccept = std::function<QCoro::Task<MixedBatchAcceptanceResult>(MixedBatchDownloadSubmission)>;

  MixedBatchImportDialog(QString initialText, OnAccept onAccept, std::function<void(QString)> onTextChanged,
                         MixedBatchImportServices services, QWidget* parent = nullptr);
  ~MixedBatchImportDialog() override;

  // ---- read by tests and the bench
  QPlainTextEdit* input() const { return input_.edit; }
  QPushButton* addButton() const { return input_.add; }
  QPushButton* startButton() const { return footer_.start; }
  QPushButton* cancelButton() const { return footer_.cancel; }
  QLabel* inputMessage() const { return input_.message; }
  QLabel* footer() const { return footer_.label; }
  QLabel* probeStatus() const { return input_.probeText; }
  MixedBatchEntriesView* entriesView() const { return list_.view; }
  MixedBatchEntriesModel* entriesModel() const { return list_.model; }
  MixedBatchDraft& draft() { return draft_; }
  MixedBatchOptionsCard& optionsCard() { return optionsCard_; }
  MixedBatchSourceChoices& sources() { return sources_; }
  bool busy() const { return flags_.busy; }
  bool starting() const { return flags_.starting; }
  bool ready() const { return draft_.session() != nullptr || flags_.bootstrapFailed; }

  // ---- the user's intents, as the controls run them
  QCoro::Task<void> startBatch();
  void requestClose();

 Q_SIGNALS:
  // After every screen update.
  void refreshed();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class MixedBatchDraft;
  friend class MixedBatchOptionsCard;
  friend class MixedBatchSourceChoices;

  void refresh();
  void retranslate();
  void finishClose();
  void onRowAction(const QString& id, MixedBatchRowAction action);

  OnAccept onAccept_;
  std::function<void(QString)> onTextChanged_;
  std::function<QString()> appName_;
  MixedBatchDialogFlags flags_;

  MixedBatchFrameWidgets frame_;
  MixedBatchInputWidgets input_;
  MixedBatchListWidgets list_;
  MixedBatchFooterWidgets footer_;
  MixedBatchDraft draft_;
  MixedBatchOptionsCard optionsCard_;
  MixedBatchSourceChoices sources_;
};

// Shows the window over `context` and completes once it has gone.
QCoro::Task<void> showMixedBatchImportDialog(QWidget* context, QString initialText,
                                             MixedBatchImportDialog::OnAccept onAccept,
                                             std::function<void(QString)> onTextChanged,
                                             MixedBatchImportServices services);

}  // namespace app::home
