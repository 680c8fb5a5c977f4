// The console view under a flood of window.open: a page of the service's own site that asks
// for COUNT new windows of another site as it loads, then the reload after a renderer's end
// runs it once more. Prints the renderer's and this process's memory (resident, and
// anonymous: what the process alone holds) and the tree's CPU, before, at the peak and after.
// With "grow" instead of COUNT: a page that fills memory, with the bound as the program has
// it; prints the renderer's peak, when it was ended, and whether the reload came.
// With "rate" instead of COUNT: a page that asks for 200 windows every 50 ms for SECONDS
// (default 60) while the program reads it once a second; prints this process's memory and
// CPU and the renderer's CPU every 10 s, the reads answered, then the same for 20 s on a
// quiet page. Fails when this process's own memory grew by more than 4 MiB a minute.
// "rate-frames" does the same through a frame the page makes anew for each round and calls
// at once, by its index, before the frame has run anything of its own (bound: 40 MiB a
// minute, the frames' own cost in the engine included).
#include "platform/QtMessageBoxes.h"
#include "platform/QtWebView.h"
#include "platform/TestPageServer.h"
#include "platform/WebEngineSetup.h"
#include "support/ProcessTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

namespace {

struct Memory
{
    qint64 rssKiB = 0;
    qint64 anonKiB = 0;
};

Memory memoryOf(qint64 pid)
{
    Memory m;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0);
        if (line.startsWith("VmRSS:"))
            m.rssKiB = value.toLongLong();
        else if (line.startsWith("RssAnon:"))
            m.anonKiB = value.toLongLong();
    }
    return m;
}

// The renderers of this tree, summed.
Memory renderers()
{
    Memory sum;
    for (const qint64 pid : processTree()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("--type=renderer"))
            continue;
        const Memory m = memoryOf(pid);
        sum.rssKiB += m.rssKiB;
        sum.anonKiB += m.anonKiB;
    }
    return sum;
}

// utime + stime of the whole tree, in seconds.
double treeCpuSeconds()
{
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const qint64 pid : processTree()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            total += (f.at(11).toDouble() + f.at(12).toDouble()) / tick;
    }
    return total;
}

struct Peak
{
    Memory renderer;
    Memory self;
    double cpu = 0;
};

// Samples every 250 ms for seconds; the largest figures seen and the CPU spent.
Peak watch(int seconds)
{
    Peak peak;
    const double cpuBefore = treeCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        QTest::qWait(250);
        const Memory r = renderers();
        const Memory s = memoryOf(QCoreApplication::applicationPid());
        peak.renderer.rssKiB = std::max(peak.renderer.rssKiB, r.rssKiB);
        peak.renderer.anonKiB = std::max(peak.renderer.anonKiB, r.anonKiB);
        peak.self.rssKiB = std::max(peak.self.rssKiB, s.rssKiB);
        peak.self.anonKiB = std::max(peak.self.anonKiB, s.anonKiB);
    }
    peak.cpu = treeCpuSeconds() - cpuBefore;
    return peak;
}

// utime + stime of one process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (f.size() <= 12)
        return 0;
    return (f.at(11).toDouble() + f.at(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

struct RateWatch
{
    int answered = 0;
    int asked = 0;
    qint64 anonBeforeKiB = 0;
    qint64 anonAfterKiB = 0;
};

// Watches for seconds, reading the page once a second as the status poll does; prints a row
// every 10 s.
RateWatch watchRate(QTextStream &out, QtWebView &web, const char *what, int seconds)
{
    const qint64 self = QCoreApplication::applicationPid();
    RateWatch watch;
    watch.anonBeforeKiB = memoryOf(self).anonKiB;
    int &asked = watch.asked;
    int &answered = watch.answered;
    double selfCpu = cpuSeconds(self);
    double rendererCpu = cpuSeconds(web.view()->page()->renderProcessPid());
    for (int second = 1; second <= seconds; ++second) {
        ++asked;
        web.takeSnapshot(&web,
                         [&answered](const PageSnapshot &snap) { answered += snap.answered; });
        QTest::qWait(1000);
        if (second % 10 != 0 && second != seconds)
            continue;
        const Memory m = memoryOf(self);
        const qint64 renderer = web.view()->page()->renderProcessPid();
        const double selfNow = cpuSeconds(self);
        const double rendererNow = cpuSeconds(renderer);
        const int span = second % 10 ? second % 10 : 10;
        out << what << '\t' << second << '\t' << m.rssKiB / 1024 << '\t' << m.anonKiB / 1024 << '\t'
            << qRound(100 * (selfNow - selfCpu) / span) << '\t'
            << qRound(100 * (rendererNow - rendererCpu) / span) << '\t' << answered << '/' << asked
            << Qt::endl;
        selfCpu = selfNow;
        rendererCpu = rendererNow;
        watch.anonAfterKiB = m.anonKiB;
    }
    return watch;
}

void row(QTextStream &out, const char *what, const Memory &renderer, const Memory &self, double cpu)
{
    out << what << '\t' << renderer.rssKiB / 1024 << '\t' << renderer.anonKiB / 1024 << '\t'
        << self.rssKiB / 1024 << '\t' << self.anonKiB / 1024 << '\t' << QString::number(cpu, 'f', 1)
        << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    const bool grow = argc > 1 && QByteArray(argv[1]) == "grow";
    const bool frames = argc > 1 && QByteArray(argv[1]) == "rate-frames";
    const bool rate = frames || (argc > 1 && QByteArray(argv[1]) == "rate");
    const int count = argc > 1 && !grow && !rate ? QByteArray(argv[1]).toInt() : 1000;
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : rate ? 60 : 20;
    QTextStream out(stdout);

    TestPageServer service;
    TestPageServer elsewhere(QStringLiteral("127.0.0.2"));
    elsewhere.setPage("/x", "<title>elsewhere</title>");
    const QByteArray other = elsewhere.url(QStringLiteral("/x")).toString().toUtf8();
    service.setPage("/quiet", "<title>quiet</title>");
    service.setPage("/flood", "<title>flood</title><script>for (var k = 0; k < " +
                                  QByteArray::number(count) + "; ++k) window.open('" + other +
                                  "?' + k);</script>");

    QtMessageBoxes boxes;
    QtWebView web(boxes);
    const QString host = service.host();
    web.keepToSite([host](const QUrl &address) { return address.authority() == host; });
    web.widget()->resize(596, 436);
    web.widget()->show();
    QSignalSpy complete(&web, &IWebView::downloadComplete);

    web.navigate(service.url(QStringLiteral("/quiet")));
    if (!complete.wait(20000))
        return 1;
    QTest::qWait(3000);
    if (rate) {
        const QByteArray round =
            frames ? "var f = document.createElement('iframe'); document.body.appendChild(f);"
                     " var w = window[window.length - 1];"
                     " for (var k = 0; k < 200; ++k) w.open('" +
                         other + "?' + k); f.remove();"
                   : "for (var k = 0; k < 200; ++k) window.open('" + other + "?' + k);";
        service.setPage("/rate", "<title>rate</title><body><script>var s = 1, m = 'a', i = 'b';"
                                 " setInterval(function () { " +
                                     round + " }, 50);</script></body>");
        out << "window.open x 200 every 50 ms" << (frames ? ", each round in a new frame" : "")
            << "\nwhen\ts\tmain RSS MiB\tmain anon MiB\tmain CPU %\trenderer CPU %\treads"
            << Qt::endl;
        watchRate(out, web, "quiet", 10);
        web.navigate(service.url(QStringLiteral("/rate")));
        const RateWatch flood = watchRate(out, web, "flood", seconds);
        web.navigate(service.url(QStringLiteral("/quiet")));
        const RateWatch after = watchRate(out, web, "after", 20);
        out << "requests elsewhere: " << elsewhere.requests.size() << Qt::endl;
        const double grewMiBPerMinute =
            (flood.anonAfterKiB - flood.anonBeforeKiB) / 1024.0 * 60 / std::max(seconds, 1);
        // Refused window.open leaves nothing; a frame made and dropped leaves the engine's
        // own records of it, some 9 MiB a minute at this rate, window.open or not.
        const double bound = frames ? 40 : 4;
        out << "own memory over the flood: " << QString::number(grewMiBPerMinute, 'f', 1)
            << " MiB a minute (bound " << bound << ")" << Qt::endl;
        return flood.answered + 2 >= flood.asked && after.answered + 1 >= after.asked &&
                       grewMiBPerMinute <= bound
                   ? 0
                   : 1;
    }
    if (grow) {
        // Some 300 MB a second of numbers, kept.
        service.setPage("/grows", "<title>grows</title><script>var keep = [];"
                                  " setInterval(function () { for (var k = 0; k < 20; ++k)"
                                  " keep.push(new Array(100000).fill(k + Math.random())); },"
                                  " 50);</script>");
        QSignalSpy outgrown(&web, &IWebView::pageOutgrewMemory);
        QElapsedTimer clock;
        clock.start();
        web.navigate(service.url(QStringLiteral("/grows")));
        Memory peak;
        while (outgrown.isEmpty() && clock.elapsed() < seconds * 1000) {
            QTest::qWait(100);
            const Memory r = renderers();
            peak.rssKiB = std::max(peak.rssKiB, r.rssKiB);
            peak.anonKiB = std::max(peak.anonKiB, r.anonKiB);
        }
        out << "renderer peak resident / own: " << peak.rssKiB / 1024 << " / "
            << peak.anonKiB / 1024 << " MiB; ended for its memory: "
            << (outgrown.isEmpty() ? QStringLiteral("no")
                                   : QStringLiteral("after %1 ms").arg(clock.elapsed()))
            << Qt::endl;
        service.setPage("/grows", "<title>back</title>");
        web.reload();
        const bool back = complete.wait(20000) && web.locationName() == QLatin1String("back");
        out << "reloaded: " << (back ? "yes" : "no") << Qt::endl;
        return outgrown.isEmpty() || !back ? 1 : 0;
    }
    out << "window.open x " << count << ", " << seconds << " s each\n"
        << "when\trenderer RSS MiB\trenderer anon MiB\tmain RSS MiB\tmain anon MiB\tCPU s"
        << Qt::endl;
    row(out, "quiet page", renderers(), memoryOf(QCoreApplication::applicationPid()), 0);

    web.navigate(service.url(QStringLiteral("/flood")));
    Peak peak = watch(seconds);
    row(out, "flood: peak", peak.renderer, peak.self, peak.cpu);
    row(out, "flood: end", renderers(), memoryOf(QCoreApplication::applicationPid()), 0);

    // The console reloads after a crash or a hang: the flood comes again.
    web.reload();
    peak = watch(seconds);
    row(out, "reload: peak", peak.renderer, peak.self, peak.cpu);
    row(out, "reload: end", renderers(), memoryOf(QCoreApplication::applicationPid()), 0);
    out << "pages made (children of the view's page): "
        << web.view()->page()->findChildren<QWebEnginePage *>().size() << Qt::endl;
    out << "requests elsewhere: " << elsewhere.requests.size() << Qt::endl;
    return 0;
}
