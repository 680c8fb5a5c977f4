#pragma once

#include <QObject>
#include <QString>

// The one player of alert sounds and previews. It is never seen and shows no dialogs: a
// missing or unplayable file simply stays silent.
class IMediaPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IMediaPlayer() override = default;

    // A file path, relative to the working folder. Setting it makes it the current media
    // and starts it.
    virtual void setUrl(const QString &address) = 0;
    virtual QString url() const = 0;
    // Starts the current media again from its beginning, also after it ended or stopped.
    virtual void play() = 0;
    virtual void stop() = 0;

    // A text the host keeps with the player; the player itself never reads it.
    virtual void setTag(const QString &tag) = 0;
    virtual QString tag() const = 0;

signals:
    // A new source was set, or the current media reached its end.
    void mediaChange();
};
