#pragma once

#include <QByteArray>

class QNetworkProxy;

// The engine is set up once, before the QApplication exists: the console page must keep its
// timers running while the console is hidden, which is most of the time (Chromium slows
// hidden pages down unless told otherwise at start), and one small page needs little of it.
class WebEngineSetup final
{
public:
    // Adds the switches to QTWEBENGINE_CHROMIUM_FLAGS, quiets the engine's start-up report,
    // picks Qt Quick's software renderer unless QT_QUICK_BACKEND says otherwise, and with it
    // no OpenGL on xcb unless QT_XCB_GL_INTEGRATION says otherwise.
    // Call before the QApplication exists.
    static void prepare();
    // Chromium builds the page's accessibility tree, and keeps it up to date at every change of
    // the page, only when QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY is set; on Linux Qt leaves it
    // unset for that cost. Set here when a screen reader or other assistive technology
    // listens (unless the variable is given), so that a desktop without one pays nothing.
    // Call before the first web view exists.
    static void exposePageWhen(bool assistiveTechnologyListening);
    // The engine goes to the console the way the network check found: through this proxy,
    // login included, or straight there (NoProxy). Qt hands the application's proxy to the
    // engine, which then no longer reads the system's proxy settings by itself (it read only
    // the environment's). Best before the first web view exists; a later change reaches the
    // engine at its next request.
    static void followProxy(const QNetworkProxy &proxy);
    // existing plus whichever of the switches it lacks.
    static QByteArray flagsWith(const QByteArray &existing);
};
