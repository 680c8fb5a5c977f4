/*
 * Builds the settings dialog on first open, keeps it through a guarded pointer and brings it
 * forward on every call. When the dialog closes and deletes itself, the pointer turns null, so the
 * next call builds and loads a fresh one.
 */
#include "settingsdlg/SettingsDialogOpener.h"

#include "platform/WindowFront.h"
#include "settingsdlg/setTing.h"

#include <QIcon>

SettingsDialogOpener::SettingsDialogOpener(cIniFile &ini, AppSettings &settings,
                                           const QString &settingsFolder, IMediaPlayer &player,
                                           IMessageBoxes &boxes, QWidget *owner)
    : m_ini(ini), m_settings(settings), m_settingsFolder(settingsFolder), m_player(player),
      m_boxes(boxes), m_owner(owner)
{}

// A dialog still open refers to what this opener was given; it goes with it.
SettingsDialogOpener::~SettingsDialogOpener()
{
    // data() gives null once the dialog is gone, and deleting null does nothing.
    delete m_dialog.data();
}

setTing *SettingsDialogOpener::open()
{
    if (!m_dialog) {
        const QIcon icon = m_owner ? m_owner->windowIcon() : QIcon();
        m_dialog =
            new setTing(m_ini, m_settings, m_settingsFolder, m_player, m_boxes, icon, m_owner);
        m_dialog->load();
    }
    WindowFront::forOperator(m_dialog);
    return m_dialog;
}
