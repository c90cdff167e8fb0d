/*
 * Translates between typed popup records and the two forms they travel in: QVariant maps for the
 * channel and JSON text for ordered output or launch arguments. Outgoing records are built by the
 * toWire and toJson methods, while incoming values pass strict type checks before a record or
 * event is made of them. Parsers that return a Result keep two bad outcomes apart: success holding
 * none for input to ignore, and failure for a present field of the wrong type. Apart from the
 * language list, which is built once and then only read, the functions share no state and can be
 * called in any order.
 */
#include "features/capture/domain/popup_protocol.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QMetaType>

#include <nlohmann/json.hpp>

namespace app::capture {

using Json = nlohmann::ordered_json;

namespace {

// Compares the stored type and does not try a conversion, because QVariant would gladly turn the
// number 5 into the text "5". An empty text still counts as text.
bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }
// A key missing from a map reads as an invalid variant and an explicit null as a null one; both
// mean "not given" here.
bool isAbsent(const QVariant& value) { return !value.isValid() || value.isNull(); }
bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

// Recurses through arrays and objects, so nesting survives. Key order does not, since QVariantMap
// sorts its keys.
QVariant jsonToVariant(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer: return QVariant::fromValue(json.get<qint64>());
    // The parser stores non-negative integers as unsigned and negative ones as signed. Casting
    // gives both the same variant type, so 5 and -5 each arrive as qint64.
    case Json::value_t::number_unsigned: return QVariant::fromValue(static_cast<qint64>(json.get<quint64>()));
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::string: return QString::fromStdString(json.get<std::string>());
    case Json::value_t::array: {
      QVariantList list;
      for (const Json& item : json) list.append(jsonToVariant(item));
      return list;
    }
    case Json::value_t::object: {
      QVariantMap map;
      for (auto it = json.begin(); it != json.end(); ++it) map.insert(QString::fromStdString(it.key()), jsonToVariant(*it));
      return map;
    }
    // JSON null becomes an invalid variant, which isAbsent treats just like a missing key.
    default: return {};
  }
}

// Holds the same three fields as CaptureOutputLine::toWire, but in an ordered object, so wireText
// gets title, detail, kind in that order. A field added to one belongs in the other too, and
// equality of summaries sees only what is written here.
Json lineJson(const CaptureOutputLine& line) {
  Json json = Json::object();
  json["title"] = line.title.toStdString();
  json["detail"] = line.detail.toStdString();
  json["kind"] = name(line.kind).toStdString();
  return json;
}

// A text field that may be absent or null; a present value of another kind is an error.
core::Result<std::optional<QString>> optionalText(const QVariantMap& map, const QString& key) {
  const QVariant value = map.value(key);
  if (isAbsent(value)) return core::Result<std::optional<QString>>::success(std::nullopt);
  // The key goes into the message, so a caller that passes the failure on still tells which field
  // was wrong.
  if (!isText(value)) return core::Result<std::optional<QString>>::failure(core::AppException::validation(key + QStringLiteral(" is not a text")));
  return core::Result<std::optional<QString>>::success(value.toString());
}

}  // namespace

QString floatingCaptureChannel(const core::BrandConfig& brand) {
  return brand.brandWord() + QStringLiteral(".floating_capture");
}

QString floatingCaptureChannel() { return floatingCaptureChannel(core::BrandConfig::current()); }

const QStringList& popupLanguages() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const QStringList languages{QStringLiteral("en"), QStringLiteral("vi"), QStringLiteral("es"), QStringLiteral("pt"),
                                     QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("zh"), QStringLiteral("de"),
                                     QStringLiteral("fr"), QStringLiteral("ru"), QStringLiteral("ar"), QStringLiteral("hi"),
                                     QStringLiteral("id"), QStringLiteral("th"), QStringLiteral("tr")};
  return languages;
}

QString popupLocaleCode(const QString& languageCode) {
  // The match is exact and case-sensitive: "pt" stays "pt", while "pt-BR" and "PT" both give "en".
  // Callers reduce a full locale to its language code first.
  return popupLanguages().contains(languageCode) ? languageCode : QStringLiteral("en");
}

QVariantMap previewToWire(const downloads::VideoPreview& preview) { return jsonToVariant(preview.toJson()).toMap(); }

QString name(CaptureOutputKind kind) {
  // These texts are the wire values in both directions, because CaptureOutputLine::fromWire finds
  // a kind by comparing against this function. There is no default case, so a compiler with switch
  // warnings on can point out a kind that was left out.
  switch (kind) {
    case CaptureOutputKind::video: return QStringLiteral("video");
    case CaptureOutputKind::audio: return QStringLiteral("audio");
    case CaptureOutputKind::ask: return QStringLiteral("ask");
  }
  return {};
}

QVariantMap CaptureOutputLine::toWire() const {
  return {{QStringLiteral("title"), title}, {QStringLiteral("detail"), detail}, {QStringLiteral("kind"), name(kind)}};
}

std::optional<CaptureOutputLine> CaptureOutputLine::fromWire(const QVariant& value) {
  // All three fields must be present as texts, otherwise the whole line is dropped; no partly
  // filled line comes out.
  if (!isMap(value)) return std::nullopt;
  const QVariantMap map = value.toMap();
  const QVariant title = map.value(QStringLiteral("title"));
  const QVariant detail = map.value(QStringLiteral("detail"));
  const QVariant kind = map.value(QStringLiteral("kind"));
  if (!isText(title) || !isText(detail) || !isText(kind)) return std::nullopt;
  // A new kind must be added to this list as well as to name(), or its lines are sent but not read
  // back. The comparison is case-sensitive, so "Video" matches nothing.
  for (const CaptureOutputKind candidate : {CaptureOutputKind::video, CaptureOutputKind::audio, CaptureOutputKind::ask}) {
    if (name(candidate) == kind.toString()) return CaptureOutputLine{title.toString(), detail.toString(), candidate};
  }
  return std::nullopt;
}

QVariantMap CaptureOutputSummary::toWire() const {
  QVariantMap platforms;
  // The map sorts platforms by name, so the insertion order of byPlatform is not carried over the
  // channel: entries added as "b", "a" are sent as "a", "b". Only wireText keeps the order.
  for (const auto& [platform, line] : byPlatform) platforms.insert(platform, line.toWire());
  return {{QStringLiteral("fallback"), fallback.toWire()},
          {QStringLiteral("byPlatform"), platforms},
          {QStringLiteral("chooseLabel"), chooseLabel}};
}

QString CaptureOutputSummary::wireText() const {
  // The ordered JSON type matters here, since operator== compares this text. Two summaries with
  // the same lines added in a different order are therefore unequal.
  Json json = Json::object();
  json["fallback"] = lineJson(fallback);
  Json platforms = Json::object();
  for (const auto& [platform, line] : byPlatform) platforms[platform.toStdString()] = lineJson(line);
  json["byPlatform"] = platforms;
  json["chooseLabel"] = chooseLabel.toStdString();
  return QString::fromStdString(json.dump());
}

std::optional<CaptureOutputSummary> CaptureOutputSummary::fromWire(const QVariant& value) {
  if (!isMap(value)) return std::nullopt;
  const QVariantMap map = value.toMap();
  const std::optional<CaptureOutputLine> fallback = CaptureOutputLine::fromWire(map.value(QStringLiteral("fallback")));
  const QVariant choose = map.value(QStringLiteral("chooseLabel"));
  // The fallback line and the label are required, as lineFor needs a line to return for platforms
  // without their own.
  if (!fallback || !isText(choose)) return std::nullopt;
  CaptureOutputSummary summary{*fallback, {}, choose.toString()};
  const QVariant platforms = map.value(QStringLiteral("byPlatform"));
  // A missing or non-map byPlatform is tolerated and leaves the list empty, so every platform gets
  // the fallback.
  if (isMap(platforms)) {
    const QVariantMap entries = platforms.toMap();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // One malformed line costs only its own platform: with a good "a" and a bad "b", the summary
      // holds "a" and lineFor("b") returns the fallback.
      if (const std::optional<CaptureOutputLine> line = CaptureOutputLine::fromWire(it.value())) {
        summary.byPlatform.append({it.key(), *line});
      }
    }
  }
  return summary;
}

// Returns a reference into this summary, so it must not outlive the summary or be kept across a
// setLine call, which may replace the line or move the list's storage.
const CaptureOutputLine& CaptureOutputSummary::lineFor(const QString& platformName) const {
  for (const auto& [platform, line] : byPlatform) {
    if (platform == platformName) return line;
  }
  return fallback;
}

void CaptureOutputSummary::setLine(const QString& platformName, CaptureOutputLine line) {
  // Replacing in place keeps one entry per platform and leaves the order alone, which matters to
  // equality. With "a", "b" present, setting "a" keeps "a", "b"; setting "c" gives "a", "b", "c".
  for (auto& entry : byPlatform) {
    if (entry.first == platformName) {
      entry.second = std::move(line);
      return;
    }
  }
  byPlatform.append({platformName, std::move(line)});
}

QString PopupActionResult::type() const {
  // The indexes follow the order of alternatives in the variant's declaration. Reordering them or
  // inserting one means renumbering these cases, or results go out under the wrong type.
  switch (value.index()) {
    case 0: return QStringLiteral("started");
    case 1: return QStringLiteral("completed");
    case 2: return QStringLiteral("failed");
    default: return QStringLiteral("authRequired");
  }
}

QVariantMap PopupActionResult::identityJson() const {
  QVariantMap map;
  // Unset fields are left out and not sent as null; with neither set, the map is empty.
  if (operationId) map.insert(QStringLiteral("operationId"), *operationId);
  if (sourceUrl) map.insert(QStringLiteral("sourceUrl"), *sourceUrl);
  return map;
}

QVariantMap PopupActionResult::toJson() const {
  // Starts from the identity and adds to it. The result is a QVariantMap, so its keys iterate
  // alphabetically; toJsonText is the form that puts "type" first. An authRequired result matches
  // no branch below and carries just its type and identity.
  QVariantMap map = identityJson();
  map.insert(QStringLiteral("type"), type());
  if (const auto* started = std::get_if<PopupActionStarted>(&value)) {
    map.insert(QStringLiteral("filename"), started->filename);
    if (started->containerRecodeNotice) map.insert(QStringLiteral("containerRecodeNotice"), *started->containerRecodeNotice);
  } else if (const auto* completed = std::get_if<PopupActionCompleted>(&value)) {
    map.insert(QStringLiteral("filename"), completed->filename);
    map.insert(QStringLiteral("savedPath"), completed->savedPath);
  } else if (const auto* failed = std::get_if<PopupActionFailed>(&value)) {
    map.insert(QStringLiteral("message"), failed->message);
    if (failed->errorCode) map.insert(QStringLiteral("errorCode"), *failed->errorCode);
  }
  return map;
}

QString PopupActionResult::toJsonText() const {
  // Fields appear in the order they are assigned, so moving these statements changes the text. The
  // field set mirrors toJson and has to be kept in step with it.
  Json json = Json::object();
  json["type"] = type().toStdString();
  if (operationId) json["operationId"] = operationId->toStdString();
  if (sourceUrl) json["sourceUrl"] = sourceUrl->toStdString();
  if (const auto* started = std::get_if<PopupActionStarted>(&value)) {
    json["filename"] = started->filename.toStdString();
    if (started->containerRecodeNotice) json["containerRecodeNotice"] = started->containerRecodeNotice->toStdString();
  } else if (const auto* completed = std::get_if<PopupActionCompleted>(&value)) {
    json["filename"] = completed->filename.toStdString();
    json["savedPath"] = completed->savedPath.toStdString();
  } else if (const auto* failed = std::get_if<PopupActionFailed>(&value)) {
    json["message"] = failed->message.toStdString();
    if (failed->errorCode) json["errorCode"] = failed->errorCode->toStdString();
  }
  return QString::fromStdString(json.dump());
}

core::Result<std::optional<PopupActionResult>> PopupActionResult::fromJson(const QVariant& input) {
  using R = core::Result<std::optional<PopupActionResult>>;
  // Input that is no map, or has no text under "type", is ignored as none and not reported as a
  // failure.
  if (!isMap(input)) return R::success(std::nullopt);
  const QVariantMap map = input.toMap();
  const QVariant type = map.value(QStringLiteral("type"));
  if (!isText(type)) return R::success(std::nullopt);
  const auto operationId = optionalText(map, QStringLiteral("operationId"));
  const auto sourceUrl = optionalText(map, QStringLiteral("sourceUrl"));
  // The identity is checked before the type is looked at, so a numeric operationId is a failure
  // even when the type is unknown.
  if (operationId.isFailure()) return R::failure(operationId.exceptionOrNull());
  if (sourceUrl.isFailure()) return R::failure(sourceUrl.exceptionOrNull());
  const std::optional<QString> id = operationId.dataOrNull();
  const std::optional<QString> source = sourceUrl.dataOrNull();
  // An id may be absent, but a present one must have 1 to 128 UTF-16 units: 128 passes, 129 makes
  // the whole result none.
  if (id && (id->isEmpty() || id->size() > kMaxOperationIdLength)) return R::success(std::nullopt);
  if (source && source->isEmpty()) return R::success(std::nullopt);
  PopupActionResult result;
  result.operationId = id;
  result.sourceUrl = source;
  const QString kind = type.toString();
  auto text = [&](const char* key) { return optionalText(map, QString::fromLatin1(key)); };
  if (kind == QLatin1String("started")) {
    const auto filename = text("filename");
    const auto notice = text("containerRecodeNotice");
    if (filename.isFailure()) return R::failure(filename.exceptionOrNull());
    if (notice.isFailure()) return R::failure(notice.exceptionOrNull());
    // Only an absent or null filename is rejected; an empty text is accepted. The notice is
    // optional and may stay unset.
    if (!filename.dataOrNull()) return R::success(std::nullopt);
    result.value = PopupActionStarted{*filename.dataOrNull(), notice.dataOrNull()};
  } else if (kind == QLatin1String("completed")) {
    const auto filename = text("filename");
    const auto saved = text("savedPath");
    if (filename.isFailure()) return R::failure(filename.exceptionOrNull());
    if (saved.isFailure()) return R::failure(saved.exceptionOrNull());
    if (!filename.dataOrNull() || !saved.dataOrNull()) return R::success(std::nullopt);
    result.value = PopupActionCompleted{*filename.dataOrNull(), *saved.dataOrNull()};
  } else if (kind == QLatin1String("failed")) {
    const auto message = text("message");
    const auto code = text("errorCode");
    if (message.isFailure()) return R::failure(message.exceptionOrNull());
    if (code.isFailure()) return R::failure(code.exceptionOrNull());
    if (!message.dataOrNull()) return R::success(std::nullopt);
    result.value = PopupActionFailed{*message.dataOrNull(), code.dataOrNull()};
  } else if (kind == QLatin1String("authRequired")) {
    result.value = PopupActionAuthRequired{};
  } else {
    return R::success(std::nullopt);
  }
  return R::success(std::move(result));
}

core::Result<std::optional<FloatingWindowEvent>> parseFloatingWindowEvent(const QString& method,
                                                                            const QVariant& arguments) {
  using R = core::Result<std::optional<FloatingWindowEvent>>;
  // Arguments that are not a map count as an empty one. Calls that need no arguments still work,
  // and those that need a text find it absent.
  const QVariantMap map = isMap(arguments) ? arguments.toMap() : QVariantMap();
  auto wrong = [](const QString& key) { return R::failure(core::AppException::validation(key + QStringLiteral(" has the wrong type"))); };
  // A required text: none when absent, an error when of another kind.
  auto required = [&](const QString& key, std::optional<QString>& out) -> std::optional<R> {
    // The returned optional is set only when the caller must stop with that failure. A missing
    // text returns nothing and leaves the output unset, so each method below decides whether it
    // can do without it.
    const auto text = optionalText(map, key);
    if (text.isFailure()) return wrong(key);
    out = text.dataOrNull();
    return std::nullopt;
  };
  std::optional<QString> url;
  if (method == QLatin1String("onDownloadClicked")) {
    if (auto failed = required(QStringLiteral("url"), url)) return *failed;
    if (!url) return R::success(std::nullopt);
    // directDownload starts as true, so a call that leaves the field out or sends null asks for a
    // direct download.
    DownloadClicked event{*url, {}, {}, true};
    const QVariant direct = map.value(QStringLiteral("directDownload"));
    if (!isAbsent(direct)) {
      // Only a real bool is taken; 1 or "true" is a failure.
      if (direct.typeId() != QMetaType::Bool) return wrong(QStringLiteral("directDownload"));
      event.directDownload = direct.toBool();
    }
    if (auto failed = required(QStringLiteral("operationId"), event.operationId)) return *failed;
    if (auto failed = required(QStringLiteral("presetKey"), event.presetKey)) return *failed;
    return R::success(FloatingWindowEvent(event));
  }
  if (method == QLatin1String("onSnoozeSelected")) {
    std::optional<QString> duration;
    if (auto failed = required(QStringLiteral("duration"), duration)) return *failed;
    const std::optional<SnoozeDuration> value = snoozeDurationFromWire(duration);
    // A missing duration and one that snoozeDurationFromWire does not recognise end the same way,
    // as none.
    if (!value) return R::success(std::nullopt);
    return R::success(FloatingWindowEvent(SnoozeSelected{*value}));
  }
  if (method == QLatin1String("onMenuOpenApp")) return R::success(FloatingWindowEvent(MenuOpenAppRequested{}));
  if (method == QLatin1String("onMenuOpenSettings")) return R::success(FloatingWindowEvent(MenuOpenSettingsRequested{}));
  if (method == QLatin1String("onPopupDismissed")) {
    if (auto failed = required(QStringLiteral("url"), url)) return *failed;
    // Unlike the clicks, a dismissal is valid without a url, and the event then carries an unset
    // one.
    return R::success(FloatingWindowEvent(PopupDismissed{url}));
  }
  if (method == QLatin1String("onThumbnailClicked") || method == QLatin1String("onOpenInAppClicked")) {
    if (auto failed = required(QStringLiteral("url"), url)) return *failed;
    if (!url) return R::success(std::nullopt);
    if (method == QLatin1String("onThumbnailClicked")) return R::success(FloatingWindowEvent(ThumbnailClicked{*url}));
    return R::success(FloatingWindowEvent(OpenInAppClicked{*url}));
  }
  if (method == QLatin1String("onOpenSavedFolder") || method == QLatin1String("onPlayFile")) {
    std::optional<QString> path;
    if (auto failed = required(QStringLiteral("path"), path)) return *failed;
    // An empty path is ignored here, whereas the url checks above reject only an absent url.
    if (!path || path->isEmpty()) return R::success(std::nullopt);
    if (method == QLatin1String("onPlayFile")) return R::success(FloatingWindowEvent(PlayFileClicked{*path}));
    return R::success(FloatingWindowEvent(OpenSavedFolderClicked{*path}));
  }
  // Unknown method names land here, and so does "onPopupAutoHidden", which has no event; callers
  // recognise it with isPopupAutoHiddenMethod.
  return R::success(std::nullopt);
}

bool isPopupAutoHiddenMethod(const QString& method) { return method == QLatin1String("onPopupAutoHidden"); }

bool isTerminalEvent(const FloatingWindowEvent& event) {
  // A direct download leaves the popup open, so the event is terminal only when directDownload is
  // false.
  if (const auto* download = std::get_if<DownloadClicked>(&event)) return !download->directDownload;
  // Thumbnail clicks and the request to open settings are not listed and so count as non-terminal.
  // A new event type also gives false until it is added here.
  return std::holds_alternative<PlayFileClicked>(event) || std::holds_alternative<OpenSavedFolderClicked>(event) ||
         std::holds_alternative<OpenInAppClicked>(event) || std::holds_alternative<PopupDismissed>(event) ||
         std::holds_alternative<MenuOpenAppRequested>(event) || std::holds_alternative<SnoozeSelected>(event);
}

std::optional<QVariantMap> parseFloatingWindowLaunchArgs(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  // With exceptions turned off, the parser returns a discarded value for malformed text, which the
  // next check turns into none. An array such as "[1]" parses but is refused there too.
  const Json json = Json::parse(text.toStdString(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return jsonToVariant(json).toMap();
}

QVariantMap rectToWire(const QRectF& rect) {
  // For QRectF, right() is left plus width, so the subtraction gives the true width: left 10 and
  // right 30 send 20. The integer QRect would come out one short. All four values travel as
  // doubles.
  return {{QStringLiteral("left"), rect.left()},
          {QStringLiteral("top"), rect.top()},
          {QStringLiteral("width"), rect.right() - rect.left()},
          {QStringLiteral("height"), rect.bottom() - rect.top()}};
}

}  // namespace app::capture
