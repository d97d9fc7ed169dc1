// Loader page: probes the hosted origin, moves there as soon as it answers, and
// shows an offline state with a countdown and a retry button until it does.
// The canvas decoration (a dot grid and the mark) only reflects the state.
'use strict';

(() => {
  const PROBE_PATH = '/api/health';
  const PROBE_TIMEOUT_MS = 8000;
  const STALL_MS = 20000;
  const BACKOFF_BASE_MS = 2000;
  const BACKOFF_MAX_MS = 30000;
  const BEAT_MS = 1500;
  const REVEAL_MS = 150;

  const body = document.body;
  const detail = document.getElementById('detail');
  const hostLine = document.getElementById('host');
  const retry = document.getElementById('retry');
  const content = document.querySelector('main');
  const markBox = document.querySelector('.mark');
  const texts = document.querySelectorAll('.connecting, .title, .detail, #retry, .host');
  const canvas = document.querySelector('canvas');
  const ctx = canvas.getContext('2d');

  // Set by the main window's initialisation script. Anywhere else it is
  // missing, and the page stays as the document left it.
  const origin = window.__QUILLPOST_ORIGIN__;
  hostLine.textContent = new URL(origin).host;

  // The first probe goes out before anything is drawn, and the page's content stays hidden
  // until that probe has failed or REVEAL_MS have passed: a service that answers at once is
  // reached without first laying out and painting this page, whose first frame would hold the
  // answer back. The first attempt takes the probe up.
  let firstProbe = reachable();
  let shown = false;
  content.style.display = 'none';
  const revealTimer = setTimeout(reveal, REVEAL_MS);

  // Web views that keep the current page when a load fails early let the page
  // navigate at once and still report the failure; the others show their own
  // error page, so there the page always probes first.
  const keepsPageOnFailedLoad = /Macintosh|Mac OS X/i.test(navigator.userAgent);

  let state = 'connecting';
  let attempts = 0;
  let countdown = null;
  let stallTimer = null;
  let beatTimer = null;

  // ---- Decoration -------------------------------------------------------

  const GRID_STEP = 24;
  const GRID_FIRST = 12;
  const GRID_ALPHA = 0.14;
  const POINTER_RADIUS = 150;
  const POINTER_ALPHA = 0.6;
  const POINTER_GROW = 1.3;
  const POINTER_PUSH = 8;
  const EASE = 0.2;
  // The mark's path in its 64-unit box: level, down to the dip, up, level.
  const PATH = [[6, 24], [18, 24], [32, 40], [46, 24], [58, 24]];
  const PATH_SPAN = 52;
  const DIP = 2;
  const MARK_SPACING = 8;
  const MARK_RADIUS = 1.6;
  const SEAL_RADIUS = 7;
  const SEAL_CLEARANCE = 9.5;
  const DRAW_IN_MS = 520;
  const PACKET_MS = 1150;
  const PACKET_TAIL = 46;
  const RING_MS = 900;
  const SEAL_RIPPLE = { speed: 340, life: 1600, band: 36, strength: 0.32 };
  const PRESS_RIPPLE = { speed: 520, life: 1200, band: 36, strength: 0.45 };

  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
  const darkScheme = matchMedia('(prefers-color-scheme: dark)');

  const colours = {};
  let width = 0;
  let height = 0;
  let markRect = null;
  let grid = [];
  let markDots = [];
  let seal = { x: 0, y: 0, s: 0 };
  let pathLength = 0;
  let packets = [];
  let rings = [];
  let ripples = [];
  let pointer = null;
  let sealBroken = 0;
  let startedAt = 0;
  let frame = 0;

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const easeInOutCubic = (t) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);

  function readColours() {
    for (const name of ['ink', 'primary', 'seal', 'faint']) {
      colours[name] = getComputedStyle(document.querySelector('.c-' + name)).color;
    }
  }

  function distanceToSegment(px, py, a, b) {
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const t = clamp(((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy), 0, 1);
    return Math.hypot(px - a.x - t * dx, py - a.y - t * dy);
  }

  // Builds the grid and the mark for the current window size and mark box.
  function layout() {
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    width = window.innerWidth;
    height = window.innerHeight;
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(height * dpr);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);

    markRect = markBox.getBoundingClientRect();
    const cx = markRect.left + markRect.width / 2;
    const cy = markRect.top + markRect.height / 2;
    const scale = markRect.width / PATH_SPAN;
    const points = PATH.map(([x, y]) => ({ x: cx + (x - 32) * scale, y: cy + (y - 32) * scale }));

    markDots = [];
    pathLength = 0;
    for (let i = 1; i < points.length; i++) {
      const a = points[i - 1];
      const b = points[i];
      const length = Math.hypot(b.x - a.x, b.y - a.y);
      if (i === DIP) seal = { x: b.x, y: b.y, s: pathLength + length };
      for (let d = i === 1 ? 0 : MARK_SPACING - (pathLength % MARK_SPACING); d <= length; d += MARK_SPACING) {
        const x = a.x + ((b.x - a.x) * d) / length;
        const y = a.y + ((b.y - a.y) * d) / length;
        markDots.push({ x, y, s: pathLength + d });
      }
      pathLength += length;
    }
    markDots = markDots.filter((dot) => Math.hypot(dot.x - seal.x, dot.y - seal.y) > SEAL_CLEARANCE);
    for (const dot of markDots) dot.alpha = markAlpha(dot);

    grid = [];
    for (let y = GRID_FIRST; y < height; y += GRID_STEP) {
      const top = clamp((y - 40) / 48, 0, 1);
      for (let x = GRID_FIRST; x < width; x += GRID_STEP) {
        const d = Math.hypot((x - cx) / (0.56 * width), (y - cy) / (0.62 * height));
        const fade = clamp((1.05 - d) / 0.7, 0, 1) * top;
        if (fade <= 0.02) continue;
        let near = false;
        for (let i = 1; i < points.length && !near; i++) {
          near = distanceToSegment(x, y, points[i - 1], points[i]) < 11;
        }
        if (near) continue;
        const base = GRID_ALPHA * fade;
        grid.push({ x, y, fade, base, alpha: base, grow: 0, dx: 0, dy: 0, glow: 1 });
      }
    }
    quietUnderText();
  }

  // Dots behind the visible texts brighten only a little, so the texts stay legible.
  function quietUnderText() {
    const boxes = [...texts].filter((el) => el.offsetParent).map((el) => el.getBoundingClientRect());
    for (const dot of grid) {
      const under = boxes.some(
        (b) => dot.x > b.left - 6 && dot.x < b.right + 6 && dot.y > b.top - 6 && dot.y < b.bottom + 6,
      );
      dot.glow = under ? 0.25 : 1;
    }
  }

  // Lays the decoration out again when the mark box has moved.
  function relayoutIfMoved() {
    const rect = markBox.getBoundingClientRect();
    if (rect.left !== markRect.left || rect.top !== markRect.top || rect.width !== markRect.width) layout();
  }

  // The mark dims in offline, more so past the broken seal.
  function markAlpha(dot) {
    if (state !== 'offline') return 0.62;
    return dot.s < seal.s ? 0.34 : 0.16;
  }

  function sendPacket() {
    if (reducedMotion.matches) return;
    packets.push({ start: performance.now(), bright: 1, passed: false });
    wake();
  }

  function addRipple(x, y, kind) {
    ripples.push({ x, y, start: performance.now(), ...kind });
  }

  // The summed strength of the ripple bands passing a point.
  function rippleAt(x, y, now) {
    let sum = 0;
    for (const r of ripples) {
      const age = now - r.start;
      const off = Math.abs(Math.hypot(x - r.x, y - r.y) - (r.speed * age) / 1000);
      if (off < r.band) sum += r.strength * (1 - off / r.band) * (1 - age / r.life);
    }
    return sum;
  }

  // Advances every moving part by one frame; answers whether anything still moves.
  function update(now) {
    const still = reducedMotion.matches;
    const ease = still ? 1 : EASE;
    let moving = false;

    packets = packets.filter((p) => now - p.start < PACKET_MS && p.bright > 0.01);
    rings = rings.filter((r) => now - r.start < RING_MS);
    ripples = ripples.filter((r) => now - r.start < r.life);
    for (const p of packets) {
      if (state !== 'connecting') p.bright *= 1 - EASE;
      p.head = easeInOutCubic((now - p.start) / PACKET_MS) * (pathLength + PACKET_TAIL);
      if (!p.passed && p.head >= seal.s) {
        p.passed = true;
        if (p.bright > 0.5) {
          rings.push({ start: now });
          addRipple(seal.x, seal.y, SEAL_RIPPLE);
        }
      }
    }
    if (packets.length || rings.length || ripples.length) moving = true;

    // The draw-in sweeps the dots from left to right, then the seal appears.
    const drawIn = still ? 1 : clamp((now - startedAt) / DRAW_IN_MS, 0, 1);
    if (drawIn < 1) moving = true;
    const sweep = 1 - (1 - clamp(drawIn / 0.8, 0, 1)) ** 2;
    const offline = state === 'offline';
    for (const dot of markDots) {
      const target = markAlpha(dot);
      dot.alpha += (target - dot.alpha) * ease;
      if (Math.abs(target - dot.alpha) > 0.002) moving = true;
      dot.shown = clamp((sweep * (pathLength + 24) - dot.s) / 24, 0, 1);
      dot.lit = 0;
      for (const p of packets) {
        const behind = p.head - dot.s;
        const lit = behind >= 0 ? 1 - behind / PACKET_TAIL : 1 + behind / 6;
        dot.lit = Math.max(dot.lit, clamp(lit, 0, 1) * p.bright);
      }
    }
    seal.shown = clamp((drawIn - 0.8) / 0.2, 0, 1);
    sealBroken += ((offline ? 1 : 0) - sealBroken) * ease;
    if (Math.abs((offline ? 1 : 0) - sealBroken) > 0.002) moving = true;

    for (const dot of grid) {
      let alpha = dot.base;
      let grow = 0;
      let dx = 0;
      let dy = 0;
      if (pointer) {
        const ox = dot.x - pointer.x;
        const oy = dot.y - pointer.y;
        const dist = Math.hypot(ox, oy);
        if (dist < POINTER_RADIUS) {
          const k = (1 - dist / POINTER_RADIUS) ** 2;
          alpha += (POINTER_ALPHA - dot.base) * k * Math.min(1, dot.fade * 1.6) * dot.glow;
          if (!still && dist > 0.01) {
            grow = POINTER_GROW * k;
            dx = (ox / dist) * POINTER_PUSH * k;
            dy = (oy / dist) * POINTER_PUSH * k;
          }
        }
      }
      dot.alpha += (alpha - dot.alpha) * ease;
      dot.grow += (grow - dot.grow) * ease;
      dot.dx += (dx - dot.dx) * ease;
      dot.dy += (dy - dot.dy) * ease;
      if (
        Math.abs(alpha - dot.alpha) > 0.002 ||
        Math.abs(grow - dot.grow) > 0.01 ||
        Math.abs(dx - dot.dx) > 0.05 ||
        Math.abs(dy - dot.dy) > 0.05
      ) {
        moving = true;
      }
    }
    return moving;
  }

  function dotAt(x, y, r) {
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
  }

  function paint(now) {
    ctx.clearRect(0, 0, width, height);

    ctx.fillStyle = colours.ink;
    for (const dot of grid) {
      const wave = ripples.length ? rippleAt(dot.x, dot.y, now) * dot.fade * dot.glow : 0;
      ctx.globalAlpha = clamp(dot.alpha + wave, 0, 1);
      dotAt(dot.x + dot.dx, dot.y + dot.dy, 1 + dot.grow + wave * 1.5);
    }

    for (const dot of markDots) {
      if (!dot.shown) continue;
      ctx.fillStyle = colours.ink;
      ctx.globalAlpha = dot.alpha * dot.shown;
      dotAt(dot.x, dot.y, MARK_RADIUS);
      if (dot.lit > 0.01) {
        ctx.fillStyle = colours.primary;
        ctx.globalAlpha = dot.lit * dot.shown;
        dotAt(dot.x, dot.y, MARK_RADIUS + 0.6 * dot.lit);
      }
    }

    if (seal.shown > 0) {
      const whole = (1 - sealBroken) * seal.shown;
      if (whole > 0.01) {
        ctx.fillStyle = colours.seal;
        ctx.globalAlpha = whole;
        dotAt(seal.x, seal.y, SEAL_RADIUS * (0.6 + 0.4 * seal.shown));
      }
      if (sealBroken > 0.01) {
        ctx.strokeStyle = colours.faint;
        ctx.lineWidth = 1.5;
        ctx.globalAlpha = 0.7 * sealBroken * seal.shown;
        ctx.beginPath();
        ctx.arc(seal.x, seal.y, 6.5, 0, Math.PI * 2);
        ctx.stroke();
      }
    }

    ctx.strokeStyle = colours.primary;
    ctx.lineWidth = 1.5;
    for (const ring of rings) {
      const t = (now - ring.start) / RING_MS;
      ctx.globalAlpha = 0.55 * (1 - t) ** 2;
      ctx.beginPath();
      ctx.arc(seal.x, seal.y, SEAL_RADIUS + 22 * (1 - (1 - t) ** 3), 0, Math.PI * 2);
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }

  function draw() {
    const now = performance.now();
    const moving = update(now);
    paint(now);
    return moving;
  }

  function tick() {
    frame = draw() ? requestAnimationFrame(tick) : 0;
  }

  // Starts the frame loop unless it already runs or the page is still hidden.
  function wake() {
    if (shown && !frame) frame = requestAnimationFrame(tick);
  }

  // Shows the content and starts the decoration, once.
  function reveal() {
    if (shown) return;
    shown = true;
    clearTimeout(revealTimer);
    content.style.removeProperty('display');
    readColours();
    layout();
    startedAt = performance.now();
    draw();
    wake();
  }

  // ---- Connection -------------------------------------------------------

  function setState(next) {
    state = next;
    body.dataset.state = next;
    clearInterval(beatTimer);
    beatTimer = null;
    if (next === 'connecting') {
      sendPacket();
      beatTimer = setInterval(sendPacket, BEAT_MS);
    }
    if (!shown) return;
    relayoutIfMoved();
    quietUnderText();
    draw();
    wake();
  }

  function go() {
    location.replace(origin + '/');
  }

  // Any answer at all, whatever its status, means the origin is up.
  async function reachable() {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
    try {
      await fetch(origin + PROBE_PATH, { mode: 'no-cors', cache: 'no-store', signal: abort.signal });
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  function waitThen(ms, then) {
    let n = ms / 1000;
    const show = () => {
      const unit = n === 1 ? 'second' : 'seconds';
      detail.textContent = 'Check your connection. ' + (n > 0 ? `Trying again in ${n} ${unit}.` : 'Trying again now.');
    };
    show();
    clearInterval(countdown);
    countdown = setInterval(() => {
      n -= 1;
      show();
      if (n <= 0) {
        clearInterval(countdown);
        countdown = null;
        then();
      }
    }, 1000);
  }

  // One attempt. A probe already out is not waited for: each acts on its own result.
  async function connect() {
    clearInterval(countdown);
    countdown = null;
    clearTimeout(stallTimer);
    stallTimer = null;
    setState('connecting');
    const early = keepsPageOnFailedLoad && navigator.onLine;
    if (early) go();
    const probe = firstProbe || reachable();
    firstProbe = null;
    if (await probe) {
      if (early) stallTimer = setTimeout(go, STALL_MS);
      else go();
      return;
    }
    setState('offline');
    reveal();
    attempts += 1;
    waitThen(Math.min(BACKOFF_MAX_MS, BACKOFF_BASE_MS * 2 ** Math.min(attempts, 4)), connect);
  }

  // ---- Start ------------------------------------------------------------

  window.addEventListener('pointermove', (event) => {
    pointer = { x: event.clientX, y: event.clientY };
    wake();
  });
  window.addEventListener('pointerout', (event) => {
    if (event.relatedTarget) return;
    pointer = null;
    wake();
  });
  window.addEventListener('pointerdown', (event) => {
    if (reducedMotion.matches || event.target.closest('button')) return;
    addRipple(event.clientX, event.clientY, PRESS_RIPPLE);
    wake();
  });
  darkScheme.addEventListener('change', () => {
    if (!shown) return;
    readColours();
    draw();
    wake();
  });
  window.addEventListener('resize', () => {
    if (!shown) return;
    layout();
    draw();
    wake();
  });

  retry.addEventListener('click', connect);
  window.addEventListener('online', connect);
  connect();
})();
