#pragma once

#include "platform/WebView.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

// A web view that records what it is asked and answers snapshots when the test says so.
class FakeWebView final : public IWebView
{
public:
    FakeWebView() : m_widget(new QWidget) {}
    ~FakeWebView() override { delete m_widget.data(); }

    QWidget *widget() override { return m_widget; }
    void navigate(const QUrl &address) override
    {
        navigated.append(address);
        busy = true;
    }
    void reload() override
    {
        ++reloads;
        busy = true;
    }
    void showPlainPage(const QString &html) override
    {
        plainPages.append(html);
        busy = true;
    }
    bool isBusy() const override { return busy; }
    QString locationName() const override { return title; }
    void takeSnapshot(const QObject *context, SnapshotCallback done) override
    {
        pending.append({QPointer<const QObject>(context), context != nullptr, std::move(done)});
    }
    void callFunction(const QString &name) override { called.append(name); }
    void keepToSite(std::function<bool(const QUrl &)> rule) override { ownSite = std::move(rule); }

    // The page finished loading (or failed, or was stopped).
    void finishLoad()
    {
        busy = false;
        emit downloadComplete();
    }
    // A load of an outside page ended as `end`, as the engine reports it after the load.
    void endLoad(const QUrl &address, LoadEnd end)
    {
        busy = false;
        emit downloadComplete();
        emit pageLoadEnded(address, end);
    }
    void crashRenderer()
    {
        busy = false;
        emit rendererCrashed();
    }
    // The page is about to show a dialog of its own.
    void openPageDialog() { emit pageDialogOpening(); }
    // A read went unanswered too long; the renderer was ended.
    void hangPage()
    {
        busy = false;
        emit pageHung();
    }
    // The renderer held too much memory and was ended.
    void outgrowMemory()
    {
        busy = false;
        emit pageOutgrewMemory();
    }
    int pendingSnapshots() const { return int(pending.size()); }
    // Answers every snapshot asked for so far with `snapshot`.
    void answerSnapshots()
    {
        const auto requests = std::move(pending);
        pending.clear();
        for (const auto &r : requests) {
            if (!r.guarded || r.context)
                r.done(snapshot);
        }
    }

    QList<QUrl> navigated;
    QStringList called;
    QStringList plainPages;
    int reloads = 0;
    bool busy = false;
    QString title;
    PageSnapshot snapshot;
    std::function<bool(const QUrl &)> ownSite;

private:
    struct Request
    {
        QPointer<const QObject> context;
        bool guarded;
        SnapshotCallback done;
    };
    QList<Request> pending;
    QPointer<QWidget> m_widget;
};
