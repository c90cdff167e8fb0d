#pragma once

// Tells the capture service whether the main window is in front: focus gained and application
// state changes ask the window service (a generation drops answers that a later change overtook);
// focus lost and minimising say "not in front" at once.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QWidget;

namespace app::capture {

class CaptureMainWindowListener final : public QObject {
  Q_OBJECT

 public:
  using Foreground = std::function<void(bool foreground)>;
  using FocusQuery = std::function<QCoro::Task<bool>()>;

  // `window` is the main window; the focus query defaults to the window service.
  CaptureMainWindowListener(QWidget* window, Foreground foreground, FocusQuery focusQuery = {},
                            QObject* parent = nullptr);
  ~CaptureMainWindowListener() override;
  Q_DISABLE_COPY_MOVE(CaptureMainWindowListener)

  void focusGained() { refresh(); }
  void focusLost();
  void detach();
  quint64 generation() const { return generation_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  static QCoro::Task<void> ask(QPointer<CaptureMainWindowListener> self, quint64 generation);

  QPointer<QWidget> window_;
  Foreground foreground_;
  FocusQuery focusQuery_;
  quint64 generation_ = 0;
  bool disposed_ = false;
};

}  // namespace app::capture
