#pragma once

// The toolbar above the library contents: where the user is (the breadcrumb, or the number of
// selected files) with back and up; then the selection actions, the search with its scope,
// refresh, the media filter, the sort, the table/grid switch, new folder and the add menu.

#include <QtCore/QVariant>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace app::library {

class LibraryScreenState;

// A 40 × 40 button whose menu offers values with a check mark at the current one; its icon is
// drawn in the accent colour while a non-default choice is in force.
class ToolbarMenuButton final : public QToolButton {
  Q_OBJECT

 public:
  ToolbarMenuButton(const QString& objectName, QWidget* parent = nullptr);
  // `values` in menu order with their labels.
  void setChoices(const QString& tooltip, const QList<std::pair<QVariant, QString>>& values, const QVariant& current,
                  bool active);
  bool active() const { return active_; }

 Q_SIGNALS:
  void chosen(const QVariant& value);

 private:
  bool active_ = false;
};

// The path of the node shown: the root, then at most four entries with an overflow menu between.
class LibraryBreadcrumb final : public QWidget {
  Q_OBJECT

 public:
  explicit LibraryBreadcrumb(LibraryScreenState& state, QWidget* parent = nullptr);
  void sync();
  QStringList shownLabels() const;

 private:
  LibraryScreenState& state_;
  QHBoxLayout* row_ = nullptr;
  QStringList shape_;
};

class LibraryToolbar final : public QWidget {
  Q_OBJECT

 public:
  LibraryToolbar(LibraryScreenState& state, QWidget* parent = nullptr);
  void sync(bool compact, bool showCollectionsButton);
  void retranslate();
  QLineEdit* searchField() const { return search_; }
  LibraryBreadcrumb* breadcrumb() const { return breadcrumb_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  LibraryScreenState& state_;
  bool compact_ = false;
  bool showCollections_ = false;
  QToolButton* collections_ = nullptr;
  LibraryBreadcrumb* breadcrumb_ = nullptr;
  QLabel* selectedText_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* addSelection_ = nullptr;
  QToolButton* moveSelection_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* searchToggle_ = nullptr;
  QToolButton* searchClose_ = nullptr;
  ToolbarMenuButton* scope_ = nullptr;
  QWidget* gap_ = nullptr;
  QToolButton* refresh_ = nullptr;
  ToolbarMenuButton* filter_ = nullptr;
  ToolbarMenuButton* sort_ = nullptr;
  QToolButton* view_ = nullptr;
  QToolButton* newFolder_ = nullptr;
  QToolButton* addMedia_ = nullptr;
};

}  // namespace app::library
