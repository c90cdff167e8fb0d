/*
 * Keeps one published clipboard state up to date from two monitor signals and from direct calls to
 * previewUrl. Text that holds a media link goes through previewUrl, which publishes a loading
 * state and then starts loadPreview; that coroutine publishes the outcome if acceptsPreviewResult
 * still agrees. Other text only replaces the raw text. Every change goes out through publish, so
 * listeners can compare the state before with the one after. setEnabled and shutdown take and give
 * back the monitor around this flow.
 */
#include "features/home/clipboard/clipboard_radar_notifier.h"

#include "core/links/uri.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/clipboard/public/clipboard_monitor.h"

#include <QCoro/QCoroTask>

#include <array>

namespace app::home {

using clipboard::ClipboardMonitorConsumer;
using downloads::VideoPreview;

namespace {

// Rich means all three: metadata was really fetched, and neither the title nor the thumbnail
// address is blank. A title without a picture is not enough.
bool richPreview(const VideoPreview& preview) {
  return preview.hasFetchedMetadata && preview.title && !preview.title->trimmed().isEmpty() && preview.thumbnailUrl &&
         !preview.thumbnailUrl->trimmed().isEmpty();
}

}  // namespace

bool ClipboardRadarState::hasRichInfo() const { return preview && richPreview(*preview); }

QString detectRadarPlatform(const QString& link) {
  const std::optional<core::Uri> uri = core::Uri::parse(link.trimmed());
  if (!uri) return QStringLiteral("Web");
  const QString host = uri->host().toLower();
  struct Site {
    std::initializer_list<const char*> words;
    const char* label;
  };
  // Searched from top to bottom, and the first matching word decides the label.
  static const std::array<Site, 16> sites = {{
      {{"youtube", "youtu.be"}, "YouTube"},
      {{"tiktok"}, "TikTok"},
      {{"instagram"}, "Instagram"},
      {{"twitter", "x.com"}, "X"},
      {{"facebook", "fb."}, "Facebook"},
      {{"vimeo"}, "Vimeo"},
      {{"reddit"}, "Reddit"},
      {{"twitch"}, "Twitch"},
      {{"soundcloud"}, "SoundCloud"},
      {{"dailymotion"}, "Dailymotion"},
      {{"bilibili"}, "Bilibili"},
      {{"pinterest"}, "Pinterest"},
      {{"rumble"}, "Rumble"},
      {{"odysee"}, "Odysee"},
      {{"bandcamp"}, "Bandcamp"},
      {{"nicovideo"}, "Niconico"},
  }};
  for (const Site& site : sites) {
    for (const char* word : site.words) {
      // A plain word may stand anywhere in the host, but "x.com" must be the whole host or follow
      // a dot: "index.com" ends in the same letters and must not be labelled X. "fb." has to begin
      // the host or follow a dot, as in "m.fb.com".
      const QLatin1StringView text(word);
      // The short hosts are whole hosts (or their subdomains); the rest are words in the host.
      const bool matches = text == QLatin1String("youtu.be") || text == QLatin1String("x.com")
                               ? (host == text || host.endsWith(QLatin1Char('.') + text))
                           : text == QLatin1String("fb.") ? host.startsWith(text) || host.contains(QLatin1String(".fb."))
                                                          : host.contains(text);
      if (matches) return QLatin1String(site.label);
    }
  }
  const QStringList labels = host.split(QLatin1Char('.'));
  if (labels.size() < 2) return QStringLiteral("Web");
  // The label before the last one is taken as the name: "news.example.org" gives "Example". No
  // list of country suffixes is used, so "example.co.uk" gives "Co".
  const QString label = labels.at(labels.size() - 2);
  // A host ending in two dots has an empty label there: no name to show.
  if (label.isEmpty()) return QStringLiteral("Web");
  return label.left(1).toUpper() + label.mid(1);
}

ClipboardRadarNotifier::ClipboardRadarNotifier(QPointer<clipboard::ClipboardMonitorService> monitor,
                                               ResolvePreview resolvePreview, StartFailure onStartFailure,
                                               QObject* parent)
    : QObject(parent),
      monitor_(std::move(monitor)),
      resolvePreview_(std::move(resolvePreview)),
      onStartFailure_(std::move(onStartFailure)) {
  // The signals are connected while the radar is still off; the handlers check enabled_
  // themselves. Without a monitor nothing is connected, yet previewUrl still works.
  if (monitor_) {
    textSubscription_ = connect(monitor_, &clipboard::ClipboardMonitorService::textChanged, this,
                                &ClipboardRadarNotifier::handleClipboardText);
    urlSubscription_ =
        connect(monitor_, &clipboard::ClipboardMonitorService::urlDetected, this, &ClipboardRadarNotifier::handleUrl);
  }
}

ClipboardRadarNotifier::~ClipboardRadarNotifier() {
  disposed_ = true;
  QObject::disconnect(textSubscription_);
  QObject::disconnect(urlSubscription_);
  // The monitor's owner stops the watch when it goes; shutdown() hands the consumer back earlier.
}

// state_ is replaced before the signal, so a listener that calls state() sees the new state. The
// `next` it receives refers to state_ itself, not to a copy.
void ClipboardRadarNotifier::publish(ClipboardRadarState next) {
  ClipboardRadarState previous = std::exchange(state_, std::move(next));
  Q_EMIT changed(previous, state_);
}

// Does not look at enabled_: a link put in by the user is previewed even while the radar is off.
// The signal handlers do that check before they call this.
void ClipboardRadarNotifier::previewUrl(const QString& rawLink) {
  if (disposed_) return;
  const QString link = rawLink.trimmed();
  if (link.isEmpty()) return;
  // The same link may arrive by both monitor signals, or come back from the link field; this stops
  // the second lookup. A link whose preview failed passes and is tried again.
  if (state_.url == link && (state_.isLoading || state_.hasRichInfo())) return;
  const int generation = ++generation_;
  ClipboardRadarState next;
  next.enabled = enabled_;
  next.rawText = link;
  next.url = link;
  next.platformLabel = detectRadarPlatform(link);
  next.isLoading = true;
  // The loading state must be published before the lookup starts: acceptsPreviewResult compares
  // the link with state_.url, and a lookup that finished at once would otherwise be overwritten by
  // the loading state.
  publish(std::move(next));
  core::runDetached(loadPreview(link, generation), QStringLiteral("[ClipboardRadar]"));
}

bool ClipboardRadarNotifier::acceptsPreviewResult(const QString& link, int generation) const {
  return !disposed_ && generation == generation_ && state_.url == link;
}

QCoro::Task<void> ClipboardRadarNotifier::loadPreview(QString link, int generation) {
  // The notifier can be destroyed during the wait, so members are reached only through self
  // afterwards. The callable is copied into the coroutine for the same reason, and the link and
  // generation are taken by value.
  QPointer<ClipboardRadarNotifier> self(this);
  ResolvePreview resolve = resolvePreview_;
  std::optional<VideoPreview> result;
  QString failure;
  try {
    // A missing lookup takes the same way out as a failed one: the link is shown with
    // previewFailed set.
    if (!resolve) throw std::runtime_error("no preview lookup");
    result = co_await resolve(link);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!self || !self->acceptsPreviewResult(link, generation)) co_return;
  if (!result) core::appLogger.debug(QStringLiteral("[ClipboardRadar] preview fetch failed: ") + failure);
  // A lookup that succeeds without a title or picture also ends as previewFailed, and its data is
  // dropped.
  const bool rich = result && richPreview(*result);
  ClipboardRadarState next;
  next.enabled = self->enabled_;
  next.rawText = link;
  next.url = link;
  next.platformLabel = detectRadarPlatform(link);
  if (rich) next.preview = result;
  next.previewFailed = !rich;
  self->publish(std::move(next));
}

QCoro::Task<void> ClipboardRadarNotifier::setEnabled(bool on) {
  if (disposed_ || on == enabled_) co_return;
  // Set before the wait, so that a repeated call with the same value returns at the first check
  // instead of acquiring or releasing twice. Turning off also raises the generation, which
  // discards a running lookup.
  enabled_ = on;
  if (!on) ++generation_;
  publish(on ? ClipboardRadarState::on() : ClipboardRadarState::off());
  QPointer<ClipboardRadarNotifier> self(this);
  QPointer<clipboard::ClipboardMonitorService> monitor = monitor_;
  // Stays in place when the monitor is gone, so that case is handled like a failed acquire or
  // release.
  core::Result<void> done = core::Result<void>::failure(
      std::make_shared<const core::PlainException>(QStringLiteral("the clipboard monitor is gone")));
  if (monitor) {
    done = on ? co_await monitor->acquire(ClipboardMonitorConsumer::radar)
              : co_await monitor->release(ClipboardMonitorConsumer::radar);
  }
  if (!self || done.isSuccess()) co_return;
  core::appLogger.error(QStringLiteral("[ClipboardRadar] failed to ") + (on ? QStringLiteral("start") : QStringLiteral("stop")),
                        done.toString());
  // A failed release is only logged; a failed start goes on to be rolled back.
  if (!on || self->disposed_) co_return;
  // Dropped before the rollback runs. If the rollback's settings change comes back as
  // setEnabled(false), that call returns at its first check and the startFailed() state stays
  // visible.
  self->enabled_ = false;
  ++self->generation_;
  self->publish(ClipboardRadarState::startFailed());
  StartFailure rollback = self->onStartFailure_;
  if (!rollback) co_return;
  try {
    co_await rollback();
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[ClipboardRadar] failed to persist start-failure rollback"), error);
  }
}

void ClipboardRadarNotifier::handleUrl(const QString& link) {
  if (!disposed_ && enabled_) previewUrl(link);
}

void ClipboardRadarNotifier::handleClipboardText(const QString& text) {
  if (disposed_ || !enabled_) return;
  const std::optional<QString> link = monitor_ ? monitor_->normalizeEligibleMediaUrl(text) : std::nullopt;
  if (link) {
    previewUrl(*link);
    return;
  }
  // The running lookup is now stale and will never publish, so isLoading has to be cleared here.
  // The url and preview stay: after a link and then "hello", rawText is "hello" while the link's
  // preview is still shown.
  ++generation_;
  ClipboardRadarState next = state_;
  next.enabled = true;
  next.rawText = text;
  next.isLoading = false;
  next.radarUnavailable = false;
  publish(std::move(next));
}

void ClipboardRadarNotifier::dismiss() {
  if (disposed_) return;
  ++generation_;
  // Starting from an empty state also clears url, so the same link can be looked up again after a
  // dismissal.
  ClipboardRadarState next;
  next.enabled = enabled_;
  publish(std::move(next));
}

QCoro::Task<void> ClipboardRadarNotifier::shutdown() {
  if (shutdownStarted_) co_return;
  shutdownStarted_ = true;
  // All flags are set before the wait, so calls that arrive during the release are already
  // ignored. Nothing is published, and no member is touched after the wait.
  disposed_ = true;
  enabled_ = false;
  ++generation_;
  QObject::disconnect(textSubscription_);
  QObject::disconnect(urlSubscription_);
  QPointer<clipboard::ClipboardMonitorService> monitor = monitor_;
  if (monitor) static_cast<void>(co_await monitor->release(ClipboardMonitorConsumer::radar));
}

}  // namespace app::home
