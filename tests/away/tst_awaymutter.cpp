#include "away/linux/MutterIdle.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
constexpr int thresholdMs = 1500;

// Input made inside GNOME Shell by the rig's extension, as a person's mouse makes it: the idle
// monitor sees only what goes through the compositor.
bool movePointer(int x)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
                                       QStringLiteral("/org/gnome/Shell"),
                                       QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"))
            << QStringLiteral("global.quorvaneRig.move(%1, 300)").arg(x),
        QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

QList<bool> bools(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const QList<QVariant> &emitted : spy)
        out << emitted.constFirst().toBool();
    return out;
}
} // namespace

// GNOME's own idle monitor on the rig's GNOME Shell, with input through the compositor.
class tst_AwayMutter : public QObject
{
    Q_OBJECT

private slots:
    void idleAndBack();
};

void tst_AwayMutter::idleAndBack()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.IdleMonitor")))
        QSKIP("needs the rig's GNOME Shell (scripts/rig/desktop gnome)");
    QVERIFY(movePointer(400));
    QElapsedTimer sinceInput;
    sinceInput.start();
    MutterIdle idle(bus);
    QSignalSpy told(&idle, &IIdleSource::idleChanged);
    QVERIFY(idle.watch(thresholdMs));
    QTRY_COMPARE_WITH_TIMEOUT(bools(told), QList<bool>{true}, thresholdMs + 5000);
    QVERIFY2(sinceInput.elapsed() >= thresholdMs - 50,
             qPrintable(QString::number(sinceInput.elapsed())));
    QVERIFY(movePointer(420));
    QTRY_COMPARE(bools(told), (QList<bool>{true, false}));
    // The idle watch stays: the next quiet spell is told again.
    QTRY_COMPARE_WITH_TIMEOUT(bools(told), (QList<bool>{true, false, true}), thresholdMs + 5000);
    QVERIFY(movePointer(440));
    QTRY_COMPARE(bools(told), (QList<bool>{true, false, true, false}));
}

QTEST_GUILESS_MAIN(tst_AwayMutter)
#include "tst_awaymutter.moc"
