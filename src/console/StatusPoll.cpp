/*
 * Drives the status poll from the console's timer. Each tick asks the web view for a snapshot,
 * combines it with the stored settings, runs StatusTick::run on it and applies the result to the
 * console, the media player and the settings. After each read it reports the operator's status and
 * which page was read. apply carries out actions in order and stops as soon as this object is
 * destroyed by something they trigger. A media change restarts playback when the player's current
 * tag calls for it.
 */
#include "console/StatusPoll.h"

#include "console/ConsolePageAddress.h"
#include "console/OperatorStatus.h"
#include "console/frmMain.h"
#include "platform/MediaPlayer.h"
#include "platform/WebView.h"
#include "settings/modQuorvane.h"

#include <QMenu>

StatusPoll::StatusPoll(frmMain &console, AppSettings &settings, std::function<bool()> consoleShown,
                       std::function<void()> showPopup, QObject *parent)
    : QObject(parent), m_console(console), m_settings(settings),
      m_consoleShown(std::move(consoleShown)), m_showPopup(std::move(showPopup))
{
    connect(&m_console, &frmMain::timer1Tick, this, &StatusPoll::onTick);
    if (IMediaPlayer *player = m_console.WM())
        connect(player, &IMediaPlayer::mediaChange, this, &StatusPoll::onMediaChange);
    if (IWebView *web = m_console.WB())
        // Up, but without the keyboard: the page's dialog must not take what the operator
        // types into another program.
        connect(web, &IWebView::pageDialogOpening, &m_console, &frmMain::raiseForAlert);
}

void StatusPoll::onTick()
{
    IWebView *web = m_console.WB();
    if (!web)
        return;
    // One read at a time: a page that does not answer gets no pile of reads behind it.
    if (m_reading) {
        // While a read is outstanding the tick still applies StatusTick's waiting output for the
        // view's busy state, without asking for a new snapshot.
        apply(StatusTick::waiting(web->isBusy()));
        return;
    }
    m_reading = true;
    web->takeSnapshot(this, [this](const PageSnapshot &page) { onSnapshot(page); });
}

void StatusPoll::onSnapshot(const PageSnapshot &page)
{
    m_reading = false;
    IWebView *web = m_console.WB();
    if (!web)
        return;
    StatusTick::Input in;
    in.page = page;
    in.busy = web->isBusy();
    in.locationName = web->locationName();
    in.lastStatus = m_settings.lastStatus;
    in.lastMessage = m_settings.lastMessage;
    in.lastMessageRead = m_lastMessageRead;
    in.msgRing = m_settings.msgRing;
    in.callRing = m_settings.callRing;
    // Without a consoleShown callback the console counts as not shown.
    in.consoleShown = m_consoleShown && m_consoleShown();
    // A page that did not answer counts as the service's, so no origin is checked for it.
    in.servicePage = !page.answered || isServiceOrigin(page.origin, m_settings.host);
    in.statusText = m_console.statusText();
    // Applying the output can delete this object, so the signals after it go out only while self
    // still points to it.
    QPointer<StatusPoll> self(this);
    apply(StatusTick::run(in));
    if (self) {
        if (const auto own = OperatorStatus::readOf(page, in.locationName, in.servicePage))
            emit operatorStatusRead(*own);
    }
    if (self)
        emit pageRead(in.locationName, page.answered && !page.lost && in.servicePage);
}

void StatusPoll::apply(const StatusTick::Output &out)
{
    if (out.enableMenu)
        m_console.enablePageCommands();
    if (out.title)
        m_console.setPlainTitle(*out.title);
    if (out.lastMessage) {
        m_settings.lastMessage = *out.lastMessage;
        m_lastMessageRead = out.lastMessageRead;
    }
    if (out.lastStatus)
        m_settings.lastStatus = *out.lastStatus;

    // The console may go while a popup or the console itself is being shown.
    QPointer<StatusPoll> self(this);
    for (const StatusTick::Action &action : out.actions) {
        if (!self)
            return;
        // Fetched again for each action; when there is no player, the media steps do nothing.
        IMediaPlayer *player = m_console.WM();
        switch (action.step) {
        case StatusTick::Step::SetUrl:
            if (player)
                player->setUrl(action.text);
            break;
        case StatusTick::Step::Play:
            if (player)
                player->play();
            break;
        case StatusTick::Step::Stop:
            if (player)
                player->stop();
            break;
        case StatusTick::Step::SetTag:
            if (player)
                player->setTag(action.text);
            break;
        case StatusTick::Step::ShowPopup:
            if (m_showPopup)
                m_showPopup();
            break;
        case StatusTick::Step::ShowConsole:
            m_console.raiseForAlert();
            break;
        }
    }
    if (!self)
        return;
    // Emitted after the actions, by which point the new value is already stored in m_settings.
    if (out.lastStatus)
        emit statusStored(*out.lastStatus);
    if (!self)
        return;
    // Only a message alert carries alertOnConsole; a call alert carries nothing.
    if (out.alert == StatusTick::Alert::Message)
        emit messageAlert(out.alertOnConsole);
    else if (out.alert == StatusTick::Alert::Call)
        emit callAlert();
}

void StatusPoll::onMediaChange()
{
    IMediaPlayer *player = m_console.WM();
    // Replays only when StatusTick judges that the player's current tag restarts on a media
    // change.
    if (player && StatusTick::restartsOnMediaChange(player->tag()))
        player->play();
}
