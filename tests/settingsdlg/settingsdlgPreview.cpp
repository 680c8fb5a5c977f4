// Shows the settings dialog with the real player and message boxes, so that it can be looked
// at, listened to and photographed:
//   settingsdlgPreview [program folder]
// Without a folder it makes one with a typical settings file. The sounds are the project's
// own. Closing the dialog ends it; so does a minute.

#include "platform/QtMediaPlayer.h"
#include "platform/QtMessageBoxes.h"
#include "settings/GbkCodec.h"
#include "settings/SettingsLoad.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/SettingsDialogOpener.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir made;
    const QString folder =
        QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1]) : made.path()).absoluteFilePath();
    if (argc <= 1) {
        QFile file(modQuorvane::settingsPath(folder));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(GbkCodec::encode(QStringLiteral(
            "[Quorvane]\r\nmsgRing=1\r\nmsgTime=5\r\ncallRing=2\r\nsystemID=1234\r\n"
            "username=客服小王\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n")));
    }

    QWidget console;
    console.setWindowIcon(QIcon(QStringLiteral(":/images/quorvane.png")));
    console.setGeometry(200, 150, 596, 436);
    // The list entries are paths relative to the working folder.
    QDir::setCurrent(QStringLiteral(QUORVANE_ASSETS_DIR));
    QtMediaPlayer player;
    QtMessageBoxes boxes;
    AppSettings settings;
    SettingsDialogOpener opener(cIniFile::shared(), settings, folder, player, boxes, &console);
    QObject::connect(opener.open(), &QObject::destroyed, &app, &QCoreApplication::quit);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
