#pragma once

#include <QtCore/QString>

#include <optional>

namespace app::core {

// The one strict check every stored, applied or passed-on proxy goes through: scheme http, https
// or socks5; a host with an explicit port 1-65535; nothing after the authority but an optional
// "/"; at most one "@", with a non-empty user name and valid escapes in the user information.
// Answers the trimmed text exactly as entered, or null.
std::optional<QString> normalizeProxyUrl(const QString& text);

// The proxy with its password (or, without ":", its whole user information) replaced by "••••",
// for every place that shows or logs a proxy. Any other text comes back unchanged.
QString maskProxyCredentials(const QString& url);

}  // namespace app::core
