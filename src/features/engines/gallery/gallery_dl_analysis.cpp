/*
 * Turns the JSON that gallery-dl prints into typed results: the media items of one post, or the
 * posts of an Instagram profile. Both parsers decode the dump, walk its array of messages, whose
 * first element is a number giving the kind, and fill fields from the first message that supplies
 * them. Outcomes are returned as values: a result, a queued link to follow, or a
 * GalleryDlException, which is not thrown here. The readers at the top accept a null pointer and
 * give nothing for unusable values, so lookups chain without checks in between. The remaining code
 * maps Instagram addresses to user names and collection pages, and picks the item a TikTok
 * selector asks for.
 */
#include "features/engines/public/gallery/gallery_dl_analysis.h"

#include "core/logging/app_logger.h"
#include "core/utils/outside_json.h"
#include "core/utils/text_runes.h"
#include "features/engines/gallery/gallery_dl_rules.h"

#include <nlohmann/json.hpp>

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <cmath>
#include <limits>

namespace app::engines::gallery {

using Json = nlohmann::ordered_json;

namespace {

// ---- readers of metadata values ----

QString fromStd(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The text form of a value; none for a missing or null value.
std::optional<QString> textForm(const Json* value) {
  // A null pointer is accepted so that the result of field() can be passed straight in.
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return fromStd(value->get_ref<const std::string&>());
  if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  // Numbers, objects and arrays; an invalid UTF-8 text inside is replaced, never thrown.
  return fromStd(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The pointer leads into object and is valid only while that value lives unchanged. Null means the
// key is missing or object is no JSON object; a key holding a JSON null gives a pointer to that
// null.
const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Anything with a text form counts, so a numeric id 123 gives "123", and an object gives its JSON
// text. Callers that want only a string or only an object must test the type first.
std::optional<QString> nonEmpty(const Json* value) {
  std::optional<QString> text = textForm(value);
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The order of keys is a priority. A missing, null or blank value passes the turn to the next key.
std::optional<QString> firstNonEmptyString(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (std::optional<QString> text = nonEmpty(field(object, key))) return text;
  }
  return std::nullopt;
}

// "outer"."inner", read only when the outer value is an object.
std::optional<QString> nestedString(const Json& object, const char* outer, const char* inner) {
  const Json* value = field(object, outer);
  if (!value || !value->is_object()) return std::nullopt;
  return nonEmpty(field(*value, inner));
}

// A whole number: integers as they are, reals truncated toward zero, decimal texts parsed.
std::optional<qint64> parseInt(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto u = value->get<std::uint64_t>();
      // Compared while still unsigned: a value above 2^63 - 1 would turn negative in the cast.
      if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
      return qint64(u);
    }
    return value->get<qint64>();
  }
  if (value->is_number_float()) {
    const double d = std::trunc(value->get<double>());
    // Beyond the 64-bit range (1e300, infinities) there is no such number.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
    return qint64(d);
  }
  if (value->is_string()) {
    bool ok = false;
    // The whole text must be a decimal integer: "12" is read, while "12.5" and "12px" give
    // nothing.
    const qint64 parsed = fromStd(value->get_ref<const std::string&>()).toLongLong(&ok, 10);
    if (ok) return parsed;
  }
  return std::nullopt;
}

// A number outside the range of int gives nothing instead of wrapping.
std::optional<int> parseSmallInt(const Json* value) {
  const std::optional<qint64> v = parseInt(value);
  if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min()) return std::nullopt;
  return int(*v);
}

// Numbers, or texts of digits, are told apart by size: from 10^12 they are milliseconds since the
// epoch, from 10^9 seconds, and eight digits are a calendar day. So 1700000000000 and 1700000000
// give the same moment, and 20240131 gives 31 January 2024. Whatever fits none of these is tried
// as ISO text.
std::optional<QDateTime> parseDate(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  std::optional<qint64> number;
  if (value->is_number()) {
    number = parseInt(value);
  } else if (const std::optional<QString> text = textForm(value)) {
    bool ok = false;
    const qint64 parsed = text->toLongLong(&ok, 10);
    if (ok) number = parsed;
  }
  if (number) {
    const qint64 v = *number;
    if (v >= 1000000000000LL) {
      const QDateTime at = QDateTime::fromMSecsSinceEpoch(v);
      return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
    }
    if (v >= 1000000000LL) return QDateTime::fromSecsSinceEpoch(v);
    const QString digits = QString::number(v);
    // An eight-digit number is below 10^9, so a day written this way cannot be caught by the
    // seconds branch above.
    if (digits.size() == 8) {
      const QDate day(digits.left(4).toInt(), digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt());
      // The number carries no time zone, so the day becomes midnight in local time.
      if (day.isValid()) return QDateTime(day, QTime(0, 0));
    }
  }
  const std::optional<QString> text = textForm(value);
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
  // "2024-01-31 12:30:00" becomes "2024-01-31T12:30:00", the ISO form the next call is asked for.
  if (space >= 0) trimmed[space] = QLatin1Char('T');
  QDateTime at = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
  if (at.isValid()) return at;
  const QDate day = QDate::fromString(trimmed, Qt::ISODate);
  if (day.isValid()) return QDateTime(day, QTime(0, 0));
  return std::nullopt;
}

std::optional<QString> extractDescription(const Json& m) {
  return firstNonEmptyString(m, {"description", "content", "caption", "desc"});
}

// The post's text comes before its "title" field, so a post with both is titled by the first 200
// runes of its description.
std::optional<QString> extractTitle(const Json& m) {
  std::optional<QString> text = extractDescription(m);
  if (!text) text = firstNonEmptyString(m, {"title"});
  if (!text) return std::nullopt;
  return core::truncateRunes(*text, 200);
}

std::optional<QString> extractUploader(const Json& m) {
  if (std::optional<QString> text = firstNonEmptyString(m, {"username", "uploader", "owner", "fullname"})) return text;
  const Json* user = field(m, "user");
  // nonEmpty would return an object as its JSON text, hence the test for a string. An object under
  // "user" is opened by the loop below.
  if (user && user->is_string()) {
    if (std::optional<QString> text = nonEmpty(user)) return text;
  }
  for (const char* key : {"user", "author"}) {
    const Json* nested = field(m, key);
    if (!nested || !nested->is_object()) continue;
    if (std::optional<QString> text = firstNonEmptyString(*nested, {"uniqueId", "username", "name", "nickname"})) {
      return text;
    }
  }
  return std::nullopt;
}

// The nested video value is read only when the top-level one cannot be; a negative top-level value
// ends in no duration without a second try. Fractions are dropped: 12.9 gives 12.
std::optional<qint64> extractDuration(const Json& m) {
  std::optional<qint64> seconds = parseInt(field(m, "duration"));
  if (!seconds) {
    const Json* video = field(m, "video");
    if (video && video->is_object()) seconds = parseInt(field(*video, "duration"));
  }
  if (seconds && *seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<QDateTime> extractUploadDate(const Json& m) {
  for (const char* key : {"date", "created_at", "createTime", "timestamp"}) {
    if (std::optional<QDateTime> at = parseDate(field(m, key))) return at;
  }
  return std::nullopt;
}

std::optional<QString> imageUrlOf(const Json& size) {
  for (const char* key : {"url", "src"}) {
    if (std::optional<QString> text = nonEmpty(field(size, key))) return text;
  }
  return std::nullopt;
}

// Goes from the most direct source to the least: keys of the message itself, the named sizes under
// "images", other sizes there, and last the covers under "video".
std::optional<QString> extractThumbnail(const Json& m) {
  if (std::optional<QString> text = firstNonEmptyString(m, {"display_url", "thumbnail_url", "thumbnail_src", "thumbnail",
                                                            "cover", "originCover", "dynamicCover"})) {
    return text;
  }
  const Json* images = field(m, "images");
  if (images && images->is_object()) {
    for (const char* key : {"orig", "originals", "original", "large", "medium", "small"}) {
      const Json* size = field(*images, key);
      if (!size || !size->is_object()) continue;
      if (std::optional<QString> url = imageUrlOf(*size)) return url;
    }
    // Sizes with other names are taken in the order of the dump, which holds because Json is the
    // ordered variant of the library's type.
    for (const auto& [key, size] : images->items()) {
      if (!size.is_object()) continue;
      if (std::optional<QString> url = imageUrlOf(size)) return url;
    }
  }
  const Json* video = field(m, "video");
  if (video && video->is_object()) return firstNonEmptyString(*video, {"cover", "originCover", "dynamicCover"});
  return std::nullopt;
}

// Names headers that belong to one request or connection, which whoever sends the new request must
// set for itself. A copied Content-Length, for example, would describe a different body.
bool isUnsafeForwardHeader(const QString& name) {
  const QString lower = name.trimmed().toLower();
  return lower == QLatin1String("host") || lower == QLatin1String("content-length") ||
         lower == QLatin1String("transfer-encoding") || lower == QLatin1String("connection") ||
         lower == QLatin1String("proxy-authorization");
}

QMap<QString, QString> parseHttpHeaders(const Json& m) {
  QMap<QString, QString> headers;
  const Json* value = nullptr;
  for (const char* key : {"_http_headers", "http_headers", "headers"}) {
    value = field(m, key);
    // The first key present decides, even if its value turns out not to be an object; the three
    // maps are not merged.
    if (value) break;
  }
  if (!value || !value->is_object()) return headers;
  for (const auto& [name, content] : value->items()) {
    const QString trimmedName = fromStd(name).trimmed();
    const QString trimmedValue = textForm(&content).value_or(QString()).trimmed();
    if (trimmedName.isEmpty() || trimmedValue.isEmpty() || isUnsafeForwardHeader(trimmedName)) continue;
    headers.insert(trimmedName, trimmedValue);
  }
  return headers;
}

bool isImageExtension(const QString& extension) {
  const QString lower = extension.toLower();
  return lower == QLatin1String("jpg") || lower == QLatin1String("jpeg") || lower == QLatin1String("png") ||
         lower == QLatin1String("webp") || lower == QLatin1String("gif");
}

// The flag may be a boolean or the text "true" in any case. A missing flag or another type counts
// as not classified.
bool isClassifiedTikTokPost(const Json& m) {
  const std::optional<QString> category = textForm(field(m, "category"));
  if (!category || category->compare(QLatin1String("tiktok"), Qt::CaseInsensitive) != 0) return false;
  const Json* flag = field(m, "isContentClassified");
  if (!flag) return false;
  if (flag->is_boolean()) return flag->get<bool>();
  return flag->is_string() &&
         fromStd(flag->get_ref<const std::string&>()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The decoded dump, or the decoding error's text. Deeper nesting than any dump needs would only
// serve to exhaust the stack later.
std::variant<Json, QString> decodeDump(const QByteArray& text) {
  QString error;
  Json value = core::readOutsideOrderedJson(core::outsideJsonText(text), &error, kMaxJsonDepth);
  if (value.is_discarded()) return error;
  return value;
}

// Reads the value only while the slot is empty: a post's later messages cost nothing.
template <typename T, typename Read>
void fillOnce(std::optional<T>& slot, Read read) {
  // A read that finds nothing leaves the slot empty, so a later message gets its turn.
  if (!slot) slot = read();
}

}  // namespace

// Looks only at the last segment of the path, so dots in a query or a folder name have no effect.
// "/x/a.JPEG?v=1.2" gives "jpeg"; a name without a dot, or with an extension longer than five
// characters, gives "jpg".
QString guessExtension(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid()) return QStringLiteral("jpg");
  const QString path = parsed.path();
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return QStringLiteral("jpg");
  const QString extension = name.mid(dot + 1).toLower();
  if (extension.isEmpty() || extension.size() > 5) return QStringLiteral("jpg");
  return extension;
}

// Handles four kinds of message: 2 carries a post's metadata, 3 a file, 6 a link to follow and -1
// an error. The result is chosen after the loop in a fixed order, items first, then the queue,
// then errors, so an error message does not discard files that were found.
ExtractOutcome parseExtractOutput(const QString& url, const QByteArray& standardOutputUtf8) {
  std::variant<Json, QString> decoded = decodeDump(standardOutputUtf8);
  if (const QString* error = std::get_if<QString>(&decoded)) {
    core::appLogger.error(QStringLiteral("[gallery-dl] Failed to parse JSON: ") + *error);
    return GalleryDlException{QStringLiteral("Failed to parse gallery-dl output: ") + *error,
                              GalleryDlErrorType::unknown};
  }
  const Json& root = std::get<Json>(decoded);
  if (!root.is_array()) {
    return GalleryDlException{QStringLiteral("Unexpected output format from gallery-dl"),
                              GalleryDlErrorType::noResults};
  }

  std::optional<QString> category, uploader, description, title, thumbnail;
  std::optional<qint64> duration;
  std::optional<QDateTime> uploadDate;
  bool classified = false;
  QStringList queue;
  // These point into decoded, which must stay alive and unchanged until the function returns.
  QList<const Json*> errors;
  QList<GalleryDlItem> items;

  // Shared by post and file messages, so a file's metadata can supply what the post message left
  // out.
  const auto fillPost = [&](const Json& m) {
    fillOnce(category, [&] { return firstNonEmptyString(m, {"category"}); });
    fillOnce(uploader, [&] { return extractUploader(m); });
    fillOnce(description, [&] { return extractDescription(m); });
    fillOnce(title, [&] { return extractTitle(m); });
    fillOnce(duration, [&] { return extractDuration(m); });
    fillOnce(uploadDate, [&] { return extractUploadDate(m); });
  };

  for (const Json& message : root) {
    if (!message.is_array() || message.empty()) continue;
    // Tested for an integer first, because parseInt would also accept "3" or 3.7 as a kind.
    const std::optional<qint64> kind = message[0].is_number_integer() ? parseInt(&message[0]) : std::nullopt;
    if (!kind) continue;
    if (*kind == 2) {
      if (message.size() < 2 || !message[1].is_object()) continue;
      const Json& m = message[1];
      fillPost(m);
      fillOnce(thumbnail, [&] { return extractThumbnail(m); });
      if (isClassifiedTikTokPost(m)) classified = true;
    } else if (*kind == 3) {
      if (message.size() < 3 || !message[2].is_object()) continue;
      const QString itemUrl = textForm(&message[1]).value_or(QString());
      if (itemUrl.isEmpty()) continue;
      const Json& m = message[2];
      fillPost(m);
      GalleryDlItem item;
      // Numbered from 1 over the accepted items, so a skipped message leaves no gap.
      item.index = int(items.size()) + 1;
      item.url = itemUrl;
      item.extension = firstNonEmptyString(m, {"extension"}).value_or(guessExtension(itemUrl));
      item.filename = firstNonEmptyString(m, {"filename"});
      item.width = parseSmallInt(field(m, "width"));
      item.height = parseSmallInt(field(m, "height"));
      item.filesize = parseInt(field(m, "filesize"));
      if (!item.filesize) item.filesize = parseInt(field(m, "content_length"));
      item.httpHeaders = parseHttpHeaders(m);
      // An image file serves as its own thumbnail, while other files need one in their metadata.
      // The slot belongs to the whole post, so the first thumbnail found stays.
      if (!thumbnail) thumbnail = isImageExtension(item.extension) ? std::optional<QString>(itemUrl) : extractThumbnail(m);
      items.append(std::move(item));
    } else if (*kind == 6) {
      if (message.size() < 2) continue;
      const QString next = textForm(&message[1]).value_or(QString());
      // Queue links are site data: only web links are ever visited.
      if (!next.isEmpty() && isFetchableUrl(next)) queue.append(next);
    } else if (*kind == -1) {
      if (message.size() >= 2 && message[1].is_object()) errors.append(&message[1]);
    }
  }

  if (!items.isEmpty()) {
    GalleryDlInfo info;
    info.url = url;
    info.title = title.value_or(GalleryDlInfo::fallbackTitleFor(items, uploader));
    info.description = description;
    info.uploader = uploader;
    info.category = category.value_or(QStringLiteral("unknown"));
    info.thumbnail = thumbnail;
    info.duration = duration;
    info.uploadDate = uploadDate;
    const auto images = std::count_if(items.cbegin(), items.cend(), [](const GalleryDlItem& i) { return i.isImage(); });
    const auto videos = std::count_if(items.cbegin(), items.cend(), [](const GalleryDlItem& i) { return i.isVideo(); });
    core::appLogger.info(QStringLiteral("✅ [gallery-dl] Extracted %1 items from %2 (%3 images, %4 videos)")
                             .arg(items.size())
                             .arg(info.category)
                             .arg(images)
                             .arg(videos));
    // Moved only now, because the fallback title, the two counts and the log line above still read
    // items.
    info.items = std::move(items);
    return info;
  }
  // Only the first queued link is returned; the others are dropped.
  if (!queue.isEmpty()) return QueueRedirect{queue.first()};
  for (const Json* error : std::as_const(errors)) {
    const QString message = textForm(field(*error, "message")).value_or(QString());
    const QString lower = message.toLower();
    // The kind of error is judged from its wording. One message that speaks of a login is enough,
    // wherever it stands in the list; other messages leave the result at "no content".
    if (lower.contains(QLatin1String("login")) || lower.contains(QLatin1String("authentication")) ||
        lower.contains(QLatin1String("401"))) {
      return GalleryDlException{QStringLiteral("Login required: ") + message, GalleryDlErrorType::loginRequired};
    }
  }
  // A classified post reaches this point only when it gave no items and no link, so the flag
  // explains an empty result and does not block a filled one.
  if (classified) {
    return GalleryDlException{QStringLiteral("TikTok login required to access this classified post"),
                              GalleryDlErrorType::loginRequired};
  }
  return GalleryDlException{QStringLiteral("No downloadable content found"), GalleryDlErrorType::noResults};
}

// ---- Instagram profile pages ----

namespace {

constexpr char kInstagramWeb[] = "https://www.instagram.com";

// Drops the empty pieces that leading, trailing and doubled slashes leave: "/name//reels/" gives
// "name" and "reels".
QStringList pathSegments(const QUrl& url) {
  QStringList out;
  for (const QString& segment : url.path().split(QLatin1Char('/'))) {
    if (!segment.trimmed().isEmpty()) out << segment;
  }
  return out;
}

// An address without a scheme, such as "instagram.com/name", has no host for QUrl and gives
// nothing.
std::optional<QUrl> instagramUrl(const QString& url) {
  const QUrl parsed(url.trimmed());
  if (!parsed.isValid() || !isInstagramHost(parsed.host())) return std::nullopt;
  return parsed;
}

// The code is the segment after a leading p, reel or tv: "/reel/Abc1/" gives "Abc1". A path that
// starts with a user name gives nothing.
std::optional<QString> shortcodeFromUrl(const QString& url) {
  const QStringList segments = pathSegments(QUrl(url.trimmed()));
  if (segments.size() < 2) return std::nullopt;
  const QString first = segments.first().toLower();
  if (first != QLatin1String("p") && first != QLatin1String("reel") && first != QLatin1String("tv")) return std::nullopt;
  return segments.at(1);
}

// Only the type "reel" gets the /reel/ form. With another type or none, "Abc1" becomes the path
// /p/Abc1/.
std::optional<QString> permalinkFromShortcode(const std::optional<QString>& shortcode, const std::optional<QString>& type) {
  if (!shortcode || shortcode->trimmed().isEmpty()) return std::nullopt;
  const bool reel = type && type->trimmed().toLower() == QLatin1String("reel");
  return QLatin1String(kInstagramWeb) + (reel ? QStringLiteral("/reel/") : QStringLiteral("/p/")) + *shortcode +
         QLatin1Char('/');
}

// This value joins a file message to its post message, so both must yield the same one. The order
// of the keys is part of that join: changing it can split a post from its files.
std::optional<QString> instagramPostKey(const Json& m) {
  return firstNonEmptyString(m, {"post_id", "media_id", "shortcode", "post_shortcode", "post_url"});
}

std::optional<QString> metadataUsername(const Json& m) {
  if (std::optional<QString> name = firstNonEmptyString(m, {"username"})) return name;
  if (std::optional<QString> name = nestedString(m, "owner", "username")) return name;
  return nestedString(m, "user", "username");
}

// Gathers one post over several messages. apply fills empty fields only, so earlier messages win,
// and toPost decides whether enough is known to make a post.
struct PostDraft {
  std::optional<QString> id, shortcode, type, permalink, description, thumbnail;
  std::optional<QDateTime> uploadDate;
  std::optional<qint64> duration;

  void apply(const Json& m, const std::optional<QString>& fileUrl) {
    fillOnce(id, [&] { return firstNonEmptyString(m, {"post_id", "media_id", "shortcode", "post_shortcode"}); });
    if (!shortcode) {
      shortcode = firstNonEmptyString(m, {"post_shortcode", "shortcode"});
      if (!shortcode) {
        if (const std::optional<QString> postUrl = textForm(field(m, "post_url"))) shortcode = shortcodeFromUrl(*postUrl);
      }
    }
    fillOnce(type, [&] { return textForm(field(m, "type")); });
    // Runs after shortcode and type are filled, as the link is built from them when "post_url" is
    // missing. Once built it stays, even if a later message brings the type.
    if (!permalink) {
      permalink = firstNonEmptyString(m, {"post_url"});
      if (!permalink) permalink = permalinkFromShortcode(shortcode, type);
    }
    fillOnce(description, [&] { return extractDescription(m); });
    if (!thumbnail) {
      thumbnail = extractThumbnail(m);
      const QString extension = textForm(field(m, "extension")).value_or(QString());
      // A file's address stands in for the thumbnail only when its metadata names an image
      // extension, so a video's address is not used as a picture.
      if (!thumbnail && fileUrl && !fileUrl->trimmed().isEmpty() && isImageExtension(extension)) thumbnail = fileUrl;
    }
    fillOnce(uploadDate, [&] { return extractUploadDate(m); });
    if (!duration) {
      std::optional<qint64> seconds = parseInt(field(m, "duration"));
      if (!seconds) seconds = parseInt(field(m, "video_duration"));
      // A negative value is ignored and leaves the slot open for a later message.
      if (seconds && *seconds >= 0) duration = seconds;
    }
  }

  // A post needs an id and a link; lacking either, it gives nothing. The shortcode stands in for
  // the id, which helps when it was read from "post_url" alone.
  std::optional<InstagramProfilePost> toPost() const {
    const std::optional<QString> postId = id ? id : shortcode;
    std::optional<QString> url = permalink;
    if (!url) url = permalinkFromShortcode(shortcode, type);
    if (!postId || !url || url->trimmed().isEmpty()) return std::nullopt;
    InstagramProfilePost post;
    post.id = *postId;
    post.url = *url;
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // Line breaks and runs of spaces are collapsed before the title is cut, so they do not use up
    // its 120 runes. The description below keeps its original spacing.
    const QString caption = description ? QString(*description).replace(whitespace, QStringLiteral(" ")).trimmed() : QString();
    const QString kind = type ? type->trimmed().toLower() : QString();
    if (!caption.isEmpty()) {
      post.title = core::truncateRunes(caption, 120);
    } else if (!kind.isEmpty()) {
      post.title = QStringLiteral("Instagram ") + kind;
    } else {
      post.title = QStringLiteral("Instagram post");
    }
    post.description = description;
    post.thumbnail = thumbnail;
    post.uploadDate = uploadDate;
    post.duration = duration;
    return post;
  }
};

}  // namespace

bool isInstagramHost(const QString& host) {
  const QString lower = host.toLower();
  return lower == QLatin1String("instagram.com") || lower.endsWith(QLatin1String(".instagram.com")) ||
         lower == QLatin1String("instagr.am");
}

// The reserved list holds first path segments of the site's own pages, so "/explore/" or
// "/p/Abc1/" is not read as a profile named "explore" or "p".
bool isInstagramProfileUsername(const QString& text) {
  const QString trimmed = text.trimmed();
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._]+$"));
  if (trimmed.isEmpty() || trimmed.size() > 30 || !pattern.match(trimmed).hasMatch()) return false;
  static const QStringList reserved{"about",   "accounts", "api", "challenge", "direct", "explore", "oauth",
                                    "p",       "privacy",  "reel", "reels",    "stories", "tv"};
  return !reserved.contains(trimmed.toLower());
}

// The first segment must be the user name. "/name/reels/" keeps the reels collection, while
// "/name/" and other pages below the profile lead to "/name/posts/".
std::optional<QString> instagramProfileCollectionUrl(const QString& url) {
  const std::optional<QUrl> parsed = instagramUrl(url);
  if (!parsed) return std::nullopt;
  const QStringList segments = pathSegments(*parsed);
  if (segments.isEmpty() || !isInstagramProfileUsername(segments.first())) return std::nullopt;
  const bool reels = segments.size() > 1 && segments.at(1).compare(QLatin1String("reels"), Qt::CaseInsensitive) == 0;
  return QLatin1String(kInstagramWeb) + QLatin1Char('/') + segments.first().trimmed() +
         (reels ? QStringLiteral("/reels/") : QStringLiteral("/posts/"));
}

std::optional<QString> instagramUsernameFromUrl(const QString& url) {
  const std::optional<QUrl> parsed = instagramUrl(url);
  if (!parsed) return std::nullopt;
  // Unlike instagramProfileCollectionUrl, this goes on past segments that cannot be a user name:
  // "/stories/name/" gives "name", because "stories" is reserved.
  for (const QString& segment : pathSegments(*parsed)) {
    if (isInstagramProfileUsername(segment)) return segment.trimmed();
  }
  return std::nullopt;
}

// A given username wins over the one in the address. With neither, url comes back unchanged.
QString instagramProfileRootUrl(const QString& url, const std::optional<QString>& username) {
  const std::optional<QString> name = username ? username : instagramUsernameFromUrl(url);
  if (!name) return url;
  return QLatin1String(kInstagramWeb) + QLatin1Char('/') + *name + QLatin1Char('/');
}

// Everything here is drawn from the address alone, so no dump is needed and the page has no posts.
InstagramProfilePage emptyInstagramProfilePage(const QString& collectionUrl) {
  InstagramProfilePage page;
  page.username = instagramUsernameFromUrl(collectionUrl);
  page.profileUrl = instagramProfileRootUrl(collectionUrl, page.username);
  page.title = page.username ? QLatin1Char('@') + *page.username : QStringLiteral("Instagram profile");
  return page;
}

// Groups the messages into posts by instagramPostKey. Unlike in parseExtractOutput, the first
// error message ends the parse and discards posts already gathered. A dump that yields no posts is
// still a page, just an empty one.
InstagramOutcome parseInstagramProfileOutput(const QString& collectionUrl, const QByteArray& standardOutputUtf8) {
  std::variant<Json, QString> decoded = decodeDump(standardOutputUtf8);
  if (const QString* error = std::get_if<QString>(&decoded)) {
    return GalleryDlException{QStringLiteral("Failed to parse Instagram profile output: ") + *error,
                              GalleryDlErrorType::unknown};
  }
  const Json& root = std::get<Json>(decoded);
  if (!root.is_array()) {
    return GalleryDlException{QStringLiteral("Unexpected Instagram profile output format"),
                              GalleryDlErrorType::noResults};
  }
  // QHash keeps no order, so this list records the keys as they first appear and the page shows
  // its posts in that order.
  QStringList order;
  QHash<QString, PostDraft> drafts;
  // The address has the first word; the metadata is asked for a user name only when the address
  // holds none.
  std::optional<QString> username = instagramUsernameFromUrl(collectionUrl);
  std::optional<QString> ownerId, displayName, ownerThumbnail;

  const auto isInstagram = [](const Json& m) {
    const std::optional<QString> category = textForm(field(m, "category"));
    return category && category->toLower() == QLatin1String("instagram");
  };
  const auto learnOwner = [&](const Json& m) {
    // Comes first because username is the last fallback for displayName below.
    fillOnce(username, [&] { return metadataUsername(m); });
    if (!ownerId) {
      ownerId = firstNonEmptyString(m, {"owner_id"});
      if (!ownerId) ownerId = nestedString(m, "owner", "id");
      if (!ownerId) ownerId = nestedString(m, "owner", "pk");
      if (!ownerId) ownerId = nestedString(m, "user", "id");
    }
    if (!displayName) {
      displayName = nestedString(m, "owner", "full_name");
      if (!displayName) displayName = firstNonEmptyString(m, {"fullname"});
      // The user name is accepted here, so displayName is usually settled by the first message. A
      // full name that arrives later does not replace it.
      if (!displayName) displayName = metadataUsername(m);
      if (!displayName) displayName = username;
    }
    if (!ownerThumbnail) {
      ownerThumbnail = nestedString(m, "owner", "profile_pic_url");
      if (!ownerThumbnail) ownerThumbnail = nestedString(m, "user", "profile_pic_url");
      if (!ownerThumbnail) {
        // This address lies one level deeper than nestedString reaches, so "owner" is opened by
        // hand first.
        const Json* owner = field(m, "owner");
        if (owner && owner->is_object()) ownerThumbnail = nestedString(*owner, "hd_profile_pic_url_info", "url");
      }
    }
  };

  for (const Json& message : root) {
    if (!message.is_array() || message.empty() || !message[0].is_number_integer()) continue;
    const std::optional<qint64> kind = parseInt(&message[0]);
    if (kind == -1) {
      const Json* body = message.size() >= 2 ? &message[1] : nullptr;
      const QString text = body && body->is_object() ? textForm(field(*body, "message")).value_or(QString()) : QString();
      const QString lower = text.toLower();
      if (lower.contains(QLatin1String("login")) || lower.contains(QLatin1String("authentication")) ||
          lower.contains(QLatin1String("401"))) {
        // Returning from inside the loop is what makes an error final, whatever posts came before
        // it.
        return GalleryDlException{QStringLiteral("Instagram login required: ") + text, GalleryDlErrorType::loginRequired};
      }
      return GalleryDlException{QStringLiteral("Instagram profile extraction failed: ") + text,
                                GalleryDlErrorType::unknown};
    }
    if (kind == 2 && message.size() >= 2 && message[1].is_object() && isInstagram(message[1])) {
      const Json& m = message[1];
      const std::optional<QString> key = instagramPostKey(m);
      if (!key) continue;
      // Must be asked before drafts[*key], which creates the draft and would make the key look
      // known. That keeps each key in order just once.
      if (!drafts.contains(*key)) order << *key;
      drafts[*key].apply(m, std::nullopt);
      learnOwner(m);
    } else if (kind == 3 && message.size() >= 3 && message[2].is_object() && isInstagram(message[2])) {
      const Json& m = message[2];
      const std::optional<QString> key = instagramPostKey(m);
      // A file never opens a post of its own.
      if (!key || !drafts.contains(*key)) continue;
      drafts[*key].apply(m, textForm(&message[1]));
      learnOwner(m);
    }
  }

  InstagramProfilePage page;
  for (const QString& key : std::as_const(order)) {
    // Drafts without an id or a link are left out here, so the page can have fewer posts than
    // order has keys.
    if (std::optional<InstagramProfilePost> post = drafts.value(key).toPost()) page.posts.append(std::move(*post));
  }
  page.profileUrl = instagramProfileRootUrl(collectionUrl, username);
  page.username = username && !username->isEmpty() ? username : std::nullopt;
  if (displayName) {
    page.title = *displayName;
  } else if (page.username) {
    page.title = QLatin1Char('@') + *page.username;
  } else {
    page.title = QStringLiteral("Instagram profile");
  }
  page.ownerThumbnail = ownerThumbnail;
  // The first post's picture stands in for a missing profile picture, and may itself be missing.
  if (!page.ownerThumbnail && !page.posts.isEmpty()) page.ownerThumbnail = page.posts.first().thumbnail;
  page.ownerId = ownerId;
  return page;
}

// ---- TikTok item selection ----

std::optional<TikTokItemSelector> TikTokItemSelector::fromRange(const std::optional<QString>& range) {
  if (!range) return std::nullopt;
  using K = TikTokItemSelector::Kind;
  if (*range == QLatin1String("tiktok:video")) return TikTokItemSelector{K::video, {}};
  if (*range == QLatin1String("tiktok:video:hd")) return TikTokItemSelector{K::videoHd, {}};
  if (*range == QLatin1String("tiktok:video:sd")) return TikTokItemSelector{K::videoSd, {}};
  if (*range == QLatin1String("tiktok:video:watermark")) return TikTokItemSelector{K::videoWatermark, {}};
  if (*range == QLatin1String("tiktok:audio")) return TikTokItemSelector{K::audio, {}};
  // Photos are numbered 1 to 99 without a leading zero: "tiktok:photo:7" gives photo 7, while
  // "tiktok:photo:0" and "tiktok:photo:07" give no selector.
  static const QRegularExpression photo(QStringLiteral("^tiktok:photo:([1-9][0-9]?)$"));
  const QRegularExpressionMatch match = photo.match(*range);
  if (match.hasMatch()) return TikTokItemSelector{K::photo, match.captured(1).toInt()};
  return std::nullopt;
}

namespace {

qint64 tikTokVideoScore(const GalleryDlItem& item) {
  const QString label = item.label.value_or(QString()).toLower();
  // Widened before multiplying, so the product cannot overflow int. The bonuses outweigh ordinary
  // frame sizes, and the one for "no watermark" outweighs "hd": an unmarked 576x1024 video scores
  // 1000589824, a 720x1280 one labelled only "hd" 500921600.
  qint64 score = qint64(item.width.value_or(0)) * qint64(item.height.value_or(0));
  if (label.contains(QLatin1String("no watermark"))) score += 1000000000LL;
  if (label.contains(QLatin1String("hd"))) score += 500000000LL;
  return score;
}

std::optional<GalleryDlItem> firstWithVariant(const GalleryDlInfo& info, TikTokMediaSelector selector,
                                              std::optional<int> photoNumber = std::nullopt) {
  for (const GalleryDlItem& item : info.items) {
    if (!item.tiktokVariant || item.tiktokVariant->selector != selector) continue;
    // The number tells photos apart and is ignored for the other selectors.
    if (selector == TikTokMediaSelector::photo && item.tiktokVariant->photoNumber != photoNumber) continue;
    return item;
  }
  return std::nullopt;
}

}  // namespace

// Keeps a pointer to the best video so far and copies it only on return. Equal scores go to the
// larger file, with an unknown size counting as 0, and on a full tie the earlier item stays.
std::optional<GalleryDlItem> selectPreferredTikTokVideo(const QList<GalleryDlItem>& items) {
  const GalleryDlItem* best = nullptr;
  qint64 bestScore = 0;
  for (const GalleryDlItem& item : items) {
    if (!item.isVideo()) continue;
    const qint64 score = tikTokVideoScore(item);
    if (!best || score > bestScore ||
        (score == bestScore && item.filesize.value_or(0) > best->filesize.value_or(0))) {
      best = &item;
      bestScore = score;
    }
  }
  return best ? std::optional<GalleryDlItem>(*best) : std::nullopt;
}

// Items are matched by their variant tag where there is one. Audio and photos fall back to the
// extension or the position in the list; the hd, sd and watermark choices have no fallback and
// give nothing without a tagged item.
std::optional<GalleryDlItem> selectTikTokItem(const GalleryDlInfo& info, const TikTokItemSelector& selector) {
  using K = TikTokItemSelector::Kind;
  switch (selector.kind) {
    case K::video: return selectPreferredTikTokVideo(info.items);
    case K::videoHd: return firstWithVariant(info, TikTokMediaSelector::hdVideoNoWatermark);
    case K::videoSd: return firstWithVariant(info, TikTokMediaSelector::sdVideoNoWatermark);
    case K::videoWatermark: return firstWithVariant(info, TikTokMediaSelector::videoWithWatermark);
    case K::audio: {
      if (std::optional<GalleryDlItem> item = firstWithVariant(info, TikTokMediaSelector::originalAudio)) return item;
      static const QStringList audio{"mp3", "m4a", "aac", "opus", "ogg", "wav", "flac"};
      for (const GalleryDlItem& item : info.items) {
        if (audio.contains(item.extension.toLower())) return item;
      }
      return std::nullopt;
    }
    case K::photo: {
      if (!selector.photoNumber) return std::nullopt;
      if (std::optional<GalleryDlItem> item = firstWithVariant(info, TikTokMediaSelector::photo, selector.photoNumber)) {
        return item;
      }
      int seen = 0;
      for (const GalleryDlItem& item : info.items) {
        // isImage is tested first, so only images are counted: in a list of one video and two
        // images, photo 2 is the third item.
        if (item.isImage() && ++seen == *selector.photoNumber) return item;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace app::engines::gallery
