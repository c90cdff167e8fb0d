/*
 * Checks how the answers of the playlist organization dialog become a scope, first through the
 * plain functions and then through the dialog itself. playlistOrganizationScope turns the answers
 * and the known collections into either fields or an error text. The dialog's submit shows that
 * text and stays without a result, or stores the fields as its result. The setting that offers
 * these suggestions is turned off only by an accepted submit with the box checked, so the dialog
 * tests read it after each attempt.
 */
#include "features/library/ui/playlist_organization_dialog.h"

#include "features/library/ui/library_screens_test_support.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace app::library {
namespace {

using l10n::AppLocalizations;

// The key is derived by the same policy the code under test uses, so names that differ only in
// case compare as equal. Without a parent the collection is a top-level one.
LibraryCollection made(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt) {
  LibraryCollection collection;
  collection.id = id;
  collection.name = name;
  collection.nameKey = CollectionNamePolicy::caseFoldKey(name);
  collection.parentId = std::move(parent);
  return collection;
}

// Each case gives the collection choice, the new collection's name, the playlist choice and the
// new playlist's name, in that order. A choice is "none", "new" or "existing:" followed by an id,
// and an empty choice counts as none.
TEST(PlaylistOrganizationScope, AnswersBecomeAScopeOrTheTextThatRefusesThem) {
  const QList<LibraryCollection> collections{made(QStringLiteral("col_a"), QStringLiteral("Music")),
                                             made(QStringLiteral("col_b"), QStringLiteral("Live"), QStringLiteral("col_a"))};
  struct Case {
    const char* name;
    PlaylistOrganizationAnswers answers;
    QString error;
  } cases[] = {
      {"both none", {}, {}},
      {"a taken top-level name, case-folded", {QStringLiteral("new"), QStringLiteral("  MUSIC ")}, AppLocalizations::organizeDownloadsNameTaken()},
      {"a nested collection's name is free", {QStringLiteral("new"), QStringLiteral("live")}, {}},
      {"a blank collection name", {QStringLiteral("new"), QStringLiteral("   ")}, collectionNameProblemText(CollectionNameProblem::empty)},
      {"a name ending in a period", {QStringLiteral("new"), QStringLiteral("Clips.")},
       collectionNameProblemText(CollectionNameProblem::trailingSpaceOrPeriod)},
      {"a name with a slash", {QStringLiteral("new"), QStringLiteral("a/b")},
       collectionNameProblemText(CollectionNameProblem::invalidCharacters)},
      {"a blank playlist name", {QStringLiteral("none"), {}, QStringLiteral("new"), QStringLiteral("  ")},
       AppLocalizations::organizeDownloadsPlaylistNameEmpty()},
      {"existing ones", {QStringLiteral("existing:col_b"), {}, QStringLiteral("existing:user_1")}, {}},
      {"new ones", {QStringLiteral("new"), QStringLiteral(" Road  trip "), QStringLiteral("new"), QStringLiteral(" Trip ")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaylistOrganizationOutcome outcome = playlistOrganizationScope(c.answers, collections);
    EXPECT_EQ(outcome.error, c.error);
    // A result holds either an error or fields, never both and never neither: fields are present
    // exactly when the text is empty.
    EXPECT_EQ(outcome.fields.has_value(), c.error.isEmpty());
  }
  const auto none = playlistOrganizationScope({}, collections).fields.value();
  EXPECT_EQ(none.collectionId, std::nullopt);
  EXPECT_EQ(none.newCollection, std::nullopt);
  EXPECT_EQ(none.userPlaylistId, std::nullopt);
  EXPECT_EQ(none.newUserPlaylistId, std::nullopt);
  // The "existing:" prefix is cut off, so the scope carries the bare ids "col_b" and "user_1".
  const auto existing =
      playlistOrganizationScope({QStringLiteral("existing:col_b"), {}, QStringLiteral("existing:user_1")}, collections)
          .fields.value();
  EXPECT_EQ(existing.collectionId, std::optional<QString>(QStringLiteral("col_b")));
  EXPECT_EQ(existing.userPlaylistId, std::optional<QString>(QStringLiteral("user_1")));
  const auto fresh = playlistOrganizationScope({QStringLiteral("new"), QStringLiteral(" Road  trip "), QStringLiteral("new"),
                                                QStringLiteral(" Trip ")},
                                               collections)
                         .fields.value();
  ASSERT_TRUE(fresh.newCollection);
  // Outer spaces are trimmed and the double space inside is reduced to one.
  EXPECT_EQ(fresh.newCollection->name, QStringLiteral("Road trip"));
  EXPECT_TRUE(fresh.newCollection->id.startsWith(QStringLiteral("col_")));
  // The prefix "col_" is 4 characters long, and 36 generated ones follow.
  EXPECT_EQ(fresh.newCollection->id.size(), 4 + 36);
  EXPECT_EQ(fresh.newCollection->parentId, std::nullopt);
  EXPECT_EQ(fresh.newUserPlaylistTitle, std::optional<QString>(QStringLiteral("Trip")));
  EXPECT_TRUE(fresh.newUserPlaylistId.value_or(QString()).startsWith(QStringLiteral("user_")));
}

// A label is built from the collection upwards, each parent's name being put in front. The walk
// ends at a top-level collection, at a parent id that is not in the list, or at one it has already
// visited.
TEST(PlaylistOrganizationScope, PathLabelsFollowParentsUntilOneIsMissingOrRepeats) {
  const QList<LibraryCollection> collections{
      made(QStringLiteral("col_a"), QStringLiteral("Music")),
      made(QStringLiteral("col_b"), QStringLiteral("Live"), QStringLiteral("col_a")),
      made(QStringLiteral("col_c"), QStringLiteral("Orphan"), QStringLiteral("col_gone")),
      made(QStringLiteral("col_x"), QStringLiteral("X"), QStringLiteral("col_y")),
      made(QStringLiteral("col_y"), QStringLiteral("Y"), QStringLiteral("col_x")),
  };
  EXPECT_EQ(collectionPathLabel(collections[1], collections), QStringLiteral("Music / Live"));
  EXPECT_EQ(collectionPathLabel(collections[2], collections), QStringLiteral("Orphan"));
  // X and Y are each other's parent. From X the walk adds Y, meets X again and stops, giving "Y /
  // X"; without that check it would not end.
  EXPECT_EQ(collectionPathLabel(collections[3], collections), QStringLiteral("Y / X"));
}

// Builds dialogs with one collection and one playlist to choose from, and connects the switch-off
// callback to the settings in providers_, where the tests can see whether it ran.
class PlaylistOrganizationDialogTest : public testing::LibraryScreensTest {
 protected:
  std::unique_ptr<PlaylistOrganizationDialog> dialog(QString suggested, int count = 0) {
    PlaylistOrganizationDialog::Inputs inputs;
    inputs.suggestedName = std::move(suggested);
    inputs.alreadyDownloadedCount = count;
    inputs.collections = {made(QStringLiteral("col_a"), QStringLiteral("Music"))};
    inputs.userPlaylists = {{QStringLiteral("user_1"), QStringLiteral("Favourites")}};
    inputs.disableSuggestions = [this]() -> QCoro::Task<void> {
      co_await providers_->setPlaylistOrganizationSuggestions(false);
    };
    // No parent widget is given, so the returned pointer is the only owner.
    return std::make_unique<PlaylistOrganizationDialog>(std::move(inputs), nullptr);
  }

  // Selects by the stored value and not by the visible text, which depends on the language. An
  // unknown value gives index -1, which leaves the box without a choice.
  static void choose(QComboBox* box, const QString& value) { box->setCurrentIndex(box->findData(value)); }
};

TEST_F(PlaylistOrganizationDialogTest, RefusedAnswersKeepTheDialogOpenWithTheirTextAndTheSuggestionsOn) {
  auto shown = dialog(QStringLiteral("   "), 3);
  // A suggested name of spaces alone counts as none, so both name fields start with the default
  // text.
  EXPECT_EQ(shown->collectionName()->text(), AppLocalizations::organizeDownloadsNewPlaylistDefault());
  EXPECT_EQ(shown->playlistName()->text(), AppLocalizations::organizeDownloadsNewPlaylistDefault());
  ASSERT_NE(shown->summaryLabel(), nullptr);
  EXPECT_EQ(shown->summaryLabel()->text(), AppLocalizations::organizeDownloadsAlreadyDownloaded(3));
  // None, new and the one existing collection. In the playlist box, too, the existing entries
  // start at index 2.
  EXPECT_EQ(shown->collectionChoice()->count(), 3);
  EXPECT_EQ(shown->playlistChoice()->itemText(2), QStringLiteral("Favourites"));

  // Checking the box changes nothing yet. The setting is expected to stay on through both refused
  // submits below.
  shown->disableSuggestionsBox()->setChecked(true);
  choose(shown->collectionChoice(), QStringLiteral("new"));
  shown->collectionName()->setText(QStringLiteral("music"));
  testing::awaitTask(shown->submit());
  EXPECT_EQ(shown->errorLabel()->text(), AppLocalizations::organizeDownloadsNameTaken());
  EXPECT_FALSE(shown->result());
  EXPECT_TRUE(providers_->playlistOrganizationSuggestions());

  // With the collection name corrected, the next submit gets as far as the playlist name and
  // reports that one instead.
  shown->collectionName()->setText(QStringLiteral("Road trip"));
  choose(shown->playlistChoice(), QStringLiteral("new"));
  shown->playlistName()->clear();
  testing::awaitTask(shown->submit());
  EXPECT_EQ(shown->errorLabel()->text(), AppLocalizations::organizeDownloadsPlaylistNameEmpty());
  EXPECT_TRUE(providers_->playlistOrganizationSuggestions());

  shown->playlistName()->setText(QStringLiteral("Trip"));
  testing::awaitTask(shown->submit());
  ASSERT_TRUE(shown->result());
  EXPECT_EQ(shown->result()->newCollection.value().name, QStringLiteral("Road trip"));
  EXPECT_EQ(shown->result()->newUserPlaylistTitle, std::optional<QString>(QStringLiteral("Trip")));
  // The accepted submit is the one that finally runs the callback and turns the suggestions off.
  EXPECT_FALSE(providers_->playlistOrganizationSuggestions());
}

TEST_F(PlaylistOrganizationDialogTest, BothQuestionsAtNoneGiveAnEmptyScopeAndNoSummaryWithoutEarlierDownloads) {
  auto shown = dialog(QStringLiteral("My list"));
  // With a count of zero the label is not created at all, so callers have to expect a null pointer
  // here.
  EXPECT_EQ(shown->summaryLabel(), nullptr);
  EXPECT_EQ(shown->collectionName()->text(), QStringLiteral("My list"));
  testing::awaitTask(shown->submit());
  // Choosing nothing is still an accepted answer: there is a result with all its fields unset,
  // unlike a refused submit, which leaves no result.
  ASSERT_TRUE(shown->result());
  EXPECT_FALSE(shown->result()->collectionId || shown->result()->newCollection || shown->result()->userPlaylistId ||
               shown->result()->newUserPlaylistId);
  // The box was left unchecked, so accepting the dialog does not touch the setting.
  EXPECT_TRUE(providers_->playlistOrganizationSuggestions());
}

}  // namespace
}  // namespace app::library
