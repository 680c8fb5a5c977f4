#pragma once

#include <QString>
#include <QStringList>

struct AppSettings;
class cIniFile;

namespace modQuorvane {

// The program folder followed directly by "/quorvane.ini": nothing is added or merged.
QString settingsPath(const QString &programFolder);

// Points the store at the settings file and fills the record's settings fields. Returns the
// numeric keys that were missing or no whole number from -32768 to 32767; those are set to 0.
QStringList loadSettings(cIniFile &ini, AppSettings &settings, const QString &programFolder);

// The one warning that names the file and each key the load could not use.
QString settingsWarning(const QString &path, const QStringList &badKeys);

} // namespace modQuorvane
