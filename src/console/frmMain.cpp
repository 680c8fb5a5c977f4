#include "console/frmMain.h"

#include "buildconfig.h"

#include "console/ConsolePageAddress.h"
#include "console/OperatorStatus.h"
#include "console/SignOutWatch.h"
#include "console/StatusTick.h"
#include "platform/Accessibility.h"
#include "platform/KeyboardFocus.h"
#include "platform/MediaPlayer.h"
#include "platform/RestoreWatch.h"
#include "platform/ScreenUnits.h"
#include "platform/WebView.h"
#include "platform/WindowFront.h"
#include "platform/WindowPlace.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTime>
#include <QWindow>

namespace {
using ScreenUnits::pixelsFromTwips;

const QString designedTitle =
    QStringLiteral("对话 - ") + QString::fromUtf8(buildconfig::windowTitleName);
const QString iconPath = QStringLiteral(":/images/quorvane.png");
// The page's own room: the view reaches some 30 px past the client area's right and bottom
// edges, as on the desktop the window was designed for, and the page keeps what matters inside
// that. A title bar taller than that desktop's would otherwise take the bottom of the page.
const QSize designedClient(pixelsFromTwips(9405 - 120) - 30, pixelsFromTwips(6675 - 90) - 30);
} // namespace

frmMain::frmMain(IWebView *web, IMediaPlayer *player, const AppSettings &settings, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_web(web), m_player(player), m_settings(settings),
      m_popMenu(new QMenu(QStringLiteral("Quorvane管理(&S)"), this)),
      m_outerSize(pixelsFromTwips(8940), pixelsFromTwips(8205))
{
    setWindowTitle(designedTitle);
    // A reader says "frame" and the title, as for any main window.
    Accessibility::describeAs(this, QAccessible::Window, QString());
    if (QFile::exists(iconPath))
        setWindowIcon(QIcon(iconPath));

    m_view = m_web->widget();
    m_view->setParent(this);
    m_view->resize(pixelsFromTwips(9405), pixelsFromTwips(6915));
    placeView();
    applyOuterSize();

    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setInterval(int(ReadPhase::secondMs));
    // The read follows the page's poll by some tens of milliseconds; a coarse timer may be
    // 50 ms off.
    m_timer1.setTimerType(Qt::PreciseTimer);
    // Xwayland under GNOME Shell may restore the console without Qt noting it: Qt then keeps
    // it minimised, its page undrawn, and takes the next minimise for done without asking.
    RestoreWatch::watch(this, [this] {
        if (windowState() & Qt::WindowMinimized)
            setWindowState(windowState() & ~Qt::WindowMinimized);
    });
    connect(&m_timer1, &QTimer::timeout, this, [this] {
        emit timer1Tick();
        m_timer1.start(int(m_readPhase.nextReadIn(IWebView::clockMs())));
    });
    connect(m_web, &IWebView::pageRequestSent, this,
            [this](qint64 atMs) { m_readPhase.pollSent(atMs); });
    connect(m_web, &IWebView::pageAnswersTook, this,
            [this](qint64 ms) { m_readPhase.answersTook(ms); });

    m_popMenu->setObjectName(QStringLiteral("popMenu"));
    m_upQuorvane = addEntry("upQuorvane", QStringLiteral("上线(&U)"));
    m_downQuorvane = addEntry("downQuorvane", QStringLiteral("下线(&D)"));
    m_changeQuorvane = addEntry("changeQuorvane", QStringLiteral("注销(&C)"));
    m_popMenu->addSeparator();
    m_showQuorvane = addEntry("showQuorvane", QStringLiteral("显示对话窗口(&V)"));
    m_hideQuorvane = addEntry("hideQuorvane", QStringLiteral("隐藏对话窗口(&H)"));
    m_setQuorvane = addEntry("setQuorvane", QStringLiteral("设置(&S)"));
    m_popMenu->addSeparator();
    m_aboutQuorvane = addEntry("aboutQuorvane", QStringLiteral("关于(&A)"));
    m_exitQuorvane = addEntry("exitQuorvane", QStringLiteral("退出(&Q)"));
    // The page commands wait for the status poll; the way out, the settings and the about box
    // must work whatever the service does, from the first second.
    for (QAction *command : {m_upQuorvane, m_downQuorvane, m_changeQuorvane})
        command->setEnabled(false);

    // Page functions are looked up by name when the entry is chosen; a page without them
    // simply ignores the entry.
    connect(m_upQuorvane, &QAction::triggered, this,
            [this] { m_web->callFunction(QStringLiteral("upQuorvane")); });
    connect(m_downQuorvane, &QAction::triggered, this,
            [this] { m_web->callFunction(QStringLiteral("downQuorvane")); });
    connect(m_changeQuorvane, &QAction::triggered, this,
            [this] { m_web->callFunction(QStringLiteral("changeQuorvane")); });
    connect(m_showQuorvane, &QAction::triggered, this, &frmMain::showConsole);
    connect(m_hideQuorvane, &QAction::triggered, this, &frmMain::putAway);
    connect(m_setQuorvane, &QAction::triggered, this, &frmMain::settingsRequested);
    connect(m_aboutQuorvane, &QAction::triggered, this, &frmMain::aboutRequested);
    connect(m_exitQuorvane, &QAction::triggered, this, &frmMain::exitRequested);

    connect(m_web, &IWebView::downloadComplete, this, &frmMain::onDownloadComplete);
    connect(m_web, &IWebView::rendererCrashed, this, &frmMain::onRendererCrashed);
    // A page stuck in its own script, or grown past any working size, had its renderer
    // ended: the same reload, the same budget.
    connect(m_web, &IWebView::pageHung, this, &frmMain::onRendererCrashed);
    connect(m_web, &IWebView::pageOutgrewMemory, this, &frmMain::onRendererCrashed);
    m_reloadTimer.setSingleShot(true);
    connect(&m_reloadTimer, &QTimer::timeout, this, &frmMain::onReloadDue);
    m_clock.start();

    connect(
        m_web, &IWebView::pageLoadEnded, this,
        [this](const QUrl &address, IWebView::LoadEnd end) { onPageLoadEnded(address, int(end)); });
    // A service that takes the connection and never answers would otherwise leave the first
    // page loading for ever, with no way to the waiting page and its retries.
    m_loadDeadline.setSingleShot(true);
    m_loadDeadline.setTimerType(Qt::PreciseTimer);
    m_loadDeadline.setInterval(int(LoadRetry::firstLoadBoundMs));
    connect(&m_loadDeadline, &QTimer::timeout, this,
            [this] { onPageLoadEnded(m_address, int(IWebView::LoadEnd::Unreachable)); });
    m_retryTimer.setSingleShot(true);
    // The waiting page names the time of the next try; a coarse timer may miss it by 5 %.
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &frmMain::tryConsolePage);

    m_frameWatch.setInterval(50);
    connect(&m_frameWatch, &QTimer::timeout, this, &frmMain::applyOuterSize);
}

frmMain::~frmMain()
{
    // The view stays its adapter's to delete. Deleted here as a child, it would answer the
    // page reads still under way while this window is half gone.
    if (m_view)
        m_view->setParent(nullptr);
}

QAction *frmMain::addEntry(const char *name, const QString &caption)
{
    QAction *action = m_popMenu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

void frmMain::load()
{
    m_outerSize.setHeight(pixelsFromTwips(6540));
    applyOuterSize();
    updateMenuBar();
    centreOnScreen();
    m_view->resize(m_view->width(), pixelsFromTwips(6675));
    m_address = consolePageAddress(m_settings.host, m_settings.systemID, m_settings.username);
    // The console shows the service's own site and nothing else; the window shows no address
    // that would tell the operator otherwise.
    m_web->keepToSite(
        [host = m_settings.host](const QUrl &address) { return isServiceAddress(address, host); });
    m_web->navigate(m_address);
    m_loadDeadline.start();
    setWindowTitle(SignOutWatch::loginTitle);
    m_statusText = {QStringLiteral("正常"), QStringLiteral("您有新信息"),
                    QStringLiteral("有客户呼叫"), QStringLiteral("呼叫已接通")};
}

void frmMain::enablePageCommands()
{
    for (QAction *command : {m_upQuorvane, m_downQuorvane, m_changeQuorvane})
        command->setEnabled(true);
}

bool frmMain::pageCommandsEnabled() const
{
    return m_upQuorvane->isEnabled() && m_downQuorvane->isEnabled() &&
           m_changeQuorvane->isEnabled();
}

void frmMain::showConsole()
{
    updateMenuBar();
    WindowFront::forOperator(this);
    // Asked from outside (a later start, the tray): the operator's last key went elsewhere.
    KeyboardFocus::takeForOperator(this);
}

void frmMain::raiseForAlert()
{
    updateMenuBar();
    WindowFront::forAlert(this);
}

void frmMain::setPlainTitle(const QString &title)
{
    m_titleGiven = title;
    // Qt shows "[*][*]" as "[*]" and drops a single one.
    QString escaped = m_titleNote.isEmpty() ? title : title + QStringLiteral(" - ") + m_titleNote;
    escaped.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    if (windowTitle() != escaped)
        setWindowTitle(escaped);
}

void frmMain::setTitleNote(const QString &note)
{
    m_titleNote = note;
    if (OperatorStatus::claimsStatus(windowTitle()))
        setPlainTitle(m_titleGiven);
}

bool frmMain::isShownToOperator() const
{
    return isVisible() && !isMinimized();
}

void frmMain::setTrayPresent(std::function<bool()> trayPresent)
{
    m_trayPresent = std::move(trayPresent);
    updateMenuBar();
}

bool frmMain::trayPresent() const
{
    return !m_trayPresent || m_trayPresent();
}

// The menu bar comes on top of the page: the window grows by the bar's height, so that the
// page keeps the room it was designed for.
void frmMain::updateMenuBar()
{
    const bool wanted = !trayPresent();
    const bool barShown = m_menuBar && m_menuBar->isVisibleTo(this);
    // Without a tray a close request minimises. Window managers that keep to the window's
    // own functions (GNOME's) minimise only a window that offers it.
    const bool flagsWanted = windowFlags().testFlag(Qt::WindowMinimizeButtonHint) != wanted;
    if (!flagsWanted && barShown == wanted)
        return;
    // A change of flags takes the window down anyway; the new size is given while it is down,
    // never to a mapped window.
    const bool visible = isVisible();
    if (visible)
        hide();
    if (flagsWanted)
        setWindowFlag(Qt::WindowMinimizeButtonHint, wanted);
    if (wanted && !m_menuBar) {
        m_menuBar = new QMenuBar(this);
        m_menuBar->setObjectName(QStringLiteral("menuBar"));
        m_menuBar->addMenu(m_popMenu);
    }
    if (m_menuBar)
        m_menuBar->setVisible(wanted);
    applyOuterSize();
    placeView();
    if (visible)
        show();
}

void frmMain::placeView()
{
    int top = pixelsFromTwips(-90);
    if (m_menuBar && m_menuBar->isVisibleTo(this)) {
        m_menuBar->setGeometry(0, 0, width(), m_menuBar->sizeHint().height());
        m_menuBar->raise();
        top += m_menuBar->height();
    }
    if (m_view)
        m_view->move(pixelsFromTwips(-120), top);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // The console lives as long as the program; closing it only puts it away.
    event->ignore();
    putAway();
}

// Without a tray nothing would bring a hidden console back, so there it only goes down to the
// taskbar.
void frmMain::putAway()
{
    updateMenuBar();
    if (trayPresent())
        hide();
    else
        showMinimized();
}

bool frmMain::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        // Nothing tells a widget when the window manager has framed it; until the frame has
        // been seen once, look for it for a while. Its size does not change after that.
        if (m_frame.isNull()) {
            m_frameDeadline.setRemainingTime(2000);
            m_frameWatch.start();
        }
        if (isShownToOperator())
            emit shownToOperator();
        break;
    case QEvent::Hide:
        m_frameWatch.stop();
        break;
    case QEvent::Resize:
        placeView();
        break;
    case QEvent::WindowTitleChange:
        onTitleChanged();
        break;
    case QEvent::WindowStateChange:
        if (isShownToOperator())
            emit shownToOperator();
        break;
    default:
        break;
    }
    return handled;
}

void frmMain::setVisible(bool visible)
{
    if (visible != isVisible()) {
        if (visible)
            returnToPlace();
        else
            rememberPlace();
    }
    QWidget::setVisible(visible);
}

// The designed sizes are outer sizes, frame included, so the client area is what is left
// inside the frame the window manager draws. The frame is taken once, while the window is
// framed: a window being framed again passes through places and margins that are not its own,
// and a resize then would carry such a place along with it.
void frmMain::applyOuterSize()
{
    const QWindow *window = windowHandle();
    if (window && isVisible() && m_frame.isNull())
        m_frame = window->frameMargins();
    QSize client = m_outerSize.shrunkBy(m_frame).expandedTo(designedClient);
    if (m_menuBar && m_menuBar->isVisibleTo(this))
        client.rheight() += m_menuBar->sizeHint().height();
    if (size() != client || minimumSize() != client || maximumSize() != client)
        setFixedSize(client);
    if (!m_frame.isNull() || !isVisible() || m_frameDeadline.hasExpired())
        m_frameWatch.stop();
}

// Placed once, as designed: the outer frame in the middle of the whole screen. After that the
// window stays where the operator puts it.
void frmMain::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    m_framePlace = QPoint(area.x() + (area.width() - m_outerSize.width()) / 2,
                          area.y() + (area.height() - m_outerSize.height()) / 2);
    returnToPlace();
}

// Asked of the display server, not of Qt, as the window is about to go.
void frmMain::rememberPlace()
{
    if (const std::optional<QPoint> place = WindowPlace::frameTopLeft(this))
        m_framePlace = place;
}

// The frame goes back to its place (north-west gravity: the point is the frame's corner,
// whatever the frame's size), so the window manager maps it there at once; nothing is moved
// or resized once it is mapped. A window manager keeps a withdrawn window where its client
// was, or where its frame was; neither is then the frame's place.
void frmMain::returnToPlace()
{
    if (!m_framePlace)
        return;
    QWindow *window = windowHandle();
    if (!window) {
        move(*m_framePlace);
        return;
    }
    // The widget's show gives the native window the widget's client geometry; the place is
    // given after that, as the native window is shown.
    m_placePending = true;
    window->removeEventFilter(this);
    window->installEventFilter(this);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && m_placePending && watched == windowHandle()) {
        m_placePending = false;
        windowHandle()->setFramePosition(*m_framePlace);
    }
    return QWidget::eventFilter(watched, event);
}

QString frmMain::titleNews(const QString &before, const QString &title)
{
    const bool wasClaim = OperatorStatus::claimsStatus(before);
    if (OperatorStatus::claimsStatus(title)) {
        // "Quorvane珀薇兰 - 设置状态为:在线 - 正常[ - note]": the alert part is told by the alerts,
        // but for the answer to a call, which the page itself does not make a reader hear.
        const QString head =
            StatusTick::titlePrefix.section(QStringLiteral(" - "), 0, 0) + QStringLiteral(" - ");
        QStringList parts = title.mid(head.size()).split(QStringLiteral(" - "));
        if (parts.size() > 1 && parts.at(1) != QStringLiteral("呼叫已接通"))
            parts.removeAt(1);
        const QString claim = parts.join(QStringLiteral("，"));
        if (!wasClaim && before.startsWith(StatusTick::loginTitlePrefix))
            return QStringLiteral("登录成功，") + claim;
        return claim;
    }
    if (wasClaim && title.startsWith(StatusTick::loginTitlePrefix))
        return QStringLiteral("已退出登录：") + title;
    return {};
}

QString frmMain::loginRefusedNews()
{
    return QStringLiteral("登录未成功，请听网页上的提示后重新输入。");
}

// Orca speaks a title change only for the active window, and not even there for the console.
void frmMain::onTitleChanged()
{
    const QString title = windowTitle();
    const QString before = m_titleTold;
    m_titleTold = title;
    const QString news = titleNews(before, title);
    if (news.isEmpty() || news == titleNews(QString(), before))
        return;
    Accessibility::announce(this, QStringLiteral("状态提示："), news);
}

void frmMain::onDownloadComplete()
{
    const QString location = m_web->locationName();
    if (location.startsWith(StatusTick::loginTitlePrefix) &&
        m_lastLocation.startsWith(StatusTick::loginTitlePrefix))
        Accessibility::announce(this, QStringLiteral("登录提示："), loginRefusedNews());
    m_lastLocation = location;
    // Started once, by the first completed page; never stopped.
    if (!m_timer1.isActive())
        m_timer1.start();
}

void frmMain::onRendererCrashed()
{
    if (m_reloadTimer.isActive())
        return;
    onReloadDue();
}

void frmMain::onReloadDue()
{
    const qint64 wait = m_reloadBudget.take(m_clock.elapsed());
    if (wait > 0) {
        // A blank console with the last status in its title would look fine; the operator
        // sees instead that it is waiting, and until when.
        m_reloadTimer.start(static_cast<int>(wait));
        m_web->showPlainPage(LoadRetry::waitingPage(
            QTime::currentTime().addMSecs(int(wait)).toString(QStringLiteral("HH:mm:ss")), wait));
        m_waitingForReload = true;
        return;
    }
    // The waiting page replaced the page that was there: go back to that one.
    if (m_waitingForReload)
        m_web->navigate(m_lastPageShown.isEmpty() ? m_address : m_lastPageShown);
    else
        m_web->reload();
    m_waitingForReload = false;
}

qint64 frmMain::msUntilRetry() const
{
    if (!m_retrying)
        return -1;
    return m_retryTimer.isActive() ? m_retryTimer.remainingTime() : 0;
}

void frmMain::retryLoadNow()
{
    if (m_retrying && m_retryTimer.isActive()) {
        m_retryTimer.stop();
        tryConsolePage();
    }
}

// Whatever failed, the console page's own address is tried again: never a form that was sent,
// which the service should not get twice.
void frmMain::onPageLoadEnded(const QUrl &address, int end)
{
    m_loadDeadline.stop();
    switch (IWebView::LoadEnd(end)) {
    case IWebView::LoadEnd::Loaded:
        m_lastPageShown = address;
        m_retrying = false;
        m_retryTimer.stop();
        m_loadRetry.succeeded();
        break;
    case IWebView::LoadEnd::Unreachable: {
        if (m_address.isEmpty())
            break;
        const qint64 pause = m_loadRetry.failed();
        m_retrying = true;
        m_web->showPlainPage(LoadRetry::waitingPage(
            QTime::currentTime().addMSecs(int(pause)).toString(QStringLiteral("HH:mm:ss")), pause));
        m_retryTimer.start(int(pause));
        // No visitor reaches the operator now, whatever the last status was; the next read of
        // the console page names it again.
        if (OperatorStatus::claimsStatus(windowTitle()))
            setWindowTitle(designedTitle);
        emit waitingToRetry();
        break;
    }
    case IWebView::LoadEnd::OtherFailure:
        // The service answered, just not with the page: trying again would not help. The
        // engine's page says what went wrong.
        m_retrying = false;
        m_retryTimer.stop();
        break;
    }
}

void frmMain::tryConsolePage()
{
    m_web->navigate(m_address);
    m_loadDeadline.start();
}
