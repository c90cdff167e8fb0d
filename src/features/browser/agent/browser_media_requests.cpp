/*
 * Turns JSON payloads into checked download requests, or into a failure that carries one short
 * code. Each fromJson runs its body through parsed, and the readers throw at the first broken
 * rule, so no half-filled request gets out. Keys are checked before values, and the order of the
 * checks decides which code is reported when several things are wrong. Batch entries are completed
 * and handed to the single-image reader, while collections and subtitles follow rules of their
 * own.
 */
#include "features/browser/agent/browser_media_requests.h"

#include "core/database/database_errors.h"
#include "core/links/uri.h"
#include "features/browser/agent/agent_failures.h"

#include <nlohmann/json.hpp>

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <initializer_list>
#include <limits>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// Thrown inside the parsers only; fromJson turns it into the failure.
struct Refusal {
  const char* code;
};

// Throws and so ends the whole parse, which is why a caller can test an optional, refuse, and use
// its value on the next line with no return in between.
[[noreturn]] void refuseField(const char* code) { throw Refusal{code}; }

// Only a Refusal becomes a failure here. Other exceptions pass through, such as the type error the
// JSON library throws when a number is read as a string, so the readers test a value's type before
// they take it.
template <typename T, typename F>
core::Result<T> parsed(F&& body) {
  try {
    return core::Result<T>::success(body());
  } catch (const Refusal& refusal) {
    return core::Result<T>::failure(database::FormatException(QString::fromLatin1(refusal.code)));
  }
}

// Wants an object with every required key and no key outside the two lists. Values are not looked
// at: a key holding null counts as present and is left to the reader of that value. A true result
// also means that a later map.at on a required key cannot throw.
bool exactKeys(const Json& map, std::initializer_list<const char*> required, std::initializer_list<const char*> optional = {}) {
  if (!map.is_object()) return false;
  for (const char* key : required) {
    if (!map.contains(key)) return false;
  }
  for (const auto& [key, value] : map.items()) {
    bool known = false;
    for (const char* name : required) known = known || key == name;
    for (const char* name : optional) known = known || key == name;
    if (!known) return false;
  }
  return true;
}

QString textOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Trimmed text of 1 to `limit` characters without line breaks or NUL.
QString boundedText(const Json* value, qsizetype limit, const char* code) {
  if (!value || !value->is_string()) refuseField(code);
  // Trimming comes first, so outer spaces do not count toward the limit, and a line break at the
  // end is dropped while one in the middle refuses. The size counts UTF-16 units, so most emoji
  // take two.
  const QString text = textOf(*value).trimmed();
  if (text.isEmpty() || text.size() > limit) refuseField(code);
  if (text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0))) refuseField(code);
  return text;
}

// Null means the key is missing. The pointer leads into the map and is good only while the map
// stays unchanged.
const Json* member(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &*found;
}

// The limit applies to the text as received, before parsing. A host is required, and a user name
// or password in front of it gives none.
std::optional<core::Uri> webUri(const Json* value, qsizetype limit) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = textOf(*value);
  if (text.isEmpty() || text.size() > limit) return std::nullopt;
  std::optional<core::Uri> uri = core::Uri::parse(text);
  if (!uri) return std::nullopt;
  if (uri->scheme() != u"http" && uri->scheme() != u"https") return std::nullopt;
  if (uri->host().isEmpty() || !uri->userInfo().isEmpty()) return std::nullopt;
  return uri;
}

// The web URL rule: the parsed URL without its fragment.
QString webUrl(const Json* value, qsizetype limit, const char* code) {
  const std::optional<core::Uri> uri = webUri(value, limit);
  if (!uri) refuseField(code);
  return agent_failures::uriWithoutFragment(*uri);
}

// The subtitle URL rule: a fragment, even an empty one, refuses the URL.
QString subtitleUrl(const Json* value, qsizetype limit) {
  const std::optional<core::Uri> uri = webUri(value, limit);
  if (!uri || uri->hasFragment()) refuseField("subtitle_url_invalid");
  return uri->toString();
}

// The number must be stored as an integer: 1 passes, while 1.0, true and the text "1" do not.
bool isSchemaOne(const Json* value) { return value && value->is_number_integer() && value->get<qint64>() == 1; }

// The JSON parser stores non-negative integers as unsigned, so 9223372036854775808 would turn
// negative in a qint64. It gives none instead, as do 1.0 and a missing value.
std::optional<qint64> integerOf(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsignedValue = value->get<std::uint64_t>();
    if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(unsignedValue);
  }
  return value->get<qint64>();
}

const QStringList& imageExtensions() {
  static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp"),
                                      QStringLiteral("avif"), QStringLiteral("gif")};
  return extensions;
}

QString imageMimeFor(const QString& extension) {
  return extension == u"jpg" ? QStringLiteral("image/jpeg") : QStringLiteral("image/") + extension;
}

BrowserImageDownloadRequest readImage(const Json& map) {
  if (!exactKeys(map, {"schemaVersion", "pageUrl", "sourceUrl", "title", "label", "extension", "mimeType", "sourceIndex"},
                 {"userAgent"}) ||
      !isSchemaOne(member(map, "schemaVersion"))) {
    refuseField("image_request_shape_invalid");
  }
  BrowserImageDownloadRequest request;
  request.pageUrl = webUrl(member(map, "pageUrl"), 8192, "image_url_invalid");
  request.sourceUrl = webUrl(member(map, "sourceUrl"), 16384, "image_url_invalid");
  // Lowered before the list lookup, so JPG is accepted and stored as jpg, while jpeg is not in the
  // list and is refused.
  request.extension = boundedText(member(map, "extension"), 8, "image_text_invalid").toLower();
  if (!imageExtensions().contains(request.extension)) refuseField("image_extension_invalid");
  const QString mime = boundedText(member(map, "mimeType"), 64, "image_text_invalid").toLower();
  if (mime != imageMimeFor(request.extension)) refuseField("image_mime_invalid");
  const std::optional<qint64> index = integerOf(member(map, "sourceIndex"));
  if (!index || *index < 0 || *index > 9999) refuseField("image_index_invalid");
  request.sourceIndex = int(*index);
  request.title = boundedText(member(map, "title"), 240, "image_text_invalid");
  request.label = boundedText(member(map, "label"), 120, "image_text_invalid");
  // An absent userAgent stays unset, but one that is present must be valid: an empty text or null
  // refuses the request.
  if (const Json* agent = member(map, "userAgent")) request.userAgent = boundedText(agent, 512, "image_text_invalid");
  return request;
}

// Exact and case-sensitive, unlike extension and MIME type, which are lowered before their check:
// Video gives none.
std::optional<BrowserMediaCollectionKind> kindOf(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text == "image") return BrowserMediaCollectionKind::image;
  if (text == "video") return BrowserMediaCollectionKind::video;
  if (text == "audio") return BrowserMediaCollectionKind::audio;
  return std::nullopt;
}

}  // namespace

core::Result<BrowserImageDownloadRequest> BrowserImageDownloadRequest::fromJson(const Json& map) {
  return parsed<BrowserImageDownloadRequest>([&] { return readImage(map); });
}

core::Result<BrowserImageBatchDownloadRequest> BrowserImageBatchDownloadRequest::fromJson(const Json& map) {
  return parsed<BrowserImageBatchDownloadRequest>([&] {
    // No key is listed as required, so a missing one passes here and is refused by its own reader
    // with a more precise code: a missing title ends as image_text_invalid.
    if (!exactKeys(map, {}, {"schemaVersion", "pageUrl", "title", "images", "userAgent"})) refuseField("image_batch_fields_invalid");
    if (!isSchemaOne(member(map, "schemaVersion"))) refuseField("image_batch_schema_invalid");
    BrowserImageBatchDownloadRequest batch;
    batch.pageUrl = webUrl(member(map, "pageUrl"), 8192, "image_url_invalid");
    batch.title = boundedText(member(map, "title"), 240, "image_text_invalid");
    if (const Json* agent = member(map, "userAgent")) batch.userAgent = boundedText(agent, 512, "image_text_invalid");
    const Json* images = member(map, "images");
    if (!images || !images->is_array() || images->size() < std::size_t(kMinImages) || images->size() > std::size_t(kMaxImages)) {
      refuseField("image_batch_items_invalid");
    }
    QSet<QString> urls;
    QSet<int> indexes;
    for (const Json& entry : *images) {
      if (!exactKeys(entry, {"sourceUrl", "label", "mimeType", "extension", "sourceIndex"})) refuseField("image_batch_item_invalid");
      // readImage wants the full single-image shape, so a copy of the entry gets the batch's
      // shared fields. The key check above keeps an entry from bringing its own, and map.at cannot
      // throw because these three were already read.
      Json single = entry;
      single["schemaVersion"] = map.at("schemaVersion");
      single["pageUrl"] = map.at("pageUrl");
      single["title"] = map.at("title");
      if (const Json* agent = member(map, "userAgent")) single["userAgent"] = *agent;
      BrowserImageDownloadRequest image = readImage(single);
      // URLs are compared without their fragment, so two that differ only there are duplicates.
      // Indexes must be unique but may have gaps and come in any order: 4, 0, 7 passes, 4, 0, 4
      // refuses the whole batch.
      if (urls.contains(image.sourceUrl) || indexes.contains(image.sourceIndex)) refuseField("image_batch_duplicate_item");
      urls.insert(image.sourceUrl);
      indexes.insert(image.sourceIndex);
      batch.images << std::move(image);
    }
    return batch;
  });
}

// A video ends the search at once, while audio only sets a flag because a video may still follow.
// An empty list gives image.
BrowserMediaCollectionKind BrowserMediaCollectionDownloadRequest::primaryKind() const {
  bool audio = false;
  for (const BrowserMediaCollectionItem& item : items) {
    if (item.kind == BrowserMediaCollectionKind::video) return BrowserMediaCollectionKind::video;
    audio = audio || item.kind == BrowserMediaCollectionKind::audio;
  }
  return audio ? BrowserMediaCollectionKind::audio : BrowserMediaCollectionKind::image;
}

// Compares exact text, so a MIME type with parameters does not match. The kind decides for webm,
// which pairs with video/webm as a video and audio/webm as audio.
bool BrowserMediaCollectionDownloadRequest::formatMatches(BrowserMediaCollectionKind kind, const QString& extension,
                                                          const QString& mimeType) {
  switch (kind) {
    case BrowserMediaCollectionKind::image:
      return imageExtensions().contains(extension) && mimeType == imageMimeFor(extension);
    case BrowserMediaCollectionKind::video:
      if (extension == u"mp4" || extension == u"m4v") return mimeType == u"video/mp4";
      if (extension == u"webm") return mimeType == u"video/webm";
      if (extension == u"mov") return mimeType == u"video/quicktime";
      return false;
    case BrowserMediaCollectionKind::audio:
      if (extension == u"m4a") return mimeType == u"audio/mp4";
      if (extension == u"mp3") return mimeType == u"audio/mpeg";
      if (extension == u"aac") return mimeType == u"audio/aac" || mimeType == u"audio/mp4";
      if (extension == u"ogg") return mimeType == u"audio/ogg";
      if (extension == u"opus") return mimeType == u"audio/ogg" || mimeType == u"audio/opus";
      if (extension == u"webm") return mimeType == u"audio/webm";
      return false;
  }
  return false;
}

core::Result<BrowserMediaCollectionDownloadRequest> BrowserMediaCollectionDownloadRequest::fromJson(const Json& map) {
  return parsed<BrowserMediaCollectionDownloadRequest>([&] {
    if (!exactKeys(map, {"schemaVersion", "pageUrl", "title", "items"}, {"userAgent"}) ||
        !isSchemaOne(member(map, "schemaVersion"))) {
      refuseField("media_collection_shape_invalid");
    }
    BrowserMediaCollectionDownloadRequest collection;
    collection.pageUrl = webUrl(member(map, "pageUrl"), 8192, "media_collection_url_invalid");
    collection.title = boundedText(member(map, "title"), 240, "media_collection_text_invalid");
    const Json& items = map.at("items");
    if (!items.is_array() || items.size() < std::size_t(kMinItems) || items.size() > std::size_t(kMaxItems)) {
      refuseField("media_collection_items_invalid");
    }
    QSet<QString> urls;
    qint64 position = 0;
    for (const Json& entry : items) {
      if (!exactKeys(entry, {"sourceIndex", "sourceUrl", "mediaKind", "extension", "mimeType", "label"})) {
        refuseField("media_collection_item_invalid");
      }
      // Indexes must run 0, 1, 2 in array order, so 0, 2 refuses at the second entry. A
      // non-integer index reads as none, which equals no position.
      if (integerOf(member(entry, "sourceIndex")) != position) refuseField("media_collection_order_invalid");
      BrowserMediaCollectionItem item;
      item.sourceUrl = webUrl(member(entry, "sourceUrl"), 16384, "media_collection_url_invalid");
      if (urls.contains(item.sourceUrl)) refuseField("media_collection_duplicate_item");
      urls.insert(item.sourceUrl);
      const std::optional<BrowserMediaCollectionKind> kind = kindOf(member(entry, "mediaKind"));
      if (!kind) refuseField("media_collection_kind_invalid");
      item.kind = *kind;
      item.extension = boundedText(member(entry, "extension"), 8, "media_collection_text_invalid").toLower();
      const QString mime = boundedText(member(entry, "mimeType"), 64, "media_collection_text_invalid").toLower();
      // The MIME type is used only for this check and is not kept, since the item has no field for
      // it.
      if (!formatMatches(item.kind, item.extension, mime)) refuseField("media_collection_format_invalid");
      item.label = boundedText(member(entry, "label"), 120, "media_collection_text_invalid");
      collection.items << std::move(item);
      ++position;
    }
    if (const Json* agent = member(map, "userAgent")) {
      collection.userAgent = boundedText(agent, 512, "media_collection_text_invalid");
    }
    return collection;
  });
}

core::Result<BrowserSubtitleDownloadRequest> BrowserSubtitleDownloadRequest::fromJson(const Json& map) {
  return parsed<BrowserSubtitleDownloadRequest>([&] {
    if (!exactKeys(map, {"url", "pageUrl", "frameUrl", "title", "extension"})) refuseField("subtitle_request_shape_invalid");
    BrowserSubtitleDownloadRequest request;
    request.url = subtitleUrl(member(map, "url"), 8192);
    request.pageUrl = subtitleUrl(member(map, "pageUrl"), 4096);
    request.frameUrl = subtitleUrl(member(map, "frameUrl"), 4096);
    const Json& title = map.at("title");
    const Json& extension = map.at("extension");
    if (!title.is_string() || !extension.is_string()) refuseField("subtitle_request_value_invalid");
    const QString titleText = textOf(title);
    // Unlike boundedText, length and control characters are judged on the raw text. A title of 180
    // letters and one space refuses, and so does a trailing line break that trimming would have
    // removed.
    if (titleText.size() > 180 || titleText.trimmed().isEmpty()) refuseField("subtitle_request_value_invalid");
    for (const QChar c : titleText) {
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) refuseField("subtitle_request_value_invalid");
    }
    request.title = titleText.trimmed();
    // Spaces and case are evened out, but a leading dot is not removed: SRT becomes srt, .srt is
    // refused.
    request.extension = textOf(extension).trimmed().toLower();
    static const QStringList extensions{QStringLiteral("srt"),  QStringLiteral("vtt"),  QStringLiteral("ass"), QStringLiteral("ssa"),
                                        QStringLiteral("ttml"), QStringLiteral("dfxp"), QStringLiteral("sub")};
    if (!extensions.contains(request.extension)) refuseField("subtitle_extension_invalid");
    return request;
  });
}

// The ending is dropped whatever its case, and the checked extension is added. Film.en.SRT with
// extension vtt gives Film.en.vtt, and a title of just .srt with extension srt gives subtitle.srt.
QString BrowserSubtitleDownloadRequest::fileTitle() const {
  static const QRegularExpression ending(QStringLiteral("\\.(?:srt|vtt|ass|ssa|ttml|dfxp|sub)$"),
                                         QRegularExpression::CaseInsensitiveOption);
  QString stem = title;
  stem.remove(ending);
  stem = stem.trimmed();
  if (stem.isEmpty()) stem = QStringLiteral("subtitle");
  return stem + QLatin1Char('.') + extension;
}

}  // namespace app::browser
