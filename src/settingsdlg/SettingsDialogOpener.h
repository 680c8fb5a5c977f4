#pragma once

#include "settingsdlg/setTing.h"

#include <QPointer>
#include <QString>
#include <QWidget>

struct AppSettings;
class cIniFile;
class IMediaPlayer;
class IMessageBoxes;

// Keeps the settings dialog to one at a time: opening while it is open brings the open one to
// the front without loading it again; otherwise a new dialog is made, loaded and shown.
class SettingsDialogOpener final
{
    Q_DISABLE_COPY_MOVE(SettingsDialogOpener)

public:
    // owner is the console window: the dialog opens centred over it and takes its icon.
    // Everything passed in must outlive the opener and its dialog.
    SettingsDialogOpener(cIniFile &ini, AppSettings &settings, const QString &settingsFolder,
                         IMediaPlayer &player, IMessageBoxes &boxes, QWidget *owner);
    ~SettingsDialogOpener();

    setTing *open();
    // The open dialog, or null.
    setTing *dialog() const { return m_dialog; }

private:
    cIniFile &m_ini;
    AppSettings &m_settings;
    QString m_settingsFolder;
    IMediaPlayer &m_player;
    IMessageBoxes &m_boxes;
    QPointer<QWidget> m_owner;
    QPointer<setTing> m_dialog;
};
