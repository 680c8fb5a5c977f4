#pragma once

#include "platform/MediaPlayer.h"

#include <QStringList>

// A player that keeps a log of what it was asked, in order: "url:<address>", "play",
// "stop". Setting an address starts it, as the real one does.
class FakeMediaPlayer final : public IMediaPlayer
{
public:
    void setUrl(const QString &address) override
    {
        m_url = address;
        log.append(QStringLiteral("url:") + address);
        playing = true;
        emit mediaChange();
    }
    QString url() const override { return m_url; }
    void play() override
    {
        log.append(QStringLiteral("play"));
        playing = !m_url.isEmpty();
    }
    void stop() override
    {
        log.append(QStringLiteral("stop"));
        playing = false;
    }
    void setTag(const QString &tag) override { m_tag = tag; }
    QString tag() const override { return m_tag; }

    // The current media reached its end.
    void finishMedia()
    {
        playing = false;
        emit mediaChange();
    }

    QStringList log;
    bool playing = false;

private:
    QString m_url;
    QString m_tag;
};
