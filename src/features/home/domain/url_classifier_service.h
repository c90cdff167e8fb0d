#pragma once

// What a piece of raw input is before anything is downloaded: nothing, a list of links, one item,
// a playlist, a channel or profile, search words, or a link no adapter knows. The home screen,
// its header, the capture window and the source prober all ask the same question, so the answer
// lives here, pure: no state, no input-output, nothing thrown.

#include "core/platform/video_platform.h"

#include <QtCore/QString>

#include <optional>

namespace app::home {

// The coarse answer the home screen and its header branch on. Never stored or sent.
enum class SmartInputType {
  empty,
  multipleUrls,
  channel,
  playlist,
  singleVideo,
  unsupportedUrl,
  searchKeyword,
};

// "singleVideo".
QString name(SmartInputType type);
// "SmartInputType.singleVideo".
QString toString(SmartInputType type);

// What the input is, as source browsing sees it.
enum class SourceInputKind { empty, multipleUrls, singleMedia, collection, search, channel, unsupported };

// What kind of source an adapter would open for it.
enum class SourceKind { unknown, author, channel, search, fixedCollection, singleMedia };

// The tab of a channel the link points at; `liveAlias` is the channel's live stream.
enum class SourceInputScope { defaultScope, videos, shorts, streams, playlists, liveAlias };

QString name(SourceInputKind kind);
QString name(SourceKind kind);
QString name(SourceInputScope scope);

// The item a playlist link was opened on, so a collection can start there.
struct SourceAnchor {
  QString itemId;
  // 1-based; none when the link gave no usable position.
  std::optional<int> index;

  bool operator==(const SourceAnchor&) const = default;
};

struct SourceInputHint {
  // The single link for one-link answers, otherwise the whole normalized input.
  QString rawInput;
  SourceInputKind inputKind = SourceInputKind::empty;
  SourceKind sourceKind = SourceKind::unknown;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  SourceInputScope scopeOverride = SourceInputScope::defaultScope;
  std::optional<SourceAnchor> anchor;
  std::optional<QString> searchQuery;
  // Whether a source adapter may try the input at all.
  bool isProbeable = false;

  bool operator==(const SourceInputHint&) const = default;
};

class UrlClassifierService final {
 public:
  using PlatformDetection = core::VideoPlatform (*)(const QString& url);

  // Detection by the platform detector's host rules.
  UrlClassifierService();
  explicit UrlClassifierService(PlatformDetection detectPlatform) : detectPlatform_(detectPlatform) {}

  // The instance every caller uses.
  static const UrlClassifierService& instance();

  // Longer input is unsupported without being looked at: parsing it would stall the caller.
  static constexpr qsizetype kMaxClassifiedLength = 64 * 1024;

  // Never fails: a malformed link only leads to a weaker answer. Plain words are a search.
  SourceInputHint classifySource(const QString& input) const;
  SmartInputType classify(const QString& input) const;

  static SmartInputType smartTypeOf(SourceInputKind kind);

 private:
  PlatformDetection detectPlatform_;
};

// Shorthand for the shared instance.
inline SmartInputType classifyInput(const QString& input) { return UrlClassifierService::instance().classify(input); }

}  // namespace app::home
