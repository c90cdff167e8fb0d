#pragma once

// The one way other screens open an address in the built-in browser: the address is normalised to
// a web address (anything else opens the browser without loading a page), handed over to the
// browser screen and the main window switches to the browser destination. A screen that is
// already there sees the new request by its sequence number; one that mounts later reads the
// initial address instead.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::navigation {
class NavigationNotifier;
}

namespace app::browser {

// A request to show an address; a new request is told by its sequence (1 for the first of a run),
// so the same address can be asked for twice in a row.
struct BrowserNavigationRequest {
  QString url;
  int sequence = 0;
  bool operator==(const BrowserNavigationRequest&) const = default;
};

// The hand-over from other screens to the browser screen, kept for the container's life.
class BrowserNavigationHandOff final : public QObject {
  Q_OBJECT

 public:
  static constexpr QStringView kBlank = u"about:blank";

  explicit BrowserNavigationHandOff(QObject* parent = nullptr) : QObject(parent) {}
  Q_DISABLE_COPY_MOVE(BrowserNavigationHandOff)

  // What a browser screen that mounts now shows first; "about:blank" once taken.
  const QString& initialUrl() const { return initialUrl_; }
  const std::optional<BrowserNavigationRequest>& navigationRequest() const { return request_; }

  void setInitialUrl(const QString& url);
  // A new request for `url`, one above the current sequence.
  void requestNavigation(const QString& url);
  // The media panel is to be open when the browser shows; the screen takes the request.
  void requestMediaPanel();
  bool takeMediaPanelRequest();

 Q_SIGNALS:
  void changed();

 private:
  QString initialUrl_ = kBlank.toString();
  bool mediaPanelRequested_ = false;
  std::optional<BrowserNavigationRequest> request_;
};

enum class BrowserOpenResult { inAppOpened, chromiumForkOpened, chromiumForkUnavailable, chromiumForkFailed };

class BrowserOpenCoordinator final {
 public:
  BrowserOpenCoordinator(std::shared_ptr<BrowserNavigationHandOff> handOff,
                         std::weak_ptr<navigation::NavigationNotifier> navigation);

  // The companion browser of other desktops does not exist here: every address opens in the
  // built-in browser.
  BrowserOpenResult open(const std::optional<QString>& url) const;

  // Trimmed, with an authority and the scheme http or https, scheme and host in lower case; none
  // for anything else.
  static std::optional<QString> normalizeHttpUrl(const std::optional<QString>& text);

 private:
  void openInApp(const std::optional<QString>& address) const;

  std::shared_ptr<BrowserNavigationHandOff> handOff_;
  std::weak_ptr<navigation::NavigationNotifier> navigation_;
};

}  // namespace app::browser
