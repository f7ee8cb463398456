#include "translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace platform {

QString messagesLocale()
{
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

bool installEnglishTexts()
{
    static QTranslator english;
    if (english.isEmpty() && !english.load(QStringLiteral(":/i18n/basindrop_en.qm")))
        return false;
    return QCoreApplication::installTranslator(&english);
}

bool installTextsForUser()
{
    if (usesJapaneseTexts(messagesLocale(), QLocale::system().uiLanguages()))
        return false;
    return installEnglishTexts();
}

} // namespace platform
