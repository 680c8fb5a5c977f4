/* Test rig only: never installed with the program. Turns on unsafe mode, so that Eval and the
 * Screenshot interface answer, and gives the black-box test (tests/e2e) input made inside the
 * shell, as a person's would arrive, and windows as the compositor has them. Every answer is
 * one line of text, easy to take apart in a shell script. */
const { Clutter, GLib } = imports.gi;
const Main = imports.ui.main;

let pointer = null;
let keyboard = null;

function now() {
    return GLib.get_monotonic_time();
}

function keyval(name) {
    const aliases = { alt: 'Alt_L', ctrl: 'Control_L', shift: 'Shift_L', super: 'Super_L' };
    const key = aliases[name.toLowerCase()] || name;
    const value = Clutter[`KEY_${key}`];
    if (value === undefined)
        throw new Error(`unknown key ${name}`);
    return value;
}

function rectOf(r) {
    return `${r.x} ${r.y} ${r.width} ${r.height}`;
}

// The X window id (decimal, as xdotool gives it) of an Xwayland window, from its description.
function xidOf(metaWindow) {
    const m = /^0x([0-9a-f]+)/.exec(metaWindow.get_description() || '');
    return m ? String(parseInt(m[1], 16)) : '';
}

function windowByXid(xid) {
    const actor = global.get_window_actors().find(a => xidOf(a.meta_window) === String(xid));
    return actor ? actor.meta_window : null;
}

const rig = {
    move(x, y) {
        pointer.notify_absolute_motion(now(), x, y);
        return 'ok';
    },
    // Clutter's buttons: 1 left, 2 middle, 3 right.
    click(x, y, button) {
        pointer.notify_absolute_motion(now(), x, y);
        pointer.notify_button(now(), button, Clutter.ButtonState.PRESSED);
        pointer.notify_button(now(), button, Clutter.ButtonState.RELEASED);
        return 'ok';
    },
    press(x, y, button) {
        pointer.notify_absolute_motion(now(), x, y);
        pointer.notify_button(now(), button, Clutter.ButtonState.PRESSED);
        return 'ok';
    },
    release(button) {
        pointer.notify_button(now(), button, Clutter.ButtonState.RELEASED);
        return 'ok';
    },
    doubleClick(x, y) {
        rig.click(x, y, 1);
        return rig.click(x, y, 1);
    },
    // "alt+F4", "Escape", "q": held in order, released in reverse.
    keys(combo) {
        const values = combo.split('+').map(keyval);
        values.forEach(v => keyboard.notify_keyval(now(), v, Clutter.KeyState.PRESSED));
        values.reverse().forEach(v => keyboard.notify_keyval(now(), v, Clutter.KeyState.RELEASED));
        return 'ok';
    },
    type(text) {
        for (const ch of text) {
            const v = Clutter.unicode_to_keysym(ch.codePointAt(0));
            keyboard.notify_keyval(now(), v, Clutter.KeyState.PRESSED);
            keyboard.notify_keyval(now(), v, Clutter.KeyState.RELEASED);
        }
        return 'ok';
    },
    // "x y w h minimized above monitor focused", or "" when the window is not managed.
    window(xid) {
        const w = windowByXid(xid);
        if (!w)
            return '';
        return [rectOf(w.get_frame_rect()), w.minimized ? 1 : 0, w.is_above() ? 1 : 0,
            w.get_monitor(), w.has_focus() ? 1 : 0].join(' ');
    },
    // "above demands urgent notices" of a window against another: whether it is stacked above
    // that one, whether mutter has it wanting attention or urgent, and how many of the shell's
    // "is ready" notices stand for it in the message list.
    attention(xid, otherXid) {
        const w = windowByXid(xid);
        const other = windowByXid(otherXid);
        if (!w || !other)
            return '';
        const stack = global.display.sort_windows_by_stacking([w, other]);
        const notices = Main.messageTray.getSources().filter(s => s._window === w)
            .reduce((n, s) => n + s.notifications.length, 0);
        return [stack.indexOf(w) > stack.indexOf(other) ? 1 : 0, w.demands_attention ? 1 : 0,
            w.urgent ? 1 : 0, notices].join(' ');
    },
    focusedXid() {
        const w = global.display.get_focus_window();
        return w ? xidOf(w) : '';
    },
    activate(xid) {
        const w = windowByXid(xid);
        if (!w)
            return 'none';
        w.activate(global.get_current_time());
        return 'ok';
    },
    // As the window's menu or Super+H asks for it: only a window that offers minimising.
    minimize(xid) {
        const w = windowByXid(xid);
        if (!w)
            return 'none';
        if (!w.can_minimize())
            return 'refused';
        w.minimize();
        return 'ok';
    },
    primaryMonitor() {
        const display = global.display;
        return rectOf(display.get_monitor_geometry(display.get_primary_monitor()));
    },
    // The top-bar button of the AppIndicator extension whose item one of the bus names owns.
    indicator(names) {
        return Object.values(Main.panel.statusArea).find(button =>
            button && button._indicator && names.includes(button._indicator.busName)) || null;
    },
    // "x y w h" of the shown icon, "" while there is none.
    indicatorRect(names) {
        const button = rig.indicator(names);
        if (!button || !button.visible || !button.mapped)
            return '';
        const [x, y] = button.get_transformed_position();
        const [w, h] = button.get_transformed_size();
        return [x, y, w, h].map(Math.round).join(' ');
    },
    // The open menu of that icon, one entry a line: "label|enabled|x y w h"; "" when closed.
    indicatorMenu(names) {
        const button = rig.indicator(names);
        if (!button || !button.menu || !button.menu.isOpen)
            return '';
        return button.menu._getMenuItems().map(item => {
            if (!item.label)
                return '-';
            const [x, y] = item.get_transformed_position();
            const [w, h] = item.get_transformed_size();
            return [item.label.text, item.reactive ? 1 : 0,
                [x, y, w, h].map(Math.round).join(' ')].join('|');
        }).join('\n');
    },
    // The notifications the shell holds, one a line: "source|title|body".
    notices() {
        return Main.messageTray.getSources().flatMap(source =>
            source.notifications.map(n => [source.title, n.title, n.bannerBodyText].join('|')))
            .join('\n');
    },
};

function init() {
    return {
        enable() {
            global.context.unsafe_mode = true;
            const seat = Clutter.get_default_backend().get_default_seat();
            pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
            keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
            global.quorvaneRig = rig;
        },
        disable() {
            delete global.quorvaneRig;
            pointer = null;
            keyboard = null;
            global.context.unsafe_mode = false;
        },
    };
}
