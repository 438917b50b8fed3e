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

// The ODT package as en4's odt view writes it (office/package.cpp), byte
// for byte; pako is a port of zlib's deflate and gives zlib's bytes for the
// same settings. Members in their order, the mimetype stored, the others
// raw deflate streams at the fastest level. content.xml is one stream in
// pieces that each end on a byte boundary (a sync flush) and are deflated
// on their own: its head; its body in blocks of 128 KiB, each primed with
// the 32 KiB of body before it; its tail, which ends the stream. DOS time
// stamps in UTC, no flags, MS-DOS "made by" and no attributes.
const en4Zip = (() => {
  const Z_SYNC_FLUSH = 2;
  const Z_FINISH = 4;
  const kBlock = 128 * 1024;
  const kWindow = 32 * 1024;
  const kNoField = 0xffffffff;  // where zip64 would take over, which the page never reaches
  const crcTable = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  // The CRC-32 of what was taken (crc) and then of p.
  function crc32(crc, p) {
    let c = crc ^ 0xffffffff;
    for (let i = 0; i < p.length; i++) c = crcTable[(c ^ p[i]) & 0xff] ^ (c >>> 8);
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
  // One piece of a raw deflate stream, deflated from a fresh state (primed
  // with dictionary, the bytes just before data, when there are any): with
  // last the stream's end, otherwise a sync flush that leaves it open.
  // pako's output buffer is made larger than deflate's bound, as en4's is:
  // a flush that filled a smaller one up would be asked for again and add
  // a second empty block that en4's stream does not have.
  function deflatePiece(data, dictionary, last) {
    const options = {
      level: 1, raw: true, windowBits: 15, memLevel: 8, strategy: 0,
      chunkSize: data.length + (data.length >> 6) + 64,
    };
    if (dictionary && dictionary.length) options.dictionary = dictionary;
    const d = new pako.Deflate(options);
    if (!d.push(data, last ? Z_FINISH : Z_SYNC_FLUSH) || d.err) {
      throw new Error("cannot deflate (" + (d.msg || d.err) + ")");
    }
    return last ? d.result : joined(d.chunks);
  }
  // A member's body deflated as its bytes come: memory holds one block of
  // text, the 32 KiB before it and the deflated blocks.
  function bodyDeflater() {
    let pending = [];
    let pendingSize = 0;
    let before = new Uint8Array(0);
    const packed = [];
    function block() {
      const text = joined(pending);
      pending = [];
      pendingSize = 0;
      packed.push(deflatePiece(text, before, false));
      before = text.length >= kWindow ? text.slice(text.length - kWindow) : joined([before, text]).slice(-kWindow);
    }
    return {
      append(chunk) {
        for (let at = 0; at < chunk.length;) {
          const take = Math.min(chunk.length - at, kBlock - pendingSize);
          pending.push(chunk.subarray(at, at + take));
          pendingSize += take;
          at += take;
          if (pendingSize === kBlock) block();
        }
      },
      finish() {
        if (pendingSize) block();
        return packed;
      },
    };
  }

  // A member the converter announced: its bytes go to its head, then to
  // its body once that begins, then to its tail once the body ends.
  function member(name, stored) {
    const m = { name, stored, crc: 0, size: 0, head: [], body: null, tail: [], into: null };
    m.into = m.head;
    return m;
  }
  function take(m, chunk) {
    m.crc = crc32(m.crc, chunk);
    m.size += chunk.length;
    if (m.into === m.body) m.body.append(chunk);
    else m.into.push(chunk);
  }
  function body(m, begins) {
    if (begins) {
      m.body = bodyDeflater();
      m.into = m.body;
    } else {
      m.into = m.tail;
    }
  }

  // Its bytes in the package: stored; deflated whole; or head, body and
  // tail, three pieces of one stream.
  function packed(m) {
    if (m.stored) return joined(m.head);
    if (!m.body) return deflatePiece(joined(m.head), null, true);
    const head = deflatePiece(joined(m.head), null, false);
    const blocks = m.body.finish();
    return joined([head, ...blocks, deflatePiece(joined(m.tail), null, true)]);
  }

  // The fields that local and central headers share, from "version needed".
  function common(v, at, m, name, data, time, date) {
    v.setUint16(at, m.stored ? 10 : 20, true);
    v.setUint16(at + 2, 0, true);  // flags: ASCII names, sizes known before the data
    v.setUint16(at + 4, m.stored ? 0 : 8, true);
    v.setUint16(at + 6, time, true);
    v.setUint16(at + 8, date, true);
    v.setUint32(at + 10, m.crc, true);
    v.setUint32(at + 14, data.length, true);
    v.setUint32(at + 18, m.size, true);
    v.setUint16(at + 22, name.length, true);
  }

  function zip(members, seconds) {
    const { time, date } = dosTime(seconds);
    const out = [];
    const central = [];
    let offset = 0;
    for (const m of members) {
      const name = new TextEncoder().encode(m.name);
      const data = packed(m);
      m.head = m.body = m.tail = m.into = null;
      if (m.size >= kNoField || data.length >= kNoField || offset >= kNoField) {
        throw new Error(m.name + " is too large for the page's zip");
      }
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      common(local, 4, m, name, data, time, date);
      local.setUint16(28, 0, true);
      const c = new DataView(new ArrayBuffer(46));
      c.setUint32(0, 0x02014b50, true);
      c.setUint16(4, 20, true);  // made by: MS-DOS attributes, the version it needs
      common(c, 6, m, name, data, time, date);
      c.setUint32(42, offset, true);  // no extra field, comment, disk or attributes
      out.push(new Uint8Array(local.buffer), name, data);
      central.push(new Uint8Array(c.buffer), name);
      offset += 30 + name.length + data.length;
    }
    let centralSize = 0;
    for (const p of central) centralSize += p.length;
    if (offset >= kNoField) throw new Error("the package is too large for the page's zip");
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, members.length, true);
    end.setUint16(10, members.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    return joined(out.concat(central, [new Uint8Array(end.buffer)]));
  }
  return { member, take, body, zip };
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
  m.en4Events = { verdict() {}, finding() {}, message() {}, packageTime() {}, member() {}, body() {} };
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
    member: (name, stored) => members.push(en4Zip.member(name, stored)),
    body: (begins) => { if (members.length) en4Zip.body(members[members.length - 1], begins); },
  };
  en4Sink = mode === "odt"
    ? (chunk) => { if (members.length) en4Zip.take(members[members.length - 1], chunk); }
    : (chunk) => post({ kind: "chunk", chunk }, [chunk.buffer]);
  const started = performance.now();
  let status;
  try {
    const input = new Uint8Array(bytes);
    const at = m._en4web_input(input.length);
    m.HEAPU8.set(input, at);
    status = m.ccall("en4web_convert", "number", ["string", "string", "string", "string"],
                     [mode, codePage, title, epoch]);
  } catch (e) {
    // The converter stopped (its memory ran out, or it aborted): this
    // worker is done; the page makes another for the next document.
    post({ kind: "message", text: "the converter stopped (" + e + ")" });
    post({ kind: "done", status: 1, fatal: true, ms: performance.now() - started });
    self.close();
    return;
  }
  if (mode === "odt" && status === 0) {
    try {
      const zip = en4Zip.zip(members, packageTime);
      post({ kind: "chunk", chunk: zip }, [zip.buffer]);
    } catch (e) {
      // No package rather than a damaged one; the worker is still sound.
      post({ kind: "message", text: "cannot write the package: " + e.message });
      status = 1;
    }
  }
  post({ kind: "done", status, ms: performance.now() - started });
};
