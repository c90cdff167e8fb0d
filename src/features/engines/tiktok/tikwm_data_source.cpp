/*
 * Asks the TikWM service about one TikTok post and turns its JSON answer into a list of
 * downloadable items, then into a typed post. extractInfo sends the request and hands the body to
 * readAnswer, which checks it and lets tikwmBuild assemble the items; resolvePost adds
 * toResolvedPost on top. Requests share one process-wide gate and the end time of the last
 * request, so concurrent callers queue up and keep a gap between them. Expected failures travel as
 * failed results holding a TikwmException, and a malformed media URL fails the whole answer.
 */
#include "features/engines/public/tiktok/tikwm_data_source.h"

#include "core/database/async_gate.h"
#include "core/database/database_errors.h"
#include "core/errors/result.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/utils/text_runes.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/gallery/tiktok_variants.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <QtCore/QUrl>
#include <QtCore/QUtf8StringView>

#include <cmath>

namespace app::engines {

namespace {

// Counted from the end of one request to the start of the next, 1.1 seconds in all, so a slow
// answer doesn't use up the gap.
constexpr std::chrono::microseconds kTikwmSpacing{1100000};
// 2 MiB, or 2097152 bytes. It caps the download in extractInfo and is checked again in readAnswer,
// where a body of exactly this size still passes.
constexpr qint64 kTikwmBodyLimit = qint64(2) << 20;
// Entries of the images array past this count are ignored; they don't make the answer fail.
constexpr qsizetype kTikwmMaxPhotos = 96;
const char kTikwmUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/136.0.0.0 Safari/537.36";

// The process-wide queue: one request at a time, in the order they were queued.
struct TikwmPacing {
  database::detail::FifoGate gate;
  // Empty until the first request has ended, so that one goes out without a wait. The steady clock
  // keeps the gap right when the system time is changed.
  std::optional<std::chrono::steady_clock::time_point> lastFinish;
};

// The object is created on first use and never deleted, so a TikwmTurn destroyed late during
// shutdown still finds a live gate.
TikwmPacing& tikwmPacing() {
  static auto* const pacing = new TikwmPacing();
  return *pacing;
}

// Records the end of a request and lets the next one in, also when the request's coroutine ends early.
struct TikwmTurn {
  // Create one only after the gate has been acquired, because the destructor releases it
  // unconditionally. Copying is deleted since a copy would release the gate a second time.
  TikwmTurn() = default;
  TikwmTurn(const TikwmTurn&) = delete;
  TikwmTurn& operator=(const TikwmTurn&) = delete;
  ~TikwmTurn() {
    TikwmPacing& pacing = tikwmPacing();
    // The time must be stored before the release: the next holder reads it to work out its own
    // wait.
    pacing.lastFinish = std::chrono::steady_clock::now();
    pacing.gate.release();
  }
};

core::ExceptionPtr tikwmFailure(QString message) { return std::make_shared<const TikwmException>(std::move(message)); }

// Scalars in their text form, trimmed; anything else empty.
QString tikwmText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString().trimmed();
    case QJsonValue::Double: {
      const double number = value.toDouble();
      // Whole numbers go through qint64 because QString::number on a double keeps six significant
      // digits: 1234567 would become "1.23457e+06". Below 9.0e15 a double still holds each integer
      // exactly.
      if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15) {
        return QString::number(static_cast<qint64>(number));
      }
      return QString::number(number);
    }
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
      return {};
  }
}

// An integer as is, another number truncated, anything else parsed from its text; none when unparsable.
std::optional<qint64> tikwmInteger(const QJsonValue& value) {
  // 12.9 gives 12 and -3.7 gives -3, while the text "12.9" gives none because toLongLong takes
  // whole numbers only. The 9.2e18 bound lies just under the qint64 maximum, which keeps the cast
  // defined.
  if (value.isDouble()) {
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(std::trunc(number));
  }
  if (!value.isString()) return std::nullopt;
  bool ok = false;
  const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
  if (ok) return parsed;
  return std::nullopt;
}

// Keeps scheme, host and an explicit port. An endpoint path such as /api/ is cut off without
// leaving a slash, the form an Origin header needs; tikwmSiteRoot adds the slash for Referer.
QString tikwmSiteOrigin(const QUrl& endpoint) {
  return endpoint.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                           QUrl::StripTrailingSlash);
}

QString tikwmSiteRoot(const QUrl& endpoint) { return tikwmSiteOrigin(endpoint) + QLatin1Char('/'); }

// The media or cover text resolved against the endpoint: an https URL with a host, or none. A text
// that is no URL reference at all fails the whole answer.
core::Result<std::optional<QString>> tikwmMediaUrl(const QString& raw, const QUrl& endpoint) {
  using R = core::Result<std::optional<QString>>;
  // Empty text would make an invalid QUrl and so a failure, which is why callers skip empty fields
  // before they come here.
  QString text = raw.trimmed();
  // Text that starts with two slashes would otherwise take over the endpoint's scheme; with the
  // prefix it is https even if the endpoint is not.
  if (text.startsWith(QLatin1String("//"))) text.prepend(QStringLiteral("https:"));
  const QUrl reference(text, QUrl::StrictMode);
  if (!reference.isValid()) return R::failure(database::FormatException(QStringLiteral("Invalid URL: ") + text));
  const QUrl resolved = endpoint.resolved(reference);
  // This is a success without a value, not a failure: a plain http URL costs the caller that one
  // item, while the rest of the answer stays usable.
  if (resolved.scheme().toLower() != QLatin1String("https") || resolved.host().isEmpty()) return R::success(std::nullopt);
  return R::success(resolved.toString());
}

// What differs from item to item. The index, the headers and the post ID in the filename are
// supplied by TikwmItems::add.
struct TikwmItemSpec {
  QString label;
  QString suffix;
  QString extension;
  std::optional<qint64> size;
  TikTokVariantIdentity identity;
};

// Collects the accepted items in the order of the add calls. After add returns false the caller
// must stop and pass on error(), which is set in that case only.
class TikwmItems {
 public:
  TikwmItems(QString postId, QUrl endpoint) : postId_(std::move(postId)), endpoint_(std::move(endpoint)) {
    // Reads the member endpoint_, since the parameter of similar name has already been moved from.
    // The same header map is then put on each item.
    headers_.insert(QStringLiteral("Referer"), tikwmSiteRoot(endpoint_));
    headers_.insert(QStringLiteral("User-Agent"), QString::fromLatin1(kTikwmUserAgent));
  }

  // False when the text is no URL reference (the error is kept); a refused URL drops the item.
  bool add(const QString& raw, const TikwmItemSpec& spec) {
    // An absent field arrives here as empty text and counts as handled, so callers can offer every
    // known field without testing it first.
    if (raw.isEmpty()) return true;
    core::Result<std::optional<QString>> url = tikwmMediaUrl(raw, endpoint_);
    if (url.isFailure()) {
      error_ = url.exceptionOrNull();
      return false;
    }
    const std::optional<QString> accepted = url.dataOrNull();
    if (!accepted) return true;
    GalleryDlItem item;
    // Counts from 1 over accepted items only. If "play" is refused and "hdplay" accepted, the HD
    // video gets index 1 and there is no gap.
    item.index = static_cast<int>(items_.size()) + 1;
    item.url = *accepted;
    // Post ID 12345 with the HD video gives "12345_hd_no_watermark.mp4". Without an ID the
    // filename stays unset. tikwmCanonicalPostId later reads the ID back from this prefix, so the
    // two formats must change together.
    if (!postId_.isEmpty()) item.filename = postId_ + QLatin1Char('_') + spec.suffix + QLatin1Char('.') + spec.extension;
    item.extension = spec.extension;
    item.filesize = spec.size;
    item.label = spec.label;
    item.httpHeaders = headers_;
    item.tiktokVariant = spec.identity;
    items_.append(std::move(item));
    return true;
  }

  const QList<GalleryDlItem>& items() const { return items_; }
  const core::ExceptionPtr& error() const { return error_; }

 private:
  QString postId_;
  QUrl endpoint_;
  QMap<QString, QString> headers_;
  QList<GalleryDlItem> items_;
  core::ExceptionPtr error_;
};

// Looks at the path alone, in lower case, so "/a/B.JPEG?x=1" gives "jpg" despite the query. An
// unknown or absent ending also falls back to "jpg".
QString tikwmPhotoExtension(const QString& raw) {
  const QString path = QUrl(raw.trimmed()).path().toLower();
  for (const char* candidate : {"jpg", "jpeg", "png", "webp", "avif"}) {
    if (path.endsWith(QLatin1Char('.') + QLatin1String(candidate))) {
      return qstrcmp(candidate, "jpeg") == 0 ? QStringLiteral("jpg") : QString::fromLatin1(candidate);
    }
  }
  return QStringLiteral("jpg");
}

// Items are added as videos, audio, then photos, and that order sets their indexes. The metadata
// is read afterwards, once at least one item is known to exist. An unusable cover text can still
// fail the whole result at that point.
core::Result<GalleryDlInfo> tikwmBuild(const QJsonObject& data, const QString& requestedUrl, const QUrl& endpoint) {
  using R = core::Result<GalleryDlInfo>;
  TikwmItems items(tikwmText(data.value(QLatin1String("id"))), endpoint);
  // Records which JSON field an item came from, and for photos the 1-based number too.
  const auto identity = [](TikTokMediaSelector selector, QString field, std::optional<int> photo = std::nullopt) {
    return TikTokVariantIdentity{selector, std::move(field), photo};
  };
  const QJsonValue images = data.value(QLatin1String("images"));
  // An empty images array still counts as a video post. With at least one entry the three video
  // fields are skipped, but the audio is offered either way.
  const bool photoPost = images.isArray() && !images.toArray().isEmpty();
  if (!photoPost) {
    struct Video {
      const char* field;
      const char* label;
      const char* suffix;
      const char* sizeField;
      TikTokMediaSelector selector;
    };
    // The order here is the order of the items in the result. Each row ties a URL field to its own
    // size field, and a missing size leaves the item's size unset.
    static constexpr Video kVideos[] = {
        {"play", "No watermark", "no_watermark", "size", TikTokMediaSelector::sdVideoNoWatermark},
        {"hdplay", "HD - no watermark", "hd_no_watermark", "hd_size", TikTokMediaSelector::hdVideoNoWatermark},
        {"wmplay", "With watermark", "watermark", "wm_size", TikTokMediaSelector::videoWithWatermark},
    };
    for (const Video& video : kVideos) {
      const TikwmItemSpec spec{QString::fromLatin1(video.label), QString::fromLatin1(video.suffix), QStringLiteral("mp4"),
                               tikwmInteger(data.value(QLatin1String(video.sizeField))),
                               identity(video.selector, QString::fromLatin1(video.field))};
      if (!items.add(tikwmText(data.value(QLatin1String(video.field))), spec)) return R::failure(items.error());
    }
  }
  {
    const QJsonValue music = data.value(QLatin1String("music_info"));
    // The URL inside music_info wins over the top-level "music" text, which is used when the
    // nested one is missing or blank. The identity below names the field that was really used.
    const QString fromInfo = music.isObject() ? tikwmText(music.toObject().value(QLatin1String("play"))) : QString();
    const QString url = fromInfo.isEmpty() ? tikwmText(data.value(QLatin1String("music"))) : fromInfo;
    const std::optional<qint64> size =
        music.isObject() ? tikwmInteger(music.toObject().value(QLatin1String("size"))) : std::nullopt;
    const TikwmItemSpec spec{QStringLiteral("Original audio"), QStringLiteral("audio"), QStringLiteral("mp3"), size,
                             identity(TikTokMediaSelector::originalAudio,
                                      fromInfo.isEmpty() ? QStringLiteral("music") : QStringLiteral("music_info.play"))};
    if (!items.add(url, spec)) return R::failure(items.error());
  }
  if (images.isArray()) {
    const QJsonArray list = images.toArray();
    // Numbers follow the position in the array, not the count of accepted items: the entry at i =
    // 2 is "Image 3", "image_3" and "images[2]" even if an earlier entry was dropped.
    for (qsizetype i = 0; i < std::min(list.size(), kTikwmMaxPhotos); ++i) {
      const int number = static_cast<int>(i) + 1;
      const QString raw = tikwmText(list.at(i));
      const TikwmItemSpec spec{QStringLiteral("Image %1").arg(number), QStringLiteral("image_%1").arg(number),
                               tikwmPhotoExtension(raw), std::nullopt,
                               identity(TikTokMediaSelector::photo, QStringLiteral("images[%1]").arg(i), number)};
      if (!items.add(raw, spec)) return R::failure(items.error());
    }
  }
  // Reached when the fields were empty or their URLs were refused; a malformed URL has already
  // returned its own error above.
  if (items.items().isEmpty()) return R::failure(tikwmFailure(QStringLiteral("TikWM found no valid media URL")));

  GalleryDlInfo info;
  info.url = requestedUrl;
  const QJsonValue author = data.value(QLatin1String("author"));
  if (author.isObject()) {
    // The first name that is not blank wins, in this order. With none of them the uploader stays
    // unset, and the title fallback below depends on that.
    for (const char* field : {"unique_id", "nickname", "name"}) {
      const QString name = tikwmText(author.toObject().value(QLatin1String(field)));
      if (!name.isEmpty()) {
        info.uploader = name;
        break;
      }
    }
  }
  const QString title = tikwmText(data.value(QLatin1String("title")));
  if (!title.isEmpty()) {
    // The title is cut to 200 runes, while the description keeps the full text.
    info.title = core::truncateRunes(title, 200);
    info.description = title;
  } else {
    info.title = info.uploader ? QStringLiteral("TikTok by ") + *info.uploader : QStringLiteral("TikTok video");
  }
  // The first cover field with text settles the matter. If its URL is refused the thumbnail stays
  // empty, and the later fields are not tried.
  for (const char* field : {"cover", "origin_cover", "ai_dynamic_cover"}) {
    const QString cover = tikwmText(data.value(QLatin1String(field)));
    if (cover.isEmpty()) continue;
    core::Result<std::optional<QString>> url = tikwmMediaUrl(cover, endpoint);
    if (url.isFailure()) return R::failure(url.exceptionOrNull());
    info.thumbnail = url.dataOrNull();
    break;
  }
  // Zero is accepted as a duration, but a creation time of zero is dropped below rather than shown
  // as 1970.
  if (const std::optional<qint64> duration = tikwmInteger(data.value(QLatin1String("duration"))); duration && *duration >= 0) {
    info.duration = *duration;
  }
  if (const std::optional<qint64> created = tikwmInteger(data.value(QLatin1String("create_time"))); created && *created > 0) {
    info.uploadDate = QDateTime::fromSecsSinceEpoch(*created, QTimeZone::utc());
  }
  info.category = QStringLiteral("tiktok");
  info.items = items.items();
  return R::success(std::move(info));
}

// Tries the filenames first, then the path of the requested URL. "12345_audio.mp3" and
// "/@name/video/12345" both give "12345". An ID of fewer than 5 or more than 32 digits does not
// match, and a URL without a video or photo segment gives none.
std::optional<QString> tikwmCanonicalPostId(const GalleryDlInfo& info) {
  static const QRegularExpression fromName(QStringLiteral("^([0-9]{5,32})_"));
  for (const GalleryDlItem& item : info.items) {
    if (!item.filename) continue;
    const QRegularExpressionMatch match = fromName.match(*item.filename);
    if (match.hasMatch()) return match.captured(1);
  }
  static const QRegularExpression fromPath(QStringLiteral("/(?:video|photo)/([0-9]{5,32})(?:/|$)"));
  const QRegularExpressionMatch match = fromPath.match(QUrl(info.url).path());
  if (match.hasMatch()) return match.captured(1);
  return std::nullopt;
}

}  // namespace

// message_ is initialised before the body runs, so toString() already sees the final text when it
// is passed to setWhat.
TikwmException::TikwmException(QString message) : message_(std::move(message)) { setWhat(toString()); }

QString TikwmException::typeName() const { return QStringLiteral("TikwmException"); }

QString TikwmException::toString() const { return QStringLiteral("TikwmException: ") + message_; }

bool TikwmException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const TikwmException*>(&other);
  return that != nullptr && that->message_ == message_;
}

// Built from the message alone, the same value equals compares, so equal exceptions have equal
// hashes.
std::size_t TikwmException::hash() const { return qHash(message_); }

core::ExceptionPtr TikwmException::clone() const { return std::make_shared<const TikwmException>(*this); }

QString TikwmDataSource::defaultEndpoint() { return QStringLiteral("https://www.tikwm.com/api/"); }

// A null store, a failed read, a missing value and a blank one all lead to the default endpoint.
// Otherwise the trimmed preference is returned without any check that it is a URL.
QString TikwmDataSource::endpointFromPreferences(const preferences::PreferenceStore* preferences) {
  QString endpoint;
  if (preferences) {
    endpoint = preferences->getString(QString::fromLatin1(kTikwmEndpointKey)).dataOrNull().value_or(QString()).trimmed();
  }
  return endpoint.isEmpty() ? defaultEndpoint() : endpoint;
}

std::shared_ptr<core::HttpClient> TikwmDataSource::createProxyClient(const QString& proxyUrl) {
  auto client = std::make_shared<core::HttpClient>();
  try {
    core::configureHttpClientProxy(*client, proxyUrl);
  } catch (...) {
    // Once the exception leaves, nobody else holds this client, so it is closed here. extractInfo
    // turns the rethrown exception into a failed result.
    client->close();
    throw;
  }
  return client;
}

TikwmDataSource::TikwmDataSource() : TikwmDataSource(Options{}) {}

TikwmDataSource::TikwmDataSource(Options options) : options_(std::move(options)) {
  // Gaps in the options are filled once here, so extractInfo can use the client and the factory
  // without testing them.
  if (!options_.client) options_.client = core::HttpClient::shared();
  if (!options_.proxyClientFactory) options_.proxyClientFactory = &TikwmDataSource::createProxyClient;
}

// The arguments are taken by value because the coroutine can outlive the caller's strings.
// Everything needed from options_ is read before the first co_await.
QCoro::Task<core::Result<GalleryDlInfo>> TikwmDataSource::extractInfo(QString url, std::optional<QString> proxyUrl) const {
  using R = core::Result<GalleryDlInfo>;
  const QString proxy = proxyUrl.value_or(QString()).trimmed();
  std::shared_ptr<core::HttpClient> client = options_.client;
  std::shared_ptr<core::HttpClient> proxyClient;
  if (!proxy.isEmpty()) {
    try {
      proxyClient = options_.proxyClientFactory(proxy);
    } catch (...) {
      co_return R::failure(core::exceptionFromCurrent());
    }
    client = proxyClient;
  }
  // Closed on every way out, the pacing wait included.
  const std::shared_ptr<void> closing(nullptr, [proxyClient](void*) {
    if (proxyClient) proxyClient->close();
  });

  const QString endpoint = options_.endpoint;
  const QUrl endpointUrl(endpoint);
  core::HttpClientRequest request;
  request.method = "POST";
  request.url = endpointUrl;
  // Percent-encoding turns "&" and "=" inside the post URL into %26 and %3D, so the URL can't add
  // form fields or cut its own value short.
  request.body = "url=" + QUrl::toPercentEncoding(url) + "&count=12&cursor=0&web=1&hd=1";
  request.headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"Origin", tikwmSiteOrigin(endpointUrl).toUtf8()},
      {"Referer", tikwmSiteRoot(endpointUrl).toUtf8()},
      {"User-Agent", kTikwmUserAgent},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  request.limit = options_.limit;
  request.maxBody = kTikwmBodyLimit;

  // Declared outside the block so that the turn ends as soon as the request does; checking and
  // parsing don't hold up the next caller.
  core::ToolHttpResponse response;
  {
    TikwmPacing& pacing = tikwmPacing();
    co_await pacing.gate.acquire();
    // Must come after the acquire. Placed before it, a coroutine that ended while queued would
    // release a gate it never held.
    const TikwmTurn turn;
    if (pacing.lastFinish) {
      const auto elapsed = std::chrono::steady_clock::now() - *pacing.lastFinish;
      // If the last request ended 300 ms ago, this sleeps for the remaining 800 ms. The gate is
      // held during the sleep, so later callers keep their place in the queue.
      if (elapsed < kTikwmSpacing) {
        co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::microseconds>(kTikwmSpacing - elapsed));
      }
    }
    response = co_await client->send(std::move(request));
  }

  // The order picks the message: a timeout is named first, then no HTTP status at all, then any
  // status other than 200. The error text matters only after that, for a 200 whose body was not
  // fully received.
  if (response.timedOut) co_return R::failure(tikwmFailure(QStringLiteral("TikWM request timed out")));
  if (response.status == 0) co_return R::failure(tikwmFailure(QStringLiteral("TikWM request failed: ") + response.error));
  if (response.status != 200) co_return R::failure(tikwmFailure(QStringLiteral("TikWM returned HTTP %1").arg(response.status)));
  if (response.error == QLatin1String("response too large")) {
    co_return R::failure(tikwmFailure(QStringLiteral("TikWM response was too large")));
  }
  if (!response.answered()) co_return R::failure(tikwmFailure(QStringLiteral("TikWM request failed: ") + response.error));
  co_return readAnswer(response.status, response.body, url, endpoint);
}

core::Result<GalleryDlInfo> TikwmDataSource::readAnswer(int status, const QByteArray& body, const QString& requestedUrl,
                                                        const QString& endpoint) {
  using R = core::Result<GalleryDlInfo>;
  // Status and size are checked here as well, so the function gives the same verdicts when called
  // with an answer that did not pass through extractInfo.
  if (status != 200) return R::failure(tikwmFailure(QStringLiteral("TikWM returned HTTP %1").arg(status)));
  if (body.size() > kTikwmBodyLimit) return R::failure(tikwmFailure(QStringLiteral("TikWM response was too large")));
  if (!QUtf8StringView(body).isValidUtf8()) return R::failure(tikwmFailure(QStringLiteral("TikWM returned invalid JSON")));
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return R::failure(tikwmFailure(QStringLiteral("TikWM returned invalid JSON")));
  }
  if (!document.isObject()) return R::failure(tikwmFailure(QStringLiteral("TikWM returned invalid data")));
  const QJsonObject top = document.object();
  const std::optional<qint64> code = tikwmInteger(top.value(QLatin1String("code")));
  const QJsonValue data = top.value(QLatin1String("data"));
  // A missing or unreadable code is an empty optional, which differs from 0 and is refused too.
  // The text "0" passes, because tikwmInteger parses strings.
  if (code != 0 || !data.isObject()) {
    const QString message = tikwmText(top.value(QLatin1String("msg")));
    if (!message.isEmpty()) return R::failure(tikwmFailure(QStringLiteral("TikWM: ") + core::truncateRunes(message, 160)));
    return R::failure(tikwmFailure(QStringLiteral("TikWM found no downloadable media")));
  }
  return tikwmBuild(data.toObject(), requestedUrl, QUrl(endpoint));
}

core::Result<TikTokResolvedPost> TikwmDataSource::toResolvedPost(const GalleryDlInfo& info) {
  using R = core::Result<TikTokResolvedPost>;
  const std::optional<QString> postId = tikwmCanonicalPostId(info);
  if (!postId) return R::failure(tikwmFailure(QStringLiteral("TikWM returned no canonical post ID")));
  TikTokResolvedPost post;
  for (const GalleryDlItem& item : info.items) {
    // Items without a variant identity can't be offered as a typed choice, so they are left out
    // without an error; only an empty result fails below.
    if (!item.tiktokVariant) continue;
    TikTokVariantReceipt receipt;
    receipt.variant = TikTokMediaVariant{*item.tiktokVariant, item.extension, item.filesize, item.width, item.height};
    receipt.url = item.url;
    receipt.filename = item.filename;
    receipt.headers = item.httpHeaders;
    receipt.label = item.label.value_or(item.tiktokVariant->displayLabel());
    // The variant is copied into the catalog before the receipt is moved away. Both lists grow
    // together, so the same index means the same media in each.
    post.catalog.variants.append(receipt.variant);
    post.receipts.append(std::move(receipt));
  }
  if (post.receipts.isEmpty()) return R::failure(tikwmFailure(QStringLiteral("TikWM returned no typed media receipt")));
  post.catalog.postId = *postId;
  post.catalog.sourceUrl = info.url;
  post.catalog.title = info.title.isEmpty() ? QStringLiteral("TikTok post") : info.title;
  post.catalog.description = info.description;
  post.catalog.author = info.uploader;
  post.catalog.thumbnailUrl = info.thumbnail;
  post.catalog.duration = info.duration;
  post.catalog.createdAt = info.uploadDate;
  return R::success(std::move(post));
}

QCoro::Task<core::Result<TikTokResolvedPost>> TikwmDataSource::resolvePost(QString url,
                                                                           std::optional<QString> proxyUrl) const {
  // A failure is passed on with its original exception, so callers of resolvePost see the same
  // errors as callers of extractInfo.
  const core::Result<GalleryDlInfo> info = co_await extractInfo(std::move(url), std::move(proxyUrl));
  if (info.isFailure()) co_return core::Result<TikTokResolvedPost>::failure(info.exceptionOrNull());
  co_return toResolvedPost(*info.dataOrNull());
}

}  // namespace app::engines
