/*
 * Reads the library screens' preferences from the store into one value and writes them back one
 * setting at a time. Reading never reports an error: a failed read is treated like an absent value
 * and replaced by a default. Writing does no range checks, so the limits on the pane widths hold
 * only for values that went through the reader. When core::isToolkitTestRuntime() is true, the
 * save functions answer true without touching the store.
 */
#include "features/library/domain/library_explorer_preferences.h"

#include "core/constants/feature_flags.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <array>
#include <cmath>

namespace app::library {

namespace {

// These texts are what gets stored, so renaming one makes values saved under the old text read as
// modifiedNewest. The first entry is also the name given for a sort missing from the table.
constexpr std::array<std::pair<LibrarySort, const char*>, 3> kSortNames{{
    {LibrarySort::modifiedNewest, "modifiedNewest"},
    {LibrarySort::nameAscending, "nameAscending"},
    {LibrarySort::sizeLargest, "sizeLargest"},
}};

// A stored number of either kind; anything else (a text, NaN, infinity) is the default.
double readWidth(const preferences::PreferenceStore& store, const char* key, double fallback, double low, double high) {
  const auto raw = store.get(QString::fromLatin1(key));
  if (!raw || !raw->is_number()) return fallback;
  const double value = raw->get<double>();
  // Needed before the clamp: std::clamp would hand NaN back unchanged and turn an infinity into
  // one of the limits.
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

// A value of the expected type, else nothing.
template <typename T>
std::optional<T> present(const core::Result<std::optional<T>>& read) {
  // A failed read and a successful read of nothing become the same empty answer, so callers need
  // only one default.
  return read.isSuccess() ? read.dataOrThrow() : std::nullopt;
}

}  // namespace

QString librarySortName(LibrarySort sort) {
  for (const auto& [value, name] : kSortNames) {
    if (value == sort) return QString::fromLatin1(name);
  }
  return QString::fromLatin1(kSortNames[0].second);
}

LibrarySort librarySortFromName(const QString& name) {
  for (const auto& [value, text] : kSortNames) {
    if (name == QLatin1String(text)) return value;
  }
  return LibrarySort::modifiedNewest;
}

LibraryExplorerPreferences readLibraryExplorerPreferences(const preferences::PreferenceStore& store) {
  LibraryExplorerPreferences preferences;
  if (const auto sort = present(store.getString(QString::fromLatin1(kLibrarySortKey)))) {
    preferences.sort = librarySortFromName(*sort);
  }
  preferences.gridView = present(store.getBool(QString::fromLatin1(kLibraryGridViewKey))).value_or(false);
  // The numbers are default, lowest and highest: a stored 500 reads as 420, a stored 100 as 220,
  // and no number as 280.
  preferences.treeWidth = readWidth(store, kLibraryTreeWidthKey, 280, 220, 420);
  preferences.inspectorWidth = readWidth(store, kLibraryInspectorWidthKey, 320, 280, 480);
  preferences.lastCollectionId = present(store.getString(QString::fromLatin1(kLibraryLastCollectionKey)));
  return preferences;
}

namespace {
// Under the test harness the screens' writes leave the store alone.
QCoro::Task<bool> nothingWritten() { co_return true; }
}  // namespace

// Not a coroutine: it passes on the store's own task, so the store call is made before this
// returns.
QCoro::Task<bool> saveLibrarySort(preferences::PreferenceStore& store, LibrarySort sort) {
  if (core::isToolkitTestRuntime()) return nothingWritten();
  return store.setString(QString::fromLatin1(kLibrarySortKey), librarySortName(sort));
}

QCoro::Task<bool> saveLibraryViewMode(preferences::PreferenceStore& store, bool gridView) {
  if (core::isToolkitTestRuntime()) return nothingWritten();
  return store.setBool(QString::fromLatin1(kLibraryGridViewKey), gridView);
}

// A coroutine, because the second write waits for the first. It keeps only a reference to the
// store, which must outlive the task. The answer returned is that of the inspector width's write.
QCoro::Task<bool> saveLibraryPaneWidths(preferences::PreferenceStore& store, double treeWidth, double inspectorWidth) {
  if (core::isToolkitTestRuntime()) co_return true;
  co_await store.setDouble(QString::fromLatin1(kLibraryTreeWidthKey), treeWidth);
  co_return co_await store.setDouble(QString::fromLatin1(kLibraryInspectorWidthKey), inspectorWidth);
}

QCoro::Task<bool> saveLibraryLastCollection(preferences::PreferenceStore& store, QString collectionId) {
  if (core::isToolkitTestRuntime()) return nothingWritten();
  return store.setString(QString::fromLatin1(kLibraryLastCollectionKey), std::move(collectionId));
}

bool readPlaylistOrganizationSuggestions(const preferences::PreferenceStore& store) {
  return present(store.getBool(QString::fromLatin1(kPlaylistOrganizationSuggestionsKey))).value_or(true);
}

std::optional<QString> readDownloadCollectionDestination(const preferences::PreferenceStore& store) {
  auto value = present(store.getString(QString::fromLatin1(kDownloadCollectionDestinationKey)));
  // Blankness is judged on the trimmed text, but a value that is not blank is returned untrimmed.
  if (value && value->trimmed().isEmpty()) return std::nullopt;
  return value;
}

}  // namespace app::library
