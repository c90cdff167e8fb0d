#pragma once

// The banners above the library workspace: unfinished file operations, the Library Root out of
// reach, and the selected folder missing on disk.

#include <QtWidgets/QFrame>

class QLabel;
class QPushButton;

namespace app::library {

class LibraryBanner : public QFrame {
  Q_OBJECT

 public:
  enum class Tone { recovery, offline, unavailable };
  LibraryBanner(Tone tone, const QString& objectName, bool withAction, QWidget* parent = nullptr);
  void setTexts(const QString& text, const QString& action);
  QString text() const;
  QPushButton* action() const { return action_; }

 Q_SIGNALS:
  void actionTriggered();

 private:
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* action_ = nullptr;
};

}  // namespace app::library
