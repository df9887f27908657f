// The rig's probe library, served at /rig/probe.js. A probe page runs a list of steps through the
// shell's page API and posts one report to /report, where a test picks it up:
//
//   rigProbe.run([
//     { name: 'app name', cmd: 'app/name', args: {} },        // veltoDesktop.core.invoke(cmd, args)
//     { name: 'title', fn: () => document.title },             // any function, may be async
//   ], { name: 'my probe', timeout_ms: 10000, globals: ['__VT_PANEL_URL'] });
//
// The report: { kind: 'probe', name, href, globals: {...}, results: [...] }, where each result is
// { name, cmd, args, ok: true, value } or { name, cmd, args, ok: false, error, error_type }.
// A step that does not settle within timeout_ms (default 10 s) fails with error 'rig: timed out'.
// rigProbe.runPlan() runs the steps the test wrote to $RIG_DIR/plans/<panel>.json.
(function () {
  'use strict';
  if (window.rigProbe) return;

  const DEFAULT_GLOBALS = ['__VT_PANEL_URL', '__VT_BOOT_LANG', '__VT_LANG', '__VT_SHELL_GATE'];
  const DEFAULT_TIMEOUT_MS = 10000;

  function pageApi() {
    const api = window.veltoDesktop;
    return api && api.core && typeof api.core.invoke === 'function' ? api : null;
  }

  function withTimeout(promise, ms) {
    let timer;
    const expiry = new Promise((_, reject) => {
      timer = setTimeout(() => reject('rig: timed out'), ms);
    });
    return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
  }

  // A JSON-safe copy of a value (undefined becomes null; what JSON cannot hold becomes text).
  function plain(value) {
    if (value === undefined) return null;
    try {
      return JSON.parse(JSON.stringify(value));
    } catch (e) {
      return String(value);
    }
  }

  async function runStep(step, timeoutMs) {
    const out = { name: step.name, cmd: step.cmd === undefined ? null : step.cmd,
                  args: step.args === undefined ? null : plain(step.args) };
    try {
      let pending;
      if (typeof step.fn === 'function') {
        pending = Promise.resolve().then(() => step.fn(pageApi()));
      } else {
        const api = pageApi();
        if (!api) throw 'rig: no window.veltoDesktop.core.invoke on this page';
        pending = api.core.invoke(step.cmd, step.args === undefined ? {} : step.args);
      }
      out.value = plain(await withTimeout(pending, step.timeout_ms || timeoutMs));
      out.ok = true;
    } catch (e) {
      out.ok = false;
      // The page API rejects with a plain string; keep its type visible to the test.
      out.error_type = e instanceof Error ? 'Error' : typeof e;
      out.error = typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e);
    }
    return out;
  }

  function globals(names) {
    const out = {};
    for (const n of names) out[n] = plain(window[n]);
    out.has_page_api = pageApi() !== null;
    out.has_internal_api = !!(window.veltoDesktopInternal &&
                              typeof window.veltoDesktopInternal.invoke === 'function');
    out.title = document.title;
    out.lang = document.documentElement.lang;
    out.dir = document.documentElement.dir;
    out.visibility = document.visibilityState;
    return out;
  }

  async function report(data) {
    const reply = await fetch('/report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(data),
    });
    if (!reply.ok) throw 'rig: /report answered ' + reply.status;
  }

  async function run(steps, options) {
    options = options || {};
    const timeoutMs = options.timeout_ms || DEFAULT_TIMEOUT_MS;
    const results = [];
    for (const step of steps) results.push(await runStep(step, timeoutMs));
    const data = {
      kind: 'probe',
      name: options.name || location.pathname,
      href: location.href,
      globals: globals(options.globals || DEFAULT_GLOBALS),
      results: results,
    };
    await report(data);
    return data;
  }

  async function runPlan() {
    const panel = location.pathname.replace(/\/+$/, '').split('/').pop();
    const reply = await fetch('/rig/plan?panel=' + encodeURIComponent(panel));
    if (!reply.ok) throw 'rig: /rig/plan answered ' + reply.status;
    const plan = await reply.json();
    return run(plan.steps || [], plan.options || {});
  }

  window.rigProbe = { run, runStep, runPlan, report, globals };
})();
