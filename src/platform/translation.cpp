/*
 * Chooses between the Japanese texts and their English translation by the environment and the
 * system's languages, and swaps Qt translators to match. The install functions share two
 * translators that stay loaded once read, so a later switch only removes and installs them. With
 * neither installed, the program's own Japanese shows.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace platform {

QString messagesLocale()
{
    // An empty variable counts as unset: with LC_ALL empty and LANG "en_US.UTF-8", the result is
    // "en_US.UTF-8".
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

namespace {

// "ja", "ja-JP", "ja_JP.UTF-8" name Japanese; "jam" (Jamaican Creole) does not.
QStringView languageCode(QStringView tag)
{
    qsizetype end = 0;
    while (end < tag.size() && tag[end] != u'-' && tag[end] != u'_' && tag[end] != u'.' && tag[end] != u'@')
        ++end;
    return tag.first(end);
}

} // namespace

bool usesJapaneseTexts(const QString &messagesLocale, const QStringList &uiLanguages)
{
    const QStringView locale = languageCode(messagesLocale);
    if (locale.isEmpty() || locale == u"C" || locale == u"POSIX")
        return true;
    return uiLanguages.isEmpty() || languageCode(uiLanguages.first()) == u"ja";
}

bool usesBritishSpelling(const QStringList &uiLanguages)
{
    if (uiLanguages.isEmpty())
        return false;
    const QStringView tag = uiLanguages.first();
    const QStringView language = languageCode(tag);
    // The size test comes first because sliced(3, 2) needs five characters. "en-GB" and
    // "en_GB.UTF-8" match; "en-Latn-GB" does not, as "La" stands at that place.
    return language == u"en" && tag.size() >= 5 && tag.sliced(3, 2) == u"GB"
           && (tag.size() == 5 || !tag[5].isLetterOrNumber());
}

namespace {

QTranslator english;
// Only the texts whose British spelling differs; the others come from the English one.
QTranslator britishSpelling;

} // namespace

void installJapaneseTexts()
{
    QCoreApplication::removeTranslator(&britishSpelling);
    QCoreApplication::removeTranslator(&english);
}

bool installEnglishTexts(bool british)
{
    // Both files load before anything is removed, so a failed load leaves the present texts in
    // place.
    if (english.isEmpty() && !english.load(QStringLiteral(":/i18n/basindrop_en.qm")))
        return false;
    if (british && britishSpelling.isEmpty() && !britishSpelling.load(QStringLiteral(":/i18n/basindrop_en_GB.qm")))
        return false;
    // Removing both first drops a British layer no longer wanted and lets the order be set anew.
    QCoreApplication::removeTranslator(&britishSpelling);
    QCoreApplication::removeTranslator(&english);
    if (!QCoreApplication::installTranslator(&english))
        return false;
    // The translator installed last is asked first.
    return !british || QCoreApplication::installTranslator(&britishSpelling);
}

bool installTextsForUser()
{
    const QStringList languages = QLocale::system().uiLanguages();
    if (usesJapaneseTexts(messagesLocale(), languages))
        return false;
    return installEnglishTexts(usesBritishSpelling(languages));
}

} // namespace platform
