#include "features/browser/domain/entities/browser_header_lists.h"

namespace app::browser {

void overlayHeaders(BrowserHeaderList& into, const BrowserHeaderList& from) {
  for (const auto& [name, value] : from) {
    bool replaced = false;
    for (auto& entry : into) {
      if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
        entry.second = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) into.append({name, value});
  }
}

std::optional<QString> headerValue(const BrowserHeaderList& headers, const QString& name) {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace app::browser
