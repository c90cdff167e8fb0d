#include "features/browser/services/youtube_webview_snapshot_service.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"

#include <nlohmann/json.hpp>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

bool isValidVideoId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z_-]{11}$"));
  return pattern.match(id).hasMatch();
}

// Web views hand results back JSON-encoded: up to two layers of string encoding are taken off.
std::optional<std::string> decodedResult(const Json& result) {
  if (!result.is_string()) return std::nullopt;
  std::string text = result.get<std::string>();
  for (int layer = 0; layer < 2; ++layer) {
    // Only a JSON string can unwrap to text; anything else keeps this layer unparsed.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '"') break;
    Json inner = Json::parse(text, nullptr, false);
    if (inner.is_discarded() || !inner.is_string()) break;
    text = std::move(inner.get_ref<std::string&>());
  }
  if (text.empty()) return std::nullopt;
  return text;
}

bool nonEmptyList(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_array() && !found->empty();
}

bool nonEmptyText(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

bool hasPlayableStreamingData(const Json& streaming) {
  return nonEmptyList(streaming, "formats") || nonEmptyList(streaming, "adaptiveFormats") ||
         nonEmptyText(streaming, "hlsManifestUrl") || nonEmptyText(streaming, "dashManifestUrl");
}

}  // namespace

YouTubeWebViewSnapshotService::YouTubeWebViewSnapshotService(std::function<QDateTime()> clock, std::chrono::seconds freshness)
    : clock_(std::move(clock)), freshness_(freshness) {}

QDateTime YouTubeWebViewSnapshotService::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

QString YouTubeWebViewSnapshotService::captureScript() {
  static const QString script = [] {
    QFile file(QStringLiteral(":/browser/youtube_snapshot_capture.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }();
  return script;
}

std::optional<QString> YouTubeWebViewSnapshotService::videoIdFromUrl(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri || uri->scheme() != u"https") return std::nullopt;
  const QString host = uri->host().toLower();
  if (host != u"youtube.com" && !host.endsWith(QLatin1String(".youtube.com"))) return std::nullopt;
  QString path = uri->path();
  if (!path.startsWith(u'/')) return std::nullopt;
  const QStringList segments = path.mid(1).split(u'/');
  std::optional<QString> id;
  if (segments.size() == 1 && segments.first() == u"watch") {
    id = core::queryValue(core::SafeUriQuery(*uri).safeQueryParameters(), u"v");
  } else if (segments.size() >= 2 && (segments.first() == u"shorts" || segments.first() == u"live")) {
    id = segments.at(1);
  }
  if (!id || !isValidVideoId(*id)) return std::nullopt;
  return id;
}

namespace {

// Appends the compact JSON of `value` with every "</" written "<\/".
void appendScriptSafe(std::string& out, const Json& value) {
  const std::string text = value.dump();
  out.reserve(out.size() + text.size() + 64);
  std::size_t from = 0;
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", from)) {
    out.append(text, from, at - from);
    out.append("<\\/");
    from = at + 2;
  }
  out.append(text, from, std::string::npos);
}

}  // namespace

QString YouTubeWebViewSnapshotService::scriptSafeJson(const Json& value) {
  std::string out;
  appendScriptSafe(out, value);
  return QString::fromStdString(out);
}

bool YouTubeWebViewSnapshotService::recordJavaScriptResult(const Json& result) {
  const std::optional<std::string> text = decodedResult(result);
  if (!text || qsizetype(text->size()) > kMaxResultBytes) return false;
  const Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto version = value.find("version");
  if (version == value.end() || !version->is_number() || version->get<double>() != 1.0) return false;
  const auto idMember = value.find("videoId");
  if (idMember == value.end() || !idMember->is_string()) return false;
  const QString videoId = QString::fromStdString(idMember->get<std::string>());
  if (!isValidVideoId(videoId)) return false;
  const auto page = value.find("pageUrl");
  if (page == value.end() || !page->is_string() || videoIdFromUrl(QString::fromStdString(page->get<std::string>())) != videoId) {
    return false;
  }
  const auto player = value.find("playerResponse");
  if (player == value.end() || !player->is_object()) return false;
  const auto details = player->find("videoDetails");
  if (details == player->end() || !details->is_object()) return false;
  const auto detailsId = details->find("videoId");
  if (detailsId == details->end() || !detailsId->is_string() || QString::fromStdString(detailsId->get<std::string>()) != videoId) {
    return false;
  }
  const auto streaming = player->find("streamingData");
  if (streaming == player->end() || !streaming->is_object() || !hasPlayableStreamingData(*streaming)) return false;
  const auto config = value.find("ytcfg");
  if (config == value.end() || !config->is_object()) return false;
  const auto initial = value.find("initialData");
  if (initial != value.end() && !initial->is_null() && !initial->is_object()) return false;

  std::string synthetic =
      "<!doctype html><html><head><script>var ytcfg={data_:{},set:function(o){Object.assign(this.data_,o)},"
      "get:function(k){return this.data_[k]}};ytcfg.set(";
  appendScriptSafe(synthetic, *config);
  synthetic += ");";
  if (initial != value.end() && initial->is_object() && !initial->empty()) {
    synthetic += "var ytInitialData=";
    appendScriptSafe(synthetic, *initial);
    synthetic += ';';
  }
  synthetic += "</script></head><body><script>var ytInitialPlayerResponse=";
  appendScriptSafe(synthetic, *player);
  synthetic += ";</script></body></html>";
  const QString html = QString::fromStdString(synthetic);

  snapshots_.removeIf([&](const YouTubeWebViewSnapshot& snapshot) { return snapshot.videoId == videoId; });
  snapshots_.append(YouTubeWebViewSnapshot{videoId, html, now()});
  while (snapshots_.size() > kMaxSnapshots) snapshots_.removeFirst();
  return true;
}

std::optional<YouTubeWebViewSnapshot> YouTubeWebViewSnapshotService::forUrl(const QString& url) {
  const std::optional<QString> id = videoIdFromUrl(url);
  if (!id) return std::nullopt;
  for (qsizetype n = 0; n < snapshots_.size(); ++n) {
    if (snapshots_.at(n).videoId != *id) continue;
    if (snapshots_.at(n).capturedAt.secsTo(now()) <= freshness_.count()) return snapshots_.at(n);
    snapshots_.removeAt(n);
    return std::nullopt;
  }
  return std::nullopt;
}

bool YouTubeWebViewSnapshotService::capturedWithin(const QString& url) {
  const std::optional<YouTubeWebViewSnapshot> snapshot = forUrl(url);
  return snapshot && snapshot->capturedAt.msecsTo(now()) < std::chrono::milliseconds(kRecentCapture).count();
}

}  // namespace app::browser
