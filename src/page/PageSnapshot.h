#pragma once

#include "page/PageValue.h"

#include <QString>
#include <QVariant>

// The console page's variables s, m and i, all read by one script call so that they belong
// to the same moment of the page.
struct PageSnapshot
{
    // False when no page answered: no document, a dead renderer, or a reply we could not
    // read. The three values are then Missing.
    bool answered = false;
    // The read was given up: the page did not answer in time, or its renderer is gone. What
    // the page holds is then not known, which is not the same as having no document.
    bool lost = false;
    // The origin of the document that answered ("http://host:port"; "null" for the program's
    // own data: pages and the engine's error pages), as the document had it when created.
    QString origin;
    // The document was still being parsed: its own scripts may not have run yet.
    bool loading = false;
    // The start of the document's title at the moment of the read (the view's title follows
    // it a little later).
    QString title;
    PageValue s;
    PageValue m;
    PageValue i;

    static PageSnapshot lostRead()
    {
        PageSnapshot snapshot;
        snapshot.lost = true;
        return snapshot;
    }

    // Texts longer than this many UTF-16 code units come back cut (PageValue::cutText).
    static constexpr int textBound = 10000;
    // The name under which the reader installed at document creation sits on the page
    // window: not writable, not configurable, so the page can neither replace nor shadow it.
    static QString readerName();

    // Run at document creation in the page's own world, before any page script: keeps the
    // built-ins the reader needs as they were, before the page could replace them.
    static QString installScript();
    // The script to run in the page's own world (page variables are not visible from an
    // isolated one) for one read. It uses the installed reader, or builds one on the spot
    // when the document has none.
    //
    // The reader runs no page code: it takes data properties through their descriptors on
    // the window and its prototype chain and never calls a getter, a toString or anything
    // else the page may have defined; texts come back cut to textBound. It encodes its reply
    // itself, so that nothing the page redefines, such as JSON.stringify, shapes the reply,
    // and we only ever parse the reply as data.
    static QString script();
    static PageSnapshot fromScriptResult(const QVariant &result);
};
