#pragma once

// What a piece of raw input is before anything is downloaded: nothing, a list of links, one item,
// a playlist, a channel or profile, search words, or a link no adapter knows. The home screen,
// its header, the capture window and the source prober all ask the same question, so the answer
// lives here, pure: no state, no input-output, nothing thrown.

#include "core/platform/video_platform.h"
#include "features/browse/public/domain/source_browse_contract.h"

#include <QtCore/QString>

#include <optional>

namespace app::intake {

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

// The hint and its enumerations belong to source browsing; the classifier only builds them.
using browse::SourceAnchor;
using browse::SourceInputHint;
using browse::SourceInputKind;
using browse::SourceInputScope;
using browse::SourceKind;
using browse::name;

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

}  // namespace app::intake
