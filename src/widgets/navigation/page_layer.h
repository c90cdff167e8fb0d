#pragma once

// The main window's full-window pages (the video, audio and image players): a layer over the
// scaffold and under every dialog, holding a stack of pages. A page comes in with the app's
// page transition and hands a value back when it leaves; whoever pushed it awaits that value.
// "Can go back" means the layer holds a page.

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <any>
#include <memory>
#include <vector>

namespace app::navigation {

class PageLayer final : public QWidget {
  Q_OBJECT
 public:
  // Covers `host` (the main window) and follows its size; hidden while it holds no page.
  explicit PageLayer(QWidget* host);
  ~PageLayer() override;
  Q_DISABLE_COPY_MOVE(PageLayer)

  // The layer of the window `widget` belongs to, or none.
  static PageLayer* of(const QWidget* widget);

  // Shows `page` on top (the layer takes it) and completes with the value it leaves with; an empty
  // value when it was removed otherwise (the layer went, or the page was deleted).
  QCoro::Task<std::any> push(QWidget* page);
  // Puts `page` in the place of `current` without a second await: the awaiter of `current` gets
  // the value `page` leaves with.
  bool replace(QWidget* current, QWidget* page);
  // Removes `page` (deleted later) and hands `result` to its awaiter; the focus goes back where it
  // was before the page came. False when the layer does not hold it.
  bool leave(QWidget* page, std::any result = {});

  bool canGoBack() const { return !pages_.empty(); }
  QWidget* topPage() const;
  int pageCount() const { return int(pages_.size()); }

 Q_SIGNALS:
  void pagesChanged();
  // For the awaiters: `page` is the key the page was pushed under.
  void pageLeft(QObject* key, std::shared_ptr<std::any> result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QObject* key = nullptr;  // the first page pushed into this place
    QPointer<QWidget> page;
    QPointer<QWidget> focusBefore;
  };
  void place();
  void showTop();
  void finish(std::size_t index, std::any result);

  std::vector<Entry> pages_;
};

}  // namespace app::navigation
