// The language of the game's texts: written in Japanese, shown in English to
// everyone whose languages do not start with Japanese.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The locale the messages follow, as POSIX picks it: LC_ALL, else
// LC_MESSAGES, else LANG; empty when none is set.
QString messagesLocale();

// Whether the texts stay Japanese: in the C and POSIX locales (where, as with
// gettext, LANGUAGE is not looked at) and when the first of the user's
// languages (QLocale::uiLanguages(), which follows LANGUAGE) is Japanese.
bool usesJapaneseTexts(const QString &messagesLocale, const QStringList &uiLanguages);

// Whether the English texts keep British spelling ("colour", "grey"): when the
// first of the user's languages is British English. Every other English is
// spelt the American way.
bool usesBritishSpelling(const QStringList &uiLanguages);

// Puts the English texts in place of the Japanese ones, from now on, with
// British spelling when asked; false when the translation cannot be loaded.
bool installEnglishTexts(bool british = false);

// Back to the program's own Japanese texts.
void installJapaneseTexts();

// The texts the user's languages call for; true when they are English.
bool installTextsForUser();

} // namespace platform
