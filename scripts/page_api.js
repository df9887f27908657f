// The window shell's page API, injected at document start into the top frame
// of every page in the page's own world:
//   window.veltoDesktop.core.invoke(cmd, args) -> Promise of the reply
//   window.veltoDesktop.event.listen(name, handler) -> Promise of an unlisten function
//   window.veltoDesktop.event.unlisten(name, id), .emit(name, payload), .emitTo(target, name, payload)
//   window.veltoDesktopInternal.invoke(cmd, args)
// Calls go to the page bridge's post function (put on the window by the web
// process before any script runs, and taken from it here) as one JSON string;
// the bridge adds the invoke key and this frame's address. The reply comes back
// to the call's own callback; a failure rejects with the plain text. The call
// and reply texts are described in src/window_shell/page_bridge/protocol.hpp.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "veltoDesktopInternal")) return;

  // Taken now so that page code that replaces them later cannot break the API.
  const win = window;
  const stringify = win.JSON.stringify;
  const parse = win.JSON.parse;
  const PromiseCtor = win.Promise;
  const MapCtor = win.Map;
  const fromCharCode = win.String.fromCharCode;
  const btoa = win.btoa.bind(win);
  const defineProperty = win.Object.defineProperty;
  const freeze = win.Object.freeze;

  const post = win.__veltoDesktopPost;
  delete win.__veltoDesktopPost;

  // A random id for this document: event batches carry it, so a batch meant for
  // a document this view has left is dropped.
  const documentId = (function () {
    const bytes = new Uint8Array(8);
    win.crypto.getRandomValues(bytes);
    let s = "";
    for (let i = 0; i < bytes.length; i++) s += (bytes[i] + 256).toString(16).slice(1);
    return s;
  })();

  let nextCall = 1;

  // Settles a call from its reply text (page_bridge/protocol.hpp).
  function settle(text, resolve, reject) {
    if (typeof text !== "string") return;
    const colon = text.indexOf(":");
    if (colon < 0) return;
    let value;
    try {
      value = parse(text.slice(colon + 2));
    } catch (_) {
      return;
    }
    if (text[colon + 1] === "1") resolve(value);
    else reject(value);
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function toBase64(value) {
    const u8 = value instanceof ArrayBuffer
      ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    let s = "";
    for (let i = 0; i < u8.length; i += 0x8000) s += fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof post !== "function") {
        reject("the desktop bridge is not available on this page");
        return;
      }
      let detail;
      try {
        const bytes = isBytes(args);
        const body = bytes ? toBase64(args) : (args === undefined || args === null ? {} : args);
        detail = stringify([nextCall++, documentId, String(cmd), body, bytes]);
      } catch (err) {
        reject(String(err && err.message ? err.message : err));
        return;
      }
      post(detail, function (text) { settle(text, resolve, reject); });
    });
  }

  // Event handlers of this document, by event name, then by listener id.
  const handlers = new MapCtor();
  let nextListener = 1;

  function unlisten(name, id) {
    const byId = handlers.get(String(name));
    if (byId) {
      byId.delete(id);
      if (byId.size === 0) handlers.delete(String(name));
    }
    return invoke("event/unlisten", { event: String(name), id: id });
  }

  function listen(name, handler) {
    const event = String(name);
    const id = nextListener++;
    let byId = handlers.get(event);
    if (!byId) {
      byId = new MapCtor();
      handlers.set(event, byId);
    }
    byId.set(id, handler);
    return invoke("event/listen", { event: event, id: id }).then(
      function () {
        return function () { return unlisten(event, id); };
      },
      function (err) {
        byId.delete(id);
        if (byId.size === 0 && handlers.get(event) === byId) handlers.delete(event);
        throw err;
      });
  }

  function emit(name, payload) {
    return invoke("event/emit", { event: String(name), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, name, payload) {
    return invoke("event/emit-to", {
      target: String(target), event: String(name), payload: payload === undefined ? null : payload,
    });
  }

  // The shell calls this with one batch: {d: document id, e: [[name, payload], ...]}.
  function deliver(batch) {
    if (!batch || batch.d !== documentId) return;
    const events = batch.e;
    for (let i = 0; i < events.length; i++) {
      const name = events[i][0];
      const byId = handlers.get(name);
      if (!byId) continue;
      const payload = events[i][1];
      for (const [id, handler] of byId) {
        try {
          handler({ name: name, event: name, id: id, payload: payload });
        } catch (err) {
          win.console.error(err);
        }
      }
    }
  }

  defineProperty(win, "__veltoDesktopDeliver", { value: deliver });
  defineProperty(win, "veltoDesktopInternal", { value: freeze({ invoke: invoke }) });
  defineProperty(win, "veltoDesktop", {
    value: freeze({
      core: freeze({ invoke: invoke }),
      event: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
    }),
  });
})();
