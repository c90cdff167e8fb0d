/*
 * Turns the browse enums into text and implements the small value types in which pages, selections
 * and failures are handed around. name() gives the bare enumerator and toString() puts the type
 * name in front of it, with one overload of each per enum. The with... methods copy an object and
 * change one part, so a holder of the original sees no change. Selected entries are built from
 * browse entries and told apart by a key of platform and id, whose hash is defined here so that it
 * can be used in QHash and QSet.
 */
#include "features/browse/public/domain/source_browse_contract.h"

#include "core/errors/result.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <memory>
#include <utility>

namespace app::browse {

// The switch has no default label, so a compiler that warns about enum switches can point out an
// enumerator added without a string. The return after it covers a value outside the enum, such as
// one from a bad cast, and gives a null QString. The other name() overloads follow the same
// pattern.
QString name(SourceInputKind value) {
  switch (value) {
    case SourceInputKind::empty: return QStringLiteral("empty");
    case SourceInputKind::multipleUrls: return QStringLiteral("multipleUrls");
    case SourceInputKind::search: return QStringLiteral("search");
    case SourceInputKind::channel: return QStringLiteral("channel");
    case SourceInputKind::collection: return QStringLiteral("collection");
    case SourceInputKind::singleMedia: return QStringLiteral("singleMedia");
    case SourceInputKind::unsupported: return QStringLiteral("unsupported");
  }
  return {};
}

// The search kind gives "SourceInputKind.search". A value that name() does not know leaves just
// the prefix with its dot, not an empty string.
QString toString(SourceInputKind value) { return QStringLiteral("SourceInputKind.") + name(value); }

QString name(SourceKind value) {
  switch (value) {
    case SourceKind::unknown: return QStringLiteral("unknown");
    case SourceKind::singleMedia: return QStringLiteral("singleMedia");
    case SourceKind::fixedCollection: return QStringLiteral("fixedCollection");
    case SourceKind::invocationSnapshot: return QStringLiteral("invocationSnapshot");
    case SourceKind::channel: return QStringLiteral("channel");
    case SourceKind::author: return QStringLiteral("author");
    case SourceKind::search: return QStringLiteral("search");
  }
  return {};
}

QString toString(SourceKind value) { return QStringLiteral("SourceKind.") + name(value); }

QString name(SourceStability value) {
  switch (value) {
    case SourceStability::fixed: return QStringLiteral("fixed");
    case SourceStability::dynamic: return QStringLiteral("dynamic");
    case SourceStability::invocationSnapshot: return QStringLiteral("invocationSnapshot");
  }
  return {};
}

QString toString(SourceStability value) { return QStringLiteral("SourceStability.") + name(value); }

// An enumerator added after unknownTotal needs more than a string here:
// SourceCapabilities::values() stops at unknownTotal and would leave it out.
QString name(SourceCapability value) {
  switch (value) {
    case SourceCapability::page: return QStringLiteral("page");
    case SourceCapability::select: return QStringLiteral("select");
    case SourceCapability::openChild: return QStringLiteral("openChild");
    case SourceCapability::downloadEntire: return QStringLiteral("downloadEntire");
    case SourceCapability::directDownload: return QStringLiteral("directDownload");
    case SourceCapability::watchLive: return QStringLiteral("watchLive");
    case SourceCapability::authenticationRecovery: return QStringLiteral("authenticationRecovery");
    case SourceCapability::unknownTotal: return QStringLiteral("unknownTotal");
  }
  return {};
}

QString toString(SourceCapability value) { return QStringLiteral("SourceCapability.") + name(value); }

QString name(SourceInputScope value) {
  switch (value) {
    case SourceInputScope::defaultScope: return QStringLiteral("defaultScope");
    case SourceInputScope::videos: return QStringLiteral("videos");
    case SourceInputScope::shorts: return QStringLiteral("shorts");
    case SourceInputScope::streams: return QStringLiteral("streams");
    case SourceInputScope::playlists: return QStringLiteral("playlists");
    case SourceInputScope::liveAlias: return QStringLiteral("liveAlias");
  }
  return {};
}

QString toString(SourceInputScope value) { return QStringLiteral("SourceInputScope.") + name(value); }

QString name(SourceEntryKind value) {
  switch (value) {
    case SourceEntryKind::media: return QStringLiteral("media");
    case SourceEntryKind::collection: return QStringLiteral("collection");
    case SourceEntryKind::publisher: return QStringLiteral("publisher");
    case SourceEntryKind::unavailable: return QStringLiteral("unavailable");
  }
  return {};
}

QString toString(SourceEntryKind value) { return QStringLiteral("SourceEntryKind.") + name(value); }

// unknown is a state of its own with its own string, distinct from the null string returned for a
// value outside the enum.
QString name(SourceEntryAvailability value) {
  switch (value) {
    case SourceEntryAvailability::available: return QStringLiteral("available");
    case SourceEntryAvailability::unavailable: return QStringLiteral("unavailable");
    case SourceEntryAvailability::unknown: return QStringLiteral("unknown");
  }
  return {};
}

QString toString(SourceEntryAvailability value) { return QStringLiteral("SourceEntryAvailability.") + name(value); }

QString name(SourceBrowseFailureKind value) {
  switch (value) {
    case SourceBrowseFailureKind::authenticationRequired: return QStringLiteral("authenticationRequired");
    case SourceBrowseFailureKind::sourceUnavailable: return QStringLiteral("sourceUnavailable");
  }
  return {};
}

QString toString(SourceBrowseFailureKind value) { return QStringLiteral("SourceBrowseFailureKind.") + name(value); }

QString name(SourceBrowseFailureScope value) {
  switch (value) {
    case SourceBrowseFailureScope::initial: return QStringLiteral("initial");
    case SourceBrowseFailureScope::page: return QStringLiteral("page");
    case SourceBrowseFailureScope::tab: return QStringLiteral("tab");
  }
  return {};
}

QString toString(SourceBrowseFailureScope value) { return QStringLiteral("SourceBrowseFailureScope.") + name(value); }

QString name(PlaylistAnchorReconciliation value) {
  switch (value) {
    case PlaylistAnchorReconciliation::unanchored: return QStringLiteral("unanchored");
    case PlaylistAnchorReconciliation::trustedIndex: return QStringLiteral("trustedIndex");
    case PlaylistAnchorReconciliation::pinnedAnchorRequired: return QStringLiteral("pinnedAnchorRequired");
  }
  return {};
}

QString toString(PlaylistAnchorReconciliation value) { return QStringLiteral("PlaylistAnchorReconciliation.") + name(value); }

QString name(SourcePageSelectionState value) {
  switch (value) {
    case SourcePageSelectionState::none: return QStringLiteral("none");
    case SourcePageSelectionState::partial: return QStringLiteral("partial");
    case SourcePageSelectionState::all: return QStringLiteral("all");
  }
  return {};
}

QString toString(SourcePageSelectionState value) { return QStringLiteral("SourcePageSelectionState.") + name(value); }

QString name(SourceBrowseSessionStatus value) {
  switch (value) {
    case SourceBrowseSessionStatus::idle: return QStringLiteral("idle");
    case SourceBrowseSessionStatus::loadingInitial: return QStringLiteral("loadingInitial");
    case SourceBrowseSessionStatus::loadingPage: return QStringLiteral("loadingPage");
    case SourceBrowseSessionStatus::ready: return QStringLiteral("ready");
    case SourceBrowseSessionStatus::failed: return QStringLiteral("failed");
    case SourceBrowseSessionStatus::anchorFallbackRequired: return QStringLiteral("anchorFallbackRequired");
    case SourceBrowseSessionStatus::unsupported: return QStringLiteral("unsupported");
  }
  return {};
}

QString toString(SourceBrowseSessionStatus value) { return QStringLiteral("SourceBrowseSessionStatus.") + name(value); }

QString name(SourceProbeState value) {
  switch (value) {
    case SourceProbeState::resolved: return QStringLiteral("resolved");
    case SourceProbeState::failed: return QStringLiteral("failed");
    case SourceProbeState::anchorFallbackRequired: return QStringLiteral("anchorFallbackRequired");
    case SourceProbeState::unsupported: return QStringLiteral("unsupported");
    case SourceProbeState::stale: return QStringLiteral("stale");
  }
  return {};
}

QString toString(SourceProbeState value) { return QStringLiteral("SourceProbeState.") + name(value); }

QString name(SourcePickerSurface value) {
  switch (value) {
    case SourcePickerSurface::search: return QStringLiteral("search");
    case SourcePickerSurface::channel: return QStringLiteral("channel");
    case SourcePickerSurface::author: return QStringLiteral("author");
  }
  return {};
}

QString toString(SourcePickerSurface value) { return QStringLiteral("SourcePickerSurface.") + name(value); }

QString name(SourcePickerMode value) {
  switch (value) {
    case SourcePickerMode::download: return QStringLiteral("download");
    case SourcePickerMode::batchDraft: return QStringLiteral("batchDraft");
  }
  return {};
}

QString toString(SourcePickerMode value) { return QStringLiteral("SourcePickerMode.") + name(value); }

SourceCapabilities::SourceCapabilities(std::initializer_list<SourceCapability> values) {
  for (const SourceCapability value : values) insert(value);
}

// Tests each number from 0 up to unknownTotal with contains(), so the list comes out in enumerator
// order, whatever order the capabilities were inserted in. This relies on the enumerators being
// numbered from 0 without gaps and on unknownTotal having the highest number.
QList<SourceCapability> SourceCapabilities::values() const {
  QList<SourceCapability> out;
  for (unsigned i = 0; i <= static_cast<unsigned>(SourceCapability::unknownTotal); ++i) {
    const auto value = static_cast<SourceCapability>(i);
    if (contains(value)) out.append(value);
  }
  return out;
}

// Only the scope differs in the copy, so the same input can be tried under another tab while the
// first hint stays as it was.
SourceInputHint SourceInputHint::withScope(SourceInputScope scope) const {
  SourceInputHint copy = *this;
  copy.scopeOverride = scope;
  return copy;
}

// The page number and next cursor are kept, so a page with filtered entries still leads on to the
// same next page.
SourcePage SourcePage::withEntries(QList<SourceBrowseEntry> replaced) const {
  SourcePage copy = *this;
  copy.entries = std::move(replaced);
  return copy;
}

// The anchor data and raw input stay with the result. The session uses this to put a cached page
// into the result of the current tab.
SourceBrowseResult SourceBrowseResult::withPage(SourcePage replaced) const {
  SourceBrowseResult copy = *this;
  copy.page = std::move(replaced);
  return copy;
}

// The platform's hash becomes the seed for the id's hash, so the same id on two platforms is
// hashed from different input. QHash and QSet find this function through the key's namespace, so
// it has to stay in that namespace. The :: is needed because this overload hides the global ones
// from plain lookup. Only fields that count in the key's equality may be mixed in, or equal keys
// could hash apart.
std::size_t qHash(const SourceSelectionKey& key, std::size_t seed) noexcept {
  return ::qHash(key.id, ::qHash(static_cast<int>(key.platform), seed));
}

// Copies what a later download or list needs out of the entry, so the selection does not depend on
// the page it came from still being cached.
SourceSelectedEntry SourceSelectedEntry::fromEntry(const SourceBrowseEntry& entry, SourceInputScope scope) {
  SourceSelectedEntry selected;
  selected.key = SourceSelectionKey::of(entry);
  selected.rawUrl = entry.rawUrl;
  selected.canonicalUrl = entry.canonicalUrl;
  selected.title = entry.title;
  selected.thumbnail = entry.thumbnail;
  // Without a publisher the author keeps its default value.
  if (entry.publisher) selected.author = entry.publisher->name;
  selected.index = entry.index;
  selected.liveStatus = entry.liveStatus;
  selected.releaseTimestamp = entry.releaseTimestamp;
  selected.availability = entry.availabilityTag;
  // Set without looking at the entry, so a selection made here always claims a stable identity.
  selected.hasStableMediaIdentity = true;
  selected.scope = scope;
  return selected;
}

// Keeps the first entry for each key and the order of the input. For A, B, A the result is A, B,
// and whatever differs in the second A, such as its title or scope, is dropped.
SourceExplicitSelection::SourceExplicitSelection(const QList<SourceSelectedEntry>& entries) {
  QSet<SourceSelectionKey> seen;
  seen.reserve(entries.size());
  for (const SourceSelectedEntry& entry : entries) {
    if (seen.contains(entry.key)) continue;
    seen.insert(entry.key);
    entries_.append(entry);
  }
}

SourceBrowseException::SourceBrowseException(SourceBrowseFailureKind kind, QString message)
    : kind_(kind), message_(std::move(message)) {
  // Runs in the body, after both members are set. A virtual call in a constructor resolves to this
  // class's own toString(), even while a derived object is being built.
  setWhat(toString());
}

QString SourceBrowseException::typeName() const { return QStringLiteral("SourceBrowseException"); }

// Holds neither the kind nor the message, so text made from it cannot tell two failures apart; use
// the fields for that.
QString SourceBrowseException::toString() const { return QStringLiteral("Instance of 'SourceBrowseException'"); }

// The pointer form of dynamic_cast gives null for another exception type, so comparing unlike
// exceptions returns false instead of throwing.
bool SourceBrowseException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const SourceBrowseException*>(&other);
  return that != nullptr && that->kind_ == kind_ && that->message_ == message_;
}

// Uses the same two fields as equals(), with the kind as seed, so equal exceptions get equal
// hashes.
std::size_t SourceBrowseException::hash() const { return ::qHash(message_, static_cast<std::size_t>(kind_)); }

// Copies the object as its concrete type, which therefore survives behind the base pointer. A
// class derived from this one would need its own override, or the copy would be cut down to
// SourceBrowseException.
core::ExceptionPtr SourceBrowseException::clone() const { return std::make_shared<const SourceBrowseException>(*this); }

// Defaulted here and not in the class body, so the destructor is compiled with this file.
SourceBrowseAdapter::~SourceBrowseAdapter() = default;

}  // namespace app::browse
