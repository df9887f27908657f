// Sorvan install bridge, in the store's desktop panel ("/app/sorvan-desktop") only.
// The panel asks, with postMessage, for programs to be installed, listed and
// started ({veltoSorvan: 1, op: "hello" | "install" | "cancel" | "installed" |
// "launch", ...}); the bridge downloads a package here in the page (with the
// user's cookies), streams it to the shell's installer in base64 pieces and
// answers with state and progress replies ({veltoSorvanReply: 1, op, ...}). The
// installer commands are called through window.veltoDesktop.core.invoke, or
// window.veltoDesktopInternal.invoke when the first is missing.
(function () {
  "use strict";
  // Run once per document. The mark is keyed by a registered symbol, so the page
  // sees no new global name.
  const GUARD = Symbol.for("velto.desktopBridge.sorvanInstall");
  try {
    if (Object.prototype.hasOwnProperty.call(window, GUARD)) return;
    Object.defineProperty(window, GUARD, { value: true });
  } catch (e) {
    return;
  }

  // The objects whose invoke() calls a shell command: the page API's core, or the
  // internal page interface; null when the page lacks it.
  function pageApiCore() {
    const api = window.veltoDesktop;
    return api && api.core && typeof api.core.invoke === "function" ? api.core : null;
  }
  function internalApi() {
    const internal = window.veltoDesktopInternal;
    return internal && typeof internal.invoke === "function" ? internal : null;
  }

  try {
    const here = window.location.pathname;
    if (here !== "/app/sorvan-desktop" && here.indexOf("/app/sorvan-desktop/") !== 0) return;
    if (!pageApiCore() && !internalApi()) return;
  } catch (e) {
    return;
  }

  const PLATFORM_DOMAIN = "@VELTO_DOMAIN@";
  const PROGRESS_MS = 500; // at most one progress reply per this many milliseconds
  const FLUSH_BYTES = 2097152; // 2 MiB of downloaded bytes per installer piece
  const SLICE_BYTES = 32768; // bytes per String.fromCharCode call (engine argument limit)
  const SIZE_TOLERANCE = 4096; // bytes a download may differ from the catalogue's size
  const jobs = new Map(); // job key -> { cancelled, controller }

  // https, the platform's domain or a subdomain of it, no port, no user, then "/".
  const addressPattern = new RegExp(
    "^https://([a-z0-9-]+\\.)*" + PLATFORM_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/",
    "i"
  );

  function ignore() {}

  function invoke(cmd, args) {
    try {
      const api = pageApiCore() || internalApi();
      if (!api) return Promise.reject("no shell");
      return Promise.resolve(api.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function reply(fields) {
    try {
      const message = { veltoSorvanReply: 1 };
      for (const k in fields) {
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
      const href = new URL(url == null ? "" : String(url), window.location.href).href;
      return addressPattern.test(href) ? href : "";
    } catch (e) {
      return "";
    }
  }

  // Throws on bad percent-encoding; the job then fails like any other.
  function fileNameOf(href, key) {
    const q = href.indexOf("?");
    const path = q >= 0 ? href.slice(0, q) : href;
    const name = decodeURIComponent(path.slice(path.lastIndexOf("/") + 1));
    return name || String(key) + ".exe";
  }

  function toBase64(bytes) {
    const parts = [];
    for (let i = 0; i < bytes.length; i += SLICE_BYTES) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE_BYTES)));
    }
    return btoa(parts.join(""));
  }

  function install(request) {
    const key = request.key;
    const href = platformAddress(request.url);
    if (!href) {
      reply({ op: "state", key: key, state: "failed", reason: "not a Velto address" });
      return;
    }
    const job = { cancelled: false, controller: null };
    try {
      if (typeof AbortController === "function") job.controller = new AbortController();
    } catch (e) {}
    jobs.set(key, job);
    const size = Number(request.size) || 0;
    const kind = request.kind == null ? null : request.kind;
    let received = 0;
    let total = 0;

    // A later install under the same key owns the entry by then.
    function leave() {
      if (jobs.get(key) === job) jobs.delete(key);
    }

    function download(reader) {
      let pieces = [];
      let buffered = 0;
      let lastTime = Date.now();
      let lastReceived = 0;

      function flush() {
        if (!buffered) return Promise.resolve();
        const bytes = new Uint8Array(buffered);
        let at = 0;
        for (let i = 0; i < pieces.length; i++) {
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
          const piece = step.value;
          pieces.push(piece);
          buffered += piece.length;
          received += piece.length;
          const now = Date.now();
          if (now - lastTime >= PROGRESS_MS) {
            const rate = ((received - lastReceived) * 1000) / (now - lastTime);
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
        const name = fileNameOf(href, key);
        reply({ op: "state", key: key, state: "downloading" });
        const init = { credentials: "include" };
        if (job.controller) init.signal = job.controller.signal;
        return fetch(href, init).then(function (response) {
          if (!response.ok || !response.body) throw new Error("download " + response.status);
          const length = Number(response.headers.get("Content-Length"));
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
          const exit = result && result.exit != null ? result.exit : "?";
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
    const job = jobs.get(key);
    if (!job) return;
    job.cancelled = true;
    try {
      if (job.controller) job.controller.abort();
    } catch (e) {}
  }

  window.addEventListener("message", function (event) {
    try {
      if (event.source !== window) return; // child frames are not the panel
      const data = event.data;
      if (!data || typeof data !== "object" || data.veltoSorvan !== 1) return;
      const op = data.op;
      if (op === "hello") {
        reply({ op: "hello", ok: true });
      } else if (op === "installed") {
        const id = data.id;
        invoke("velto_sorvan_installed", {}).then(
          function (apps) {
            reply({ op: "installed", id: id, apps: apps || [] });
          },
          function () {
            reply({ op: "installed", id: id, apps: [] });
          }
        );
      } else if (op === "launch") {
        const launchId = data.id;
        const path = data.path == null ? "" : String(data.path);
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
