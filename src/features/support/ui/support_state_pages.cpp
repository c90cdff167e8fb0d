/*
 * Keeps a page's content and its loading, error and empty views in one stack and switches between
 * them. The content goes in once, at construction; the three state views come with the first
 * rebuildStateViews, and later calls replace them. The chosen state is kept apart from the views,
 * so it can be set before they exist and survives their replacement.
 */
#include "features/support/ui/support_state_pages.h"

#include "l10n/app_localizations.h"
#include "widgets/controls/app_state_view.h"

namespace app::support {

SupportStatePages::SupportStatePages(const QString& name, QWidget* content, std::function<Texts()> texts,
                                     std::function<void()> retry, QWidget* parent)
    : QStackedWidget(parent), name_(name), content_(content), texts_(std::move(texts)), retry_(std::move(retry)) {
  setObjectName(name_ + QStringLiteral("-pages"));
  addWidget(content_);
}

void SupportStatePages::rebuildStateViews() {
  using L = l10n::AppLocalizations;
  for (QWidget* old : {loadingView_, errorView_, emptyView_}) {
    if (!old) continue;
    removeWidget(old);
    // Deletion waits for the event loop, so a rebuild reached from a view's own click handler does
    // not destroy that view while it is still running.
    old->deleteLater();
  }
  const Texts texts = texts_ ? texts_() : Texts{};
  loadingView_ = new controls::AppStateView(controls::AppStateViewType::loading, controls::AppGlyph::none, L::commonLoading());
  loadingView_->setObjectName(name_ + QStringLiteral("-loading"));
  errorView_ = new controls::AppStateView(controls::AppStateViewType::error, texts.errorGlyph, texts.error, {},
                                          controls::AppStateAction{L::commonRetry(), [this] {
                                                                     if (retry_) retry_();
                                                                   }});
  errorView_->setObjectName(name_ + QStringLiteral("-error"));
  emptyView_ = new controls::AppStateView(controls::AppStateViewType::empty, texts.emptyGlyph, texts.empty, texts.emptySubtitle);
  emptyView_->setObjectName(name_ + QStringLiteral("-empty"));
  for (QWidget* view : {loadingView_, errorView_, emptyView_}) addWidget(view);
  // Removing the current view makes the stack move to another page, so the kept state is applied
  // again once the new views are in.
  showState(state_);
}

void SupportStatePages::showState(SupportPageState state) {
  state_ = state;
  // Before the first build the state waits for the views.
  if (!loadingView_) return;
  switch (state) {
    case SupportPageState::loading:
      setCurrentWidget(loadingView_);
      break;
    case SupportPageState::failed:
      setCurrentWidget(errorView_);
      break;
    case SupportPageState::empty:
      setCurrentWidget(emptyView_);
      break;
    case SupportPageState::list:
      setCurrentWidget(content_);
      break;
  }
}

}  // namespace app::support
