#pragma once

// The bar under the history drawer's list: the select-all box (three states) with the selection
// line, and either "download all" or, while entries are selected, clearing, deleting and
// downloading the selection. It shows what it is told and reports the presses.

#include "features/home/drawer/history_drawer_rules.h"

#include <QtCore/QObject>

class QCheckBox;
class QColor;
class QLabel;
class QPushButton;
class QWidget;

namespace app::home {

class DrawerLabelElider;

class HistoryDrawerBulkBar final : public QObject {
  Q_OBJECT

 public:
  // The bar is a child widget of `drawer`; the caller lays it out.
  explicit HistoryDrawerBulkBar(QWidget* drawer);
  Q_DISABLE_COPY_MOVE(HistoryDrawerBulkBar)

  QWidget* widget() const { return bar_; }
  // `selected` of the visible entries are selected; `all` is the select-all box's state.
  void showSelection(int selected, SelectAllState all);
  // Every fixed text of the bar.
  void applyTexts();
  void setDeleteColour(const QColor& colour);

  QCheckBox* selectAllBox() const { return selectAll_; }
  QLabel* selectionLabel() const { return selectionLabel_; }
  // The label's whole text (it is shown cut to its width).
  QString selectionText() const;
  QPushButton* clearSelectionButton() const { return clearSelection_; }
  QPushButton* deleteSelectedButton() const { return deleteSelected_; }
  QPushButton* downloadSelectedButton() const { return downloadSelected_; }
  QPushButton* downloadAllButton() const { return downloadAll_; }

 Q_SIGNALS:
  void selectAllClicked();
  void clearSelectionClicked();
  void deleteSelectedClicked();
  void downloadSelectedClicked();
  void downloadAllClicked();

 private:
  QWidget* bar_ = nullptr;
  QCheckBox* selectAll_ = nullptr;
  QLabel* selectionLabel_ = nullptr;
  DrawerLabelElider* selectionElider_ = nullptr;
  QPushButton* clearSelection_ = nullptr;
  QWidget* selectedActions_ = nullptr;
  QPushButton* deleteSelected_ = nullptr;
  QPushButton* downloadSelected_ = nullptr;
  QPushButton* downloadAll_ = nullptr;
};

}  // namespace app::home
