/*
 * Holds the fixed catalogue of studio tools and answers lookups on it by id, name, category and
 * file type. The enum value of an id is the index into both the name table and the tool table, so
 * the order of the three must agree. Names also form the translation keys, from which labels are
 * fetched on each call rather than stored. Suggestions for a file start from its extension and
 * filter the option list, which is itself derived from the tool table.
 */
#include "features/conversion/public/domain/studio_tools.h"

#include "core/l10n/localization_layer.h"

#include <algorithm>

namespace app::conversion {
namespace {

using controls::AppGlyph;
using enum StudioToolId;

// Indexed by the enum value, and searched in reverse by studioToolFromName. A name changed here
// also changes the translation keys built from it.
constexpr std::array<const char*, kStudioToolCount> kNames{
    "compress", "convert", "denoise", "volume", "desilence", "vocals", "music",  "trim",   "speed",
    "transform", "resize", "loop",    "merge",  "overlay",   "blur",   "frames", "tovideo", "subtitles"};

// studioTool() indexes this by enum value and does not compare the id in the row, so each row must
// stand at the position of its own id.
constexpr std::array<Tool, kStudioToolCount> kTools{{
    {compress, AppGlyph::compress, 0xFF3B82F6, false},
    {convert, AppGlyph::converter, 0xFF8B5CF6, true},
    {denoise, AppGlyph::graphicEq, 0xFF14B8A6, false},
    {volume, AppGlyph::volumeUp, 0xFF6366F1, false},
    {desilence, AppGlyph::motionPhotosPause, 0xFFEC4899, false},
    {vocals, AppGlyph::micOff, 0xFF0EA5E9, false},
    {music, AppGlyph::libraryMusic, 0xFF10B981, true},
    {trim, AppGlyph::contentCut, 0xFFF59E0B, false},
    {speed, AppGlyph::speed, 0xFFEF4444, false},
    {transform, AppGlyph::cropRotate, 0xFFF97316, false},
    {resize, AppGlyph::aspectRatio, 0xFF06B6D4, true},
    {loop, AppGlyph::repeat, 0xFFA855F7, false},
    {merge, AppGlyph::merge, 0xFF14B8A6, false},
    {overlay, AppGlyph::title, 0xFF3B82F6, false},
    {blur, AppGlyph::blurOn, 0xFFEC4899, false},
    {frames, AppGlyph::image, 0xFF22C55E, false},
    {tovideo, AppGlyph::movieFilter, 0xFF6366F1, false},
    {subtitles, AppGlyph::subtitles, 0xFFF59E0B, false},
}};

// Tools offered for audio files; compatibleStudioToolsForPath reads this list.
constexpr std::array kAudioTools{compress, convert, denoise, volume, desilence, vocals,
                                 trim,     speed,   loop,    merge,  tovideo};

QString toolKey(StudioToolId id, const char* suffix) {
  return QStringLiteral("studio.tool.%1.%2").arg(studioToolName(id), QLatin1StringView(suffix));
}

// Lower-cased text after the last dot, or empty when that dot belongs to a folder: "/a.b/clip"
// gives nothing, "/a.b/Clip.MP4" gives "mp4".
QString extensionOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0 || dot < slash) return {};
  return path.sliced(dot + 1).toLower();
}

}  // namespace

QString studioToolName(StudioToolId id) { return QString::fromLatin1(kNames[static_cast<int>(id)]); }

// The match is exact and case-sensitive; callers with mixed-case input must lower it first, as
// studioJobPresetLabel does.
std::optional<StudioToolId> studioToolFromName(const QString& name) {
  for (int i = 0; i < kStudioToolCount; ++i) {
    if (name == QLatin1StringView(kNames[i])) return static_cast<StudioToolId>(i);
  }
  return std::nullopt;
}

QString studioToolDebugText(StudioToolId id) { return QStringLiteral("StudioToolId.") + studioToolName(id); }

QString studioJobPresetLabel(const QString& presetName) {
  const std::optional<StudioToolId> tool = studioToolFromName(presetName.toLower());
  // A preset that names no tool is shown as given, in its original case.
  return tool ? studioTool(*tool).name() : presetName;
}

QString Tool::name() const { return l10n::translate(toolKey(id, "name")); }
QString Tool::desc() const { return l10n::translate(toolKey(id, "desc")); }
QString Tool::guide() const { return l10n::translate(toolKey(id, "guide")); }
QString Tool::configTitle() const {
  return l10n::translate(hasConfigTitle ? toolKey(id, "configTitle") : QStringLiteral("studio.configure"));
}

QString ToolCategory::label() const { return l10n::translate(QStringLiteral("studio.category.") + id); }

const std::array<Tool, kStudioToolCount>& studioTools() { return kTools; }

const Tool& studioTool(StudioToolId id) { return kTools[static_cast<int>(id)]; }

// An unknown name falls back to compress, so the returned reference is valid for any text.
const Tool& studioToolForName(const QString& toolId) {
  return studioTool(studioToolFromName(toolId).value_or(compress));
}

bool studioToolSupportsBatch(const QString& toolId) {
  return toolId == QLatin1StringView("compress") || toolId == QLatin1StringView("convert");
}

// The groups together hold each tool of the table exactly once; a new tool needs an entry here as
// well as in the table.
const std::array<ToolCategory, 5>& studioToolCategories() {
  static const std::array<ToolCategory, 5> categories{{
      {QStringLiteral("convert"), {compress, convert}},
      {QStringLiteral("audio"), {denoise, volume, desilence, vocals, music}},
      {QStringLiteral("edit"), {trim, speed, transform, resize, loop, merge}},
      {QStringLiteral("overlay"), {overlay, blur, frames, tovideo}},
      {QStringLiteral("subtitles"), {subtitles}},
  }};
  return categories;
}

const std::array<StudioToolOption, kStudioToolCount>& studioToolOptions() {
  static const std::array<StudioToolOption, kStudioToolCount> options = [] {
    std::array<StudioToolOption, kStudioToolCount> rows{};
    // Copied in table order, which is therefore also the order of the suggestions for a file.
    for (int i = 0; i < kStudioToolCount; ++i) rows[i] = {kTools[i].id, kTools[i].icon};
    return rows;
  }();
  return options;
}

const QStringList& studioVideoExtensions() {
  static const QStringList extensions{"mp4", "mkv", "webm", "avi", "mov", "ts",  "flv", "wmv",
                                      "mpg", "mpeg", "m4v", "3gp", "ogv", "gif", "webp"};
  return extensions;
}

const QStringList& studioAudioExtensions() {
  static const QStringList extensions{"mp3", "aac", "flac", "wav", "ogg", "opus", "m4a", "wma", "aiff"};
  return extensions;
}

const QStringList& studioMediaExtensions() {
  static const QStringList extensions = studioVideoExtensions() + studioAudioExtensions();
  return extensions;
}

QList<StudioToolOption> compatibleStudioToolsForPath(const QString& path) {
  const QString extension = extensionOf(path);
  QList<StudioToolOption> fitting;
  // A path without an extension gets no tools; neither does an unknown one, since both flags below
  // stay false.
  if (extension.isEmpty()) return fitting;
  const bool video = studioVideoExtensions().contains(extension);
  const bool audio = !video && studioAudioExtensions().contains(extension);
  for (const StudioToolOption& option : studioToolOptions()) {
    // Video files get everything except tovideo, audio files only the tools in kAudioTools: "mp4"
    // yields 17 options, "mp3" yields 11.
    if ((video && option.id != tovideo) ||
        (audio && std::find(kAudioTools.begin(), kAudioTools.end(), option.id) != kAudioTools.end())) {
      fitting.append(option);
    }
  }
  return fitting;
}

}  // namespace app::conversion
