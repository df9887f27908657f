// Launcher guard: when the main window, on its own panel's host, lands on the
// platform's launcher (the host's root, or a page the launcher sent it to), it
// goes back to the app's start address (window.__VT_PANEL_URL) by replacing the
// current history entry. At most 3 bounces follow each other within 15 s (a count
// in session storage), or 2 when session storage cannot be used (a count in the
// address's "vtb" parameter), so a start address that itself ends on the
// launcher cannot bounce for ever. Sign-in and hand-off addresses, other hosts,
// child frames and the browser app are left alone. The decision is published as
// window.__vtScopeTarget(start, here, referrer).
(function () {
  "use strict";
  try {
    if (window.__VT_SCOPE_GUARD__) return;
    window.__VT_SCOPE_GUARD__ = true;
  } catch (e) {
    return;
  }

  const KEEP_PARAMS = ["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"];
  const LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  const EXEMPT_PANEL = "/app/browser";
  const KEY = "velto.scope.bounce";
  const WINDOW_MS = 15000;
  const MAX_BOUNCES = 3;
  const MAX_FALLBACK_BOUNCES = 2;

  function isLauncherPath(path) {
    return LAUNCHER_PATHS.indexOf(path) >= 0;
  }

  function scopeTarget(start, here, referrer) {
    let s, h;
    try {
      s = new URL(start);
      h = new URL(here);
    } catch (e) {
      return "";
    }
    if (h.origin !== s.origin) return "";
    const m = /^\/app\/[^/]+/.exec(s.pathname);
    if (!m) return "";
    const panel = m[0];
    if (panel === EXEMPT_PANEL) return "";
    if (h.pathname === panel || h.pathname.indexOf(panel + "/") === 0) return "";
    for (let i = 0; i < KEEP_PARAMS.length; i++) {
      if (h.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherPath(h.pathname)) return s.href;
    if (referrer) {
      try {
        const r = new URL(referrer);
        if (r.origin === s.origin && isLauncherPath(r.pathname)) return s.href;
      } catch (e) {}
    }
    return "";
  }

  try {
    window.__vtScopeTarget = scopeTarget;
  } catch (e) {}

  try {
    if (window.top !== window) return;
    const start = window.__VT_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    const here = String(window.location.href);
    let referrer = "";
    try {
      referrer = document.referrer || "";
    } catch (e) {}
    const target = scopeTarget(start, here, referrer);
    if (!target) return;
    try {
      const storage = window.sessionStorage;
      let n = 0;
      const raw = storage.getItem(KEY);
      if (raw !== null) {
        const v = JSON.parse(raw);
        const now0 = Date.now();
        if (v && typeof v === "object" && typeof v.t === "number" && now0 - v.t < WINDOW_MS &&
            typeof v.n === "number") {
          n = v.n | 0;
        }
      }
      if (n >= MAX_BOUNCES) return;
      storage.setItem(KEY, JSON.stringify({ n: n + 1, t: Date.now() }));
      window.location.replace(target);
    } catch (storageFailure) {
      const m = /[?&]vtb=(\d*)/.exec(here);
      const seen = m && m[1] ? parseInt(m[1], 10) : 0;
      if (seen >= MAX_FALLBACK_BOUNCES) return;
      const t = new URL(target);
      t.searchParams.set("vtb", String(seen + 1));
      window.location.replace(t.href);
    }
  } catch (e) {}
})();
