# shellcheck shell=bash disable=SC2154,SC2034
# The black-box test's part for GNOME Shell (sourced by blackbox.sh). Input is made inside the
# shell by the rig's extension (scripts/rig/gnome-extension), so that it reaches windows and
# the top bar as a person's would; window facts come from the compositor; screenshots from the
# shell's Screenshot interface. The program's windows are Xwayland windows: xdotool finds them.
# Tray: none on stock GNOME; with the AppIndicator extension the icon and its menu are the
# shell's own actors.

# One answer of the rig's extension, a line of text; fails when the shell did not answer.
rig() {
    local answer
    answer=$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "global.quorvaneRig.$1" 2>/dev/null) || return 1
    case "$answer" in "(true, '\""*) ;; *) return 1 ;; esac
    answer=${answer#"(true, '\""}
    printf '%s\n' "${answer%"\"')"}"
}

shot() {
    gdbus call --session --dest org.gnome.Shell.Screenshot --object-path \
        /org/gnome/Shell/Screenshot --method org.gnome.Shell.Screenshot.Screenshot \
        false false "$out/$1.png" >/dev/null 2>&1
}

# X Y WIDTH HEIGHT of the window's frame as the compositor has it.
window_geometry() {
    local facts
    facts=$(rig "window('$1')") && [ -n "$facts" ] || return 1
    read -r X Y WIDTH HEIGHT _ <<<"$facts"
}
frame_geometry() { window_geometry "$1"; }
primary_geometry() {
    local facts
    facts=$(rig 'primaryMonitor()') && [ -n "$facts" ] || return 1
    read -r PX PY PW PH <<<"$facts"
}
# Mapped, and not minimised in the shell.
shown() {
    local facts minimized
    viewable "$1" || return 1
    facts=$(rig "window('$1')") && [ -n "$facts" ] || return 1
    read -r _ _ _ _ minimized _ <<<"$facts"
    [ "$minimized" = 0 ]
}
focused() { [ "$(rig 'focusedXid()')" = "$1" ]; }
focus() {
    rig "activate('$1')" >/dev/null
    wait_for 3 focused "$1"
}
keys() { rig "keys('$1')" >/dev/null; }
type_text() { rig "type('$1')" >/dev/null; }
close_window() {
    focus "$1"
    keys alt+F4
}
click() { rig "click($1, $2, $3)" >/dev/null; }
# Pressed, moved in steps and released in separate calls, so that the shell's move grab sees
# each as a person's.
drag() {
    rig "press($1, $2, 1)" >/dev/null
    sleep 0.2
    point $((($1 + $3) / 2)) $((($2 + $4) / 2))
    sleep 0.2
    point "$3" "$4"
    sleep 0.2
    rig "release(1)" >/dev/null
}
# Fails when the window offers no minimising (a fixed window with a tray: no such button).
minimise() { [ "$(rig "minimize('$1')")" = ok ]; }
point() { rig "move($1, $2)" >/dev/null; }
# As a click on the window in the overview or the dash does.
restore() { focus "$1"; }

# ABOVE MARKED NOTICED: the window stacked above the other one, marked as wanting attention,
# and shown so by the shell (its "is ready" notice in the message list).
attention() {
    local above demands urgent notices
    read -r above demands urgent notices <<<"$(rig "attention('$1', '$2')")"
    [ -n "$notices" ] || return 1
    ABOVE=$above
    MARKED=$((demands || urgent))
    NOTICED=$((notices > 0))
}

# ------------------------------------------------------------------ AppIndicator (StatusNotifier)
# The program's bus names, as a JavaScript list; kept from when its icon was found, so that
# the icon can be looked for after the program has gone.
names_js() {
    local names=${sni_names:-$(bus_names)}
    [ -n "$names" ] || return 1
    printf '[%s]' "$(printf '"%s",' $names | sed 's/,$//')"
}
indicator_rect() {
    local names
    names=$(names_js) || return 1
    rig "indicatorRect($names)"
}

tray_ready() { return 0; }
tray_icon_shown() { sni_registered && [ -n "$(indicator_rect)" ]; }
tray_icon_point() {
    local x y w h
    read -r x y w h <<<"$(indicator_rect)"
    [ -n "$h" ] || return 1
    icon_x=$((x + w / 2))
    icon_y=$((y + h / 2))
}
# The AppIndicator extension opens an item's menu on a left click whenever the item has one,
# and calls Activate for a double click: as Ubuntu's users bring a window back.
tray_activate() { rig "doubleClick($icon_x, $icon_y)" >/dev/null; }
tray_icon_gone() { sni_gone && [ -z "$(indicator_rect)" ]; }

# The open menu's entries, one a line: "caption|enabled|x y w h".
tray_menu() {
    local names
    names=$(names_js) || return 1
    rig "indicatorMenu($names)" | sed 's/\\\\n/\n/g; s/\\n/\n/g'
}
tray_menu_shown() { [ -n "$(tray_menu)" ]; }
# The shell's menus have no mnemonics: a click on the entry with that caption.
tray_menu_choose() {
    local entry x y w h
    entry=$(tray_menu | awk -F'|' -v c="$2" '$1 == c {print $3; exit}')
    [ -n "$entry" ] || return 1
    read -r x y w h <<<"$entry"
    click $((x + w / 2)) $((y + h / 2)) 1
}
