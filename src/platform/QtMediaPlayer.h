#pragma once

#include "platform/MediaPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <memory>

class QtMediaPlayer final : public IMediaPlayer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtMediaPlayer)

public:
    explicit QtMediaPlayer(QObject *parent = nullptr);

    void setUrl(const QString &address) override;
    QString url() const override { return m_url; }
    void play() override;
    void stop() override;
    void setTag(const QString &tag) override { m_tag = tag; }
    QString tag() const override { return m_tag; }

    // The player itself, for tests that look inside; null until the first sound.
    const QMediaPlayer *player() const { return m_player.get(); }

private:
    void createPlayer();
    void startAfresh();
    void onStartDue();
    void load();
    void onMediaStatusChanged(QMediaPlayer::MediaStatus status);

    // Made at the first sound: the sound framework takes its time to start, and the program
    // may run all day without one.
    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
    QTimer m_startTimer;
    QString m_url;
    QString m_file;
    QString m_tag;
    int m_silentEndsLeft = 0;
    // Counts starts and stops, so that work queued before one of them is dropped after it.
    quint64 m_generation = 0;
};
