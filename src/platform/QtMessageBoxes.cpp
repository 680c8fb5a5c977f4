#include "platform/QtMessageBoxes.h"

#include "buildconfig.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString iconName(IMessageBoxes::Icon icon)
{
    switch (icon) {
    case IMessageBoxes::Icon::Information:
        return QStringLiteral("信息");
    case IMessageBoxes::Icon::Warning:
        return QStringLiteral("警告");
    case IMessageBoxes::Icon::Question:
        return QStringLiteral("询问");
    case IMessageBoxes::Icon::None:
        break;
    }
    return {};
}

} // namespace

IMessageBoxes::Answer QtMessageBoxes::show(const QString &text, Icon icon, Buttons buttons)
{
    QMessageBox box(m_parent);
    box.setWindowTitle(QString::fromUtf8(buildconfig::appTitle));
    // Page and settings text never turns into markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    // The icon is a picture to a reader; it says what kind of message this is.
    if (auto *picture = box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        picture->setAccessibleName(iconName(icon));
    // The program speaks Chinese whatever the desktop's language or Qt's translations.
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    }
    const int result = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}
