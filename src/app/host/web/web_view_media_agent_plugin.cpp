#include "app/host/web/web_view_media_agent_plugin.h"

#include "app/host/web/web_view_registry.h"

#include <QCoro/QCoroTask>
#include <QtCore/QStringList>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineWidgets/QWebEngineView>

#include <cmath>
#include <limits>
#include <optional>

namespace app::host::web {

static_assert(kMediaAgentWorldId == QWebEngineScript::ApplicationWorld);
static_assert(kMediaAgentWorldId != QWebEngineScript::MainWorld);

namespace {

struct MediaAgentRequest {
  qint64 identifier = 0;
  QStringList sources;
};

// A number of the codec as a signed 64-bit integer, a fraction cut toward zero; nothing for any
// other kind of value, and for a number no such integer can hold.
std::optional<qint64> identifierFrom(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
      return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong number = value.toULongLong();
      if (number > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return static_cast<qint64>(number);
    }
    case QMetaType::Float:
    case QMetaType::Double: {
      const double number = std::trunc(value.toDouble());
      // 2^63 itself is out of range; every double below it converts exactly.
      if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<qint64>(number);
    }
    default:
      return std::nullopt;
  }
}

std::optional<QStringList> sourcesFrom(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) return value.toStringList();
  if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList sources;
  for (const QVariant& item : value.toList()) {
    if (item.typeId() != QMetaType::QString) return std::nullopt;
    sources.append(item.toString());
  }
  return sources;
}

std::optional<MediaAgentRequest> mediaAgentRequestFrom(const QVariant& arguments) {
  if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = arguments.toMap();
  if (map.isEmpty()) return std::nullopt;
  const std::optional<qint64> identifier = identifierFrom(map.value(QStringLiteral("webViewIdentifier")));
  const std::optional<QStringList> sources = sourcesFrom(map.value(QStringLiteral("sources")));
  if (!identifier || !sources) return std::nullopt;
  if (sources->isEmpty() || sources->size() > WebViewMediaAgentPlugin::kMaxSources) return std::nullopt;
  qint64 bytes = 0;
  for (const QString& source : *sources) bytes += QStringView(source).toUtf8().size();
  if (bytes > WebViewMediaAgentPlugin::kMaxSourceBytes) return std::nullopt;
  return MediaAgentRequest{*identifier, *sources};
}

}  // namespace

WebViewMediaAgentPlugin::WebViewMediaAgentPlugin(const WebViewRegistry* registry) : registry_(registry) {}

WebViewMediaAgentPlugin::~WebViewMediaAgentPlugin() = default;

QCoro::Task<desktop::MethodReply> WebViewMediaAgentPlugin::handleMethodCall(QString method, QVariant arguments) {
  if (method == u"attach") co_return attach(arguments);
  co_return desktop::MethodReply::notImplemented();
}

desktop::MethodReply WebViewMediaAgentPlugin::attach(const QVariant& arguments) {
  const std::optional<MediaAgentRequest> request = mediaAgentRequestFrom(arguments);
  if (!request) return desktop::MethodReply::error(desktop::kInvalidArgs.toString(), QStringLiteral("Invalid media agent"));
  if (attachedIdentifiers_.contains(request->identifier)) return desktop::MethodReply::success(false);
  if (registry_ == nullptr) {
    return desktop::MethodReply::error(QStringLiteral("WEBVIEW_REGISTRY_UNAVAILABLE"),
                               QStringLiteral("The UI engine's plugin registry is unavailable"));
  }
  QWebEngineView* view = registry_->find(request->identifier);
  if (view == nullptr) {
    return desktop::MethodReply::error(QStringLiteral("WEBVIEW_NOT_FOUND"), QStringLiteral("WKWebView is unavailable"));
  }
  QWebEngineScriptCollection& scripts = view->page()->scripts();
  for (qsizetype index = 0; index < request->sources.size(); ++index) {
    QWebEngineScript script;
    script.setName(QStringLiteral("media-agent-%1").arg(index));
    script.setSourceCode(request->sources.at(index));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setWorldId(kMediaAgentWorldId);
    scripts.insert(script);
  }
  attachedIdentifiers_.insert(request->identifier);
  return desktop::MethodReply::success(true);
}

}  // namespace app::host::web
