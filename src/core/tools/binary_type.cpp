/*
 * Answers lookups of names, size floors, Debian packages and location names from fixed switches
 * over the enums. The switches list their cases without a default, and the return after each one
 * serves just values outside the enum. Reading a stored name back runs the forward lookup over the
 * shared type list, so both directions stay in step.
 */
#include "core/tools/binary_type.h"

namespace app::core {

// Built on first use and alive until the program ends, so callers may keep the reference. A type
// left out of this list could not be found again by its name or identifier.
const QList<BinaryType>& allBinaryTypes() {
  static const QList<BinaryType> types{BinaryType::ytDlp, BinaryType::ffmpeg, BinaryType::galleryDl, BinaryType::deno};
  return types;
}

QString binaryTypeName(BinaryType type) {
  switch (type) {
    case BinaryType::ytDlp: return QStringLiteral("ytDlp");
    case BinaryType::ffmpeg: return QStringLiteral("ffmpeg");
    case BinaryType::galleryDl: return QStringLiteral("galleryDl");
    case BinaryType::deno: return QStringLiteral("deno");
  }
  return {};
}

// The match is exact and case-sensitive: "galleryDl" is found, while "gallery-dl" and "FFmpeg"
// give nothing.
std::optional<BinaryType> binaryTypeFromName(const QString& name) {
  for (const BinaryType type : allBinaryTypes()) {
    if (binaryTypeName(type) == name) return type;
  }
  return std::nullopt;
}

// Shares its text with the program's file name, so changing that name would also change the
// identifiers in stored history records and skip marks.
QString binaryIdentifier(BinaryType type) { return binaryExecutableName(type); }

QString binaryDisplayName(BinaryType type) {
  switch (type) {
    case BinaryType::ytDlp: return QStringLiteral("yt-dlp");
    case BinaryType::ffmpeg: return QStringLiteral("FFmpeg");
    case BinaryType::galleryDl: return QStringLiteral("gallery-dl");
    case BinaryType::deno: return QStringLiteral("Deno");
  }
  return {};
}

QString binaryExecutableName(BinaryType type) {
  switch (type) {
    case BinaryType::ytDlp: return QStringLiteral("yt-dlp");
    case BinaryType::ffmpeg: return QStringLiteral("ffmpeg");
    case BinaryType::galleryDl: return QStringLiteral("gallery-dl");
    case BinaryType::deno: return QStringLiteral("deno");
  }
  return {};
}

qint64 binaryMinimumSize(BinaryType type) {
  switch (type) {
    case BinaryType::ytDlp: return 1'500'000;
    case BinaryType::ffmpeg: return 10'000'000;
    case BinaryType::galleryDl: return 5'000'000;
    case BinaryType::deno: return 80'000'000;
  }
  // With a floor of 0, no size is too small.
  return 0;
}

QString binaryDebianPackage(BinaryType type) {
  switch (type) {
    case BinaryType::ytDlp: return QStringLiteral("yt-dlp");
    case BinaryType::ffmpeg: return QStringLiteral("ffmpeg");
    case BinaryType::galleryDl: return QStringLiteral("gallery-dl");
    // Here the package name differs from the program name, so the two lookups cannot stand in for
    // each other.
    case BinaryType::deno: return QStringLiteral("nodejs");
  }
  return {};
}

bool isOptionalBinary(BinaryType type) { return type == BinaryType::galleryDl || type == BinaryType::deno; }

QString binaryLocationKindName(BinaryLocationKind kind) {
  switch (kind) {
    case BinaryLocationKind::managed: return QStringLiteral("managed");
    case BinaryLocationKind::bundled: return QStringLiteral("bundled");
    case BinaryLocationKind::legacyBundled: return QStringLiteral("legacyBundled");
    case BinaryLocationKind::system: return QStringLiteral("system");
  }
  return {};
}

// The older shipped copy is "legacy" here but "legacyBundled" in the location kinds, so the two
// sets of names are not interchangeable.
QString toolLocationName(ToolLocation location) {
  switch (location) {
    case ToolLocation::missing: return QStringLiteral("missing");
    case ToolLocation::bundled: return QStringLiteral("bundled");
    case ToolLocation::managed: return QStringLiteral("managed");
    case ToolLocation::legacy: return QStringLiteral("legacy");
    case ToolLocation::system: return QStringLiteral("system");
  }
  return {};
}

}  // namespace app::core
