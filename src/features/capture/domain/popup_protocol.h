#pragma once

// What the main window and the capture popup say to each other: the popup's launch arguments,
// the channel's name, the records it carries (the preview, the output summary, the results of the
// downloads the popup asked for) and the events the main side makes of the popup's calls. The
// channel carries the standard codec's values (maps with text keys, lists, texts, numbers, bools).

#include "core/errors/result.h"
#include "features/capture/domain/capture_preferences.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

#include <optional>
#include <variant>

namespace app::core {
class BrandConfig;
}

namespace app::downloads {
struct VideoPreview;
}

namespace app::capture {

// "<brand word>.floating_capture": each brand's popup talks on a channel of its own.
QString floatingCaptureChannel(const core::BrandConfig& brand);
// The channel of the build's brand.
QString floatingCaptureChannel();
inline constexpr char kFloatingCaptureWindowType[] = "floating_capture";
// The error codes of a call that finds no handler on the other side.
inline constexpr char kChannelUnregistered[] = "CHANNEL_UNREGISTERED";
inline constexpr char kChannelNotFound[] = "CHANNEL_NOT_FOUND";
// The longest operation id a result may carry.
inline constexpr int kMaxOperationIdLength = 128;

// The popup's languages; anything else is "en".
const QStringList& popupLanguages();
QString popupLocaleCode(const QString& languageCode);

// The preview record as the channel carries it.
QVariantMap previewToWire(const downloads::VideoPreview& preview);

// ---- output summary ----

enum class CaptureOutputKind { video, audio, ask };
QString name(CaptureOutputKind kind);

struct CaptureOutputLine {
  QString title;
  QString detail;
  CaptureOutputKind kind = CaptureOutputKind::video;

  bool operator==(const CaptureOutputLine&) const = default;
  QVariantMap toWire() const;
  static std::optional<CaptureOutputLine> fromWire(const QVariant& value);
};

struct CaptureOutputSummary {
  CaptureOutputLine fallback;
  // Platform name → line, in insertion order.
  QList<QPair<QString, CaptureOutputLine>> byPlatform;
  QString chooseLabel;

  bool operator==(const CaptureOutputSummary& other) const { return wireText() == other.wireText(); }
  QVariantMap toWire() const;
  // The wire form as JSON text, keys in their order: what equality compares.
  QString wireText() const;
  static std::optional<CaptureOutputSummary> fromWire(const QVariant& value);
  const CaptureOutputLine& lineFor(const QString& platformName) const;
  // Sets the platform's line; an existing key keeps its place.
  void setLine(const QString& platformName, CaptureOutputLine line);
};

// ---- action results ----

struct PopupActionStarted {
  QString filename;
  std::optional<QString> containerRecodeNotice;
  bool operator==(const PopupActionStarted&) const = default;
};
struct PopupActionCompleted {
  QString filename;
  QString savedPath;
  bool operator==(const PopupActionCompleted&) const = default;
};
struct PopupActionFailed {
  QString message;
  std::optional<QString> errorCode;
  bool operator==(const PopupActionFailed&) const = default;
};
struct PopupActionAuthRequired {
  bool operator==(const PopupActionAuthRequired&) const = default;
};

struct PopupActionResult {
  std::optional<QString> operationId;
  std::optional<QString> sourceUrl;
  std::variant<PopupActionStarted, PopupActionCompleted, PopupActionFailed, PopupActionAuthRequired> value;

  bool operator==(const PopupActionResult&) const = default;
  // "started", "completed", "failed" or "authRequired".
  QString type() const;
  // "type" first, then the identity, then the variant's fields; optional ones only when set.
  QVariantMap toJson() const;
  QString toJsonText() const;
  QVariantMap identityJson() const;
  // None for a map that breaks the rules; a failure for a present value of the wrong kind.
  static core::Result<std::optional<PopupActionResult>> fromJson(const QVariant& map);
};

// ---- events, popup to main window ----

struct DownloadClicked {
  QString url;
  std::optional<QString> operationId;
  std::optional<QString> presetKey;
  bool directDownload = true;
  bool operator==(const DownloadClicked&) const = default;
};
struct SnoozeSelected {
  SnoozeDuration duration = SnoozeDuration::thirtyMinutes;
  bool operator==(const SnoozeSelected&) const = default;
};
struct MenuOpenAppRequested {
  bool operator==(const MenuOpenAppRequested&) const = default;
};
struct MenuOpenSettingsRequested {
  bool operator==(const MenuOpenSettingsRequested&) const = default;
};
struct PopupDismissed {
  std::optional<QString> url;
  bool operator==(const PopupDismissed&) const = default;
};
struct ThumbnailClicked {
  QString url;
  bool operator==(const ThumbnailClicked&) const = default;
};
struct OpenInAppClicked {
  QString url;
  bool operator==(const OpenInAppClicked&) const = default;
};
struct OpenSavedFolderClicked {
  QString path;
  bool operator==(const OpenSavedFolderClicked&) const = default;
};
struct PlayFileClicked {
  QString path;
  bool operator==(const PlayFileClicked&) const = default;
};

using FloatingWindowEvent =
    std::variant<DownloadClicked, SnoozeSelected, MenuOpenAppRequested, MenuOpenSettingsRequested, PopupDismissed,
                 ThumbnailClicked, OpenInAppClicked, OpenSavedFolderClicked, PlayFileClicked>;

// None for a method outside the table or arguments it cannot take; a failure for a present value
// of the wrong kind.
core::Result<std::optional<FloatingWindowEvent>> parseFloatingWindowEvent(const QString& method,
                                                                            const QVariant& arguments);
bool isPopupAutoHiddenMethod(const QString& method);
// The events after which the popup has hidden itself.
bool isTerminalEvent(const FloatingWindowEvent& event);

// The decoded launch object; none for an empty text, no JSON, or JSON that is not an object.
std::optional<QVariantMap> parseFloatingWindowLaunchArgs(const QString& text);

// {"left", "top", "width", "height"}.
QVariantMap rectToWire(const QRectF& rect);

}  // namespace app::capture
