// The page's own code: files chosen or dropped are read here and converted
// in a worker made from en4Worker (above), each shown in a tab of its own
// as the HTML view writes it; the buttons save what `en4 MODE` writes. No
// byte leaves the page.
(() => {
  // en4's cap on a document read whole (its standard input): past it the
  // page refuses the file as en4 refuses such an input.
  const kMaxInput = 256 * 1024 * 1024;
  const kSaves = [
    { mode: "text", label: "Text", ext: ".txt", type: "text/plain;charset=utf-8" },
    { mode: "html", label: "HTML", ext: ".html", type: "text/html;charset=utf-8" },
    { mode: "md", label: "Markdown", ext: ".md", type: "text/markdown;charset=utf-8" },
    { mode: "json", label: "JSON", ext: ".json", type: "application/json" },
    { mode: "odt", label: "ODT", ext: ".odt", type: "application/vnd.oasis.opendocument.text" },
  ];
  // SOURCE_DATE_EPOCH as en4 takes it: ?epoch=SECONDS fixes the moment the
  // date fields and the ODT package show.
  const epoch = (() => {
    const v = new URLSearchParams(location.search).get("epoch");
    return v !== null && /^[0-9]{1,12}$/.test(v) ? v : "";
  })();

  const $ = (id) => document.getElementById(id);
  const el = (tag, props, ...children) => {
    const e = Object.assign(document.createElement(tag), props || {});
    for (const c of children) e.append(c);
    return e;
  };

  // The converter: one worker, one conversion at a time, in the order asked.
  let worker = null;
  let jobs = 0;
  const pending = new Map();
  let queue = Promise.resolve();
  function startWorker() {
    const source = "(" + en4Worker.toString() + ")()";
    worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
    worker.onmessage = (e) => {
      const job = pending.get(e.data.id);
      if (job) job.on(e.data);
      if (e.data.fatal) startWorker();
    };
    worker.onerror = (e) => {
      e.preventDefault();
      // The converter stopped (out of memory, or a fault): the job in hand
      // fails with a message and a fresh worker takes the next.
      for (const job of pending.values()) {
        job.on({ kind: "message", text: "the converter stopped: " + (e.message || "an error in the page's worker") });
        job.on({ kind: "done", status: 1 });
      }
      pending.clear();
      worker.terminate();
      startWorker();
    };
  }
  function convert(bytes, mode, codePage, title, on) {
    const run = () => new Promise((resolve) => {
      const id = ++jobs;
      pending.set(id, {
        on: (m) => {
          on(m);
          if (m.kind === "done") { pending.delete(id); resolve(m.status); }
        },
      });
      // The worker gets its own copy: the page keeps the file's bytes for
      // the saves and for another code page.
      const copy = bytes.slice(0);
      worker.postMessage({ id, bytes: copy, mode, codePage, title, epoch }, [copy]);
    });
    const done = queue.then(run);
    queue = done.catch(() => {});
    return done;
  }

  function outputName(name, ext) {
    const dot = name.lastIndexOf(".");
    return (dot > 0 ? name.slice(0, dot) : name) + ext;
  }
  function save(parts, name, type) {
    const url = URL.createObjectURL(new Blob(parts, { type }));
    const a = el("a", { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // One file's tab and panel.
  let docs = 0;
  function addDocument(file) {
    const n = ++docs;
    const tab = el("button", {
      id: "tab-" + n, type: "button", role: "tab", className: "doc-tab", textContent: file.name,
    });
    tab.setAttribute("aria-controls", "panel-" + n);
    const status = el("p", { className: "verdict" });
    status.setAttribute("role", "status");
    const findings = el("ul", { className: "findings" });
    const message = el("p", { className: "message", hidden: true });
    message.setAttribute("role", "alert");
    const buttons = el("div", { className: "saves", role: "group" });
    buttons.setAttribute("aria-label", "Save " + file.name + " as");
    const frame = el("iframe", { className: "view", title: "The document " + file.name, hidden: true });
    frame.setAttribute("sandbox", "allow-same-origin");
    const panel = el("section", { id: "panel-" + n, className: "doc", role: "tabpanel", tabIndex: 0 },
      el("h2", { textContent: file.name }), status, findings, message, buttons, frame);
    panel.setAttribute("aria-labelledby", tab.id);
    $("tabs").append(tab);
    $("panels").append(panel);
    tab.addEventListener("click", () => select(tab));
    select(tab);

    const doc = { file, bytes: null, html: null, htmlPage: "" };
    const say = (text) => {
      message.hidden = false;
      message.textContent = file.name + ": " + text;
    };
    for (const s of kSaves) {
      const b = el("button", { type: "button", textContent: s.label, disabled: true, className: "save" });
      b.dataset.mode = s.mode;
      b.setAttribute("aria-label", "Save as " + s.label + " (" + outputName(file.name, s.ext) + ")");
      b.addEventListener("click", async () => {
        if (s.mode === "html" && doc.html && doc.htmlPage === $("codepage").value) {
          save(doc.html, outputName(file.name, s.ext), s.type);
          return;
        }
        b.disabled = true;
        const parts = [];
        let text = "";
        const st = await convert(doc.bytes, s.mode, $("codepage").value, file.name, (m) => {
          if (m.kind === "chunk") parts.push(m.chunk);
          if (m.kind === "message") text = m.text;
        });
        b.disabled = false;
        if (st === 0) save(parts, outputName(file.name, s.ext), s.type); else say(text);
      });
      buttons.append(b);
    }

    if (file.size > kMaxInput) {
      status.textContent = "Not read";
      say("larger than 256 MiB: the page reads a document whole, as en4 reads standard input, and takes at most that");
      panel.dataset.done = "1";  // en4's status for a document past its budget
      return doc;
    }
    doc.show = async () => {
      const started = performance.now();
      delete panel.dataset.firstMs;
      delete panel.dataset.done;
      const codePage = $("codepage").value;
      status.textContent = "Reading…";
      findings.replaceChildren();
      message.hidden = true;
      for (const b of buttons.children) b.disabled = true;
      if (!doc.bytes) {
        try {
          doc.bytes = await file.arrayBuffer();
        } catch (e) {
          status.textContent = "Unreadable";
          say("cannot be read (" + e.message + ")");
          return;
        }
      }
      const parts = [];
      const decoder = new TextDecoder();
      let view = null;
      let text = "";
      const st = await convert(doc.bytes, "html", codePage, file.name, (m) => {
        if (m.kind === "verdict") {
          status.textContent = "Identified: " + m.verdict + (m.cause ? " (" + m.cause + ")" : "");
          status.dataset.verdict = m.verdict;
        } else if (m.kind === "finding") {
          findings.append(el("li", { textContent: "at byte " + m.offset + ": " + m.text }));
        } else if (m.kind === "message") {
          text = m.text;
        } else if (m.kind === "done") {
          // What the benchmark reads: the converter's own time.
          panel.dataset.convertMs = String(Math.round(m.ms));
        } else if (m.kind === "chunk") {
          parts.push(m.chunk);
          // The page as it comes: the frame's parser takes it piece by piece.
          if (!view) {
            frame.hidden = false;
            view = frame.contentDocument;
            view.open();
          }
          view.write(decoder.decode(m.chunk, { stream: true }));
          if (!panel.dataset.firstMs) panel.dataset.firstMs = String(Math.round(performance.now() - started));
        }
      });
      if (view) {
        view.write(decoder.decode());
        view.close();
      }
      if (st === 0) {
        doc.html = parts;
        doc.htmlPage = codePage;
        for (const b of buttons.children) b.disabled = false;
        if (!status.dataset.verdict) status.textContent = "Converted";
      } else {
        doc.html = null;
        frame.hidden = st === 3 || st === 4;
        say(text || "cannot be converted");
      }
      panel.dataset.done = String(st);
    };
    doc.show();
    return doc;
  }

  function select(tab) {
    for (const t of $("tabs").children) {
      const on = t === tab;
      t.setAttribute("aria-selected", String(on));
      t.tabIndex = on ? 0 : -1;
      $(t.getAttribute("aria-controls")).hidden = !on;
    }
  }

  const open = [];
  function take(files) {
    for (const f of files) open.push(addDocument(f));
  }

  function init() {
    startWorker();
    $("file").addEventListener("change", (e) => {
      take(e.target.files);
      e.target.value = "";
    });
    $("codepage").addEventListener("change", () => {
      for (const d of open) if (d.show) d.show();
    });
    // Arrow keys move between the tabs, as a tab list does.
    $("tabs").addEventListener("keydown", (e) => {
      const tabs = [...$("tabs").children];
      const at = tabs.indexOf(document.activeElement);
      if (at < 0) return;
      let to = -1;
      if (e.key === "ArrowRight") to = (at + 1) % tabs.length;
      if (e.key === "ArrowLeft") to = (at - 1 + tabs.length) % tabs.length;
      if (e.key === "Home") to = 0;
      if (e.key === "End") to = tabs.length - 1;
      if (to < 0) return;
      e.preventDefault();
      select(tabs[to]);
      tabs[to].focus();
    });
    // A drop anywhere on the page opens the files dropped.
    const zone = $("drop");
    let depth = 0;
    document.addEventListener("dragenter", (e) => {
      e.preventDefault();
      depth++;
      zone.classList.add("over");
    });
    document.addEventListener("dragleave", () => {
      if (--depth <= 0) { depth = 0; zone.classList.remove("over"); }
    });
    document.addEventListener("dragover", (e) => e.preventDefault());
    document.addEventListener("drop", (e) => {
      e.preventDefault();
      depth = 0;
      zone.classList.remove("over");
      if (e.dataTransfer && e.dataTransfer.files.length) take(e.dataTransfer.files);
    });
    document.body.dataset.ready = "1";
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init); else init();
})();
