"use strict";

// The console page keeps its state in three window variables that the desktop client reads:
// s (0 nothing, 1 new message, 2 a visitor calling, 3 call connected), m (the message or call
// text) and i (the operator's own status). They are declared through a global eval so that
// they stay deletable: the test control can take a variable away again, which a plain
// top-level var would not allow.
var qvConsole = (function () {
    const names = ["s", "m", "i"];
    const initial = JSON.parse(document.getElementById("initial").textContent);
    const el = (id) => document.getElementById(id);
    let version = null;
    let lastSeq = 0;
    let polling = false;
    let leaving = false;
    const visitors = new Set();
    let lastVisitor = 0;

    function declare(name) {
        if (!Object.prototype.hasOwnProperty.call(window, name))
            (0, eval)("var " + name + ";");
    }

    function applyVars(state) {
        for (const name of names) {
            if (state.undeclared.includes(name)) {
                delete window[name];
            } else if (state.undefined.includes(name)) {
                declare(name);
                window[name] = undefined;
            } else if (Object.prototype.hasOwnProperty.call(state.vars, name)) {
                declare(name);
                window[name] = state.vars[name];
            }
        }
    }

    function shown(name) {
        if (!Object.prototype.hasOwnProperty.call(window, name))
            return null;
        const value = window[name];
        return value === null || value === undefined ? "" : String(value);
    }

    function render(state) {
        const status = shown("i");
        const badge = el("myStatus");
        badge.textContent = status === null || status === "" ? "状态未知" : status;
        badge.classList.toggle("on", state.online === true);

        const code = Object.prototype.hasOwnProperty.call(window, "s") ? Number(window.s) : NaN;
        const text = shown("m") || "";
        const alert = el("alert");
        alert.className = "alert";
        let line;
        if (code === 1) {
            alert.classList.add("message");
            line = "新消息：" + text;
        } else if (code === 2) {
            alert.classList.add("calling");
            line = text || "有访客呼叫";
        } else if (code === 3) {
            alert.classList.add("connected");
            // m keeps the text of the call as it rang; the call names its visitor.
            line = state.call > 0 ? "通话已接通：访客 " + state.call : "通话已接通";
        } else {
            line = "暂无新提醒";
        }
        el("alertText").textContent = line;
        el("answer").hidden = code !== 2;
        el("clear").hidden = code !== 1 && code !== 2 && code !== 3;
        el("clear").textContent = code === 3 ? "挂断" : code === 2 ? "拒接" : "清除提醒";
    }

    // One formatter for every entry: toLocaleTimeString builds a new one per call, and each
    // holds tens of kilobytes until a full collection, which a quiet page seldom gets.
    const timeFormat = new Intl.DateTimeFormat("zh-CN", {
        hour: "numeric", minute: "numeric", second: "numeric", hour12: false });

    function when(time) {
        return timeFormat.format(new Date(time));
    }

    // The latest entries only: the page stays open all day, and every entry it keeps costs
    // the engine's memory. The service keeps more; a reload shows the latest again.
    const maxShown = 200;

    function addEntries(entries) {
        const chat = el("chat");
        const atBottom = chat.scrollTop + chat.clientHeight >= chat.scrollHeight - 4;
        for (const entry of entries) {
            if (entry.kind === "visitor")
                lastVisitor = entry.visitor;
        }
        for (const entry of entries.slice(-maxShown)) {
            const p = document.createElement("p");
            p.className = "entry";
            const meta = document.createElement("span");
            meta.className = "meta";
            const text = document.createElement("span");
            text.className = "text";
            text.textContent = entry.text;
            if (entry.kind === "visitor") {
                meta.textContent = "访客 " + entry.visitor + " · " + when(entry.time);
            } else if (entry.kind === "operator") {
                p.classList.add("mine");
                meta.textContent = entry.operator + " → 访客 " + entry.visitor + " · " +
                                   when(entry.time);
            } else {
                p.className = "entry notice";
                meta.textContent = when(entry.time);
            }
            p.append(meta, text);
            chat.append(p);
            el("empty").hidden = true;
        }
        if (entries.length === 0)
            return; // most polls bring nothing
        const shown = chat.querySelectorAll(".entry");
        for (let i = 0; i < shown.length - maxShown; ++i)
            shown[i].remove();
        if (atBottom)
            chat.scrollTop = chat.scrollHeight;
    }

    // The service lists the visitors still present (a bounded number of them); the choice
    // follows that list, so visitors who left drop out of it.
    function updateVisitors(list) {
        const select = el("replyTo");
        const chosen = Number(select.value) || 0;
        const present = new Set(list);
        let changed = false;
        for (const n of Array.from(visitors)) {
            if (!present.has(n)) {
                visitors.delete(n);
                const option = select.querySelector('option[value="' + n + '"]');
                if (option)
                    option.remove();
                changed = true;
            }
        }
        for (const n of list) {
            if (!visitors.has(n)) {
                visitors.add(n);
                const option = document.createElement("option");
                option.value = String(n);
                option.textContent = "访客 " + n;
                // Kept in number order, as the service sends them.
                const next = Array.from(select.options).find((o) => Number(o.value) > n);
                select.insertBefore(option, next || null);
                changed = true;
            }
        }
        const none = select.querySelector('option[value=""]');
        if (visitors.size === 0 && !none) {
            const empty = document.createElement("option");
            empty.value = "";
            empty.textContent = "暂无访客";
            select.append(empty);
        } else if (visitors.size > 0 && none) {
            none.remove();
        }
        select.disabled = visitors.size === 0;
        if (changed || chosen === 0 || !present.has(chosen)) {
            const target = [lastVisitor, chosen, list[list.length - 1]].find((n) => present.has(n));
            select.value = target ? String(target) : "";
        }
    }

    function notice(text) {
        const p = el("notice");
        p.textContent = text || "";
        p.hidden = !text;
    }

    function toLogin() {
        leaving = true;
        location.replace(initial.loginAddress);
    }

    // Orders of a service started with --test-control, as an operator, a stuck page or a
    // page after the operator's keys would act: "answer" presses the answer button; "busy"
    // keeps the page's thread busy for ms; "ask" asks for a code in a dialog of the page.
    function carryOut(orders) {
        for (const order of orders) {
            if (order.do === "answer") {
                el("answer").click();
            } else if (order.do === "busy") {
                setTimeout(() => {
                    const end = Date.now() + order.ms;
                    while (Date.now() < end) {
                        // spin
                    }
                }, 0);
            } else if (order.do === "ask") {
                setTimeout(() => prompt("请输入验证码"), 0);
            }
        }
    }

    function take(state) {
        if (state.version !== version) {
            version = state.version;
            applyVars(state);
        }
        addEntries(state.messages.filter((entry) => entry.seq > lastSeq));
        lastSeq = Math.max(lastSeq, state.lastSeq);
        updateVisitors(state.visitors);
        render(state);
        if (Array.isArray(state.test))
            carryOut(state.test);
    }

    async function request(path, body) {
        const options = { method: body === undefined ? "GET" : "POST", cache: "no-store",
                          credentials: "same-origin" };
        if (body !== undefined) {
            options.headers = { "Content-Type": "application/json" };
            options.body = JSON.stringify(body);
        }
        const response = await fetch(path, options);
        if (response.status === 401) {
            toLogin();
            throw new Error("signed out");
        }
        if (!response.ok)
            throw new Error((await response.text()).trim() || "请求失败（" + response.status + "）");
        return response.json();
    }

    async function poll() {
        if (polling || leaving)
            return;
        polling = true;
        try {
            take(await request("/soft/api/state?since=" + lastSeq));
            notice("");
        } catch (e) {
            if (!leaving)
                notice("与服务器的连接中断，正在重试…");
        } finally {
            polling = false;
        }
    }

    async function command(name, body) {
        try {
            take(await request("/soft/api/" + name + "?since=" + lastSeq, body));
            notice("");
            return true;
        } catch (e) {
            if (!leaving)
                notice(e.message);
            return false;
        }
    }

    async function signOff() {
        leaving = true;
        try {
            await fetch("/soft/api/signoff", { method: "POST", credentials: "same-origin",
                                               headers: { "Content-Type": "application/json" },
                                               body: "{}" });
        } catch (e) {
            // The login page follows either way; a session left behind ends with the service.
        }
        location.replace(initial.loginAddress);
    }

    el("goOnline").addEventListener("click", () => upQuorvane());
    el("goOffline").addEventListener("click", () => downQuorvane());
    el("signOff").addEventListener("click", () => changeQuorvane());
    el("answer").addEventListener("click", () => command("answer", {}));
    el("clear").addEventListener("click", () => command("clear", {}));
    el("reply").addEventListener("submit", async (event) => {
        event.preventDefault();
        const input = el("replyText");
        const visitor = Number(el("replyTo").value) || 0;
        if (!input.value.trim())
            return;
        if (!visitor) {
            notice("还没有可以回复的访客");
            return;
        }
        if (await command("reply", { visitor: visitor, text: input.value }))
            input.value = "";
    });

    take(initial);
    setInterval(poll, 500);

    return {
        up: () => command("up", {}),
        down: () => command("down", {}),
        signOff: signOff,
    };
})();

function upQuorvane() {
    return qvConsole.up();
}

function downQuorvane() {
    return qvConsole.down();
}

function changeQuorvane() {
    return qvConsole.signOff();
}
