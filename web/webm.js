// webm.js - just enough of WebM (EBML): a file made from encoded frames, and a reader of a
// file's frames; for a browser's own recorder, which streams its file and leaves the length
// out so that players cannot seek, the length written in afterwards.
'use strict';

const webm = (() => {
  const SEGMENT = 0x18538067, INFO = 0x1549A966, TRACKS = 0x1654AE6B, CLUSTER = 0x1F43B675;
  const SCALE = 0x2AD7B1, DURATION = 0x4489, TIMECODE = 0xE7, SIMPLEBLOCK = 0xA3, BLOCKGROUP = 0xA0;
  const BLOCK = 0xA1, TRACKENTRY = 0xAE, VIDEO = 0xE0, WIDTH = 0xB0, HEIGHT = 0xBA;
  // what may follow a cluster of unknown size inside the segment: its end
  const TOP = new Set([0x114D9B74, INFO, TRACKS, CLUSTER, 0x1C53BB6B, 0x1941A469, 0x1043A770, 0x1254C367]);

  // A variable-length integer at b[at]: an ID keeps its length marker, a size does not;
  // a size of all ones is "unknown" (the element runs on to its parent's next element).
  function vint(b, at, id) {
    const first = b[at];
    let len = 1;
    while (len <= 8 && !(first & (0x100 >> len))) len++;
    if (first === undefined || len > 8 || at + len > b.length) return null;
    const marker = 0x100 >> len;
    let v = id ? first : first & (marker - 1), ones = (first & (marker - 1)) === marker - 1;
    for (let k = 1; k < len; k++) v = v * 256 + b[at + k], ones = ones && b[at + k] === 255;
    return { v, len, unknown: !id && ones };
  }

  // The elements from start to end, one level: {id, at, body, end}.
  function elements(b, start, end, inCluster) {
    const out = [];
    for (let at = start; at < end;) {
      const id = vint(b, at, true);
      if (!id || (inCluster && TOP.has(id.v))) break;
      const size = vint(b, at + id.len, false);
      if (!size) break;
      const body = at + id.len + size.len;
      let stop = size.unknown ? end : Math.min(end, body + size.v);
      if (size.unknown && id.v === CLUSTER) {
        const inner = elements(b, body, end, true);
        stop = inner.length ? inner[inner.length - 1].end : body;
      }
      out.push({ id: id.v, at, body, end: stop, unknown: size.unknown });
      at = stop;
    }
    return out;
  }

  function uint(b, e) { let v = 0; for (let k = e.body; k < e.end; k++) v = v * 256 + b[k]; return v; }
  function find(b, list, id) { return list.find(e => e.id === id); }

  // What the file holds: frame size, the time of each frame in ms, the length if written.
  function read(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const segment = find(b, elements(b, 0, b.length, false), SEGMENT);
    if (!segment) throw new Error('not a WebM file');
    const parts = elements(b, segment.body, segment.end, false);
    const info = find(b, parts, INFO);
    const infoParts = info ? elements(b, info.body, info.end, false) : [];
    const scale = find(b, infoParts, SCALE), duration = find(b, infoParts, DURATION);
    const nsPerTick = scale ? uint(b, scale) : 1000000;
    let width = 0, height = 0;
    const tracks = find(b, parts, TRACKS);
    for (const t of tracks ? elements(b, tracks.body, tracks.end, false) : []) {
      if (t.id !== TRACKENTRY) continue;
      const video = find(b, elements(b, t.body, t.end, false), VIDEO);
      if (!video) continue;
      const v = elements(b, video.body, video.end, false);
      width = uint(b, find(b, v, WIDTH) || { body: 0, end: 0 });
      height = uint(b, find(b, v, HEIGHT) || { body: 0, end: 0 });
    }
    const frames = [];
    for (const c of parts.filter(e => e.id === CLUSTER)) {
      const inner = elements(b, c.body, c.end, true);
      const tc = find(b, inner, TIMECODE), base = tc ? uint(b, tc) : 0;
      for (const e of inner) {
        const block = e.id === SIMPLEBLOCK ? e : e.id === BLOCKGROUP ? find(b, elements(b, e.body, e.end, false), BLOCK) : null;
        if (!block) continue;
        const track = vint(b, block.body, false);
        const rel = (b[block.body + track.len] << 8 | b[block.body + track.len + 1]) << 16 >> 16;
        frames.push((base + rel) * nsPerTick / 1e6);
      }
    }
    let length = null;
    if (duration) {
      const view = new DataView(b.buffer, b.byteOffset + duration.body, duration.end - duration.body);
      length = (view.byteLength === 8 ? view.getFloat64(0) : view.getFloat32(0)) * nsPerTick / 1e6;
    }
    return { width, height, frames, length, info, segment, nsPerTick };
  }

  // The same file with its length written into its Info, in ms (where the length is missing).
  function withLength(bytes, ms) {
    const b = new Uint8Array(bytes);
    const f = read(b);
    if (f.length !== null || !f.info) return b;
    const ticks = ms * 1e6 / f.nsPerTick;
    const add = new Uint8Array(11);
    add.set([0x44, 0x89, 0x88]);
    new DataView(add.buffer).setFloat64(3, ticks);
    const idLen = vint(b, f.info.at, true).len, sizeLen = f.info.body - f.info.at - idLen;
    const size = f.info.end - f.info.body + add.length;
    if (size >= 2 ** (7 * sizeLen) - 1) return b;  // no room in the size field: leave it be
    const head = new Uint8Array(sizeLen);
    for (let k = sizeLen - 1, v = size; k >= 0; k--, v = Math.floor(v / 256)) head[k] = v & 255;
    head[0] |= 0x80 >> (sizeLen - 1);
    let segmentHead = null;  // a segment of known size grows by the same amount
    const seg = f.segment, segId = vint(b, seg.at, true).len, segSize = vint(b, seg.at + segId, false);
    if (!segSize.unknown) {
      segmentHead = new Uint8Array(segSize.len);
      for (let k = segSize.len - 1, v = segSize.v + add.length; k >= 0; k--, v = Math.floor(v / 256)) segmentHead[k] = v & 255;
      segmentHead[0] |= 0x80 >> (segSize.len - 1);
    }
    const out = new Uint8Array(b.length + add.length);
    out.set(b.subarray(0, f.info.end));
    if (segmentHead) out.set(segmentHead, seg.at + segId);
    out.set(head, f.info.at + idLen);
    out.set(add, f.info.end);
    out.set(b.subarray(f.info.end), f.info.end + add.length);
    return out;
  }

  // --- writing ---

  function size(n) {  // a size as a variable-length integer of 1 to 8 bytes
    let len = 1;
    while (n >= 2 ** (7 * len) - 1) len++;
    const out = new Uint8Array(len);
    for (let k = len - 1, v = n; k >= 0; k--, v = Math.floor(v / 256)) out[k] = v & 255;
    out[0] |= 0x80 >> (len - 1);
    return out;
  }
  function concat(parts) {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) out.set(p, at), at += p.length;
    return out;
  }
  function idBytes(id) {
    const out = [];
    for (let v = id; v; v = Math.floor(v / 256)) out.unshift(v & 255);
    return Uint8Array.from(out);
  }
  function el(id, ...body) {
    const data = concat(body);
    return concat([idBytes(id), size(data.length), data]);
  }
  function num(id, v) {
    const out = [];
    do out.unshift(v & 255), v = Math.floor(v / 256); while (v);
    return el(id, Uint8Array.from(out));
  }
  function float(id, v) {
    const b = new Uint8Array(8);
    new DataView(b.buffer).setFloat64(0, v);
    return el(id, b);
  }
  const text = (id, s) => el(id, new TextEncoder().encode(s));

  // A file of one video track. frames: {us, key, data}, in order; frameus: one frame's length.
  // Time runs in ticks of 100 us, a cluster starting at each key frame.
  function write({ codec, width, height, frameus, frames }) {
    const tick = 100, at = f => Math.round(f.us / tick);
    const end = frames.length ? at(frames[frames.length - 1]) + frameus / tick : 0;
    const head = el(0x1A45DFA3, num(0x4286, 1), num(0x42F7, 1), num(0x42F2, 4), num(0x42F3, 8),
      text(0x4282, 'webm'), num(0x4287, 2), num(0x4285, 2));
    const info = el(INFO, num(SCALE, tick * 1000), text(0x4D80, 'quelt'), text(0x5741, 'quelt'), float(DURATION, end));
    const tracks = el(TRACKS, el(TRACKENTRY, num(0xD7, 1), num(0x73C5, 1), num(0x83, 1), text(0x86, codec),
      num(0x23E383, Math.round(frameus * 1000)), el(VIDEO, num(WIDTH, width), num(HEIGHT, height))));
    const clusters = [];
    let open = null;
    for (const f of frames) {
      if (!open || f.key || at(f) - open.start > 30000) {
        open = { start: at(f), blocks: [] };
        clusters.push(open);
      }
      const rel = at(f) - open.start, block = new Uint8Array(4 + f.data.length);
      block.set([0x81, rel >> 8 & 255, rel & 255, f.key ? 0x80 : 0]);
      block.set(f.data, 4);
      open.blocks.push(el(SIMPLEBLOCK, block));
    }
    const body = [info, tracks, ...clusters.map(c => el(CLUSTER, num(TIMECODE, c.start), ...c.blocks))];
    return concat([head, el(SEGMENT, ...body)]);
  }

  return { read, withLength, write };
})();
