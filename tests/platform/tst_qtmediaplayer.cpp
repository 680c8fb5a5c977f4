#include "platform/QtMediaPlayer.h"
#include "support/SinkRecorder.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A clearly heard alert; silence on the null sink measures 0.
constexpr double heardLevel = 0.05;
constexpr double silentLevel = 0.005;

bool noWindowShown()
{
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return false;
    }
    return true;
}

} // namespace

// The real player on the rig's null sound card.
class tst_QtMediaPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settings();
    void heard_data();
    void heard();
    void mediaChangeAtNewSourceAndEnd();
    void playAgainAfterEndIsHeardEveryTime();
    void stopSilences();
    void stopRightAtTheEndDropsItsNotice();
    void unplayableStaysSilent_data();
    void unplayableStaysSilent();

private:
    QString recording() const { return m_dir.filePath(QStringLiteral("sink.wav")); }

    QTemporaryDir m_dir;
};

void tst_QtMediaPlayer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Sound addresses are relative to the working folder, as beside the program.
    const QDir assets(QStringLiteral(QUORVANE_SOURCE_DIR "/assets"));
    for (const QString &sub : {QStringLiteral("ring"), QStringLiteral("mp3")}) {
        QVERIFY(QDir(m_dir.path()).mkpath(sub));
        for (const QString &name : QDir(assets.filePath(sub)).entryList(QDir::Files))
            QVERIFY(
                QFile::copy(assets.filePath(sub + '/' + name), m_dir.filePath(sub + '/' + name)));
    }
    QFile bad(m_dir.filePath(QStringLiteral("ring/bad.wav")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) + QByteArray(4000, '\x5a'));
    bad.close();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void tst_QtMediaPlayer::settings()
{
    QtMediaPlayer player;
    QCOMPARE(player.tag(), QString());
    player.setTag(QStringLiteral("call"));
    // The sound framework is not started before the first sound.
    player.stop();
    QCOMPARE(player.player(), nullptr);
    player.setUrl(QStringLiteral("ring/1.wav"));
    QVERIFY(player.player());
    QCOMPARE(player.player()->audioOutput()->volume(), 0.5f);
    QCOMPARE(player.player()->loops(), 1);
    player.stop();
    QCOMPARE(player.tag(), QStringLiteral("call"));
    QCOMPARE(player.url(), QStringLiteral("ring/1.wav"));
    player.stop();
}

void tst_QtMediaPlayer::heard_data()
{
    QTest::addColumn<QString>("address");
    for (const char *a :
         {"ring/1.wav", "ring/2.wav", "ring/3.wav", "mp3/1.mp3", "mp3/2.mp3", "mp3/3.mp3"})
        QTest::newRow(a) << QString::fromLatin1(a);
}

void tst_QtMediaPlayer::heard()
{
    QFETCH(QString, address);
    QtMediaPlayer player;
    QSignalSpy changes(&player, &IMediaPlayer::mediaChange);
    SinkRecorder recorder(recording());
    QVERIFY(recorder.waitFor(0.2));
    // As an alert does it: the address starts it, then play.
    player.setUrl(address);
    player.play();
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
    const double amplitude = recorder.loudest();
    QVERIFY2(amplitude > heardLevel,
             qPrintable(QStringLiteral("%1: %2").arg(address).arg(amplitude)));
}

void tst_QtMediaPlayer::mediaChangeAtNewSourceAndEnd()
{
    QtMediaPlayer player;
    QSignalSpy changes(&player, &IMediaPlayer::mediaChange);
    player.setUrl(QStringLiteral("ring/3.wav"));
    QCOMPARE(changes.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);

    // Starting the same media again is no new source; its end is a change again.
    player.play();
    QCOMPARE(changes.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 10000);

    // Stopped media never reaches its end.
    player.setUrl(QStringLiteral("mp3/1.mp3"));
    QCOMPARE(changes.size(), 4);
    QTRY_VERIFY(player.player()->position() > 200);
    player.stop();
    SinkRecorder recorder(recording());
    QVERIFY(recorder.waitFor(3));
    QCOMPARE(changes.size(), 4);
}

// Started again after its end, the sound was silent about half of the time before the
// source was set afresh at every start.
void tst_QtMediaPlayer::playAgainAfterEndIsHeardEveryTime()
{
    QtMediaPlayer player;
    QSignalSpy changes(&player, &IMediaPlayer::mediaChange);
    player.setUrl(QStringLiteral("ring/1.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
    for (int round = 0; round < 5; ++round) {
        SinkRecorder recorder(recording());
        QVERIFY(recorder.waitFor(0.2));
        const int before = changes.size();
        if (round % 2)
            player.setUrl(QStringLiteral("ring/1.wav")); // the same address again
        else
            player.play();
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() > before + (round % 2), 10000);
        const double amplitude = recorder.loudest();
        QVERIFY2(amplitude > heardLevel,
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(amplitude)));
    }
}

void tst_QtMediaPlayer::stopSilences()
{
    QtMediaPlayer player;
    player.setUrl(QStringLiteral("mp3/2.mp3"));
    QTRY_VERIFY(player.player()->position() > 200);
    player.stop();
    SinkRecorder recorder(recording());
    QVERIFY(recorder.waitFor(1));
    QVERIFY(recorder.loudest() < silentLevel);
}

// A call connected in the same turn as its ring ends: the end notice must not start the
// ring again after the stop, or it would ring through the whole call.
void tst_QtMediaPlayer::stopRightAtTheEndDropsItsNotice()
{
    QtMediaPlayer player;
    QSignalSpy changes(&player, &IMediaPlayer::mediaChange);
    player.setUrl(QStringLiteral("ring/2.wav"));
    QCOMPARE(changes.size(), 1);
    bool stopped = false;
    connect(const_cast<QMediaPlayer *>(player.player()), &QMediaPlayer::mediaStatusChanged, &player,
            [&](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::EndOfMedia && player.player()->position() > 0) {
                    player.stop();
                    stopped = true;
                }
            });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    QTest::qWait(300);
    QCOMPARE(changes.size(), 1);
}

void tst_QtMediaPlayer::unplayableStaysSilent_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("missing") << "ring/99.wav";
    QTest::newRow("corrupt") << "ring/bad.wav";
    QTest::newRow("folder") << "ring";
    QTest::newRow("empty") << "";
}

void tst_QtMediaPlayer::unplayableStaysSilent()
{
    QFETCH(QString, address);
    // Silent also in the log: not one warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QtMediaPlayer player;
    QSignalSpy changes(&player, &IMediaPlayer::mediaChange);
    SinkRecorder recorder(recording());
    QVERIFY(recorder.waitFor(0.2));
    player.setUrl(address);
    player.play();
    player.setTag(QStringLiteral("call"));
    // Answering each change with play, as a ringing call does, must not spin.
    const auto repeat = connect(&player, &IMediaPlayer::mediaChange, &player, &IMediaPlayer::play);
    QVERIFY(recorder.waitFor(1.5));
    QVERIFY(recorder.loudest() < silentLevel);
    QCOMPARE(changes.size(), 1);
    QVERIFY(noWindowShown());

    // The player still works afterwards.
    SinkRecorder again(recording());
    QVERIFY(again.waitFor(0.2));
    disconnect(repeat);
    player.setUrl(QStringLiteral("ring/2.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 10000);
    QVERIFY(again.loudest() > heardLevel);
}

QTEST_MAIN(tst_QtMediaPlayer)
#include "tst_qtmediaplayer.moc"
