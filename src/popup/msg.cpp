#include "popup/msg.h"

#include "popup/PopupText.h"

#include "page/PageText.h"
#include "platform/Accessibility.h"
#include "platform/ScreenUnits.h"
#include "platform/TaskbarHint.h"
#include "settings/modQuorvane.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {

using ScreenUnits::pixelsFromTwips;
using ScreenUnits::twipsPerPixel;

constexpr int widthPx = 200;
constexpr int heightPx = 120;
constexpr int headerHeightPx = 25;
// Where setTop shows the popup: above the top edge of the screen.
constexpr QPoint shownAtPx(-100, -200);
constexpr int slideTickMs = 15;

// However long a message is, the label never holds more than this many characters: far more
// than its box can show, few enough that wrapping them on every paint stays cheap.
constexpr qsizetype maxLabelChars = 4096;

const QColor frameColor(150, 215, 150);
const QColor headerColor(40, 185, 60);
const QColor bodyColor(236, 250, 230);
const QColor headingColor(255, 255, 255);
const QColor textColor(0, 0, 0);

QString boundedText(const QString &text)
{
    if (text.size() <= maxLabelChars)
        return text;
    qsizetype length = maxLabelChars;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

QScreen *primaryScreen()
{
    return QGuiApplication::primaryScreen();
}

QSize screenTwips()
{
    const QScreen *screen = primaryScreen();
    return screen ? screen->geometry().size() * twipsPerPixel : QSize();
}

QPoint screenOrigin()
{
    const QScreen *screen = primaryScreen();
    return screen ? screen->geometry().topLeft() : QPoint();
}

void drawBackground(QPainter &painter, const QFont &font)
{
    const QRect whole(0, 0, widthPx, heightPx);
    painter.fillRect(whole, frameColor);
    painter.fillRect(whole.adjusted(1, 1, -1, -1), bodyColor);
    const QRect header(1, 1, widthPx - 2, headerHeightPx - 1);
    painter.fillRect(header, headerColor);

    QFont heading = font;
    heading.setBold(true);
    painter.setFont(heading);
    painter.setPen(headingColor);
    painter.drawText(header.adjusted(7, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, msg::heading());
}

} // namespace

msg::msg(const AppSettings &settings, std::function<void()> showConsole, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      m_settings(settings), m_showConsole(std::move(showConsole)), m_timer1(this), m_timer2(this),
      m_timer3(this)
{
    setWindowTitle(QStringLiteral("Quorvane"));
    // A popup must not take the keyboard from whatever the operator is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(widthPx, heightPx);
    // Readers speak a notification as it comes up: its heading, then the text.
    Accessibility::describeAs(this, QAccessible::Notification, heading());

    m_info = new PopupText(this);
    m_info->setObjectName(QStringLiteral("info"));
    m_info->setGeometry(pixelsFromTwips(240), pixelsFromTwips(480), pixelsFromTwips(2520),
                        pixelsFromTwips(1110));
    m_info->setFixedSize(m_info->size());
    QPalette palette = m_info->palette();
    palette.setColor(QPalette::WindowText, textColor);
    m_info->setPalette(palette);
    m_info->installEventFilter(this);

    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    m_timer3.setObjectName(QStringLiteral("Timer3"));
    m_timer1.setInterval(slideTickMs);
    m_timer2.setInterval(slideTickMs);
    m_timer3.setSingleShot(true);
    for (QTimer *timer : {&m_timer1, &m_timer2, &m_timer3})
        timer->setTimerType(Qt::PreciseTimer);

    connect(&m_timer1, &QTimer::timeout, this, &msg::onTimer1Tick);
    connect(&m_timer2, &QTimer::timeout, this, &msg::onTimer2Tick);
    connect(&m_timer3, &QTimer::timeout, this, &msg::onTimer3Tick);
}

QString msg::heading()
{
    return QStringLiteral("信息提示：");
}

void msg::showPopup()
{
    if (!m_loaded) {
        load();
        return;
    }
    // The text of an earlier alert would tell the operator something no longer true.
    setText(boundedText(PageText::shown(m_settings.lastMessage)));
    if (m_slide.phase() == PopupSlide::Phase::SlidingOut)
        m_showAgain = true;
}

QString msg::wayToConsole()
{
    return QStringLiteral("再次启动本程序可打开对话窗口接听。");
}

void msg::setText(const QString &text)
{
    m_info->setText(text);
    tellWayToConsole();
}

// A reader takes a label's name for its text; only a held call carries the way.
void msg::tellWayToConsole()
{
    const QString name = m_held ? m_info->text() + QLatin1Char(' ') + wayToConsole() : QString();
    if (m_info->accessibleName() != name)
        m_info->setAccessibleName(name);
}

void msg::setHeld(bool held)
{
    const bool letGo = m_held && !held;
    m_held = held;
    tellWayToConsole();
    if (letGo && m_loaded && m_dwellOver)
        startSlideOut();
}

QString msg::shownText() const
{
    return m_info->text();
}

void msg::load()
{
    m_loaded = true;
    m_dwellOver = false;
    setText(boundedText(PageText::shown(m_settings.lastMessage)));
    m_timer3.setInterval(PopupSlide::dwellMilliseconds(m_settings.msgTime));
    setTop();
    m_slide.load(shownAtPx * twipsPerPixel, widthPx * twipsPerPixel);
    m_timer1.start();
    if (m_timer3.interval() > 0)
        m_timer3.start();
}

void msg::unload()
{
    m_timer1.stop();
    m_timer2.stop();
    m_timer3.stop();
    hide();
    m_loaded = false;
    if (m_showAgain) {
        m_showAgain = false;
        load();
    }
}

void msg::setTop()
{
    setFixedSize(widthPx, heightPx);
    move(screenOrigin() + shownAtPx);
    show();
    raise();
}

void msg::onTimer1Tick()
{
    const bool ended = m_slide.slideInTick(screenTwips());
    place();
    if (ended) {
        m_timer1.stop();
        // The dwell counts from here, so the popup rests for the whole of it.
        if (m_timer3.interval() > 0) {
            m_dwellOver = false;
            m_timer3.start();
        }
    }
}

void msg::onTimer2Tick()
{
    if (m_slide.slideOutTick(screenTwips())) {
        unload();
        return;
    }
    place();
}

void msg::onTimer3Tick()
{
    m_dwellOver = true;
    if (!m_held)
        startSlideOut();
}

void msg::onClicked()
{
    if (!m_loaded)
        return;
    if (m_showConsole)
        m_showConsole();
    startSlideOut();
}

void msg::startSlideOut()
{
    // Turning a slide-in around at once keeps the two slides from pulling against each other;
    // a popup already sliding out goes on as it was.
    if (!m_slide.turnOut())
        return;
    m_timer1.stop();
    m_timer3.stop();
    m_timer2.start();
}

void msg::place()
{
    const QPoint twips = m_slide.topLeft();
    move(screenOrigin() + QPoint(pixelsFromTwips(twips.x()), pixelsFromTwips(twips.y())));
}

void msg::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawBackground(painter, font());
}

void msg::showEvent(QShowEvent *event)
{
    TaskbarHint::keepOffTaskbar(this);
    QWidget::showEvent(event);
}

void msg::closeEvent(QCloseEvent *event)
{
    // Asked to close by the desktop, the popup leaves the way it always does, so that it is
    // ready for the next message and its step count stays in order.
    event->ignore();
    startSlideOut();
}

void msg::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        onClicked();
}

bool msg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_info)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        if (event->type() == QEvent::MouseButtonPress) {
            m_infoPressed = true;
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            m_infoPressed = false;
            onClicked();
        } else if (m_infoPressed) {
            m_infoPressed = false;
            if (m_info->rect().contains(mouse->position().toPoint()))
                onClicked();
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}
