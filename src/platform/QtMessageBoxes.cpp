#include "platform/QtMessageBoxes.h"

#include "buildconfig.h"

#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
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

const QString okText = QStringLiteral("确定");
const QString cancelText = QStringLiteral("取消");
const QString noMoreText = QStringLiteral("不再显示此页面的对话框");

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
        box.button(QMessageBox::Ok)->setText(okText);
    }
    const int result = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

// Window-modal to the page's window, so that the rest of the program goes on; the window or
// the program may go while the dialog is open.
IMessageBoxes::PageDialogAnswer QtMessageBoxes::showPageDialog(const PageDialog &dialog)
{
    PageDialogAnswer reply;
    const QString title = QString::fromUtf8(buildconfig::appTitle);
    if (dialog.kind == PageDialog::Kind::Prompt) {
        QPointer<QInputDialog> input = new QInputDialog(dialog.over);
        input->setWindowModality(Qt::WindowModal);
        input->setWindowTitle(title);
        input->setInputMode(QInputDialog::TextInput);
        input->setLabelText(dialog.text);
        input->setTextValue(dialog.defaultText);
        input->setOkButtonText(okText);
        input->setCancelButtonText(cancelText);
        for (QLabel *label : input->findChildren<QLabel *>())
            label->setTextFormat(Qt::PlainText);
        QCheckBox *noMore = nullptr;
        if (dialog.offerNoMore) {
            noMore = new QCheckBox(noMoreText, input);
            if (QLayout *layout = input->layout())
                layout->addWidget(noMore);
        }
        reply.accepted = input->exec() == QDialog::Accepted;
        if (!input)
            return {};
        if (reply.accepted)
            reply.text = input->textValue();
        reply.noMore = noMore && noMore->isChecked();
        delete input.data();
        return reply;
    }

    QPointer<QMessageBox> box = new QMessageBox(dialog.over);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(dialog.text);
    const bool alert = dialog.kind == PageDialog::Kind::Alert;
    box->setIcon(alert ? QMessageBox::Information : QMessageBox::Question);
    if (auto *picture = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        picture->setAccessibleName(iconName(alert ? Icon::Information : Icon::Question));
    QPushButton *ok = box->addButton(okText, QMessageBox::AcceptRole);
    if (!alert)
        box->addButton(cancelText, QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    if (dialog.offerNoMore)
        box->setCheckBox(new QCheckBox(noMoreText, box));
    box->exec();
    if (!box)
        return {};
    reply.accepted = box->clickedButton() == ok;
    reply.noMore = box->checkBox() && box->checkBox()->isChecked();
    delete box.data();
    return reply;
}
