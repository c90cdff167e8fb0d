#pragma once

// The details panel of one library file: title, preview with its technical badges, the detail
// rows with the probed metadata, the tags and note, and the file's actions. Tags and note are
// written straight to the database; everything else goes back to the workspace state.

#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace app::core {
class FlowLayout;
}  // namespace app::core

namespace app::database {
class AppDatabase;
}

namespace app::library {

class LibraryScreenState;
struct LibraryMediaMetadata;
template <typename T>
class LibraryWatch;

// The tags and note of one item; a new item gets a new one. The note is saved 650 ms after the
// last key and flushed when the panel goes away with unsaved text.
class LibraryAnnotations final : public QWidget {
  Q_OBJECT

 public:
  LibraryAnnotations(LibraryScreenState& state, database::AppDatabase& database, LibraryMediaItem item,
                     QWidget* parent = nullptr);
  ~LibraryAnnotations() override;

  enum class NoteState { idle, unsaved, saving, saved, failed };
  NoteState noteState() const;
  QPlainTextEdit* noteField() const { return note_; }
  QStringList tags() const { return tags_; }
  // Adds the tag as typed (the database trims and lower-cases it; blank text stores nothing).
  void addTag(const QString& text);
  void removeTag(const QString& tag);
  void saveNote();
  void retranslate();

 Q_SIGNALS:
  void tagsShown();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void scheduleNoteSave();
  QCoro::Task<void> runSave();
  void showTags(const QStringList& tags);
  void showStatus();
  void askForTag();

  LibraryScreenState& state_;
  database::AppDatabase& database_;
  LibraryMediaItem item_;
  std::unique_ptr<LibraryWatch<QStringList>> tagsWatch_;
  std::unique_ptr<LibraryWatch<QString>> noteWatch_;
  QStringList tags_;
  QLabel* tagsTitle_ = nullptr;
  QToolButton* addTag_ = nullptr;
  QWidget* chips_ = nullptr;
  core::FlowLayout* chipGrid_ = nullptr;
  QLabel* noteTitle_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* retry_ = nullptr;
  QTimer* saveTimer_ = nullptr;
  bool noteLoaded_ = false;
  bool saving_ = false;
  bool unsaved_ = false;
  bool saved_ = false;
  bool failed_ = false;
  bool loadingText_ = false;
};

class LibraryInspector final : public QWidget {
  Q_OBJECT

 public:
  LibraryInspector(LibraryScreenState& state, QWidget* parent = nullptr);
  ~LibraryInspector() override;

  // Shows the item (none: empty). The same item again keeps the annotations as they are.
  void showItem(const std::optional<LibraryMediaItem>& item);
  const std::optional<LibraryMediaItem>& item() const { return item_; }
  LibraryAnnotations* annotations() const { return annotations_; }
  // The value of each detail row, by its label.
  QList<std::pair<QString, QString>> detailRows() const;
  QStringList badges() const;
  bool metadataLoaded() const { return metadataLoaded_; }
  void retranslate();

 Q_SIGNALS:
  void closeRequested();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<void> loadMetadata(LibraryMediaItem item, quint64 generation);
  QCoro::Task<void> loadPreview(LibraryMediaItem item, quint64 generation);
  void rebuild();
  // The picture scaled into the preview's width, so a wide one never widens the panel.
  void fitPreview();

  LibraryScreenState& state_;
  std::optional<LibraryMediaItem> item_;
  std::unique_ptr<LibraryMediaMetadata> metadata_;
  bool metadataLoaded_ = false;
  bool metadataFailed_ = false;
  quint64 generation_ = 0;
  QLabel* title_ = nullptr;
  QToolButton* more_ = nullptr;
  QToolButton* close_ = nullptr;
  QLabel* preview_ = nullptr;
  // The decoded picture at its own size; null while the placeholder shows.
  QImage previewImage_;
  QLabel* badges_ = nullptr;
  QToolButton* play_ = nullptr;
  QWidget* details_ = nullptr;
  QGridLayout* detailGrid_ = nullptr;
  QProgressBar* metadataProgress_ = nullptr;
  QVBoxLayout* annotationsSlot_ = nullptr;
  QPointer<LibraryAnnotations> annotations_;
  QPushButton* relink_ = nullptr;
  QPushButton* primary_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QPushButton* addToPlaylist_ = nullptr;
  QList<std::pair<QString, QString>> rows_;
  QStringList badgeTexts_;
};

}  // namespace app::library
