#pragma once

// The browsing context a media link was found in (the page as Referer, the request's headers, the
// page title and thumbnail), kept per link so that the analysis and the download of that link can
// send what the browser sent.
//
// Two stores: the registry (the dependency container owns the application's one), holding the 32 most recently recorded links; and
// the scope of one run (RefererScope), which a start passes down the call with the run's other
// context. A lookup inside a run prefers its own scope, so two downloads started side by side keep
// their own context.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <optional>
#include <utility>

namespace app::engines {
struct YtDlpDownloadRequest;
}

namespace app::downloads {


using SniffHeaders = QMap<QString, QString>;

struct SniffContext {
  QString referer;
  std::optional<QString> title;
  std::optional<QString> thumbnail;
  std::optional<SniffHeaders> headers;
  // Origin ("https://host[:port]") to the headers seen for requests to that origin.
  std::optional<QMap<QString, SniffHeaders>> requestHeadersByOrigin;
  bool isHlsManifest = false;

  bool operator==(const SniffContext&) const = default;
};

// The (link, context) pair one run carries.
struct RefererScope {
  QString url;
  SniffContext context;

  bool operator==(const RefererScope&) const = default;
};

class DownloadRefererHolder final {
 public:
  static constexpr int kMaxEntries = 32;

  DownloadRefererHolder() = default;
  Q_DISABLE_COPY_MOVE(DownloadRefererHolder)

  // Records the context of a link (an empty link or Referer records nothing). A new link beyond
  // 32 drops the earliest; a held link is updated in place. The maps are copied.
  std::optional<SniffContext> stamp(const QString& url, const QString& referer, const std::optional<QString>& title,
                                    const std::optional<SniffHeaders>& headers = std::nullopt,
                                    bool isHlsManifest = false,
                                    const std::optional<QMap<QString, SniffHeaders>>& requestHeadersByOrigin = std::nullopt,
                                    const std::optional<QString>& thumbnail = std::nullopt);

  // The scope a run carries for the link; none for an empty link (the run then has no scope).
  static std::optional<RefererScope> scopeFor(const QString& url, const SniffContext& context);
  // Runs the action with the scope of (url, context) as its argument; without a link, with none.
  template <typename Action>
  static auto runWithContext(const QString& url, const SniffContext& context, Action&& action) {
    const std::optional<RefererScope> scope = scopeFor(url, context);
    return std::forward<Action>(action)(scope);
  }

  // The scope's context when its link is exactly this one, else the registry's.
  std::optional<SniffContext> exactEntryFor(const QString& url, const std::optional<RefererScope>& scope = {}) const;
  // The exact entry; else, by host and path: the scope's, then the first registered.
  std::optional<SniffContext> entryFor(const QString& url, const std::optional<RefererScope>& scope = {}) const;

  std::optional<QString> lookup(const QString& url, const std::optional<RefererScope>& scope = {}) const;
  std::optional<SniffHeaders> lookupHeaders(const QString& url, const std::optional<RefererScope>& scope = {}) const;
  std::optional<QMap<QString, SniffHeaders>> lookupRequestHeadersByOrigin(
      const QString& url, const std::optional<RefererScope>& scope = {}) const;
  bool isHlsManifest(const QString& url, const std::optional<RefererScope>& scope = {}) const;
  std::optional<QString> lookupTitle(const QString& url, const std::optional<RefererScope>& scope = {}) const;
  std::optional<QString> lookupThumbnail(const QString& url, const std::optional<RefererScope>& scope = {}) const;
  // Forgets the registry entry of exactly this link.
  void remove(const QString& url);
  int size() const { return static_cast<int>(entries_.size()); }

  // The title to keep for an analysed link: the page title wins over an empty or generic one
  // ("index", "master", ...), over one that only repeats the file name, and always for manifests.
  QString resolveExtractedTitle(const QString& mediaUrl, const QString& extractedTitle,
                                const std::optional<RefererScope>& scope = {}) const;

  // Lays the context of the link onto an engine request: the Referer and the request's own headers
  // for the link's origin only (sensitive ones as host-only cookies there). Answers the names of
  // headers left out because they could not be kept to their origin.
  QStringList applyTo(engines::YtDlpDownloadRequest& request, const std::optional<RefererScope>& scope = {}) const;

 private:
  QList<std::pair<QString, SniffContext>> entries_;
};

}  // namespace app::downloads
