#pragma once

// The destination popover: a small frameless surface over the window, anchored to the control that
// opened it or centred, in which the user picks the Library Root, one of its collections or a
// folder elsewhere, and can make a new folder in place. A press outside it, its close button and
// Escape close it without a choice. Also the text of a failed collection folder operation.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace app::library {

class LibraryRepository;
class LibraryDestinationRowsModel;

enum class LibraryDestinationChoiceType { root, collection, computerFolder };

struct LibraryDestinationChoice {
  LibraryDestinationChoiceType type = LibraryDestinationChoiceType::root;
  // For `collection` only.
  std::optional<QString> collectionId;

  bool operator==(const LibraryDestinationChoice&) const = default;
};

// The text for a failed collection folder operation: the repository's validation codes get their
// own texts, anything else the general one.
QString libraryFolderFailureMessage(const core::ExceptionPtr& error);

struct LibraryDestinationServices {
  // getCollections and createCollection, asked at the moment of use.
  std::function<LibraryRepository&()> repository;
  // The Library Root as the settings give it now.
  std::function<QString()> libraryRoot;
  // The root gate before the popover opens; false (or none given) opens nothing.
  std::function<QCoro::Task<bool>(QWidget* context)> ensureRootConfirmed;
  // The name of a new folder; showNewCollectionDialog when not given.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title)> askFolderName;
};

struct LibraryDestinationPopoverInputs {
  QString libraryRoot;
  // In window coordinates; none: centred.
  std::optional<QRect> anchorRect;
  std::optional<QString> selectedCollectionId;
  bool computerFolderSelected = false;
  bool allowComputerFolder = true;
};

// The popover's widgets, made once by its constructor.
struct LibraryDestinationPopoverParts {
  QWidget* surface = nullptr;
  QLabel* title = nullptr;
  QAbstractButton* close = nullptr;
  QLabel* section = nullptr;
  QStackedWidget* area = nullptr;
  QListView* tree = nullptr;
  LibraryDestinationRowsModel* rows = nullptr;
  QLabel* errorText = nullptr;
  QAbstractButton* retry = nullptr;
  QLabel* breadcrumb = nullptr;
  QAbstractButton* newFolder = nullptr;
  QAbstractButton* computerFolder = nullptr;
};

// The collections the popover loaded and which of their rows are open.
struct LibraryDestinationTreeState {
  std::optional<QList<LibraryCollectionNode>> nodes;
  QHash<QString, LibraryCollection> byId;
  QList<LibraryCollection> collections;
  QSet<QString> expanded;
  bool rootExpanded = true;
  bool failed = false;
  quint64 loadGeneration = 0;
};

class LibraryDestinationPopover final : public QWidget {
  Q_OBJECT

 public:
  // Covers `window`; the surface is placed inside it.
  LibraryDestinationPopover(LibraryDestinationPopoverInputs inputs, LibraryDestinationServices services,
                            QWidget* window);
  ~LibraryDestinationPopover() override;

  // The popover open over this window, or none.
  static LibraryDestinationPopover* current(QWidget* window);

  QWidget* surface() const { return ui_.surface; }
  QListView* tree() const { return ui_.tree; }
  QLabel* breadcrumb() const { return ui_.breadcrumb; }
  QAbstractButton* closeButton() const { return ui_.close; }
  QAbstractButton* newFolderButton() const { return ui_.newFolder; }
  QAbstractButton* computerFolderButton() const { return ui_.computerFolder; }
  QAbstractButton* retryButton() const { return ui_.retry; }
  // The visible tree rows: the root first, then "  " per depth and the collection's name.
  QStringList rowTexts() const;
  bool loaded() const { return tree_.nodes.has_value(); }
  bool failed() const { return tree_.failed; }
  const QSet<QString>& expanded() const { return tree_.expanded; }
  bool rootExpanded() const { return tree_.rootExpanded; }
  const std::optional<LibraryDestinationChoice>& result() const { return result_; }

  // What the rows do, as the pointer and the keyboard run them.
  void toggleRow(int row);
  void chooseRow(int row);
  QCoro::Task<void> createFolder();
  void reload();
  // Closes with `choice` (none: without a choice).
  void finish(std::optional<LibraryDestinationChoice> choice);

 Q_SIGNALS:
  void finished();
  // After every load, successful or not.
  void loadFinished();
  // A new-folder attempt ended without closing the popover.
  void folderAttemptEnded();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> load();
  void showTree(QList<LibraryCollection> collections);
  void rebuildRows(std::optional<int> keepCurrent = std::nullopt);
  void place();
  void retranslate();
  void updateBreadcrumb();
  QString rootLabel() const;

  LibraryDestinationPopoverInputs inputs_;
  LibraryDestinationServices services_;
  LibraryDestinationPopoverParts ui_;
  LibraryDestinationTreeState tree_;
  bool closed_ = false;
  bool creating_ = false;
  std::optional<LibraryDestinationChoice> result_;
};

// Opens the popover over `context`'s window after the root gate; the choice, or none when the
// gate refused, the context went or the popover closed without one.
QCoro::Task<std::optional<LibraryDestinationChoice>> showLibraryDestinationDialog(
    QWidget* context, LibraryDestinationServices services, bool computerFolderSelected,
    std::optional<QString> selectedCollectionId, bool allowComputerFolder = true,
    std::optional<QRect> anchorRect = std::nullopt);

// The name of a new folder: a text field of at most 120 characters, Enter or the create button
// submit, cancel, Escape and a press outside close without a value. Shown inside the window.
class NewCollectionDialog final : public QDialog {
  Q_OBJECT

 public:
  NewCollectionDialog(QString title, QWidget* window);

  QLineEdit* field() const { return field_; }
  QPushButton* createButton() const { return create_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The trimmed text once submitted.
  const std::optional<QString>& answer() const { return answer_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void centre();

  QString titleKey_;
  QLabel* title_ = nullptr;
  QLabel* label_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* create_ = nullptr;
  QWidget* barrier_ = nullptr;
  std::optional<QString> answer_;
};

// The submitted name (trimmed; possibly empty), or none.
QCoro::Task<std::optional<QString>> showNewCollectionDialog(QWidget* context, QString titleKey);

}  // namespace app::library
