#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace app::testing {
namespace {

// A small tree shaped like src/, with rules of its own, that each case plants one include into.
constexpr const char* kRules = R"(layer foundation src/core
layer widgets src/widgets
layer features src/features
layer app src/app
features src/features
part views src/features/records/list
screens ui
lower data domain queue
screen-feature views
feature player uses records
feature views uses records player
refuse foundation QtWidgets/ QtOpenGLWidgets/
)";

struct CheckRun {
  int exitCode = -1;
  QString output;
};

class LayerCheckTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* file : {"src/core/result.h", "src/widgets/button.h", "src/app/container.h",
                             "src/features/records/data/store.h", "src/features/records/domain/record.h",
                             "src/features/records/queue/queue.h", "src/features/records/ui/notifier.h",
                             "src/features/records/list/list_view.h", "src/features/player/player.h",
                             "src/features/other/other.h"}) {
      tempDir().writeFile(QString::fromUtf8(file), "#pragma once\n");
    }
  }

  CheckRun check(const QString& rules = QString::fromUtf8(kRules)) {
    tempDir().writeFile(QStringLiteral("tools/layers/layers.txt"), rules.toUtf8());
    QProcess process;
    process.start(testProgram(QStringLiteral("layer_check")), {QStringLiteral("--root"), tempDir().path()});
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
  }

  void plant(const QString& file, const QString& include) {
    tempDir().writeFile(file, ("#pragma once\n\n#include " + include + "\n").toUtf8());
  }
};

TEST_F(LayerCheckTest, AnIncludeThatClimbsIsRefusedWithItsLineAndItsRule) {
  struct Case {
    const char* file;
    const char* include;
    const char* rule;  // empty: allowed
  };
  const Case cases[] = {
      {"src/core/a.h", "\"widgets/button.h\"", "a layer includes nothing above it: foundation -> widgets"},
      {"src/core/a.h", "\"features/records/domain/record.h\"", "foundation -> features"},
      {"src/widgets/a.h", "\"app/container.h\"", "widgets -> app"},
      {"src/features/player/a.cpp", "\"app/container.h\"", "features -> app"},
      {"src/features/records/data/a.h", "\"features/records/ui/notifier.h\"",
       "a feature's data includes no screens: records/data -> records/ui"},
      {"src/features/records/queue/a.h", "\"features/records/list/list_view.h\"", "records/queue -> views"},
      {"src/features/player/a.h", "\"features/records/list/list_view.h\"",
       "a feature includes only the features it names: player -> views"},
      {"src/features/player/a.h", "\"features/other/other.h\"", "player -> other"},
      {"src/features/records/domain/a.h", "\"../ui/notifier.h\"", "records/domain -> records/ui"},
      {"src/core/a.cpp", "<QtWidgets/QWidget>", "the foundation layer includes no QtWidgets/ headers"},
      // Allowed: down a layer, a named feature, a screen over its records, a feature's screens
      // over its own data, and what is not a file of the tree.
      {"src/app/a.h", "\"features/records/ui/notifier.h\"", ""},
      {"src/features/player/a.h", "\"features/records/domain/record.h\"", ""},
      {"src/features/records/list/a.h", "\"features/player/player.h\"", ""},
      {"src/features/records/ui/a.h", "\"features/records/queue/queue.h\"", ""},
      {"src/features/player/data/a.h", "\"features/records/ui/notifier.h\"", ""},
      {"src/core/a.h", "<QtCore/QString>", ""},
      {"src/widgets/a.h", "<QtWidgets/QWidget>", ""},
      {"src/core/a.h", "\"l10n/app_localizations.h\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " includes " + c.include);
    const QString file = QString::fromUtf8(c.file);
    plant(file, QString::fromUtf8(c.include));
    const CheckRun run = check();
    if (*c.rule == '\0') {
      EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
      EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(run.output.contains(file + ":3: #include " + QString::fromUtf8(c.include))) << run.output.toStdString();
      EXPECT_TRUE(run.output.contains(QString::fromUtf8(c.rule))) << run.output.toStdString();
    }
    QFile::remove(tempDir().filePath(file));
  }
}

TEST_F(LayerCheckTest, APendingClimbPassesUntilItIsCutAndThenItsLineMustGo) {
  const QString pending = QString::fromUtf8(kRules) + "pending src/core/a.h widgets/button.h\n";
  plant(QStringLiteral("src/core/a.h"), QStringLiteral("\"widgets/button.h\""));
  EXPECT_EQ(check(pending).exitCode, 0);
  // A second climb in the same file is not covered by the first one's line.
  tempDir().writeFile(QStringLiteral("src/core/a.h"),
                      "#include \"widgets/button.h\"\n#include \"app/container.h\"\n");
  CheckRun run = check(pending);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("src/core/a.h:2: #include \"app/container.h\"")) << run.output.toStdString();
  // Cut: the line that let it pass is now stale.
  plant(QStringLiteral("src/core/a.h"), QStringLiteral("<QtCore/QString>"));
  run = check(pending);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("pending src/core/a.h widgets/button.h: this climb is gone"))
      << run.output.toStdString();
}

TEST_F(LayerCheckTest, ABrandNamedOutsideTheBrandConfigurationIsRefused) {
  tempDir().writeFile(QStringLiteral("src/core/config/brand.h"),
                      "#pragma once\n\nnamespace app::core {\nenum class Brand { north, south = 2 };\n}\n");
  struct Case {
    const char* file;
    const char* code;
    const char* found;  // empty: allowed
  };
  const Case cases[] = {
      {"src/features/player/a.cpp", "bool f(core::Brand b) {\n  return b == core::Brand::south;\n}\n",
       "src/features/player/a.cpp:2: Brand::south"},
      {"src/widgets/a.h", "int r(Brand b) { return b == Brand :: north ? 3 : 12; }\n", "src/widgets/a.h:1: Brand::north"},
      {"src/app/a.cpp", "namespace app {\nusing enum core::Brand;\n}\n", "src/app/a.cpp:2: using enum core::Brand"},
      {"src/features/records/ui/a.cpp", "switch (b) {\n  case core::Brand::north:\n  default: break;\n}\n",
       "src/features/records/ui/a.cpp:2: Brand::north"},
      // Allowed: the brand configuration itself, the type without an enumerator, another type's
      // scope, and a brand in a comment or a text.
      {"src/core/config/a.cpp", "bool f(Brand b) { return b == Brand::south; }\n", ""},
      {"src/features/player/a.cpp", "core::Brand b = core::BrandConfig::current().brand();\n", ""},
      {"src/features/player/a.cpp", "void StripBrand::north() {}\nint x = MyBrand::south;\n", ""},
      {"src/features/player/a.cpp", "// not Brand::north\n/* nor Brand::south */\nconst char* t = \"Brand::north\";\n", ""},
      {"src/features/player/a.cpp", "const char* t = R\"(a \" Brand::north)\";\nchar q = '\\'';\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.code);
    const QString file = QString::fromUtf8(c.file);
    tempDir().writeFile(file, c.code);
    const CheckRun run = check();
    if (*c.found == '\0') {
      EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
      EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(run.output.contains(QString::fromUtf8(c.found) + ": a brand is named only in src/core/config/"))
          << run.output.toStdString();
    }
    QFile::remove(tempDir().filePath(file));
  }
}

TEST_F(LayerCheckTest, ABrandByNameAndAClimbAreBothReported) {
  tempDir().writeFile(QStringLiteral("src/core/config/brand.h"), "#pragma once\nenum class Brand { north };\n");
  tempDir().writeFile(QStringLiteral("src/core/a.h"), "#include \"widgets/button.h\"\nint x = Brand::north;\n");
  const CheckRun run = check();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("src/core/a.h:1: #include \"widgets/button.h\"")) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("src/core/a.h:2: Brand::north")) << run.output.toStdString();
}

TEST_F(LayerCheckTest, RulesThatCannotBeReadStopTheCheck) {
  for (const QString& rules : {QString(), QStringLiteral("layer foundation src/core\nfeature x needs y\n")}) {
    SCOPED_TRACE(rules.toStdString());
    EXPECT_EQ(check(rules).exitCode, 2);
  }
}

}  // namespace
}  // namespace app::testing
