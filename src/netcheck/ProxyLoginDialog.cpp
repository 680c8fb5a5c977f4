/*
 * Asks the operator for a proxy's user name and password in a modal dialog. DialogProxyLogin::ask
 * builds the dialog, runs it, reads both fields and then empties them before the dialog goes.
 * Cancelling, or confirming with both fields empty, gives no login.
 */
#include "netcheck/ProxyLoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ProxyLoginDialog::ProxyLoginDialog(const QString &proxyName, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("代理服务器登录"));
    setWindowIcon(QIcon(QStringLiteral(":/images/quorvane.png")));

    auto *text = new QLabel(this);
    text->setObjectName(QStringLiteral("proxyText"));
    // The name comes from the desktop's settings: shown as it is, never as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setText(QStringLiteral("珀薇兰要经过代理服务器 ") + proxyName +
                  QStringLiteral(" 连接网络,代理服务器要求登录。请输入代理服务器的用户名和密码。"
                                 "密码只在本次运行中使用,不会保存。"));

    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("proxyUser"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("proxyPassword"));
    // The password is shown as masks while typed.
    m_password->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户名(&U):"), m_user);
    form->addRow(QStringLiteral("密码(&P):"), m_password);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Keeps the wrapped explanation readable instead of squeezing it to the fields' width.
    setMinimumWidth(360);
}

IProxyLogin::Login ProxyLoginDialog::login() const
{
    return {m_user->text(), m_password->text()};
}

// Empties both edits so the password is not left in the widgets after the answer has been read.
void ProxyLoginDialog::forget()
{
    m_password->clear();
    m_user->clear();
}

std::optional<IProxyLogin::Login> DialogProxyLogin::ask(const QString &proxyName)
{
    ProxyLoginDialog dialog(proxyName, m_parent);
    // The fields are read before forget empties them; the order matters, or the login would always
    // come out empty.
    const bool given = dialog.exec() == QDialog::Accepted;
    const Login login = dialog.login();
    dialog.forget();
    // Only both fields empty counts as no login: a user name without a password, or a password
    // alone, is still returned.
    if (!given || (login.user.isEmpty() && login.password.isEmpty()))
        return std::nullopt;
    return login;
}
