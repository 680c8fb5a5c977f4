#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the settings dialog decides, kept apart from its widgets.
namespace SettingsDialogRules {

QString savedText();
QString badSystemIdText();
// Shown instead of the success message when the settings file could not be replaced, and at
// start when the operator's own copy of it could not be made.
QString saveFailedText(const QString &path);

// A system ID is typed as a whole decimal number, digits only (leading zeros allowed), from
// 1000 to 32767, the upper end of the 16-bit setting.
bool isSystemId(const QString &text);

// Minutes before an idle operator is taken offline: ASCII digits, 0 (never) to 1440.
bool isAwayMinutes(const QString &text);
QString badAwayMinutesText();

// The entries of the two sound lists for a count read from the settings file: "ring/1.wav"
// up to "ring/<count>.wav", and "mp3/1.mp3" up to "mp3/<count>.mp3". A count that is no
// 16-bit whole number, or not above 0, gives no entries.
QStringList messageSounds(const QString &countText);
QStringList callSounds(const QString &countText);

// The list entry a stored 0-based index names, or -1 (no entry) for -1 and for anything that
// is no 16-bit whole number naming an entry of a list of entryCount.
int entryIndex(const QString &storedIndex, int entryCount);

// The keys a save writes, in the order they are written.
QList<QPair<QString, QString>> savedKeys(const QString &systemId, const QString &username,
                                         int msgIndex, int callIndex, const QString &awayMinutes);

} // namespace SettingsDialogRules
