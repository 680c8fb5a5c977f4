#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// Records the null sink's monitor, as a person at the speakers would hear it.
class SinkRecorder
{
public:
    explicit SinkRecorder(const QString &file) : m_file(file)
    {
        QFile::remove(file);
        m_process.start(QStringLiteral("parecord"),
                        {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                         QStringLiteral("nulls.monitor"), QStringLiteral("--file-format=wav"),
                         file});
    }
    ~SinkRecorder() { stop(); }

    // Waits until `seconds` of sound (silence included) are in the file.
    bool waitFor(double seconds)
    {
        // parecord's default: 44.1 kHz, two channels, 16 bits.
        const qint64 bytes = 44 + qint64(seconds * 44100 * 4);
        return QTest::qWaitFor([&] { return QFileInfo(m_file).size() >= bytes; },
                               int(seconds * 1000) + 10000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    // The loudest sample from `from` seconds on, for `length` seconds (all when 0); 0 to 1,
    // -1 when it cannot be measured.
    double loudest(double from = 0, double length = 0)
    {
        stop();
        QStringList args = {m_file, QStringLiteral("-n")};
        if (from > 0 || length > 0) {
            args << QStringLiteral("trim") << QString::number(from);
            if (length > 0)
                args << QString::number(length);
        }
        args << QStringLiteral("stat");
        QProcess sox;
        sox.start(QStringLiteral("sox"), args);
        if (!sox.waitForFinished(10000))
            return -1;
        const QString report = QString::fromLocal8Bit(sox.readAllStandardError());
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Maximum amplitude:\\s+([0-9.]+)")).match(report);
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    }

private:
    QString m_file;
    QProcess m_process;
};
