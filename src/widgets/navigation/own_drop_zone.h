#pragma once

// A widget that takes drags from other applications itself (a page's own file drop zone). The
// window-wide drop target, which otherwise takes every outside drag before any child sees it,
// leaves such a widget's drags to it; a drag it refuses still reaches the window's handler.

#include <QtCore/QObject>
#include <QtCore/QVariant>

namespace app::navigation {

inline constexpr char kOwnDropZoneProperty[] = "appOwnDropZone";

inline void markOwnDropZone(QObject& widget) { widget.setProperty(kOwnDropZoneProperty, true); }

inline bool isOwnDropZone(const QObject* widget) {
  return widget != nullptr && widget->property(kOwnDropZoneProperty).toBool();
}

}  // namespace app::navigation
