/*
 * Plays the tray for tests. Each call stores what it was given in public fields and appends to
 * log. add and remove switch shown on and off, and click lets the test raise the icon's clicked
 * signal.
 */
#pragma once

#include "platform/Tray.h"

#include <QIcon>
#include <QStringList>

// A tray that keeps a log of what it was asked ("add:<tooltip>", "icon", "tip:<tooltip>",
// "remove") and takes clicks
// from the test.
class FakeTray final : public ITray
{
public:
    bool isAvailable() const override { return available; }
    void add(const QIcon &added, const QString &addedTip) override
    {
        icon = added;
        toolTip = addedTip;
        log.append(QStringLiteral("add:") + addedTip);
        shown = true;
    }
    void setIcon(const QIcon &changed) override
    {
        icon = changed;
        log.append(QStringLiteral("icon"));
    }
    void setToolTip(const QString &changed) override
    {
        toolTip = changed;
        log.append(QStringLiteral("tip:") + changed);
    }
    void remove() override
    {
        log.append(QStringLiteral("remove"));
        shown = false;
    }

    void setMenu(QMenu *given) override { menu = given; }
    // Tests set desktopDrawsMenu to choose what the code under test is told about menu drawing.
    bool drawsMenu() const override { return desktopDrawsMenu; }

    // Emits the interface's clicked signal itself, so receivers in the same thread run before
    // click returns.
    void click(Qt::MouseButton button) { emit clicked(button); }

    bool available = true;
    bool desktopDrawsMenu = false;
    QMenu *menu = nullptr;
    bool shown = false;
    QIcon icon;
    QString toolTip;
    QStringList log;
};
