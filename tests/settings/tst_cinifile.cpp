/*
 * Exercises cIniFile together with the AtomicFile replacement it writes through and the
 * IniSnapshot it reads into. Reads are checked against GBK and byte-order-marked UTF-8 text,
 * trimming, duplicate keys, a 99-byte value cut, large runs of junk and non-regular files. Writes
 * are compared byte for byte with the expected file, which must keep every unrelated byte and
 * leave no temporary copy beside it. Other slots cover symbolic links, file modes, signals during
 * a replacement, a full disk, the size limit and how CreateIni joins a folder and a file name.
 * Most slots share one QTemporaryDir owned by the test object.
 */
#include "settings/AtomicFile.h"
#include "settings/GbkCodec.h"
#include "settings/cIniFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Lets the Problem enum serve as a QTest data column in unusableFiles_data.
Q_DECLARE_METATYPE(IniSnapshot::Problem)

class TestIniFile : public QObject
{
    Q_OBJECT

private:
    // One folder serves every slot, and files such as read.ini and write.ini are rewritten by each
    // row.
    QTemporaryDir m_dir;

    QString pathFor(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    static void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // Truncate matters because file names are reused from row to row, and a longer earlier
        // content must not survive into the next row.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static QByteArray readBytes(const QString &path)
    {
        QFile file(path);
        // A missing or unreadable file yields empty bytes, which the following comparison then
        // reports as a mismatch.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QByteArray gbk(const QString &text) { return GbkCodec::encode(text); }

    // Lists hidden files matching these two patterns, which the tests treat as temporary copies.
    // writeInterruptedBeforeRename expects exactly one while a replacement is pending, and every
    // write test expects none afterwards.
    QStringList leftovers() const
    {
        return QDir(m_dir.path())
            .entryList(QStringList{QStringLiteral(".*.XXXXXX"), QStringLiteral(".*.ini.*")},
                       QDir::Files | QDir::Hidden);
    }

private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // The Other section also holds a key literally named key, so one row can show that a
        // lookup stays inside the requested section.
        const QByteArray basic = "[Quorvane]\nmsgRing=2\nusername=abc\n[Other]\nkey=x\n";
        QTest::newRow("key present") << basic << "Quorvane"
                                     << "username"
                                     << "abc";
        QTest::newRow("key missing from section") << basic << "Quorvane"
                                                  << "systemID" << QString();
        QTest::newRow("section missing") << basic << "Nope"
                                         << "msgRing" << QString();
        QTest::newRow("key of another section") << basic << "Quorvane"
                                                << "key" << QString();
        // Section and key names both match regardless of case.
        QTest::newRow("case-insensitive") << basic << "QUORVANE"
                                          << "USERNAME"
                                          << "abc";
        // Blanks inside the brackets and around both the key and the value are dropped.
        QTest::newRow("blanks around key and value")
            << QByteArray("[ Quorvane ]\n  systemID =  1234  \n") << "Quorvane"
            << "systemID"
            << "1234";
        // An empty value compares equal to the result for a missing key.
        QTest::newRow("empty value") << QByteArray("[Quorvane]\nusername=\n") << "Quorvane"
                                     << "username" << QString();
        QTest::newRow("windows line endings, no trailing newline")
            << QByteArray("[Quorvane]\r\nmsgRing=1\r\nmsgTime=7") << "Quorvane"
            << "msgTime"
            << "7";
        // Lines ignored here are: one with no equals sign, one starting with a semicolon, an
        // unclosed section header and one with an empty key. The valid username that follows still
        // reads.
        QTest::newRow("comments and malformed lines skipped")
            << QByteArray("junk\n;username=no\n[broken\n[Quorvane]\nnot a pair\n=x\nusername=ok\n")
            << "Quorvane"
            << "username"
            << "ok";
        // Keys above the first header belong to no section, so they never match a section lookup.
        QTest::newRow("key before any section is no key")
            << QByteArray("username=stray\n[Quorvane]\n") << "Quorvane"
            << "username" << QString();
        // With duplicates, the first occurrence in the section is returned.
        QTest::newRow("first of duplicate keys")
            << QByteArray("[Quorvane]\na=1\na=2\n") << "Quorvane"
            << "a"
            << "1";
        // Only the first equals sign splits the key from the value.
        QTest::newRow("value holding equals signs")
            << QByteArray("[Quorvane]\nurl=a=b&c=d\n") << "Quorvane"
            << "url"
            << "a=b&c=d";
        QTest::newRow("chinese value in gbk")
            << (QByteArray("[Quorvane]\nusername=") + gbk(QStringLiteral("客服小王")) + "\n")
            << "Quorvane"
            << "username" << QStringLiteral("客服小王");
        // Per the expected text, 0xFF and a trailing 0x81 with no second byte become U+FFFD, while
        // 0x80 alone decodes to the euro sign.
        QTest::newRow("stray bytes that are not gbk")
            << QByteArray("[Quorvane]\nusername=a\xff\x80z\x81\n") << "Quorvane"
            << "username" << QStringLiteral("a\uFFFD€z\uFFFD");
        QTest::newRow("99 ascii bytes whole")
            << QByteArray("[Quorvane]\nv=" + QByteArray(99, 'x') + "\n") << "Quorvane"
            << "v" << QString(99, QLatin1Char('x'));
        // Values are limited to 99 bytes of raw line text, so a 150-byte value reads back as its
        // first 99.
        QTest::newRow("150 ascii bytes cut to 99")
            << QByteArray("[Quorvane]\nv=" + QByteArray(150, 'x') + "\n") << "Quorvane"
            << "v" << QString(99, QLatin1Char('x'));
        const QString sixty = QString(60, QChar(0x738B)); // 王
        // Each 王 takes two GBK bytes. Cutting at 99 bytes would split the 50th character, so only
        // 49 whole characters (98 bytes) remain.
        QTest::newRow("chinese cut before the split character")
            << (QByteArray("[Quorvane]\nv=") + gbk(sixty) + "\n") << "Quorvane"
            << "v" << QString(49, QChar(0x738B));
        // With a leading a, 1 + 49 × 2 = 99 bytes ends exactly on a character boundary, so the
        // result is a plus 49 characters.
        QTest::newRow("chinese cut exactly at 99 bytes")
            << (QByteArray("[Quorvane]\nv=a") + gbk(sixty) + "\n") << "Quorvane"
            << "v" << QStringLiteral("a") + QString(49, QChar(0x738B));
        // A line just short of maxFileBytes must not stop the parse, and the short key after it
        // must still be found.
        QTest::newRow("very long line within the size limit")
            << (QByteArray("[Quorvane]\nlong=") + QByteArray(IniSnapshot::maxFileBytes - 64, 'y') +
                "\nshort=z\n")
            << "Quorvane"
            << "short"
            << "z";
        // Each of these once held the start for many seconds before any window.
        const QByteArray stray(400 * 1024, '\xff');
        // The three 400 KB rows put the junk bytes on a plain line, before an equals sign and
        // inside a section header. In each case the later username must still be found.
        QTest::newRow("400 KB of stray bytes ahead of the keys")
            << (QByteArray("[Quorvane]\n") + stray + "\nusername=abc\n") << "Quorvane"
            << "username"
            << "abc";
        QTest::newRow("400 KB of stray bytes as a key ahead of the keys")
            << (QByteArray("[Quorvane]\n") + stray + "=x\nusername=abc\n") << "Quorvane"
            << "username"
            << "abc";
        QTest::newRow("400 KB of stray bytes as a section ahead")
            << (QByteArray("[") + stray + "]\nusername=no\n[Quorvane]\nusername=abc\n")
            << "Quorvane"
            << "username"
            << "abc";
        // Nearly a million empty lines ahead of the key must still leave that key readable.
        QTest::newRow("many short lines ahead of the keys")
            << (QByteArray("[Quorvane]\n") + QByteArray(900 * 1024, '\n') + "username=abc\n")
            << "Quorvane"
            << "username"
            << "abc";
        // Only the ordinary blank goes, so a name reads back as it was written.
        QTest::newRow("tab and ideographic blank stay at the ends of a value")
            << (QByteArray("[Quorvane]\nusername= \t") + gbk(QStringLiteral("客服\u3000")) + " \n")
            << "Quorvane"
            << "username" << QStringLiteral("\t客服\u3000");
        // Tabs around the key still let it match username, while the tabs around the value are
        // kept. The carriage return is not part of the value.
        QTest::newRow("tab at the end of the line is the value's")
            << QByteArray("[Quorvane]\n\tusername\t=\tabc\t\r\n") << "Quorvane"
            << "username"
            << "\tabc\t";
        // The UTF-8 byte-order mark.
        const QByteArray mark = "\xEF\xBB\xBF";
        QTest::newRow("byte-order mark ahead of the first section")
            << (mark + "[Quorvane]\r\nmsgRing=2\r\n") << "Quorvane"
            << "msgRing"
            << "2";
        // A leading byte-order mark switches decoding from GBK to UTF-8.
        QTest::newRow("byte-order mark: the text is UTF-8")
            << (mark + "[Quorvane]\nusername=" + QStringLiteral("客服小王").toUtf8() + "\n")
            << "Quorvane"
            << "username" << QStringLiteral("客服小王");
        // 王 is three bytes in UTF-8, so 99 bytes hold exactly 33 characters and the 40 written are
        // cut to 33.
        QTest::newRow("byte-order mark: cut at 99 bytes, never inside a character")
            << (mark + "[Quorvane]\nv=" + QString(40, QChar(0x738B)).toUtf8() + "\n") << "Quorvane"
            << "v" << QString(33, QChar(0x738B));
        // A mark counts only at the very start of the file. Here it becomes part of the first
        // key's name, so that line does not match and the second username is returned.
        QTest::newRow("byte-order mark elsewhere is text")
            << QByteArray("[Quorvane]\n\xEF\xBB\xBFusername=abc\nusername=def\n") << "Quorvane"
            << "username"
            << "def";
    }

    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // Each row writes its own bytes and reads them through a fresh cIniFile, so nothing
        // carries over between rows.
        const QString path = pathFor("read.ini");
        writeBytes(path, content);
        cIniFile ini;
        ini.setIniFile(path);
        QCOMPARE(ini.GetFile(section, key), expected);
    }

    // A path inside a folder that does not exist reads like a missing key instead of failing.
    void readWithoutFile()
    {
        cIniFile ini;
        ini.setIniFile(pathFor("absent/none.ini"));
        QCOMPARE(ini.GetFile(QStringLiteral("Quorvane"), QStringLiteral("msgRing")), QString());
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // The sample has a comment, a line with a non-GBK byte, a blank line and a second section
        // with its own username. A replacement must change only the Quorvane username line.
        const QByteArray file = "; operator settings\r\n"
                                "[Quorvane]\r\n"
                                "msgRing=0\r\n"
                                "odd line kept\xff\r\n"
                                "username=old\r\n"
                                "\r\n"
                                "[Other]\r\n"
                                "username=other\r\n";
        QTest::newRow("replace keeps every other byte")
            << file << "username"
            << "new" << QByteArray(file).replace("username=old", "username=new");
        // The match with the existing line ignores case, but the line is rewritten with the key
        // exactly as the caller gave it.
        QTest::newRow("replace matches case-insensitively")
            << file << "USERNAME"
            << "new" << QByteArray(file).replace("username=old", "USERNAME=new");
        // The new key goes right after the section's last key line, ahead of the blank line and
        // the next section, and uses the file's CRLF ending.
        QTest::newRow("new key joins the end of its section")
            << file << "systemID"
            << "1234"
            << QByteArray(file).replace("username=old\r\n", "username=old\r\nsystemID=1234\r\n");
        // A missing section is appended at the end of the file. The unterminated last line first
        // gets a newline, and LF is used because the file uses LF.
        QTest::newRow("new section after a last line without newline")
            << QByteArray("[Other]\nx=1") << "msgRing"
            << "2" << QByteArray("[Other]\nx=1\n[Quorvane]\nmsgRing=2\n");
        // Writing neither trims nor escapes, so blanks and equals signs in the value reach the
        // file as given.
        QTest::newRow("value handed over unchanged")
            << QByteArray("[Quorvane]\n") << "username"
            << " a&b=c " << QByteArray("[Quorvane]\nusername= a&b=c \n");
        QTest::newRow("chinese stored as gbk")
            << QByteArray("[Quorvane]\n") << "username" << QStringLiteral("客服")
            << QByteArray("[Quorvane]\nusername=") + gbk(QStringLiteral("客服")) + "\n";
        // A character outside GBK becomes one question mark, even though it occupies two UTF-16
        // units.
        QTest::newRow("character gbk cannot hold")
            << QByteArray("[Quorvane]\n") << "username" << QStringLiteral("a\U0001F600b")
            << QByteArray("[Quorvane]\nusername=a?b\n");
        // 50,000 such characters must each still become exactly one question mark.
        QString unheld = QStringLiteral("a");
        for (int i = 0; i < 50000; ++i)
            unheld += QStringLiteral("\U0001F600");
        QTest::newRow("many characters gbk cannot hold")
            << QByteArray("[Quorvane]\n") << "username" << unheld + QStringLiteral("b")
            << QByteArray("[Quorvane]\nusername=a") + QByteArray(50000, '?') + "b\n";
        const QByteArray mark = "\xEF\xBB\xBF";
        // With a leading mark the file stays UTF-8 and keeps the mark, and the new line takes the
        // file's CRLF ending.
        QTest::newRow("byte-order mark kept, key joins its section, text in UTF-8")
            << (mark + "[Quorvane]\r\nmsgRing=0\r\n") << "username" << QStringLiteral("客服")
            << (mark + "[Quorvane]\r\nmsgRing=0\r\nusername=" + QStringLiteral("客服").toUtf8() +
                "\r\n");
        QTest::newRow("byte-order mark kept, value replaced")
            << (mark + "[Quorvane]\nusername=old\n") << "username"
            << "new" << (mark + "[Quorvane]\nusername=new\n");
    }

    // Every write must report success, leave exactly the expected bytes and leave no temporary
    // copy in the folder.
    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        const QString path = pathFor("write.ini");
        writeBytes(path, before);
        cIniFile ini;
        ini.setIniFile(path);
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"), key, value));
        QCOMPARE(readBytes(path), after);
        QVERIFY(leftovers().isEmpty());
    }

    // A file not yet present is created with the section header and LF endings. The second write
    // finds that section and appends to it, and the GBK value reads back unchanged.
    void writeCreatesFileAndReadsBack()
    {
        const QString path = pathFor("fresh/quorvane.ini");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        cIniFile ini;
        ini.setIniFile(path);
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("username"),
                              QStringLiteral("客服小王")));
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("systemID"),
                              QStringLiteral("42")));
        QCOMPARE(readBytes(path), QByteArray("[Quorvane]\nusername=") +
                                      gbk(QStringLiteral("客服小王")) + "\nsystemID=42\n");
        QCOMPARE(ini.GetFile(QStringLiteral("Quorvane"), QStringLiteral("username")),
                 QStringLiteral("客服小王"));
    }

    // The replacement must act on the file the link points to. Putting a regular file in the
    // link's place would fail the isSymLink check.
    void writeThroughLinkKeepsLink()
    {
        const QString real = pathFor("shared.ini");
        const QString link = pathFor("link.ini");
        writeBytes(real, "[Quorvane]\nusername=old\n");
        QFile::remove(link);
        QVERIFY(QFile::link(real, link));
        cIniFile ini;
        ini.setIniFile(link);
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("username"),
                              QStringLiteral("new")));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readBytes(real), QByteArray("[Quorvane]\nusername=new\n"));
    }

    // Every row describes a write that must be refused.
    void writeRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("missing folder") << "no/such/folder/q.ini"
                                        << "username"
                                        << "x";
        // A line break would plant a key of its own in the file.
        QTest::newRow("line break in value") << "q.ini"
                                             << "username"
                                             << "x\nsystemID=9";
        QTest::newRow("equals sign in key") << "q.ini"
                                            << "a=b"
                                            << "x";
        // A read takes these for a comment or a section: the key could never be read back.
        QTest::newRow("key begins with a semicolon") << "q.ini"
                                                     << ";systemID"
                                                     << "x";
        QTest::newRow("key begins with a bracket") << "q.ini"
                                                   << "[systemID"
                                                   << "x";
        QTest::newRow("key begins with blanks and a semicolon") << "q.ini"
                                                                << " \t;systemID"
                                                                << "x";
    }

    // Each refused write returns false and leaves q.ini byte for byte as before. In the
    // missing-folder row the path points elsewhere, so q.ini is simply untouched.
    void writeRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QByteArray before = "[Quorvane]\nsystemID=1\n";
        writeBytes(pathFor("q.ini"), before);
        cIniFile ini;
        ini.setIniFile(m_dir.filePath(path));
        QVERIFY(!ini.WriteFile(QStringLiteral("Quorvane"), key, value));
        QCOMPARE(readBytes(pathFor("q.ini")), before);
    }

    // Several keys go in one replacement: in order, beside the lines that were there, and
    // one refused key keeps all of them out.
    void writeSeveralKeys()
    {
        const QString path = pathFor("several.ini");
        writeBytes(path, "; kept\r\n[Quorvane]\r\nusername=old\r\nmsgTime=5\r\n");
        cIniFile ini;
        ini.setIniFile(path);
        const QByteArray before = readBytes(path);
        // The refused key is second, so the valid first key must not reach the file either.
        QVERIFY(!ini.WriteFile(QStringLiteral("Quorvane"),
                               {{QStringLiteral("systemID"), QStringLiteral("1234")},
                                {QStringLiteral("bad=key"), QStringLiteral("x")}}));
        QCOMPARE(readBytes(path), before);

        // Existing keys change in place, and new keys follow the section's last key in the order
        // given. Values are stored as text, so the leading zero of 01234 survives.
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"),
                              {{QStringLiteral("systemID"), QStringLiteral("01234")},
                               {QStringLiteral("username"), QStringLiteral("新名")},
                               {QStringLiteral("msgRing"), QStringLiteral("-1")}}));
        QCOMPARE(readBytes(path), QByteArray("; kept\r\n[Quorvane]\r\nusername=") + gbk("新名") +
                                      "\r\nmsgTime=5\r\nsystemID=01234\r\nmsgRing=-1\r\n");
        QVERIFY(leftovers().isEmpty());
    }

    // Until the rename, the file on disk is the old one whole; abandoning there keeps it.
    void writeInterruptedBeforeRename()
    {
        const QString path = pathFor("atomic.ini");
        const QByteArray before = "[Quorvane]\nusername=old\n";
        writeBytes(path, before);
        bool sawOldFile = false;
        // The callback runs while the new content sits in its temporary copy, and returning false
        // abandons the replacement. At that moment the original must be intact and exactly one
        // copy must exist.
        QVERIFY(!AtomicFile::replace(path, "[Quorvane]\nusername=new\n", [&] {
            sawOldFile = readBytes(path) == before && leftovers().size() == 1;
            return false;
        }));
        QVERIFY(sawOldFile);
        QCOMPARE(readBytes(path), before);
        QVERIFY(leftovers().isEmpty());
    }

    // Stopped by a signal while the new content waits in its temporary file (a logout's
    // SIGTERM while the dialog saves): the process ends by that signal, the old file stays
    // whole and no copy is left beside it. A handler the process had before is still run.
    void writeStoppedBySignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("ownHandler");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM with the process's own handler") << int(SIGTERM) << true;
    }
    void writeStoppedBySignal()
    {
        QFETCH(int, signal);
        QFETCH(bool, ownHandler);
        const QString path = pathFor("stopped.ini");
        const QByteArray before = "[Quorvane]\nusername=old\n";
        writeBytes(path, before);
        // The replacement runs in a forked child, so the raised signal ends that child and not the
        // test runner.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (ownHandler)
                ::signal(signal, [](int) { ::_exit(42); });
            // Raising the signal from the callback stops the child while the new content exists
            // only in the temporary copy.
            AtomicFile::replace(path, "[Quorvane]\nusername=new\n", [signal] {
                ::raise(signal);
                return true;
            });
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // With its own handler the child exits normally with 42; otherwise it must have been ended
        // by the same signal it raised.
        if (ownHandler) {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 42);
        } else {
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), signal);
        }
        // In both cases the original stays whole, and the temporary copy was removed before the
        // process ended.
        QCOMPARE(readBytes(path), before);
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' '))));

        // Once written, the stop signals are the process's own again.
        struct sigaction previous = {};
        struct sigaction now = {};
        ::sigaction(SIGTERM, nullptr, &previous);
        QVERIFY(AtomicFile::replace(path, "[Quorvane]\nusername=new\n"));
        ::sigaction(SIGTERM, nullptr, &now);
        // If replace changes SIGTERM's disposition while writing, it must restore the previous
        // handler before returning.
        QVERIFY(now.sa_handler == previous.sa_handler);
    }

    void writeOnFullDiskKeepsOldFile()
    {
        // Mounting requires root privileges, so other users skip this slot.
        if (::geteuid() != 0)
            QSKIP("needs root to mount a small file system");
        QTemporaryDir mountPoint;
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                    QStringLiteral("-o"), QStringLiteral("size=64k"),
                                    QStringLiteral("tmpfs"), mountPoint.path()}),
                 0);
        // Unmounts on every exit from the slot, including one caused by a failing check.
        auto unmount =
            qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint.path()}); });
        const QString path = mountPoint.filePath(QStringLiteral("quorvane.ini"));
        const QByteArray before = "[Quorvane]\nusername=old\n";
        writeBytes(path, before);
        QFile filler(mountPoint.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // Writes 4 KB blocks until a write or a flush fails, leaving no free space for the
        // temporary copy.
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
        }
        filler.close();

        cIniFile ini;
        ini.setIniFile(path);
        // An 8000-byte value makes the new content far larger than the old file, so it cannot fit
        // in the space that is left.
        QVERIFY(!ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("username"),
                               QString(8000, QLatin1Char('n'))));
        QCOMPARE(readBytes(path), before);
        // Only quorvane.ini and the filler remain, so the failed copy was removed.
        QCOMPARE(QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // Read-only is the operator's protection; root passes every permission check, so for
    // root the owner's write permission decides. The same for root and for anybody else.
    void writeKeepsOutOfReadOnlyFiles_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("written");
        // Every mode without owner write permission must be refused, including 0464 where the
        // group may write.
        QTest::newRow("0444") << 0444 << false;
        QTest::newRow("0400") << 0400 << false;
        QTest::newRow("0555") << 0555 << false;
        QTest::newRow("0464: group may write, owner may not") << 0464 << false;
        QTest::newRow("0644") << 0644 << true;
        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0664") << 0664 << true;
    }

    void writeKeepsOutOfReadOnlyFiles()
    {
        QFETCH(int, mode);
        QFETCH(bool, written);
        const QString path = pathFor("mode.ini");
        QFile::remove(path);
        const QByteArray before = "[Quorvane]\nusername=old\n";
        writeBytes(path, before);
        // The mode is set only after the content is written, since a read-only file could not be
        // filled.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        cIniFile ini;
        ini.setIniFile(path);
        const QList<QPair<QString, QString>> keys = {{"username", "new"}, {"systemID", "7"}};
        QCOMPARE(ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("username"),
                               QStringLiteral("new")),
                 written);
        // The several-keys form must honour the same mode check.
        QCOMPARE(ini.WriteFile(QStringLiteral("Quorvane"), keys), written);
        QCOMPARE(readBytes(path),
                 written ? QByteArray("[Quorvane]\nusername=new\nsystemID=7\n") : before);
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // A replacement must also carry the permission bits over to the new file.
        QCOMPARE(int(st.st_mode & 07777), mode);
        QVERIFY(leftovers().isEmpty());
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }

    // A link that leads nowhere yet is written through: its target is made, the link stays.
    void writeThroughDanglingLink_data()
    {
        QTest::addColumn<QStringList>("links"); // each links to the next; the last is the target
        QTest::addColumn<bool>("written");
        QTest::newRow("link to a file not there yet") << QStringList{"a.ini", "target.ini"} << true;
        QTest::newRow("links in a chain")
            << QStringList{"a.ini", "b.ini", "c.ini", "target.ini"} << true;
        QTest::newRow("link into a folder that does not exist")
            << QStringList{"a.ini", "missing/target.ini"} << false;
        // a.ini leads to b.ini and back to a.ini, so the chain never reaches a file.
        QTest::newRow("links in a loop") << QStringList{"a.ini", "b.ini", "a.ini"} << false;
    }

    void writeThroughDanglingLink()
    {
        QFETCH(QStringList, links);
        QFETCH(bool, written);
        QTemporaryDir dir;
        // Link targets are bare names, so each one resolves relative to the folder that holds its
        // link.
        for (qsizetype i = 0; i + 1 < links.size(); ++i) {
            if (!QFileInfo(dir.filePath(links[i])).isSymLink())
                QVERIFY(QFile::link(links[i + 1], dir.filePath(links[i])));
        }
        cIniFile ini;
        ini.setIniFile(dir.filePath(links.first()));
        QCOMPARE(ini.WriteFile(QStringLiteral("Quorvane"),
                               {{QStringLiteral("username"), QStringLiteral("new")}}),
                 written);
        // Whether or not the write succeeds, every link must still be a link afterwards.
        for (qsizetype i = 0; i + 1 < links.size(); ++i)
            QVERIFY(QFileInfo(dir.filePath(links[i])).isSymLink());
        if (written) {
            QCOMPARE(readBytes(dir.filePath(links.last())),
                     QByteArray("[Quorvane]\nusername=new\n"));
            QCOMPARE(ini.GetFile(QStringLiteral("Quorvane"), QStringLiteral("username")),
                     QStringLiteral("new"));
        }
        // QDir::Files leaves out links that resolve nowhere. A successful write therefore shows
        // the distinct names (the links plus the created target), while a refusal shows none.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
                 qsizetype(written ? QSet<QString>(links.begin(), links.end()).size() : 0));
    }

    // Whatever the path leads to, a read neither blocks nor takes more than the size limit,
    // and what cannot be read whole is not written either.
    void unusableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<IniSnapshot::Problem>("problem");
        QTest::addColumn<bool>("tryWrite");
        // Each kind must be reported by snapshot with its Problem and some explanatory text, and
        // the key must read as empty.
        QTest::newRow("pipe") << "pipe" << IniSnapshot::Problem::NotRegularFile << true;
        QTest::newRow("link to a pipe")
            << "link to pipe" << IniSnapshot::Problem::NotRegularFile << true;
        // Never written to: a broken write would go for the device itself.
        QTest::newRow("link to /dev/zero")
            << "link to /dev/zero" << IniSnapshot::Problem::NotRegularFile << false;
        QTest::newRow("folder") << "folder" << IniSnapshot::Problem::NotRegularFile << true;
        QTest::newRow("one byte over the size limit")
            << "over" << IniSnapshot::Problem::TooLarge << true;
        QTest::newRow("missing file") << "missing" << IniSnapshot::Problem::Missing << false;
    }

    void unusableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(IniSnapshot::Problem, problem);
        QFETCH(bool, tryWrite);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quorvane.ini"));
        const QByteArray pathName = QFile::encodeName(path);
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
        QByteArray big = "[Quorvane]\nusername=abc\n";
        // Pads with newlines to one byte over maxFileBytes. A valid key stays at the front, so
        // only the size can explain a failed read.
        big += QByteArray(IniSnapshot::maxFileBytes + 1 - big.size(), '\n');
        if (kind == "pipe")
            QCOMPARE(::mkfifo(pathName.constData(), 0644), 0);
        if (kind == "link to pipe") {
            QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
            QCOMPARE(::symlink(fifo.constData(), pathName.constData()), 0);
        }
        if (kind == "link to /dev/zero")
            QCOMPARE(::symlink("/dev/zero", pathName.constData()), 0);
        if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        if (kind == "over")
            writeBytes(path, big);

        cIniFile ini;
        ini.setIniFile(path);
        // snapshot reports why the file cannot be used, in place of parsed content.
        const IniSnapshot file = ini.snapshot();
        QCOMPARE(file.problem(), problem);
        QVERIFY(!file.problemText().isEmpty());
        qInfo("%s", qPrintable(file.problemText()));
        QCOMPARE(ini.GetFile(QStringLiteral("Quorvane"), QStringLiteral("username")), QString());
        // A write to a missing file would simply create it, so that row stops after the read
        // checks.
        if (!tryWrite)
            return;
        QVERIFY(!ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("username"),
                               QStringLiteral("new")));
        struct stat st = {};
        // lstat examines the path itself rather than what it leads to, so each path must still be
        // the kind of entry it was created as.
        QCOMPARE(::lstat(pathName.constData(), &st), 0);
        if (kind == "pipe")
            QVERIFY(S_ISFIFO(st.st_mode));
        if (kind == "link to pipe")
            QVERIFY(S_ISLNK(st.st_mode));
        if (kind == "folder")
            QVERIFY(S_ISDIR(st.st_mode));
        // The oversized file must keep every byte.
        if (kind == "over")
            QCOMPARE(readBytes(path), big);
    }

    // The file at the limit is read whole; a write that would take it over is refused, so the
    // program never makes its own settings unreadable.
    void fileAtTheSizeLimit()
    {
        const QString path = pathFor("limit.ini");
        QByteArray content = "[Quorvane]\nusername=abc\n";
        // The content is exactly maxFileBytes long, so it reads without a problem.
        content += QByteArray(IniSnapshot::maxFileBytes - content.size(), '\n');
        writeBytes(path, content);
        cIniFile ini;
        ini.setIniFile(path);
        QCOMPARE(ini.snapshot().problem(), IniSnapshot::Problem::None);
        QCOMPARE(ini.GetFile(QStringLiteral("Quorvane"), QStringLiteral("username")),
                 QStringLiteral("abc"));
        // abcd adds one byte, which would take the file one byte over maxFileBytes.
        QVERIFY(!ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("username"),
                               QStringLiteral("abcd")));
        QCOMPARE(readBytes(path), content);
        // xyz keeps the size at exactly maxFileBytes, which is allowed.
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("username"),
                              QStringLiteral("xyz")));
        QCOMPARE(readBytes(path), QByteArray(content).replace("abc", "xyz"));
    }

    void createIni_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        // The folder's trailing backslashes and the file's leading backslash collapse to a single
        // backslash at the join.
        QTest::newRow("backslashes at the seam collapse") << "C:\\prog\\\\"
                                                          << "\\quorvane.ini"
                                                          << "C:\\prog\\quorvane.ini";
        // Only backslashes are trimmed, so both forward slashes stay and a backslash is still
        // inserted between them.
        QTest::newRow("forward slash at the seam stays") << "/opt/prog/"
                                                         << "/quorvane.ini"
                                                         << "/opt/prog/\\/quorvane.ini";
        // An empty folder still gets the joining backslash, so the result starts with one.
        QTest::newRow("empty folder") << ""
                                      << "quorvane.ini"
                                      << "\\quorvane.ini";
    }

    void createIni()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        cIniFile ini;
        ini.CreateIni(folder, file);
        QCOMPARE(ini.iniFile(), expected);
        // CreateIni only sets the path and does not create a file.
        QVERIFY(!QFile::exists(expected));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_cinifile.moc"
