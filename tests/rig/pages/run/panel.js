// The run's panel page (panel.html): what the platform's panel page would do with the shell,
// through the page API only (window.veltoDesktop.core.invoke and event.listen). Each panel
// gets the app's identity and sign-in state in the header and its own live view below. Every
// answer shown is the shell's own; a refused call shows the text the page received.
(function () {
  'use strict';
  const api = window.veltoDesktop;
  const panel = location.pathname.replace(/\/+$/, '').split('/').pop();

  function invoke(cmd, args) {
    return api.core.invoke(cmd, args || {});
  }
  // {ok: true, value} or {ok: false, error}: the page API rejects with a plain string.
  async function outcome(promise) {
    try {
      return { ok: true, value: await promise };
    } catch (e) {
      return { ok: false, error: String(e) };
    }
  }
  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // el('td', {class: 'num'}, 'text', childNode, ...)
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    for (const c of children) node.append(c instanceof Node ? c : String(c));
    return node;
  }
  // A table of rows; a cell given as {text, cls} gets that class.
  function table(heads, rows) {
    const t = el('table', {}, el('tr', {}, ...heads.map((h) => el('th', {}, h))));
    for (const row of rows) {
      t.append(el('tr', {}, ...row.map((c) =>
        c !== null && typeof c === 'object' ? el('td', { class: c.cls || '' }, c.text) : el('td', {}, c))));
    }
    return t;
  }
  function figures(pairs) {
    const dl = el('dl', { class: 'figures' });
    for (const [k, v] of pairs) dl.append(el('dt', {}, k), el('dd', {}, v));
    return dl;
  }
  function failure(text) {
    return el('p', { class: 'error' }, text);
  }
  function num(text) {
    return { text, cls: 'num' };
  }
  function bytes(n) {
    if (typeof n !== 'number') return '–';
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) {
      n /= 1024;
      i++;
    }
    return (i ? n.toFixed(1) : String(n)) + ' ' + units[i];
  }
  function percent(x) {
    return typeof x === 'number' ? x.toFixed(1) + ' %' : '–';
  }
  function date(seconds) {
    return seconds ? new Date(seconds * 1000).toISOString().replace('T', ' ').slice(0, 16) : '–';
  }
  function duration(seconds) {
    const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24;
    const m = Math.floor(seconds / 60) % 60;
    return (d ? d + ' d ' : '') + h + ' h ' + m + ' min';
  }

  const view = document.getElementById('view');
  function title(text, note) {
    document.getElementById('view-title').textContent = text;
    document.getElementById('view-note').textContent = note || '';
  }

  // Once a view shows its first answers and the shell has shown the window, the page posts what
  // it shows to the stand-in's /report (tests/integration/rig/run_pages.sh reads it; a run keeps
  // it in its run folder). A page that was never shown is not laid out, so its text would miss
  // what came last.
  let reported = false;
  async function shown() {
    if (reported) return;
    reported = true;
    while (document.visibilityState !== 'visible') await sleep(100);
    await sleep(100);
    const main = document.querySelector('main');
    const header = [document.getElementById('app-name').textContent];
    for (const pair of document.getElementById('identity').children) {
      header.push(pair.querySelector('dt').textContent + ' ' + pair.querySelector('dd').textContent);
    }
    await fetch('/report', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        kind: 'run', panel, header: header.join(' · '), text: main.innerText,
        failures: [...main.querySelectorAll('.error')].map((e) => e.textContent),
      }),
    }).catch(() => {});
  }

  // The header: app/name, app/version, app/identifier of the shell's built-in application
  // commands, and the shared sign-in's state.
  async function identity() {
    const [name, version, id, signin] = await Promise.all([
      outcome(invoke('app/name')), outcome(invoke('app/version')),
      outcome(invoke('app/identifier')), outcome(invoke('velto_signin_state'))]);
    const text = (o) => (o.ok ? String(o.value) : 'refused: ' + o.error);
    document.getElementById('app-name').textContent = name.ok ? name.value : panel;
    document.title = (name.ok ? name.value : panel) + ' (run)';
    const signedIn = signin.ok ? (signin.value.signed_in ? 'signed in' : 'not signed in') : text(signin);
    const dl = document.getElementById('identity');
    for (const [k, v] of [['version', text(version)], ['identifier', text(id)],
                          ['sign-in', signedIn], ['page', location.host + location.pathname]]) {
      dl.append(el('span', {}, el('dt', {}, k), el('dd', {}, v)));
    }
  }

  // What a terminal shows of the bytes a shell wrote: control sequences (colours, modes,
  // titles) dropped, a carriage return going back to the start of its line, backspace
  // taking one character.
  function screenText(raw) {
    const plain = raw
      .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, '')
      .replace(/\x1b\[[0-?]*[ -\/]*[@-~]/g, '')
      .replace(/\x1b[()][0-9A-Za-z]|\x1b[=>78]/g, '');
    return plain.split('\n').map((line) => {
      let out = '';
      let col = 0;
      for (const ch of line) {
        if (ch === '\r') col = 0;
        else if (ch === '\b') col = Math.max(0, col - 1);
        else if (ch >= ' ' || ch === '\t') {
          out = out.slice(0, col) + ch + out.slice(col + 1);
          col++;
        }
      }
      return out;
    }).join('\n');
  }

  const views = {};

  views.terminal = async function () {
    title('Terminal', 'A shell on a pseudo-terminal (pty_spawn), its output streamed as "pty-data" events.');
    const shells = await outcome(invoke('pty_shells'));
    view.append(shells.ok
      ? el('p', {}, 'Shells offered (pty_shells): ',
           el('code', {}, shells.value.shells.map((s) => s.path).join('  ')))
      : failure('pty_shells: ' + shells.error));
    const status = el('p', {}, 'starting a shell…');
    const screen = el('pre', { class: 'terminal' });
    view.append(status, screen);
    // Output may come before pty_spawn's answer: keep it by terminal id.
    const output = new Map();
    let id = null;
    const paint = () => { screen.textContent = screenText(output.get(id) || ''); };
    await api.event.listen('pty-data', (e) => {
      output.set(e.payload.id, (output.get(e.payload.id) || '') + e.payload.data);
      if (e.payload.id === id) paint();
    });
    await api.event.listen('pty-exit', (e) => {
      if (e.payload.id === id) status.append(el('span', { class: 'dim' }, ' · the shell has ended (pty-exit)'));
    });
    const spawned = await outcome(invoke('pty_spawn', { cols: 96, rows: 24 }));
    if (!spawned.ok) {
      status.replaceWith(failure('pty_spawn: ' + spawned.error));
      return;
    }
    id = spawned.value.id;
    status.textContent = 'terminal ' + id + ': ' + spawned.value.shell + ', 96 × 24';
    paint();
    // Type once the shell has shown its prompt, as a user would (text typed before that is
    // echoed twice: by the terminal, then by the shell's line editor).
    for (let i = 0; i < 50 && !(output.get(id) || '').length; i++) await sleep(100);
    await sleep(200);
    const typed = await outcome(invoke('pty_write', {
      id, data: 'echo "$0 on $(tty) in $PWD"; stty size; uname -srm; id; ls -l\n',
    }));
    if (!typed.ok) status.append(el('span', { class: 'error' }, ' · pty_write: ' + typed.error));
    // Shown once the listing has come and the shell waits again.
    for (let i = 0; i < 50 && !/total \d+[\s\S]*[#$] $/.test(screen.textContent); i++) await sleep(100);
  };

  views['file-manager'] = async function () {
    title('File manager', 'Places and drives (fm_roots) and the home folder (fm_list).');
    const roots = await outcome(invoke('fm_roots'));
    if (!roots.ok) {
      view.append(failure('fm_roots: ' + roots.error));
      return;
    }
    const home = roots.value.places[0].path;
    const listing = await outcome(invoke('fm_list', { path: home }));
    const side = el('div', {},
      el('h3', {}, 'Places'), table(['id', 'path'], roots.value.places.map((p) => [p.id, p.path])),
      el('h3', {}, 'Drives'), table(['name', 'path'], roots.value.drives.map((d) => [d.name, d.path])));
    const main = el('div', {}, el('h3', {}, 'Home: ' + home));
    if (listing.ok) {
      main.append(table(['name', 'kind', 'size', 'modified', ''], listing.value.entries.map((e) => [
        e.hidden ? { text: e.name, cls: 'dim' } : e.name,
        e.link ? 'link' : e.dir ? 'folder' : e.ext ? e.ext + ' file' : 'file',
        num(e.dir ? '' : bytes(e.size)), date(e.modified),
        [e.hidden ? 'hidden' : '', e.readonly ? 'read-only' : ''].filter(Boolean).join(', ')])));
    } else {
      main.append(failure('fm_list: ' + listing.error));
    }
    view.append(el('div', { class: 'columns' }, side, main));
  };

  views['system-monitor'] = async function () {
    title('System monitor', 'The system snapshot (sysmon_snapshot) and the busiest processes ' +
          '(sysmon_processes), every two seconds.');
    const box = el('div', {});
    view.append(box);
    for (;;) {
      const [snap, procs] = await Promise.all([outcome(invoke('sysmon_snapshot')),
                                               outcome(invoke('sysmon_processes'))]);
      const parts = [];
      if (snap.ok) {
        const s = snap.value;
        parts.push(el('div', {}, el('h3', {}, 'System'), figures([
          ['system', s.os.long], ['kernel', s.os.kernel || '–'], ['host', s.os.host || '–'],
          ['up', duration(s.os.uptime)],
          ['processor', s.cpu.brand + ' (' + s.cpu.logical + ' logical cores)'],
          ['processor use', percent(s.cpu.usage)],
          ['load (1, 5, 15 min)', s.load.map((x) => x.toFixed(2)).join('  ')],
          ['memory', bytes(s.memory.used) + ' used of ' + bytes(s.memory.total)],
          ['swap', bytes(s.memory.swap_used) + ' used of ' + bytes(s.memory.swap_total)],
          ['processes', String(s.processes)],
        ])));
        parts.push(el('div', {}, el('h3', {}, 'Disks'), table(['mount', 'fs', 'free', 'total'],
          s.disks.map((d) => [d.mount, d.fs, num(bytes(d.free)), num(bytes(d.total))]))));
      } else {
        parts.push(failure('sysmon_snapshot: ' + snap.error));
      }
      if (procs.ok) {
        const busiest = procs.value.processes.slice()
          .sort((a, b) => (b.cpu || 0) - (a.cpu || 0) || b.mem - a.mem).slice(0, 12);
        parts.push(el('div', {}, el('h3', {}, 'Busiest processes'),
          table(['pid', 'name', 'user', 'cpu', 'memory', 'status'], busiest.map((p) => [
            num(p.pid), p.pid === procs.value.self ? p.name + ' (this app)' : p.name, p.user || '–',
            num(percent(p.cpu)), num(bytes(p.mem)), p.status]))));
      } else {
        parts.push(failure('sysmon_processes: ' + procs.error));
      }
      box.replaceChildren(el('div', { class: 'columns' }, ...parts));
      shown();
      await sleep(2000);
    }
  };

  views['remote-desktop'] = async function () {
    title('Remote desktop', 'The remote-desktop engine as velto_rd_info reports it.');
    const info = await outcome(invoke('velto_rd_info'));
    if (!info.ok) {
      view.append(failure('velto_rd_info: ' + info.error));
      return;
    }
    const v = info.value;
    view.append(el('h3', {}, 'The answer'), el('pre', { class: 'json' }, JSON.stringify(v, null, 2)));
    if (v.installed === false) {
      view.append(el('p', {}, 'The engine is a separate program, not installed on this machine.'));
    }
  };

  views['sorvan-desktop'] = async function () {
    title('Store', 'The apps installed in ~/Applications (velto_sorvan_installed).');
    const apps = await outcome(invoke('velto_sorvan_installed'));
    if (!apps.ok) {
      view.append(failure('velto_sorvan_installed: ' + apps.error));
      return;
    }
    view.append(apps.value.length
      ? table(['name', 'version', 'file', 'location'],
              apps.value.map((a) => [a.name, a.version || '–', a.key, a.location]))
      : el('p', {}, 'No app is installed.'));
  };

  views['security-suite'] = async function () {
    title('Security suite', 'The suite\'s commands are served, but no page may call them: ' +
          'each call below is refused before it reaches the suite.');
    const calls = [['status', {}], ['av_scan', { mode: 'quick' }], ['av_quarantine_list', {}],
                   ['fw_rules', {}], ['shield_folders', {}], ['rt_protect', { on: true }]];
    const rows = [];
    for (const [cmd, args] of calls) {
      const o = await outcome(invoke(cmd, args));
      rows.push([cmd, JSON.stringify(args),
                 o.ok ? { text: 'answered ' + JSON.stringify(o.value), cls: 'ok' }
                      : { text: o.error, cls: 'error' }]);
    }
    view.append(table(['command', 'arguments', 'what the page got'], rows));
  };

  views.work = async function () {
    title('Work', 'Window control (velto_window_ctl) of this window, once the shell has shown it.');
    while (document.visibilityState !== 'visible') await sleep(100);
    const ops = [{ op: 'size', width: 1000, height: 640 }, { op: 'ontop' }, { op: 'notontop' },
                 { op: 'framed' }, { op: 'roll' }];
    const rows = [];
    for (const args of ops) {
      const o = await outcome(invoke('velto_window_ctl', args));
      rows.push([JSON.stringify(args),
                 o.ok ? { text: 'done (' + JSON.stringify(o.value) + ')', cls: 'ok' } : { text: o.error, cls: 'error' }]);
    }
    view.append(table(['arguments', 'answer'], rows));
    const where = el('p', {});
    view.append(where);
    for (;;) {
      await sleep(300);
      where.textContent = 'This window now: ' + window.innerWidth + ' × ' + window.innerHeight +
        ' inside, at ' + window.screenX + ', ' + window.screenY + ' on a ' + screen.width + ' × ' +
        screen.height + ' screen.';
      shown();
    }
  };

  async function start() {
    if (!api || !api.core || typeof api.core.invoke !== 'function') {
      title('No page API', 'window.veltoDesktop is missing: this page is not inside the shell.');
      return;
    }
    await identity();
    const show = views[panel];
    if (!show) {
      title('Panel ' + panel, 'This run has no view for this panel.');
      return;
    }
    try {
      await show();
    } catch (e) {
      view.append(failure('the view failed: ' + e));
    }
    shown();
  }
  start();
})();
