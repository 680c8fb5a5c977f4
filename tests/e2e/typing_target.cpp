// Another program the operator types into during an end-to-end run: one line field in a
// window named by the first argument; each Return prints the line on stdout and empties it.
#include <QApplication>
#include <QLineEdit>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLineEdit line;
    line.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("typing"));
    line.resize(420, 40);
    QObject::connect(&line, &QLineEdit::returnPressed, &line, [&line] {
        QTextStream(stdout) << line.text() << Qt::endl;
        line.clear();
    });
    line.show();
    return app.exec();
}
