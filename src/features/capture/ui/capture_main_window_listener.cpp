/*
 * Turns window activation and application state changes into one foreground callback. Losing focus
 * reports false at once, while a refresh starts a detached query whose answer comes later. Both
 * advance the same generation counter, and an answer is passed on only while the counter still
 * holds the number that its query was given. Detaching cuts both event sources and silences
 * pending answers.
 */
#include "features/capture/ui/capture_main_window_listener.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

namespace app::capture {

CaptureMainWindowListener::CaptureMainWindowListener(QWidget* window, Foreground foreground, FocusQuery focusQuery,
                                                     QObject* parent)
    : QObject(parent), window_(window), foreground_(std::move(foreground)), focusQuery_(std::move(focusQuery)) {
  if (window_) window_->installEventFilter(this);
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this, [this] { refresh(); });
  }
}

CaptureMainWindowListener::~CaptureMainWindowListener() { detach(); }

void CaptureMainWindowListener::detach() {
  disposed_ = true;
  if (window_) window_->removeEventFilter(this);
  if (auto* application = QCoreApplication::instance()) disconnect(application, nullptr, this, nullptr);
}

bool CaptureMainWindowListener::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && !disposed_) {
    switch (event->type()) {
      case QEvent::WindowActivate: refresh(); break;
      case QEvent::WindowDeactivate: focusLost(); break;
      case QEvent::WindowStateChange:
        // This event also comes for maximising and restoring, which say nothing about focus.
        if (window_->isMinimized()) focusLost();
        break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void CaptureMainWindowListener::focusLost() {
  if (disposed_) return;
  ++generation_;
  if (foreground_) foreground_(false);
}

void CaptureMainWindowListener::refresh() {
  if (disposed_) return;
  // If this query gets number 5 and a focus loss then moves the counter to 6, the late answer for
  // 5 is dropped.
  const quint64 generation = ++generation_;
  core::runDetached(ask(QPointer<CaptureMainWindowListener>(this), generation), QStringLiteral("[Capture]"));
}

QCoro::Task<void> CaptureMainWindowListener::ask(QPointer<CaptureMainWindowListener> self, quint64 generation) {
  try {
    bool focused = false;
    if (self && self->focusQuery_) {
      // The copy lives in the coroutine frame, so the callable survives the await even if the
      // listener is destroyed meanwhile.
      const FocusQuery query = self->focusQuery_;
      focused = co_await query();
    } else {
      focused = desktop::WindowService::isFocused();
    }
    // The listener may have been deleted, detached or overtaken during the await, so nothing
    // checked before it still holds.
    if (!self || self->disposed_ || self->generation_ != generation) co_return;
    if (self->foreground_) self->foreground_(focused);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Capture] focus refresh failed"), core::exceptionFromCurrent());
  }
}

}  // namespace app::capture
