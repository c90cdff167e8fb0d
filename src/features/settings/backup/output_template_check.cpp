/*
 * Decides whether a file name template may be used, answering with a short reason for the first
 * problem found. Checks on the whole text come first: blank, control characters, separators, "..",
 * a leading "~". Then a scan from left to right takes each "%" as an escaped percent sign or a
 * complete field, and matches the field's names and conversion against fixed tables. Because the
 * separator check covers the whole text, date formats and defaults inside fields cannot contain
 * one either.
 */
#include "features/settings/backup/output_template_check.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>

namespace app::settings {

namespace {

// Fields the engine fills from the video's own information.
const QSet<QString>& knownFields() {
  // Built on the first call and then shared. The initialisation of a local static is thread-safe,
  // so the check can run on a worker thread.
  static const QSet<QString> fields = [] {
    const QStringList names = QStringLiteral(
        "id title fulltitle alt_title ext description display_id uploader uploader_id uploader_url license creator "
        "timestamp upload_date release_timestamp release_date release_year modified_timestamp modified_date channel "
        "channel_id channel_url channel_follower_count location duration duration_string view_count "
        "concurrent_view_count like_count dislike_count repost_count average_rating comment_count age_limit "
        "live_status is_live was_live availability start_time end_time extractor extractor_key epoch autonumber "
        "video_autonumber n_entries playlist playlist_id playlist_title playlist_count playlist_index "
        "playlist_autonumber playlist_uploader playlist_uploader_id webpage_url_domain chapter chapter_number "
        "chapter_id series season season_number season_id episode episode_number episode_id track track_number "
        "track_id artist genre album album_type album_artist disc_number section_title section_number "
        "section_start section_end format format_id format_note width height resolution fps dynamic_range vcodec "
        "acodec abr vbr tbr asr audio_channels filesize filesize_approx language")
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(names.begin(), names.end());
  }();
  return fields;
}

// Inside "%(...)": fields separated by ",", then an optional date format after ">" and an
// optional default after "|".
const QRegularExpression& fieldPattern() {
  // The whole inside must match. "upload_date>%Y-%m-%d" captures "upload_date" as group 1, which
  // the caller splits at commas. A default after "|" may not contain "%".
  static const QRegularExpression pattern(
      QStringLiteral("^([a-z_][a-z0-9_]*(?:,[a-z_][a-z0-9_]*)*)(?:>([%A-Za-z0-9 _.:-]*))?(?:\\|([^%]*))?$"));
  return pattern;
}

// After the ")": flags, width, precision and the conversion.
const QRegularExpression& conversionPattern() {
  // Has no anchor of its own, since "^" would match only at the start of the template; the caller
  // anchors the match at its offset. "s" and "03d" both match.
  static const QRegularExpression pattern(QStringLiteral("[#0+ -]*\\d*(?:\\.\\d+)?[diouxXeEfFgGcrsaBjhlqDSU]"));
  return pattern;
}

}  // namespace

std::optional<QString> outputTemplateProblem(const QString& outputTemplate) {
  if (outputTemplate.trimmed().isEmpty()) return QStringLiteral("empty");
  for (const QChar c : outputTemplate) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return QStringLiteral("control character");
    if (c == QLatin1Char('/') || c == QLatin1Char('\\')) return QStringLiteral("path separator");
  }
  // Refused anywhere, so "a..b" fails as well.
  if (outputTemplate.contains(QLatin1String(".."))) return QStringLiteral("\"..\"");
  if (outputTemplate.startsWith(QLatin1Char('~'))) return QStringLiteral("home folder");
  qsizetype at = 0;
  while ((at = outputTemplate.indexOf(QLatin1Char('%'), at)) >= 0) {
    // Skips both characters of "%%"; otherwise the second one would be taken for the start of a
    // field.
    if (outputTemplate.mid(at + 1, 1) == QLatin1String("%")) {
      at += 2;
      continue;
    }
    // A "%" at the very end also lands here, because mid() past the end gives an empty text.
    if (outputTemplate.mid(at + 1, 1) != QLatin1String("(")) return QStringLiteral("\"%\" outside a field");
    // The first ")" ends the field, so a default text cannot contain one.
    const qsizetype close = outputTemplate.indexOf(QLatin1Char(')'), at + 2);
    if (close < 0) return QStringLiteral("unclosed field");
    const QRegularExpressionMatch field = fieldPattern().match(outputTemplate.mid(at + 2, close - at - 2));
    if (!field.hasMatch()) return QStringLiteral("unreadable field");
    for (const QString& name : field.captured(1).split(QLatin1Char(','))) {
      if (!knownFields().contains(name)) return QStringLiteral("unknown field \"%1\"").arg(name);
    }
    const QRegularExpressionMatch conversion = conversionPattern().match(
        outputTemplate, close + 1, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!conversion.hasMatch()) return QStringLiteral("field without a conversion");
    // Goes on after the conversion. In "%(id)s.%(ext)s" the first field ends at 6 and the next "%"
    // is found at 7.
    at = conversion.capturedEnd();
  }
  return std::nullopt;
}

}  // namespace app::settings
