#pragma once

// The drawer's plain-text labels: one at a pixel size and weight, and the elider that keeps a
// label on one line, cut with an ellipsis at whatever width the layout gives it.

#include <QtCore/QObject>
#include <QtCore/QString>

class QLabel;
class QWidget;

namespace app::home {

QLabel* drawerText(const QString& text, int pixelSize, int weight, QWidget* parent);

class DrawerLabelElider final : public QObject {
 public:
  DrawerLabelElider(QLabel* label, QString text);
  void setText(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply();

  QLabel* label_;
  QString text_;
};

}  // namespace app::home
