/*
 * Supplies the page-side script that replaces window.open with a wrapper that calls the engine's
 * open only while the operator's user activation is active, and otherwise returns null.
 */
#include "page/WindowOpenGuard.h"

QString WindowOpenGuard::installScript()
{
    // Built-ins are captured before page code runs. guard replaces only an own, configurable,
    // function-valued open, and makes the new one non-writable and non-configurable, so guarding a
    // window twice returns early. A window whose open cannot be read, such as another site's
    // frame, throws and is skipped. The contentWindow getters of iframe, frame and object elements
    // are wrapped to guard each window they return. A capturing DOMNodeInserted listener guards
    // every indexed frame window after each insertion.
    return QStringLiteral(R"JS((function () {
'use strict';
// Taken before the page can change them.
var defineProperty = Object.defineProperty;
var getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
var apply = Function.prototype.call.bind(Function.prototype.apply);
var isActive = getOwnPropertyDescriptor(UserActivation.prototype, 'isActive').get;
function guard(w) {
    var engineOpen;
    try {
        engineOpen = w.open;
        var own = getOwnPropertyDescriptor(w, 'open');
        if (!own || !own.configurable || typeof engineOpen !== 'function')
            return;
    } catch (e) {
        return; // another site's frame: its own document guards it
    }
    var activation = w.navigator.userActivation;
    // Each call looks at the operator's click: a click lasts a few seconds and the engine
    // uses it up with the first window it opens.
    defineProperty(w, 'open', {
        value: function open() {
            if (!activation || !apply(isActive, activation, []))
                return null;
            return apply(engineOpen, w, arguments);
        },
        writable: false,
        configurable: false,
        enumerable: true
    });
}
guard(window);
// A frame the page makes has a window of its own the moment it is in the document, before
// any script of ours runs in it: guard it wherever the page can reach it from here.
function guardFramesOf(proto, name) {
    var d = proto && getOwnPropertyDescriptor(proto, name);
    if (!d || !d.get || !d.configurable)
        return;
    var get = d.get;
    defineProperty(proto, name, {
        get: function () {
            var w = apply(get, this, []);
            if (w)
                guard(w);
            return w;
        },
        configurable: false,
        enumerable: d.enumerable
    });
}
guardFramesOf(window.HTMLIFrameElement && HTMLIFrameElement.prototype, 'contentWindow');
guardFramesOf(window.HTMLFrameElement && HTMLFrameElement.prototype, 'contentWindow');
guardFramesOf(window.HTMLObjectElement && HTMLObjectElement.prototype, 'contentWindow');
// frames[k] and window[k] reach a frame without those: each frame's window as soon as it is
// in the document, before the page's next statement.
function guardAll() {
    for (var k = 0; k < window.length; ++k)
        guard(window[k]);
}
addEventListener('DOMNodeInserted', guardAll, true);
})();)JS");
}
