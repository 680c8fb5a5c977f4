#include "AccountStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <limits>

namespace {

const QByteArray hashPrefix = QByteArrayLiteral("pbkdf2-sha256$");
constexpr int hashIterations = 120000;
constexpr int hashLength = 32;

bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype k = 0; k < a.size(); ++k)
        diff |= static_cast<unsigned char>(a[k] ^ b[k]);
    return diff == 0;
}

bool isValidUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

bool AccountStore::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取账户文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    // A real accounts file is a few lines; refuse anything that is plainly not one.
    if (file.size() > 1024 * 1024) {
        *error = QStringLiteral("账户文件 %1 过大").arg(path);
        return false;
    }
    if (!parse(file.readAll(), error)) {
        *error = QStringLiteral("账户文件 %1：%2").arg(path, *error);
        return false;
    }
    return true;
}

bool AccountStore::parse(const QByteArray &contents, QString *error)
{
    std::vector<Account> accounts;
    const QList<QByteArray> lines = contents.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const QString where = QStringLiteral("第 %1 行").arg(n + 1);
        if (!isValidUtf8(line)) {
            *error = where + QStringLiteral("不是有效的 UTF-8 文本");
            return false;
        }
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3) {
            *error = where + QStringLiteral("应为“系统编号<Tab>用户名<Tab>密码”三栏");
            return false;
        }
        bool ok = false;
        const int id = fields[0].trimmed().toInt(&ok);
        // The client keeps the system ID as a signed 16-bit number.
        if (!ok || id < std::numeric_limits<qint16>::min() ||
            id > std::numeric_limits<qint16>::max()) {
            *error = where + QStringLiteral("的系统编号“%1”不是 -32768 到 32767 之间的整数")
                                 .arg(QString::fromUtf8(fields[0]));
            return false;
        }
        const QString username = QString::fromUtf8(fields[1]);
        if (username.trimmed().isEmpty()) {
            *error = where + QStringLiteral("的用户名为空");
            return false;
        }
        if (fields[2].isEmpty()) {
            *error = where + QStringLiteral("的密码为空");
            return false;
        }
        for (const Account &known : accounts) {
            if (known.line == id && known.username == username) {
                *error = where + QStringLiteral("重复定义了账户 %1 / %2").arg(id).arg(username);
                return false;
            }
        }
        accounts.push_back(Account{id, username, fields[2]});
    }
    if (accounts.empty()) {
        *error = QStringLiteral("没有任何账户");
        return false;
    }
    m_accounts = std::move(accounts);
    return true;
}

bool AccountStore::hasLine(int line) const
{
    for (const Account &account : m_accounts) {
        if (account.line == line)
            return true;
    }
    return false;
}

const Account *AccountStore::find(int line, const QString &username) const
{
    for (const Account &account : m_accounts) {
        if (account.line == line && account.username == username)
            return &account;
    }
    return nullptr;
}

const Account *AccountStore::verify(int line, const QString &username,
                                    const QByteArray &password) const
{
    const Account *account = find(line, username);
    // An unknown account still costs a comparison, against a secret nobody can know.
    static const QByteArray dummy =
        QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const bool matches = secretMatches(account ? account->secret : dummy, password);
    return account && matches ? account : nullptr;
}

QByteArray AccountStore::hashPassword(const QByteArray &password)
{
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(salt.data()),
                                         reinterpret_cast<quint32 *>(salt.data() + salt.size()));
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password,
                                                              salt, hashIterations, hashLength);
    return hashPrefix + QByteArray::number(hashIterations) + '$' + salt.toHex() + '$' + key.toHex();
}

bool AccountStore::secretMatches(const QByteArray &secret, const QByteArray &password)
{
    if (secret.startsWith(hashPrefix)) {
        const QList<QByteArray> parts = secret.mid(hashPrefix.size()).split('$');
        bool ok = false;
        const int iterations = parts.size() == 3 ? parts[0].toInt(&ok) : 0;
        if (!ok || iterations < 1 || iterations > 10000000)
            return false;
        const QByteArray salt = QByteArray::fromHex(parts[1]);
        const QByteArray expected = QByteArray::fromHex(parts[2]);
        if (salt.isEmpty() || expected.isEmpty())
            return false;
        const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
            QCryptographicHash::Sha256, password, salt, iterations, expected.size());
        return equalInConstantTime(key, expected);
    }
    // Comparing digests keeps the time independent of where, and whether, the texts differ.
    return equalInConstantTime(QCryptographicHash::hash(secret, QCryptographicHash::Sha256),
                               QCryptographicHash::hash(password, QCryptographicHash::Sha256));
}
