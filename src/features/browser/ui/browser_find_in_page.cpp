/*
 * Runs find in page by sending scripts to the active web view and turning their answers into a
 * match index and total. Answers arrive later, so each search records its page and a generation
 * number, and an answer counts only while both still hold. Closing the bar, changing page or
 * forgetting the controller raises the generation, which makes pending answers void.
 */
#include "features/browser/ui/browser_find_in_page.h"

#include "core/utils/detached_task.h"
#include "features/browser/web/app_web_view_controller.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <utility>

namespace app::browser {

BrowserFindInPage::BrowserFindInPage(QString brandWord, ActiveController activeController, QObject* parent)
    : QObject(parent), service_(std::move(brandWord)), activeController_(std::move(activeController)) {}

// All three must match: no newer search or reset, the same searched page, and that page still the
// active one.
bool BrowserFindInPage::accepts(const AppWebViewController* controller, int generation) const {
  return generation == generation_ && controller == findController_ && controller == activeController_();
}

void BrowserFindInPage::setCounts(int index, int total) {
  index_ = index;
  total_ = total;
  Q_EMIT changed();
}

void BrowserFindInPage::runClear(AppWebViewController* target) {
  if (!target) return;
  // The lambda captures nothing and takes its values as parameters, which live in the coroutine
  // frame; captures would die with the lambda while the script is awaited.
  auto clear = [](AppWebViewController* page, QString script) -> QCoro::Task<void> {
    co_await page->runIsolatedJavaScript(std::move(script));
  };
  core::runDetached(clear(target, service_.generateClearScript()), QStringLiteral("[Browser] Clearing find highlights failed"));
}

void BrowserFindInPage::toggleFindBar() {
  if (shown_) {
    closeFindBar();
    return;
  }
  shown_ = true;
  Q_EMIT changed();
}

void BrowserFindInPage::closeFindBar() {
  // Picked before findController_ is cleared. If no search ran, the active page is cleaned
  // instead.
  AppWebViewController* target = findController_ ? findController_ : activeController_();
  ++generation_;
  findController_ = nullptr;
  runClear(target);
  shown_ = false;
  setCounts(0, 0);
}

void BrowserFindInPage::onFindSearch(const QString& text) {
  AppWebViewController* page = activeController_();
  if (!page) return;
  // Raised even for empty text, so a late answer to the previous search can't bring its total
  // back.
  const int generation = ++generation_;
  findController_ = page;
  if (text.isEmpty()) {
    runClear(page);
    setCounts(0, 0);
    return;
  }
  auto search = [](QPointer<BrowserFindInPage> self, AppWebViewController* target, int g,
                   QString script) -> QCoro::Task<void> {
    const QVariant answer = co_await target->runIsolatedJavaScript(std::move(script));
    // The object may have been destroyed during the wait, so the pointer is tested before any
    // member is touched.
    if (!self || !self->accepts(target, g)) co_return;
    // A failed script answers nothing, which reads as no matches.
    self->setCounts(0, FindInPageService::parseResult(answer.toString()));
  };
  core::runDetached(search(QPointer(this), page, generation, service_.generateFindScript(text)),
                    QStringLiteral("[Browser] Find in page failed"));
}

// Needs matches from a search on the page that is active now. The generation is read, not raised,
// so the search stays current and a newer one voids this answer.
void BrowserFindInPage::navigate(bool forward) {
  AppWebViewController* page = activeController_();
  if (total_ < 1 || !page || page != findController_) return;
  const int generation = generation_;
  auto move = [](QPointer<BrowserFindInPage> self, AppWebViewController* target, int g,
                 QString script) -> QCoro::Task<void> {
    const QVariant answer = co_await target->runIsolatedJavaScript(std::move(script));
    // An invalid answer leaves the index where it was.
    if (!self || !self->accepts(target, g) || !answer.isValid()) co_return;
    self->setCounts(FindInPageService::parseResult(answer.toString()), self->total_);
  };
  core::runDetached(move(QPointer(this), page, generation, service_.generateNavigateScript(index_, forward, total_)),
                    QStringLiteral("[Browser] Moving between find matches failed"));
}

// Only a searched page is cleaned, as runClear ignores null. The bar stays open if it was, with
// its counts at zero.
void BrowserFindInPage::resetForPageChange() {
  AppWebViewController* previous = findController_;
  ++generation_;
  findController_ = nullptr;
  runClear(previous);
  Q_EMIT fieldClearRequested();
  setCounts(0, 0);
}

// Runs no script on the controller and emits nothing; it only drops the pointer and voids pending
// answers.
void BrowserFindInPage::forgetController(const AppWebViewController* controller) {
  if (findController_ != controller) return;
  ++generation_;
  findController_ = nullptr;
}

}  // namespace app::browser
