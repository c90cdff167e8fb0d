#pragma once

// The library screens' stored preferences: their keys, the clamps applied when they are read and
// the writes the screens make.

#include "features/library/public/domain/library_collection.h"

#include <QtCore/QString>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::library {

inline constexpr const char* kLibrarySortKey = "pelmor_library_sort_v1";
inline constexpr const char* kLibraryGridViewKey = "pelmor_library_grid_view_v1";
inline constexpr const char* kLibraryTreeWidthKey = "pelmor_library_tree_width_v1";
inline constexpr const char* kLibraryInspectorWidthKey = "pelmor_library_inspector_width_v1";
inline constexpr const char* kLibraryLastCollectionKey = "pelmor_library_last_collection_v1";
inline constexpr const char* kPlaylistOrganizationSuggestionsKey = "pelmor_playlist_organization_suggestions_v1";
inline constexpr const char* kDownloadCollectionDestinationKey = "pelmor_download_collection_destination_v1";

struct LibraryExplorerPreferences {
  bool gridView = false;
  LibrarySort sort = LibrarySort::modifiedNewest;
  double treeWidth = 280;
  double inspectorWidth = 320;
  std::optional<QString> lastCollectionId;

  bool operator==(const LibraryExplorerPreferences&) const = default;
};

QString librarySortName(LibrarySort sort);
// The first sort whose name is the text; modifiedNewest for any other text.
LibrarySort librarySortFromName(const QString& name);

// Absent, unreadable or mistyped values read as their defaults; widths are clamped to their ranges.
LibraryExplorerPreferences readLibraryExplorerPreferences(const preferences::PreferenceStore& store);

// The store's answer is passed on unchecked; the screens do not wait for it.
QCoro::Task<bool> saveLibrarySort(preferences::PreferenceStore& store, LibrarySort sort);
QCoro::Task<bool> saveLibraryViewMode(preferences::PreferenceStore& store, bool gridView);
// The tree width first, then, once the store answered, the inspector width.
QCoro::Task<bool> saveLibraryPaneWidths(preferences::PreferenceStore& store, double treeWidth, double inspectorWidth);
QCoro::Task<bool> saveLibraryLastCollection(preferences::PreferenceStore& store, QString collectionId);

// True when absent or unreadable.
bool readPlaylistOrganizationSuggestions(const preferences::PreferenceStore& store);
// None (the Library Root itself) when absent, blank or unreadable.
std::optional<QString> readDownloadCollectionDestination(const preferences::PreferenceStore& store);

}  // namespace app::library
