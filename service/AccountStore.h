#pragma once

#include "Account.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <map>
#include <vector>

// The operator accounts, read once from a tab-separated file and never changed afterwards,
// so that request threads may read them without a lock.
class AccountStore final
{
public:
    // A real accounts file is a few lines; this is far beyond any.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    AccountStore() = default;
    // The indexes point into the account list.
    Q_DISABLE_COPY_MOVE(AccountStore)

    // Lines: system ID <TAB> user name <TAB> password; "#" starts a comment line. Only a
    // regular file is read, and only one that no user but the service's own and root may
    // write.
    bool load(const QString &path, QString *error);
    // For tests and the accounts of one run: same rules as a file's contents.
    bool parse(const QByteArray &contents, QString *error);

    const std::vector<Account> &accounts() const { return m_accounts; }
    // The accounts of one system, in file order; empty for an unknown one.
    const std::vector<const Account *> &accountsOf(int line) const;
    bool hasLine(int line) const { return m_byLine.count(line) > 0; }
    const Account *find(int line, const QString &username) const;
    // Checks a login. Every check costs one key derivation of the standard strength, whether
    // the account exists, keeps a plain password or a hash made by hashPassword().
    const Account *verify(int line, const QString &username, const QByteArray &password) const;

    static QByteArray hashPassword(const QByteArray &password);
    static bool secretMatches(const QByteArray &secret, const QByteArray &password);
    // For a secret that claims to be a hash: whether it has the form hashPassword() writes.
    static bool isWellFormedHash(const QByteArray &secret);

private:
    void index();

    std::vector<Account> m_accounts;
    std::map<int, std::vector<const Account *>> m_byLine;
    QHash<QPair<int, QString>, const Account *> m_byName;
};
