#include "platform/QtWebView.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QWebEngineScript>
#include <QWebEngineView>

QtWebView::QtWebView(QObject *parent) : IWebView(parent), m_view(new QWebEngineView)
{
    // Set on the view itself, so it holds for every page the view ever shows.
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_view, &QWebEngineView::loadStarted, this, &QtWebView::onLoadStarted);
    connect(m_view, &QWebEngineView::loadFinished, this, &QtWebView::onLoadFinished);
    connect(m_view, &QWebEngineView::renderProcessTerminated, this,
            &QtWebView::onRenderProcessTerminated);
}

QtWebView::~QtWebView()
{
    // The window hosting the view may have taken and deleted it already.
    delete m_view.data();
}

QWidget *QtWebView::widget()
{
    return m_view;
}

void QtWebView::navigate(const QUrl &address)
{
    if (!m_view)
        return;
    m_busy = true;
    m_view->setUrl(address);
}

void QtWebView::reload()
{
    if (!m_view)
        return;
    m_busy = true;
    m_view->reload();
}

bool QtWebView::isBusy() const
{
    return m_busy;
}

QString QtWebView::locationName() const
{
    return m_view ? m_view->title() : QString();
}

void QtWebView::takeSnapshot(const QObject *context, SnapshotCallback done)
{
    if (!m_view || !done)
        return;
    QPointer<const QObject> guard(context);
    const bool guarded = context != nullptr;
    m_view->page()->runJavaScript(PageSnapshot::script(), QWebEngineScript::MainWorld,
                                  [guard, guarded, done = std::move(done)](const QVariant &result) {
                                      if (guarded && !guard)
                                          return;
                                      done(PageSnapshot::fromScriptResult(result));
                                  });
}

QString QtWebView::functionCallScript(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    if (!identifier.match(name).hasMatch())
        return {};
    // The name goes in as a string literal, never as code.
    const QString literal = QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{name}).toJson(QJsonDocument::Compact));
    return QStringLiteral("(function (n) { try { var f = window[n[0]];"
                          " if (typeof f === 'function') f.call(window); } catch (e) {} })(") +
           literal + QStringLiteral(");");
}

void QtWebView::callFunction(const QString &name)
{
    const QString script = functionCallScript(name);
    if (!m_view || script.isEmpty())
        return;
    m_view->page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

void QtWebView::onLoadStarted()
{
    m_busy = true;
}

void QtWebView::onLoadFinished(bool)
{
    m_busy = false;
    emit downloadComplete();
}

void QtWebView::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                          int)
{
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    m_busy = false;
    emit rendererCrashed();
}
