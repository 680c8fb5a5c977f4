/*
 * Produces the two scripts the page's isolated world runs and reads their answer back.
 * installScript leaves a function on the window that reports the slowest of the latest same-origin
 * request durations. questionScript calls that function, and fromScriptResult turns its reply into
 * whole milliseconds.
 */
#include "page/AnswerTimes.h"

#include <cmath>

// arg puts kept in place of %1, so the list drops its oldest entry once it holds more than eight
// durations. A NaN duration fails "took >= 0" and is skipped. If the observer cannot be made, the
// catch still leaves the function, which then answers -1.
QString AnswerTimes::installScript()
{
    // Only requests of the page's own scripts to its own origin: images and other sites say
    // nothing about the poll.
    return QStringLiteral(R"JS((function () {
'use strict';
var recent = [];
var origin = location.origin + '/';
try {
    new PerformanceObserver(function (list) {
        var entries = list.getEntries();
        for (var k = 0; k < entries.length; ++k) {
            var e = entries[k];
            if ((e.initiatorType !== 'xmlhttprequest' && e.initiatorType !== 'fetch') ||
                e.name.indexOf(origin) !== 0)
                continue;
            var took = e.responseEnd - e.startTime;
            if (!(took >= 0))
                continue;
            recent.push(took);
            if (recent.length > %1)
                recent.shift();
        }
    }).observe({type: 'resource'});
} catch (e) {
}
Object.defineProperty(window, 'quorvaneAnswerTimes', {
    value: function () { return recent.length ? Math.round(Math.max.apply(null, recent)) : -1; }
});
})();)JS")
        .arg(kept);
}

QString AnswerTimes::questionScript()
{
    return QStringLiteral("typeof quorvaneAnswerTimes === 'function' ? quorvaneAnswerTimes() : -1");
}

std::optional<qint64> AnswerTimes::fromScriptResult(const QVariant &result)
{
    bool ok = false;
    const double ms = result.toDouble(&ok);
    // Anything that is not a finite number from 0 to one hour (3.6e6 ms) is refused, including the
    // script's -1; a value such as 12.7 is truncated to 12.
    if (!ok || !std::isfinite(ms) || ms < 0 || ms > 3.6e6)
        return std::nullopt;
    return qint64(ms);
}
