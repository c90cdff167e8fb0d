#pragma once

// What a failed analysis's row may show as its title: a page title that only restates the link
// (its host, or a watch link's "host/watch?v=<id>") says nothing and is dropped.

#include <QtCore/QString>

#include <optional>

namespace app::home {

// The trimmed candidate, or none when it is empty or only restates `link`.
std::optional<QString> usableMetadataTitle(const std::optional<QString>& candidate, const QString& link);

}  // namespace app::home
