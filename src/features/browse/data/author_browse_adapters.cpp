/*
 * Lists the posts of a TikTok or Instagram author one page at a time and turns what the loader
 * returns into a SourceBrowseResult. Each probe opens a window on its pager, awaits the loader for
 * the window's range, lets the window cut the page, and maps that page to entries. The pager
 * belongs to the adapter and is shared by its successive probes, with a key made of a prefix and
 * the raw input. A failed or throwing load passes through normalizeFailure, which rewords the
 * errors the user can act on and hands back the rest unchanged.
 */
#include "features/browse/data/source_browse_adapters.h"

#include "core/errors/result.h"
#include "features/browse/domain/source_entry_mapping.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/engines/public/gallery/gallery_dl_events.h"

#include <QCoro/QCoroTask>

namespace app::browse {

// Holds the loader and the pager behind one shared pointer, so a probe can keep both alive while
// it is suspended. It is defined here because the header only forward-declares the Instagram
// types.
struct LegacyInstagramAuthorBrowseAdapter::State {
  InstagramProfilePageLoader loadPage;
  RangeLookaheadPager<engines::InstagramProfilePost> pager;
};

namespace {

// Nothing is trimmed: only an empty text becomes nullopt, and a text of blanks is kept as a value.
std::optional<QString> authorNonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Built once, on the first call, and copied into each result. Neither probe sets totalCount, which
// is what unknownTotal tells the reader of the result.
const SourceCapabilities& authorCapabilities() {
  static const SourceCapabilities capabilities{SourceCapability::page, SourceCapability::select,
                                               SourceCapability::directDownload, SourceCapability::unknownTotal,
                                               SourceCapability::authenticationRecovery};
  return capabilities;
}

}  // namespace

// ---- TikTok ----

LegacyTikTokAuthorBrowseAdapter::LegacyTikTokAuthorBrowseAdapter(PlaylistRangeReader readRange)
    : readRange_(std::move(readRange)), pager_(std::make_shared<RangeLookaheadPager<executions::PlaylistVideo>>()) {}

bool LegacyTikTokAuthorBrowseAdapter::supports(const SourceInputHint& hint) const {
  return hint.platform == core::VideoPlatform::tiktok && hint.sourceKind == SourceKind::author &&
         hint.inputKind == SourceInputKind::channel;
}

// The secondary user id message is tested before the classifier runs, so it gets the advice to
// open the profile in Browser and not the sign-in message. A null error goes straight back, since
// the next step dereferences it.
core::ExceptionPtr LegacyTikTokAuthorBrowseAdapter::normalizeFailure(const core::ExceptionPtr& error) {
  if (!error) return error;
  const QString text = error->toString();
  if (text.toLower().contains(QLatin1String("unable to extract secondary user id"))) {
    return std::make_shared<const SourceBrowseException>(
        SourceBrowseFailureKind::sourceUnavailable,
        QStringLiteral("TikTok could not load this author. Open the profile in Browser, then retry."));
  }
  // The classifier receives the text in its original case; the lowered copy serves only the search
  // above.
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(text);
  if (downloads::DownloadErrorClassifier::isAuthResolvableAfterLogin(code, text)) {
    return std::make_shared<const SourceBrowseException>(SourceBrowseFailureKind::authenticationRequired,
                                                         QStringLiteral("Sign in to TikTok to load this author."));
  }
  return error;
}

QCoro::Task<core::Result<SourceBrowseResult>> LegacyTikTokAuthorBrowseAdapter::probe(SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  // A local owner keeps the pager alive until this coroutine ends, even if the adapter goes away
  // during the load.
  std::shared_ptr<RangeLookaheadPager<executions::PlaylistVideo>> pager = pager_;
  RangeLoadWindow<executions::PlaylistVideo> window =
      pager->open(request, QStringLiteral("tiktok-author:") + request.hint.input);
  // Filled by either branch below: a thrown exception becomes a failed Result, so thrown and
  // returned failures meet in one check.
  std::optional<core::Result<PlaylistListing>> loaded;
  try {
    loaded.emplace(co_await readRange_(request.hint.input, window.loadStart, window.loadEnd));
  } catch (...) {
    loaded.emplace(core::Result<PlaylistListing>::failure(core::exceptionFromCurrent()));
  }
  if (loaded->isFailure()) co_return R::failure(normalizeFailure(loaded->exceptionOrNull()));
  const PlaylistListing& listing = loaded->dataOrThrow();
  RangePage<executions::PlaylistVideo> page =
      window.complete(listing.videos, [](const executions::PlaylistVideo& video) { return video.id; });
  const SourcePublisher publisher{listing.info.title};
  QList<SourceBrowseEntry> entries = mapPositionedVideos(page.values, publisher, core::VideoPlatform::tiktok);
  std::optional<QString> thumbnail = trimmedNonBlank(listing.info.thumbnail);
  // The listing's own picture wins; otherwise the first entry with a non-blank one supplies it.
  // With entries 1 and 2 blank and 3 filled, the third is taken; with none filled, the thumbnail
  // stays unset.
  for (qsizetype i = 0; !thumbnail && i < entries.size(); ++i) thumbnail = trimmedNonBlank(entries.at(i).thumbnail);
  SourceBrowseResult result;
  result.platform = core::VideoPlatform::tiktok;
  result.kind = SourceKind::author;
  result.stability = SourceStability::dynamic;
  result.canonicalSourceId = authorNonEmpty(listing.info.id);
  result.rawInput = request.hint.input;
  result.canonicalSourceUrl = authorNonEmpty(listing.info.webpageUrl);
  result.title = listing.info.title;
  result.description = listing.info.description;
  result.thumbnail = thumbnail;
  result.publisher = publisher;
  result.capabilities = authorCapabilities();
  // The entries are moved away here, so whatever reads them, such as the thumbnail search, has to
  // come earlier.
  result.page = SourcePage{std::move(entries), request.pageNumber, kSourcePageSize, page.nextCursor, page.hasMore};
  co_return R::success(std::move(result));
}

// ---- Instagram ----

LegacyInstagramAuthorBrowseAdapter::LegacyInstagramAuthorBrowseAdapter(InstagramProfilePageLoader loadPage)
    : state_(std::make_shared<State>()) {
  state_->loadPage = std::move(loadPage);
}

LegacyInstagramAuthorBrowseAdapter::~LegacyInstagramAuthorBrowseAdapter() = default;

bool LegacyInstagramAuthorBrowseAdapter::supports(const SourceInputHint& hint) const {
  return hint.platform == core::VideoPlatform::instagram && hint.sourceKind == SourceKind::author &&
         hint.inputKind == SourceInputKind::channel;
}

// Either sign is enough: the typed gallery error, or a word in the message. The message is lowered
// first, so "Login required" matches "login".
core::ExceptionPtr LegacyInstagramAuthorBrowseAdapter::normalizeFailure(const core::ExceptionPtr& error) {
  if (!error) return error;
  bool loginRequired = false;
  // The cast gives null for other exception types, and then the text search alone decides.
  if (const auto* gallery = dynamic_cast<const engines::GalleryDlFailure*>(error.get())) {
    loginRequired = gallery->error().type == engines::GalleryDlErrorType::loginRequired;
  }
  const QString text = error->toString().toLower();
  if (loginRequired || text.contains(QLatin1String("login")) || text.contains(QLatin1String("authentication")) ||
      text.contains(QLatin1String("401"))) {
    return std::make_shared<const SourceBrowseException>(SourceBrowseFailureKind::authenticationRequired,
                                                         QStringLiteral("Sign in to Instagram to load this profile."));
  }
  return error;
}

QCoro::Task<core::Result<SourceBrowseResult>> LegacyInstagramAuthorBrowseAdapter::probe(SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  // Keeps the loader as well as the pager alive across the await.
  std::shared_ptr<State> state = state_;
  RangeLoadWindow<engines::InstagramProfilePost> window =
      state->pager.open(request, QStringLiteral("instagram-author:") + request.hint.input);
  std::optional<core::Result<engines::InstagramProfilePage>> loaded;
  try {
    loaded.emplace(co_await state->loadPage(request.hint.input, window.loadStart, window.loadEnd, request.proxyUrl));
  } catch (...) {
    loaded.emplace(core::Result<engines::InstagramProfilePage>::failure(core::exceptionFromCurrent()));
  }
  if (loaded->isFailure()) co_return R::failure(normalizeFailure(loaded->exceptionOrNull()));
  const engines::InstagramProfilePage& profile = loaded->dataOrThrow();
  RangePage<engines::InstagramProfilePost> page =
      window.complete(profile.posts, [](const engines::InstagramProfilePost& post) { return post.id; });
  const std::optional<QString> user = trimmedNonBlank(profile.username);
  // A username "abc" is shown as "@abc"; a blank one gives way to the profile title.
  const SourcePublisher publisher{user ? QStringLiteral("@") + *user : profile.title};
  QList<SourceBrowseEntry> entries;
  for (const PositionedValue<engines::InstagramProfilePost>& value : page.values) {
    const engines::InstagramProfilePost& post = value.value;
    // Posts are dropped after the page was cut, so a page can hold fewer entries than its size
    // while the cursor and hasMore still come from the window. Positions are not closed up: if the
    // second of three posts is dropped, the entries keep index 1 and 3.
    if (!isBrowsableWebLink(post.url)) continue;
    SourceBrowseEntry entry;
    entry.platform = core::VideoPlatform::instagram;
    entry.kind = SourceEntryKind::media;
    entry.id = post.id;
    entry.rawUrl = post.url;
    entry.canonicalUrl = post.url;
    entry.title = post.title;
    entry.thumbnail = post.thumbnail;
    entry.publisher = publisher;
    entry.uploadDate = post.uploadDate;
    entry.index = value.position;
    entry.availability = SourceEntryAvailability::available;
    entries.append(std::move(entry));
  }
  SourceBrowseResult result;
  result.platform = core::VideoPlatform::instagram;
  result.kind = SourceKind::author;
  result.stability = SourceStability::dynamic;
  result.canonicalSourceId = profile.ownerId;
  result.rawInput = request.hint.input;
  result.canonicalSourceUrl = profile.profileUrl;
  result.title = profile.title;
  result.thumbnail = profile.ownerThumbnail;
  result.publisher = publisher;
  result.capabilities = authorCapabilities();
  result.page = SourcePage{std::move(entries), request.pageNumber, kSourcePageSize, page.nextCursor, page.hasMore};
  co_return R::success(std::move(result));
}

}  // namespace app::browse
