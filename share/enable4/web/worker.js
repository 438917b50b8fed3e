// The worker's side of the page: one document at a time through the
// converter, its output posted to the page as it is written, so that the
// page shows a long document's first screen while the rest is made.
//
// A message {id, bytes, mode, codePage, title, epoch} asks for one
// conversion; the answers carry its id: {kind: "verdict", verdict, cause},
// {kind: "finding", offset, text}, {kind: "message", text}, {kind: "chunk",
// chunk} (the output's bytes, in order) and last {kind: "done", status},
// en4's exit status for the same file, and ms, the time it took; fatal
// when the converter stopped and the worker with it.

// The ODT package as en4's libzip writes it, byte for byte: members in
// their order, the mimetype stored, the others deflated at zlib's fastest
// level (pako is zlib's deflate, bit for bit), DOS time stamps in UTC, the
// "made by" and the file attributes of a Unix zip.
const en4Zip = (() => {
  const crcTable = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  function crc32(parts) {
    let c = 0xffffffff;
    for (const p of parts) for (let i = 0; i < p.length; i++) c = crcTable[(c ^ p[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }
  function dosTime(seconds) {
    const first = 315532800;      // 1980-01-01, where DOS dates start
    const last = 4354819199;      // 2107-12-31 23:59:59, where they end
    const d = new Date(Math.min(Math.max(seconds, first), last) * 1000);
    return {
      time: (d.getUTCHours() << 11) | (d.getUTCMinutes() << 5) | (d.getUTCSeconds() >> 1),
      date: ((d.getUTCFullYear() - 1980) << 9) | ((d.getUTCMonth() + 1) << 5) | d.getUTCDate(),
    };
  }
  function joined(parts) {
    let n = 0;
    for (const p of parts) n += p.length;
    const all = new Uint8Array(n);
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.length; }
    return all;
  }
  return function zip(members, seconds) {
    const { time, date } = dosTime(seconds);
    const out = [];
    const central = [];
    let offset = 0;
    for (const m of members) {
      const name = new TextEncoder().encode(m.name);
      const data = joined(m.parts);
      m.parts = null;
      const crc = crc32([data]);
      const packed = m.stored ? data : pako.deflateRaw(data, { level: 1, memLevel: 9 });
      const version = m.stored ? 10 : 20;
      // Bits 1 and 2 of the flags: deflated at the fastest level.
      const flags = m.stored ? 0 : 4;
      const method = m.stored ? 0 : 8;
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, version, true);
      local.setUint16(6, flags, true);
      local.setUint16(8, method, true);
      local.setUint16(10, time, true);
      local.setUint16(12, date, true);
      local.setUint32(14, crc, true);
      local.setUint32(18, packed.length, true);
      local.setUint32(22, data.length, true);
      local.setUint16(26, name.length, true);
      local.setUint16(28, 0, true);
      const c = new DataView(new ArrayBuffer(46));
      c.setUint32(0, 0x02014b50, true);
      c.setUint16(4, 0x033f, true);  // made by: Unix, zip 6.3
      c.setUint16(6, version, true);
      c.setUint16(8, flags, true);
      c.setUint16(10, method, true);
      c.setUint16(12, time, true);
      c.setUint16(14, date, true);
      c.setUint32(16, crc, true);
      c.setUint32(20, packed.length, true);
      c.setUint32(24, data.length, true);
      c.setUint16(28, name.length, true);
      c.setUint32(38, 0x81b60000, true);  // a regular file, rw-rw-rw-
      c.setUint32(42, offset, true);
      out.push(new Uint8Array(local.buffer), name, packed);
      central.push(new Uint8Array(c.buffer), name);
      offset += 30 + name.length + packed.length;
    }
    let centralSize = 0;
    for (const p of central) centralSize += p.length;
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, members.length, true);
    end.setUint16(10, members.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    return joined(out.concat(central, [new Uint8Array(end.buffer)]));
  };
})();

let en4Sink = null;  // where the output device's bytes go for the conversion in hand
const en4Ready = createEn4({ noInitialRun: true, print: () => {}, printErr: () => {} }).then((m) => {
  const dev = m.FS.makedev(64, 0);
  m.FS.registerDevice(dev, {
    open() {},
    close() {},
    write(stream, buffer, offset, length) {
      en4Sink(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length).slice());
      return length;
    },
  });
  m.FS.mkdev("/dev/en4out", dev);
  // The warm-up: the converter's functions are compiled fully once they
  // have run a while; the record loop runs once a document, so without
  // this a long document would be read by its quick first compilation.
  m.en4Events = { verdict() {}, finding() {}, message() {}, packageTime() {}, member() {} };
  en4Sink = () => {};
  for (let k = 0; k < 40; k++) {
    for (const mode of ["html", "text"]) {
      m.HEAPU8.set(en4WarmDocument, m._en4web_input(en4WarmDocument.length));
      m.ccall("en4web_convert", "number", ["string", "string", "string", "string"], [mode, "CP437", "warm", "0"]);
    }
  }
  return m;
});

self.onmessage = async (e) => {
  const m = await en4Ready;
  const { id, bytes, mode, codePage, title, epoch } = e.data;
  const post = (answer, transfer) => self.postMessage(Object.assign({ id }, answer), transfer || []);
  const members = [];
  let packageTime = 0;
  m.en4Events = {
    verdict: (verdict, cause) => post({ kind: "verdict", verdict, cause }),
    finding: (offset, text) => post({ kind: "finding", offset, text }),
    message: (text) => post({ kind: "message", text }),
    packageTime: (seconds) => { packageTime = seconds; },
    member: (name, stored) => members.push({ name, stored, parts: [] }),
  };
  en4Sink = mode === "odt"
    ? (chunk) => { if (members.length) members[members.length - 1].parts.push(chunk); }
    : (chunk) => post({ kind: "chunk", chunk }, [chunk.buffer]);
  const started = performance.now();
  let status;
  try {
    const input = new Uint8Array(bytes);
    const at = m._en4web_input(input.length);
    m.HEAPU8.set(input, at);
    status = m.ccall("en4web_convert", "number", ["string", "string", "string", "string"],
                     [mode, codePage, title, epoch]);
    if (mode === "odt" && status === 0) {
      const zip = en4Zip(members, packageTime);
      post({ kind: "chunk", chunk: zip }, [zip.buffer]);
    }
  } catch (e) {
    // The converter stopped (its memory ran out, or it aborted): this
    // worker is done; the page makes another for the next document.
    post({ kind: "message", text: "the converter stopped (" + e + ")" });
    post({ kind: "done", status: 1, fatal: true, ms: performance.now() - started });
    self.close();
    return;
  }
  post({ kind: "done", status, ms: performance.now() - started });
};
