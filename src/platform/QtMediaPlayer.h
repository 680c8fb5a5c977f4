#pragma once

#include "platform/MediaPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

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

    // The player itself, for tests that look inside.
    const QMediaPlayer &player() const { return m_player; }

private:
    void startAfresh();
    void onStartDue();
    void load();
    void onMediaStatusChanged(QMediaPlayer::MediaStatus status);

    QMediaPlayer m_player;
    QAudioOutput m_output;
    QTimer m_startTimer;
    QString m_url;
    QString m_file;
    QString m_tag;
    int m_silentEndsLeft = 0;
    // Counts starts and stops, so that work queued before one of them is dropped after it.
    quint64 m_generation = 0;
};
