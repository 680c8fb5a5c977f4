#pragma once

#include "console/LoadRetry.h"
#include "console/ReadPhase.h"
#include "console/ReloadBudget.h"
#include "settings/modQuorvane.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class IMediaPlayer;
class IWebView;
class QAction;
class QMenu;
class QMenuBar;

// The console window: shows the service's console page and is the program's only bridge to
// it. It also carries the alert-sound player, the one-second status timer and the
// management menu. It is loaded once and never closes: a close request hides it, or, on a
// desktop without a tray, minimises it, so that the menu stays within reach.
class frmMain final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(frmMain)

public:
    // The view and the player stay the caller's; the view's widget becomes this window's
    // child. settings is read when the window loads.
    frmMain(IWebView *web, IMediaPlayer *player, const AppSettings &settings,
            QWidget *parent = nullptr);
    ~frmMain() override;

    // Sizes the window, starts loading the console page and fills statusText. Returns at
    // once; nothing waits for the page.
    void load();

    IWebView *WB() const { return m_web; }
    IMediaPlayer *WM() const { return m_player; }
    QTimer *Timer1() { return &m_timer1; }
    QMenu *popMenu() const { return m_popMenu; }
    // Display names of the page status codes 0 to 3; empty until the window loads.
    const QStringList &statusText() const { return m_statusText; }

    QAction *upQuorvane() const { return m_upQuorvane; }
    QAction *downQuorvane() const { return m_downQuorvane; }
    QAction *changeQuorvane() const { return m_changeQuorvane; }
    QAction *showQuorvane() const { return m_showQuorvane; }
    QAction *hideQuorvane() const { return m_hideQuorvane; }
    QAction *setQuorvane() const { return m_setQuorvane; }
    QAction *aboutQuorvane() const { return m_aboutQuorvane; }
    QAction *exitQuorvane() const { return m_exitQuorvane; }
    // 上线, 下线 and 注销 call the page: the status poll enables them once the view is idle.
    // The other entries work from the start.
    void enablePageCommands();
    bool pageCommandsEnabled() const;

    // Brings the console up as an ordinary window, in front and with the keyboard focus, from
    // hidden or minimised alike: the operator asked for it.
    void showConsole();
    // A message came while the console is on screen: it comes above the other windows and
    // asks for attention, but the operator's typing stays in the window they are typing in.
    void raiseForAlert();
    // Sets the title exactly as given; Qt would otherwise take "[*]" in it for its
    // modified-document marker.
    void setPlainTitle(const QString &title);
    // A line of the program's own after the title the poll gives, while set: the operator held
    // offline while away.
    void setTitleNote(const QString &note);
    // The menu bar that carries popMenu while the desktop has no tray; null until needed.
    QMenuBar *menuBar() const { return m_menuBar; }
    // What a reader is told when the title changes to `title` after `before`: the status the
    // title claims (with the program's own note, and a call connected), a login that went
    // through, the session's end; empty when nothing is told.
    static QString titleNews(const QString &before, const QString &title);
    // A login page came after a login page: the service refused the login.
    static QString loginRefusedNews();
    // Visible and not minimised, as the window manager has it: whether the operator can see
    // the console at all.
    bool isShownToOperator() const;
    // How to tell whether the desktop has a tray to bring the console back from. Without one,
    // a close request minimises the console instead of hiding it, and the console carries
    // popMenu as its menu bar, so that the operator can reach every entry. Until set, there
    // is a tray. Asked again whenever the console is shown or closed.
    void setTrayPresent(std::function<bool()> trayPresent);

    // While the console page could not be had: the time left until the next try (0 while a
    // try is under way), or -1 when the console is not waiting for the service.
    qint64 msUntilRetry() const;
    // The network came back or the machine woke up: a try that is waiting is made at once.
    // A page that loaded is left alone.
    void retryLoadNow();
    // Remembers the frame's place as the window goes away and gives it back as it comes.
    void setVisible(bool visible) override;

signals:
    // Each second once the first page has loaded.
    void timer1Tick();
    void settingsRequested();
    void aboutRequested();
    void exitRequested();
    // The console has just become visible to the operator (shown, or brought back from
    // minimised).
    void shownToOperator();
    // The service could not be reached and the console now waits to try again; its title no
    // longer claims a status.
    void waitingToRetry();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *addEntry(const char *name, const QString &caption);
    void applyOuterSize();
    bool trayPresent() const;
    void updateMenuBar();
    void putAway();
    void placeView();
    void centreOnScreen();
    void rememberPlace();
    void returnToPlace();
    void onDownloadComplete();
    void onRendererCrashed();
    void onReloadDue();
    void onPageLoadEnded(const QUrl &address, int end);
    void tryConsolePage();
    void onTitleChanged();

    IWebView *m_web;
    QPointer<QWidget> m_view;
    IMediaPlayer *m_player;
    const AppSettings &m_settings;
    QTimer m_timer1;
    ReadPhase m_readPhase;
    QMenu *m_popMenu;
    QMenuBar *m_menuBar = nullptr;
    QStringList m_statusText;
    QString m_titleGiven;
    QString m_titleNote;
    QAction *m_upQuorvane;
    QAction *m_downQuorvane;
    QAction *m_changeQuorvane;
    QAction *m_showQuorvane;
    QAction *m_hideQuorvane;
    QAction *m_setQuorvane;
    QAction *m_aboutQuorvane;
    QAction *m_exitQuorvane;

    std::function<bool()> m_trayPresent;
    // The window's size as a person sees it, frame included.
    QSize m_outerSize;
    // The window manager's frame, once seen; the client area is sized by it from then on.
    QMargins m_frame;
    QTimer m_frameWatch;
    QDeadlineTimer m_frameDeadline;
    // Where the frame's top left was when the window last went away.
    std::optional<QPoint> m_framePlace;
    bool m_placePending = false;

    ReloadBudget m_reloadBudget;
    // A reload waits for the budget on the waiting page; the page to come back to.
    bool m_waitingForReload = false;
    QUrl m_lastPageShown;
    QElapsedTimer m_clock;
    QTimer m_reloadTimer;

    // What readers were last told of the title, and the last page's title.
    QString m_titleTold;
    QString m_lastLocation;

    QUrl m_address;
    LoadRetry m_loadRetry;
    bool m_retrying = false;
    QTimer m_retryTimer;
    // A try of the console page that has not ended by then counts as unreachable.
    QTimer m_loadDeadline;
};
