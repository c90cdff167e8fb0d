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
class QVBoxLayout;
class QStackedWidget;

namespace app::core {
class HttpClient;
}
namespace app::settings {
class PreferenceStore;
}
namespace app::desktop {
class SecureCredentialStore;
}

namespace app::player {

class SubtitleResultsModel;
class SubtitleResultsView;

struct SubtitleSearchSheetDependencies {
  std::shared_ptr<settings::PreferenceStore> preferences;
  std::shared_ptr<desktop::SecureCredentialStore> credentials;
  std::shared_ptr<core::HttpClient> client;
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
  bool isLoading() const { return loading_; }
  bool isSearching() const { return searching_; }
  std::optional<qint64> downloadingFileId() const { return downloading_; }
  bool hasSavedKey() const { return savedKey_.has_value(); }
  QString errorText() const;
  const QList<SubtitleResult>& results() const { return results_; }
  QLineEdit* keyField() const { return keyField_; }
  QLineEdit* queryField() const { return queryField_; }
  QLineEdit* languageField() const { return languageField_; }
  QPushButton* searchButton() const { return searchButton_; }
  QPushButton* saveKeyButton() const { return saveKey_; }
  QPushButton* changeKeyButton() const { return changeKey_; }
  QWidget* panel() const { return panel_; }
  // The download button of the result `row`.
  // Whether a row's download can be asked for now, where its button is (the results' viewport's
  // coordinates; empty for the row being downloaded) and that viewport.
  bool downloadOffered(int row) const;
  QRect downloadButtonRect(int row) const;
  QWidget* resultsViewport() const;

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
  QString shownErrorFor(const core::ExceptionPtr& error) const;
  std::optional<QString> usableKey() const;
  void setError(std::optional<QString> key);
  void showKeyRow();
  void showResults();
  void retranslate();
  void restyle();
  void place();

  SubtitleSearchSheetDependencies deps_;
  QString videoPath_;
  std::function<void(const QString&)> onSaved_;
  QPointer<QWidget> page_;
  bool loading_ = true;
  bool searching_ = false;
  bool closed_ = false;
  std::optional<qint64> downloading_;
  std::optional<QString> savedKey_;
  std::optional<QString> errorKey_;  // the text key of the error line
  quint64 searchGeneration_ = 0;
  double heightShare_ = 0.6;
  int dragStartY_ = -1;
  double dragStartShare_ = 0.6;
  QList<SubtitleResult> results_;

  QFrame* panel_ = nullptr;
  QWidget* handle_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* title_ = nullptr;
  QStackedWidget* keyRow_ = nullptr;
  QLineEdit* keyField_ = nullptr;
  QPushButton* saveKey_ = nullptr;
  QLabel* savedLabel_ = nullptr;
  QPushButton* changeKey_ = nullptr;
  QLineEdit* queryField_ = nullptr;
  QLineEdit* languageField_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QWidget* searchBusy_ = nullptr;
  QLabel* error_ = nullptr;
  SubtitleResultsModel* resultsModel_ = nullptr;
  SubtitleResultsView* resultsView_ = nullptr;
  int ringRow_ = -1;  // the row showing the download's ring, -1: none
  quint64 shownResults_ = 0;  // the search whose answer the list holds
};

}  // namespace app::player
