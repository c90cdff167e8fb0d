#pragma once

// The strip under the browser's bars that offers to download the whole collection a page shows,
// and the screen's part of it: the suggestion on screen and the pages whose suggestion the user
// already took or turned down, which are not offered again while the screen lives.

#include "core/config/brand_config.h"
#include "features/browser/domain/services/contextual_suggestion_service.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace app::core {
struct WebsiteDownloadDeepLinkRequest;
}

namespace app::browser {

class BrowserIconButton;

class BrowserSuggestions final : public QObject {
  Q_OBJECT

 public:
  // Gets the website-download request of an accepted suggestion.
  using AcceptHandler = std::function<void(const core::WebsiteDownloadDeepLinkRequest& request)>;

  explicit BrowserSuggestions(core::Brand brand, QObject* parent = nullptr);

  const std::optional<DownloadSuggestion>& suggestion() const { return suggestion_; }
  const QSet<QString>& handledUrls() const { return handled_; }
  void setAcceptHandler(AcceptHandler handler) { onAccept_ = std::move(handler); }

  // The active tab finished `url`: its suggestion, unless that page was handled.
  void onActivePageFinished(const QString& url);
  // The active tab shows another page: nothing is offered until it finishes.
  void clear();
  // `pageUrl`: the page on screen, remembered as handled.
  void accept(const QString& pageUrl);
  void dismiss(const QString& pageUrl);

  // The request a "download" link of the app's own scheme with this address gives.
  static core::WebsiteDownloadDeepLinkRequest requestFor(core::Brand brand, const QString& url);

 Q_SIGNALS:
  void changed();

 private:
  void set(std::optional<DownloadSuggestion> next);

  core::Brand brand_;
  std::optional<DownloadSuggestion> suggestion_;
  QSet<QString> handled_;
  AcceptHandler onAccept_;
};

class ContextualSuggestionBanner final : public QWidget {
  Q_OBJECT

 public:
  explicit ContextualSuggestionBanner(QWidget* parent = nullptr);

  // None hides the strip.
  void setSuggestion(const std::optional<DownloadSuggestion>& suggestion);
  const std::optional<DownloadSuggestion>& suggestion() const { return suggestion_; }
  static QString labelKey(SuggestionType type);
  // The label as it is drawn: cut with an ellipsis to the room it has.
  QString shownLabel() const;
  QPushButton* acceptButton() const { return accept_; }
  BrowserIconButton* dismissButton() const { return dismiss_; }

 Q_SIGNALS:
  void accepted();
  void dismissed();

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void elide();

  std::optional<DownloadSuggestion> suggestion_;
  QString label_;
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* accept_ = nullptr;
  BrowserIconButton* dismiss_ = nullptr;
  // The tint fades in over 200 ms when a suggestion arrives or changes.
  QVariantAnimation* tint_ = nullptr;
};

}  // namespace app::browser
