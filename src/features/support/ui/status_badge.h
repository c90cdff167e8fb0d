#pragma once

// A ticket's status as a rounded badge: the label in bold in the status colour on a faint fill
// and border of it, stronger in the dark theme. The tickets list paints it in its cells, the chat
// shows it as a small widget in its title bar.

#include <QtWidgets/QWidget>

class QPainter;

namespace app::support {

// The badge's size for the label of `status` in `font` (made bold).
QSize statusBadgeSize(const QString& status, const QFont& font);
// Paints the badge at the leading edge of `cell`, centred vertically and cut to its width.
void paintStatusBadge(QPainter& painter, const QRect& cell, const QString& status, const QFont& font,
                      Qt::LayoutDirection direction);

class StatusBadge final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBadge(QWidget* parent = nullptr);

  // Repaints only when the status differs from the shown one.
  void setStatus(const QString& status);
  QString status() const { return status_; }
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The label, its size and its picture for the status and language.
  void relabel();

  QString status_;
  bool labelled_ = false;
};

}  // namespace app::support
