#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::l10n {

// Named arguments in the order the caller gave them; substitution follows that order.
using NamedArgs = std::vector<std::pair<QString, QString>>;

// Holds the active language and its loaded text document, and resolves keys against it.
class LocalizationLayer final {
public:
    LocalizationLayer();
    ~LocalizationLayer();
    LocalizationLayer(const LocalizationLayer&) = delete;
    LocalizationLayer& operator=(const LocalizationLayer&) = delete;

    // The one layer of the process, used by the free functions below.
    static LocalizationLayer& instance();

    // Loads ":/assets/translations/<languageCode>.json". False (and nothing changed) when the
    // resource is missing or is not a JSON object.
    bool loadLanguage(const QString& languageCode = QStringLiteral("en"));
    // Installs a document given as JSON text. False (and nothing changed) when it is not a JSON object.
    bool loadFromJson(const QString& languageCode, const QByteArray& json);

    bool isLoaded() const;
    QString languageCode() const;

    QString translate(const QString& key, const NamedArgs& named = {}, const QStringList& positional = {});
    QString plural(const QString& key, qint64 count, const NamedArgs& named = {});
    bool exists(const QString& key);

private:
    void ensureLoaded();
    std::optional<QString> lookup(const QString& key);
    QString expandLinks(const QString& text, int depth);

    QString languageCode_;
    std::unique_ptr<nlohmann::ordered_json> document_;
    // Nested keys resolved by walking the document, kept until another document is loaded.
    QHash<QString, std::optional<QString>> nestedCache_;
};

QString translate(const QString& key, const NamedArgs& named = {}, const QStringList& positional = {});
QString plural(const QString& key, qint64 count, const NamedArgs& named = {});
bool exists(const QString& key);
// The active formatting locale, e.g. "en".
QString activeLocaleTag();

}  // namespace app::l10n
