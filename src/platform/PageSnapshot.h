#pragma once

#include "platform/PageValue.h"

#include <QString>
#include <QVariant>

// The console page's variables s, m and i, all read by one script call so that they belong
// to the same moment of the page.
struct PageSnapshot
{
    // False when no page answered: no document, a dead renderer, or a reply we could not
    // read. The three values are then Missing.
    bool answered = false;
    PageValue s;
    PageValue m;
    PageValue i;

    // The script to run in the page's own world (page variables are not visible from an
    // isolated one). It encodes its reply itself, so that nothing the page redefines, such
    // as JSON.stringify, shapes the reply, and we only ever parse the reply as data.
    static QString script();
    static PageSnapshot fromScriptResult(const QVariant &result);
};
