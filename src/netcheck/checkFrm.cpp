#include "netcheck/checkFrm.h"

#include "platform/Accessibility.h"
#include "platform/ScreenUnits.h"
#include "platform/TaskbarHint.h"
#include "platform/WebEngineSetup.h"
#include "platform/WindowFront.h"
#include "settings/modQuorvane.h"

#include <QCloseEvent>
#include <QColor>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QNetworkProxy>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr double fullBarTwips = 5385.0;
constexpr double failuresForFullBar = 20.0;
constexpr double successTwips = 4000.0;
constexpr double handedOverTwips = 5500.0;

using ScreenUnits::pixelRectFromTwips;
using ScreenUnits::pixelsFromTwips;

QString attemptText(int attempt)
{
    return QStringLiteral("珀薇兰正在第 ") + QString::number(attempt) +
           QStringLiteral(" 次检测网络,请稍候...");
}

} // namespace

checkFrm::checkFrm(ISocketLibrary &sockets, IResolver &resolver, IEcho &echo, IMessageBoxes &boxes,
                   IProcessControl &process, HandOver handOver, const AppSettings &settings,
                   QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_handOver(std::move(handOver)), m_settings(settings),
      m_probe(sockets, resolver, echo, boxes, process, settings, this), m_timer1(this)
{
    setWindowTitle(QStringLiteral("检测网络是否连通"));
    setWindowIcon(QIcon(QStringLiteral(":/images/quorvane.png")));
    setFixedSize(pixelsFromTwips(5805), pixelsFromTwips(2805));
    // A reader says "dialog" and the title, not an unnamed panel.
    Accessibility::describeAs(this, QAccessible::Dialog, QString());

    auto *image1 = new QLabel(this);
    image1->setObjectName(QStringLiteral("Image1"));
    image1->setGeometry(pixelRectFromTwips(60, 60, 5700, 525));
    image1->setPixmap(QPixmap(QStringLiteral(":/images/banner.png")));
    image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image1->setAccessibleName(QStringLiteral("Quorvane"));

    auto *picture1 = new QWidget(this);
    picture1->setObjectName(QStringLiteral("Picture1"));
    picture1->setGeometry(pixelRectFromTwips(60, 600, 5700, 1575));
    picture1->setBackgroundRole(QPalette::Base);
    picture1->setAutoFillBackground(true);

    m_infoStatus = new QLabel(picture1);
    m_infoStatus->setObjectName(QStringLiteral("infoStatus"));
    m_infoStatus->setGeometry(pixelRectFromTwips(210, 240, 2010, 240));
    m_infoStatus->setTextFormat(Qt::PlainText);
    m_infoStatus->setWordWrap(false);
    // On the panel's window colour a child would otherwise draw in the text role's colour.
    m_infoStatus->setForegroundRole(QPalette::WindowText);

    auto *shape1 = new QFrame(picture1);
    shape1->setObjectName(QStringLiteral("Shape1"));
    shape1->setGeometry(pixelRectFromTwips(150, 690, 5415, 345));
    shape1->setFrameStyle(QFrame::Box | QFrame::Plain);
    shape1->setLineWidth(1);
    shape1->setForegroundRole(QPalette::WindowText);
    QPalette shapePalette = shape1->palette();
    shapePalette.setColor(QPalette::WindowText, QColor(128, 128, 128));
    shape1->setPalette(shapePalette);

    auto *picture2 = new QLabel(picture1);
    picture2->setObjectName(QStringLiteral("Picture2"));
    picture2->setGeometry(pixelRectFromTwips(180, 720, 5355, 285));
    picture2->setPixmap(QPixmap(QStringLiteral(":/images/progress.png")));
    picture2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture2->setAccessibleName(QStringLiteral("检测进度"));

    m_statusBar = new QWidget(picture2);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setGeometry(pixelRectFromTwips(0, 0, 6105, 315));
    m_statusBar->setBackgroundRole(QPalette::Base);
    m_statusBar->setAutoFillBackground(true);

    m_cmdQuit = new QPushButton(QStringLiteral("退出(&Q)"), this);
    m_cmdQuit->setObjectName(QStringLiteral("cmdQuit"));
    // Offered after a time-out only: the operator may have fixed the network, the proxy or
    // its login meanwhile. No network event tells of that, so the operator says when.
    m_cmdRetry = new QPushButton(QStringLiteral("重试(&R)"), this);
    m_cmdRetry->setObjectName(QStringLiteral("cmdRetry"));
    placeButtons(false);

    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setInterval(100);

    connect(m_cmdQuit, &QPushButton::clicked, this, &checkFrm::onCmdQuitClicked);
    connect(m_cmdRetry, &QPushButton::clicked, this, &checkFrm::onCmdRetryClicked);
    connect(&m_probe, &ReachabilityProbe::routeChosen, this, &checkFrm::onRouteChosen);
    connect(&m_timer1, &QTimer::timeout, this, &checkFrm::onTimer1Tick);
    connect(&m_probe, &ReachabilityProbe::finished, this, &checkFrm::onCheckStatusFinished);

    setInfoStatus(QStringLiteral("珀薇兰正在检测网络,请稍候..."));
    if (m_handOver.addTrayIcon)
        m_handOver.addTrayIcon(windowIcon());
    centreOnScreen();
    m_timer1.start();
}

bool checkFrm::checkStatus()
{
    return m_probe.start();
}

void checkFrm::showWindow()
{
    WindowFront::forOperator(this);
}

void checkFrm::showEvent(QShowEvent *event)
{
    TaskbarHint::keepOffTaskbar(this);
    QWidget::showEvent(event);
    if (!m_shownBefore) {
        m_shownBefore = true;
        // The frame's size is known only once the window manager has framed the window.
        m_centreWhenFramed = true;
    }
}

void checkFrm::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    m_painted = true;
    if (!m_routeKnown && !m_probe.needsSearch()) {
        WebEngineSetup::followProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        m_routeKnown = true;
    }
    prepareConsoleOnce();
}

void checkFrm::prepareConsoleOnce()
{
    // After this first picture has gone to the screen: the set-up holds the window up a while.
    // And once the way to the service is known: the engine takes its proxy as it starts.
    if (m_consolePrepared || !m_painted || !m_routeKnown || !m_handOver.prepareConsole)
        return;
    m_consolePrepared = true;
    QMetaObject::invokeMethod(
        this, [this] { m_handOver.prepareConsole(); }, Qt::QueuedConnection);
}

void checkFrm::onRouteChosen(const ServiceProxy &route)
{
    WebEngineSetup::followProxy(route.toNetworkProxy());
    m_routeKnown = true;
    prepareConsoleOnce();
}

void checkFrm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (m_centreWhenFramed && frameGeometry().size() != size()) {
        m_centreWhenFramed = false;
        centreOnScreen();
    }
}

void checkFrm::closeEvent(QCloseEvent *event)
{
    if (m_handOver.removeTrayIconAndEnd)
        m_handOver.removeTrayIconAndEnd();
    event->ignore();
}

void checkFrm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The window offers no minimise, yet some window managers minimise it all the same.
    // Without a taskbar entry it could not be found again, so it comes straight back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible()) {
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && isVisible())
                showWindow();
        });
    }
}

void checkFrm::onTimer1Tick()
{
    // A check still running delays the next attempt; ticks never queue up.
    if (m_probe.isRunning())
        return;
    setInfoStatusColor(Qt::black);
    setInfoStatus(attemptText(m_checkCount + 1));
    checkStatus();
}

void checkFrm::onCheckStatusFinished(const QVariant &result)
{
    if (result.typeId() == QMetaType::Int && result.toInt() == 0) {
        setStatusBarLeft(successTwips);
        m_timer1.stop();
        setInfoStatus(QStringLiteral("网络连接正常,正在加载程序..."));
        loadConsole();
        return;
    }

    setInfoStatus(m_infoStatus->text() + result.toString());
    ++m_checkCount;
    if (m_checkCount > m_settings.intCheckCount) {
        m_timer1.stop();
        setInfoStatusColor(QColor(255, 0, 0));
        setStatusBarLeft(fullBarTwips);
        setInfoStatus(QStringLiteral("连接超时,请查看网络是否连接..."));
        // The line changes without the keyboard there: a reader would not hear it.
        Accessibility::announce(this, QString(), m_infoStatus->text());
        placeButtons(true);
        m_cmdRetry->setFocus();
        return;
    }
    setStatusBarLeft(m_checkCount * fullBarTwips / failuresForFullBar);
}

void checkFrm::onCmdQuitClicked()
{
    if (m_handOver.removeTrayIconAndEnd)
        m_handOver.removeTrayIconAndEnd();
}

void checkFrm::onCmdRetryClicked()
{
    if (m_timer1.isActive() || m_probe.isRunning())
        return;
    m_cmdQuit->setFocus();
    placeButtons(false);
    m_checkCount = 0;
    m_probe.newRound();
    setInfoStatusColor(Qt::black);
    setStatusBarLeft(0);
    setInfoStatus(QStringLiteral("珀薇兰正在检测网络,请稍候..."));
    m_timer1.start();
}

void checkFrm::placeButtons(bool withRetry)
{
    // 退出 keeps its place, where the operator (and what clicks for them) finds it; 重试
    // comes up to its left.
    m_cmdQuit->setGeometry(pixelRectFromTwips(2160, 2310, 1515, 405));
    if (withRetry)
        m_cmdRetry->setGeometry(pixelRectFromTwips(480, 2310, 1515, 405));
    m_cmdRetry->setVisible(withRetry);
}

void checkFrm::loadConsole()
{
    if (m_handOver.loadConsole)
        m_handOver.loadConsole();
    setStatusBarLeft(handedOverTwips);
    hide();
    if (m_handOver.showConsole)
        m_handOver.showConsole();
}

void checkFrm::setStatusBarLeft(double twips)
{
    m_statusBarLeft = twips;
    m_statusBar->move(pixelsFromTwips(twips), 0);
}

void checkFrm::setInfoStatus(const QString &text)
{
    m_infoStatus->setText(text);
    // One line, as wide as its text; the panel cuts off what does not fit.
    m_infoStatus->adjustSize();
}

void checkFrm::setInfoStatusColor(const QColor &color)
{
    QPalette palette = m_infoStatus->palette();
    palette.setColor(QPalette::WindowText, color);
    m_infoStatus->setPalette(palette);
}

void checkFrm::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame = frameGeometry();
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - frame.width()) / 2,
         area.y() + (area.height() - frame.height()) / 2);
}
