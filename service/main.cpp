// quorvane-console-service: a stand-in for the hosted live-chat service, for the demo and
// for tests. Serves the operator console page, a visitor page and, with --test-control, a
// JSON API that lets tests steer what the console page shows.

#include "AccountStore.h"
#include "ConsoleService.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Printed to stdout for --help, and to stderr before an argument error.
const char usage[] =
    "用法: quorvane-console-service [--listen 主机:端口] --accounts 文件 [--test-control]\n"
    "                               [--visitor-idle 秒数] [--access-log 文件] [--state 文件]\n"
    "      quorvane-console-service --hash-password   (从标准输入读一行密码，输出散列)\n"
    "  --listen        监听地址，默认 127.0.0.1:17480；端口 0 表示任选空闲端口\n"
    "  --accounts      账户文件：每行 系统ID<Tab>用户名<Tab>密码，# 开头为注释\n"
    "  --test-control  开启测试控制接口 /test/...\n"
    "  --visitor-idle  访客页面多久没有任何请求即视为离开，默认 600 秒\n"
    "  --access-log    每个请求记一行（Unix 时间 方法 地址），供测量加载时间\n"
    "  --state         状态文件（SQLite）：会话、访客、对话、页面变量和调用记录保存在其中，\n"
    "                  重启后仍在；不给则只在内存中\n";

// Returns 1 so that callers can return its result straight from main.
int fail(const QString &message)
{
    std::fprintf(stderr, "quorvane-console-service: %s\n", message.toUtf8().constData());
    return 1;
}

bool splitListen(const std::string &text, std::string *host, int *port)
{
    // The last colon is taken, so "[::1]:17480" splits at the port and the brackets are then
    // stripped, leaving host ::1; an empty host or an empty port is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    *host = text.substr(0, colon);
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    const std::string portText = text.substr(colon + 1);
    // At most five digits, so stoi cannot overflow or throw; 99999 passes the digit test but fails
    // the 65535 limit, while port 0 passes.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *port = std::stoi(portText);
    return *port <= 65535;
}

int hashPassword()
{
    std::string password;
    if (!std::getline(std::cin, password) || password.empty())
        return fail(QStringLiteral("标准输入中没有密码"));
    // Drops the carriage return of a line that ends in CRLF.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    std::cout << AccountStore::hashPassword(QByteArray::fromStdString(password)).constData()
              << std::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    std::string listen = "127.0.0.1:17480";
    QString accountsPath;
    ConsoleService::Options options;
    std::string accessLogPath;
    QString statePath;
    // An option that takes a value uses up the next argument; such an option given last, with no
    // value after it, falls to the final branch and is refused.
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--listen" && k + 1 < argc) {
            listen = argv[++k];
        } else if (arg == "--accounts" && k + 1 < argc) {
            accountsPath = QString::fromLocal8Bit(argv[++k]);
        } else if (arg == "--test-control") {
            options.testControl = true;
        } else if (arg == "--visitor-idle" && k + 1 < argc) {
            bool ok = false;
            const int seconds = QByteArray(argv[++k]).toInt(&ok);
            // toInt fails on anything that is not a number; the allowed range is one second to one
            // day.
            if (!ok || seconds < 1 || seconds > 86400)
                return fail(QStringLiteral("--visitor-idle 应为 1 到 86400 之间的秒数"));
            options.visitorIdle = std::chrono::seconds(seconds);
        } else if (arg == "--access-log" && k + 1 < argc) {
            accessLogPath = argv[++k];
        } else if (arg == "--state" && k + 1 < argc) {
            statePath = QString::fromLocal8Bit(argv[++k]);
        } else if (arg == "--hash-password") {
            // Answers at once and ignores the remaining arguments.
            return hashPassword();
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fputs(usage, stderr);
            return fail(QStringLiteral("无法识别的参数：%1").arg(QString::fromLocal8Bit(argv[k])));
        }
    }
    std::string host;
    int port = 0;
    // Checked after the loop, so --listen may appear anywhere among the arguments.
    if (!splitListen(listen, &host, &port))
        return fail(QStringLiteral("--listen 应为 主机:端口，例如 127.0.0.1:17480"));
    if (accountsPath.isEmpty()) {
        std::fputs(usage, stderr);
        return fail(QStringLiteral("缺少 --accounts 账户文件"));
    }

    AccountStore accounts;
    QString error;
    if (!accounts.load(accountsPath, &error))
        return fail(error);

    // Signals go to one waiting thread only; the server's pool threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the service creates its threads, because new threads inherit the mask; only
    // the waiter's sigwait then receives these signals.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    options.listenHost = host;
    if (!accessLogPath.empty()) {
        options.accessLog = std::fopen(accessLogPath.c_str(), "a");
        if (!options.accessLog)
            return fail(
                QStringLiteral("无法打开访问日志 %1").arg(QString::fromStdString(accessLogPath)));
    }
    ConsoleService service(accounts, options);
    // The state is opened before binding, so an unusable state file ends the program before it
    // listens.
    if (!statePath.isEmpty() && !service.openState(statePath, &error))
        return fail(QStringLiteral("无法使用状态文件 %1：%2").arg(statePath, error));
    if (!service.bind(host, port)) {
        return fail(QStringLiteral("无法监听 %1（端口已被占用，或地址不属于本机）")
                        .arg(QString::fromStdString(listen)));
    }

    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // finished is set only after run() returns, so this signal is the wake-up sent by
        // pthread_kill below.
        if (finished)
            return;
        // The signal may come before the server loop has started; stop() only acts on a
        // running server.
        while (!service.isRunning() && !finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        service.stop();
    });

    // Printed after binding, so with port 0 the line shows the port that was actually chosen; the
    // flush lets a reader on a pipe see it at once.
    std::printf("listening on %s:%d\n", host.c_str(), service.boundPort());
    std::fflush(stdout);

    // Blocks until stop() is called or the server fails.
    const bool served = service.run();
    finished = true;
    // Wake the waiter if the server ended on its own.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // Joined before main returns, because the waiter holds references to service and the other
    // locals.
    waiter.join();
    if (!served)
        return fail(QStringLiteral("服务异常停止"));
    return 0;
}
