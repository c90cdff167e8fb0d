#pragma once

// The sorting rules screen: the user's rules as reorderable cards (toggle, edit, delete), an empty
// state with the add action, and the add/edit dialog with its live rename preview. Every decision
// is the rules notifier's; the screen shows its list and sends the user's edits.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/services/sorting_rule_service.h"
#include "features/downloads/public/domain/sorting_rule.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;
class QPushButton;
class QStackedWidget;

namespace app::downloads {
class SortingRulesNotifier;
}

namespace app::download_views {


class AddEditSortingRuleDialog final : public QDialog {
  Q_OBJECT

public:
  // The rule being edited, or none for a new rule.
  explicit AddEditSortingRuleDialog(std::optional<downloads::SortingRule> rule, QWidget* parent = nullptr);

  // The rule the dialog closed with; none after cancel or dismiss.
  const std::optional<downloads::SortingRule>& result() const { return result_; }
  // The fixed sample download the preview renames.
  static downloads::DownloadEntity previewEntity();
  // "preview: <name>", or empty when the template is blank.
  QString previewText() const;
  // Validates and, when the form is valid, closes with the rule.
  void submit();

protected:
  void changeEvent(QEvent* event) override;

private:
  QLineEdit* field(const QString& objectName, QString (*label)(), const QString& hint, const QString& value,
                   QWidget* parent, QVBoxLayout* into);
  // Every text the dialog shows, again at each language change.
  void retranslate();
  void rebuildPreview();

  struct Caption {
    QLabel* label;
    QLineEdit* edit;
    QString (*text)();
  };
  QList<Caption> captions_;
  QLabel* title_ = nullptr;
  QLabel* conditions_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;

  std::optional<downloads::SortingRule> rule_;
  std::optional<downloads::SortingRule> result_;
  downloads::SortingRuleService previewService_;
  QLineEdit* nameCtrl_ = nullptr;
  QLineEdit* platformCtrl_ = nullptr;
  QLineEdit* extCtrl_ = nullptr;
  QLineEdit* urlCtrl_ = nullptr;
  QLineEdit* destCtrl_ = nullptr;
  QLineEdit* templateCtrl_ = nullptr;
  QLabel* nameError_ = nullptr;
  QLabel* destError_ = nullptr;
  QLabel* actionError_ = nullptr;
  QLabel* preview_ = nullptr;
};

class SortingRulesScreen final : public QWidget {
  Q_OBJECT

public:
  explicit SortingRulesScreen(std::shared_ptr<downloads::SortingRulesNotifier> rules, QWidget* parent = nullptr);
  ~SortingRulesScreen() override;

  // Platform, ".ext", "link text", "→ template", "📁 folder", the non-empty ones joined by
  // "  •  ".
  static QString buildSubtitle(const downloads::SortingRule& rule);

  // The open add/edit dialog or delete confirmation, for keyboard users and tests.
  AddEditSortingRuleDialog* openDialog() const { return dialog_; }
  QDialog* openConfirmation() const { return confirmation_; }

  void showAddDialog();
  void showEditDialog(const downloads::SortingRule& rule);
  void confirmDelete(const downloads::SortingRule& rule);

protected:
  // Alt+Up and Alt+Down move the current rule, the keyboard's way of dragging it.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void rebuild();
  void persistRuleChange(QCoro::Task<core::Result<void>> change);
  QWidget* buildCard(const downloads::SortingRule& rule, bool dark);

  std::shared_ptr<downloads::SortingRulesNotifier> rules_;
  QStackedWidget* body_ = nullptr;
  QListWidget* list_ = nullptr;
  QPointer<AddEditSortingRuleDialog> dialog_;
  QPointer<QDialog> confirmation_;
  bool rebuilding_ = false;
};

}  // namespace app::download_views
