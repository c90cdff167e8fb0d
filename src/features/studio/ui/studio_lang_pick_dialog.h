#pragma once

// The subtitle tool's language picker: the language table sorted by label in the user's language,
// narrowed by each keystroke, with the current key marked. The result is the key picked, or none.

#include "features/studio/ui/studio_controls.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;

namespace app::studio {

class LangPickModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  void setKeys(QStringList keys);
  const QStringList& keys() const { return keys_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QStringList keys_;
};

class LangPickDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit LangPickDialog(QString current, QWidget* parent = nullptr, std::optional<core::Brand> brand = std::nullopt);
  std::optional<QString> result() const { return result_; }
  QLineEdit* search() const { return search_; }
  QListView* view() const { return view_; }
  const QStringList& shownKeys() const;
  QString noMatchText() const;
  void pick(int row);

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void refilter();

  QString current_;
  std::optional<QString> result_;
  StudioLook look_;
  LangPickModel* model_;
  QLineEdit* search_;
  QListView* view_;
  QLabel* noMatch_;
  StudioButton* cancel_;
};

}  // namespace app::studio
