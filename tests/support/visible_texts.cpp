#include "support/visible_texts.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QSet>
#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>

namespace app::testing {
namespace {

QString segmentOf(const QWidget* widget) {
  if (!widget->objectName().isEmpty()) return widget->objectName();
  const QString className = QString::fromLatin1(widget->metaObject()->className());
  int index = 0;
  if (const QObject* parent = widget->parent()) {
    for (const QObject* sibling : parent->children()) {
      if (sibling == widget) break;
      if (sibling->isWidgetType() && QString::fromLatin1(sibling->metaObject()->className()) == className) ++index;
    }
  }
  return QStringLiteral("%1[%2]").arg(className).arg(index);
}

QString placeOf(const QRect& rect) {
  return QStringLiteral("at %1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

void add(QStringList& out, const QString& path, const char* kind, const QString& text) {
  if (text.trimmed().isEmpty()) return;
  out << QStringLiteral("%1 %2: %3").arg(path, QLatin1String(kind), text);
}

void addView(QStringList& out, const QString& path, const QAbstractItemView* view, const QWidget* topLevel,
             const VisibleTextsOptions& options) {
  const QAbstractItemModel* model = view->model();
  if (!model) return;
  const QRect area = view->viewport()->rect();
  const int rows = model->rowCount(view->rootIndex());
  const int columns = model->columnCount(view->rootIndex());
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const QModelIndex index = model->index(row, column, view->rootIndex());
      const QRect rect = view->visualRect(index);
      if (!rect.intersects(area)) continue;
      const QString cell = QStringLiteral("%1 cell(%2,%3)").arg(path).arg(row).arg(column);
      if (options.places) {
        out << cell + QLatin1Char(' ') +
                   placeOf(QRect(view->viewport()->mapTo(topLevel, rect.topLeft()), rect.size()));
      }
      add(out, cell, "text", index.data(Qt::DisplayRole).toString());
      add(out, cell, "tooltip", index.data(Qt::ToolTipRole).toString());
      add(out, cell, "accessible", index.data(Qt::AccessibleTextRole).toString());
    }
  }
}

void addActions(QStringList& out, const QString& path, const QWidget* widget) {
  int index = 0;
  for (const QAction* action : widget->actions()) {
    const QString actionPath = QStringLiteral("%1 action[%2]").arg(path).arg(index++);
    if (!action->isVisible() || action->isSeparator()) continue;
    add(out, actionPath, "text", action->text());
    add(out, actionPath, "tooltip", action->toolTip() == QString(action->text()).remove(QLatin1Char('&')) ? QString() : action->toolTip());
  }
}

void walk(QStringList& out, const QWidget* widget, const QString& parentPath, const QWidget* topLevel,
          const VisibleTextsOptions& options) {
  const QString path = parentPath.isEmpty() ? segmentOf(widget) : parentPath + QLatin1Char('/') + segmentOf(widget);
  if (widget->isWindow()) add(out, path, "title", widget->windowTitle());
  if (widget->isRightToLeft()) out << path + QStringLiteral(" rtl");
  if (options.places) out << path + QLatin1Char(' ') + placeOf(QRect(widget->mapTo(topLevel, QPoint()), widget->size()));
  add(out, path, "tooltip", widget->toolTip());
  add(out, path, "accessible", widget->accessibleName());
  add(out, path, "description", widget->accessibleDescription());

  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    add(out, path, "text", label->text());
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    add(out, path, "text", button->text());
  } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
    add(out, path, "text", field->text());
    add(out, path, "hint", field->placeholderText());
  } else if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) {
    add(out, path, "text", edit->toPlainText());
    add(out, path, "hint", edit->placeholderText());
  } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
    add(out, path, "text", plain->toPlainText());
    add(out, path, "hint", plain->placeholderText());
  } else if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
    add(out, path, "text", box->title());
  } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
    for (int i = 0; i < combo->count(); ++i) add(out, QStringLiteral("%1 entry[%2]").arg(path).arg(i), "text", combo->itemText(i));
  } else if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
    for (int i = 0; i < tabs->count(); ++i) {
      const QString tab = QStringLiteral("%1 tab[%2]").arg(path).arg(i);
      add(out, tab, "text", tabs->tabText(i));
      add(out, tab, "tooltip", tabs->tabToolTip(i));
    }
  } else if (const auto* header = qobject_cast<const QHeaderView*>(widget)) {
    if (const QAbstractItemModel* model = header->model()) {
      const int count = header->orientation() == Qt::Horizontal ? model->columnCount() : model->rowCount();
      for (int i = 0; i < count; ++i) {
        if (header->isSectionHidden(i)) continue;
        add(out, QStringLiteral("%1 section[%2]").arg(path).arg(i), "text",
            model->headerData(i, header->orientation(), Qt::DisplayRole).toString());
      }
    }
  } else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
    addView(out, path, view, topLevel, options);
  }
  if (qobject_cast<const QMenu*>(widget)) addActions(out, path, widget);

  // Painted controls speak through their accessible interface; read its name when the widget's own
  // accessible name does not already say it.
  if (widget->accessibleName().isEmpty() && !qobject_cast<const QLabel*>(widget) &&
      !qobject_cast<const QAbstractButton*>(widget)) {
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget))) {
      add(out, path, "spoken", face->text(QAccessible::Name));
      add(out, path, "value", face->text(QAccessible::Value));
    }
  }

  for (const QObject* child : widget->children()) {
    if (!child->isWidgetType()) continue;
    const auto* childWidget = static_cast<const QWidget*>(child);
    if (childWidget->isWindow() || !childWidget->isVisible()) continue;
    walk(out, childWidget, path, topLevel, options);
  }
}

}  // namespace

QStringList visibleTexts(const QWidget* topLevel, VisibleTextsOptions options) {
  QStringList out;
  if (topLevel && topLevel->isVisible()) walk(out, topLevel, QString(), topLevel, options);
  return out;
}

QStringList differences(const QStringList& expected, const QStringList& actual) {
  const QSet<QString> expectedSet(expected.begin(), expected.end());
  const QSet<QString> actualSet(actual.begin(), actual.end());
  QStringList out;
  for (const QString& line : expected)
    if (!actualSet.contains(line)) out << QStringLiteral("- ") + line;
  for (const QString& line : actual)
    if (!expectedSet.contains(line)) out << QStringLiteral("+ ") + line;
  return out;
}

}  // namespace app::testing
