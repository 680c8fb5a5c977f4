/*
 * Reads operator accounts from a file, checks logins against them, and makes and checks
 * PBKDF2-SHA256 password records. load opens and vets the file, then hands its bytes to parse.
 * parse checks every line and replaces the account list only when all of them pass, then rebuilds
 * both lookup maps through index. find and accountsOf answer from those maps. verify looks an
 * account up and compares the password through secretMatches, which either derives a key with the
 * stored salt and iteration count or compares SHA-256 digests of the two plain texts.
 */
#include "AccountStore.h"

#include "FileOwnership.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Marks a secret as a hash record; every other secret is compared as a plain password.
const QByteArray hashPrefix = QByteArrayLiteral("pbkdf2-sha256$");
const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
// The strength hashPassword writes, and the derivation verify spends on accounts without a hash.
constexpr int hashIterations = 120000;
constexpr int hashLength = 32;
// Upper bound on the iteration count read from a file, so a stored record cannot demand a
// derivation of any length; eight digits alone would allow up to 99,999,999.
constexpr int maxHashIterations = 10000000;

// Mismatched lengths return at once, but at both call sites the lengths are equal by construction:
// a key derived at the expected length, or two 32-byte digests. Otherwise every byte is visited
// and the differences are ORed together.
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
    // Invalid sequences decode to replacement characters, so the re-encoded bytes differ from the
    // input and the line is refused.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

bool isHex(const QByteArray &text, qsizetype minBytes, qsizetype maxBytes)
{
    // Bounds are in bytes: isHex(s, 16, 64) needs an even count of 32 to 128 hex characters.
    if (text.size() % 2 != 0 || text.size() < 2 * minBytes || text.size() > 2 * maxBytes)
        return false;
    for (const char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

QByteArray randomBytes(qsizetype count)
{
    // Filled as 32-bit words; the only count passed, 16, is four whole words.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + count));
    return bytes;
}

} // namespace

bool AccountStore::load(const QString &path, QString *error)
{
    // Every failure overwrites *error with a message naming the path, so error must not be null.
    const auto failWith = [&](const QString &reason) {
        *error = QStringLiteral("无法读取账户文件 %1：%2").arg(path, reason);
        return false;
    };
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failWith(qt_error_string(errno));
    // Closes the descriptor on every return below.
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info = {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(fd, &info) != 0)
        return failWith(qt_error_string(errno));
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("账户文件 %1 不是普通文件（不能是目录、管道或设备）").arg(path);
        return false;
    }
    // Whoever may write the file may add an operator.
    const QString unsafe = whyOthersMayWrite(info);
    if (!unsafe.isEmpty()) {
        *error = QStringLiteral("拒绝使用账户文件 %1：它%2，任何能改写它的用户都能添加客服账户。"
                                "请让它属于运行本服务的用户，并执行 chmod go-w")
                     .arg(path, unsafe);
        return false;
    }
    const auto tooLarge = [&] {
        *error = QStringLiteral("账户文件 %1 过大（上限 %2 字节）").arg(path).arg(maxFileBytes);
        return false;
    };
    // The size from fstat refuses a large file before the buffer is allocated; the read below
    // still catches a file that grew after this check.
    if (info.st_size > maxFileBytes)
        return tooLarge();
    // Read one byte past the cap: a file that grew meanwhile is still caught.
    QByteArray contents(maxFileBytes + 1, Qt::Uninitialized);
    qsizetype used = 0;
    // Loops because read may return fewer bytes than asked. It stops at end of file or when the
    // buffer of maxFileBytes + 1 bytes is full.
    while (used < contents.size()) {
        const ssize_t got = ::read(fd, contents.data() + used, size_t(contents.size() - used));
        if (got == 0)
            break;
        if (got < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR)
                continue;
            return failWith(qt_error_string(errno));
        }
        used += got;
    }
    // A file of exactly 1,048,576 bytes passes; one of 1,048,577 fills the buffer and is refused.
    if (used > maxFileBytes)
        return tooLarge();
    contents.truncate(used);
    // parse leaves its own message in *error, and the path is put in front of it. On failure the
    // store keeps whatever it held before.
    if (!parse(contents, error)) {
        *error = QStringLiteral("账户文件 %1：%2").arg(path, *error);
        return false;
    }
    return true;
}

bool AccountStore::parse(const QByteArray &input, QString *error)
{
    // Editors on some systems begin UTF-8 files with a byte-order mark.
    const QByteArray contents = input.startsWith(utf8Bom) ? input.mid(utf8Bom.size()) : input;
    std::vector<Account> accounts;
    QSet<QPair<int, QString>> seen;
    // Splits on LF only; a CR left by CRLF endings is dropped line by line. n counts every line,
    // blank and comment ones included, so messages give the line number an editor shows.
    const QList<QByteArray> lines = contents.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        if (line.endsWith('\r'))
            line.chop(1);
        // Leading whitespace is ignored when finding a comment; a '#' after other text belongs to
        // the field.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const QString where = QStringLiteral("第 %1 行").arg(n + 1);
        if (!isValidUtf8(line)) {
            *error = where + QStringLiteral("不是有效的 UTF-8 文本");
            return false;
        }
        // Exactly three tab-separated fields are required; a tab inside a password would make a
        // fourth field and fail the line.
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3) {
            *error = where + QStringLiteral("应为“系统ID<Tab>用户名<Tab>密码”三栏");
            return false;
        }
        bool ok = false;
        // Only the ID is trimmed. The user name and password keep their spaces, so " bob" and
        // "bob" are different accounts.
        const int id = fields[0].trimmed().toInt(&ok);
        // The client keeps the system ID as a signed 16-bit number.
        if (!ok || id < std::numeric_limits<qint16>::min() ||
            id > std::numeric_limits<qint16>::max()) {
            *error = where + QStringLiteral("的系统ID“%1”不是 -32768 到 32767 之间的整数")
                                 .arg(QString::fromUtf8(fields[0]));
            return false;
        }
        const QString username = QString::fromUtf8(fields[1]);
        // Refuses a name made only of whitespace, but a name with spaces around it is kept as
        // written.
        if (username.trimmed().isEmpty()) {
            *error = where + QStringLiteral("的用户名为空");
            return false;
        }
        if (fields[2].isEmpty()) {
            *error = where + QStringLiteral("的密码为空");
            return false;
        }
        // A damaged hash would be taken for a password nobody can type.
        if (fields[2].startsWith(hashPrefix) && !isWellFormedHash(fields[2])) {
            *error = where + QStringLiteral("的密码散列格式不正确，应为 --hash-password 输出的 "
                                            "pbkdf2-sha256$迭代次数$盐$密钥");
            return false;
        }
        // Duplicates are keyed on the ID and the exact user name; the same name under two IDs is
        // allowed.
        if (seen.contains({id, username})) {
            *error = where + QStringLiteral("重复定义了账户 %1 / %2").arg(id).arg(username);
            return false;
        }
        seen.insert({id, username});
        accounts.push_back(Account{id, username, fields[2]});
    }
    if (accounts.empty()) {
        *error = QStringLiteral("没有任何账户");
        return false;
    }
    // The list is replaced only after every line has passed. index then rebuilds both maps, since
    // they hold pointers into the list.
    m_accounts = std::move(accounts);
    index();
    return true;
}

void AccountStore::index()
{
    // Both maps are cleared because they may still point into the list that was just replaced.
    m_byLine.clear();
    m_byName.clear();
    for (const Account &account : m_accounts) {
        // These pointers stay valid because the vector is not changed after parse, and copying or
        // moving the store is disabled.
        m_byLine[account.line].push_back(&account);
        m_byName.insert({account.line, account.username}, &account);
    }
}

const std::vector<const Account *> &AccountStore::accountsOf(int line) const
{
    // A static empty vector lets an unknown line return a reference that outlives the call.
    static const std::vector<const Account *> none;
    const auto found = m_byLine.find(line);
    return found == m_byLine.end() ? none : found->second;
}

const Account *AccountStore::find(int line, const QString &username) const
{
    // Returns nullptr for an unknown pair; the user name must match exactly, case and spaces
    // included.
    return m_byName.value({line, username}, nullptr);
}

const Account *AccountStore::verify(int line, const QString &username,
                                    const QByteArray &password) const
{
    const Account *account = find(line, username);
    // A hashed account costs exactly its own derivation, at its stored iteration count.
    if (account && account->secret.startsWith(hashPrefix))
        return secretMatches(account->secret, password) ? account : nullptr;
    // An unknown account, or one with a plain password, costs what a standard hash costs, so
    // the time a refusal takes tells nothing about which accounts exist.
    static const QByteArray salt = randomBytes(16);
    // The result is discarded and only the time it takes counts. The salt is made once per
    // process.
    QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, hashIterations,
                                       hashLength);
    // Plain passwords are compared here, after the derivation; an unknown account gives nullptr.
    return account && secretMatches(account->secret, password) ? account : nullptr;
}

QByteArray AccountStore::hashPassword(const QByteArray &password)
{
    const QByteArray salt = randomBytes(16);
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password,
                                                              salt, hashIterations, hashLength);
    // Gives "pbkdf2-sha256$120000$", then 32 hex characters of salt, a '$' and 64 hex characters
    // of key, a form isWellFormedHash accepts.
    return hashPrefix + QByteArray::number(hashIterations) + '$' + salt.toHex() + '$' + key.toHex();
}

bool AccountStore::isWellFormedHash(const QByteArray &secret)
{
    if (!secret.startsWith(hashPrefix))
        return false;
    const QList<QByteArray> parts = secret.mid(hashPrefix.size()).split('$');
    // The iteration count must be 1 to 8 ASCII digits with no leading zero, so toInt below cannot
    // overflow or read a sign or spaces.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 8 ||
        parts[0].startsWith('0') ||
        !std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int iterations = parts[0].toInt();
    // The salt must be 1 to 64 bytes and the key 16 to 64 bytes, both written in hex.
    return iterations >= 1 && iterations <= maxHashIterations && isHex(parts[1], 1, 64) &&
           isHex(parts[2], 16, 64);
}

bool AccountStore::secretMatches(const QByteArray &secret, const QByteArray &password)
{
    if (secret.startsWith(hashPrefix)) {
        // A malformed record matches no password.
        if (!isWellFormedHash(secret))
            return false;
        const QList<QByteArray> parts = secret.mid(hashPrefix.size()).split('$');
        const QByteArray salt = QByteArray::fromHex(parts[1]);
        const QByteArray expected = QByteArray::fromHex(parts[2]);
        // Derives as many bytes as the stored key holds, so both sides have the same length for
        // the comparison.
        const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
            QCryptographicHash::Sha256, password, salt, parts[0].toInt(), expected.size());
        return equalInConstantTime(key, expected);
    }
    // Comparing digests keeps the time independent of where, and whether, the texts differ.
    return equalInConstantTime(QCryptographicHash::hash(secret, QCryptographicHash::Sha256),
                               QCryptographicHash::hash(password, QCryptographicHash::Sha256));
}
