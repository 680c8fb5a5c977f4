#pragma once

#include <QByteArray>
#include <QString>

// One operator of a customer's site: the site's system ID (the "line" of the page address)
// and the operator's user name identify the account.
struct Account
{
    int line = 0;
    QString username;
    // Either the password itself or a "pbkdf2-sha256$..." record made by --hash-password.
    QByteArray secret;
};
