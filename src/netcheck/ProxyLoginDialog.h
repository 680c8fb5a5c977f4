#pragma once

#include "netcheck/ServiceProxy.h"

#include <QDialog>

class QLineEdit;

// Asks the operator for the login that the office's proxy wants, in the program's own words.
// What they type stays in memory; the password field shows no characters.
class ProxyLoginDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProxyLoginDialog)

public:
    explicit ProxyLoginDialog(const QString &proxyName, QWidget *parent = nullptr);

    IProxyLogin::Login login() const;
    void forget();

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
};

// The dialog as the check asks it: modal, above the check window.
class DialogProxyLogin final : public IProxyLogin
{
public:
    explicit DialogProxyLogin(QWidget *parent = nullptr) : m_parent(parent) {}
    std::optional<Login> ask(const QString &proxyName) override;

private:
    QWidget *m_parent;
};
