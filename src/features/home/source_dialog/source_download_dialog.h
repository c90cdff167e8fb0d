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

// The widgets of the dialog's sections, built once and rendered from the controller's state.
struct SourceDialogFrameWidgets {
  QToolButton* back = nullptr;
  QLabel* title = nullptr;
  QToolButton* close = nullptr;
  QStackedWidget* body = nullptr;
  QWidget* loadingPage = nullptr;
  QLabel* loadingLabel = nullptr;
  QWidget* readyPage = nullptr;
};

// The failure page, the inline failure of a profile's page and the bar of a page that failed
// after an earlier one loaded.
struct SourceDialogFailureWidgets {
  QWidget* page = nullptr;
  QStackedWidget* stack = nullptr;
  QWidget* view = nullptr;
  QLabel* title = nullptr;
  QLabel* message = nullptr;
  QPushButton* retry = nullptr;
  QWidget* inlineView = nullptr;
  QLabel* inlineTitle = nullptr;
  QLabel* inlineMessage = nullptr;
  QPushButton* inlineRetry = nullptr;
  QWidget* retainedBar = nullptr;
  QLabel* retainedText = nullptr;
  QPushButton* retainedRetry = nullptr;
};

// The sign-in view of an author behind a login, on the failure page or inline.
struct SourceDialogRecoveryWidgets {
  QWidget* view = nullptr;
  QWidget* inlineHost = nullptr;
  QLabel* title = nullptr;
  QLabel* body = nullptr;
  QLabel* hint = nullptr;
  QPushButton* signIn = nullptr;
  QPushButton* browser = nullptr;
  QPushButton* retry = nullptr;
};

// The band above the list: the source's header or the profile's identity.
struct SourceDialogBandWidgets {
  QScrollArea* scroll = nullptr;
  QWidget* panel = nullptr;
  QWidget* header = nullptr;
  QLabel* badge = nullptr;
  QLabel* title = nullptr;
  QLabel* kind = nullptr;
  QLabel* count = nullptr;
  QWidget* identity = nullptr;
  QLabel* avatar = nullptr;
  QLabel* identityTitle = nullptr;
  QLabel* identityHandle = nullptr;
  QLabel* identityLoaded = nullptr;
};

struct SourceDialogOptionWidgets {
  QWidget* panel = nullptr;
  QLabel* title = nullptr;
  QComboBox* presetMenu = nullptr;
  // The preset ids the menu shows, in its order.
  QStringList presetIds;
  QPushButton* advanced = nullptr;
  QWidget* tiktokTiles = nullptr;
  QGridLayout* tiktokGrid = nullptr;
  QList<QToolButton*> tiktokOutputs;
  QCheckBox* createFolder = nullptr;
  QLabel* folderPrefix = nullptr;
  QLineEdit* folderName = nullptr;
  QWidget* playlistChoice = nullptr;
  QCheckBox* createPlaylist = nullptr;
  QLabel* playlistPrefix = nullptr;
  QLineEdit* playlistName = nullptr;
};

// A channel's tabs and the selection bar under them.
struct SourceDialogSelectionBarWidgets {
  QWidget* tabs = nullptr;
  QList<QToolButton*> tabButtons;
  QWidget* panel = nullptr;
  QCheckBox* pageCheck = nullptr;
  QLabel* selectedCount = nullptr;
  QPushButton* viewSelected = nullptr;
  QPushButton* clearAll = nullptr;
  QPushButton* undo = nullptr;
};

// The list of the page, the review list and the empty author view, with the entries they show.
struct SourceDialogResultWidgets {
  QStackedWidget* stack = nullptr;
  QTableView* table = nullptr;
  SourceResultsModel* model = nullptr;
  QTableView* review = nullptr;
  SourceResultsModel* reviewModel = nullptr;
  QWidget* authorEmpty = nullptr;
  QLabel* authorEmptyTitle = nullptr;
  QLabel* authorEmptyBody = nullptr;
  QList<browse::SourceBrowseEntry> shownEntries;
  QList<browse::SourceSelectedEntry> reviewEntries;
};

struct SourceDialogFooterWidgets {
  QWidget* panel = nullptr;
  QPushButton* previous = nullptr;
  QLabel* pageLabel = nullptr;
  QPushButton* next = nullptr;
  QPushButton* primary = nullptr;
};

// Pictures asked for once; the decoded ones by address, for the profile's avatar.
struct SourceDialogPictures {
  QHash<QString, bool> requested;
  QHash<QString, QPixmap> raw;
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
  QTableView* resultsTable() const { return results_.table; }
  QTableView* reviewList() const { return results_.review; }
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
  QWidget* buildReady();
  void render();
  void renderBand();
  void closeNow();
  void requestThumbnail(const std::optional<QString>& url);
  void placeInWindow();

  std::unique_ptr<SourceDialogController> controller_;
  SourceDialogScreens screens_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool confirmingClose_ = false;
  bool ended_ = false;
  SourceDialogPictures pictures_;

  SourceDialogFrameWidgets frame_;
  SourceDialogFailureWidgets failure_;
  SourceDialogRecoveryWidgets recovery_;
  SourceDialogBandWidgets band_;
  SourceDialogOptionWidgets options_;
  SourceDialogSelectionBarWidgets bar_;
  SourceDialogResultWidgets results_;
  SourceDialogFooterWidgets footer_;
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
