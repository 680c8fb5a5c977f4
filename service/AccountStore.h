#pragma once

#include "Account.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The operator accounts, read once from a tab-separated file and never changed afterwards,
// so that request threads may read them without a lock.
class AccountStore final
{
public:
    // Lines: system ID <TAB> user name <TAB> password; "#" starts a comment line.
    bool load(const QString &path, QString *error);
    // For tests and the accounts of one run: same rules as a file's contents.
    bool parse(const QByteArray &contents, QString *error);

    const std::vector<Account> &accounts() const { return m_accounts; }
    bool hasLine(int line) const;
    const Account *find(int line, const QString &username) const;
    // Checks a login in constant time, whether the account exists or not.
    const Account *verify(int line, const QString &username, const QByteArray &password) const;

    static QByteArray hashPassword(const QByteArray &password);
    static bool secretMatches(const QByteArray &secret, const QByteArray &password);

private:
    std::vector<Account> m_accounts;
};
