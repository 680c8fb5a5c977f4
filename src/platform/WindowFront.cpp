#include "platform/WindowFront.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace {

void restoreAndShow(QWidget *window)
{
    // Shown as it is, a minimised window stays minimised.
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
}

} // namespace

namespace WindowFront {

void forOperator(QWidget *window)
{
    if (!window)
        return;
    restoreAndShow(window);
    window->activateWindow();
}

void forAlert(QWidget *window)
{
    if (!window)
        return;
    // A window mapped while this is set tells the window manager not to focus it.
    // Qt copies the attribute to the native window at a show and never clears it there; it
    // is taken back on both, so that a later show by the operator takes the focus again.
    const bool hadAttribute = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Qt copies it only when it makes the native window: a window shown before and hidden
    // since would be mapped with the current user time, and the window manager focuses it.
    if (QWindow *handle = window->windowHandle())
        handle->setProperty("_q_showWithoutActivating", true);
    restoreAndShow(window);
    window->setAttribute(Qt::WA_ShowWithoutActivating, hadAttribute);
    if (QWindow *handle = window->windowHandle())
        handle->setProperty("_q_showWithoutActivating", hadAttribute);
    // Marks the window as wanting attention (the taskbar flashes it) unless it is active.
    QApplication::alert(window);
}

} // namespace WindowFront
