// The bridge between the page API and the shell, run at document start in the
// top frame in an isolated script world, which alone holds the message handler.
// The shell appends the call `(<invoke key as a JSON string>)`.
//
// The page cannot reach this world's objects unless one leaks to it, and a
// leaked object would hand it this world's global (an unhandled rejection of one
// of our promises does exactly that). So: every built-in this script uses is
// taken before any page script runs, every handler catches everything, our
// promises always have a rejection handler, and a capture-phase guard keeps any
// rejection event of ours from reaching the page.
(function (invokeKey) {
  "use strict";
  const win = window;
  if (win.__veltoBridgeReady) return;
  win.__veltoBridgeReady = true;

  const handlers = win.webkit && win.webkit.messageHandlers;
  const channel = handlers && handlers.veltoBridge;
  if (!channel) return;

  const apply = Reflect.apply;
  const post = channel.postMessage;
  const then = Promise.prototype.then;
  const ourPromises = Promise.prototype;
  const isPrototypeOf = Object.prototype.isPrototypeOf;
  const getOwn = Object.getOwnPropertyDescriptor;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const preventDefault = Event.prototype.preventDefault;
  const stopImmediate = Event.prototype.stopImmediatePropagation;
  const CE = CustomEvent;
  const detailOf = getOwn(CustomEvent.prototype, "detail").get;
  const promiseOf = getOwn(PromiseRejectionEvent.prototype, "promise").get;
  const loc = win.location;
  const hrefOf = (getOwn(loc, "href") || getOwn(Location.prototype, "href")).get;

  apply(addListener, win, ["unhandledrejection", function (e) {
    try {
      if (apply(isPrototypeOf, ourPromises, [apply(promiseOf, e, [])])) {
        apply(preventDefault, e, []);
        apply(stopImmediate, e, []);
      }
    } catch (_) { /* nothing may escape */ }
  }, true]);

  function answer(text) {
    try {
      if (typeof text === "string") apply(dispatch, win, [new CE("velto-desktop:reply", { detail: text })]);
    } catch (_) { /* nothing may escape */ }
  }
  function ignore() {}

  apply(addListener, win, ["velto-desktop:call", function (e) {
    try {
      const detail = apply(detailOf, e, []);
      if (typeof detail !== "string") return;
      // The caller is judged by this frame's own address at this moment.
      const href = apply(hrefOf, loc, []);
      // Plain joining: the key and a serialised URL hold no line feed.
      const sent = apply(post, channel, [invokeKey + "\n" + href + "\n" + detail]);
      apply(then, sent, [answer, ignore]);
    } catch (_) { /* nothing may escape */ }
  }, true]);
})
