#pragma once

// The body of a support page in its four states: loading, a failure with retry, nothing to show,
// and the page's own content. The three state views take their texts when built: the page builds
// them once its texts can be read and again on a language switch; the content widget stays.

#include "widgets/controls/app_glyphs.h"

#include <QtWidgets/QStackedWidget>

#include <functional>

namespace app::support {

enum class SupportPageState { loading, failed, empty, list };

class SupportStatePages final : public QStackedWidget {
  Q_OBJECT

 public:
  // What the failed and empty views say, read each time they are built.
  struct Texts {
    controls::AppGlyph errorGlyph = controls::AppGlyph::errorOutline;
    QString error;
    controls::AppGlyph emptyGlyph = controls::AppGlyph::none;
    QString empty;
    QString emptySubtitle;
  };

  // `name` prefixes the object names: "<name>-pages", "-loading", "-error" and "-empty".
  SupportStatePages(const QString& name, QWidget* content, std::function<Texts()> texts, std::function<void()> retry,
                    QWidget* parent = nullptr);

  SupportPageState state() const { return state_; }
  void showState(SupportPageState state);
  // The state views (again) in the current language, showing the current state.
  void rebuildStateViews();

 private:
  QString name_;
  QWidget* content_ = nullptr;
  std::function<Texts()> texts_;
  std::function<void()> retry_;
  SupportPageState state_ = SupportPageState::loading;
  QWidget* loadingView_ = nullptr;
  QWidget* errorView_ = nullptr;
  QWidget* emptyView_ = nullptr;
};

}  // namespace app::support
