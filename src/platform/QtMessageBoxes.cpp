#include "platform/QtMessageBoxes.h"

#include "buildconfig.h"
#include "platform/Accessibility.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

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
const QString pageDialogName = QStringLiteral("网页对话框");

// A page dialog the operator did not come to: it must not take the keyboard from the program
// they are typing in. Qt activates every modal window as it maps it, so this one is not
// modal; the console's contents are disabled instead while it is open (the window itself
// would take the dialog, its child, with it), and the operator's own turn to the console (a
// click, a key of the window manager) hands the keyboard to the dialog, as modality would.
class UnaskedDialog final : public QObject
{
public:
    UnaskedDialog(QDialog *dialog, QWidget *over, const QString &text)
        : m_dialog(dialog), m_over(over ? over->window() : nullptr)
    {
        dialog->setWindowModality(Qt::NonModal);
        dialog->setAttribute(Qt::WA_ShowWithoutActivating, true);
        if (m_over) {
            for (QWidget *child : m_over->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (!child->isWindow() && child->isEnabled()) {
                    child->setEnabled(false);
                    m_disabled.append(child);
                }
            }
            m_over->installEventFilter(this);
        }
        // Unfocused, the box is not read out; the reader hears it as a notification.
        m_notice = new QWidget(dialog);
        m_notice->setObjectName(QStringLiteral("pageDialogNotice"));
        Accessibility::describeAs(m_notice, QAccessible::Notification, pageDialogName);
        m_notice->setAccessibleDescription(text);
        m_notice->setFixedSize(0, 0);
        m_notice->hide();
    }
    ~UnaskedDialog() override
    {
        if (m_over)
            m_over->removeEventFilter(this);
        for (const QPointer<QWidget> &child : std::as_const(m_disabled)) {
            if (child)
                child->setEnabled(true);
        }
    }
    Q_DISABLE_COPY_MOVE(UnaskedDialog)

    // Runs the dialog until it is answered or gone.
    void exec()
    {
        m_dialog->show();
        if (m_over)
            QApplication::alert(m_over);
        QApplication::alert(m_dialog);
        Accessibility::announce(m_notice);
        QEventLoop loop;
        connect(m_dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        connect(m_dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::DialogExec);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_over && event->type() == QEvent::WindowActivate && m_dialog &&
            m_dialog->isVisible())
            m_dialog->activateWindow();
        return false;
    }

private:
    QPointer<QDialog> m_dialog;
    QPointer<QWidget> m_over;
    QWidget *m_notice = nullptr;
    QList<QPointer<QWidget>> m_disabled;
};

// Shows a page dialog until it is answered; false when it went meanwhile.
bool runPageDialog(QDialog *dialog, const IMessageBoxes::PageDialog &page)
{
    QPointer<QDialog> guard(dialog);
    if (page.takesKeyboard) {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->exec();
    } else {
        UnaskedDialog(dialog, page.over, page.text).exec();
    }
    return !guard.isNull();
}

} // namespace

namespace {

// Qt makes every box an alert, which a reader speaks as "warning": only a warning stays one.
// The others are dialogs whose name says their kind first, as the alert's role does, and whose
// description is the text: Orca reads a dialog's labels only when they hold three words or more,
// which Chinese, written without spaces, never does.
void describeKind(QMessageBox &box, IMessageBoxes::Icon icon)
{
    if (icon == IMessageBoxes::Icon::Warning)
        return;
    box.setAccessibleDescription(box.text());
    const QString kind = iconName(icon);
    Accessibility::describeAs(&box, QAccessible::Dialog,
                              kind.isEmpty() ? box.windowTitle()
                                             : kind + QStringLiteral("：") + box.windowTitle());
}

// Title, plain text, icon and the icon's name for a reader: what every box of the program has.
void fillBox(QMessageBox &box, const QString &text, IMessageBoxes::Icon icon)
{
    using Icon = IMessageBoxes::Icon;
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
    describeKind(box, icon);
}

} // namespace

IMessageBoxes::Answer QtMessageBoxes::show(const QString &text, Icon icon, Buttons buttons)
{
    QMessageBox box(m_parent);
    fillBox(box, text, icon);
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

bool QtMessageBoxes::showNotice(const QString &text, Icon icon, int closesAfterMs)
{
    QMessageBox box(m_parent);
    fillBox(box, text, icon);
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(okText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    bool timedOut = false;
    QTimer::singleShot(closesAfterMs, &box, [&box, &timedOut] {
        timedOut = true;
        box.accept();
    });
    box.exec();
    return !timedOut;
}

// Blocks the page's window only, so that the rest of the program goes on; the window or the
// program may go while the dialog is open.
IMessageBoxes::PageDialogAnswer QtMessageBoxes::showPageDialog(const PageDialog &dialog)
{
    PageDialogAnswer reply;
    const QString title = QString::fromUtf8(buildconfig::appTitle);
    if (dialog.kind == PageDialog::Kind::Prompt) {
        QPointer<QInputDialog> input = new QInputDialog(dialog.over);
        input->setWindowTitle(title);
        input->setInputMode(QInputDialog::TextInput);
        input->setLabelText(dialog.text);
        input->setTextValue(dialog.defaultText);
        input->setOkButtonText(okText);
        input->setCancelButtonText(cancelText);
        for (QLabel *label : input->findChildren<QLabel *>()) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
        }
        // A word longer than the screen is cut off rather than pushing the buttons off it.
        if (QScreen *screen =
                dialog.over ? dialog.over->screen() : QGuiApplication::primaryScreen())
            input->setMaximumWidth(qMin(screen->availableGeometry().width() * 2 / 3, 1000));
        QCheckBox *noMore = nullptr;
        if (dialog.offerNoMore) {
            noMore = new QCheckBox(noMoreText, input);
            if (QLayout *layout = input->layout())
                layout->addWidget(noMore);
        }
        if (!runPageDialog(input, dialog))
            return {};
        reply.accepted = input->result() == QDialog::Accepted;
        if (reply.accepted)
            reply.text = input->textValue();
        reply.noMore = noMore && noMore->isChecked();
        delete input.data();
        return reply;
    }

    QPointer<QMessageBox> box = new QMessageBox(dialog.over);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(dialog.text);
    const bool alert = dialog.kind == PageDialog::Kind::Alert;
    box->setIcon(alert ? QMessageBox::Information : QMessageBox::Question);
    if (auto *picture = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        picture->setAccessibleName(iconName(alert ? Icon::Information : Icon::Question));
    describeKind(*box, alert ? Icon::Information : Icon::Question);
    QPushButton *ok = box->addButton(okText, QMessageBox::AcceptRole);
    if (!alert)
        box->addButton(cancelText, QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    if (dialog.offerNoMore)
        box->setCheckBox(new QCheckBox(noMoreText, box));
    if (!runPageDialog(box, dialog))
        return {};
    reply.accepted = box->clickedButton() == ok;
    reply.noMore = box->checkBox() && box->checkBox()->isChecked();
    delete box.data();
    return reply;
}
