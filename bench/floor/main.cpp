// The bench's memory floor: the console page in a plain QWebEngineView, with the engine set
// up as the client sets it up, and nothing else: no check window, tray, popup, player or
// status poll. Like a browser's app window, the window takes the page's title.
#include "platform/WebEngineSetup.h"

#include <QApplication>
#include <QTextStream>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char *argv[])
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: quorvane-bench-floor URL" << Qt::endl;
        return 2;
    }
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::titleChanged, &view, &QWidget::setWindowTitle);
    // The size of the window Chromium is given, that of the console with its frame.
    view.resize(596, 436);
    view.setUrl(QUrl(args.at(1)));
    view.show();
    return QApplication::exec();
}
