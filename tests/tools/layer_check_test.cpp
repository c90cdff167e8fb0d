#include <QtCore/QDir>
#include <QtCore/QDirIterator>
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
screens ui header
lower data domain queue
screen-feature views
feature player uses records
feature views uses records player
refuse foundation QtWidgets/ QtOpenGLWidgets/
widget-headers QtWidgets/ QtOpenGLWidgets/ QtWidgets QWidget QDialog
screen-layer widgets app
screenless player engines other
)";

struct CheckRun {
  int exitCode = -1;
  QString output;
};

// Runs the checker over the temporary folder as a root, with the rules it is given.
class LayerCheckRun : public TempDirTest {
 protected:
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

class LayerCheckTest : public LayerCheckRun {
 protected:
  void SetUp() override {
    LayerCheckRun::SetUp();
    for (const char* file : {"src/core/result.h", "src/widgets/button.h", "src/app/container.h",
                             "src/features/records/data/store.h", "src/features/records/domain/record.h",
                             "src/features/records/queue/queue.h", "src/features/records/ui/notifier.h",
                             "src/features/records/list/list_view.h", "src/features/player/player.h",
                             "src/features/other/other.h", "src/features/engines/engine.h"}) {
      tempDir().writeFile(QString::fromUtf8(file), "#pragma once\n");
    }
    // The screens, and an include behind each `uses` line.
    plant(QStringLiteral("src/widgets/panel.h"), QStringLiteral("<QtWidgets/QFrame>"));
    plant(QStringLiteral("src/features/records/header/field.h"), QStringLiteral("<QtWidgets/QLineEdit>"));
    plant(QStringLiteral("src/features/player/player.h"), QStringLiteral("\"features/records/domain/record.h\""));
    tempDir().writeFile(QStringLiteral("src/features/records/list/list_view.h"),
                        "#pragma once\n#include \"features/player/player.h\"\n#include \"features/records/domain/record.h\"\n"
                        "#include <QtWidgets/QListView>\n");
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
      // A file that includes widgets, by module folder or by bare name, is a screen: only screen
      // folders hold one, and a file that includes a screen is one too.
      {"src/features/engines/run/a.cpp", "<QtWidgets/QWidget>",
       "a file that includes widgets is a screen, and engines/run holds none"},
      {"src/features/engines/a.h", "<QDialog>", "a file that includes widgets is a screen, and engines holds none"},
      {"src/features/engines/a.h", "<QtWidgets>", "engines holds none"},
      {"src/features/engines/a.h", "\"QtWidgets/QWidget\"", "engines holds none"},
      {"src/features/player/a.cpp", "<QtOpenGLWidgets/QOpenGLWidget>", "player holds none"},
      {"src/core/a.h", "<QWidget>", "a file that includes widgets is a screen, and foundation holds none"},
      {"src/features/records/domain/a.h", "\"features/records/header/field.h\"",
       "a feature's domain includes no screens: records/domain -> records/header"},
      {"src/features/records/road/a.h", "\"features/records/header/field.h\"",
       "a file that includes a screen is one, and records/road holds none"},
      {"src/features/player/a.h", "\"widgets/panel.h\"", "a file that includes a screen is one, and player holds none"},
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
      // Allowed: screens in screen folders, over other screens; a header that is no widget.
      {"src/features/records/ui/a.h", "\"features/records/header/field.h\"", ""},
      {"src/features/records/header/a.cpp", "<QDialog>", ""},
      {"src/app/a.h", "<QWidget>", ""},
      {"src/features/records/ui/a.h", "\"widgets/panel.h\"", ""},
      {"src/features/engines/a.h", "<QWidgetData>", ""},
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

TEST_F(LayerCheckTest, AUsesLineWithNoIncludeBehindItFailsUntilItGoes) {
  const QString stale = QString::fromUtf8(kRules) + "feature player uses other\n";
  CheckRun run = check(stale);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("feature player uses other: no include is behind it; take it out"))
      << run.output.toStdString();
  // The line added to the feature's first one counts on its own.
  EXPECT_FALSE(run.output.contains("uses records")) << run.output.toStdString();
  plant(QStringLiteral("src/features/player/data/a.cpp"), QStringLiteral("\"features/other/other.h\""));
  run = check(stale);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}

TEST_F(LayerCheckTest, AFeatureDeclaredScreenlessHoldsNoScreenAndOneWithoutScreensSaysSo) {
  // In its own screen folder a widget is no misplaced include, but player said it has no screens.
  plant(QStringLiteral("src/features/player/ui/a.h"), QStringLiteral("<QtWidgets/QWidget>"));
  CheckRun run = check();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("screenless player: it holds a screen")) << run.output.toStdString();
  EXPECT_FALSE(run.output.contains("src/features/player/ui/a.h:")) << run.output.toStdString();
  // A screen through another file counts as well.
  plant(QStringLiteral("src/features/player/ui/a.h"), QStringLiteral("\"widgets/panel.h\""));
  EXPECT_TRUE(check().output.contains("screenless player: it holds a screen"));
  QFile::remove(tempDir().filePath(QStringLiteral("src/features/player/ui/a.h")));
  EXPECT_EQ(check().exitCode, 0);

  QString rules = QString::fromUtf8(kRules);
  rules.replace(QStringLiteral("screenless player engines other"), QStringLiteral("screenless player engines ghost"));
  run = check(rules);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("feature other holds no screen: declare it screenless")) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("screenless ghost: there is no such feature")) << run.output.toStdString();
}

TEST_F(LayerCheckTest, OnceAPublicFolderIsNamedAFeatureReachesAnotherOnlyThroughIt) {
  const QString rules = QString::fromUtf8(kRules) + "public public\n";
  // The includes behind the `uses` lines reach into records/domain and player/: both are refused.
  CheckRun run = check(rules);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("src/features/player/player.h:3: #include \"features/records/domain/record.h\": "
                                  "a feature includes another only from its public/ folder: player -> records/domain"))
      << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("src/features/records/list/list_view.h:2: #include \"features/player/player.h\": "
                                  "a feature includes another only from its public/ folder: views -> player"))
      << run.output.toStdString();

  // The same headers in the features' public folders pass; a feature's own files still include
  // each other wherever they lie.
  tempDir().writeFile(QStringLiteral("src/features/records/public/domain/record.h"), "#pragma once\n");
  plant(QStringLiteral("src/features/player/public/player.h"), QStringLiteral("\"features/records/public/domain/record.h\""));
  QFile::remove(tempDir().filePath(QStringLiteral("src/features/player/player.h")));
  tempDir().writeFile(QStringLiteral("src/features/records/list/list_view.h"),
                      "#pragma once\n#include \"features/player/public/player.h\"\n"
                      "#include \"features/records/public/domain/record.h\"\n#include <QtWidgets/QListView>\n");
  plant(QStringLiteral("src/features/records/ui/a.h"), QStringLiteral("\"features/records/queue/queue.h\""));
  run = check(rules);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();

  struct Case {
    const char* file;
    const char* include;
    const char* rule;  // empty: allowed
  };
  const Case cases[] = {
      // Below public/ the feature's folders keep their rules: its domain includes no screen there either.
      {"src/features/records/domain/a.h", "\"features/records/public/ui/notifier.h\"",
       "a feature's domain includes no screens: records/domain -> records/ui"},
      {"src/features/records/public/domain/a.h", "\"features/records/ui/notifier.h\"",
       "a feature's domain includes no screens: records/domain -> records/ui"},
      // A public folder does not open a feature that is not named.
      {"src/features/player/a.h", "\"features/other/public/other.h\"", "a feature includes only the features it names"},
      {"src/features/player/a.h", "\"features/records/data/store.h\"", "only from its public/ folder: player -> records/data"},
      {"src/features/player/data/a.h", "\"features/records/public/ui/notifier.h\"", ""},
  };
  tempDir().writeFile(QStringLiteral("src/features/records/public/ui/notifier.h"), "#pragma once\n");
  tempDir().writeFile(QStringLiteral("src/features/other/public/other.h"), "#pragma once\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " includes " + c.include);
    const QString file = QString::fromUtf8(c.file);
    plant(file, QString::fromUtf8(c.include));
    run = check(rules);
    if (*c.rule == '\0') {
      EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(run.output.contains(file + ":3: #include " + QString::fromUtf8(c.include))) << run.output.toStdString();
      EXPECT_TRUE(run.output.contains(QString::fromUtf8(c.rule))) << run.output.toStdString();
    }
    QFile::remove(tempDir().filePath(file));
  }

  // A feature open as a whole is included anywhere; an include not moved yet passes on its
  // pending line.
  plant(QStringLiteral("src/features/player/data/b.h"), QStringLiteral("\"features/records/data/store.h\""));
  EXPECT_EQ(check(rules + "public-feature records\n").exitCode, 0);
  EXPECT_EQ(check(rules + "pending src/features/player/data/b.h features/records/data/store.h\n").exitCode, 0);
  EXPECT_EQ(check(rules).exitCode, 1);
}

// The real rules over a copy of the real tree: it passes as it stands, and each shape that
// slipped through before is refused.
using RealTreeLayerCheckTest = LayerCheckRun;

TEST_F(RealTreeLayerCheckTest, TheRealTreePassesAndRefusesEachPlantedShape) {
  const QString source = sourcePath(QStringLiteral("src"));
  QDirIterator it(source, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
    tempDir().writeFile(QStringLiteral("src/") + QDir(source).relativeFilePath(file), in.readAll());
  }
  QFile realRules(sourcePath(QStringLiteral("tools/layers/layers.txt")));
  ASSERT_TRUE(realRules.open(QIODevice::ReadOnly));
  const QString rules = QString::fromUtf8(realRules.readAll());
  CheckRun run = check(rules);
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

  struct Case {
    const char* file;
    const char* include;
    const char* rule;
  };
  const Case cases[] = {
      {"src/features/engines/ytdlp/planted.cpp", "<QtWidgets/QWidget>", "engines/ytdlp holds none"},
      {"src/features/home/domain/planted.h", "\"features/home/header/glassmorphism_header.h\"",
       "a feature's domain includes no screens: home/domain -> home/header"},
      {"src/features/engines/ui/planted.h", "<QtWidgets/QWidget>", "screenless engines: it holds a screen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString file = QString::fromUtf8(c.file);
    plant(file, QString::fromUtf8(c.include));
    run = check(rules);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QString::fromUtf8(c.rule))) << run.output.toStdString();
    QFile::remove(tempDir().filePath(file));
  }
  run = check(rules + "feature explore uses settings\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.contains("feature explore uses settings: no include is behind it")) << run.output.toStdString();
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

// A header that names QCoro's task with its default argument compiles only where QCoro's own
// declaration came first; with the project's forward declaration alone it is "too few template
// arguments", which is what a change in a unity batch's files brings out.
TEST_F(LayerCheckTest, AHeaderLeaningOnANeighbourForQCorosTaskIsRefused) {
  tempDir().writeFile(QStringLiteral("src/core/task_forward.h"),
                      "#pragma once\n\nnamespace QCoro {\ntemplate <typename T>\nclass Task;\n}\n");
  struct Case {
    const char* file;
    const char* code;
    const char* found;  // empty: allowed
  };
  const Case cases[] = {
      {"src/features/player/a.h", "#pragma once\n#include \"core/task_forward.h\"\n\nQCoro::Task<> start();\n",
       "src/features/player/a.h:4: Task<>"},
      {"src/widgets/a.h", "#pragma once\n#include \"core/task_forward.h\"\nstd::function<QCoro::Task < >(int)> run;\n",
       "src/widgets/a.h:3: Task<>"},
      // An include of QCoro's that does not declare the task does not bring the default.
      {"src/app/a.h", "#pragma once\n#include <QCoro/QCoroAsyncGenerator>\nQCoro::Task<> f();\n",
       "src/app/a.h:3: Task<>"},
      // A default given in our own declaration clashes with QCoro's wherever the two meet.
      {"src/core/b.h", "#pragma once\nnamespace QCoro {\ntemplate <typename T = void>\nclass Task;\n}\n",
       "src/core/b.h:4: class Task with a default argument"},
      // Allowed: QCoro's task included here, the argument written out, another template, a comment
      // or a text, and a source file, whose includes come before its code.
      {"src/features/player/a.h", "#pragma once\n#include <QCoro/QCoroTask>\nQCoro::Task<> start();\n", ""},
      {"src/features/player/a.h", "#pragma once\n#include <QCoro/QCoroSignal>\nQCoro::Task<> start();\n", ""},
      {"src/features/player/a.h", "#pragma once\n#include \"core/task_forward.h\"\nQCoro::Task<void> start();\n", ""},
      {"src/features/player/a.h", "#pragma once\nMyTask<> a;\nTasks<> b;\n// Task<>\nconst char* t = \"Task<>\";\n",
       ""},
      {"src/features/player/a.cpp", "#include \"core/task_forward.h\"\nQCoro::Task<> start();\n", ""},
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
      EXPECT_TRUE(run.output.contains(QString::fromUtf8(c.found))) << run.output.toStdString();
    }
    QFile::remove(tempDir().filePath(file));
  }
}

TEST_F(LayerCheckTest, RulesThatCannotBeReadStopTheCheck) {
  for (const QString& rules : {QString(), QStringLiteral("layer foundation src/core\nfeature x needs y\n")}) {
    SCOPED_TRACE(rules.toStdString());
    EXPECT_EQ(check(rules).exitCode, 2);
  }
}

}  // namespace
}  // namespace app::testing
