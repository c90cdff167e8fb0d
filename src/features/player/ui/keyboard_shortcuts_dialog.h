#pragma once

// The read-only reference of the app's keyboard shortcuts, in titled sections. It binds no key.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace app::player {

struct ShortcutItem {
  QString keys;    // as displayed
  QString itemId;  // the description's text key after "keyboardShortcuts.item."
};
struct ShortcutSection {
  QString id;  // after "keyboardShortcuts.section."
  QList<ShortcutItem> items;
};
// The sections in their order, the same whatever screen opens the dialog.
const QList<ShortcutSection>& keyboardShortcutSections();

class KeyboardShortcutsDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit KeyboardShortcutsDialog(QWidget* parent = nullptr);

  // The rows shown, as (keys, description), in order.
  QList<std::pair<QString, QString>> shownRows() const;

 protected:
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void retranslate();
  void restyle();

  QLabel* title_ = nullptr;
  QToolButton* closeIcon_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QWidget* card_ = nullptr;
  QList<QLabel*> sectionTitles_;
  QList<QLabel*> keyCaps_;
  QList<QLabel*> descriptions_;
};

}  // namespace app::player
