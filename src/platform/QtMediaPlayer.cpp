#include "platform/QtMediaPlayer.h"

#include <QDir>
#include <QFileInfo>

QtMediaPlayer::QtMediaPlayer(QObject *parent) : IMediaPlayer(parent)
{
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(0);
    connect(&m_startTimer, &QTimer::timeout, this, &QtMediaPlayer::onStartDue);
}

void QtMediaPlayer::createPlayer()
{
    if (m_player)
        return;
    m_output = std::make_unique<QAudioOutput>();
    m_output->setVolume(0.5f);
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setAudioOutput(m_output.get());
    m_player->setLoops(1);
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this,
            &QtMediaPlayer::onMediaStatusChanged);
}

void QtMediaPlayer::setUrl(const QString &address)
{
    m_url = address;
    m_file = address.isEmpty() ? QString() : QDir::current().absoluteFilePath(address);
    startAfresh();
    emit mediaChange();
}

// The sound starts at once, before whatever else the same tick shows (the popup), taking an
// address set just before with it.
void QtMediaPlayer::play()
{
    createPlayer();
    ++m_generation;
    m_startTimer.stop();
    onStartDue();
}

void QtMediaPlayer::stop()
{
    ++m_generation;
    m_startTimer.stop();
    if (m_player)
        m_player->stop();
}

// Playing ended media again with play() alone was silent about half of the time, while a
// source set afresh was heard every time; so every start sets the source again. An address
// set alone starts once control returns, so that a play right after it makes one load.
void QtMediaPlayer::startAfresh()
{
    createPlayer();
    ++m_generation;
    m_player->stop();
    m_startTimer.start();
}

void QtMediaPlayer::onStartDue()
{
    m_silentEndsLeft = 2;
    load();
}

void QtMediaPlayer::load()
{
    m_player->setSource(QUrl());
    if (m_file.isEmpty() || !QFileInfo(m_file).isFile())
        return;
    m_player->setSource(QUrl::fromLocalFile(m_file));
    m_player->play();
}

void QtMediaPlayer::onMediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia)
        return;
    // Under load the backend now and then reports the end at once, with nothing played;
    // that sound was never heard, so it is loaded again instead of counting as its end.
    const quint64 generation = m_generation;
    if (m_player->position() == 0 && m_player->duration() > 0 && m_silentEndsLeft > 0) {
        --m_silentEndsLeft;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation)
                    load();
            },
            Qt::QueuedConnection);
        return;
    }
    // Queued: whoever answers by starting the sound again must not do so from inside the
    // player's own notification. A stop in between means the sound was silenced after its
    // end: the end is no longer news, and answering it would start the sound again.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_generation)
                emit mediaChange();
        },
        Qt::QueuedConnection);
}
