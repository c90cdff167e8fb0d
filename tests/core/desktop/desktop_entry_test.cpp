/*
 * Checks how the app enters a Linux desktop: the quoting of a program path for an Exec line, the
 * text of the entry built around it, and the files and icons put on disk. The first two cases
 * compare strings only, while the fixture's cases work in its temporary folder. The icon case
 * joins the parts, taking the icon's name out of the generated text and looking for the installed
 * files under that name. Both writers are called again on files that are already current, because
 * a repeated start must leave them untouched.
 */
#include "core/desktop/desktop_entry.h"

#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::desktop {
namespace {

// Two layers of escaping stack up: the quoting rules turn one backslash into two, and the string
// escape doubles those to four. A dollar sign becomes \$ and then \\$. A percent sign is doubled
// but needs no quotes by itself: 100% stays bare as 100%%, while the space in "50% off" brings the
// quotes.
TEST(DesktopExecArgument, QuotesReservedCharactersAndEscapesPercentAndBackslash) {
  struct Case {
    const char* argument;
    const char* exec;
  };
  // The entry's text: string escapes (\\) over the quoting rules (\" \` \$ \\) over %%.
  const Case cases[] = {
      {"/opt/tarnu/bin/tarnu", "/opt/tarnu/bin/tarnu"},
      {"/home/a b/tarnu", R"("/home/a b/tarnu")"},
      {"/home/it's/tarnu", R"("/home/it's/tarnu")"},
      {R"(/x/"q"/tarnu)", R"("/x/\\"q\\"/tarnu")"},
      {"/x/100%/tarnu", "/x/100%%/tarnu"},
      {"/x/50% off/tarnu", R"("/x/50%% off/tarnu")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(desktopExecArgument(QString::fromUtf8(item.argument)), QString::fromUtf8(item.exec)) << item.argument;
  }
}

TEST(DesktopEntryText, OpensTheSchemeWithTheLinkAndOffersBothActions) {
  // The values go by position: program, display name, icon name, URL scheme, then the labels of
  // the download and settings actions. The space in the path makes the quoting visible in each
  // Exec line.
  const QString text = desktopEntryText({QStringLiteral("/home/a b/tarnu"), QStringLiteral("Tarnu"),
                                         QStringLiteral("tarnu"), QStringLiteral("tarnu"),
                                         QStringLiteral("Download Selected Link"), QStringLiteral("Settings")});
  EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
  // Each expected line ends in its newline, so extra arguments after it would fail the match. Only
  // the main Exec takes the link through %u; the two actions pass a fixed switch instead.
  for (const char* line : {"Exec=\"/home/a b/tarnu\" %u\n", "MimeType=x-scheme-handler/tarnu;\n",
                           "Exec=\"/home/a b/tarnu\" --download-selection\n",
                           "Exec=\"/home/a b/tarnu\" --settings\n"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
  }
}

class DesktopEntryFileTest : public testing::TempDirTest {};

TEST_F(DesktopEntryFileTest, IsWrittenWhenAbsentOrStaleAndOtherwiseLeftAlone) {
  const QString path = tempDir().filePath(QStringLiteral("data/applications/com.tarnu.app.desktop"));
  // The test makes no data/applications folder, so the write has to create the missing parents.
  EXPECT_EQ(writeDesktopEntryIfStale(path, QStringLiteral("[Desktop Entry]\nName=A\n")), DesktopEntryWrite::written);
  const QDateTime written = QFileInfo(path).lastModified();
  // The inode and the modification time together catch both ways of rewriting: replacing the file
  // by a rename changes the inode, and writing in place changes the time.
  const ino_t inode = [&] {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
  }();
  EXPECT_EQ(writeDesktopEntryIfStale(path, QStringLiteral("[Desktop Entry]\nName=A\n")), DesktopEntryWrite::unchanged);
  struct stat after {};
  ::stat(QFile::encodeName(path).constData(), &after);
  EXPECT_EQ(after.st_ino, inode);
  EXPECT_EQ(QFileInfo(path).lastModified(), written);

  // The new text has the same length as the old one, so a comparison of sizes would miss the
  // change.
  EXPECT_EQ(writeDesktopEntryIfStale(path, QStringLiteral("[Desktop Entry]\nName=B\n")), DesktopEntryWrite::written);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("[Desktop Entry]\nName=B\n"));
}

// The entry names the icon by the application's id, and that name is an icon of the theme: the
// SVG itself and PNGs drawn from it, for each brand.
TEST_F(DesktopEntryFileTest, TheAppIconIsInstalledInTheIconThemeUnderTheNameTheEntryGives) {
  // The brands share one theme folder, where only the names of their icons keep them apart.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    const core::BrandConfig& config = core::BrandConfig::resolve(brand);
    SCOPED_TRACE(config.brandWord().toStdString());
    const QString theme = tempDir().filePath(QStringLiteral("data/icons/hicolor"));
    ASSERT_TRUE(installAppIcon(core::AppAssets::appIcon(config), config.bundleIdentifier(), theme));
    const QString text = desktopEntryText({QStringLiteral("/opt/app"), config.displayName(), config.bundleIdentifier(),
                                           config.urlScheme(), QStringLiteral("Download"), QStringLiteral("Settings")});
    // Takes what follows the first "Icon=" at the start of a line, then cuts it at the next
    // newline: "Name=A\nIcon=x\nType=B" gives "x".
    const QString name = text.section(QStringLiteral("\nIcon="), 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_EQ(name, config.bundleIdentifier());
    const QString svg = QDir(theme).filePath(QStringLiteral("scalable/apps/") + name + QStringLiteral(".svg"));
    QFile installed(svg);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly)) << svg.toStdString();
    QFile shipped(core::AppAssets::appIcon(config));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), shipped.readAll());
    QSvgRenderer renderer(core::AppAssets::appIcon(config));
    for (const int size : {48, 256}) {
      const QImage png(QDir(theme).filePath(QStringLiteral("%1x%1/apps/").arg(size) + name + QStringLiteral(".png")));
      EXPECT_EQ(png.size(), QSize(size, size));
      // An opaque centre rules out a blank picture, which the comparison below would accept if the
      // SVG drew nothing there either.
      EXPECT_GT(qAlpha(png.pixel(size / 2, size / 2)), 250);
      // Every pixel as the SVG draws it, the transparent corners and the soft edges included.
      QImage drawn(size, size, QImage::Format_ARGB32_Premultiplied);
      // A QImage made from a size has uninitialised pixels, so it must be cleared before anything
      // is drawn over it.
      drawn.fill(Qt::transparent);
      QPainter painter(&drawn);
      renderer.render(&painter, QRectF(0, 0, size, size));
      painter.end();
      // Both sides are brought to one format first, since the loaded PNG may come in another one
      // than the drawn image.
      EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32));
    }
    // A second start finds them current and writes nothing.
    const QDateTime before = QFileInfo(svg).lastModified();
    ASSERT_TRUE(installAppIcon(core::AppAssets::appIcon(config), config.bundleIdentifier(), theme));
    EXPECT_EQ(QFileInfo(svg).lastModified(), before);
    // A picture removed since is drawn again, though the SVG stayed.
    const QString small = QDir(theme).filePath(QStringLiteral("48x48/apps/") + name + QStringLiteral(".png"));
    ASSERT_TRUE(QFile::remove(small));
    ASSERT_TRUE(installAppIcon(core::AppAssets::appIcon(config), config.bundleIdentifier(), theme));
    EXPECT_EQ(QImage(small).size(), QSize(48, 48));
  }
  // A source that can't be read has to be reported as false.
  EXPECT_FALSE(installAppIcon(QStringLiteral(":/no/such.svg"), QStringLiteral("x"), tempDir().filePath(QStringLiteral("t"))));
}

}  // namespace
}  // namespace app::desktop
