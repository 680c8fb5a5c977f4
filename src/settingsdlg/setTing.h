#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>

struct AppSettings;
class cIniFile;
class IMediaPlayer;
class IMessageBoxes;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings dialog: system ID, user name, the two alert sounds, each sound with a preview
// through the console's player, and the minutes after which an idle operator goes offline. Not
// modal; it deletes itself when it is closed or cancelled. Saving writes the file only and asks for
// a restart.
class setTing final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(setTing)

public:
    // The store, the record, the player and the boxes stay the caller's and must outlive the
    // dialog. owner is the window it opens centred over; icon becomes its icon at load.
    // settingsFolder holds the settings file that the start chose.
    setTing(cIniFile &ini, AppSettings &settings, const QString &settingsFolder,
            IMediaPlayer &player, IMessageBoxes &boxes, const QIcon &icon,
            QWidget *owner = nullptr);

    // Fills the dialog from the settings file: reloads the record, rebuilds both lists and
    // selects the stored entries, which stops whatever the player plays.
    void load();
    // Points the store at the settings file and reads the record's settings again.
    void LoadINI();
    // The first start, while the settings hold the shipped account: the dialog says why it
    // came, and a save closes it so that the start goes on with what was saved, no restart.
    void setFirstStart();
    bool isFirstStart() const { return m_firstStart; }
    static QString firstStartText();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onCmdUpdateClicked();
    void onSRingChosen();
    void onSMsgChosen();
    void onRingViewClicked();
    void onMsgViewClicked();
    void preview(QPushButton *own, QPushButton *other, const QComboBox *list);
    void onMediaChange();
    void warnAboutUnusableKeys();
    void placeOverOwner();

    cIniFile &m_ini;
    AppSettings &m_settings;
    QString m_settingsFolder;
    IMediaPlayer &m_player;
    // The sound a preview button started last.
    QString m_previewed;
    IMessageBoxes &m_boxes;
    QIcon m_icon;
    // Numeric keys the last load could not use; told once the dialog is on screen.
    QStringList m_unusableKeys;
    bool m_warningDue = false;
    bool m_shownBefore = false;
    bool m_firstStart = false;
    QLabel *m_firstStartNote;

    QLineEdit *m_sID;
    QLineEdit *m_sUsername;
    QComboBox *m_sRing;
    QComboBox *m_sMsg;
    QLineEdit *m_sAwayMinutes;
    QPushButton *m_ringView;
    QPushButton *m_msgView;
    QPushButton *m_cmdUpdate;
    QPushButton *m_cmdCancel;
};
