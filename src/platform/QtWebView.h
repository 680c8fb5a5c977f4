#pragma once

#include "platform/WebView.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

class QtWebView final : public IWebView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtWebView)

public:
    explicit QtWebView(QObject *parent = nullptr);
    ~QtWebView() override;

    QWidget *widget() override;
    void navigate(const QUrl &address) override;
    void reload() override;
    bool isBusy() const override;
    QString locationName() const override;
    void takeSnapshot(const QObject *context, SnapshotCallback done) override;
    void callFunction(const QString &name) override;

    // The browser itself, for tests that look inside.
    QWebEngineView *view() const { return m_view; }

    // The script that callFunction runs, or an empty text when name is not a plain
    // script identifier (nothing is then run).
    static QString functionCallScript(const QString &name);

private:
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                   int exitCode);

    QPointer<QWebEngineView> m_view;
    bool m_busy = false;
};
