#pragma once

// The preferred-language field of the advanced download defaults and the searchable list it
// opens. The list is a model over the catalogue's codes, refiltered at every keystroke.

#include "core/l10n/language_change.h"
#include "features/home/domain/language_catalogue.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;

namespace app::home {

// One row per code; with the default entry first while the query is blank (its code is empty).
class LanguageListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kCodeRole = Qt::UserRole + 1;

  explicit LanguageListModel(const LanguageCatalogue& catalogue, QString selected, l10n::LiveText defaultText,
                             QObject* parent = nullptr);

  void setQuery(const QString& query);
  // The rows again under the same query, with the texts of the language now active.
  void relabel();
  // The codes the query lists, without the default entry.
  const QStringList& codes() const { return codes_; }
  bool showsDefaultEntry() const { return showDefault_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const LanguageCatalogue& catalogue_;
  QString selected_;
  l10n::LiveText defaultText_;
  QString query_;
  bool showDefault_ = true;
  QStringList codes_;
};

class LanguageSearchDialog final : public QDialog {
  Q_OBJECT

 public:
  // The catalogue follows the interface language while the dialog is up; the texts are read again
  // at each language change.
  LanguageSearchDialog(l10n::LiveText title, LanguageCatalogue& catalogue, const QString& selected,
                       l10n::LiveText defaultText, QWidget* parent = nullptr);

  // A code, an empty text for the default entry, or nothing when closed without a choice.
  const std::optional<QString>& choice() const { return choice_; }
  QLineEdit* searchField() const { return search_; }
  QListView* list() const { return list_; }
  LanguageListModel* model() const { return model_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void choose(const QString& code);
  void applyQuery(const QString& text);
  void retranslate();

  l10n::LiveText title_;
  LanguageCatalogue& catalogue_;
  QLabel* titleLabel_;
  QAbstractButton* close_;
  LanguageListModel* model_;
  QLineEdit* search_;
  QListView* list_;
  QLabel* empty_;
  std::optional<QString> choice_;
};

QCoro::Task<std::optional<QString>> showLanguageSearch(QWidget* context, l10n::LiveText title,
                                                       LanguageCatalogue& catalogue, QString selected,
                                                       l10n::LiveText defaultText);

// The field: the chosen language with "if available", or the default entry's text. Opens the
// search when enabled; hands the change handler a code, or nothing for the source's default.
class LanguagePreferenceField final : public QPushButton {
  Q_OBJECT

 public:
  using ChangeHandler = std::function<void(std::optional<QString> code)>;

  LanguagePreferenceField(l10n::LiveText label, LanguageCatalogue& catalogue, l10n::LiveText defaultText,
                          l10n::LiveText suffix, ChangeHandler onChange, QWidget* parent = nullptr);

  void setValue(settings::LanguagePreferencePolicy policy, const QString& code);
  QString fieldText() const;
  // Acts on an answer of the search as a tap would (nothing when closed without a choice).
  void applyAnswer(const std::optional<QString>& answer);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> open();
  void showValue();

  l10n::LiveText label_;
  LanguageCatalogue& catalogue_;
  l10n::LiveText defaultText_;
  l10n::LiveText suffix_;
  ChangeHandler onChange_;
  settings::LanguagePreferencePolicy policy_ = settings::LanguagePreferencePolicy::sourceDefault;
  QString code_;
  bool opening_ = false;
};

}  // namespace app::home
