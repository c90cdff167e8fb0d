#pragma once

// Before a playlist or channel batch starts: which collection its downloads are filed into (none,
// a new one, an existing one) and which user playlist they join (none, a new one, an existing
// one). The answer is the batch's organisation scope.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"
#include "features/library/public/domain/library_organization_scope.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace app::downloads {
struct UserPlaylistSummary;
}  // namespace app::downloads

namespace app::library {

class LibraryProviders;

QString collectionNameProblemText(CollectionNameProblem problem);

// The collection's name under the names of its ancestors in `collections`, joined with " / ";
// the walk stops at a parent the list lacks or an id met before.
QString collectionPathLabel(const LibraryCollection& collection, const QList<LibraryCollection>& collections);

// What the two questions were answered with: "none", "new" or "existing:<id>", and the names typed.
struct PlaylistOrganizationAnswers {
  QString collectionChoice = QStringLiteral("none");
  QString collectionName;
  QString playlistChoice = QStringLiteral("none");
  QString playlistName;
};

// The scope the answers ask for, or the text that says why they cannot stand (a refused or taken
// collection name, a blank playlist name). New ids are made here.
struct PlaylistOrganizationOutcome {
  std::optional<LibraryOrganizationScope::Fields> fields;
  QString error;
};
PlaylistOrganizationOutcome playlistOrganizationScope(const PlaylistOrganizationAnswers& answers,
                                                      const QList<LibraryCollection>& collections);

class PlaylistOrganizationDialog final : public QDialog {
  Q_OBJECT

 public:
  struct Inputs {
    QString suggestedName;
    int alreadyDownloadedCount = 0;
    QList<LibraryCollection> collections;
    QList<std::pair<QString, QString>> userPlaylists;  // id, title
    // Turns the suggestions off; awaited before the dialog closes.
    std::function<QCoro::Task<void>()> disableSuggestions;
  };

  PlaylistOrganizationDialog(Inputs inputs, QWidget* parent);
  ~PlaylistOrganizationDialog() override;

  // Set when Continue closed the dialog.
  const std::optional<LibraryOrganizationScope::Fields>& result() const { return result_; }

  QComboBox* collectionChoice() const { return collectionChoice_; }
  QComboBox* playlistChoice() const { return playlistChoice_; }
  QLineEdit* collectionName() const { return collectionName_; }
  QLineEdit* playlistName() const { return playlistName_; }
  QCheckBox* disableSuggestionsBox() const { return disable_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* summaryLabel() const { return summary_; }
  QPushButton* continueButton() const { return continue_; }

  QCoro::Task<void> submit();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void fillChoices();
  void updateNameFields(bool focusNew);
  void fitContent();

  Inputs inputs_;
  std::optional<LibraryOrganizationScope::Fields> result_;
  QWidget* content_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* collectionLabel_ = nullptr;
  QComboBox* collectionChoice_ = nullptr;
  QLineEdit* collectionName_ = nullptr;
  QLabel* playlistLabel_ = nullptr;
  QComboBox* playlistChoice_ = nullptr;
  QLineEdit* playlistName_ = nullptr;
  QLabel* error_ = nullptr;
  QCheckBox* disable_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* continue_ = nullptr;
  bool submitting_ = false;
};

// Reads the collections and the user playlists (a failed read offers none), then asks; none when
// the dialog was cancelled, dismissed or the screen went.
QCoro::Task<LibraryOrganizationScopePtr> showPlaylistOrganizationDialog(
    QWidget* context, LibraryProviders& library,
    std::function<QCoro::Task<core::Result<QList<downloads::UserPlaylistSummary>>>()> userPlaylists, int alreadyDownloadedCount,
    QString suggestedName);

}  // namespace app::library
