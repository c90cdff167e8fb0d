#pragma once

// The modal list of finished downloads to take as studio inputs, with a search field and, in
// multiple mode, a selection kept in the order it was made.

#include "features/studio/domain/studio_home_files.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QToolButton;

namespace app::studio {

class HomeFilesModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  void setFiles(QList<HomeFile> files);
  const HomeFile& file(int row) const { return files_[row]; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<HomeFile> files_;
};

class HomePickerDialog final : public QDialog {
  Q_OBJECT

 public:
  HomePickerDialog(QList<HomeFile> files, bool multiple, QWidget* parent = nullptr);
  // The chosen paths once accepted; none when dismissed.
  std::optional<QStringList> result() const { return result_; }
  QListView* view() const { return view_; }
  QLineEdit* search() const { return search_; }
  QString noMatchText() const;
  const HomePickSelection& selection() const { return selection_; }
  void toggle(int row);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refilter();
  void refreshActions();

  QList<HomeFile> files_;
  bool multiple_;
  HomePickSelection selection_;
  std::optional<QStringList> result_;
  StudioLook look_;
  HomeFilesModel* model_;
  QLabel* title_;
  QLabel* total_;
  QLineEdit* search_;
  QListView* view_;
  QLabel* noMatch_;
  StudioButton* clear_;
  StudioButton* cancel_;
  StudioButton* add_;
};

}  // namespace app::studio
