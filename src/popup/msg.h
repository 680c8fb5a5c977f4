#pragma once

#include "popup/PopupSlide.h"

#include <QTimer>
#include <QWidget>

#include <functional>

struct AppSettings;
class QLabel;

// The notification popup: a borderless, stay-on-top window off the taskbar that slides up into
// the bottom right corner of the primary screen with the last message text, rests for msgTime
// seconds (or until it is clicked when msgTime is 0 or less) and slides down out of the screen
// again, where it hides until it is shown once more. A click on the text, or a double click
// anywhere on it, shows the console and starts the slide-out.
class msg final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(msg)

public:
    msg(const AppSettings &settings, std::function<void()> showConsole, QWidget *parent = nullptr);

    // Loads the popup from the settings and starts its slide-in. A popup still on screen
    // takes the newest text at once and keeps its course; one already sliding out comes up
    // again with it once it has left.
    void showPopup();
    bool isLoaded() const { return m_loaded; }
    // While held (a call rings), the popup stays at rest when its time is up; let go, it
    // leaves then if its time is already up.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    QString shownText() const;

    // Makes the popup stay on top at its final size and shows it just above the screen.
    void setTop();

    int slideStep() const { return m_slide.slideStep(); }

    // The heading drawn in the header band, which readers also say first.
    static QString heading();
    // What a reader hears after a call's text: the keyboard's way to the console, which the
    // popup cannot give (it takes no focus).
    static QString wayToConsole();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void unload();
    void onTimer1Tick();
    void onTimer2Tick();
    void onTimer3Tick();
    void onClicked();
    void startSlideOut();
    void place();
    void setText(const QString &text);
    void tellWayToConsole();

    const AppSettings &m_settings;
    std::function<void()> m_showConsole;
    PopupSlide m_slide;
    QLabel *m_info;
    QTimer m_timer1;
    QTimer m_timer2;
    QTimer m_timer3;
    bool m_loaded = false;
    bool m_infoPressed = false;
    bool m_held = false;
    bool m_dwellOver = false;
    bool m_showAgain = false;
};
