// Speech bridge: answers the page's text-to-speech messages through the shell's
// speech commands, called with window.veltoDesktop.core.invoke:
//   "velto.tts.speak" {text, lang?, rate?} -> tts_speak (once the shell can speak)
//   "velto.tts.stop"                       -> tts_stop (once it is known it can)
//   "velto.tts.ping"                       -> a "velto.tts.pong" back to the sender,
//                                             only when the shell can speak
// Whether it can is asked once per document (tts_available). Messages from other
// origins than this document's, the platform's domain and its subdomains and the
// loopback host are dropped without an answer.
(function () {
  "use strict";
  try {
    if (window.__VELTO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__VELTO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VELTO_DESKTOP__ = true;
  } catch (e) {
    return;
  }

  const MAX_TEXT = 400; // UTF-16 code units passed on
  const PLATFORM_DOMAIN = "@VELTO_DOMAIN@";
  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;
  let probePromise = null;

  // Calls a shell command through the page API (window.veltoDesktop.core.invoke);
  // its promise, or null when the page API is missing or answers no promise.
  function invokeThroughPageApi(cmd, args) {
    const api = window.veltoDesktop;
    if (!api || !api.core || typeof api.core.invoke !== "function") return null;
    const p = api.core.invoke(cmd, args);
    return p && typeof p.then === "function" ? p : null;
  }

  function trustedOrigin(origin) {
    try {
      if (origin === window.location.origin) return true;
      if (typeof origin !== "string" || origin === "null") return false;
      const host = new URL(origin).hostname;
      return (
        host === PLATFORM_DOMAIN ||
        host.slice(-(PLATFORM_DOMAIN.length + 1)) === "." + PLATFORM_DOMAIN ||
        host === "localhost" ||
        host === "127.0.0.1"
      );
    } catch (e) {
      return false;
    }
  }

  // Resolves to whether the shell can speak. One probe per document; while it
  // waits, later callers get the current (false) answer at once.
  function probe() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    let p = null;
    try {
      p = invokeThroughPageApi("tts_available", {});
    } catch (e) {
      p = null;
    }
    if (!p) return Promise.resolve(false);
    probePromise = p.then(
      function (v) {
        nativeTtsAvailable = !!v;
        return nativeTtsAvailable;
      },
      function () {
        return false;
      }
    );
    return probePromise;
  }

  // Cuts at MAX_TEXT code units without leaving half of a surrogate pair: a
  // lone half cannot travel as JSON text.
  function cutText(text) {
    let cut = text.slice(0, MAX_TEXT);
    const last = cut.charCodeAt(cut.length - 1);
    if (cut.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
    return cut.trim();
  }

  function ignore() {}

  window.addEventListener("message", function (event) {
    try {
      const data = event.data;
      if (!data || typeof data !== "object" || typeof data.type !== "string") return;
      if (data.type.indexOf("velto.tts.") !== 0) return;
      if (!trustedOrigin(event.origin)) return;
      if (data.type === "velto.tts.speak") {
        const text = typeof data.text === "string" ? cutText(data.text) : "";
        if (!text) return;
        const lang = typeof data.lang === "string" ? data.lang : "fa-IR";
        const rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
        // A speak that arrives while the first probe waits is dropped.
        probe().then(function (ok) {
          if (!ok) return;
          // A throw here would reject this promise with no one to handle it: the page would
          // see it as an unhandled rejection.
          try {
            const p = invokeThroughPageApi("tts_speak", { text: text, lang: lang, rate: rate });
            if (p) p.then(ignore, ignore);
          } catch (e) {}
        }, ignore);
      } else if (data.type === "velto.tts.stop") {
        if (!nativeTtsAvailable) return;
        const s = invokeThroughPageApi("tts_stop", {});
        if (s) s.then(ignore, ignore);
      } else if (data.type === "velto.tts.ping") {
        const source = event.source || window;
        const target = event.origin === "null" ? "*" : event.origin;
        probe().then(function (ok) {
          if (!ok) return;
          try {
            source.postMessage({ type: "velto.tts.pong" }, target);
          } catch (e) {}
        }, ignore);
      }
    } catch (e) {}
  });
})();
