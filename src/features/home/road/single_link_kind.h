#pragma once

// What a link field text asks for, as far as the single-link road needs to know. A stand-in for the
// home screen's shared link classifier until that lands here; the road reads nothing beyond these
// kinds, so the swap is one include and one call.

#include <QtCore/QString>

namespace app::home {

enum class SingleLinkKind { empty, multipleUrls, channel, playlist, singleVideo, unsupportedUrl, searchKeyword };

// `link` is the normalised field text (Validators::normalizeDownloadableInput).
SingleLinkKind classifySingleLinkText(const QString& link);

}  // namespace app::home
