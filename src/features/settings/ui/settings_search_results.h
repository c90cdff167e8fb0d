#pragma once

// The sidebar's search results as model and view: one row per result with its highlighted label
// and its section under it; results of the shown section stand out.

#include "features/settings/ui/settings_search.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

namespace app::settings {

class SettingsSearchResultsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { highlightStartRole = Qt::UserRole + 1, highlightEndRole, sectionLabelRole, sectionRole, selectedRole, rowKeyRole };

  using QAbstractListModel::QAbstractListModel;

  void setResults(std::vector<SettingsSearchResult> results, SettingsSection selected);
  const std::vector<SettingsSearchResult>& results() const { return results_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<SettingsSearchResult> results_;
  SettingsSection selected_ = SettingsSection::general;
};

class SettingsSearchResultDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit SettingsSearchResultDelegate(core::Brand brand, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  core::Brand brand_;
};

}  // namespace app::settings
