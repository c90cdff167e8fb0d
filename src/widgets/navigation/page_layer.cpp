/*
 * Keeps a stack of full-window pages over a host widget and turns each page's departure into the
 * result of the coroutine that pushed it. push adds an entry and suspends, replace swaps the page
 * inside an entry, and finish removes one; leave, the destructor and the destroyed handlers all go
 * through finish. It emits pageLeft with the entry's key, and the push holding that key returns
 * the value.
 */
#include "widgets/navigation/page_layer.h"

#include "widgets/theme/app_transitions.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>

namespace app::navigation {

PageLayer::PageLayer(QWidget* host) : QWidget(host) {
  setObjectName(QStringLiteral("page_layer"));
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
  host->installEventFilter(this);
  place();
}

PageLayer::~PageLayer() {
  // Awaiters resume with nothing rather than never.
  while (!pages_.empty()) finish(pages_.size() - 1, {});
  // The pages go with QWidget's part of the destruction; they must not call back into this part.
  for (QObject* child : children()) disconnect(child, nullptr, this, nullptr);
}

PageLayer* PageLayer::of(const QWidget* widget) {
  const QWidget* window = widget ? widget->window() : nullptr;
  return window ? window->findChild<PageLayer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget* PageLayer::topPage() const { return pages_.empty() ? nullptr : pages_.back().page.data(); }

bool PageLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
  return QWidget::eventFilter(watched, event);
}

void PageLayer::place() {
  if (QWidget* host = parentWidget()) setGeometry(host->rect());
  for (const Entry& entry : pages_)
    if (entry.page) entry.page->setGeometry(rect());
}

void PageLayer::showTop() {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].page) pages_[i].page->setVisible(i + 1 == pages_.size());
  setVisible(!pages_.empty());
  if (!pages_.empty()) raise();
  Q_EMIT pagesChanged();
}

QCoro::Task<std::any> PageLayer::push(QWidget* page) {
  Entry entry;
  entry.key = page;
  entry.page = page;
  entry.focusBefore = QApplication::focusWidget();
  page->setParent(this);
  page->setGeometry(rect());
  pages_.push_back(entry);
  // A page deleted by someone else still releases its awaiter.
  connect(page, &QObject::destroyed, this, [this, key = static_cast<QObject*>(page)] {
    // The key is only compared, never dereferenced. The null check matters after replace: the old
    // page's handler still finds the entry by its key, but that entry now points at the live
    // replacement and must stay.
    for (std::size_t i = 0; i < pages_.size(); ++i)
      if (pages_[i].key == key && !pages_[i].page) return finish(i, {});
  });
  showTop();
  page->show();
  theme::AppTransitions::responsiveFadeSlideIn(page);
  page->setFocus(Qt::OtherFocusReason);

  QObject* const key = page;
  for (;;) {
    // pageLeft reaches every suspended push, so each compares the key and waits again if the
    // departure is not its own. With A and B stacked, B leaving resumes both, and A's loop goes
    // round.
    auto [left, result] = co_await qCoro(this, &PageLayer::pageLeft);
    if (left == key) co_return result ? std::move(*result) : std::any{};
  }
}

bool PageLayer::replace(QWidget* current, QWidget* page) {
  for (Entry& entry : pages_) {
    if (entry.page != current) continue;
    // key and focusBefore stay as they were, so the original push still recognises this entry when
    // the new page leaves.
    entry.page = page;
    page->setParent(this);
    page->setGeometry(rect());
    connect(page, &QObject::destroyed, this, [this, key = entry.key] {
      for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].key == key && !pages_[i].page) return finish(i, {});
    });
    current->hide();
    current->deleteLater();
    showTop();
    page->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return false;
}

bool PageLayer::leave(QWidget* page, std::any result) {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].page != page) continue;
    finish(i, std::move(result));
    return true;
  }
  return false;
}

void PageLayer::finish(std::size_t index, std::any result) {
  // Copied and erased before anything is emitted: slots see the stack without this page, and the
  // page's later destruction finds no entry to finish a second time.
  Entry entry = pages_[index];
  pages_.erase(pages_.begin() + std::ptrdiff_t(index));
  if (entry.page) {
    entry.page->hide();
    entry.page->deleteLater();
  }
  showTop();
  // While other pages remain, focus is not moved here; the entry that empties the stack restores
  // the widget it remembered.
  if (entry.focusBefore && pages_.empty()) entry.focusBefore->setFocus(Qt::OtherFocusReason);
  Q_EMIT pageLeft(entry.key, std::make_shared<std::any>(std::move(result)));
}

}  // namespace app::navigation
