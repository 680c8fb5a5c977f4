#include "console/TrayIcon.h"

#include "buildconfig.h"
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
    m_clock.start();
}

QString TrayIcon::toolTip()
{
    return QString::fromUtf8(buildconfig::appTitle) + QStringLiteral("(版本 %1.%2.%3)")
                                                          .arg(buildconfig::versionMajor)
                                                          .arg(buildconfig::versionMinor)
                                                          .arg(buildconfig::versionPatch);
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
    m_markedIcon = QIcon();
    m_signedOutIcon = QIcon();
    m_signedOutMarkedIcon = QIcon();
    m_tray.add(icon, toolTip());
}

bool TrayIcon::isTrayAvailable() const
{
    return m_tray.isAvailable();
}

void TrayIcon::serve(frmMain &console)
{
    m_tray.setMenu(console.popMenu());
    connect(&console, &frmMain::aboutRequested, this, &TrayIcon::onAboutRequested);
    connect(&console, &frmMain::exitRequested, this, &TrayIcon::onExitRequested);
}

void TrayIcon::markAlerts(StatusPoll &poll, frmMain &console, const AppSettings &settings)
{
    if (settings.trayAlert == 0)
        return;
    connect(&poll, &StatusPoll::messageAlert, this,
            [this](bool consoleShown) { showMark(m_mark.messageAlert(consoleShown)); });
    connect(&poll, &StatusPoll::callAlert, this, [this] { showMark(m_mark.callAlert()); });
    connect(&poll, &StatusPoll::statusStored, this,
            [this](qint16 status) { showMark(m_mark.statusStored(status)); });
    connect(&console, &frmMain::shownToOperator, this, [this] { showMark(m_mark.consoleShown()); });
}

void TrayIcon::watchSignOut(StatusPoll &poll, frmMain &console)
{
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
            const SignOutWatch::Page page = SignOutWatch::pageOf(web->locationName(), false);
            if (page == SignOutWatch::Page::Login)
                onPageSeen(console, page);
        });
}

void TrayIcon::onPageSeen(frmMain &console, SignOutWatch::Page page)
{
    const SignOutWatch::Outcome out = m_signOut.pageSeen(page, m_clock.elapsed());
    if (out.title)
        console.setPlainTitle(*out.title);
    if (out.markChanged) {
        showMark(true);
        m_tray.setToolTip(m_signOut.signedOut() ? signedOutToolTip() : toolTip());
    }
    if (out.alert)
        console.raiseForAlert();
}

void TrayIcon::showMark(bool changed)
{
    if (!changed)
        return;
    const bool alert = m_mark.marked();
    if (m_signOut.signedOut()) {
        if (m_signedOutIcon.isNull())
            m_signedOutIcon = TrayBadge::signedOut(m_icon);
        if (alert && m_signedOutMarkedIcon.isNull())
            m_signedOutMarkedIcon = TrayBadge::withMark(m_signedOutIcon);
        m_tray.setIcon(alert ? m_signedOutMarkedIcon : m_signedOutIcon);
        return;
    }
    if (alert && m_markedIcon.isNull())
        m_markedIcon = TrayBadge::withMark(m_icon);
    m_tray.setIcon(alert ? m_markedIcon : m_icon);
}

void TrayIcon::removeAndEnd()
{
    m_tray.remove();
    m_process.exitNow(0);
}

void TrayIcon::onClicked(Qt::MouseButton button)
{
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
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

void TrayIcon::onExitRequested()
{
    const IMessageBoxes::Answer answer =
        m_boxes.show(QStringLiteral("您确认要退出吗?退出后将不能实时对话..."),
                     IMessageBoxes::Icon::Question, IMessageBoxes::Buttons::YesNo);
    if (answer == IMessageBoxes::Answer::Yes)
        removeAndEnd();
}
