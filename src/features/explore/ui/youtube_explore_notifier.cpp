/*
 * Holds the explore screen's state and changes it by copy: each action edits a copy of state_ and
 * hands it to publish, which stores it and emits changed() only when something differs. Picking a
 * video also starts loadDetail as a detached coroutine that may still be running after later
 * picks. It therefore checks after waiting that the notifier still exists and that the pick still
 * has the same address before it publishes an outcome. Search itself is delegated to the search
 * notifier, which may be absent.
 */
#include "features/explore/ui/youtube_explore_notifier.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/ui/youtube_search_notifier.h"

#include <QCoro/QCoroTask>

namespace app::explore {
namespace {

using Detail = core::Result<downloads::VideoInfo>;

// Another client may get past a sign-in wall, a bot check or missing formats; nothing else is
// worth a second run.
bool retryable(const Detail& outcome) {
  // Failures that do not come from yt-dlp give a null pointer here and end the chain at once, as
  // does every yt-dlp type other than the three below.
  const engines::YtDlpException* failure = engines::ytDlpFailureOf(outcome.exceptionOrNull());
  if (!failure) return false;
  using T = engines::YtDlpErrorType;
  return failure->type == T::loginRequired || failure->type == T::botWall || failure->type == T::formatNotAvailable;
}

QString failureTypeName(const Detail& outcome) {
  if (const engines::YtDlpException* failure = engines::ytDlpFailureOf(outcome.exceptionOrNull())) {
    return engines::name(failure->type);
  }
  const core::ExceptionPtr error = outcome.exceptionOrNull();
  return error ? error->typeName() : QStringLiteral("unknown");
}

QString failureText(const Detail& outcome) {
  const core::ExceptionPtr error = outcome.exceptionOrNull();
  return error ? error->toString() : QStringLiteral("Unknown error");
}

}  // namespace

YouTubeExploreNotifier::YouTubeExploreNotifier(Dependencies deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // The header only forward-declares the enum, so the starting mode has to be named here.
  state_.mode = ExploreMode::discovery;
}

// Calls that leave the state equal, such as clearing an empty selection, emit nothing.
void YouTubeExploreNotifier::publish(YouTubeExploreState state) {
  if (state == state_) return;
  state_ = std::move(state);
  Q_EMIT changed();
}

void YouTubeExploreNotifier::switchToSearch(const QString& query, bool channelsOnly) {
  if (query.trimmed().isEmpty()) return;
  YouTubeExploreState next = state_;
  next.mode = ExploreMode::searchResults;
  next.selectedVideo.reset();
  next.videoDetail.reset();
  next.detailError.reset();
  publish(std::move(next));
  if (deps_.search) core::runDetached(deps_.search->search(query, channelsOnly), QStringLiteral("[YouTube Search]"));
}

// Starting from a fresh state also drops the pick, so an analysis still running finds no selected
// video and its outcome is discarded.
void YouTubeExploreNotifier::backToDiscovery() {
  YouTubeExploreState initial;
  initial.mode = ExploreMode::discovery;
  publish(std::move(initial));
  if (deps_.search) deps_.search->clear();
}

void YouTubeExploreNotifier::selectVideo(const YouTubeSearchResult& result) {
  YouTubeExploreState next = state_;
  next.selectedVideo = result;
  next.videoDetail.reset();
  next.detailError.reset();
  // No analysis runs for a channel, so nothing would ever switch the flag off again.
  next.isLoadingDetail = !result.isChannel();
  publish(std::move(next));
  // Started after the publish, because loadDetail compares its address with the pick stored in
  // state_.
  if (!result.isChannel()) core::runDetached(loadDetail(result.url), QStringLiteral("[YouTubeExplore]"));
}

void YouTubeExploreNotifier::clearSelection() {
  YouTubeExploreState next = state_;
  next.selectedVideo.reset();
  next.videoDetail.reset();
  next.detailError.reset();
  next.isLoadingDetail = false;
  publish(std::move(next));
}

// The address is taken by value since the coroutine outlives the caller's argument.
QCoro::Task<void> YouTubeExploreNotifier::loadDetail(QString url) {
  QPointer<YouTubeExploreNotifier> self(this);
  // Copied: the running analysis keeps its captures when the notifier goes away.
  const Analysis analyse = deps_.analyse;
  // Proxy and browser are read once, so every attempt of one load uses the same settings even if
  // the user changes them meanwhile.
  const std::optional<QString> proxy = deps_.proxyResolver ? deps_.proxyResolver() : std::nullopt;
  const std::optional<QString> browser = deps_.cookiesBrowser ? deps_.cookiesBrowser() : std::nullopt;
  const auto request = [&](std::optional<QString> client) {
    engines::YtDlpAnalysisRequest r;
    r.url = url;
    r.cookiesFromBrowser = browser;
    r.proxyUrl = proxy;
    r.extractorClient = std::move(client);
    return r;
  };

  std::optional<Detail> outcome;
  QString label = QStringLiteral("ios,web (default)");
  if (analyse) outcome = co_await analyse(request(std::nullopt), kExploreDetailFirstLimit);
  // One default run plus four listed clients makes 5, the total shown in the log. If all of them
  // run, the limits passed add up to 30 + 45 + 60 + 75 + 90 = 300 seconds.
  constexpr int kAttempts = 1 + int(std::size(kExploreDetailClientAttempts));
  int attempt = 1;
  for (const ExploreDetailAttempt& next : kExploreDetailClientAttempts) {
    // Checked before each further run: the notifier may have gone during the last wait, and
    // without an analysis function outcome stays empty, so analyse is never called unset.
    if (!self || !outcome || outcome->isSuccess() || !retryable(*outcome)) break;
    ++attempt;
    label = QString::fromLatin1(next.client);
    core::appLogger.debug(QStringLiteral("🔄 [YouTubeExplore] Switching to player_client=%1 (attempt %2/%3) after %4")
                              .arg(label)
                              .arg(attempt)
                              .arg(kAttempts)
                              .arg(failureTypeName(*outcome)));
    outcome = co_await analyse(request(label), next.limit);
  }
  // No member may be touched before this check, as the last wait may have outlived the notifier.
  if (!self) co_return;
  if (outcome && outcome->isSuccess()) {
    core::appLogger.debug(QStringLiteral("✅ [YouTubeExplore] Detail loaded via ") + label);
  } else {
    core::appLogger.debug(QStringLiteral("❌ [YouTubeExplore] Detail load exhausted cookies + client chain after %1: %2")
                              .arg(label, outcome ? failureText(*outcome) : QStringLiteral("Unknown error")));
  }
  if (!state_.selectedVideo || state_.selectedVideo->url != url) co_return;
  // Copied only now, after the waits, so changes published in the meantime are kept.
  YouTubeExploreState next = state_;
  next.isLoadingDetail = false;
  if (outcome && outcome->isSuccess()) {
    next.videoDetail = outcome->dataOrThrow();
    next.detailError.reset();
  } else {
    next.detailError = outcome ? failureText(*outcome) : QStringLiteral("Unknown error");
  }
  publish(std::move(next));
}

}  // namespace app::explore
