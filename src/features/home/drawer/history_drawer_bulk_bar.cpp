/*
 * Builds the strip once and afterwards only changes what is visible, checked and written; it keeps
 * no count of its own. Each press leaves as a signal without arguments, and the new state has to
 * be brought back through showSelection. After construction both the download-all button and the
 * selection's buttons are unhidden and none of them has a text, so applyTexts and showSelection
 * have to run before the bar is first seen.
 */
#include "features/home/drawer/history_drawer_bulk_bar.h"

#include "features/home/drawer/drawer_texts.h"
#include "l10n/app_localizations.h"

#include <QtGui/QColor>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using l10n::AppLocalizations;

HistoryDrawerBulkBar::HistoryDrawerBulkBar(QWidget* drawer) : QObject(drawer) {
  bar_ = new QWidget(drawer);
  bar_->setObjectName(QStringLiteral("clipboard_history_bulk"));
  auto* column = new QVBoxLayout(bar_);
  column->setContentsMargins(16, 10, 16, 14);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  selectAll_ = new QCheckBox(bar_);
  selectAll_->setObjectName(QStringLiteral("clipboard_history_select_all"));
  selectAll_->setTristate(true);
  // clicked fires for a press but not for setCheckState, so showSelection can set the box without
  // raising a new request. A press also moves the three-state box one step on by itself, and the
  // signal carries no state: only the next showSelection makes the box match the selection again.
  connect(selectAll_, &QCheckBox::clicked, this, &HistoryDrawerBulkBar::selectAllClicked);
  top->addWidget(selectAll_);
  selectionLabel_ = drawerText(QString(), 14, QFont::Medium, bar_);
  selectionLabel_->setObjectName(QStringLiteral("clipboard_history_selection_label"));
  selectionElider_ = new DrawerLabelElider(selectionLabel_, AppLocalizations::extractionHistorySelectAll());
  top->addWidget(selectionLabel_, 1);
  clearSelection_ = new QPushButton(bar_);
  clearSelection_->setObjectName(QStringLiteral("clipboard_history_clear_selection"));
  clearSelection_->setProperty("kind", QStringLiteral("text"));
  connect(clearSelection_, &QPushButton::clicked, this, &HistoryDrawerBulkBar::clearSelectionClicked);
  top->addWidget(clearSelection_);
  column->addLayout(top);

  // One wrapper around both buttons, so a single setVisible hides the pair; the stretch before
  // them keeps them at the row's end.
  selectedActions_ = new QWidget(bar_);
  auto* actions = new QHBoxLayout(selectedActions_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(8);
  actions->addStretch(1);
  deleteSelected_ = new QPushButton(selectedActions_);
  deleteSelected_->setObjectName(QStringLiteral("clipboard_history_delete_selected"));
  connect(deleteSelected_, &QPushButton::clicked, this, &HistoryDrawerBulkBar::deleteSelectedClicked);
  actions->addWidget(deleteSelected_);
  downloadSelected_ = new QPushButton(selectedActions_);
  downloadSelected_->setObjectName(QStringLiteral("clipboard_history_download_selected"));
  downloadSelected_->setProperty("kind", QStringLiteral("filled"));
  connect(downloadSelected_, &QPushButton::clicked, this, &HistoryDrawerBulkBar::downloadSelectedClicked);
  actions->addWidget(downloadSelected_);
  column->addWidget(selectedActions_);

  downloadAll_ = new QPushButton(bar_);
  downloadAll_->setObjectName(QStringLiteral("clipboard_history_download_all"));
  downloadAll_->setProperty("kind", QStringLiteral("filled"));
  connect(downloadAll_, &QPushButton::clicked, this, &HistoryDrawerBulkBar::downloadAllClicked);
  column->addWidget(downloadAll_);
}

void HistoryDrawerBulkBar::showSelection(int selected, SelectAllState all) {
  selectAll_->setCheckState(all == SelectAllState::all    ? Qt::Checked
                            : all == SelectAllState::some ? Qt::PartiallyChecked
                                                          : Qt::Unchecked);
  // The text is fetched at the moment of the call and applyTexts leaves this line alone, so
  // showSelection has to run again after a language change.
  const QString text = selected == 0 ? AppLocalizations::extractionHistorySelectAll()
                                     : AppLocalizations::extractionHistorySelectedCount(selected);
  selectionElider_->setText(text);
  // The elider may show only part of the text; the accessible name keeps all of it, and
  // selectionText reads it back from there.
  selectionLabel_->setAccessibleName(text);
  // The two modes exclude each other: at 0 only download-all shows, from 1 on the clear, delete
  // and download buttons take its place.
  clearSelection_->setVisible(selected > 0);
  selectedActions_->setVisible(selected > 0);
  downloadAll_->setVisible(selected == 0);
}

void HistoryDrawerBulkBar::applyTexts() {
  selectAll_->setAccessibleName(AppLocalizations::extractionHistorySelectAll());
  clearSelection_->setText(AppLocalizations::extractionHistoryClearSelection());
  deleteSelected_->setText(AppLocalizations::extractionHistoryDeleteSelected());
  downloadSelected_->setText(AppLocalizations::extractionHistoryDownloadSelected());
  downloadAll_->setText(AppLocalizations::extractionHistoryDownloadAll());
}

void HistoryDrawerBulkBar::setDeleteColour(const QColor& colour) {
  // name() gives #rrggbb without the alpha, and arg fills both places: (200, 30, 30) becomes
  // #c81e1e twice. The sheet replaces the one set before, so repeated calls do not pile up.
  deleteSelected_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(colour.name()));
}

QString HistoryDrawerBulkBar::selectionText() const { return selectionLabel_->accessibleName(); }

}  // namespace app::home
