"use strict";

(function () {
    const initial = JSON.parse(document.getElementById("initial").textContent);
    const el = (id) => document.getElementById(id);
    const base = "/visitor/api/";
    let lastSeq = 0;
    let polling = false;
    // Whether the notice shown is the poll's own: a refused message (too fast, too long) stays
    // until the visitor sends again, however often the poll succeeds meanwhile.
    let pollNotice = false;

    // One formatter for all: toLocaleTimeString would build one per entry (see console.js).
    const timeFormat = new Intl.DateTimeFormat("zh-CN", {
        hour: "numeric", minute: "numeric", second: "numeric", hour12: false });

    function when(time) {
        return timeFormat.format(new Date(time));
    }

    function notice(text) {
        pollNotice = false;
        const p = el("notice");
        p.textContent = text || "";
        p.hidden = !text;
    }

    function addEntries(entries) {
        const chat = el("chat");
        for (const entry of entries) {
            if (entry.seq <= lastSeq)
                continue;
            const p = document.createElement("p");
            p.className = entry.kind === "visitor" ? "entry mine" : "entry";
            const meta = document.createElement("span");
            meta.className = "meta";
            meta.textContent = (entry.kind === "visitor" ? "我" : "客服 " + entry.operator) +
                               " · " + when(entry.time);
            const text = document.createElement("span");
            text.className = "text";
            text.textContent = entry.text;
            p.append(meta, text);
            chat.append(p);
            el("empty").hidden = true;
            chat.scrollTop = chat.scrollHeight;
        }
    }

    function take(state) {
        addEntries(state.messages);
        lastSeq = Math.max(lastSeq, state.lastSeq);
        const service = el("service");
        service.textContent = state.operatorsOnline ? "客服在线" : "客服离线";
        service.classList.toggle("on", state.operatorsOnline);
        const call = el("callState");
        call.className = "alert";
        const texts = {
            none: "需要语音沟通时，请点“呼叫客服”。",
            ringing: "正在呼叫客服，请稍候…",
            connected: "客服已接听，通话已接通。",
            ended: "通话已结束。",
            missed: "客服暂时无法接听，请留言，我们会尽快回复。",
        };
        if (state.call === "ringing")
            call.classList.add("calling");
        else if (state.call === "connected")
            call.classList.add("connected");
        call.textContent = texts[state.call] || "";
        el("call").disabled = state.call === "ringing" || state.call === "connected";
    }

    async function request(name, body) {
        const options = { method: body === undefined ? "GET" : "POST", cache: "no-store",
                          credentials: "same-origin" };
        if (body !== undefined) {
            options.headers = { "Content-Type": "application/json" };
            options.body = JSON.stringify(body);
        }
        const response = await fetch(base + name + "?line=" + initial.line + "&since=" + lastSeq,
                                     options);
        if (!response.ok)
            throw new Error((await response.text()).trim() || "请求失败（" + response.status + "）");
        return response.json();
    }

    async function poll() {
        if (polling)
            return;
        polling = true;
        try {
            take(await request("state"));
            if (pollNotice)
                notice("");
        } catch (e) {
            notice(e.message === "Failed to fetch" ? "与服务器的连接中断，正在重试…" : e.message);
            pollNotice = true;
        } finally {
            polling = false;
        }
    }

    el("send").addEventListener("submit", async (event) => {
        event.preventDefault();
        const input = el("text");
        if (!input.value.trim())
            return;
        try {
            take(await request("message", { text: input.value }));
            input.value = "";
            notice("");
        } catch (e) {
            notice(e.message);
        }
    });
    el("call").addEventListener("click", async () => {
        try {
            take(await request("call", {}));
            notice("");
        } catch (e) {
            notice(e.message);
        }
    });

    poll();
    setInterval(poll, 500);
})();
