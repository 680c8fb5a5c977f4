#include "console/TrayIcon.h"

#include "buildconfig.h"
#include "console/StatusPoll.h"
#include "console/TrayBadge.h"
#include "console/frmMain.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessControl.h"
#include "platform/Tray.h"
#include "settings/modQuorvane.h"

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
}

QString TrayIcon::toolTip()
{
    return QString::fromUtf8(buildconfig::appTitle) + QStringLiteral("(版本 %1.%2.%3)")
                                                          .arg(QUORVANE_VERSION_MAJOR)
                                                          .arg(QUORVANE_VERSION_MINOR)
                                                          .arg(QUORVANE_VERSION_PATCH);
}

QString TrayIcon::aboutText()
{
    return QStringLiteral("Quorvane珀薇兰 - 服务端独立登陆软件") + paragraph +
           QStringLiteral("         版本:v1.01") + paragraph +
           QStringLiteral("版权所有 © Quorvane 项目");
}

void TrayIcon::add(const QIcon &icon)
{
    m_icon = icon;
    m_markedIcon = QIcon();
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

void TrayIcon::showMark(bool changed)
{
    if (!changed)
        return;
    if (m_mark.marked() && m_markedIcon.isNull())
        m_markedIcon = TrayBadge::withMark(m_icon);
    m_tray.setIcon(m_mark.marked() ? m_markedIcon : m_icon);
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
