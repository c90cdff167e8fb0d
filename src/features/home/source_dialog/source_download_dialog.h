#pragma once

// The source download dialog: one modal window, at most 1040 by 900, in which a channel, a
// collection, a search or an author profile is browsed page by page, entries are picked across
// pages, tabs and child sources, the download options are set and the selection is handed to the
// caller. A click beside it does nothing; Escape and the close button ask first when something
// was changed. Its decisions live in SourceDialogController.

#include "core/utils/task_forward.h"
#include "features/home/source_dialog/source_dialog_controller.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace app::settings {
enum class BrowserType;
}  // namespace app::settings

namespace app::home {

class PlatformSignIn;

// The dialogs and services the window opens besides the sessions.
struct SourceDialogScreens {
  // The advanced download defaults over the dialog with `initialConfig`; none: the button hides.
  std::function<QCoro::Task<std::optional<settings::FormatPresetExtended>>(QWidget* context,
                                                                          settings::FormatPresetExtended initial)>
      advancedOptions;
  // The TikTok download profile dialog for a profile link; none: the button hides at a TikTok author.
  std::function<QCoro::Task<std::optional<executions::TikTokDownloadOptions>>(
      QWidget* context, QString url, executions::TikTokDownloadOptions initial)>
      tiktokProfile;
  std::function<QList<settings::BrowserType>()> installedBrowsers;
  // Stores the browser whose cookies the tools read; true when stored.
  std::function<QCoro::Task<bool>(settings::BrowserType browser)> selectBrowser;
  // The in-app sign-in (Instagram); none: no sign-in button.
  std::shared_ptr<PlatformSignIn> platformSignIn;
};

// One page of rows, or the review list, updated in place when only the boxes change.
class SourceResultsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { titleColumn, detailColumn, actionColumn, columnCount_ };
  enum Role { entryKindRole = Qt::UserRole + 1 };

  explicit SourceResultsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  struct Row {
    QString title;
    std::optional<QString> secondLine;
    QString detail;
    QString action;  // tooltip of the trailing button; empty: none
    QString glyph;   // its symbol
    std::optional<QString> thumbnail;
    bool checkable = false;
    bool checked = false;
    bool dimmed = false;
    bool round = false;
    QString key;
    bool operator==(const Row&) const = default;
  };

  void setRows(QList<Row> rows, QStringList headers);
  const QList<Row>& rows() const { return rows_; }
  void setThumbnail(const QString& url, const QPixmap& picture);
  void setEnabled(bool enabled);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  std::function<void(int row, bool checked)> toggle;

 private:
  QList<Row> rows_;
  QStringList headers_;
  QHash<QString, QPixmap> pictures_;
  bool enabled_ = true;
};

class SourceSearchDownloadDialog final : public QDialog {
  Q_OBJECT

 public:
  SourceSearchDownloadDialog(SourceDialogRequest request, SourceDialogServices services, SourceDialogScreens screens,
                             QWidget* parent = nullptr);
  ~SourceSearchDownloadDialog() override;

  // Surface search; done when the dialog has closed.
  static QCoro::Task<void> show(QWidget* context, SourceDialogRequest request, SourceDialogServices services,
                                SourceDialogScreens screens);

  SourceDialogController& controller() { return *controller_; }
  QTableView* resultsTable() const { return table_; }
  QTableView* reviewList() const { return review_; }
  // Open dialogs of this kind (the home screen and tests read it).
  static int openCount();

  // The user's intents beyond the controller's.
  void requestClose();
  QCoro::Task<void> showAdvancedOptions();
  QCoro::Task<void> selectBrowserAndRetry(settings::BrowserType browser);
  QCoro::Task<void> signInAndRetry();
  QCoro::Task<void> retryAuthentication();
  void submitCombined();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* buildTitleBar();
  QWidget* buildFailureView(const QString& name, QLabel** title, QLabel** message, QPushButton** retry);
  QWidget* buildRecoveryView();
  QWidget* buildReady();
  QWidget* buildOptions();
  void render();
  void renderBand();
  void renderOptions();
  void renderTabs();
  void renderSelectionBar();
  void renderResults();
  void renderReview();
  void renderFooter();
  void renderFailure(QLabel* title, QLabel* message, QPushButton* retry, const core::ExceptionPtr& error);
  void renderRecovery();
  void activateRow(int row);
  void rowAction(int row);
  void closeNow();
  void requestThumbnail(const std::optional<QString>& url);
  void placeInWindow();

  std::unique_ptr<SourceDialogController> controller_;
  SourceDialogScreens screens_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool confirmingClose_ = false;
  bool ended_ = false;
  QList<browse::SourceBrowseEntry> shownEntries_;
  QList<browse::SourceSelectedEntry> reviewEntries_;
  QHash<QString, bool> requestedPictures_;
  QHash<QString, QPixmap> rawPictures_;
  QStringList presetIds_;

  QToolButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  QWidget* failurePage_ = nullptr;
  QStackedWidget* failureStack_ = nullptr;
  QWidget* failureView_ = nullptr;
  QLabel* failureTitle_ = nullptr;
  QLabel* failureMessage_ = nullptr;
  QPushButton* failureRetry_ = nullptr;
  QWidget* recoveryView_ = nullptr;
  QWidget* inlineRecoveryHost_ = nullptr;
  QLabel* recoveryTitle_ = nullptr;
  QLabel* recoveryBody_ = nullptr;
  QLabel* recoveryHint_ = nullptr;
  QPushButton* recoverySignIn_ = nullptr;
  QPushButton* recoveryBrowser_ = nullptr;
  QPushButton* recoveryRetry_ = nullptr;
  QWidget* readyPage_ = nullptr;
  QScrollArea* bandScroll_ = nullptr;
  QWidget* band_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* headerBadge_ = nullptr;
  QLabel* headerTitle_ = nullptr;
  QLabel* headerKind_ = nullptr;
  QLabel* headerCount_ = nullptr;
  QWidget* identity_ = nullptr;
  QLabel* avatar_ = nullptr;
  QLabel* identityTitle_ = nullptr;
  QLabel* identityHandle_ = nullptr;
  QLabel* identityLoaded_ = nullptr;
  QWidget* options_ = nullptr;
  QLabel* optionsTitle_ = nullptr;
  QComboBox* presetMenu_ = nullptr;
  QPushButton* advanced_ = nullptr;
  QWidget* tiktokTiles_ = nullptr;
  QGridLayout* tiktokGrid_ = nullptr;
  QList<QToolButton*> tiktokOutputs_;
  QCheckBox* createFolder_ = nullptr;
  QLabel* folderPrefix_ = nullptr;
  QLineEdit* folderName_ = nullptr;
  QWidget* playlistChoice_ = nullptr;
  QCheckBox* createPlaylist_ = nullptr;
  QLabel* playlistPrefix_ = nullptr;
  QLineEdit* playlistName_ = nullptr;
  QWidget* tabs_ = nullptr;
  QList<QToolButton*> tabButtons_;
  QWidget* selectionBar_ = nullptr;
  QCheckBox* pageCheck_ = nullptr;
  QLabel* selectedCount_ = nullptr;
  QPushButton* viewSelected_ = nullptr;
  QPushButton* clearAll_ = nullptr;
  QPushButton* undo_ = nullptr;
  QStackedWidget* results_ = nullptr;
  QTableView* table_ = nullptr;
  SourceResultsModel* model_ = nullptr;
  QTableView* review_ = nullptr;
  SourceResultsModel* reviewModel_ = nullptr;
  QWidget* authorEmpty_ = nullptr;
  QLabel* authorEmptyTitle_ = nullptr;
  QLabel* authorEmptyBody_ = nullptr;
  QWidget* inlineFailure_ = nullptr;
  QLabel* inlineFailureTitle_ = nullptr;
  QLabel* inlineFailureMessage_ = nullptr;
  QPushButton* inlineFailureRetry_ = nullptr;
  QWidget* retainedBar_ = nullptr;
  QLabel* retainedText_ = nullptr;
  QPushButton* retainedRetry_ = nullptr;
  QWidget* footer_ = nullptr;
  QPushButton* previous_ = nullptr;
  QLabel* pageLabel_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* primary_ = nullptr;
};

// The entry points: the search surface above, and the channel and author surfaces.
struct SourceChannelDownloadDialog final {
  SourceChannelDownloadDialog() = delete;
  static QCoro::Task<void> show(QWidget* context, SourceDialogRequest request, SourceDialogServices services,
                                SourceDialogScreens screens);
};

struct SourceAuthorDownloadDialog final {
  SourceAuthorDownloadDialog() = delete;
  static QCoro::Task<void> show(QWidget* context, SourceDialogRequest request, SourceDialogServices services,
                                SourceDialogScreens screens);
};

}  // namespace app::home
