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

class MixedBatchImportDialog final : public QDialog {
  Q_OBJECT

 public:
  using OnAccept = std::function<QCoro::Task<MixedBatchAcceptanceResult>(MixedBatchDownloadSubmission)>;

  MixedBatchImportDialog(QString initialText, OnAccept onAccept, std::function<void(QString)> onTextChanged,
                         MixedBatchImportServices services, QWidget* parent = nullptr);
  ~MixedBatchImportDialog() override;

  // ---- read by tests and the bench
  QPlainTextEdit* input() const { return input_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* optionsButton() const { return options_; }
  QPushButton* destinationButton() const { return destination_; }
  QLabel* inputMessage() const { return inputMessage_; }
  QLabel* footer() const { return footer_; }
  QLabel* probeStatus() const { return probeText_; }
  MixedBatchEntriesView* entriesView() const { return view_; }
  MixedBatchEntriesModel* entriesModel() const { return model_; }
  const std::optional<BatchDraftSessionSnapshot>& snapshot() const { return snapshot_; }
  BatchDraftSessionController* session() const { return session_.get(); }
  const settings::FormatPresetExtended& preset() const { return preset_; }
  const std::optional<QString>& customFolder() const { return customFolder_; }
  const QHash<QString, SourceBrowseDownloadSubmission>& sourceSubmissions() const { return sourceSubmissions_; }
  bool busy() const { return busy_; }
  bool starting() const { return starting_; }
  bool closing() const { return closing_; }
  bool ready() const { return session_ != nullptr || bootstrapFailed_; }
  bool bootstrapFailed() const { return bootstrapFailed_; }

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
  void arrange();
  void showProgress(const BatchDraftSessionSnapshot& snapshot);
  void finishClose();
  QCoro::Task<bool> confirm(QString identifier, QString title, QString body, QStringList lines, QString no,
                            QString yes);
  QCoro::Task<std::optional<QString>> askName(QString title, QString current);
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
  QHash<QString, SourceBrowseDownloadSubmission> sourceSubmissions_;
  // The order the submissions were first stored in.
  QStringList submissionOrder_;
  std::optional<QString> customFolder_;
  std::optional<QString> inputMessageText_;
  // Which text the message shows, kept to put it again in another language.
  std::function<QString()> inputMessageSource_;
  bool bootstrapFailed_ = false;
  bool busy_ = false;
  bool starting_ = false;
  bool closing_ = false;
  bool closePromptOpen_ = false;
  bool gone_ = false;

  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QLabel* inputMessage_ = nullptr;
  QPushButton* add_ = nullptr;
  QGridLayout* inputGrid_ = nullptr;
  QProgressBar* probeSpinner_ = nullptr;
  QLabel* probeText_ = nullptr;
  QLabel* optionsHeading_ = nullptr;
  QPushButton* options_ = nullptr;
  QPushButton* advanced_ = nullptr;
  QLabel* saveTo_ = nullptr;
  QPushButton* destination_ = nullptr;
  QGridLayout* optionsGrid_ = nullptr;
  QLabel* linksHeading_ = nullptr;
  QStackedWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
  MixedBatchEntriesView* view_ = nullptr;
  MixedBatchEntriesModel* model_ = nullptr;
  QLabel* footer_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* start_ = nullptr;
  QProgressBar* startSpinner_ = nullptr;
  QLabel* failureText_ = nullptr;
  QPushButton* failureRetry_ = nullptr;
  downloads::DownloadRowImages* images_ = nullptr;
  bool wide_ = true;
  bool optionsWide_ = true;
};

// Shows the window over `context` and completes once it has gone.
QCoro::Task<void> showMixedBatchImportDialog(QWidget* context, QString initialText,
                                             MixedBatchImportDialog::OnAccept onAccept,
                                             std::function<void(QString)> onTextChanged,
                                             MixedBatchImportServices services);

}  // namespace app::home
