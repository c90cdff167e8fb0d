#pragma once

// The online subtitle search as a panel that slides up over the player: the user's key, a query
// prefilled from the video's name and a language, the results, and a download that saves the
// subtitle beside the video under a free name and hands its path back. Only the newest search's
// answer is listed; one download runs at a time; what finishes after the panel closed changes
// nothing on screen (a downloaded file stays beside the video).

#include "features/player/data/open_subtitles_service.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;
class QStackedWidget;

namespace app::core {
class HttpClient;
}
namespace app::preferences {
class PreferenceStore;
}
namespace app::desktop {
class SecureCredentialStore;
}

namespace app::player {

class SubtitleResultsModel;
class SubtitleResultsView;

struct SubtitleSearchSheetDependencies {
  std::shared_ptr<preferences::PreferenceStore> preferences;
  std::shared_ptr<desktop::SecureCredentialStore> credentials;
  std::shared_ptr<core::HttpClient> client;
};

// The row of the user's key: a field with its save button, or the saved key's line with change.
class SubtitleKeyRow final {
 public:
  SubtitleKeyRow(QWidget* parent, QObject* context, std::function<void()> save, std::function<void()> change);
  Q_DISABLE_COPY_MOVE(SubtitleKeyRow)

  QWidget* widget() const;
  QLineEdit* field() const { return field_; }
  void showSaved(bool saved);
  void retranslate();

 private:
  QStackedWidget* row_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* savedLabel_ = nullptr;
  QPushButton* change_ = nullptr;
};

// The row of the query: what to look for, the language, and the search button with its ring.
class SubtitleQueryRow final {
 public:
  SubtitleQueryRow(QWidget* parent, QObject* context, std::function<void()> search);
  Q_DISABLE_COPY_MOVE(SubtitleQueryRow)

  QHBoxLayout* line() const { return line_; }
  QLineEdit* query() const { return query_; }
  QLineEdit* language() const { return language_; }
  // A running search disables the button and shows its ring in place of the text.
  void setBusy(bool busy);
  void retranslate(bool busy);

 private:
  QHBoxLayout* line_ = nullptr;
  QLineEdit* query_ = nullptr;
  QLineEdit* language_ = nullptr;
  QPushButton* button_ = nullptr;
  QWidget* busy_ = nullptr;
};

// The results as one painted list, with a ring on the row being downloaded.
class SubtitleResultsList final {
 public:
  SubtitleResultsList(QObject* owner, QWidget* parent, std::function<void(int row)> onDownload);
  Q_DISABLE_COPY_MOVE(SubtitleResultsList)

  QWidget* view() const;
  QWidget* viewport() const;
  QRect buttonRect(int row) const;
  // Lists `results` of the search `generation`; the same answer again only changes the buttons.
  void show(const QList<SubtitleResult>& results, std::optional<qint64> downloading, quint64 generation);

 private:
  SubtitleResultsModel* model_ = nullptr;
  SubtitleResultsView* view_ = nullptr;
  int ringRow_ = -1;   // the row showing the download's ring, -1: none
  quint64 shown_ = 0;  // the search whose answer the list holds
};

// Where the search stands.
struct SubtitleSearchStatus {
  bool loading = true;
  bool searching = false;
  bool closed = false;
  std::optional<qint64> downloading;
  std::optional<QString> savedKey;
  std::optional<QString> errorKey;  // the text key of the error line
  quint64 generation = 0;
};

// The panel's height as a share of the page, and a drag of its handle.
struct SubtitleSheetDrag {
  double share = 0.6;
  int startY = -1;
  double startShare = 0.6;
};

// The panel's widgets: the frame with its drag handle, the stack of loading ring and content, and
// the content's rows.
struct SubtitleSheetWidgets {
  QFrame* panel = nullptr;
  QWidget* handle = nullptr;
  QStackedWidget* stack = nullptr;
  QLabel* title = nullptr;
  std::unique_ptr<SubtitleKeyRow> keyRow;
  std::unique_ptr<SubtitleQueryRow> queryRow;
  QLabel* error = nullptr;
  std::unique_ptr<SubtitleResultsList> list;
};

class SubtitleSearchSheet final : public QWidget {
  Q_OBJECT
 public:
  // Covers `page` (the player) from the moment it is made; `onSubtitleSaved` gets the saved file.
  SubtitleSearchSheet(SubtitleSearchSheetDependencies dependencies, QString videoPath,
                      std::function<void(const QString&)> onSubtitleSaved, QWidget* page);
  ~SubtitleSearchSheet() override;

  void close();

  // What the panel shows, for the tests.
  bool isLoading() const { return status_.loading; }
  bool isSearching() const { return status_.searching; }
  std::optional<qint64> downloadingFileId() const { return status_.downloading; }
  bool hasSavedKey() const { return status_.savedKey.has_value(); }
  QString errorText() const;
  const QList<SubtitleResult>& results() const { return results_; }
  QLineEdit* keyField() const { return ui_.keyRow->field(); }
  QLineEdit* queryField() const { return ui_.queryRow->query(); }
  QLineEdit* languageField() const { return ui_.queryRow->language(); }
  // Whether a row's download can be asked for now, where its button is (the results' viewport's
  // coordinates; empty for the row being downloaded) and that viewport.
  bool downloadOffered(int row) const;
  QRect downloadButtonRect(int row) const { return ui_.list->buttonRect(row); }
  QWidget* resultsViewport() const { return ui_.list->viewport(); }

  void search();
  void saveApiKey();
  void changeApiKey();
  void download(int row);

 Q_SIGNALS:
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> loadStored();
  QCoro::Task<void> runSaveKey(QString key);
  QCoro::Task<void> runSearch(QString key, QString query, QString language, quint64 generation);
  QCoro::Task<void> runDownload(QString key, SubtitleResult result);
  void setError(std::optional<QString> key);
  void showResults();
  void retranslate();

  SubtitleSearchSheetDependencies deps_;
  QString videoPath_;
  std::function<void(const QString&)> onSaved_;
  QPointer<QWidget> page_;
  SubtitleSearchStatus status_;
  SubtitleSheetDrag drag_;
  QList<SubtitleResult> results_;
  SubtitleSheetWidgets ui_;
};

}  // namespace app::player
