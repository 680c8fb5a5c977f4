#pragma once

#include "platform/PageSnapshot.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// The embedded browser that shows the service's console page. Everything the program asks
// of the page goes through here; page script answers later, never inside the call.
class IWebView : public QObject
{
    Q_OBJECT

public:
    using SnapshotCallback = std::function<void(const PageSnapshot &)>;

    using QObject::QObject;
    ~IWebView() override = default;

    // The widget to place in a window; the window may take it as its child.
    virtual QWidget *widget() = 0;

    // Starts loading a full address (scheme included) and returns at once.
    virtual void navigate(const QUrl &address) = 0;
    virtual void reload() = 0;
    // True while a navigation or download is under way.
    virtual bool isBusy() const = 0;
    // The title of the page shown.
    virtual QString locationName() const = 0;

    // Reads s, m and i in one go. done runs later on this thread, with answered false when
    // no page could answer (also while the view is being destroyed), and not at all when
    // context is gone by then.
    virtual void takeSnapshot(const QObject *context, SnapshotCallback done) = 0;
    // Calls window[name]() when the page has a function of that name; otherwise nothing
    // happens. The result is not used.
    virtual void callFunction(const QString &name) = 0;

signals:
    // Every finished, stopped or failed load, the first one included.
    void downloadComplete();
    // The page's renderer died abnormally; the page is blank until it is loaded again.
    void rendererCrashed();
};
