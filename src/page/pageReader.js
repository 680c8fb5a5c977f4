// The page reader's factory, an expression: the program wraps it in parentheses and calls
// it. Everything the reader calls is taken when the factory runs: at document creation that
// is before any page script ran. Inside the reader nothing is looked up on an object the
// page can change, except the string method charCodeAt, and that only after checking that it
// is still the one taken here. The reply is encoded here, never by JSON.stringify, which the
// page could replace; the program only parses it as data.
function () {
    'use strict';
    var gopd = Object.getOwnPropertyDescriptor;
    var gpo = Object.getPrototypeOf;
    var apply = Reflect.apply;
    var imul = Math.imul;
    var hasOwn = Object.prototype.hasOwnProperty;
    var stringProto = String.prototype;
    var charCodeAt = stringProto.charCodeAt;
    var hex = '0123456789abcdef';
    var missing = [], accessor = [];
    function own(o, k) {
        return apply(hasOwn, o, [k]) === true;
    }
    function nativeCodes() {
        var d = gopd(stringProto, 'charCodeAt');
        return d !== void 0 && own(d, 'value') && d.value === charCodeAt;
    }
    function code(t, k, native) {
        return native ? t.charCodeAt(k) : apply(charCodeAt, t, [k]);
    }
    // The data value of window[name], found as a property lookup would find it, but
    // without running a getter or a proxy trap (the window's prototype chain is fixed).
    function find(name) {
        var o = window;
        for (var depth = 0; o !== null && depth < 64; ++depth) {
            var d = gopd(o, name);
            if (d !== void 0)
                return own(d, 'value') ? [d.value] : accessor;
            o = gpo(o);
        }
        return missing;
    }
    function quote(t, n, native) {
        var out = '"';
        for (var k = 0; k < n; ++k) {
            var c = code(t, k, native);
            if (c >= 32 && c <= 126 && c !== 34 && c !== 92)
                out += t[k];
            else
                out += '\\u' + hex[(c >> 12) & 15] + hex[(c >> 8) & 15] + hex[(c >> 4) & 15]
                    + hex[c & 15];
        }
        return out + '"';
    }
    function hex8(x) {
        var out = '';
        for (var shift = 28; shift >= 0; shift -= 4)
            out += hex[(x >>> shift) & 15];
        return out;
    }
    // Two 32-bit hashes of the whole text, so that a change past the cut is seen.
    function digest(t, native) {
        var a = -2128831035, b = 1540483477, n = t.length, k, c;
        if (native) {
            for (k = 0; k < n; ++k) {
                c = t.charCodeAt(k);
                a = imul(a ^ c, 16777619);
                b = imul(b + c, 1540483477);
                b ^= b >>> 15;
            }
        } else {
            for (k = 0; k < n; ++k) {
                c = apply(charCodeAt, t, [k]);
                a = imul(a ^ c, 16777619);
                b = imul(b + c, 1540483477);
                b ^= b >>> 15;
            }
        }
        return hex8(a) + hex8(b ^ n);
    }
    // The last text cut from each variable and its digest: a page that keeps one huge
    // text is not hashed again each read (a string compared with itself costs nothing).
    // Only the last one is kept, and it is let go once the variable holds something else.
    var kept = [null, null, null], keptDigest = ['', '', ''];
    // A document's origin never changes, and location cannot be replaced by the page.
    var origin = '';
    try {
        origin = location.origin;
    } catch (e) {
    }
    if (typeof origin !== 'string')
        origin = '';
    // The document's state and title through the engine's own getters, taken now: a page
    // on its way has run none of its scripts yet, and a login page is known by its title.
    var doc = document, stateOf = null, titleOf = null;
    try {
        stateOf = gopd(Document.prototype, 'readyState').get;
        titleOf = gopd(Document.prototype, 'title').get;
    } catch (e) {
    }
    function loading() {
        try {
            return stateOf !== null && apply(stateOf, doc, []) === 'loading';
        } catch (e) {
            return false;
        }
    }
    function title(native) {
        try {
            var t = apply(titleOf, doc, []);
            if (typeof t === 'string')
                return quote(t, t.length < 64 ? t.length : 64, native);
        } catch (e) {
        }
        return '""';
    }
    function digestOf(slot, t, native) {
        if (kept[slot] !== t) {
            keptDigest[slot] = digest(t, native);
            kept[slot] = t;
        }
        return keptDigest[slot];
    }
    var cutNow = false;
    function read(name, slot, bound, native) {
        cutNow = false;
        var reply = describe(name, slot, bound, native);
        if (!cutNow)
            kept[slot] = null;
        return reply;
    }
    function describe(name, slot, bound, native) {
        var found;
        try {
            found = find(name);
        } catch (e) {
            return '{"k":"missing"}';
        }
        if (found === missing)
            return '{"k":"missing"}';
        if (found === accessor)
            return '{"k":"other","v":"accessor"}';
        var v = found[0];
        if (v === void 0)
            return '{"k":"empty"}';
        if (v === null)
            return '{"k":"null"}';
        var type = typeof v;
        if (type === 'number')
            return '{"k":"number","v":"' + v + '"}';
        if (type === 'boolean')
            return v ? '{"k":"boolean","v":true}' : '{"k":"boolean","v":false}';
        if (type === 'string') {
            var n = v.length;
            if (n <= bound)
                return '{"k":"text","v":' + quote(v, n, native) + '}';
            cutNow = true;
            return '{"k":"text","v":' + quote(v, bound, native) + ',"n":' + n + ',"h":"'
                + digestOf(slot, v, native) + '"}';
        }
        if (type !== 'object' && type !== 'function' && type !== 'symbol' && type !== 'bigint')
            type = 'other';
        return '{"k":"other","v":"' + type + '"}';
    }
    return function (bound) {
        bound = typeof bound === 'number' && bound >= 0 ? bound : 0;
        var native = false;
        try {
            native = nativeCodes();
        } catch (e) {
        }
        return '{"o":' + quote(origin, origin.length, native) + ',"l":'
            + (loading() ? 'true' : 'false') + ',"t":' + title(native) + ',"s":'
            + read('s', 0, bound, native) + ',"m":' + read('m', 1, bound, native) + ',"i":'
            + read('i', 2, bound, native) + '}';
    };
}
