#pragma once

// What the open vault holds: each item's name, size, the time it went in and its state, with
// "Restore to…" for the chosen item and "Verify" for a full check of every file.

#include "core/utils/task_forward.h"
#include "features/vault/ui/vault_dialogs.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace app::vault {

class VaultContentsService;
struct VaultContentsEntry;
struct VaultVerifyReport;

class VaultContentsDialog final : public QDialog {
  Q_OBJECT

 public:
  VaultContentsDialog(VaultNotifier* notifier, std::shared_ptr<VaultContentsService> contents, VaultFilePanels panels,
                      QWidget* parent = nullptr);
  ~VaultContentsDialog() override;

  QTreeView* list() const { return list_; }
  QStandardItemModel* model() const { return model_; }
  QLabel* message() const { return message_; }
  QLabel* problems() const { return problems_; }
  // What the start-up reconciliation left unsettled; hidden when nothing.
  QLabel* attention() const { return attention_; }
  QPushButton* restoreButton() const { return restore_; }
  QPushButton* verifyButton() const { return verify_; }
  bool busy() const { return busy_; }

  // Reads the items again.
  QCoro::Task<void> reload();
  // Restores the selected item into a folder the user picks.
  QCoro::Task<void> restoreSelected();
  QCoro::Task<void> verifyAll();
  // The quick check after the unlock found something.
  void showQuickCheckNotice();

 Q_SIGNALS:
  void settled();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void fill();
  void refresh();
  void retranslate();
  void say(std::function<QString()> message, bool error);
  MasterKey key() const;

  QPointer<VaultNotifier> notifier_;
  std::shared_ptr<VaultContentsService> contents_;
  VaultFilePanels panels_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<std::vector<VaultContentsEntry>> entries_;
  std::function<QString()> messageText_;
  std::function<QString()> problemsText_;
  bool messageIsError_ = false;
  bool busy_ = false;

  QLabel* empty_ = nullptr;
  QTreeView* list_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* problems_ = nullptr;
  QLabel* attention_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* verify_ = nullptr;
  QPushButton* close_ = nullptr;
};

// The way into the vault's contents (tray, settings): opens the vault when it must, runs the quick
// check, then shows the contents over `context` (or on their own). Resolves when the dialog closes.
QCoro::Task<void> openVaultContents(QWidget* context, VaultNotifier* notifier, std::shared_ptr<VaultContentsService> contents,
                                    VaultFilePanels panels = {});
// The same, started without waiting: the one route the tray's entry and the settings' row take.
void startOpenVaultContents(QWidget* context, VaultNotifier* notifier, std::shared_ptr<VaultContentsService> contents);

// The texts of a full check, one line per problem; empty when everything is intact.
QStringList vaultProblemLines(const VaultVerifyReport& report, const std::function<QString(const QString& itemId)>& nameOf);

}  // namespace app::vault
