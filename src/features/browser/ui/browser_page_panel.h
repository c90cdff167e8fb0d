#pragma once

// What the bookmarks and history panels share: the frame (a centred dialog under the compact
// chrome, else a sheet along the window's bottom edge that the user drags between 30% and 90% of
// the window's height), the header, the search field, the painted list with a remove button per
// row, and the empty state. The list is model/view, so a long list scrolls without a widget per row.

#include "features/browser/data/browser_page_list_store.h"
#include "features/browser/ui/browser_glyphs.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;

namespace app::browser {

// The files the panels read and write; tests answer without a dialog.
struct BrowserPanelFiles {
  // A chosen path, or empty when the user cancelled.
  std::function<QString(QWidget* parent, const QString& title, const QString& suggestedName, const QString& filter)> saveFile;
  std::function<QString(QWidget* parent, const QString& title, const QString& filter)> openFile;
  // Standard file dialogs for what is not set.
  BrowserPanelFiles withDefaults() const;
};

class BrowserPageListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { IdRole = Qt::UserRole + 1, UrlRole, TitleRole, HeaderRole, TrailingRole };
  struct Row {
    // A group heading when set; a page otherwise.
    QString header;
    BrowserPageRecord page;
    QString trailing;
  };

  using QAbstractListModel::QAbstractListModel;
  void setRows(QList<Row> rows);
  const QList<Row>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<Row> rows_;
};

class BrowserPageRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 56;
  static constexpr int kHeaderHeight = 32;
  static constexpr int kRemoveSide = 28;

  BrowserPageRowDelegate(bool removeAlwaysShown, BrowserGlyph fallback, bool fallbackInBrand, QString removeTipKey,
                         QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // Asks for the removal of the row at `index` (not of a day header); the panel's Delete key.
  void removeRow(const QModelIndex& index);
  // Where a row's remove button sits.
  static QRect removeRect(const QRect& row, bool rightToLeft);

 Q_SIGNALS:
  void openRequested(const QString& url);
  void removeRequested(const QString& id);

 private:
  // The fonts made from the view's font, again only when that font changes.
  struct Fonts {
    QFont base;
    QFont header;
    QFont small;
  };
  const Fonts& fontsFor(const QFont& base) const;

  mutable std::optional<Fonts> fonts_;
  bool removeAlwaysShown_;
  BrowserGlyph fallback_;
  bool fallbackInBrand_;
  QString removeTipKey_;
};

// The panel's header row: glyph, title, count badge, the trailing actions and the close button.
struct BrowserPanelHeaderWidgets {
  QLabel* icon = nullptr;
  QLabel* title = nullptr;
  QLabel* count = nullptr;
  QHBoxLayout* actions = nullptr;
  BrowserIconButton* close = nullptr;
};

// The search field and the stack of the list and its empty state.
struct BrowserPanelBodyWidgets {
  QLineEdit* search = nullptr;
  QStackedWidget* stack = nullptr;
  QListView* list = nullptr;
  BrowserPageListModel* model = nullptr;
  QWidget* empty = nullptr;
  QLabel* emptyIcon = nullptr;
  QLabel* emptyTitle = nullptr;
  QLabel* emptyLine = nullptr;
};

// The sheet's drag handle (not in the compact chrome) and where a drag started.
struct BrowserPanelDrag {
  QWidget* handle = nullptr;
  int startY = 0;
  double startShare = 0;
};

class BrowserPanelFrame : public QDialog {
  Q_OBJECT

 public:
  BrowserPanelFrame(QWidget* context, bool compact, const QString& objectName, const QString& closeName);
  BrowserIconButton* closeButton() const { return header_.close; }

  bool isCompact() const { return compact_; }
  QLineEdit* searchField() const { return body_.search; }
  QListView* list() const { return body_.list; }
  BrowserPageListModel* model() const { return body_.model; }
  QLabel* countBadge() const { return header_.count; }
  QLabel* titleLabel() const { return header_.title; }
  QWidget* emptyState() const { return body_.empty; }
  QLabel* emptyTitle() const { return body_.emptyTitle; }
  QLabel* emptyLine() const { return body_.emptyLine; }
  // Bumped when a write was not stored, so that every row is built afresh.
  int generation() const { return generation_; }
  // The sheet's height as a share of the window's.
  double sheetShare() const { return share_; }
  void setSheetShare(double share);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Fills the header's trailing end (menu, clear); before the close button.
  QHBoxLayout* headerActions() const { return header_.actions; }
  void setHeader(BrowserGlyph glyph, const QString& title);
  void setCount(int count);
  void showEmpty(bool empty, BrowserGlyph glyph, const QString& title, const QString& line);
  void bumpGeneration() { ++generation_; }
  void place();

  QWidget* context_;
  BrowserGlyph headerGlyph_ = BrowserGlyph::bookmark;
  BrowserGlyph emptyGlyph_ = BrowserGlyph::bookmark;

 private:
  bool compact_;
  double share_ = 0.7;
  int generation_ = 0;
  BrowserPanelHeaderWidgets header_;
  BrowserPanelBodyWidgets body_;
  BrowserPanelDrag drag_;
};

QPixmap browserPanelGlyph(BrowserGlyph glyph, const QColor& colour, int size);

}  // namespace app::browser
