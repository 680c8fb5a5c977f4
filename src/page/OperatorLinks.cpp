/*
 * Decides which clicked links leave the console for outside programs. installScript puts click,
 * key and focus listeners into the isolated world, and they record the operator's last trusted
 * click on a visible link. questionScript reads that record and clickFromScriptResult turns it
 * into a Click. forNavigation and forNewWindow pass the Click through take. take lets a click
 * leave once and only while it is fresh, and only after outsideAddress has cut the address down to
 * what may leave.
 */
#include "page/OperatorLinks.h"

#include <QByteArray>
#include <QList>
#include <QVariantMap>

// The held Tab event is cleared by a zero-delay timer, so a focus change counts as the Tab's only
// when it arrives after that event's dispatch ended (eventPhase 0) and the event was not
// cancelled. A click that fails any check clears last, so a refused click never leaves an older
// link to be taken. For the hit test, a pointer click uses its own point and a key click uses the
// link's centre. Opacity multiplies up through ancestors and shadow hosts: 0.5 × 0.4 = 0.2 is
// under 0.25 and is refused.
QString OperatorLinks::installScript()
{
    // Registered before any page script, on the window and in the capture phase, this
    // listener sees each click first, before a page handler could change the link.
    return QStringLiteral(R"JS((function () {
'use strict';
var last = null;
// The element the operator's own Tab moved the focus to; a key press leaves only through a
// link focused so. A focus the page's script gave (focus(), a handler of the Tab itself)
// does not count.
var tabFocused = null;
var tab = null;
function linkIn(path) {
    for (var k = 0; k < path.length; ++k) {
        var node = path[k];
        if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) &&
            node.hasAttribute('href'))
            return node;
    }
    return null;
}
function targetOf(link) {
    if (link.hasAttribute('target'))
        return link.target;
    var base = document.querySelector('base[target]');
    return base ? base.target : '';
}
// Whether the operator can see the link where the press went: big enough, inside the
// window, not covered, not made transparent or hidden.
function visible(link, event) {
    var rect = link.getBoundingClientRect();
    if (rect.width < 4 || rect.height < 4)
        return false;
    var x = rect.left + rect.width / 2, y = rect.top + rect.height / 2;
    if (event.detail > 0) {
        x = event.clientX;
        y = event.clientY;
    }
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight)
        return false;
    var root = link.getRootNode();
    var hit = (root.elementFromPoint ? root : document).elementFromPoint(x, y);
    if (!hit || (hit !== link && !link.contains(hit)))
        return false;
    if (getComputedStyle(link).visibility !== 'visible')
        return false;
    var opacity = 1;
    for (var node = link; node; node = node.parentElement || (node.getRootNode().host || null))
        opacity *= Number(getComputedStyle(node).opacity);
    return opacity >= 0.25;
}
addEventListener('keydown', function (event) {
    if (!event.isTrusted || event.key !== 'Tab')
        return;
    tab = event;
    setTimeout(function () { if (tab === event) tab = null; }, 0);
}, true);
addEventListener('focusin', function (event) {
    // The Tab's own move comes after the key event's dispatch is over, and first.
    var byTab = tab !== null && tab.eventPhase === 0 && !tab.defaultPrevented;
    tab = null;
    tabFocused = byTab ? event.target : null;
}, true);
function seen(event) {
    if (!event.isTrusted || (event.type === 'auxclick' && event.button !== 1))
        return;
    var link = linkIn(event.composedPath());
    // A click without a pointer (detail 0) comes from a key: Enter on the focused link, an
    // access key.
    if (!link || (event.detail === 0 && tabFocused !== link) || !visible(link, event)) {
        last = null;
        return;
    }
    var target = targetOf(link).toLowerCase();
    last = {
        href: link.href,
        newWindow: event.button === 1 || event.ctrlKey || event.shiftKey || event.metaKey ||
                   (target !== '' && target !== '_self' && target !== '_top' && target !== '_parent'),
        stamp: performance.timeOrigin + performance.now(),
        at: performance.now()
    };
}
addEventListener('click', seen, true);
addEventListener('auxclick', seen, true);
globalThis.quorvaneOperatorClick = function () {
    return last && {href: last.href, newWindow: last.newWindow, stamp: last.stamp,
                    age: performance.now() - last.at};
};
})();)JS");
}

QString OperatorLinks::questionScript()
{
    // Answers null when the install script did not run in this world, so clickFromScriptResult
    // returns nothing.
    return QStringLiteral("typeof quorvaneOperatorClick === 'function' ? quorvaneOperatorClick()"
                          " : null");
}

std::optional<OperatorLinks::Click> OperatorLinks::clickFromScriptResult(const QVariant &result)
{
    // Any answer that is not a map ends here.
    if (result.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = result.toMap();
    const QVariant href = map.value(QStringLiteral("href"));
    const QVariant stamp = map.value(QStringLiteral("stamp"));
    const QVariant age = map.value(QStringLiteral("age"));
    // href must be a string and stamp and age must convert to numbers; newWindow is read loosely,
    // so a missing one reads false.
    if (href.typeId() != QMetaType::QString || !stamp.canConvert<double>() ||
        !age.canConvert<double>())
        return std::nullopt;
    Click click;
    // Read as the engine's addresses are read, so that the same text gives the same address.
    click.address = QUrl(href.toString());
    click.newWindow = map.value(QStringLiteral("newWindow")).toBool();
    click.stamp = stamp.toDouble();
    click.ageMs = age.toDouble();
    // An href that QUrl cannot parse leaves nothing, even though the other fields were read.
    if (!click.address.isValid())
        return std::nullopt;
    return click;
}

// Whole QUrls are compared, so the refused address must equal the clicked link exactly as parsed.
std::optional<QUrl> OperatorLinks::forNavigation(const QUrl &refused,
                                                 const std::optional<Click> &click)
{
    // A page handler that changed the link after the click changed where it goes, and the
    // address it made is the page's, not the operator's.
    if (!click || click->address != refused)
        return std::nullopt;
    return take(*click);
}

std::optional<QUrl> OperatorLinks::forNewWindow(const std::optional<Click> &click)
{
    // The engine does not say where the window would have gone; the clicked link's own
    // address is what the operator asked for.
    if (!click || !click->newWindow)
        return std::nullopt;
    return take(*click);
}

std::optional<QUrl> OperatorLinks::take(const Click &click)
{
    // A stamp equal to the last one taken is the same click asked about again. A negative age or
    // one above 2000 ms is refused, so a click 2500 ms old gives nothing.
    if (click.stamp == m_lastTaken || click.ageMs < 0 || click.ageMs > freshMs)
        return std::nullopt;
    const std::optional<QUrl> outside = outsideAddress(click.address);
    // The stamp is recorded only when an address leaves, so a click whose address may not leave
    // does not use it up.
    if (outside)
        m_lastTaken = click.stamp;
    return outside;
}

std::optional<QUrl> OperatorLinks::outsideAddress(const QUrl &address)
{
    const QString scheme = address.scheme();
    // http and https addresses pass whole, query and fragment included.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return address;
    if (scheme != QLatin1String("mailto"))
        return std::nullopt;
    QByteArray kept = "mailto:" + address.path(QUrl::FullyEncoded).toLatin1();
    const QList<QByteArray> fields = address.query(QUrl::FullyEncoded).toLatin1().split('&');
    for (const QByteArray &field : fields) {
        const qsizetype equals = field.indexOf('=');
        // The key is percent-decoded, so an encoded name still matches "subject", while the value
        // is kept encoded as it came. A field without '=' gives -1 here and left(-1) is the whole
        // field, but equals > 0 refuses it, as it refuses a field that starts with '='.
        const QByteArray key = QByteArray::fromPercentEncoding(field.left(equals));
        if (equals > 0 && key.compare("subject", Qt::CaseInsensitive) == 0) {
            kept += "?subject=" + field.mid(equals + 1);
            break;
        }
    }
    // StrictMode refuses rebuilt text that is not a valid encoded address, and then nothing
    // leaves.
    const QUrl mail = QUrl::fromEncoded(kept, QUrl::StrictMode);
    if (!mail.isValid())
        return std::nullopt;
    return mail;
}
