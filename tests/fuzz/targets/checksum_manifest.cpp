// A release's SHA2-256SUMS text: a listed digest is 64 lower-case hex digits.
#include "core/tools/binary_sources.h"
#include "fuzz_support.h"

// Looks up three fixed asset names in one arbitrary text; a name that yields no digest is skipped,
// since absence is a valid answer.
APP_FUZZ_TARGET(checksum_manifest) {
  const QString text = app::fuzz::textOf(data, size);
  for (const QString& name : {QStringLiteral("yt-dlp_linux"), QStringLiteral("ffmpeg-master-latest-linux64-gpl.tar.xz"),
                              QStringLiteral("gallery-dl.bin")}) {
    const std::optional<QString> digest = app::core::parseChecksums(text, name);
    if (!digest) continue;
    APP_FUZZ_PROMISE(digest->size() == 64);
    // A 64-character digest containing 'A' to 'F' still fails here.
    for (const QChar c : *digest) APP_FUZZ_PROMISE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
  }
  return 0;
}
