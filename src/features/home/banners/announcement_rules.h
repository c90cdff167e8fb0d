#pragma once

// How an announcement is shown: its severity by type and the one web link the banner opens.

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace app::home {

enum class AnnouncementSeverity { critical, warning, info };

// "critical" and "warning" exactly as written; every other type is information.
AnnouncementSeverity announcementSeverity(const QString& type);

// The first "https://" link of the text without sentence punctuation after it, when it parses
// with a host. Plain http and other schemes are never offered.
std::optional<QUrl> announcementLink(const QString& text);

}  // namespace app::home
