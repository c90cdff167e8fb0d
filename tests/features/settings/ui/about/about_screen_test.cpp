#include "features/settings/ui/about/about_screen.h"

#include "core/config/brand_config.h"
#include "core/desktop/external_link_opener.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tool_versions.h"
#include "core/update/app_update_check.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/network/http_client.h"
#include "core/update/release_manifest_source.h"
#include "core/update/release_trust.h"
#include "core/update/update_check_service.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/settings_looks.h"
#include "support/language_switch_check.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/destination_page.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace app::settings {
namespace {

using l10n::AppLocalizations;
using testing::finish;
using testing::waitUntil;
using namespace std::chrono_literals;

class RecordingOpener final : public desktop::ExternalLinkOpener {
 public:
  void open(const QUrl& url) override { opened.push_back(url); }
  std::vector<QUrl> opened;
};

class CountingUpdateCheck final : public core::AppUpdateCheck {
 public:
  QCoro::Task<core::AppUpdateCheckOutcome> checkForUpdatesNow() override {
    ++checks;
    co_await QCoro::sleepFor(300ms);
    co_return core::AppUpdateCheckOutcome::upToDate;
  }
  int checks = 0;
};

QString programOutput(const QString& program, const QString& argument) {
  QProcess process;
  process.start(program, {argument});
  if (!process.waitForFinished(60000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

void writeScript(const QString& path, const QByteArray& body) {
  testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The first and last pixel columns of `widget` drawn in a colour other than its top-left pixel's.
std::pair<int, int> inkColumns(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  const QRgb background = image.pixel(0, 0);
  int first = image.width();
  int last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == background) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  const qreal ratio = image.devicePixelRatio();
  return {static_cast<int>(first / ratio), static_cast<int>(last / ratio)};
}

class AboutScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    l10n::activateLanguage(QStringLiteral("en"));
    window_ = new QWidget;
    window_->resize(1000, 900);
    new QVBoxLayout(window_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  static void TearDownTestSuite() {
    delete window_;
    testing::drainEvents();
  }

  void TearDown() override {
    delete screen_;
    controls::AppSnackBar::dismiss(window_);
    testing::drainEvents();
  }

  AboutScreenDependencies dependencies(core::Brand brand = core::Brand::tarnu) {
    AboutScreenDependencies deps;
    deps.brand = brand;
    deps.appName = core::BrandConfig::resolve(brand).displayName();
    deps.version = QStringLiteral("3.1.0");
    deps.buildNumber = QStringLiteral("42");
    deps.sourceRevision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    deps.opener = opener_;
    deps.links = aboutLinksOf(brand);
    deps.components.limit = 20s;
    return deps;
  }

  AboutScreen* open(AboutScreenDependencies deps) {
    delete screen_;
    screen_ = new AboutScreen(std::move(deps), window_);
    window_->layout()->addWidget(screen_);
    screen_->show();
    testing::drainEvents();
    return screen_;
  }

  QString shownVersion(const char* row) const {
    auto* found = screen_->findChild<SettingsRow*>(QString::fromLatin1(row));
    if (!found) return QStringLiteral("<no row>");
    auto* label = found->findChild<QLabel*>(QStringLiteral("about_component_version"));
    return label ? label->text() : QStringLiteral("<no label>");
  }

  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(screen_);
    return shown ? shown->message() : QString();
  }

  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  AboutScreen* screen_ = nullptr;
  static inline QWidget* window_ = nullptr;
};

TEST_F(AboutScreenTest, TheBuildIdentityNamesBuildAndRevisionOnlyWhenThereAreSome) {
  struct Case {
    QString build;
    QString revision;
    QString shown;
  };
  const QString full = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
  for (const Case& c : std::vector<Case>{{QStringLiteral("42"), full, QStringLiteral("v3.1.0+42 (012345678)")},
                                         {QString(), full, QStringLiteral("v3.1.0 (012345678)")},
                                         {QStringLiteral("7"), full.toUpper(), QStringLiteral("v3.1.0+7")},
                                         {QString(), full.left(39), QStringLiteral("v3.1.0")}}) {
    EXPECT_EQ(aboutBuildIdentity(QStringLiteral("3.1.0"), c.build, c.revision), c.shown);
  }
}

TEST_F(AboutScreenTest, DebiansToolsShowTheVersionsTheyPrint) {
  QTemporaryDir data;
  core::BinaryManager::Options options;
  options.dataFolder = data.path();
  core::BinaryManager tools(options);
  ASSERT_TRUE(finish(tools.initialize(), 120s).isSuccess());
  AboutScreenDependencies deps = dependencies();
  deps.components.tools = &tools;
  // A library is read only once every tool has answered: loading one would hold up their processes.
  deps.components.librariesAfter = 120s;
  std::optional<bool> toolsAnsweredFirst;
  deps.components.libmpvVersion = [this, &toolsAnsweredFirst]() -> QCoro::Task<QString> {
    const std::vector<AboutComponent>& shown = screen_->components()->components();
    toolsAnsweredFirst = std::none_of(shown.begin(), shown.end(), [](const AboutComponent& component) {
      return component.isTool && component.state == AboutComponent::State::checking;
    });
    co_return QStringLiteral("2.1");
  };
  open(std::move(deps));
  ASSERT_TRUE(waitUntil([this] { return screen_->components()->finished(); }, 120s));
  EXPECT_EQ(toolsAnsweredFirst, std::optional<bool>(true));
  // The components card is filled and framed as the others are.
  const auto fill = [](QWidget* card) {
    return QColor(card->grab().toImage().pixel(card->width() - 4, card->height() / 2));
  };
  auto* components = screen_->findChild<QWidget*>(QStringLiteral("about_components_card"));
  auto* identity = screen_->findChild<QWidget*>(QStringLiteral("settings_card"));
  ASSERT_TRUE(components && identity);
  EXPECT_EQ(fill(components), fill(identity));

  EXPECT_EQ(shownVersion("about_component_ytdlp"),
            core::formatToolVersion(core::BinaryType::ytDlp, programOutput(QStringLiteral("/usr/bin/yt-dlp"), QStringLiteral("--version"))));
  EXPECT_EQ(shownVersion("about_component_ffmpeg"),
            core::formatToolVersion(core::BinaryType::ffmpeg, programOutput(QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("-version"))));
  const QString probe = programOutput(QStringLiteral("/usr/bin/ffprobe"), QStringLiteral("-version"));
  EXPECT_TRUE(probe.startsWith(QStringLiteral("ffprobe version ") + shownVersion("about_component_ffprobe") + u' '))
      << shownVersion("about_component_ffprobe").toStdString();
  EXPECT_EQ(shownVersion("about_component_gallerydl"),
            core::formatToolVersion(core::BinaryType::galleryDl, programOutput(QStringLiteral("/usr/bin/gallery-dl"), QStringLiteral("--version"))));
  EXPECT_EQ(shownVersion("about_component_deno"),
            programOutput(QStringLiteral("/usr/bin/node"), QStringLiteral("--version")).trimmed());
  EXPECT_EQ(screen_->findChild<SettingsRow*>(QStringLiteral("about_component_deno"))->titleLabel()->text(), QStringLiteral("Node.js"));
  EXPECT_EQ(shownVersion("about_component_qt"), QString::fromLatin1(qVersion()));
  EXPECT_EQ(shownVersion("about_component_libmpv"), QStringLiteral("2.1"));
  // Nothing tells the Chromium version here.
  EXPECT_EQ(shownVersion("about_component_chromium"), AppLocalizations::settingsBinaryComponentsUnknown());

  QTest::mouseClick(screen_->findChild<QPushButton*>(QStringLiteral("about_copy_components")), Qt::LeftButton);
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith(QStringLiteral("Tarnu v3.1.0+42 (012345678)\nyt-dlp: "))) << copied.toStdString();
  EXPECT_TRUE(copied.contains(QStringLiteral("\nFFmpeg: ") + shownVersion("about_component_ffmpeg") + QStringLiteral(" (") +
                              AppLocalizations::settingsBinaryComponentsSystem() + u')'));
  EXPECT_EQ(copied, screen_->componentsText());
  EXPECT_EQ(toast(), AppLocalizations::settingsBinaryComponentsCopied());
}

TEST_F(AboutScreenTest, AToolThatHangsFloodsOrFailsReadsUnknownWhileTheScreenStaysLive) {
  QTemporaryDir data;
  const QString hang = QDir(data.path()).filePath(QStringLiteral("deno"));
  const QString flood = QDir(data.path()).filePath(QStringLiteral("gallery-dl"));
  const QString fail = QDir(data.path()).filePath(QStringLiteral("yt-dlp"));
  writeScript(hang, "exec sleep 600");
  writeScript(flood, "head -c 1048576 /dev/zero | tr '\\0' 7");
  writeScript(fail, "echo 2099.01.01; exit 3");
  core::BinaryManager::Options options;
  options.dataFolder = QDir(data.path()).filePath(QStringLiteral("app"));
  options.systemTools = core::SystemToolSearch::none();
  options.versionLimit = 8s;
  core::BinaryManager tools(options);
  ASSERT_TRUE(finish(tools.initialize(), 60s).isSuccess());
  tools.registerBinary(core::BinaryType::deno, hang, core::BinaryLocationKind::system);
  tools.registerBinary(core::BinaryType::galleryDl, flood, core::BinaryLocationKind::system);
  tools.registerBinary(core::BinaryType::ytDlp, fail, core::BinaryLocationKind::system);
  AboutScreenDependencies deps = dependencies();
  deps.components.tools = &tools;
  deps.components.limit = 4s;
  QElapsedTimer clock;
  clock.start();
  open(std::move(deps));

  const QString unknown = AppLocalizations::settingsBinaryComponentsUnknown();
  ASSERT_TRUE(waitUntil([&] { return shownVersion("about_component_ytdlp") == unknown && shownVersion("about_component_gallerydl") == unknown; }));
  EXPECT_EQ(shownVersion("about_component_ffmpeg"), AppLocalizations::settingsBinaryComponentsNotInstalled());
  EXPECT_EQ(shownVersion("about_component_ffprobe"), AppLocalizations::settingsBinaryComponentsNotInstalled());
  // The hanging runtime is still being asked, and the screen answers meanwhile.
  if (clock.elapsed() < 3000) {
    EXPECT_EQ(shownVersion("about_component_deno"), AppLocalizations::settingsBinaryComponentsChecking());
    screen_->copyComponents();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("Deno: ") + AppLocalizations::settingsBinaryComponentsChecking()));
  }
  ASSERT_TRUE(waitUntil([&] { return shownVersion("about_component_deno") == unknown; }, 60s));
  EXPECT_TRUE(screen_->components()->anyToolMissing());
  // The registry's own lookup stops the program at its limit.
  EXPECT_EQ(finish(tools.getVersion(core::BinaryType::deno), 60s), std::nullopt);
}

TEST_F(AboutScreenTest, TheUpdateCheckOffersWhatTheReleaseHostPublishesAndFailsWithoutAnAnswer) {
  // The real check with no backend answering, reading the signed manifest of a loopback release host.
  const auto& certificates = app::testing::TestCertificates::shared();
  ASSERT_TRUE(certificates.ok()) << certificates.error;
  core::HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
  app::testing::LoopbackHttpServer releases(app::testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  QTemporaryDir keyFolder;
  ASSERT_TRUE(keyFolder.isValid());
  const app::testing::MinisignKey key(keyFolder.path(), QStringLiteral("release"));
  core::AppUpdateNotifier offers;
  core::AutoUpdateNotifier updates(core::AutoUpdateNotifier::Dependencies{&offers});
  core::UpdateCheckService check({.backend = nullptr,
                                  .releases = std::make_shared<core::ReleaseManifestSource>(
                                      std::make_shared<core::HttpClient>(), QUrl(releases.baseUrl()), core::BrandConfig::current().brandWord()),
                                  .keys = std::make_shared<core::ReleaseKeyRing>(
                                      QList<core::MinisignPublicKey>{key.publicKey()}, QStringList{}),
                                  .keepAcceptedKeys = {},
                                  .offers = &offers,
                                  .updates = &updates,
                                  .analytics = nullptr,
                                  .installedVersion = [] { return std::optional<QString>(QStringLiteral("3.1.0")); }});
  updates.setCheckNow([&check]() -> QCoro::Task<core::AppUpdateCheckOutcome> { co_return co_await check.performUpdateCheck(); });
  const auto openWithTheCheck = [&] {
    AboutScreenDependencies deps = dependencies();
    deps.updateCheck = std::make_shared<core::NotifierUpdateCheck>(updates, offers, QStringLiteral("3.1.0"));
    deps.offers = &offers;
    return open(std::move(deps));
  };
  // Nothing published: the check fails and says so.
  finish(openWithTheCheck()->checkForUpdates());
  EXPECT_EQ(toast(), AppLocalizations::homeUpdateCheckFailed());
  EXPECT_FALSE(screen_->checking());
  EXPECT_FALSE(offers.state().has_value());

  const QString manifestPath =
      QStringLiteral("/releases/") + core::BrandConfig::current().brandWord() + QStringLiteral("/stable/version.json");
  const QByteArray manifest = QByteArray::fromStdString(
      nlohmann::ordered_json{{"version", "999.0.0"},
                             {"downloads", {{"linux-x86_64", "https://dl.example/m.tar.zst"}}},
                             {"mandatory", false},
                             {"changelog", "Fixes"},
                             {"checksums", {{"linux-x86_64", std::string(64, 'a')}}},
                             {"file_sizes", {{"linux-x86_64", 8192}}}}
          .dump());
  releases.addBody(manifestPath, manifest, "application/json");
  releases.addBody(manifestPath + QStringLiteral(".minisig"), key.sign(manifest, QStringLiteral("release")));
  finish(openWithTheCheck()->checkForUpdates());
  ASSERT_TRUE(offers.state().has_value());
  EXPECT_EQ(offers.state()->version, QStringLiteral("999.0.0"));
  QDialog* offer = window_->findChild<QDialog*>(QStringLiteral("update-dialog"));
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->isVisible());
  offer->close();
  testing::drainEvents();

  // An offer of the running build is no update.
  EXPECT_EQ(finish(core::NotifierUpdateCheck(updates, offers, QStringLiteral("999.0.0")).checkForUpdatesNow()),
            core::AppUpdateCheckOutcome::upToDate);
  releases.stop();
}

TEST_F(AboutScreenTest, TappingTheUpdateRowTwiceStartsOneCheck) {
  auto check = std::make_shared<CountingUpdateCheck>();
  AboutScreenDependencies deps = dependencies();
  deps.updateCheck = check;
  open(std::move(deps));
  auto* row = screen_->findChild<SettingsRow*>(QStringLiteral("about_check_updates"));
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_TRUE(screen_->checking());
  ASSERT_TRUE(waitUntil([this] { return !screen_->checking(); }));
  EXPECT_EQ(check->checks, 1);
  EXPECT_EQ(toast(), AppLocalizations::settingsAboutUpToDate());
}

TEST_F(AboutScreenTest, LinksReachTheOpenerAndOnlyWebOrOneMailAddress) {
  struct Case {
    core::Brand brand;
    bool copyright;
  };
  for (const Case& c : {Case{core::Brand::tarnu, false}, Case{core::Brand::pelmor, true}}) {
    opener_->opened.clear();
    open(dependencies(c.brand));
    const AboutLinks links = aboutLinksOf(c.brand);
    std::vector<QUrl> expected{links.terms, links.privacy};
    std::vector<const char*> rows{"settings_legal_terms", "settings_legal_privacy"};
    if (c.copyright) {
      rows.push_back("settings_legal_copyright");
      expected.push_back(*links.copyright);
    }
    EXPECT_EQ(screen_->findChild<SettingsRow*>(QStringLiteral("settings_legal_copyright")) != nullptr, c.copyright);
    rows.push_back("about_contact");
    expected.push_back(links.contact);
    for (const char* key : rows) {
      auto* row = screen_->findChild<SettingsRow*>(QString::fromLatin1(key));
      ASSERT_NE(row, nullptr) << key;
      QTest::mouseClick(row, Qt::LeftButton);
    }
    EXPECT_EQ(opener_->opened, expected) << static_cast<int>(c.brand);
  }
  EXPECT_EQ(aboutLinksOf(core::Brand::tarnu).contact.scheme(), QStringLiteral("mailto"));

  opener_->opened.clear();
  open(dependencies());
  for (const char* refused : {"http://example.org/terms", "mailto:a@example.org?subject=x", "mailto:a@example.org,b@example.org",
                              "javascript:alert(1)", "file:///etc/passwd"}) {
    screen_->open(QUrl(QString::fromLatin1(refused)));
  }
  screen_->open(QUrl(QStringLiteral("mailto:help@example.org")));
  EXPECT_EQ(opener_->opened, std::vector<QUrl>{QUrl(QStringLiteral("mailto:help@example.org"))});
}

TEST_F(AboutScreenTest, ALiveLanguageSwitchLeavesNoTextOfTheOldLanguage) {
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::pelmor}) {
    const QStringList differences = app::testing::liveSwitchDifferences(
        [this, brand]() -> QWidget* {
          auto* screen = new AboutScreen(dependencies(brand), nullptr);
          screen->resize(1000, 900);
          return screen;
        },
        {QStringLiteral("ar"), QStringLiteral("de")},
        [](QWidget* widget) {
          auto* screen = qobject_cast<AboutScreen*>(widget);
          ASSERT_TRUE(waitUntil([screen] { return screen->components()->finished(); }));
        });
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
  }
}

// On its destination page the scroll area reaches the bottom of the page's content box, whatever
// the content's own height.
TEST_F(AboutScreenTest, TheScrollAreaReachesTheBottomOfThePage) {
  for (const QSize size : {QSize(1000, 900), QSize(1400, 1300), QSize(700, 420)}) {
    navigation::DestinationPage page(QStringLiteral("About"), new AboutScreen(dependencies()), 980);
    page.resize(size);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    testing::drainEvents();
    auto* body = page.findChild<QWidget*>(QStringLiteral("destination_page_body"));
    auto* scroll = page.findChild<QWidget*>(QStringLiteral("about_scroll"));
    ASSERT_TRUE(body && scroll);
    const QRect area(scroll->mapTo(body, QPoint(0, 0)), scroll->size());
    const QRect box = body->rect().marginsRemoved(navigation::kDestinationPagePadding);
    EXPECT_EQ(area.top(), box.top()) << size.width() << "x" << size.height();
    EXPECT_EQ(area.bottom(), box.bottom()) << size.width() << "x" << size.height();
  }
}

// Drawn without a fault in every look and kept as pictures to look at.
TEST_F(AboutScreenTest, AboutDrawsInEveryBrandBothThemesAndRightToLeft) {
  QTemporaryDir data;
  core::BinaryManager::Options options;
  options.dataFolder = data.path();
  core::BinaryManager tools(options);
  ASSERT_TRUE(finish(tools.initialize(), 120s).isSuccess());
  testing::forEachSettingsLook(QStringLiteral("about"), [&](const testing::SettingsLookCase& look, const QString& stem) {
    AboutScreenDependencies deps = dependencies(look.brand);
    deps.components.tools = &tools;
    deps.components.libmpvVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("2.1"); };
    open(std::move(deps));
    ASSERT_TRUE(waitUntil([this] { return screen_->components()->finished(); }, 120s));
    const bool rightToLeft = QString::fromLatin1(look.language) == QStringLiteral("ar");
    EXPECT_EQ(screen_->layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // A program's Latin name keeps to the reading side, beside its subtitle.
    auto* row = screen_->findChild<SettingsRow*>(QStringLiteral("about_component_ytdlp"));
    ASSERT_TRUE(row);
    const auto [first, last] = inkColumns(row->titleLabel());
    ASSERT_LE(first, last) << stem.toStdString();
    if (rightToLeft) {
      EXPECT_GE(last, row->titleLabel()->width() - 4) << stem.toStdString();
    } else {
      EXPECT_LE(first, 3) << stem.toStdString();
    }
    EXPECT_TRUE(screen_->grab().save(stem + QStringLiteral(".png")));
  });
}

}  // namespace
}  // namespace app::settings
