#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

struct AppSettings;
class cIniFile;

namespace modQuorvane {

// The settings file's one section, where every key of the program lives.
QString settingsSection();

// The program folder followed directly by "/quorvane.ini": nothing is added or merged.
QString settingsPath(const QString &programFolder);

// A whole number as the settings file holds it, for every numeric key wherever it is read:
// decimal digits with an optional sign, from -32768 to 32767. The load has already removed
// ordinary blanks; ASCII white space still around the digits (a tab) is allowed, as the
// number conversion always allowed it, and files may rely on that. An ideographic blank or
// anything else around them makes it no number.
std::optional<qint16> wholeNumber(const QString &value);

// Points the store at the settings file, reads it once and fills the record's settings
// fields; values lose ordinary blanks at both ends and nothing else. Returns the numeric keys
// that were missing or no whole number from -32768 to 32767; those are set to 0. When the
// file could not be read at all, every key reads as empty and fileProblem (if given) says
// why; otherwise it is cleared.
QStringList loadSettings(cIniFile &ini, AppSettings &settings, const QString &programFolder,
                         QString *fileProblem = nullptr);

// awayMinutes when the key is missing or empty, and its largest value (a day).
constexpr qint16 awayMinutesDefault = 10;
constexpr qint16 awayMinutesMost = 1440;
// An awayMinutes value: a whole number from 0 to awayMinutesMost.
std::optional<qint16> awayMinutes(const QString &value);

// The one warning that names the file, why it could not be read (if it could not), and each
// key the load could not use.
QString settingsWarning(const QString &path, const QStringList &badKeys,
                        const QString &fileProblem = QString());

} // namespace modQuorvane
