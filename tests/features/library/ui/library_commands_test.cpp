/*
 * Tests the library's folder and file commands at three levels: plain rule functions without a
 * screen, dialogs opened alone, and commands run in a shown window over a real folder tree and
 * database. The window tests share one CommandsWorld, built once for the suite, so folders and
 * files a test leaves behind are there for the next. A typical test changes the disk, runs a
 * reconcile pass so the rows follow, asks for a command through the state's signals or the command
 * objects, answers the dialogs, and then compares disk, rows and toast. File pickers and the
 * playlist dialog are replaced by ports that answer from static fields. Two drag and reveal tests
 * run again in a process with its own display and session bus.
 */
#include "features/library/ui/library_collection_commands.h"
#include "features/library/ui/library_media_commands.h"

#include "core/database/queries/media_queries.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_helper.h"
#include "features/downloads/public/ui/add_to_playlist_dialog.h"
#include "features/library/data/library_folder_watch.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/domain/library_command_rules.h"
#include "features/library/library_display_run.h"
#include "features/library/library_test_support.h"
#include "features/library/ui/library_command_ports.h"
#include "features/library/ui/collections_pane.h"
#include "features/library/ui/library_content.h"
#include "features/library/ui/library_dialogs.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_root_gate.h"
#include "features/library/ui/library_screen.h"
#include "features/library/data/library_root_service.h"
#include "support/build_paths.h"
#include "support/fake_file_manager.h"
#include "support/language_switch_check.h"
#include "support/media_clips.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"
#include "core/config/brand_config.h"
#include "core/utils/detached_task.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeView>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace app::library {
namespace {

using testing::awaitTask;

// ---- rules without a screen ----

TEST(CollectionNameValidatorTest, RefusesBadNamesSiblingsInAnyCaseAndLongPaths) {
  // The expected texts below come from the same translation layer the validator uses, so the
  // language has to be loaded before either of them is read.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  const QString exists = l10n::translate(QStringLiteral("libraryExplorer.collectionNameAlreadyExists"));
  const QString invalid = l10n::translate(QStringLiteral("libraryExplorer.collectionNameInvalid"));
  // The validator compares folded keys, not names, so the set is filled through caseFoldKey. The
  // accented sibling is brought to composed form first, whatever form the source text has.
  const QSet<QString> siblings{CollectionNamePolicy::caseFoldKey(QStringLiteral("Films")),
                               CollectionNamePolicy::caseFoldKey(QStringLiteral("Café").normalized(QString::NormalizationForm_C))};
  const CollectionNameValidator validate = makeCollectionNameValidator(QStringLiteral("/library"), siblings);
  // One slash and 4090 letters make a parent of 4091 characters. A separator and the ten
  // characters of "Music plus" bring the full path to 4102, beyond the 4096 bytes Linux allows for
  // a path.
  const QString deep = QStringLiteral("/") + QString(4090, QLatin1Char('d'));
  const struct {
    QString parent;
    QString text;
    // No value means the name is accepted; otherwise this is the exact translated text the
    // validator has to return.
    std::optional<QString> error;
  } cases[] = {
      {QStringLiteral("/library"), QStringLiteral("Music"), std::nullopt},
      {QStringLiteral("/library"), QStringLiteral("  Holiday   clips "), std::nullopt},
      {QStringLiteral("/library"), QStringLiteral("FILMS"), exists},
      {QStringLiteral("/library"), QStringLiteral("films"), exists},
      // A decomposed accent is the same name as the composed sibling.
      {QStringLiteral("/library"), QStringLiteral("Cafe\u0301"), exists},
      {QStringLiteral("/library"), QString(), invalid},
      {QStringLiteral("/library"), QStringLiteral("   "), invalid},
      {QStringLiteral("/library"), QStringLiteral(".."), invalid},
      {QStringLiteral("/library"), QStringLiteral("a/b"), invalid},
      {QStringLiteral("/library"), QStringLiteral("trailing."), invalid},
      {QStringLiteral("/library"), QString(121, QLatin1Char('x')), invalid},
      // Within the name rules but past the path budget under this parent.
      {deep, QStringLiteral("Music plus"), invalid},
  };
  for (const auto& c : cases) {
    // A validator is bound to its parent when it is made, so the row with the deep parent needs
    // one of its own while the others share the first.
    const CollectionNameValidator check = c.parent == QLatin1String("/library") ? validate
                                                                               : makeCollectionNameValidator(c.parent, siblings);
    // The failure message is cut to 40 characters, which keeps the 121-letter case readable.
    EXPECT_EQ(check(c.text), c.error) << c.text.left(40).toStdString();
  }
}

// Checks the pure rules the commands build on: which folders belong to a subtree, where a one-step
// reorder lands, how a failed process is described, and which file names count as playable or
// importable.
TEST(LibraryCommandRulesTest, DescendantsReorderTargetsAndProcessDetail) {
  // Builds a row with just the fields these rules are tested on: id, parent and position. A parent
  // without a value makes the folder top-level.
  const auto col = [](const char* id, std::optional<QString> parent, qint64 position) {
    LibraryCollection c;
    c.id = QString::fromLatin1(id);
    c.parentId = std::move(parent);
    c.siblingPosition = position;
    return c;
  };
  // The tree is a (0), b (1), c (2) at the top, a1 (0) and a2 (1) under a, and a11 under a1. The
  // list is deliberately not in tree order, and the checks below pick by index: all[0] is a,
  // all[3] is a2, all[5] is c.
  const QList<LibraryCollection> all{col("a", std::nullopt, 0), col("b", std::nullopt, 1), col("a1", QStringLiteral("a"), 0),
                                     col("a2", QStringLiteral("a"), 1), col("a11", QStringLiteral("a1"), 0),
                                     col("c", std::nullopt, 2)};
  // The set holds the folder itself and goes down more than one level: a11 is reached through a1.
  // A folder without children gives a set of one.
  EXPECT_EQ(collectionWithDescendants(QStringLiteral("a"), all),
            (QSet<QString>{QStringLiteral("a"), QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a11")}));
  EXPECT_EQ(collectionWithDescendants(QStringLiteral("c"), all), (QSet<QString>{QStringLiteral("c")}));
  // The result is the new sibling position, or no value when there is nowhere to go. a at 0 cannot
  // go up but goes down to 1; c at 2 is last and cannot go down; a2 goes from 1 to 0 among its own
  // siblings, whatever the top level holds.
  EXPECT_EQ(reorderTarget(all[0], all, -1), std::nullopt);
  EXPECT_EQ(reorderTarget(all[0], all, 1), 1);
  EXPECT_EQ(reorderTarget(all[5], all, 1), std::nullopt);
  EXPECT_EQ(reorderTarget(all[3], all, -1), 0);
  // A folder that is not in the list has no target, even though its position 0 would leave room to
  // move down.
  EXPECT_EQ(reorderTarget(col("x", std::nullopt, 0), all, 1), std::nullopt);

  // Trimmed error output is preferred, then trimmed standard output, then the exit code alone. In
  // the second case the error text is only white space, so " out " is used and shown as "out".
  EXPECT_EQ(processFailureDetail(1, QString(), QString()), QStringLiteral("Process exited with code 1"));
  EXPECT_EQ(processFailureDetail(4, QStringLiteral(" out "), QStringLiteral("  \n")),
            QStringLiteral("Process exited with code 4: out"));
  EXPECT_EQ(processFailureDetail(2, QStringLiteral("out"), QStringLiteral(" no handler\n")),
            QStringLiteral("Process exited with code 2: no handler"));

  // Extensions match in any case. The playable set is narrower than the import set: a png can be
  // imported but not played. A bare "mp4" has no dot, so it is a name without an extension and is
  // refused.
  EXPECT_TRUE(hasPlayableExtension(QStringLiteral("Clip.MKV")));
  EXPECT_FALSE(hasPlayableExtension(QStringLiteral("photo.png")));
  EXPECT_TRUE(hasImportExtension(QStringLiteral("photo.PNG")));
  EXPECT_FALSE(hasImportExtension(QStringLiteral("notes.txt")));
  EXPECT_FALSE(hasImportExtension(QStringLiteral("mp4")));
}

// Each dialog of the folder and file commands, open while the language changes, against the same
// dialog opened fresh in that language.
TEST(LibraryDialogsTest, OpenDialogsFollowALiveLanguageSwitch) {
  const auto tx = [](const char* key, l10n::NamedArgs named = {}) { return l10n::translate(QLatin1String(key), named); };
  // One taken name is enough to put the name dialog into its error state, so the switch is also
  // checked on an error text that is already showing.
  const QSet<QString> siblings{CollectionNamePolicy::caseFoldKey(QStringLiteral("Films"))};
  const struct {
    const char* name;
    // Makes a new dialog at each call, because the comparison needs one that lives through the
    // switch and another one opened fresh.
    std::function<QWidget*()> open;
    // Brings a dialog into the state to compare, such as typed text; left empty where the dialog
    // as opened is enough.
    std::function<void(QWidget*)> prepare;
  } cases[] = {
      {"name dialog with its error",
       [&]() -> QWidget* {
         // The title and button are passed as translation keys, not as finished text, which lets
         // the open dialog look them up again in the new language.
         return new CollectionNameDialog(QStringLiteral("libraryExplorer.renameCollection"), QStringLiteral("libraryExplorer.rename"),
                                         QStringLiteral("Music"), makeCollectionNameValidator(QStringLiteral("/library"), siblings),
                                         {}, nullptr);
       },
       [](QWidget* widget) {
         // The cast holds because the open function of this same case makes a
         // CollectionNameDialog. Typing "fILMS" over "Music" folds to the key of "Films" and
         // brings up the error.
         auto* dialog = static_cast<CollectionNameDialog*>(widget);
         dialog->field()->selectAll();
         QTest::keyClicks(dialog->field(), QStringLiteral("fILMS"));
       }},
      {"playlist from a folder", [] { return new PlaylistSnapshotDialog(QStringLiteral("Gigs"), 3, 2, nullptr); }, {}},
      {"move list",
       [&]() -> QWidget* {
         // Titles and options are passed as functions, so that they can be asked again after a
         // switch. A folder's own name is the same in every language and goes in as fixed text.
         return new LibraryListDialog([&] { return tx("libraryExplorer.moveFolderTitle", {{QStringLiteral("name"), QStringLiteral("Films")}}); },
                                      {{LibraryListOption::Icon::home, [&] { return tx("libraryExplorer.libraryRoot"); }},
                                       {LibraryListOption::Icon::folder, fixedLibraryText(QStringLiteral("Music"))}},
                                      nullptr);
       },
       {}},
      {"delete question",
       [&]() -> QWidget* {
         return new LibraryChoiceDialog(
             QStringLiteral("library_delete_folder_dialog"),
             [&] { return tx("libraryExplorer.deleteFolderTitle", {{QStringLiteral("name"), QStringLiteral("Films")}}); },
             [&] {
               // The number 5 chooses the plural form, while the named values are the texts put
               // into it. Both are needed, since languages such as Arabic have more forms than one
               // and many.
               return l10n::plural(QStringLiteral("libraryExplorer.deleteFolderBody"), 5,
                                   {{QStringLiteral("count"), QStringLiteral("5")}, {QStringLiteral("size"), QStringLiteral("3 MB")}});
             },
             {{[&] { return tx("common.cancel"); }, LibraryChoiceAction::Look::text, std::nullopt, QStringLiteral("cancel")},
              {[&] { return tx("libraryExplorer.moveContentsToParent"); }, LibraryChoiceAction::Look::outlined, 0, QStringLiteral("up")},
              {[&] { return tx("libraryExplorer.deleteIfEmpty"); }, LibraryChoiceAction::Look::outlined, 1, QStringLiteral("empty")},
              {[&] { return tx("libraryExplorer.deleteEverything"); }, LibraryChoiceAction::Look::danger, 2, QStringLiteral("all")}},
             nullptr);
       },
       {}},
  };
  for (const auto& c : cases) {
    // Arabic also turns the layout right to left, so the switch covers more than the words; German
    // stays left to right. Any difference found is listed in the failure text with the name of the
    // case.
    const QStringList differences = testing::liveSwitchDifferences(c.open, {QStringLiteral("ar"), QStringLiteral("de")}, c.prepare);
    EXPECT_TRUE(differences.isEmpty()) << c.name << ":\n" << differences.join('\n').toStdString();
  }
}

// ---- the commands in a real window over a real library ----

struct CommandsWorld {
  // Declared first and so destroyed last: the library, database, preferences and scripts of the
  // run all live in this temporary directory.
  QTemporaryDir dir;
  // The library root the commands work on. It is a folder inside the temporary directory, which
  // lets a test try to import a folder that contains the root.
  QString root;
  // A sibling of the root, for import sources, relink targets that must be refused, and the goal
  // of names that leave their folder.
  QString outside;
  // A real short video, copied wherever a test wants a playable file and not just a name with the
  // right extension.
  QString clip;
  // Outlives the providers and the command ports, which get it as a plain pointer.
  std::unique_ptr<database::AppDatabase> db;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  std::unique_ptr<LibraryProviders> providers;
  std::unique_ptr<LibraryScreen> screen;
  // The process-wide file manager commands as they were before the suite, put back at the end.
  core::FileManagerCommands savedCommands;
  // The id lists the playlist port was asked with, one entry per call. Tests clear it before they
  // count.
  QList<QStringList> playlistAsks;
};

// Owned by hand: made in SetUpTestSuite, deleted and set to null in TearDownTestSuite. The
// playlist port also reaches the world through this pointer and not through a capture.
CommandsWorld* commandsWorld = nullptr;

// Creates missing parent folders and replaces the content of an existing file. The default content
// is not real media, which is enough where the test is about names and places.
void writeLibraryFile(const QString& path, const QByteArray& bytes = "data") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The file is first written like any other and then gets the owner's execute bit, without which it
// could not be started as a program.
void writeScript(const QString& path, const QString& body) {
  writeLibraryFile(path, (QStringLiteral("#!/bin/sh\n") + body).toUtf8());
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

// The folders and files below the root, relative, the system's own work entries left out.
QStringList diskTree(const QString& root) {
  QStringList out;
  // Hidden entries are included, so that leftovers with a leading dot are seen too. The iterator
  // gives no useful order, hence the sort at the end.
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = QDir(root).relativeFilePath(it.next());
    // The filter looks at the whole relative path, so anything inside a work folder is dropped
    // along with the folder. Folders get a closing slash, for example "Films/" beside "Films.mp4",
    // and diskFolders relies on it.
    if (!path.contains(QStringLiteral(".pelmor-"))) out.append(path + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
  }
  out.sort();
  return out;
}

// The fixture for the window tests. The window, database and library last for the whole suite;
// SetUp resets only the view, the selection and the picker answers. Tests therefore use folder
// names of their own or remove what could disturb a later one, and the first of them counts on an
// empty library.
class LibraryCommandsWindowTest : public ::testing::Test {
 protected:
  // Builds the world from the bottom up: folders and clip, opener script, database, preferences,
  // providers, then the screen. Each step gets objects the earlier ones made, and the last line
  // waits until the folder watch runs, which SetUp then requires.
  static void SetUpTestSuite() {
    // Several checks compare with literal English such as "5 items", so the language is fixed for
    // the suite. Tests that change it have to set it back.
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    commandsWorld = new CommandsWorld();
    CommandsWorld& w = *commandsWorld;
    w.root = w.dir.filePath(QStringLiteral("Library"));
    w.outside = w.dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(w.root);
    QDir().mkpath(w.outside);
    w.clip = w.dir.filePath(QStringLiteral("clip.mp4"));
    // Half a second at 10 frames per second gives a five-frame test picture video of 160 by 90,
    // quick to make and to copy.
    testing::makeMediaFile(w.clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=160x90:rate=10:duration=0.5"), QStringLiteral("-pix_fmt"),
                                    QStringLiteral("yuv420p")});
    // A stand-in for the desktop's opener: it notes its arguments and exits with the code the test
    // leaves in a file. Reveal goes through the real dbus-send to the session bus, if there is one.
    const QString bin = w.dir.filePath(QStringLiteral("bin"));
    // One arg call fills in every %1 with the script's folder. Each call adds a line to
    // opened.txt, the error text is printed only when its file has content, and without an
    // open_exit file the script ends with 0.
    writeScript(bin + QStringLiteral("/xdg-open"),
                QStringLiteral("echo \"$@\" >> '%1/opened.txt'\n"
                               "[ -s '%1/open_stderr' ] && cat '%1/open_stderr' >&2\n"
                               "exit $(cat '%1/open_exit' 2>/dev/null || echo 0)\n")
                    .arg(bin));
    // The commands are global to the process, so the old ones have to be read before the next line
    // replaces them.
    w.savedCommands = core::ProcessHelper::fileManagerCommands();
    core::ProcessHelper::setFileManagerCommands({bin + QStringLiteral("/xdg-open"), QStringLiteral("dbus-send")});

    w.db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(w.dir.filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
    preferences::PreferenceStore::Options store;
    store.filePath = w.dir.filePath(QStringLiteral("preferences.json"));
    w.preferences = awaitTask(preferences::PreferenceStore::open(store)).dataOrThrow();
    // The providers are pointed at the temporary directory for the download path and for the home
    // directory, so neither comes from the account that runs the tests. The root is copied into
    // the function and does not depend on the world pointer.
    LibraryProviders::Dependencies dependencies;
    dependencies.database = w.db.get();
    dependencies.preferences = w.preferences;
    dependencies.downloadPath = [root = w.root] { return root; };
    dependencies.homeDirectory = w.dir.filePath(QStringLiteral("home"));
    // The root is confirmed straight after this and before the screen exists, so the screen starts
    // on a library whose folder is already settled.
    w.providers = std::make_unique<LibraryProviders>(std::move(dependencies));
    (void)awaitTask(w.providers->rootService().confirm(w.root));
    // A fixed order by name keeps the row order independent of when the files were written.
    w.providers->setSort(LibrarySort::nameAscending);

    // These ports take the place of what would open a system dialog and wait for a person. Each is
    // a coroutine that answers at once.
    LibraryCommandPorts ports;
    ports.database = w.db.get();
    ports.playlists.addToPlaylist = [](QWidget*,
                                       QStringList ids) -> QCoro::Task<std::optional<downloads::AddToPlaylistResult>> {
      // Notes the ids and answers as if every one of them had been added to a playlist called
      // "Mix". Nothing is written to the database here, which the playlist count in a later test
      // relies on.
      commandsWorld->playlistAsks.append(ids);
      co_return downloads::AddToPlaylistResult{static_cast<qint64>(ids.size()), QStringLiteral("Mix")};
    };
    // The field is read when the command asks, not when the port is made, so a test sets its
    // answer just before it sends the request.
    ports.desktop.pickFiles = [](QWidget*, QString, bool, QStringList) -> QCoro::Task<QStringList> {
      co_return pickedFiles;
    };
    ports.desktop.pickFolder = [](QWidget*, QString) -> QCoro::Task<std::optional<QString>> { co_return pickedFolder; };
    LibraryScreenState::Dependencies deps;
    deps.providers = w.providers.get();
    deps.preferences = w.preferences;
    // The watch is the real one, so changes made on disk can start passes by themselves while a
    // test runs.
    deps.createWatch = [] { return std::make_unique<LibraryFolderWatch>(); };
    // Milliseconds. The drag test waits 400, longer than this delay, before it checks that no pass
    // is running.
    deps.debounceMs = 200;
    // The ports are moved into a shared constant object; nothing can be changed in them after
    // this, only in the static fields they read.
    deps.commandPorts = std::make_shared<const LibraryCommandPorts>(std::move(ports));
    w.screen = std::make_unique<LibraryScreen>(LibraryScreenMode::folders, std::move(deps));
    // The window needs a real size and has to be shown, since tests click, drag and take positions
    // from what is laid out in it.
    w.screen->resize(1500, 900);
    w.screen->show();
    (void)QTest::qWaitFor([&] { return w.screen->state().rootSync().watching(); }, 15000);
  }

  // Takes the world down in the reverse order of use. The screen goes before the providers and the
  // providers before the database closes, because each holds a plain pointer to the next.
  static void TearDownTestSuite() {
    // Disposing comes first, and then the wait lets a pass that is still running come to its end
    // while the objects it works with exist.
    commandsWorld->screen->state().dispose();
    (void)QTest::qWaitFor([] { return !commandsWorld->screen->state().rootSync().passRunning(); }, 20000);
    commandsWorld->screen.reset();
    commandsWorld->providers.reset();
    (void)awaitTask(commandsWorld->db->close());
    core::ProcessHelper::setFileManagerCommands(commandsWorld->savedCommands);
    delete commandsWorld;
    commandsWorld = nullptr;
  }

  void SetUp() override {
    // Without a running watch none of the tests means anything, so each stops here instead of
    // failing later with a less clear message.
    ASSERT_TRUE(commandsWorld && commandsWorld->screen->state().rootSync().watching())
        << "the shared window did not start";
    // The selected node decides where new folders and imports go, so every test starts from All
    // files with no rows picked.
    state().navigation().selectNode(libraryAllFilesSelection());
    state().clearSelection();
    pickedFiles.clear();
    pickedFolder.reset();
  }

  // Static because the ports are made in the static suite setup, before any test object exists,
  // and live longer than each of them.
  static inline QStringList pickedFiles;
  static inline std::optional<QString> pickedFolder;

  LibraryScreen& screen() { return *commandsWorld->screen; }
  LibraryScreenState& state() { return commandsWorld->screen->state(); }
  const QString& root() { return commandsWorld->root; }

  // Runs a pass so that the rows follow the disk, and waits for the listing.
  void reconcile() {
    (void)awaitTask(state().rootSync().reconcileLibrary(false));
    // Lets the event loop run for a moment so that the listing can take in the new rows. It is no
    // proof that they have arrived, so tests follow it with a wait on loaded() or hasCollection().
    QTest::qWait(50);
  }

  // Finds the first folder with exactly this name at any depth. Tests rely on names being unique
  // in the whole tree, and read the result without a check only after they have waited for it.
  std::optional<LibraryCollection> named(const QString& name) {
    for (const LibraryCollection& c : state().collections())
      if (c.name == name) return c;
    return std::nullopt;
  }

  bool hasCollection(const QString& name) { return named(name).has_value(); }

  // The folders the rows describe, as paths below the root ("A/B/").
  QStringList rowFolders() {
    // Works on one snapshot of the rows, so that parents and children come from the same moment.
    const QList<LibraryCollection> all = state().collections();
    QStringList out;
    for (const LibraryCollection& c : all) {
      QString path = c.name + QLatin1Char('/');
      std::optional<QString> up = c.parentId;
      // Climbs from the folder to the top and puts each parent in front: "Café clips/" becomes
      // "Films/Café clips/" and, after the move, "Series/Films/Café clips/".
      while (up) {
        const auto parent = std::find_if(all.begin(), all.end(), [&](const LibraryCollection& p) { return p.id == *up; });
        // A parent that is not among the rows ends the climb with a shortened path, which then
        // differs from the disk and shows up in the comparison.
        if (parent == all.end()) break;
        path.prepend(parent->name + QLatin1Char('/'));
        up = parent->parentId;
      }
      out.append(path);
    }
    // The same sort as in diskTree, since the two lists are compared entry by entry.
    out.sort();
    return out;
  }

  // Keeps the entries with the closing slash; the order of diskTree stays, so no second sort is
  // needed.
  QStringList diskFolders() {
    QStringList out;
    for (const QString& entry : diskTree(root()))
      if (entry.endsWith(QLatin1Char('/'))) out.append(entry);
    return out;
  }

  // The main consistency check: every folder row has a folder on disk and the other way round. It
  // polls, because rows and disk may change a moment apart. A failure ends just this helper and
  // the calling test goes on.
  void expectTreesAgree() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFolders() == diskFolders(); }, 5000))
        << rowFolders().join(QLatin1Char(' ')).toStdString() << " | " << diskFolders().join(QLatin1Char(' ')).toStdString();
  }

  // Waits up to five seconds for a visible dialog of the type, with the given object name if there
  // is one. It returns null when none appears, so callers assert on it before use.
  template <typename Dialog>
  Dialog* waitForDialog(const QString& objectName = {}) {
    Dialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          // The search covers everything below the screen, so dialogs have to be its children to
          // be found. With two matching at once the last one wins; the object name tells apart two
          // choice dialogs that follow each other.
          for (Dialog* d : screen().findChildren<Dialog*>())
            if (d->isVisible() && (objectName.isEmpty() || d->objectName() == objectName)) found = d;
          return found != nullptr;
        },
        5000);
    return found;
  }

  // Asks for a folder command and waits until it has ended.
  template <typename Drive>
  void collectionCommand(const QString& command, const QString& id, Drive drive) {
    // The spy is connected before the request is sent, since a command without a dialog may finish
    // while the signal is still being delivered.
    QSignalSpy done(screen().collectionCommands(), &LibraryCollectionCommands::commandFinished);
    Q_EMIT state().collectionCommandRequested(command, id);
    // Plays the user's part while the command waits on its dialog. It has to bring the command to
    // an end, by confirming or closing, or the wait below runs out. Commands that show no dialog
    // get an empty function.
    drive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000)) << command.toStdString();
  }

  // Makes a folder the way a user would. The empty id leaves the parent to the current selection:
  // top-level under All files, otherwise a child of the folder shown.
  void createByKeyboard(const QString& name) {
    collectionCommand(QStringLiteral("new"), QString(), [&] {
      CollectionNameDialog* dialog = waitForDialog<CollectionNameDialog>();
      ASSERT_TRUE(dialog);
      // Qt Test types ASCII only; other text arrives as an input method would commit it.
      bool ascii = true;
      // A single character of 128 or above, such as a combining accent, sends the whole name
      // through insert.
      for (const QChar c : name) ascii = ascii && c.unicode() < 128;
      if (ascii) QTest::keyClicks(dialog->field(), name);
      else dialog->field()->insert(name);
      QTest::keyClick(dialog->field(), Qt::Key_Return);
    });
  }

  // An empty string when no toast shows, so tests can wait for a text to appear and can dismiss an
  // old toast to be sure the next one is new.
  QString toastText() {
    controls::SnackToast* toast = controls::AppSnackBar::current(&screen());
    return toast ? toast->message() : QString();
  }

  // Looks only at the items the view has loaded, not at the database or the disk. A file that
  // exists but is outside the shown folder gives no value.
  std::optional<LibraryMediaItem> loaded(const QString& fileName) {
    for (const LibraryMediaItem& item : state().loadedItems())
      if (item.fileName == fileName) return item;
    return std::nullopt;
  }
};

TEST_F(LibraryCommandsWindowTest, FoldersAreCreatedRenamedMovedAndReorderedByKeyboard) {
  // A new folder while All files shows is top-level; while a folder shows, its child.
  createByKeyboard(QStringLiteral("Films"));
  // The command's end and the arrival of the row are separate events, so the row is waited for on
  // its own.
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasCollection(QStringLiteral("Films")); }, 5000));
  // The new folder becomes the shown one. This is why the next folder is created inside Films
  // without any further click.
  const auto* shown = dynamic_cast<const LibraryCollectionSelection*>(state().selection().get());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->collectionId, named(QStringLiteral("Films"))->id);
  // The name goes in as an e with a combining accent and is expected back with the single accented
  // letter, in the rows here and in the folder on disk further down.
  createByKeyboard(QStringLiteral("Cafe\u0301 clips"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasCollection(QStringLiteral("Café clips")); }, 5000));
  EXPECT_EQ(named(QStringLiteral("Café clips"))->parentId, named(QStringLiteral("Films"))->id);
  // Each new folder takes the selection, so All files has to be chosen again before another
  // top-level one. Without this Music would land under "Café clips".
  state().navigation().selectNode(libraryAllFilesSelection());
  createByKeyboard(QStringLiteral("Music"));
  state().navigation().selectNode(libraryAllFilesSelection());
  createByKeyboard(QStringLiteral("Series"));
  expectTreesAgree();
  EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/Films/Café clips")).isDir());

  // Renaming Music to a sibling's name in another case is refused in the dialog; its own name in
  // another case passes.
  const LibraryCollection music = *named(QStringLiteral("Music"));
  collectionCommand(QStringLiteral("rename"), music.id, [&] {
    CollectionNameDialog* dialog = waitForDialog<CollectionNameDialog>();
    ASSERT_TRUE(dialog);
    // The dialog opens with the present name and no error, which shows that the folder is not
    // counted as its own sibling.
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("Music"));
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    EXPECT_TRUE(dialog->errorLabel()->isHidden());
    dialog->field()->selectAll();
    // "fILMS" differs from "Films" in case alone, and the error comes while typing, before
    // anything is submitted.
    QTest::keyClicks(dialog->field(), QStringLiteral("fILMS"));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    EXPECT_EQ(dialog->errorLabel()->text(), l10n::translate(QStringLiteral("libraryExplorer.collectionNameAlreadyExists")));
    // Return must not get past the disabled button: the dialog is still there afterwards.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    dialog->field()->selectAll();
    QTest::keyClicks(dialog->field(), QStringLiteral("MUSIC"));
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasCollection(QStringLiteral("MUSIC")); }, 5000));
  expectTreesAgree();

  // A name taken on disk (a folder the rows do not know) fails in the repository: the dialog stays
  // open with the reason, confirm stays off until the next edit.
  QDir().mkpath(root() + QStringLiteral("/Series/Taken"));
  // No pass is run after the folder was made on disk, so that the validator has no row to object
  // to and the refusal comes from the attempt itself.
  const LibraryCollection series = *named(QStringLiteral("Series"));
  state().navigation().selectNode(std::make_shared<LibraryCollectionSelection>(series.id), false);
  collectionCommand(QStringLiteral("new"), QString(), [&] {
    CollectionNameDialog* dialog = waitForDialog<CollectionNameDialog>();
    ASSERT_TRUE(dialog);
    QTest::keyClicks(dialog->field(), QStringLiteral("Taken"));
    // Listens for the end of the attempt, because the dialog staying open does not tell whether
    // the attempt has run yet.
    QSignalSpy ended(dialog, &CollectionNameDialog::submitEnded);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 5000));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->nameRejected());
    EXPECT_EQ(dialog->errorLabel()->text(), l10n::translate(QStringLiteral("libraryExplorer.collectionNameAlreadyExists")));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Closes the dialog without a folder, which lets the waiting command finish.
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
  });
  EXPECT_FALSE(hasCollection(QStringLiteral("Taken")));
  // Takes the extra folder away again; otherwise it could turn up as a row and disturb the tree
  // comparison that follows.
  QDir(root() + QStringLiteral("/Series/Taken")).removeRecursively();

  // The move list leaves out the folder and its descendants; the Library Root comes first.
  const LibraryCollection films = *named(QStringLiteral("Films"));
  collectionCommand(QStringLiteral("move"), films.id, [&] {
    LibraryListDialog* dialog = waitForDialog<LibraryListDialog>();
    ASSERT_TRUE(dialog);
    QStringList texts;
    // The list texts are compared as a whole, so both the order and the absence of Films and "Café
    // clips" are checked.
    for (int i = 0; i < dialog->list()->count(); ++i) texts.append(dialog->list()->item(i)->text());
    EXPECT_EQ(texts, (QStringList{l10n::translate(QStringLiteral("libraryExplorer.libraryRoot")), QStringLiteral("MUSIC"),
                                  QStringLiteral("Series")}));
    // The first entry is current at the start. Two steps down go from the root at 0 over MUSIC at
    // 1 to Series at 2, and Return takes that one.
    dialog->list()->setFocus();
    QTest::keyClick(dialog->list(), Qt::Key_Down);
    QTest::keyClick(dialog->list(), Qt::Key_Down);
    QTest::keyClick(dialog->list(), Qt::Key_Return);
  });
  // The folder row takes Series as its parent, and the check after it shows that the child folder
  // came along on disk.
  ASSERT_TRUE(QTest::qWaitFor([&] { return named(QStringLiteral("Films"))->parentId == series.id; }, 5000));
  EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/Series/Films/Café clips")).isDir());
  expectTreesAgree();

  // Up on the first sibling does nothing; down moves it after the next one.
  const auto topOrder = [&] {
    // Sorts by stored position, because the order in which the rows are listed says nothing about
    // the order of siblings.
    QList<LibraryCollection> top;
    for (const LibraryCollection& c : state().collections())
      if (!c.parentId) top.append(c);
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.siblingPosition < b.siblingPosition; });
    QStringList names;
    for (const LibraryCollection& c : top) names.append(c.name);
    return names;
  };
  const QStringList before = topOrder();
  // After Films went into Series just MUSIC and Series are left at the top. This count needs the
  // test to start on a library without other folders.
  ASSERT_EQ(before.size(), 2);
  // Neither reorder command opens a dialog, so there is nothing to drive. The one that cannot move
  // still has to report its end.
  collectionCommand(QStringLiteral("up"), named(before[0])->id, [] {});
  EXPECT_EQ(topOrder(), before);
  collectionCommand(QStringLiteral("down"), named(before[0])->id, [] {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return topOrder() == QStringList({before[1], before[0]}); }, 5000));
  expectTreesAgree();
}

// Runs the three ways to delete a folder: only if empty, contents to the parent, and everything
// after a second question. It also runs the refusals in between, each of which must leave the
// folder as it was.
TEST_F(LibraryCommandsWindowTest, DeleteMeasuresAsksAndRunsEachMode) {
  // Goes to the repository directly, since the name dialog is covered by another test, and leaves
  // the selection out of it.
  const auto make = [&](const QString& name, std::optional<QString> parent = std::nullopt) {
    auto made = awaitTask(commandsWorld->providers->repository().createCollection(root(), name, std::move(parent)));
    EXPECT_TRUE(made.isSuccess());
    return made.dataOrThrow();
  };
  const LibraryCollection box = make(QStringLiteral("Box"));
  make(QStringLiteral("Inner"), box.id);
  make(QStringLiteral("Other"), box.id);
  const QByteArray mb(1024 * 1024, 'x');
  // Three files of 1024 times 1024 bytes give the "3.00 MB" of the question, and with the folders
  // Inner and Other the "5 items".
  for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) writeLibraryFile(root() + QStringLiteral("/Box/") + QLatin1String(name), mb);
  reconcile();

  // 3 files and 2 folders; "Delete everything" and then cancel deletes nothing.
  collectionCommand(QStringLiteral("delete"), box.id, [&] {
    LibraryChoiceDialog* dialog = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_folder_dialog"));
    ASSERT_TRUE(dialog);
    const QString body = dialog->findChild<QLabel*>(QStringLiteral("library_delete_folder_dialog_body"))->text();
    EXPECT_TRUE(body.contains(QStringLiteral("5 items"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("3.00 MB"))) << body.toStdString();
    QTest::mouseClick(dialog->button(QStringLiteral("library_delete_everything")), Qt::LeftButton);
    // The second question appears only after the first has been answered. It has the same type, so
    // it is found by its object name.
    LibraryChoiceDialog* sure = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_permanently_dialog"));
    ASSERT_TRUE(sure);
    // Saying no here must undo the choice made before it: the file and the folder row are checked
    // right after.
    QTest::mouseClick(sure->button(QStringLiteral("library_delete_permanently_cancel")), Qt::LeftButton);
  });
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/Box/one.mp4")));
  EXPECT_TRUE(hasCollection(QStringLiteral("Box")));

  // "Delete only if empty" on a full folder fails with its text and keeps everything.
  collectionCommand(QStringLiteral("delete"), box.id, [&] {
    LibraryChoiceDialog* dialog = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_folder_dialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->button(QStringLiteral("library_delete_if_empty")), Qt::LeftButton);
  });
  // The text of the toast is the sign of the refusal; the command itself ends in the normal way.
  EXPECT_TRUE(QTest::qWaitFor([&] { return toastText() == l10n::translate(QStringLiteral("libraryExplorer.folderNotEmpty")); }, 5000))
      << toastText().toStdString();
  EXPECT_TRUE(hasCollection(QStringLiteral("Box")));

  // Moving the contents up keeps the files and the subfolders one level higher.
  collectionCommand(QStringLiteral("delete"), box.id, [&] {
    LibraryChoiceDialog* dialog = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_folder_dialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->button(QStringLiteral("library_delete_move_to_parent")), Qt::LeftButton);
  });
  // Box is gone, and Inner and Other, which were inside it, are now top-level. The later parts of
  // this test use them there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !hasCollection(QStringLiteral("Box")); }, 5000));
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/one.mp4")));
  EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/Inner")).isDir());
  expectTreesAgree();
  // With the folder deleted the view stands on All files, not on a folder that no longer exists.
  const auto* allFiles = dynamic_cast<const LibrarySystemSelection*>(state().selection().get());
  ASSERT_TRUE(allFiles);
  EXPECT_EQ(allFiles->node, LibrarySystemNode::allFiles);

  // An empty folder goes with "only if empty"; a full one with "everything" after the second yes.
  collectionCommand(QStringLiteral("delete"), named(QStringLiteral("Other"))->id, [&] {
    LibraryChoiceDialog* dialog = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_folder_dialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->button(QStringLiteral("library_delete_if_empty")), Qt::LeftButton);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !hasCollection(QStringLiteral("Other")); }, 5000));
  // Inner was empty so far; one file in it makes it a folder that the last mode has to remove
  // together with its content.
  writeLibraryFile(root() + QStringLiteral("/Inner/deep.mp4"), mb);
  reconcile();
  collectionCommand(QStringLiteral("delete"), named(QStringLiteral("Inner"))->id, [&] {
    LibraryChoiceDialog* dialog = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_folder_dialog"));
    ASSERT_TRUE(dialog);
    // One file is one item, not "1 items".
    const QString body = dialog->findChild<QLabel*>(QStringLiteral("library_delete_folder_dialog_body"))->text();
    // The opening bracket is part of the text looked for, so "1 items (" would not pass.
    EXPECT_TRUE(body.contains(QStringLiteral("holds 1 item ("))) << body.toStdString();
    QTest::mouseClick(dialog->button(QStringLiteral("library_delete_everything")), Qt::LeftButton);
    LibraryChoiceDialog* sure = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_permanently_dialog"));
    ASSERT_TRUE(sure);
    QTest::mouseClick(sure->button(QStringLiteral("library_delete_permanently_confirm")), Qt::LeftButton);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !hasCollection(QStringLiteral("Inner")); }, 5000));
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/Inner")));
  expectTreesAgree();
  // The files moved up from Box lie in the root now. Removing them and running a pass leaves no
  // file rows for the next test.
  for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) QFile::remove(root() + QLatin1Char('/') + QLatin1String(name));
  reconcile();
}

// Checks what stands between a row and the outside: a failing opener is reported, a name that
// points out of its folder starts nothing, and relinking takes only a regular media file inside
// the root.
TEST_F(LibraryCommandsWindowTest, OpenRevealAndRelinkGoThroughTheirChecks) {
  const QString bin = commandsWorld->dir.filePath(QStringLiteral("bin"));
  QFile::copy(commandsWorld->clip, root() + QStringLiteral("/film.mp4"));
  reconcile();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("film.mp4")).has_value(); }, 5000));
  // A copy of the row as it is now. It is used again after the file has moved, when it still holds
  // the old name.
  const LibraryMediaItem film = *loaded(QStringLiteral("film.mp4"));

  // The opener exits 1 with a message: the failure offers the folder.
  writeLibraryFile(bin + QStringLiteral("/open_exit"), "1");
  writeLibraryFile(bin + QStringLiteral("/open_stderr"), "no application for video/mp4\n");
  awaitTask(screen().mediaCommands()->openDownload(film));
  // The note file can be opened only if the script ran, so the toast below comes from a real exit
  // code and not from an earlier refusal.
  EXPECT_TRUE(QFile(bin + QStringLiteral("/opened.txt")).open(QIODevice::ReadOnly));
  EXPECT_EQ(toastText(), l10n::translate(QStringLiteral("libraryExplorer.openFileFailed")));
  // A name that leaves its folder is never handed to the opener.
  QFile::remove(bin + QStringLiteral("/opened.txt"));
  // Only the name is changed. Joined to the item's folder it points next to the root, into the
  // outside folder.
  LibraryMediaItem escaping = film;
  escaping.fileName = QStringLiteral("../outside/film.mp4");
  awaitTask(screen().mediaCommands()->openDownload(escaping));
  awaitTask(screen().mediaCommands()->openDownloadFolder(escaping));
  // The note file was removed before the two calls, so its mere existence would show that one of
  // them reached the opener.
  EXPECT_FALSE(QFileInfo::exists(bin + QStringLiteral("/opened.txt")));
  // Without these two files the script ends with 0 and prints no error, as the other tests expect.
  QFile::remove(bin + QStringLiteral("/open_exit"));
  QFile::remove(bin + QStringLiteral("/open_stderr"));

  // Relink: outside the root, a link inside it, and an unknown extension are all refused.
  const QString relinkRefused = l10n::translate(QStringLiteral("libraryExplorer.relinkInsideLibrary"));
  // The file is a real video with an allowed extension, so its place is the one thing to refuse.
  QFile::copy(commandsWorld->clip, commandsWorld->outside + QStringLiteral("/copy.mp4"));
  // The link lies inside the root but leads out of it, so a check on the path text alone would let
  // it pass.
  QFile::link(commandsWorld->outside + QStringLiteral("/copy.mp4"), root() + QStringLiteral("/link.mp4"));
  writeLibraryFile(root() + QStringLiteral("/notes.txt"));
  for (const QString& chosen : {commandsWorld->outside + QStringLiteral("/copy.mp4"), root() + QStringLiteral("/link.mp4"),
                                root() + QStringLiteral("/notes.txt")}) {
    pickedFiles = {chosen};
    // All three refusals use the same text. Dismissing the old toast makes sure that each round
    // has shown its own.
    controls::AppSnackBar::dismiss(&screen());
    EXPECT_FALSE(awaitTask(screen().mediaCommands()->relinkDownload(film))) << chosen.toStdString();
    EXPECT_EQ(toastText(), relinkRefused) << chosen.toStdString();
  }
  QFile::remove(root() + QStringLiteral("/link.mp4"));
  QFile::remove(root() + QStringLiteral("/notes.txt"));

  // The file moved outside the app: relinking to its new place inside the root restores it.
  QDir().mkpath(root() + QStringLiteral("/Moved"));
  ASSERT_TRUE(QFile::rename(root() + QStringLiteral("/film.mp4"), root() + QStringLiteral("/Moved/film again.mp4")));
  pickedFiles = {root() + QStringLiteral("/Moved/film again.mp4")};
  // The item still names the old place; the command has to attach the picked file to the same
  // media entry.
  EXPECT_TRUE(awaitTask(screen().mediaCommands()->relinkDownload(film)));
  auto rows = awaitTask(commandsWorld->db->customSelect(
      QStringLiteral("SELECT path, filename, availability FROM physical_assets WHERE media_item_id = ?"),
      database::sqlArgs(film.id)));
  // Exactly one row for the media id: the existing asset is changed and no second one is added.
  ASSERT_TRUE(rows.isSuccess());
  ASSERT_EQ(rows.dataOrThrow().rows.size(), 1u);
  // Folder and file name are stored apart, and the folder in its canonical form. The expectation
  // resolves links too, since the temporary directory may itself be reached through one.
  EXPECT_EQ(rows.dataOrThrow().rows[0].at(0).toText(), QFileInfo(root() + QStringLiteral("/Moved")).canonicalFilePath());
  EXPECT_EQ(rows.dataOrThrow().rows[0].at(1).toText(), QStringLiteral("film again.mp4"));
  EXPECT_EQ(rows.dataOrThrow().rows[0].at(2).toText(), QStringLiteral("available"));
  QDir(root() + QStringLiteral("/Moved")).removeRecursively();
  reconcile();
}

// Set for the run of this binary under a display and a session bus of its own.
constexpr char kOwnDisplay[] = "APP_LIBRARY_TEST_OWN_DISPLAY";

TEST_F(LibraryCommandsWindowTest, RevealReachesTheFileManagerOnTheSessionBusOrOpensTheFolder) {
  // In the ordinary run the test starts itself again in the other environment, judges that run and
  // returns. With the variable set, the body below is what runs.
  if (!qEnvironmentVariableIsSet(kOwnDisplay)) {
    // The pattern has to match the name of this test, or the second run would find nothing to do.
    testing::expectPassesOnOwnDisplay(kOwnDisplay, QStringLiteral("LibraryCommandsWindowTest.RevealReaches*"));
    return;
  }
  const QString bin = commandsWorld->dir.filePath(QStringLiteral("bin"));
  const QString opened = bin + QStringLiteral("/opened.txt");
  const auto openedLines = [&] {
    QFile f(opened);
    // A missing note file counts as no calls, which lets the checks use the same function before
    // and after the first call.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
  };
  // A comma and a space: dbus-send would split an item at a bare comma.
  const QString path = root() + QStringLiteral("/shown, here.mp4");
  QFile::copy(commandsWorld->clip, path);
  reconcile();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("shown, here.mp4")).has_value(); }, 5000));
  const LibraryMediaItem item = *loaded(QStringLiteral("shown, here.mp4"));
  // Full encoding turns the space into %20 but leaves the comma, so that is replaced by hand:
  // "shown, here.mp4" ends as "shown%2C%20here.mp4".
  const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).replace(QLatin1Char(','), QLatin1String("%2C"));
  // The expected note of the fallback: one call, with the folder's URI and not the file's.
  const QStringList folderOpened{QUrl::fromLocalFile(root()).toString(QUrl::FullyEncoded)};
  QFile::remove(opened);

  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  // The file manager shows the file: one ShowItems with its URI, no folder opened.
  awaitTask(screen().mediaCommands()->showDownloadLocation(item));
  // The fake file manager keeps the list of URIs of each call, so both the number of calls and
  // their content can be checked.
  ASSERT_EQ(files.shownItems.size(), 1);
  EXPECT_EQ(files.shownItems.front(), QStringList{uri});
  EXPECT_TRUE(openedLines().isEmpty());

  // A name leaving its folder never reaches the bus.
  LibraryMediaItem escaping = item;
  escaping.fileName = QStringLiteral("../outside/film.mp4");
  awaitTask(screen().mediaCommands()->showDownloadLocation(escaping));
  // Still one call, the one from before: the name was refused before anything was sent.
  EXPECT_EQ(files.shownItems.size(), 1);

  // The file manager refuses: the folder opens instead.
  files.answer = testing::FakeFileManager::Answer::error;
  awaitTask(screen().mediaCommands()->showDownloadLocation(item));
  // The count rises to two because the bus was tried first; the folder opened only after the
  // refusal.
  EXPECT_EQ(files.shownItems.size(), 2);
  EXPECT_EQ(openedLines(), folderOpened);

  // No file manager on the bus at all: the same fallback.
  files.stop();
  // The notes of the last fallback are removed, so that the next line found is a new one.
  QFile::remove(opened);
  awaitTask(screen().mediaCommands()->showDownloadLocation(item));
  EXPECT_EQ(openedLines(), folderOpened);

  // A file manager that never answers is cut at the time limit: a failure, not a success.
  ASSERT_TRUE(files.start());
  // No answer is kept apart from a refusal: it ends in an error toast, and the folder is not
  // opened in its place.
  files.answer = testing::FakeFileManager::Answer::silent;
  QFile::remove(opened);
  controls::AppSnackBar::dismiss(&screen());
  awaitTask(screen().mediaCommands()->showDownloadLocation(item));
  // The count goes on over stop and start, so the third call is the one that got no answer.
  EXPECT_EQ(files.shownItems.size(), 3);
  EXPECT_EQ(toastText(), l10n::translate(QStringLiteral("libraryExplorer.openFileLocationFailed")));
  EXPECT_TRUE(openedLines().isEmpty());
  files.stop();
  QFile::remove(path);
  reconcile();
}

// Mounts a small tmpfs on each folder it is given, as root only, and takes them away again.
struct TmpfsMounts {
  // Only mounts that succeeded, so the destructor never unmounts a folder that was not mounted
  // here.
  QStringList mounted;
  // The reason for the last failed mount, printed by the test when it leaves out the part that
  // needs two file systems.
  QString refusal;
  // Returns false and keeps the reason when the mount is not possible, which callers treat as a
  // missing condition and not as a failure. The options set the size of the file system.
  bool mount(const QString& folder, const char* options) {
    if (::geteuid() != 0) {
      refusal = QStringLiteral("not running as root");
      return false;
    }
    // The leading colons call the system function and not this method of the same name. errno is
    // read at once, before another call can change it.
    if (::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, options) != 0) {
      refusal = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    mounted.append(folder);
    return true;
  }
  // Runs on every way out of the test, also after a failed assertion. Detaching works even while
  // something still has the folder open, so the temporary directory is not left with mounts in it.
  ~TmpfsMounts() {
    for (const QString& folder : mounted) ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
  }
};

// A real XDND drag under Xvfb, driven by xdotool: press on a selected row, move onto a collapsed
// folder of the tree, rest there until it expands, move onto its child and release. The child is a
// tmpfs of its own where the test may mount one, so the move crosses file systems.
TEST_F(LibraryCommandsWindowTest, ARealDragMovesTheSelectionAcrossFileSystemsAndCleansAFailedCopy) {
  // The drag moves the real pointer, so it runs on a display of its own and does not depend on, or
  // disturb, the one in use.
  if (!qEnvironmentVariableIsSet(kOwnDisplay)) {
    testing::expectPassesOnOwnDisplay(kOwnDisplay, QStringLiteral("LibraryCommandsWindowTest.ARealDrag*"));
    return;
  }
  auto& repository = commandsWorld->providers->repository();
  // Inner is the target of the large move, and Tiny the one whose space runs out. Both lie under
  // Outer, which has to be opened on the way.
  const LibraryCollection outer = awaitTask(repository.createCollection(root(), QStringLiteral("Outer"), std::nullopt)).dataOrThrow();
  const LibraryCollection inner = awaitTask(repository.createCollection(root(), QStringLiteral("Inner"), outer.id)).dataOrThrow();
  const LibraryCollection tiny = awaitTask(repository.createCollection(root(), QStringLiteral("Tiny"), outer.id)).dataOrThrow();
  const QString innerFolder = root() + QStringLiteral("/Outer/Inner");
  const QString tinyFolder = root() + QStringLiteral("/Outer/Tiny");
  TmpfsMounts mounts;
  // Mounting comes before any file is put in, since a mount hides what the folder held. If the
  // first is refused the second is not tried; if only the second fails, the first stays and is
  // undone at the end.
  const bool crossing = mounts.mount(innerFolder, "size=64m") && mounts.mount(tinyFolder, "size=1m");
  if (!crossing)
    std::printf("[library-note] the folders stay on the root's file system (%s): the cross-device case is skipped\n",
                mounts.refusal.toUtf8().constData());
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) ASSERT_TRUE(QFile::copy(commandsWorld->clip, root() + QLatin1Char('/') + QLatin1String(name)));
  // Takes the name a.mp4 in the target beforehand, so one of the three dragged files has to get
  // another name.
  ASSERT_TRUE(QFile::copy(commandsWorld->clip, innerFolder + QStringLiteral("/a.mp4")));
  // Three megabytes fit into the root but not into the one megabyte of Tiny.
  writeLibraryFile(root() + QStringLiteral("/big.mp4"), QByteArray(3 * 1024 * 1024, 'x'));
  reconcile();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("c.mp4")) && loaded(QStringLiteral("big.mp4")); }, 5000));
  state().selectAllDownloads({*loaded(QStringLiteral("a.mp4")), *loaded(QStringLiteral("b.mp4")), *loaded(QStringLiteral("c.mp4"))});

  // The window is placed at the corner, in front and exposed before positions are taken, because
  // the pointer is moved in screen coordinates.
  screen().move(0, 0);
  screen().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen(), 10000));
  QTreeView* tree = screen().pane()->tree();
  CollectionTreeModel* folders = screen().pane()->model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return folders->indexOfId(outer.id).isValid(); }, 5000));
  // The folder has to be closed at the start, or the drag would not show that resting on it opens
  // it.
  if (state().panes().expandedIds.contains(outer.id)) state().switches().toggleCollectionExpanded(outer.id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->isExpanded(folders->indexOfId(outer.id)); }, 5000));
  QTableView* table = screen().content()->table();
  LibraryContentModel* rows = screen().content()->model();
  // Gives the screen position of a file's name cell. It goes by the id of the loaded item, not by
  // a fixed row number, so sorting does not matter.
  const auto rowPoint = [&](const QString& fileName) {
    const QModelIndex at = rows->index(rows->rowOfId(loaded(fileName)->id), LibraryContentModel::nameColumn);
    // Scrolling first is needed because a row outside the view has no useful rectangle to point
    // at.
    table->scrollTo(at);
    return table->viewport()->mapToGlobal(table->visualRect(at).center());
  };
  // With rowsBelow the point lies that many rows under the folder. This reaches the place where a
  // child will appear while the parent is still closed and the child has no rectangle yet.
  const auto folderPoint = [&](const QString& id, int rowsBelow = 0) {
    const QRect row = tree->visualRect(folders->indexOfId(id));
    return tree->viewport()->mapToGlobal(row.center() + QPoint(0, rowsBelow * row.height()));
  };
  // One xdotool run, started without waiting: the drag's own loop runs while it plays.
  const auto drag = [&](QPoint from, QList<std::pair<QPoint, double>> stops) {
    // Press on the row, then wait a little before moving. The whole gesture goes into one command
    // line, so it needs nothing from this process while the drag is running.
    QStringList steps{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()), QStringLiteral("sleep"),
                      QStringLiteral("0.3"), QStringLiteral("mousedown"), QStringLiteral("1")};
    // Four small steps of 8 and 2 pixels, 32 and 8 in total, carry the pointer past the distance
    // at which Qt takes a press for a drag.
    for (int i = 1; i <= 4; ++i)
      steps << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove") << QString::number(from.x() + 8 * i)
            << QString::number(from.y() + 2 * i);
    // Each stop is reached in two moves, first four pixels to its left, so the target gets a move
    // while the pointer is already over it. The rest time is in seconds.
    for (const auto& [point, rest] : stops)
      steps << QStringLiteral("mousemove") << QString::number(point.x() - 4) << QString::number(point.y()) << QStringLiteral("sleep")
            << QStringLiteral("0.1") << QStringLiteral("mousemove") << QString::number(point.x()) << QString::number(point.y())
            << QStringLiteral("sleep") << QString::number(rest);
    steps << QStringLiteral("mouseup") << QStringLiteral("1");
    auto* xdotool = new QProcess();
    xdotool->start(QStringLiteral("xdotool"), steps);
    // Waits with the event loop running, which the window needs to take part in the drag. A
    // gesture that does not end within 30 seconds counts as failed.
    const bool ended = QTest::qWaitFor([&] { return xdotool->state() == QProcess::NotRunning; }, 30000);
    delete xdotool;
    return ended;
  };

  // Counts the asset rows stored for the Inner folder. A failed query gives -1, which matches none
  // of the expected counts.
  const auto assetsInInner = [&] {
    auto counted = awaitTask(commandsWorld->db->customSelect(QStringLiteral("SELECT COUNT(*) FROM physical_assets WHERE path = ?"),
                                                             database::sqlArgs(QFileInfo(innerFolder).canonicalFilePath())));
    return counted.isSuccess() ? counted.dataOrThrow().rows[0].at(0).toInteger().value_or(-1) : qint64(-1);
  };
  // Resting on the collapsed folder opens it after its delay; the drop on its child moves all three.
  ASSERT_TRUE(drag(rowPoint(QStringLiteral("b.mp4")), {{folderPoint(outer.id), 1.2}, {folderPoint(outer.id, 1), 0.4}}));
  // Proof that the folder opened during the rest and that the drop did not simply land on a place
  // where the child happened to be.
  EXPECT_TRUE(state().panes().expandedIds.contains(outer.id));
  // Looks for the three original names in the root. It shows what is still to be moved now, and
  // what has come back later.
  const auto sourcesLeft = [&] {
    QStringList left;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
      if (QFileInfo::exists(root() + QLatin1Char('/') + QLatin1String(name))) left << QLatin1String(name);
    return left;
  };
  // The three moved and the one that was there (a.mp4, so the first one came in as "a (1).mp4").
  EXPECT_TRUE(QTest::qWaitFor([&] { return sourcesLeft().isEmpty() && assetsInInner() == 4; }, 15000))
      << sourcesLeft().join(QLatin1Char(',')).toStdString() << " left; " << assetsInInner() << " rows there, " << [&] {
           // Only built when the expectation fails: a list of all stored assets, to tell a missing
           // move from one that ended in the wrong place.
           auto all = awaitTask(commandsWorld->db->customSelect(QStringLiteral("SELECT path || '/' || filename FROM physical_assets")));
           QStringList out;
           if (all.isSuccess())
             for (const auto& row : all.dataOrThrow().rows) out << row.at(0).toText().value_or(QString());
           return out.join(QLatin1Char(',')).toStdString();
         }() << "; in the folder: "
      << QDir(innerFolder).entryList(QDir::Files).join(QLatin1Char(',')).toStdString();
  QStringList arrived = QDir(innerFolder).entryList(QDir::Files);
  arrived.sort();
  EXPECT_EQ(arrived.size(), 4);
  EXPECT_TRUE(arrived.contains(QStringLiteral("b.mp4")) && arrived.contains(QStringLiteral("c.mp4")));
  // Every file in the folder has the size of the clip, so none arrived cut short.
  for (const QString& name : arrived) EXPECT_EQ(QFileInfo(innerFolder + QLatin1Char('/') + name).size(), QFileInfo(commandsWorld->clip).size());

  // From the folder onto the Library Root row: the three come back up and belong to no folder.
  // The pass the move's own events ask for ends first, so the rows stand still under the pointer.
  QTest::qWait(400);
  // The wait before this is longer than the 200 millisecond delay of the watch, so a pass started
  // by the move is already running and can be waited out here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().rootSync().passRunning(); }, 10000));
  reconcile();
  state().navigation().selectNode(std::make_shared<LibraryCollectionSelection>(inner.id), false);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QList<LibraryMediaItem> shown = state().loadedItems();
        // Waits for the new listing itself, and for the table model to hold the row, since the
        // position for the drag is taken from that model.
        return shown.size() == 4 && loaded(QStringLiteral("a (1).mp4")) && loaded(QStringLiteral("c.mp4")) &&
               rows->rowOfId(loaded(QStringLiteral("c.mp4"))->id) >= 0;
      },
      5000));
  QTest::qWait(300);
  // The ids stay with the files while names change. The dragged a.mp4 is now "a (1).mp4"; the
  // a.mp4 in this folder is the one that was there first and stays behind.
  const QStringList movedIds{loaded(QStringLiteral("a (1).mp4"))->id, loaded(QStringLiteral("b.mp4"))->id,
                             loaded(QStringLiteral("c.mp4"))->id};
  state().selectAllDownloads({*loaded(QStringLiteral("a (1).mp4")), *loaded(QStringLiteral("b.mp4")), *loaded(QStringLiteral("c.mp4"))});
  ASSERT_TRUE(QTest::qWaitFor([&] { return folders->indexOfId(QLatin1String(kLibraryRootNodeId)).isValid(); }, 5000));
  // The selection has to have arrived before the press, or the drag would take just the row under
  // the pointer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().picks().selectedIds.size() == 3; }, 5000));
  ASSERT_TRUE(drag(rowPoint(QStringLiteral("c.mp4")), {{folderPoint(QLatin1String(kLibraryRootNodeId)), 0.4}}));
  // Counts the folder assignments of the three moved files. Zero means that they belong to no
  // folder, which the place on disk alone does not show.
  const auto assignedOfMoved = [&] {
    auto counted = awaitTask(commandsWorld->db->customSelect(
        QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments WHERE media_item_id IN (?, ?, ?)"),
        database::sqlArgs(movedIds[0], movedIds[1], movedIds[2])));
    return counted.isSuccess() ? counted.dataOrThrow().rows[0].at(0).toInteger().value_or(-1) : qint64(-1);
  };
  // Two, not three: b.mp4 and c.mp4 are back under their names, while the third came back as "a
  // (1).mp4" and is not in the list sourcesLeft looks for. The one row left in the folder is the
  // a.mp4 that never moved.
  EXPECT_TRUE(QTest::qWaitFor([&] { return sourcesLeft().size() == 2 && assetsInInner() == 1 && assignedOfMoved() == 0; }, 15000))
      << sourcesLeft().join(QLatin1Char(',')).toStdString() << " back; " << assetsInInner() << " rows in the folder, "
      << assignedOfMoved() << " still assigned";
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/a (1).mp4")));
  EXPECT_EQ(QDir(innerFolder).entryList(QDir::Files), QStringList{QStringLiteral("a.mp4")});
  state().navigation().selectNode(libraryAllFilesSelection());

  if (crossing) {
    // 3 MB into a 1 MB file system: the copy fails, its partial file goes, the original stays.
    reconcile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("big.mp4")).has_value(); }, 5000));
    // With nothing selected the drag carries only the row it starts on.
    state().clearSelection();
    controls::AppSnackBar::dismiss(&screen());
    // Outer is still open from the first drag, so Tiny can be pointed at directly and no rest is
    // needed.
    ASSERT_TRUE(drag(rowPoint(QStringLiteral("big.mp4")), {{folderPoint(tiny.id), 0.4}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toastText().isEmpty(); }, 15000));
    // The toast says why, as the log does.
    EXPECT_EQ(toastText(), l10n::translate(QStringLiteral("libraryExplorer.moveFilesFailed")) + QLatin1Char('\n') +
                               l10n::translate(QStringLiteral("libraryExplorer.failureReason"),
                                               {{QStringLiteral("reason"), QStringLiteral("Not enough disk space")}}));
    EXPECT_EQ(QFileInfo(root() + QStringLiteral("/big.mp4")).size(), 3 * 1024 * 1024);
    // Hidden entries are listed too, because a partial copy may have been written under a hidden
    // name.
    EXPECT_TRUE(QDir(tinyFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << QDir(tinyFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).join(QLatin1Char(',')).toStdString();
  }
}

// Covers file moves without the pointer, then imports by move and by copy with their failures, and
// at the end the choice of playable items for a playlist. The parts build on each other: files
// placed by one are used by the next.
TEST_F(LibraryCommandsWindowTest, DropsMoveLoadedFilesAndImportsCopyOrMove) {
  auto target = awaitTask(commandsWorld->providers->repository().createCollection(root(), QStringLiteral("Drops"), std::nullopt));
  ASSERT_TRUE(target.isSuccess());
  const QString drops = target.dataOrThrow().id;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) writeLibraryFile(root() + QLatin1Char('/') + QLatin1String(name));
  // Takes the name a.mp4 in the target with other content, so that the move has to choose a free
  // name and not write over it.
  writeLibraryFile(root() + QStringLiteral("/Drops/a.mp4"), "taken");
  reconcile();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("c.mp4")).has_value(); }, 5000));
  const QStringList ids{loaded(QStringLiteral("a.mp4"))->id, loaded(QStringLiteral("b.mp4"))->id,
                        loaded(QStringLiteral("c.mp4"))->id};

  // An id that is not on the loaded page makes the drop do nothing.
  awaitTask(screen().mediaCommands()->moveMediaIdsTo(ids + QStringList{QStringLiteral("media_gone")}, drops));
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/b.mp4")));

  // All three go into the folder, a taken name getting a free one.
  awaitTask(screen().mediaCommands()->moveMediaIdsTo(ids, drops));
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) EXPECT_FALSE(QFileInfo::exists(root() + QLatin1Char('/') + QLatin1String(name)));
  QStringList inDrops = QDir(root() + QStringLiteral("/Drops")).entryList(QDir::Files);
  inDrops.sort();
  // Three came in and one was there: four files, so nothing was overwritten.
  EXPECT_EQ(inDrops.size(), 4) << inDrops.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(inDrops.contains(QStringLiteral("b.mp4")));

  // Dropped on the root row, they leave every folder.
  state().navigation().selectNode(std::make_shared<LibraryCollectionSelection>(drops), false);
  // Waits until the view shows the folder's own four files. Names alone would not do, since the
  // earlier listing held files called a.mp4, b.mp4 and c.mp4 as well, but in the root.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QList<LibraryMediaItem> shown = state().loadedItems();
        return shown.size() == 4 && std::all_of(shown.begin(), shown.end(), [&](const LibraryMediaItem& item) {
                 return item.path.endsWith(QStringLiteral("/Drops"));
               });
      },
      5000));
  ASSERT_TRUE(loaded(QStringLiteral("b.mp4")));
  // No target folder means the library root.
  awaitTask(screen().mediaCommands()->moveMediaIdsTo({loaded(QStringLiteral("b.mp4"))->id}, std::nullopt));
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/b.mp4")));

  // Import a folder by move (shown collection is the target) and files by copy; the toast counts.
  const QString source = commandsWorld->outside + QStringLiteral("/Trip");
  writeLibraryFile(source + QStringLiteral("/day1.mp4"));
  writeLibraryFile(source + QStringLiteral("/sub/day2.jpg"));
  pickedFolder = source;
  // Connected once and cleared before each further request, so it always speaks of the command
  // sent last.
  QSignalSpy done(screen().mediaCommands(), &LibraryMediaCommands::commandFinished);
  Q_EMIT state().mediaCommandRequested(QStringLiteral("addFolder"), {});
  // Sending the request returns while the command still waits for this choice, so the dialog can
  // be answered from here.
  LibraryChoiceDialog* how = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_import_mode_dialog"));
  ASSERT_TRUE(how);
  QTest::mouseClick(how->button(QStringLiteral("library_import_move")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
  // Import by move takes the source folder away as well, and below the root its inner folder "sub"
  // is kept.
  EXPECT_FALSE(QFileInfo::exists(source));
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/Drops/Trip/sub/day2.jpg")));
  // The image counts like the video: both have an extension the library imports.
  EXPECT_EQ(toastText(), l10n::plural(QStringLiteral("libraryExplorer.filesAddedToLibrary"), 2, {{QStringLiteral("count"), QStringLiteral("2")}}));

  // With All files shown the next import goes to the root, where the one before went into Drops.
  state().navigation().selectNode(libraryAllFilesSelection());
  writeLibraryFile(commandsWorld->outside + QStringLiteral("/loose.mp3"));
  pickedFiles = {commandsWorld->outside + QStringLiteral("/loose.mp3")};
  done.clear();
  Q_EMIT state().mediaCommandRequested(QStringLiteral("addFiles"), {});
  how = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_import_mode_dialog"));
  ASSERT_TRUE(how);
  QTest::mouseClick(how->button(QStringLiteral("library_import_copy")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
  // Import by copy leaves the source where it is, in contrast to the move above.
  EXPECT_TRUE(QFileInfo::exists(commandsWorld->outside + QStringLiteral("/loose.mp3")));
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/loose.mp3")));

  // A folder that holds the root cannot come in.
  pickedFolder = commandsWorld->dir.path();
  done.clear();
  Q_EMIT state().mediaCommandRequested(QStringLiteral("addFolder"), {});
  how = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_import_mode_dialog"));
  ASSERT_TRUE(how);
  QTest::mouseClick(how->button(QStringLiteral("library_import_copy")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
  // The chosen folder is the temporary directory, which contains the root, so it would have to be
  // copied into a part of itself.
  EXPECT_EQ(toastText(), l10n::translate(QStringLiteral("libraryExplorer.addFilesFailed")));

  // A file that cannot come in says why: its 254-byte name is taken, and " (1)" would not fit.
  const QString longName = QString(250, QLatin1Char('n')) + QStringLiteral(".mp4");
  // 250 letters and ".mp4" make 254 bytes. Adding the four of " (1)" gives 258, over the 255 a
  // file name may have on the usual Linux file systems.
  writeLibraryFile(root() + QLatin1Char('/') + longName);
  writeLibraryFile(commandsWorld->outside + QLatin1Char('/') + longName);
  pickedFiles = {commandsWorld->outside + QLatin1Char('/') + longName};
  done.clear();
  Q_EMIT state().mediaCommandRequested(QStringLiteral("addFiles"), {});
  how = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_import_mode_dialog"));
  ASSERT_TRUE(how);
  QTest::mouseClick(how->button(QStringLiteral("library_import_copy")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
  // A failure with a known cause has two lines, the general text and then the reason.
  EXPECT_EQ(toastText(), l10n::translate(QStringLiteral("libraryExplorer.addFilesFailed")) + QLatin1Char('\n') +
                             l10n::translate(QStringLiteral("libraryExplorer.failureReason"),
                                             {{QStringLiteral("reason"), QStringLiteral("File name too long")}}));
  // The long name goes away again before the pass, so it does not become a row.
  QFile::remove(root() + QLatin1Char('/') + longName);

  // Adding two videos and an image asks the dialog for the two and reports one skipped.
  reconcile();
  // loose.mp3 came in with the copy import above, and b.mp4 went back to the root before that.
  // Both are used as playable items here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("loose.mp3")).has_value(); }, 5000));
  commandsWorld->playlistAsks.clear();
  writeLibraryFile(root() + QStringLiteral("/pic.png"));
  reconcile();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("pic.png")).has_value(); }, 5000));
  awaitTask(screen().mediaCommands()->addDownloadsToPlaylist(
      {*loaded(QStringLiteral("b.mp4")), *loaded(QStringLiteral("loose.mp3")), *loaded(QStringLiteral("pic.png"))}));
  ASSERT_EQ(commandsWorld->playlistAsks.size(), 1);
  // The audio file counts as playable next to the video; the image is left out before the port is
  // asked.
  EXPECT_EQ(commandsWorld->playlistAsks[0].size(), 2);
  // Only the end of the toast is compared, since its beginning depends on the answer of the port.
  EXPECT_TRUE(toastText().endsWith(l10n::plural(QStringLiteral("libraryExplorer.itemsSkippedSuffix"), 1,
                                                {{QStringLiteral("count"), QStringLiteral("1")}})))
      << toastText().toStdString();
  // With nothing playable in the list the user is told so instead of being asked for a playlist.
  awaitTask(screen().mediaCommands()->addDownloadsToPlaylist({*loaded(QStringLiteral("pic.png"))}));
  EXPECT_EQ(toastText(), l10n::translate(QStringLiteral("libraryExplorer.selectPlayableMedia")));
}

// A folder holding a file and a dangling link: the toast counts both, and a language switch while
// it shows words it again.
TEST_F(LibraryCommandsWindowTest, TheImportToastSaysWhatStayedBehindInTheLanguageShown) {
  state().navigation().selectNode(libraryAllFilesSelection());
  const QString source = commandsWorld->outside + QStringLiteral("/Odd");
  writeLibraryFile(source + QStringLiteral("/keep.mp4"));
  // The target was never created, so the link points to nothing from the start.
  ASSERT_TRUE(QFile::link(source + QStringLiteral("/nowhere.mp4"), source + QStringLiteral("/gone.mp4")));
  pickedFolder = source;
  QSignalSpy done(screen().mediaCommands(), &LibraryMediaCommands::commandFinished);
  Q_EMIT state().mediaCommandRequested(QStringLiteral("addFolder"), {});
  LibraryChoiceDialog* how = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_import_mode_dialog"));
  ASSERT_TRUE(how);
  QTest::mouseClick(how->button(QStringLiteral("library_import_copy")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/Odd/keep.mp4")));
  // Asks for the link itself. A check for existence would follow it and say no even if the link
  // had been copied.
  EXPECT_FALSE(QFileInfo(root() + QStringLiteral("/Odd/gone.mp4")).isSymLink());
  // Literal text on purpose: it checks the singular forms and the line break as a reader sees
  // them, not just the choice of the key.
  EXPECT_EQ(toastText(), QStringLiteral("1 file added to the library\n1 item was not imported: 1 link"));

  const QString german = QStringLiteral("1 Datei zur Bibliothek hinzugefügt\n1 Element wurde nicht importiert: 1 Verknüpfung");
  // Activating the language reaches what is already on screen; the toast is not shown again by the
  // test, so its new words come from the one that is open.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("de")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return toastText() == german; }, 5000)) << toastText().toStdString();
  // English has to be back for the tests that follow, and the toast follows this second switch
  // too.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return toastText().startsWith(QStringLiteral("1 file added")); }, 5000))
      << toastText().toStdString();
  controls::AppSnackBar::dismiss(&screen());
  ASSERT_TRUE(QDir(root() + QStringLiteral("/Odd")).removeRecursively());
  reconcile();
}

// Uses the context menu on a table row to check which files a command takes: the whole selection
// when the row belongs to it, otherwise the row alone.
TEST_F(LibraryCommandsWindowTest, TheRowMenusMoveActsOnTheSelectionWhenTheRowIsPartOfIt) {
  ASSERT_TRUE(awaitTask(commandsWorld->providers->repository().createCollection(root(), QStringLiteral("Eight"), std::nullopt))
                  .isSuccess());
  QStringList names;
  // Eight files for the selection and two more, of which one will be selected and the other
  // right-clicked.
  for (int i = 1; i <= 8; ++i) names << QStringLiteral("sel%1.mp4").arg(i);
  names << QStringLiteral("loneA.mp4") << QStringLiteral("loneB.mp4");
  for (const QString& name : names) writeLibraryFile(root() + QLatin1Char('/') + name);
  reconcile();
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(names.begin(), names.end(), [&](const QString& n) { return loaded(n).has_value(); }); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasCollection(QStringLiteral("Eight")); }, 5000));
  QTableView* table = screen().content()->table();
  LibraryContentModel* rows = screen().content()->model();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen(), 10000));

  // Right-clicks the row and picks "move" in its menu, then the target in the folder list.
  const auto moveByRowMenu = [&](const QString& fileName) {
    const QModelIndex at = rows->index(rows->rowOfId(loaded(fileName)->id), LibraryContentModel::nameColumn);
    table->scrollTo(at);
    const QPoint point = table->visualRect(at).center();
    // Tells whether the menu was found and used; read after the event returns.
    bool picked = false;
    QTimer poll;
    // Sending the context menu event does not return while the menu is open, so the click has to
    // come from a timer that runs inside the menu's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QMenu* menu : screen().findChildren<QMenu*>(QStringLiteral("library_content_menu"))) {
        if (!menu->isVisible()) continue;
        for (QAction* action : menu->actions()) {
          // The entry is found by its data, not by its label, so the language and the order of the
          // menu do not matter.
          if (action->data().toString() != QLatin1String("move")) continue;
          // The timer stops before the click, so it cannot fire again and click twice while the
          // action is being carried out.
          poll.stop();
          picked = true;
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
          // Leaves both loops at once, since the menu and its actions may be on their way out
          // after the click.
          return;
        }
      }
    });
    poll.start(20);
    QSignalSpy done(screen().mediaCommands(), &LibraryMediaCommands::commandFinished);
    // The event carries the point both in the viewport's coordinates, to find the row, and in
    // screen coordinates, to place the menu.
    QContextMenuEvent click(QContextMenuEvent::Mouse, point, table->viewport()->mapToGlobal(point));
    QApplication::sendEvent(table->viewport(), &click);
    ASSERT_TRUE(picked) << "the row menu did not open";
    LibraryListDialog* dialog = waitForDialog<LibraryListDialog>();
    ASSERT_TRUE(dialog);
    // Picks the target by its text, since folders left by other tests are in the list as well.
    for (int i = 0; i < dialog->list()->count(); ++i)
      if (dialog->list()->item(i)->text() == QStringLiteral("Eight")) dialog->list()->setCurrentRow(i);
    dialog->list()->setFocus();
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
  };
  const auto movedIntoEight = [&] {
    QStringList in = QDir(root() + QStringLiteral("/Eight")).entryList(QDir::Files);
    in.sort();
    return in;
  };

  // Eight selected, one of them right-clicked: all eight go.
  QList<LibraryMediaItem> chosen;
  for (int i = 1; i <= 8; ++i) chosen << *loaded(QStringLiteral("sel%1.mp4").arg(i));
  state().selectAllDownloads(chosen);
  // The menu decides by the current selection, so all eight have to be in it before the click.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().picks().selectedIds.size() == 8; }, 5000));
  moveByRowMenu(QStringLiteral("sel5.mp4"));
  // An assertion inside the helper ends only the helper. Without this check the test would go on
  // with a move that did not happen.
  if (HasFatalFailure()) return;
  // The first eight names are the selected ones; loneA and loneB come after them.
  QStringList expected = names.mid(0, 8);
  expected.sort();
  EXPECT_EQ(movedIntoEight(), expected);

  // A row outside the selection: only that row, and it becomes the selection.
  reconcile();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(QStringLiteral("loneB.mp4")).has_value(); }, 5000));
  // Selects a different row than the one to be clicked, which is the case where the selection must
  // not be used.
  state().selectAllDownloads({*loaded(QStringLiteral("loneA.mp4"))});
  moveByRowMenu(QStringLiteral("loneB.mp4"));
  if (HasFatalFailure()) return;
  expected << QStringLiteral("loneB.mp4");
  expected.sort();
  EXPECT_EQ(movedIntoEight(), expected);
  // The selected file stays in the root: the command went to the clicked row.
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/loneA.mp4")));
}

TEST_F(LibraryCommandsWindowTest, PlaylistFromFolderCountsPlayableFilesAndSkipsTheRest) {
  auto made = awaitTask(commandsWorld->providers->repository().createCollection(root(), QStringLiteral("Gigs"), std::nullopt));
  ASSERT_TRUE(made.isSuccess());
  const LibraryCollection gigs = made.dataOrThrow();
  // Six files: g1, g2 and g3 are playable and stay, gone.mp4 is playable by name but is removed
  // below, and p1 and p2 are images. That makes three included and three skipped.
  for (const char* name : {"g1.mp4", "g2.mkv", "g3.mp3", "gone.mp4", "p1.png", "p2.jpg"})
    writeLibraryFile(root() + QStringLiteral("/Gigs/") + QLatin1String(name));
  reconcile();
  // Gone outside the app, not yet noticed by a pass.
  QFile::remove(root() + QStringLiteral("/Gigs/gone.mp4"));
  // The removed file still counts as skipped, so the numbers in the dialog go by what is really
  // there and not by the extension alone.
  collectionCommand(QStringLiteral("playlist"), gigs.id, [&] {
    PlaylistSnapshotDialog* dialog = waitForDialog<PlaylistSnapshotDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("Gigs"));
    EXPECT_EQ(dialog->includedLabel()->text(), l10n::plural(QStringLiteral("libraryExplorer.playableItemsIncluded"), 3,
                                                            {{QStringLiteral("count"), QStringLiteral("3")}}));
    EXPECT_EQ(dialog->skippedLabel()->text(), l10n::plural(QStringLiteral("libraryExplorer.unavailableItemsWillBeSkipped"),
                                                           3, {{QStringLiteral("count"), QStringLiteral("3")}}));
    // A blank name keeps the dialog open.
    dialog->field()->clear();
    // Three spaces are not an empty field, but they are no name either, so the button must not
    // create anything.
    QTest::keyClicks(dialog->field(), QStringLiteral("   "));
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    dialog->field()->clear();
    // The spaces around the name are removed before it is stored: the database has "Live".
    QTest::keyClicks(dialog->field(), QStringLiteral(" Live "));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
  });
  // Groups by playlist, so a single row says that just one playlist with items exists in the whole
  // database, and its count is the three playable files.
  auto rows = awaitTask(commandsWorld->db->customSelect(
      QStringLiteral("SELECT p.title, COUNT(i.media_item_id) FROM user_playlists p JOIN user_playlist_items i ON "
                     "i.playlist_id = p.id GROUP BY p.id")));
  ASSERT_TRUE(rows.isSuccess());
  ASSERT_EQ(rows.dataOrThrow().rows.size(), 1u);
  EXPECT_EQ(rows.dataOrThrow().rows[0].at(0).toText(), QStringLiteral("Live"));
  EXPECT_EQ(rows.dataOrThrow().rows[0].at(1).toInteger(), 3);

  // Only images: no dialog, the no-playable text.
  auto pictures = awaitTask(commandsWorld->providers->repository().createCollection(root(), QStringLiteral("Pictures"), std::nullopt));
  ASSERT_TRUE(pictures.isSuccess());
  writeLibraryFile(root() + QStringLiteral("/Pictures/only.png"));
  reconcile();
  // No dialog opens here, so there is nothing to drive; the command ends by itself with the toast.
  collectionCommand(QStringLiteral("playlist"), pictures.dataOrThrow().id, [] {});
  EXPECT_EQ(toastText(), l10n::translate(QStringLiteral("libraryExplorer.collectionHasNoPlayableMedia")));
}

// Pictures to look at: the name dialog with its error, both delete questions and the move list,
// light and dark, left to right and Arabic.
TEST_F(LibraryCommandsWindowTest, Screenshots) {
  // Saves pictures of the dialogs for people to compare. The checks are that each dialog opens and
  // its picture can be written, not how it looks.
  const QDir directory(testing::screenshotDirectory());
  const auto brand = core::Brand::pelmor;
  // Two folders, because the name dialog needs a sibling to collide with. Ones that exist are
  // kept, since creating them again would take the name twice.
  for (const char* name : {"Shots", "Shots two"})
    if (!hasCollection(QLatin1String(name)))
      (void)awaitTask(commandsWorld->providers->repository().createCollection(root(), QLatin1String(name), std::nullopt));
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasCollection(QStringLiteral("Shots two")); }, 5000));
  const LibraryCollection shots = *named(QStringLiteral("Shots"));
  struct Look {
    const char* name;
    bool dark;
    bool arabic;
  };
  for (const Look& look : {Look{"light-ltr", false, false}, Look{"dark-ltr", true, false}, Look{"light-rtl", false, true},
                           Look{"dark-rtl", true, true}}) {
    // Theme and language belong to the whole application, so they are set before the dialogs of a
    // round are opened.
    theme::AppTheme::apply(look.dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
    l10n::activateLanguage(look.arabic ? QStringLiteral("ar") : QStringLiteral("en"));
    const auto save = [&](QWidget* what, const char* kind) {
      // Gives the dialog time to lay itself out and paint before it is captured.
      QTest::qWait(150);
      // The file name joins kind and look, for example "library-move-list-dark-rtl.png", so the
      // four rounds do not overwrite each other.
      const QString file = QStringLiteral("library-%1-%2.png").arg(QLatin1String(kind), QLatin1String(look.name));
      EXPECT_TRUE(what->grab().save(directory.filePath(file))) << file.toStdString();
    };
    collectionCommand(QStringLiteral("rename"), shots.id, [&] {
      CollectionNameDialog* dialog = waitForDialog<CollectionNameDialog>();
      ASSERT_TRUE(dialog);
      dialog->field()->selectAll();
      // Differs from "Shots two" only in case, which brings up the error that the picture should
      // show. It is left in English letters in the Arabic round too.
      QTest::keyClicks(dialog->field(), QStringLiteral("shots TWO"));
      save(dialog, "name-dialog-error");
      // Closing without a change ends the command, and the folder keeps its name for the next
      // round.
      dialog->reject();
    });
    collectionCommand(QStringLiteral("move"), shots.id, [&] {
      LibraryListDialog* dialog = waitForDialog<LibraryListDialog>();
      ASSERT_TRUE(dialog);
      save(dialog, "move-list");
      dialog->reject();
    });
    collectionCommand(QStringLiteral("delete"), shots.id, [&] {
      LibraryChoiceDialog* dialog = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_folder_dialog"));
      ASSERT_TRUE(dialog);
      save(dialog, "delete-choice");
      QTest::mouseClick(dialog->button(QStringLiteral("library_delete_everything")), Qt::LeftButton);
      LibraryChoiceDialog* sure = waitForDialog<LibraryChoiceDialog>(QStringLiteral("library_delete_permanently_dialog"));
      ASSERT_TRUE(sure);
      save(sure, "delete-permanently");
      // The last question is answered with no, since the same folder is used in all four rounds.
      QTest::mouseClick(sure->button(QStringLiteral("library_delete_permanently_cancel")), Qt::LeftButton);
    });
  }
  // Puts the theme and the language back to light and English, as the last round leaves them dark
  // and Arabic.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
  l10n::activateLanguage(QStringLiteral("en"));
  // After four rounds of renaming, moving and deleting that were all called off, the folder must
  // still be there.
  EXPECT_TRUE(hasCollection(QStringLiteral("Shots")));
}

}  // namespace
}  // namespace app::library
