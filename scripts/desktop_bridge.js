/*
 * The desktop bridge: the shell's own script, run in every document of its
 * windows before the page's scripts.
 *
 * Panel pages were written to run in a frame and talk to their parent with
 * postMessage. Here the panel is the top frame, so a message "to the parent"
 * arrives at the page's own window; this script listens there and answers.
 *
 * Sections, each private to itself:
 *   1. speech bridge: the page's velto.tts.* messages, through the shell's
 *      speech commands;
 *   2. launcher guard: sends the window back to its own panel when it lands
 *      on the platform's launcher page;
 *   3. sorvan install bridge (the store panel only);
 *   4. splash-ready signal: tells the shell the page has loaded and painted.
 *
 * No section lets an exception reach the page.
 */

/* 1. Speech bridge. */
(function () {
  "use strict";
  try {
    if (window.__VELTO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__VELTO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VELTO_DESKTOP__ = true;
  } catch (e) {
    return;
  }

  var MAX_TEXT = 400; // UTF-16 code units passed on
  var PLATFORM_DOMAIN = "@VELTO_DOMAIN@";
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;
  var probePromise = null;

  function globalInvoke(cmd, args) {
    var api = window.veltoDesktop;
    if (!api || !api.core || typeof api.core.invoke !== "function") return null;
    var p = api.core.invoke(cmd, args);
    return p && typeof p.then === "function" ? p : null;
  }

  function trustedOrigin(origin) {
    try {
      if (origin === window.location.origin) return true;
      if (typeof origin !== "string" || origin === "null") return false;
      var host = new URL(origin).hostname;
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
    var p = null;
    try {
      p = globalInvoke("tts_available", {});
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
    var cut = text.slice(0, MAX_TEXT);
    var last = cut.charCodeAt(cut.length - 1);
    if (cut.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
    return cut.trim();
  }

  function ignore() {}

  window.addEventListener("message", function (event) {
    try {
      var data = event.data;
      if (!data || typeof data !== "object" || typeof data.type !== "string") return;
      if (data.type.indexOf("velto.tts.") !== 0) return;
      if (!trustedOrigin(event.origin)) return;
      if (data.type === "velto.tts.speak") {
        var text = typeof data.text === "string" ? cutText(data.text) : "";
        if (!text) return;
        var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
        var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
        // A speak that arrives while the first probe waits is dropped.
        probe().then(function (ok) {
          if (!ok) return;
          // A throw here would reject this promise with no one to handle it: the page would
          // see it as an unhandled rejection.
          try {
            var p = globalInvoke("tts_speak", { text: text, lang: lang, rate: rate });
            if (p) p.then(ignore, ignore);
          } catch (e) {}
        }, ignore);
      } else if (data.type === "velto.tts.stop") {
        if (!nativeTtsAvailable) return;
        var s = globalInvoke("tts_stop", {});
        if (s) s.then(ignore, ignore);
      } else if (data.type === "velto.tts.ping") {
        var source = event.source || window;
        var target = event.origin === "null" ? "*" : event.origin;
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

/* 2. Launcher guard. */
(function () {
  "use strict";
  try {
    if (window.__VT_SCOPE_GUARD__) return;
    window.__VT_SCOPE_GUARD__ = true;
  } catch (e) {
    return;
  }

  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"];
  var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  var EXEMPT_PANEL = "/app/browser";
  var KEY = "velto.scope.bounce";
  var WINDOW_MS = 15000;
  var MAX_BOUNCES = 3;
  var MAX_FALLBACK_BOUNCES = 2;

  function isLauncherPath(path) {
    return LAUNCHER_PATHS.indexOf(path) >= 0;
  }

  function scopeTarget(start, here, referrer) {
    var s, h;
    try {
      s = new URL(start);
      h = new URL(here);
    } catch (e) {
      return "";
    }
    if (h.origin !== s.origin) return "";
    var m = /^\/app\/[^/]+/.exec(s.pathname);
    if (!m) return "";
    var panel = m[0];
    if (panel === EXEMPT_PANEL) return "";
    if (h.pathname === panel || h.pathname.indexOf(panel + "/") === 0) return "";
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (h.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherPath(h.pathname)) return s.href;
    if (referrer) {
      try {
        var r = new URL(referrer);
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
    var start = window.__VT_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = String(window.location.href);
    var referrer = "";
    try {
      referrer = document.referrer || "";
    } catch (e) {}
    var target = scopeTarget(start, here, referrer);
    if (!target) return;
    try {
      var storage = window.sessionStorage;
      var n = 0;
      var raw = storage.getItem(KEY);
      if (raw !== null) {
        var v = JSON.parse(raw);
        var now0 = Date.now();
        if (v && typeof v === "object" && typeof v.t === "number" && now0 - v.t < WINDOW_MS &&
            typeof v.n === "number") {
          n = v.n | 0;
        }
      }
      if (n >= MAX_BOUNCES) return;
      storage.setItem(KEY, JSON.stringify({ n: n + 1, t: Date.now() }));
      window.location.replace(target);
    } catch (storageFailure) {
      var m = /[?&]vtb=(\d*)/.exec(here);
      var seen = m && m[1] ? parseInt(m[1], 10) : 0;
      if (seen >= MAX_FALLBACK_BOUNCES) return;
      var t = new URL(target);
      t.searchParams.set("vtb", String(seen + 1));
      window.location.replace(t.href);
    }
  } catch (e) {}
})();

/* 3. Sorvan install bridge (the store's desktop panel only). The panel asks,
 * with postMessage, for programs to be installed, listed and started; the
 * bridge downloads a package here in the page (with the user's cookies),
 * streams it to the shell's installer in base64 pieces and answers with
 * state and progress replies. */
(function () {
  "use strict";

  function globalInvoke() {
    var api = window.veltoDesktop;
    return api && api.core && typeof api.core.invoke === "function" ? api.core : null;
  }
  function internalInvoke() {
    var internal = window.veltoDesktopInternal;
    return internal && typeof internal.invoke === "function" ? internal : null;
  }

  try {
    var here = window.location.pathname;
    if (here !== "/app/sorvan-desktop" && here.indexOf("/app/sorvan-desktop/") !== 0) return;
    if (!globalInvoke() && !internalInvoke()) return;
  } catch (e) {
    return;
  }

  var PLATFORM_DOMAIN = "@VELTO_DOMAIN@";
  var PROGRESS_MS = 500; // at most one progress reply per this many milliseconds
  var FLUSH_BYTES = 2097152; // 2 MiB of downloaded bytes per installer piece
  var SLICE_BYTES = 32768; // bytes per String.fromCharCode call (engine argument limit)
  var SIZE_TOLERANCE = 4096; // bytes a download may differ from the catalogue's size
  var jobs = new Map(); // job key -> { cancelled, controller }

  // https, the platform's domain or a subdomain of it, no port, no user, then "/".
  var addressPattern = new RegExp(
    "^https://([a-z0-9-]+\\.)*" + PLATFORM_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/",
    "i"
  );

  function ignore() {}

  function invoke(cmd, args) {
    try {
      var api = globalInvoke() || internalInvoke();
      if (!api) return Promise.reject("no shell");
      return Promise.resolve(api.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function reply(fields) {
    try {
      var message = { veltoSorvanReply: 1 };
      for (var k in fields) {
        if (Object.prototype.hasOwnProperty.call(fields, k)) message[k] = fields[k];
      }
      window.postMessage(message, window.location.origin);
    } catch (e) {}
  }

  function reasonOf(e) {
    if (typeof e === "string") return e;
    return (e && e.message) || String(e);
  }

  // The resolved address, or "" when it is not a platform address.
  function platformAddress(url) {
    try {
      var href = new URL(url == null ? "" : String(url), window.location.href).href;
      return addressPattern.test(href) ? href : "";
    } catch (e) {
      return "";
    }
  }

  // Throws on bad percent-encoding; the job then fails like any other.
  function fileNameOf(href, key) {
    var q = href.indexOf("?");
    var path = q >= 0 ? href.slice(0, q) : href;
    var name = decodeURIComponent(path.slice(path.lastIndexOf("/") + 1));
    return name || String(key) + ".exe";
  }

  function toBase64(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += SLICE_BYTES) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE_BYTES)));
    }
    return btoa(parts.join(""));
  }

  function install(request) {
    var key = request.key;
    var href = platformAddress(request.url);
    if (!href) {
      reply({ op: "state", key: key, state: "failed", reason: "not a Velto address" });
      return;
    }
    var job = { cancelled: false, controller: null };
    try {
      if (typeof AbortController === "function") job.controller = new AbortController();
    } catch (e) {}
    jobs.set(key, job);
    var size = Number(request.size) || 0;
    var kind = request.kind == null ? null : request.kind;
    var received = 0;
    var total = 0;

    // A later install under the same key owns the entry by then.
    function leave() {
      if (jobs.get(key) === job) jobs.delete(key);
    }

    function download(reader) {
      var pieces = [];
      var buffered = 0;
      var lastTime = Date.now();
      var lastReceived = 0;

      function flush() {
        if (!buffered) return Promise.resolve();
        var bytes = new Uint8Array(buffered);
        var at = 0;
        for (var i = 0; i < pieces.length; i++) {
          bytes.set(pieces[i], at);
          at += pieces[i].length;
        }
        pieces = [];
        buffered = 0;
        return invoke("velto_sorvan_chunk", { data: toBase64(bytes) });
      }

      function next() {
        return reader.read().then(function (step) {
          if (job.cancelled) throw new Error("cancelled");
          if (step.done) return flush();
          var piece = step.value;
          pieces.push(piece);
          buffered += piece.length;
          received += piece.length;
          var now = Date.now();
          if (now - lastTime >= PROGRESS_MS) {
            var rate = ((received - lastReceived) * 1000) / (now - lastTime);
            reply({ op: "progress", key: key, received: received, total: total, rate: rate });
            lastTime = now;
            lastReceived = received;
          }
          // Wait for the shell before reading on, so pieces arrive in order.
          if (buffered >= FLUSH_BYTES) return flush().then(next);
          return next();
        });
      }
      return next();
    }

    Promise.resolve()
      .then(function () {
        var name = fileNameOf(href, key);
        reply({ op: "state", key: key, state: "downloading" });
        var init = { credentials: "include" };
        if (job.controller) init.signal = job.controller.signal;
        return fetch(href, init).then(function (response) {
          if (!response.ok || !response.body) throw new Error("download " + response.status);
          var length = Number(response.headers.get("Content-Length"));
          total = length > 0 ? length : size > 0 ? size : 0;
          return invoke("velto_sorvan_begin", { filename: name, total: total || null }).then(function () {
            return download(response.body.getReader());
          });
        });
      })
      .then(function () {
        reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });
        reply({ op: "state", key: key, state: "verifying" });
        if (size && Math.abs(received - size) > SIZE_TOLERANCE) {
          throw new Error("size differs from the catalogue");
        }
        reply({ op: "state", key: key, state: "installing" });
        return invoke("velto_sorvan_install", { kind: kind });
      })
      .then(function (result) {
        leave();
        if (result && result.exit === 0) {
          reply({ op: "state", key: key, state: "installed", path: result.path || "" });
        } else {
          var exit = result && result.exit != null ? result.exit : "?";
          reply({ op: "state", key: key, state: "failed", reason: "installer exit " + exit });
        }
      })
      .then(null, function (e) {
        leave();
        invoke("velto_sorvan_cancel", {}).then(ignore, ignore);
        reply({
          op: "state",
          key: key,
          state: job.cancelled ? "cancelled" : "failed",
          reason: reasonOf(e),
        });
      });
  }

  function cancel(key) {
    var job = jobs.get(key);
    if (!job) return;
    job.cancelled = true;
    try {
      if (job.controller) job.controller.abort();
    } catch (e) {}
  }

  window.addEventListener("message", function (event) {
    try {
      if (event.source !== window) return; // child frames are not the panel
      var data = event.data;
      if (!data || typeof data !== "object" || data.veltoSorvan !== 1) return;
      var op = data.op;
      if (op === "hello") {
        reply({ op: "hello", ok: true });
      } else if (op === "installed") {
        var id = data.id;
        invoke("velto_sorvan_installed", {}).then(
          function (apps) {
            reply({ op: "installed", id: id, apps: apps || [] });
          },
          function () {
            reply({ op: "installed", id: id, apps: [] });
          }
        );
      } else if (op === "launch") {
        var launchId = data.id;
        var path = data.path == null ? "" : String(data.path);
        invoke("velto_sorvan_launch", { path: path }).then(
          function () {
            reply({ op: "launched", id: launchId });
          },
          function (e) {
            reply({ op: "launched", id: launchId, error: reasonOf(e) });
          }
        );
      } else if (op === "cancel") {
        cancel(data.key);
      } else if (op === "install") {
        install(data);
      }
    } catch (e) {}
  });

  reply({ op: "hello", ok: true });
})();

/* 4. Splash-ready signal. */
(function () {
  "use strict";
  try {
    var internal = window.veltoDesktopInternal;
    if (!internal || typeof internal.invoke !== "function") return;
    if (window.top !== window) return;

    function manual() {
      var metas = document.getElementsByTagName("meta");
      for (var i = 0; i < metas.length; i++) {
        if (metas[i].getAttribute("name") === "velto-splash" &&
            metas[i].getAttribute("content") === "manual") return true;
      }
      return false;
    }

    function ready() {
      try {
        var p = internal.invoke("velto_app_ready", {});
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
