/*
 * Ties the tray host to the console window and the status poll. Signals from StatusPoll and
 * frmMain go into three state holders: AlertMark, SignOutWatch and OperatorStatus. After each
 * change, showLook works out one of four looks and whether the alert mark is on, and it tells the
 * tray only what differs from what it last showed. Icons for each look are made on first use and
 * cached. add must come before anything calls showLook, because every look is drawn from the icon
 * it stores. Exit asks first and may take the operator offline through the page, with a
 * single-shot timer that ends the process anyway.
 */
#include "console/TrayIcon.h"

#include "buildconfig.h"
#include "console/StatusNotice.h"
#include "console/StatusPoll.h"
#include "console/TrayBadge.h"
#include "console/frmMain.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessControl.h"
#include "platform/Tray.h"
#include "platform/WebView.h"
#include "settings/modQuorvane.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>

namespace {
// Qt draws a carriage return as a line break of its own, so the desktop's LF CR pair
// would leave two empty lines between the parts; one empty line is what it stands for.
const QString paragraph = QStringLiteral("\n\n");
} // namespace

TrayIcon::TrayIcon(ITray &tray, IMessageBoxes &boxes, IProcessControl &process,
                   std::function<frmMain *()> consoleWindow, QObject *parent)
    : QObject(parent), m_tray(tray), m_boxes(boxes), m_process(process),
      m_consoleWindow(std::move(consoleWindow))
{
    connect(&m_tray, &ITray::clicked, this, &TrayIcon::onClicked);
    // Gives SignOutWatch the elapsed milliseconds it compares its events by.
    m_clock.start();
    // If the page never reports the operator offline, this timeout still ends the program after
    // offlineBoundMs.
    m_offlineBound.setSingleShot(true);
    m_offlineBound.setInterval(offlineBoundMs);
    connect(&m_offlineBound, &QTimer::timeout, this, &TrayIcon::removeAndEnd);
}

QString TrayIcon::toolTip()
{
    return QString::fromUtf8(buildconfig::appTitle) + QStringLiteral("(版本 %1.%2.%3)")
                                                          .arg(buildconfig::versionMajor)
                                                          .arg(buildconfig::versionMinor)
                                                          .arg(buildconfig::versionPatch);
}

QString TrayIcon::programName()
{
    return QStringLiteral("Quorvane珀薇兰");
}

QString TrayIcon::signedOutToolTip()
{
    return toolTip() +
           QStringLiteral("\n已退出登录:服务端结束了这次登录,现在收不到访客的消息和呼叫。"
                          "请打开对话窗口重新登录。");
}

QString TrayIcon::aboutText()
{
    return QStringLiteral("Quorvane珀薇兰 - 服务端独立登陆软件") + paragraph +
           QStringLiteral("         版本:v") + QString::fromUtf8(buildconfig::versionText) +
           paragraph + QStringLiteral("版权所有 © Quorvane 项目");
}

void TrayIcon::add(const QIcon &icon)
{
    m_icon = icon;
    // Clears the plain and marked icon of every look, since they were drawn from the previous
    // icon.
    for (QIcon(&look)[2] : m_looks)
        look[0] = look[1] = QIcon();
    // Resets the shown state to what tray.add is about to show, so that showLook then sends only
    // the differences (for example, an already signed-out state).
    m_shownLook = Look::Plain;
    m_shownMarked = false;
    m_shownToolTip = toolTip();
    m_tray.add(icon, m_shownToolTip);
    showLook();
}

bool TrayIcon::isTrayAvailable() const
{
    return m_tray.isAvailable();
}

void TrayIcon::serve(frmMain &console)
{
    m_tray.setMenu(console.popMenu());
    connect(&console, &frmMain::aboutRequested, this, &TrayIcon::onAboutRequested);
    connect(&console, &frmMain::exitRequested, this,
            [this, &console] { onExitRequested(console); });
}

void TrayIcon::markAlerts(StatusPoll &poll, frmMain &console, const AppSettings &settings)
{
    // With trayAlert 0 nothing is connected, so m_mark never changes and the mark never appears.
    if (settings.trayAlert == 0)
        return;
    connect(&poll, &StatusPoll::messageAlert, this, [this](bool consoleShown) {
        m_mark.messageAlert(consoleShown);
        showLook();
    });
    connect(&poll, &StatusPoll::callAlert, this, [this] {
        m_mark.callAlert();
        showLook();
    });
    connect(&poll, &StatusPoll::statusStored, this, [this](qint16 status) {
        m_mark.statusStored(status);
        showLook();
    });
    connect(&console, &frmMain::shownToOperator, this, [this] {
        m_mark.consoleShown();
        showLook();
    });
}

void TrayIcon::watchSignOut(StatusPoll &poll, frmMain &console)
{
    // Records when the operator asked to sign off, so SignOutWatch can tell that sign-off from one
    // the service ended.
    connect(console.changeQuorvane(), &QAction::triggered, this,
            [this] { m_signOut.signOffAsked(m_clock.elapsed()); });
    connect(&poll, &StatusPoll::pageRead, this,
            [this, &console](const QString &locationName, bool serviceDocument) {
                onPageSeen(console, SignOutWatch::pageOf(locationName, serviceDocument));
            });
    // The login page is known by its title as soon as it has loaded; the next read would come
    // up to a second later.
    if (IWebView *web = console.WB())
        connect(web, &IWebView::downloadComplete, this, [this, &console, web] {
            // Only a Login result is acted on here; every other page waits for the poll's next
            // pageRead.
            const SignOutWatch::Page page = SignOutWatch::pageOf(web->locationName(), false);
            if (page == SignOutWatch::Page::Login)
                onPageSeen(console, page);
        });
}

void TrayIcon::onPageSeen(frmMain &console, SignOutWatch::Page page)
{
    const SignOutWatch::Outcome out = m_signOut.pageSeen(page, m_clock.elapsed());
    // Each part of the outcome is applied only when SignOutWatch set it.
    if (out.title)
        console.setPlainTitle(*out.title);
    if (out.markChanged)
        showLook();
    if (out.alert)
        console.raiseForAlert();
}

void TrayIcon::showStatus(StatusPoll &poll, frmMain &console)
{
    // m_notice is a QPointer, so it reads null once the console deletes the notice, and the
    // announcement below is then skipped.
    m_notice = new StatusNotice(&console);
    connect(&poll, &StatusPoll::operatorStatusRead, this,
            [this](const QString &text) { onStatusChanged(m_status.statusRead(text)); });
    connect(&poll, &StatusPoll::pageRead, this,
            [this](const QString &locationName, bool serviceDocument) {
                switch (SignOutWatch::pageOf(locationName, serviceDocument)) {
                case SignOutWatch::Page::Login:
                    onStatusChanged(m_status.loginPageSeen());
                    break;
                case SignOutWatch::Page::Other:
                    m_status.otherPageSeen();
                    break;
                case SignOutWatch::Page::Console:
                    // Told by operatorStatusRead, which comes first.
                    break;
                }
            });
    // While the console waits to retry, the status becomes no service.
    connect(&console, &frmMain::waitingToRetry, this,
            [this] { onStatusChanged(m_status.serviceLost()); });
}

void TrayIcon::onStatusChanged(bool changed)
{
    if (!changed)
        return;
    // During the exit wait, the first change to any look other than Online ends the program, since
    // the page (or a lost service) has taken the operator offline.
    if (m_offlineBound.isActive() && m_status.look() != OperatorStatus::Look::Online) {
        m_offlineBound.stop();
        removeAndEnd();
        return;
    }
    showLook();
    // The login page names no status: the title and, for a session the service ended, the
    // console itself say it.
    if (m_notice && m_status.look() != OperatorStatus::Look::Unknown)
        m_notice->announce(m_status.line());
}

void TrayIcon::showLook()
{
    Look look = Look::Plain;
    // A signed-out session wins over offline, and offline wins over no service. Online, unknown
    // and any other status all show the plain icon.
    if (m_signOut.signedOut()) {
        look = Look::SignedOut;
    } else if (m_status.look() == OperatorStatus::Look::Offline) {
        look = Look::Offline;
    } else if (m_status.look() == OperatorStatus::Look::NoService) {
        look = Look::NoService;
    }
    const bool marked = m_mark.marked();
    // The tray host is told of an icon or tooltip only when it differs from the one last sent.
    if (look != m_shownLook || marked != m_shownMarked) {
        m_shownLook = look;
        m_shownMarked = marked;
        m_tray.setIcon(iconFor(look, marked));
    }
    const QString tip = m_signOut.signedOut() ? signedOutToolTip() : m_status.toolTip(toolTip());
    if (tip != m_shownToolTip) {
        m_shownToolTip = tip;
        m_tray.setToolTip(tip);
    }
}

const QIcon &TrayIcon::iconFor(Look look, bool marked)
{
    // Column 0 holds the plain look and column 1 the marked one. The red dot is drawn on the plain
    // look, so a grey icon keeps its grey under the dot.
    QIcon &plain = m_looks[int(look)][0];
    if (plain.isNull()) {
        switch (look) {
        case Look::Plain:
        case Look::Count:
            plain = m_icon;
            break;
        case Look::Offline:
            plain = TrayBadge::offline(m_icon);
            break;
        case Look::NoService:
            plain = TrayBadge::noService(m_icon);
            break;
        case Look::SignedOut:
            plain = TrayBadge::signedOut(m_icon);
            break;
        }
    }
    if (!marked)
        return plain;
    QIcon &withMark = m_looks[int(look)][1];
    if (withMark.isNull())
        withMark = TrayBadge::withMark(plain);
    return withMark;
}

void TrayIcon::removeAndEnd()
{
    // removeAndEnd is reached from the timer, from exit and from a status change. Stopping the
    // timer here also covers the direct calls.
    m_offlineBound.stop();
    m_tray.remove();
    m_process.exitNow(0);
}

void TrayIcon::onClicked(Qt::MouseButton button)
{
    // Any other button, such as the middle one, does nothing.
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    // The callback may load the console window hidden. Without a callback or a window the click is
    // dropped.
    frmMain *console = m_consoleWindow ? m_consoleWindow() : nullptr;
    if (!console)
        return;
    if (button == Qt::LeftButton)
        console->showConsole();
    else if (!m_tray.drawsMenu())
        console->popMenu()->popup(QCursor::pos());
}

void TrayIcon::onAboutRequested()
{
    m_boxes.show(aboutText(), IMessageBoxes::Icon::Information, IMessageBoxes::Buttons::Ok);
}

void TrayIcon::onExitRequested(frmMain &console)
{
    // A second request while the question or the offline wait is running does nothing; a No answer
    // below allows asking again.
    if (m_exiting)
        return;
    m_exiting = true;
    const IMessageBoxes::Answer answer =
        m_boxes.show(QStringLiteral("您确认要退出吗?退出后将不能实时对话..."),
                     IMessageBoxes::Icon::Question, IMessageBoxes::Buttons::YesNo);
    if (answer != IMessageBoxes::Answer::Yes) {
        m_exiting = false;
        return;
    }
    // When OperatorStatus sees no need to go offline first, given whether page commands are
    // enabled, the program ends at once.
    if (!m_status.offlineBeforeExit(console.pageCommandsEnabled())) {
        removeAndEnd();
        return;
    }
    // Ended at once, the operator would stay online for the service and its visitors. The
    // page goes offline as from the menu's 下线; the read that shows it ends the program.
    m_offlineBound.start();
    console.downQuorvane()->trigger();
}
