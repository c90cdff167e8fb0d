#pragma once

// The studio's eighteen tools: their order, the rows the studio draws its sidebar and headers
// from, the sidebar's categories, and which tools fit a file. The download list offers studio
// actions from the same table, so it lives with the engine rather than with the studio's screens.

#include "widgets/controls/app_glyphs.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QRgb>

#include <array>
#include <optional>

namespace app::conversion {

// In table order everywhere. The names ("tovideo") are stored: the selected tool, preset keys and
// the middle part of text keys.
enum class StudioToolId {
  compress,
  convert,
  denoise,
  volume,
  desilence,
  vocals,
  music,
  trim,
  speed,
  transform,
  resize,
  loop,
  merge,
  overlay,
  blur,
  frames,
  tovideo,
  subtitles,
};

inline constexpr int kStudioToolCount = 18;

QString studioToolName(StudioToolId id);
std::optional<StudioToolId> studioToolFromName(const QString& name);
// "StudioToolId.tovideo", for logs.
QString studioToolDebugText(StudioToolId id);
// What a job's stored preset name shows: a tool id, in any letter case, reads as that tool's name in
// the current language; any other name (a saved preset, a recipe) as it stands.
QString studioJobPresetLabel(const QString& presetName);

// One row of the studio's own tool table. The texts are read in the current language.
struct Tool {
  StudioToolId id;
  controls::AppGlyph icon;
  QRgb color;  // ARGB accent
  bool hasConfigTitle;

  QString name() const;         // "studio.tool.<id>.name"
  QString desc() const;         // "studio.tool.<id>.desc"
  QString guide() const;        // "studio.tool.<id>.guide"
  QString configTitle() const;  // "studio.tool.<id>.configTitle", or "studio.configure" without one
};

// A group of the studio's sidebar.
struct ToolCategory {
  QString id;
  QList<StudioToolId> tools;  // in sidebar order

  // "studio.category.<id>"; the sidebar shows it upper-cased.
  QString label() const;
};

// The eighteen rows, in StudioToolId order.
const std::array<Tool, kStudioToolCount>& studioTools();
const Tool& studioTool(StudioToolId id);
// The row of the selected tool's name; the compress row for a name no tool has.
const Tool& studioToolForName(const QString& toolId);
// Only compress and convert run on a batch of files.
bool studioToolSupportsBatch(const QString& toolId);
// The five sidebar categories, in order.
const std::array<ToolCategory, 5>& studioToolCategories();

// A public row of the table, for the download list's studio actions and launch requests.
struct StudioToolOption {
  StudioToolId id;
  controls::AppGlyph icon;

  friend bool operator==(const StudioToolOption&, const StudioToolOption&) = default;
};

const std::array<StudioToolOption, kStudioToolCount>& studioToolOptions();

// Extensions lower-cased and without their dot, in their fixed order: 15 video (GIF and WebP
// count as video), 9 audio, and the 24 the studio accepts, video first.
const QStringList& studioVideoExtensions();
const QStringList& studioAudioExtensions();
const QStringList& studioMediaExtensions();

// The tools that fit the file by its extension (from the last dot of the last path segment), in
// table order: all but tovideo for video, eleven for audio, none for anything else.
QList<StudioToolOption> compatibleStudioToolsForPath(const QString& path);

}  // namespace app::conversion
