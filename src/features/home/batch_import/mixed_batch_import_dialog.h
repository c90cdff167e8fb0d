#pragma once

// The mixed batch import: links pasted into one field become a batch draft, every link is
// analysed (two at a time), sources get an explicit selection in their picker, the whole batch
// gets options and a destination (the library root, a collection, or a folder of the computer),
// and the start hands a frozen copy of the draft to the caller. The window never closes while
// the draft has changes without asking, and every answer that comes back after the window went,
// or for a replaced session, is dropped.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browse/domain/source_browse_contract.h"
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

namespace app::downloads {
class DownloadRowImages;
}  // namespace app::downloads

namespace app::library {
struct LibraryDestinationChoice;
}  // namespace app::library

namespace app::settings {
class PreferenceStore;
}  // namespace app::settings

namespace app::home {

struct SourceDialogRequest;
class MixedBatchEntriesModel;
class MixedBatchEntriesView;
enum class MixedBatchRowAction;

struct MixedBatchImportServices {
  using Factory = std::shared_ptr<const browse::SourceProbeCoordinatorFactory>;

  // The source probes, built once per session.
  std::function<QCoro::Task<core::Result<Factory>>()> probeCoordinatorFactory;
  // What each pasted link is, before any probe.
  BatchDraftRoutingService::Classify classify;
  // A YouTube video's light preview instead of a full probe; none: every link is probed.
  YouTubeBatchPreview::FetchPreview fetchPreview;
  // The active preset as edited (read once when the window opens).
  std::function<settings::FormatPresetExtended()> workingPreset;
  // For the batch options dialog's own controller.
  std::shared_ptr<settings::PreferenceStore> preferences;
  // The advanced download defaults over `initial`; none: the button hides.
  std::function<QCoro::Task<std::optional<settings::FormatPresetExtended>>(QWidget* context,
                                                                           settings::FormatPresetExtended initial)>
      advancedOptions;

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

  // Opens the picker of `kind` for one source and completes when it has closed; none: the real
  // source download dialogs with `pickerServices`.
  std::function<QCoro::Task<void>(QWidget* context, browse::SourceKind kind, SourceDialogRequest request)>
      showSourcePicker;
  std::function<std::optional<executions::TikTokDownloadOptions>()> tiktokProfile;
  // The brand's application name.
  std::function<QString()> appName;
  // The pictures of the rows; none: the window makes its own.
  downloads::DownloadRowImages* images = nullptr;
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
  bool optionsWide = true;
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
  std::optional<QString> messageText;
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
  downloads::DownloadRowImages* images = nullptr;
};

struct MixedBatchFooterWidgets {
  QLabel* label = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* start = nullptr;
  QProgressBar* startSpinner = nullptr;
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
  QPushButton* optionsButton() const { return options_.button; }
  QPushButton* destinationButton() const { return options_.destination; }
  QLabel* inputMessage() const { return input_.message; }
  QLabel* footer() const { return footer_.label; }
  QLabel* probeStatus() const { return input_.probeText; }
  MixedBatchEntriesView* entriesView() const { return list_.view; }
  MixedBatchEntriesModel* entriesModel() const { return list_.model; }
  const std::optional<BatchDraftSessionSnapshot>& snapshot() const { return snapshot_; }
  BatchDraftSessionController* session() const { return session_.get(); }
  const settings::FormatPresetExtended& preset() const { return preset_; }
  const std::optional<QString>& customFolder() const { return customFolder_; }
  const QHash<QString, SourceBrowseDownloadSubmission>& sourceSubmissions() const { return submissions_.byId; }
  bool busy() const { return flags_.busy; }
  bool starting() const { return flags_.starting; }
  bool closing() const { return flags_.closing; }
  bool ready() const { return session_ != nullptr || flags_.bootstrapFailed; }
  bool bootstrapFailed() const { return flags_.bootstrapFailed; }

  // ---- the user's intents, as the controls run them
  QCoro::Task<void> addLinks(std::optional<QString> text = std::nullopt);
  QCoro::Task<void> startBatch();
  void requestClose();
  void remove(const QString& id);
  QCoro::Task<void> retry(QString id);
  QCoro::Task<void> openSource(QString id);
  QCoro::Task<void> toggleOrganization(QString id, bool value, bool folder);
  QCoro::Task<void> editOrganizationName(QString id, bool folder);
  QCoro::Task<void> chooseDestination();
  QCoro::Task<void> chooseOptions();
  QCoro::Task<void> chooseAdvancedOptions();

  // The folder the batch saves into now: the computer folder, the library root, or the chosen
  // collection's folder (a failure when that cannot be resolved).
  QCoro::Task<core::Result<QString>> destinationPath();

 Q_SIGNALS:
  // After every screen update (tests wait on it).
  void refreshed();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> initialize();
  void refresh();
  void retranslate();
  void showProgress(const BatchDraftSessionSnapshot& snapshot);
  void finishClose();
  QCoro::Task<void> applyOrganization(QString id, SourceBrowseDownloadSubmission submission);
  QCoro::Task<bool> acceptSource(QString id, SourceBrowseDownloadSubmission submission, QString title);
  QCoro::Task<void> syncResolvedSourceDestinations();
  void storeSubmission(const QString& id, SourceBrowseDownloadSubmission submission);
  void onRowAction(const QString& id, MixedBatchRowAction action);
  bool stillCurrent(const BatchDraftSessionController* session) const;
  QString appName() const;
  void showError(const QString& message);

  QString initialText_;
  OnAccept onAccept_;
  std::function<void(QString)> onTextChanged_;
  MixedBatchImportServices services_;

  settings::FormatPresetExtended preset_;
  std::shared_ptr<BatchDraftSessionController> session_;
  std::optional<BatchDraftSessionSnapshot> snapshot_;
  MixedBatchSourceSubmissions submissions_;
  std::optional<QString> customFolder_;
  MixedBatchDialogFlags flags_;

  MixedBatchFrameWidgets frame_;
  MixedBatchInputWidgets input_;
  MixedBatchOptionWidgets options_;
  MixedBatchListWidgets list_;
  MixedBatchFooterWidgets footer_;
};

// Shows the window over `context` and completes once it has gone.
QCoro::Task<void> showMixedBatchImportDialog(QWidget* context, QString initialText,
                                             MixedBatchImportDialog::OnAccept onAccept,
                                             std::function<void(QString)> onTextChanged,
                                             MixedBatchImportServices services);

}  // namespace app::home
