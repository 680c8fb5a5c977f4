// Shows the popup with a Chinese message and lets it rest, so that it can be looked at and
// photographed: popupPreview [message]. A click on it shows nothing and slides it out; a
// minute ends the preview.

#include "popup/msg.h"
#include "settings/modQuorvane.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AppSettings settings;
    settings.lastMessage =
        argc > 1 ? QString::fromLocal8Bit(argv[1])
                 : QStringLiteral("访客 北京 的留言:您好,请问你们的产品支持多人同时在线客服吗?"
                                  "价格是多少?谢谢!");
    settings.msgTime = 0;
    msg popup(settings, [] {});
    popup.showPopup();
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
