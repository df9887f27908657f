// Splash-ready signal: tells the shell, with velto_app_ready through
// window.veltoDesktopInternal.invoke, that the top document has loaded and
// painted: 120 ms after the first animation frame that follows its load (after
// the load alone when the document is hidden and so never paints). A page with
// <meta name="velto-splash" content="manual"> gives the signal itself.
(function () {
  "use strict";
  try {
    // Run once per document. The mark is keyed by a registered symbol, so the
    // page sees no new global name.
    const GUARD = Symbol.for("velto.desktopBridge.splashReady");
    if (Object.prototype.hasOwnProperty.call(window, GUARD)) return;
    Object.defineProperty(window, GUARD, { value: true });

    const internal = window.veltoDesktopInternal;
    if (!internal || typeof internal.invoke !== "function") return;
    if (window.top !== window) return;

    function manual() {
      const metas = document.getElementsByTagName("meta");
      for (let i = 0; i < metas.length; i++) {
        if (metas[i].getAttribute("name") === "velto-splash" &&
            metas[i].getAttribute("content") === "manual") return true;
      }
      return false;
    }

    function ready() {
      try {
        const p = internal.invoke("velto_app_ready", {});
        if (p && typeof p.then === "function") p.then(function () {}, function () {});
      } catch (e) {}
    }

    function signal() {
      try {
        if (manual()) return;
        // A hidden document never paints, so it gets no animation frame: it
        // is ready once loaded. A visible one waits for its first frame.
        if (document.visibilityState === "hidden") {
          setTimeout(ready, 120);
        } else {
          requestAnimationFrame(function () {
            setTimeout(ready, 120);
          });
        }
      } catch (e) {}
    }

    if (document.readyState === "complete") signal();
    else window.addEventListener("load", signal, { once: true });
  } catch (e) {}
})();
