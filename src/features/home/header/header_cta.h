#pragma once

// What the header's download button says and does, decided from the field, the clipboard radar's
// text, the link that just failed with a browser fallback, the busy state and the brand. Pure, so
// every combination is tested without a window.

#include "features/home/header/header_glyphs.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {
enum class Brand;
}

namespace app::intake {
enum class SmartInputType;
}  // namespace app::intake

namespace app::home {

// The platform whose host the text mentions, by a plain substring test in a fixed order (the
// first match wins); none for an empty text or no match.
std::optional<QString> detectHeaderPlatform(const QString& text);

// The field is empty (after trimming) and the clipboard holds one video link or an unsupported
// link: the button pastes and downloads in one go.
bool shouldUsePasteAndDownloadCta(const std::optional<QString>& clipboardText, const QString& fieldText);

struct HeaderCtaInputs {
  QString fieldText;
  std::optional<QString> clipboardText;
  std::optional<QString> browserFallbackUrl;
  bool isBusy = false;
  std::optional<QString> busyLabel;
  core::Brand brand;

  bool operator==(const HeaderCtaInputs&) const = default;
};

struct HeaderCta {
  QString label;
  // A change of identity cross-fades the label: the busy text itself while busy, else
  // "pasteAndDownload" or the input class's name.
  QString identity;
  HeaderGlyph icon = HeaderGlyph::download;
  // Open in the browser instead of downloading.
  bool browserMode = false;
  bool busy = false;
  // The field, else the clipboard text, trimmed.
  QString effectiveInput;
  intake::SmartInputType inputClass;

  bool operator==(const HeaderCta&) const = default;
};

HeaderCta decideHeaderCta(const HeaderCtaInputs& inputs);

}  // namespace app::home
