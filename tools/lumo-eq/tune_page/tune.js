// The tune page. It computes nothing of the equalizer itself: the curve,
// the processed audio and the fit all come from the lumo-eq server, which
// runs the tool's own code and the real library.
'use strict';

// The token has become a cookie with the page's first request; it leaves
// the address bar (and so the history and any bookmark).
if (location.search) history.replaceState(null, '', location.pathname);

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';
const RENDER_DELAY_MS = 120;  // after the last change, so a drag renders once at its end

const page = {
  info: null,
  gains: [],
  device: 'headphone',
  curve: null,
  fitTarget: null,      // the last fit's target curve, on the curve's frequencies
  curveBusy: false, curveAgain: false, curveAsked: 0,
  renderTimer: 0, renderSeq: 0, rendered: null,  // {seq, gains, device, wav, ms}
  renderPending: false,
  timings: { curveMs: [], drawMs: [], renderMs: [], serverMs: [] },
  audio: null,           // {ctx, original, processed, sources, startedAt, offset}
};

function message(text) { $('message').textContent = text || ''; }

async function post(path, body) {
  const res = await fetch(path, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return res;
}

async function errorText(res) {
  try { return (await res.json()).error || res.statusText; } catch (e) { return res.statusText; }
}

function gainText(g) {
  if (g === 0) return 'off';
  return (g > 0 ? '+' : '') + g.toFixed(1);
}

function speakerOn() { return page.device === page.info.speaker; }

// ---- sliders -------------------------------------------------------------

function buildSliders() {
  const box = $('sliders');
  const range = page.info.range_db;
  page.info.bands_hz.forEach((hz, j) => {
    const band = document.createElement('div');
    band.className = 'band';
    const value = document.createElement('output');
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = -range; slider.max = range; slider.step = 0.1;
    slider.id = 'band' + j;
    slider.setAttribute('aria-label', (hz >= 1000 ? hz / 1000 + ' kHz' : hz + ' Hz') + ' band');
    slider.addEventListener('input', () => setGain(j, Number(slider.value)));
    slider.addEventListener('dblclick', () => setGain(j, 0));
    const label = document.createElement('span');
    label.className = 'hz';
    label.textContent = hz >= 1000 ? hz / 1000 + 'k' : String(hz);
    band.append(value, slider, label);
    box.append(band);
  });
}

function showGains() {
  page.gains.forEach((g, j) => {
    const slider = $('band' + j);
    const band = slider.parentElement;
    const off = speakerOn() && j < 2;
    slider.value = g;
    slider.disabled = off;
    band.classList.toggle('disabled', off);
    const out = band.querySelector('output');
    const shown = off ? 0 : g;
    out.textContent = gainText(shown);
    out.classList.toggle('off', shown === 0);
    out.title = off ? 'off on the loudspeaker: the effect switches this band off there' : '';
  });
}

function setGain(j, g) {
  page.gains[j] = g;
  changed();
}

function setAll(gains) {
  page.gains = gains.slice();
  changed();
}

function changed() {
  showGains();
  $('preset').value = '';
  askCurve();
  scheduleRender();
}

// ---- curve ---------------------------------------------------------------

// One request in flight; the newest gains go next, so the curve follows a
// drag without a queue behind it.
async function askCurve() {
  if (page.curveBusy) { page.curveAgain = true; return; }
  page.curveBusy = true;
  const asked = performance.now();
  try {
    const res = await post('/api/curve', { gains: page.gains, device: page.device });
    if (!res.ok) { message(await errorText(res)); return; }
    page.curve = await res.json();
    const drawing = performance.now();
    drawCurve();
    const drawn = performance.now();
    page.timings.curveMs.push(drawn - asked);
    page.timings.drawMs.push(drawn - drawing);
    page.curveAsked++;
    showTiming();
  } catch (e) {
    message('the server does not answer: ' + e.message);
  } finally {
    page.curveBusy = false;
    if (page.curveAgain) { page.curveAgain = false; askCurve(); }
  }
}

function el(name, attrs, parent) {
  const e = document.createElementNS(SVG, name);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (parent) parent.append(e);
  return e;
}

function drawCurve() {
  const svg = $('curve');
  const c = page.curve;
  const W = 800, H = 330, L = 44, R = 12, T = 12, B = 28;
  const fMin = 20, fMax = c.freq_hz[c.freq_hz.length - 1];
  const top = page.info.range_db + 5;
  const x = (f) => L + (W - L - R) * Math.log(f / fMin) / Math.log(fMax / fMin);
  const y = (db) => T + (H - T - B) * (top - Math.max(-top, Math.min(top, db))) / (2 * top);
  page.scale = { fMin, fMax, x0: L, x1: W - R, y0: T, y1: H - B, topDb: top };
  svg.replaceChildren();
  const step = top > 30 ? 10 : top > 12 ? 6 : 3;
  for (let db = -Math.floor(top / step) * step; db <= top; db += step) {
    el('line', { x1: L, x2: W - R, y1: y(db), y2: y(db), class: db === 0 ? 'zero' : 'grid' }, svg);
    el('text', { x: L - 6, y: y(db) + 4, 'text-anchor': 'end' }, svg).textContent = (db > 0 ? '+' : '') + db;
  }
  for (const f of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    if (f > fMax) continue;
    el('text', { x: x(f), y: H - 8, 'text-anchor': 'middle' }, svg).textContent = f >= 1000 ? f / 1000 + 'k' : f;
  }
  for (const f of page.info.bands_hz) {
    if (f < fMax) el('line', { x1: x(f), x2: x(f), y1: T, y2: H - B, class: 'centre' }, svg);
  }
  const path = (hz, values) => values.map((v, i) => (i ? 'L' : 'M') + x(hz[i]).toFixed(2) + ' ' + y(v).toFixed(2)).join('');
  if (page.fitTarget) el('path', { d: path(page.fitTarget.hz, page.fitTarget.db), class: 'target' }, svg);
  el('path', { d: path(c.freq_hz, c.db), class: 'designed', id: 'designed' }, svg);
  $('preamp').textContent = (c.preamp_db >= 0 ? '+' : '') + c.preamp_db.toFixed(2) + ' dB';
  $('largest').textContent = (c.largest_db >= 0 ? '+' : '') + c.largest_db.toFixed(2) + ' dB at ' +
    (c.largest_hz >= 1000 ? (c.largest_hz / 1000).toFixed(2) + ' kHz' : c.largest_hz.toFixed(0) + ' Hz');
}

function median(v) {
  if (!v.length) return NaN;
  const s = v.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function showTiming() {
  const t = page.timings;
  let text = 'curve ' + median(t.curveMs.slice(-20)).toFixed(0) + ' ms';
  if (t.renderMs.length) {
    text += ', render ' + t.renderMs[t.renderMs.length - 1].toFixed(0) + ' ms (library ' +
      t.serverMs[t.serverMs.length - 1] + ' ms)';
  }
  $('timing').textContent = text;
}

// ---- listening -------------------------------------------------------------

function scheduleRender() {
  clearTimeout(page.renderTimer);
  page.renderPending = true;
  $('render-status').textContent = 'rendering…';
  page.renderTimer = setTimeout(render, RENDER_DELAY_MS);
}

async function render() {
  const seq = ++page.renderSeq;
  const gains = page.gains.slice(), device = page.device;
  const asked = performance.now();
  try {
    const res = await post('/api/render', { gains, device });
    if (seq !== page.renderSeq) return;  // a newer one is on its way
    if (res.status === 409) return;
    if (!res.ok) { message(await errorText(res)); $('render-status').textContent = 'render failed'; return; }
    const wav = await res.arrayBuffer();
    if (seq !== page.renderSeq) return;
    const ms = performance.now() - asked;
    page.rendered = { seq, gains, device, wav, ms };
    page.timings.renderMs.push(ms);
    page.timings.serverMs.push(res.headers.get('X-Render-Ms'));
    $('render-status').textContent = 'processed audio up to date';
    showTiming();
    if (page.audio) await useProcessed(wav);
  } catch (e) {
    message('the server does not answer: ' + e.message);
  } finally {
    if (seq === page.renderSeq) page.renderPending = false;
  }
}

async function decode(ctx, wav) { return ctx.decodeAudioData(wav.slice(0)); }

function position(a) {
  if (!a.sources) return a.offset;
  return (a.offset + a.ctx.currentTime - a.startedAt) % a.original.duration;
}

function start(a, at) {
  const abB = document.querySelector('input[name=ab][value=b]').checked;
  a.sources = [];
  a.gainNodes = [];
  [a.original, a.processed].forEach((buffer, i) => {
    const src = a.ctx.createBufferSource();
    src.buffer = buffer;
    src.loop = true;
    const g = a.ctx.createGain();
    g.gain.value = (i === 1) === abB ? 1 : 0;
    src.connect(g).connect(a.ctx.destination);
    src.start(0, at);
    a.sources.push(src);
    a.gainNodes.push(g);
  });
  a.offset = at;
  a.startedAt = a.ctx.currentTime;
}

function stop(a) {
  if (!a.sources) return;
  a.offset = position(a);
  a.sources.forEach((s) => s.stop());
  a.sources = null;
}

async function useProcessed(wav) {
  const a = page.audio;
  a.processed = await decode(a.ctx, wav);
  if (a.sources) { const at = position(a); stop(a); start(a, at); }
}

async function play() {
  if (!page.audio) {
    // At the excerpt's own rate, so that nothing is resampled on the way.
    const ctx = new AudioContext({ sampleRate: page.info.excerpt.rate_hz });
    const res = await fetch('/api/original.wav');
    if (!res.ok) { message(await errorText(res)); return; }
    page.audio = { ctx, original: await decode(ctx, await res.arrayBuffer()), processed: null, sources: null, offset: 0 };
    if (!page.rendered) { await render(); }
    if (page.rendered) page.audio.processed = await decode(ctx, page.rendered.wav);
  }
  const a = page.audio;
  if (!a.processed) return;
  if (a.sources) { stop(a); $('play').textContent = 'Play'; return; }
  await a.ctx.resume();
  start(a, a.offset);
  $('play').textContent = 'Stop';
}

function switchAB() {
  const a = page.audio;
  if (!a || !a.sources) return;
  const b = document.querySelector('input[name=ab][value=b]').checked;
  a.gainNodes[0].gain.value = b ? 0 : 1;
  a.gainNodes[1].gain.value = b ? 1 : 0;
}

// ---- fit -----------------------------------------------------------------

const MAX_FILE_BYTES = 4 << 20;

async function fileText(file) {
  if (!file) return null;
  if (file.size > MAX_FILE_BYTES) throw new Error("'" + file.name + "' is larger than 4 MB: not a correction file");
  return { name: file.name, text: await file.text() };
}

async function runFit(targetFile) {
  const report = $('fit-report');
  report.classList.remove('error');
  report.textContent = 'fitting…';
  try {
    const target = await fileText(targetFile || $('target-file').files[0]);
    const measured = await fileText($('measured-file').files[0]);
    if (!target && !measured) { report.textContent = 'choose a target file first'; return; }
    const body = { device: page.device };
    if (target) { body.target = target.text; body.name = target.name; }
    if (measured) { body.measured = measured.text; body.measured_name = measured.name; }
    const res = await post('/api/fit', body);
    if (!res.ok) {
      report.classList.add('error');
      report.textContent = await errorText(res);
      return;
    }
    const fit = await res.json();
    page.fitTarget = { hz: fit.target_hz, db: fit.target_db };
    // The exports are named as the fit's own outputs: the file's name without its extension.
    const named = target || measured;
    $('export-name').value = named.name.replace(/\.[^.]*$/, '') || named.name;
    const e = fit.errors, c = fit.centre_errors;
    const row = (name, a, b) => '  ' + name.padEnd(26) + a.toFixed(2).padStart(10) + b.toFixed(2).padStart(16);
    report.textContent = fit.warnings.concat([
      fit.gains_line,
      '  ' + 'error in dB (best level)'.padEnd(26) + 'fit'.padStart(10) + 'centre reading'.padStart(16),
      row('RMS, 20 Hz to 20 kHz', e.rms_db, c.rms_db),
      row('largest, 20 Hz to 20 kHz', e.max_db, c.max_db),
      row('RMS, 100 Hz to 10 kHz', e.mid_rms_db, c.mid_rms_db),
      row('largest, 100 Hz to 10 kHz', e.mid_max_db, c.mid_max_db),
      "  the fit's largest error is at " + e.max_at_hz.toFixed(0) + ' Hz',
    ]).join('\n');
    setAll(fit.gains);
  } catch (e) {
    report.classList.add('error');
    report.textContent = e.message;
  }
}

// ---- export ----------------------------------------------------------------

async function exportAs(kind) {
  const out = $('export-out');
  out.classList.remove('error');
  const res = await post('/api/export', { kind, gains: page.gains, device: page.device, name: $('export-name').value });
  if (!res.ok) {
    out.classList.add('error');
    out.textContent = await errorText(res);
    return;
  }
  const disposition = res.headers.get('Content-Disposition') || '';
  const name = /filename="([^"]+)"/.exec(disposition);
  if (!name) { out.textContent = await res.text(); return; }
  const blob = await res.blob();
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name[1];
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  out.textContent = 'downloaded ' + name[1];
}

// ---- start -----------------------------------------------------------------

async function main() {
  const res = await fetch('/api/state');
  if (!res.ok) { message(await errorText(res)); return; }
  const info = page.info = await res.json();
  const x = info.excerpt;
  $('source').textContent = x.source + ': ' + x.seconds.toFixed(2) + ' s from ' + x.start_s.toFixed(2) + ' s, ' +
    x.rate_hz + ' Hz, ' + (x.channels === 1 ? 'mono' : 'stereo') + ', ' + x.depth +
    (x.equalized ? '' : ' (not equalized at this rate: the effect passes it through)');
  for (const d of info.devices) {
    const o = new Option(d.name, d.name);
    o.title = d.description;
    $('device').append(o);
  }
  info.presets.forEach((p, i) => { const o = new Option(p.name, String(i)); o.title = p.description; $('preset').append(o); });
  page.device = info.device;
  $('device').value = info.device;
  buildSliders();
  page.gains = info.gains.slice();
  showGains();
  askCurve();
  scheduleRender();

  $('device').addEventListener('change', () => { page.device = $('device').value; showGains(); askCurve(); scheduleRender(); });
  $('preset').addEventListener('change', () => {
    const i = $('preset').value;
    if (i === '') return;
    setAll(info.presets[Number(i)].gains);
    $('preset').value = i;
  });
  $('flat').addEventListener('click', () => setAll(page.gains.map(() => 0)));
  $('play').addEventListener('click', play);
  document.querySelectorAll('input[name=ab]').forEach((r) => r.addEventListener('change', switchAB));
  $('target-file').addEventListener('change', () => runFit());
  $('run-fit').addEventListener('click', () => runFit());
  $('clear-fit').addEventListener('click', () => {
    $('target-file').value = '';
    $('measured-file').value = '';
    $('fit-report').textContent = '';
    page.fitTarget = null;
    if (page.curve) drawCurve();
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) runFit(e.dataTransfer.files[0]);
  });
  document.querySelectorAll('#export button').forEach((b) => b.addEventListener('click', () => exportAs(b.dataset.kind)));
  $('quit').addEventListener('click', async () => {
    try { await post('/api/quit', {}); } catch (e) { /* it may stop before it answers */ }
    if (page.audio) page.audio.ctx.close();
    document.body.classList.add('stopped');
    message('lumo-eq tune has stopped; this tab can be closed.');
  });
}

// What a test in a browser reads: whether the page is up to date with its
// sliders, and the processed audio it received.
window.lumoTune = {
  idle: () => !page.curveBusy && !page.renderPending && page.rendered !== null &&
    page.rendered.device === page.device && page.rendered.gains.every((g, j) => g === page.gains[j]),
  gains: () => page.gains.slice(),
  curvePath: () => { const p = document.getElementById('designed'); return p ? p.getAttribute('d') : ''; },
  renderedWav: () => {
    const bytes = new Uint8Array(page.rendered.wav);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  },
  curveScale: () => page.scale,
  listening: () => {
    const a = page.audio;
    if (!a) return null;
    return {
      state: a.ctx.state, rate: a.ctx.sampleRate, playing: a.sources !== null, position: position(a),
      originalFrames: a.original.length, processedFrames: a.processed ? a.processed.length : 0,
      levels: a.gainNodes ? a.gainNodes.map((g) => g.gain.value) : [],
    };
  },
  timings: () => page.timings,
};

main();
