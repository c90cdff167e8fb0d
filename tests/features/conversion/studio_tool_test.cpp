/*
 * Checks the fixed table of studio tools from several sides: order, name lookup, sidebar
 * categories, tools offered for a path, translated texts and painted icons. Several tests walk
 * studioTools() and compare each entry with a literal list or with what another function returns
 * for the same id, so adding, moving or renaming a tool means changing the expected lists and
 * counts too. The language test switches the shared localization instance and therefore loads
 * English again at its end.
 */
#include "features/conversion/public/domain/studio_tools.h"

#include "core/l10n/localization_layer.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <set>

namespace app::conversion {
namespace {

// Keeps the order of the options, so comparing with a literal list also checks the order in which
// tools are offered.
QStringList names(const QList<StudioToolOption>& options) {
  QStringList out;
  for (const StudioToolOption& option : options) out << studioToolName(option.id);
  return out;
}

TEST(StudioToolTest, TheTableIsInToolOrderWithItsNamesAndRows) {
  const QStringList expected = {"compress", "convert", "denoise", "volume",  "desilence", "vocals",
                                "music",    "trim",    "speed",   "transform", "resize",  "loop",
                                "merge",    "overlay", "blur",    "frames",  "tovideo",   "subtitles"};
  ASSERT_EQ(studioTools().size(), expected.size());
  for (int i = 0; i < kStudioToolCount; ++i) {
    const Tool& tool = studioTools()[i];
    // The enum value doubles as the table index: compress is 0 and subtitles is 17.
    EXPECT_EQ(static_cast<int>(tool.id), i);
    EXPECT_EQ(studioToolName(tool.id), expected[i]);
    EXPECT_EQ(studioToolFromName(expected[i]), tool.id);
    EXPECT_EQ(studioToolOptions()[i], (StudioToolOption{tool.id, tool.icon}));
    EXPECT_EQ(qAlpha(tool.color), 0xFF);
  }
  EXPECT_EQ(studioTool(StudioToolId::merge).color, 0xFF14B8A6u);
  EXPECT_EQ(studioTool(StudioToolId::tovideo).color, 0xFF6366F1u);
  EXPECT_EQ(studioToolDebugText(StudioToolId::tovideo), "StudioToolId.tovideo");
  // This lookup is case-sensitive and reports a miss as nullopt, unlike studioToolForName, which
  // falls back to compress.
  EXPECT_EQ(studioToolFromName(QStringLiteral("Compress")), std::nullopt);
  std::set<StudioToolId> titled;
  for (const Tool& tool : studioTools()) {
    if (tool.hasConfigTitle) titled.insert(tool.id);
  }
  EXPECT_EQ(titled, (std::set{StudioToolId::convert, StudioToolId::music, StudioToolId::resize}));
}

TEST(StudioToolTest, LookupBatchesAndCategories) {
  EXPECT_EQ(studioToolForName(QStringLiteral("frames")).id, StudioToolId::frames);
  EXPECT_EQ(studioToolForName(QStringLiteral("no such tool")).id, StudioToolId::compress);
  EXPECT_EQ(studioToolForName(QString()).id, StudioToolId::compress);
  for (const Tool& tool : studioTools()) {
    const QString name = studioToolName(tool.id);
    EXPECT_EQ(studioToolSupportsBatch(name), name == "compress" || name == "convert") << name.toStdString();
  }
  QStringList ids;
  QList<StudioToolId> inSidebar;
  for (const ToolCategory& category : studioToolCategories()) {
    ids << category.id;
    inSidebar += category.tools;
  }
  EXPECT_EQ(ids, (QStringList{"convert", "audio", "edit", "overlay", "subtitles"}));
  // Every tool once, in table order.
  ASSERT_EQ(inSidebar.size(), kStudioToolCount);
  // The categories joined end to end must give the ids 0 to 17 without a gap, so regrouping tools
  // can break this even if none is lost.
  for (int i = 0; i < kStudioToolCount; ++i) EXPECT_EQ(static_cast<int>(inSidebar[i]), i);
  EXPECT_EQ(studioToolCategories()[2].tools.size(), 6);
}

TEST(StudioToolTest, ToolsFitFilesByExtension) {
  const QStringList video = names(compatibleStudioToolsForPath(QStringLiteral("/media/clip.MP4")));
  // Seventeen of the eighteen tools: tovideo is the one left out for video. The upper-case MP4
  // shows that the case of the extension does not matter.
  EXPECT_EQ(video.size(), 17);
  EXPECT_EQ(video.back(), "subtitles");
  EXPECT_FALSE(video.contains("tovideo"));
  const QStringList audio = names(compatibleStudioToolsForPath(QStringLiteral("song.m4a")));
  EXPECT_EQ(audio, (QStringList{"compress", "convert", "denoise", "volume", "desilence", "vocals", "trim", "speed",
                                "loop", "merge", "tovideo"}));
  // What counts is the text after the last dot of the last path part: clip.mp4.part is judged by
  // "part", and the dot in the folder a.mp4 is ignored.
  for (const QString path : {"image.png", "notes.txt", "/a/noextension", "/a.mp4/noextension", "clip.mp4.part",
                             "clip.", ""}) {
    EXPECT_TRUE(compatibleStudioToolsForPath(path).isEmpty()) << path.toStdString();
  }
  // gif and webp get as many tools as video, while png above gets none. A file named just .mp4
  // still has that extension.
  for (const QString path : {"loop.gif", "anim.WEBP", "/x.y/z.mkv", "/dir/.mp4"}) {
    EXPECT_EQ(compatibleStudioToolsForPath(path).size(), 17) << path.toStdString();
  }
  EXPECT_EQ(studioMediaExtensions().size(), 24);
  EXPECT_EQ(studioMediaExtensions().first(), "mp4");
  EXPECT_EQ(studioMediaExtensions().last(), "aiff");
  for (const QString& extension : studioMediaExtensions()) {
    EXPECT_FALSE(compatibleStudioToolsForPath(QStringLiteral("f.") + extension.toUpper()).isEmpty());
  }
}

TEST(StudioToolTest, TextsComeFromTheCatalogueInEveryLanguage) {
  for (const QString language : {"en", "ar", "de", "es", "fr", "hi", "id", "ja", "ko", "pt", "ru", "th", "tr", "vi", "zh"}) {
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(language));
    std::set<QString> toolNames;
    for (const Tool& tool : studioTools()) {
      const QString name = studioToolName(tool.id);
      for (const QString& text : {tool.name(), tool.desc(), tool.guide(), tool.configTitle()}) {
        EXPECT_FALSE(text.isEmpty() || text.startsWith(QLatin1StringView("studio."))) << language.toStdString() << " "
                                                                                      << name.toStdString();
      }
      toolNames.insert(tool.name());
    }
    // Equal names collapse in the set, so a full count means that no two tools share a name in
    // this language.
    EXPECT_EQ(toolNames.size(), static_cast<size_t>(kStudioToolCount)) << language.toStdString();
    // trim has no title of its own and gets the general one; music, marked by hasConfigTitle, has
    // its own key.
    EXPECT_EQ(studioTool(StudioToolId::trim).configTitle(), l10n::translate(QStringLiteral("studio.configure")));
    EXPECT_EQ(studioTool(StudioToolId::music).configTitle(),
              l10n::translate(QStringLiteral("studio.tool.music.configTitle")));
    for (const ToolCategory& category : studioToolCategories()) {
      EXPECT_FALSE(category.label().startsWith(QLatin1StringView("studio."))) << category.id.toStdString();
    }
  }
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
}

// Each tool's icon is painted (no icon font), and no two tools look the same.
TEST(StudioToolTest, EveryToolHasAPaintedIconOfItsOwn) {
  std::set<QByteArray> drawings;
  for (const Tool& tool : studioTools()) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and stale pixels would spoil both the ink count and
    // the comparison of drawings.
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      controls::paintGlyph(painter, tool.icon, QRectF(0, 0, 48, 48), QColor(Qt::black));
    }
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    EXPECT_GT(inked, 60) << studioToolName(tool.id).toStdString();
    // The bytes are copied, so the set outlives the image. At 32 bits a pixel the rows have no
    // padding that could differ between equal drawings.
    drawings.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  }
  EXPECT_EQ(drawings.size(), static_cast<size_t>(kStudioToolCount));
  EXPECT_EQ(controls::glyphForIconName(QStringLiteral("movie_filter")), controls::AppGlyph::movieFilter);
  EXPECT_EQ(controls::glyphForIconName(QStringLiteral("sync_alt")), studioTool(StudioToolId::convert).icon);
}

}  // namespace
}  // namespace app::conversion
