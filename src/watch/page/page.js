// Renders the rows from /api/streams, once a second, without reloading. Every text
// that came from a stream goes in as text (textContent), never as markup.
"use strict";

const kColumns = ["port", "picture", "state", "sender", "pt", "codec", "size", "fps", "rate", "loss10", "lossAll",
                  "jitter", "verdict", "since", "file"];
const kNumbers = new Set(["port", "fps", "rate", "loss10", "lossAll", "jitter"]);
const kStateClass = {"ok": "ok", "not decodable": "bad", "frozen": "bad", "black": "bad", "silent": "bad",
                     "stalled": "stalled", "ended": "stalled", "waiting": "waiting"};
const rows = new Map();  // port -> its row
// What each receiver takes of a stream, as learn --for prints it: /form/NAME/RECEIVER.
const kReceivers = [["ffplay", "ffplay"], ["gstreamer", "GStreamer"], ["mediamtx", "MediaMTX"], ["janus", "Janus"]];

function bits(rate) {
  if (rate === null || rate === undefined) return "";
  if (rate >= 1e6) return (rate / 1e6).toFixed(2) + " Mbit/s";
  return (rate / 1e3).toFixed(0) + " kbit/s";
}

function percent(lost, expected) {
  if (!expected || !lost) return String(lost);
  return lost + " (" + (100 * lost / expected).toFixed(lost * 1000 < expected ? 2 : 1) + " %)";
}

function transportErrors(t) {
  if (!t) return "";
  const errors = t.sync_losses + t.sync_byte_errors + t.pat_errors + t.continuity_errors + t.pmt_errors +
                 t.transport_errors;
  return errors ? "; TR 101 290: " + errors + (errors === 1 ? " error" : " errors") : "";
}

function cells(port) {
  const s = port.stream, p = port.payload, r = port.recent, a = port.audio;
  const expectedAll = s ? s.packets - s.duplicates + s.lost : 0;
  return {
    port: String(port.port),
    state: port.state,
    // The camera's own name for itself (its RTCP CNAME), where it gives one.
    sender: s ? s.sender + (port.cname ? " (" + port.cname + ")" : "") : "",
    pt: s ? String(s.payload_type) : "",
    // A transport stream's video, and what TR 101 290 counted of it since the start.
    codec: p ? p.codec + (p.transport && p.transport.video ? " (" + p.transport.video.codec + ")" : "") +
                   transportErrors(port.totals.transport)
             : a ? a.codec : "",
    // An audio stream's clock and channels where a picture has its size.
    size: p && p.width ? p.width + "×" + p.height : a ? a.clock_rate + " Hz" + (a.channels === 2 ? " stereo" : "") : "",
    fps: r.seconds > 0.5 && !a ? r.frame_rate.toFixed(1) : "",
    rate: r.seconds > 0.5 ? bits(r.bit_rate) : "",
    loss10: percent(r.lost, r.expected),
    lossAll: s ? percent(s.lost, expectedAll) : "",
    jitter: s ? s.jitter_ms.toFixed(1) + " ms" : "",
    since: port.since.slice(11, 19),
  };
}

function makeRow(port) {
  const tr = document.createElement("tr");
  const row = {tr, cells: {}};
  for (const column of kColumns) {
    const td = document.createElement("td");
    if (kNumbers.has(column)) td.className = "number";
    if (column === "state") td.className = "state";
    if (column === "since" || column === "verdict" || column === "file" || column === "picture") td.className = column;
    tr.appendChild(td);
    row.cells[column] = td;
  }
  row.problem = document.createElement("span");
  row.fix = document.createElement("span");
  row.fix.className = "fix";
  row.cells.verdict.append(row.problem, row.fix);
  row.link = document.createElement("a");
  row.forms = document.createElement("span");
  row.forms.className = "forms";
  for (const [receiver, label] of kReceivers) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.title = "what " + label + " takes of this stream";
    button.addEventListener("click", () => showForm(row.name, receiver, label));
    row.forms.appendChild(button);
  }
  row.cells.file.append(row.link, row.forms);
  row.picture = document.createElement("img");
  row.picture.hidden = true;
  row.picture.decoding = "async";
  row.cells.picture.appendChild(row.picture);
  // An audio stream's level, where a picture would be: a meter of -60..0 dBFS.
  row.meter = document.createElement("meter");
  row.meter.min = -60;
  row.meter.max = 0;
  row.meter.low = -59;
  row.meter.hidden = true;
  row.level = document.createElement("span");
  row.level.className = "level";
  row.cells.picture.append(row.meter, row.level);
  rows.set(port.port, row);
  return row;
}

function update(row, port) {
  const text = cells(port);
  for (const [column, value] of Object.entries(text))
    if (row.cells[column].textContent !== value) row.cells[column].textContent = value;
  row.tr.className = kStateClass[port.state] || "waiting";
  row.cells.since.title = port.since;
  const t = port.totals.transport;
  row.cells.codec.title = t ? "sync losses " + t.sync_losses + ", sync byte errors " + t.sync_byte_errors +
                              ", PAT errors " + t.pat_errors + ", continuity errors " + t.continuity_errors +
                              ", PMT errors " + t.pmt_errors + ", transport errors " + t.transport_errors : "";
  const problem = port.problems.length ? port.problems[0] : null;
  const warning = port.warnings.length ? port.warnings[0] : null;
  row.problem.textContent = problem ? problem.problem : port.verdict === "OK" ? "decodes" : (port.verdict || "");
  row.fix.textContent = problem && problem.fix ? "fix: " + problem.fix : warning ? "warning: " + warning.warning : "";
  row.name = port.name;
  row.forms.hidden = !port.name;
  if (port.name) {
    const href = "/sdp/" + encodeURIComponent(port.name) + ".sdp";
    if (row.link.getAttribute("href") !== href) row.link.setAttribute("href", href);
    row.link.textContent = port.name + ".sdp";
    row.link.title = port.file;
  } else {
    row.link.removeAttribute("href");
    row.link.textContent = port.failure || "";
  }
  // A new picture only when there is one: the same address would be the browser's to cache.
  const picture = port.picture;
  const src = picture ? picture.url + "?n=" + picture.made : null;
  if (src && row.picture.getAttribute("src") !== src) {
    row.picture.setAttribute("src", src);
    row.picture.width = 96;
    row.picture.height = picture.width ? Math.round(96 * picture.height / picture.width) : 72;
    row.picture.alt = "what port " + port.port + " shows";
  }
  row.picture.hidden = !src;
  const level = port.audio ? port.audio.level_dbfs : null;
  row.meter.hidden = level === null;
  row.meter.value = level === null ? -60 : Math.max(-60, level);
  row.meter.title = level === null ? "" : level.toFixed(0) + " dBFS";
  row.level.textContent = level === null ? "" : (port.audio.silent ? "silent, " : "") + level.toFixed(0) + " dBFS";
  row.search = searchable([text.port, text.state, text.sender, text.codec, port.name || "", text.size].join(" "));
}

// As people type: "h265" finds H.265, "1280x720" finds 1280×720, in any case.
function searchable(text) {
  return text.toLowerCase().replace(/×/g, "x").replace(/\./g, "");
}

function filtered(row) {
  const words = searchable(document.getElementById("filter").value).split(/\s+/).filter(Boolean);
  return words.every(word => row.search.includes(word));
}

function render(board) {
  const body = document.getElementById("rows");
  const seen = new Set();
  const counts = {"ok": 0, "not decodable": 0, "frozen": 0, "black": 0, "silent": 0, "stalled": 0, "ended": 0, "waiting": 0};
  const ordered = board.ports.slice().sort((a, b) => a.port - b.port);
  let previous = null;
  for (const port of ordered) {
    seen.add(port.port);
    counts[port.state] = (counts[port.state] || 0) + 1;
    const row = rows.get(port.port) || makeRow(port);
    update(row, port);
    row.tr.hidden = !filtered(row);
    // In port order: a row goes after the one before it only when it is not there.
    const want = previous ? previous.nextSibling : body.firstChild;
    if (want !== row.tr) body.insertBefore(row.tr, want);
    previous = row.tr;
  }
  for (const [port, row] of rows)
    if (!seen.has(port)) {
      row.tr.remove();
      rows.delete(port);
    }
  // A build without a decoder has no pictures to show.
  document.getElementById("picture-head").hidden = !board.decoder;
  for (const row of rows.values()) row.cells.picture.hidden = !board.decoder;
  document.getElementById("count-ok").textContent = counts["ok"] + " ok";
  document.getElementById("count-bad").textContent = counts["not decodable"] + " not decodable" +
      (counts["frozen"] ? ", " + counts["frozen"] + " frozen" : "") + (counts["black"] ? ", " + counts["black"] + " black" : "") +
      (counts["silent"] ? ", " + counts["silent"] + " silent" : "");
  document.getElementById("count-stalled").textContent = counts["stalled"] + " stalled" +
      (counts["ended"] ? ", " + counts["ended"] + " ended" : "");
  document.getElementById("count-waiting").textContent = counts["waiting"] + " waiting";
  const silent = board.silent_ports;
  const without = silent.count === 0 ? "" : silent.count === 1 ? "1 port without packets: " + silent.first
                                                               : silent.count + " ports without packets, of " + silent.first + " to " + silent.last;
  const rtcp = board.rtcp_ports === 0 ? "" : board.rtcp_ports === 1 ? "1 port with RTCP only"
                                                                    : board.rtcp_ports + " ports with RTCP only";
  document.getElementById("silent").textContent = [without, rtcp].filter((part) => part !== "").join("; ");
  document.getElementById("about").textContent = "version " + board.version + ", listening on " + board.listening +
      " since " + board.started.replace("T", " ").replace(/\.\d+Z$/, " UTC") + ", " + board.ports.length +
      (board.ports.length === 1 ? " port" : " ports") + " with packets";
  document.title = "quorvel-sdp watch: " + counts["ok"] + " ok" +
      (counts["not decodable"] ? ", " + counts["not decodable"] + " not decodable" : "") +
      (counts["frozen"] ? ", " + counts["frozen"] + " frozen" : "") + (counts["black"] ? ", " + counts["black"] + " black" : "") +
      (counts["silent"] ? ", " + counts["silent"] + " silent" : "") +
      (counts["stalled"] ? ", " + counts["stalled"] + " stalled" : "");
}

async function poll() {
  const error = document.getElementById("error");
  const began = Date.now();
  try {
    const response = await fetch("/api/streams", {cache: "no-store"});
    if (!response.ok) throw new Error("the server answered " + response.status);
    render(await response.json());
    error.hidden = true;
  } catch (e) {
    error.textContent = "No figures: " + e.message + " (is quorvel-sdp watch still running?)";
    error.hidden = false;
  }
  // Once a second, however long the answer took.
  setTimeout(poll, Math.max(0, 1000 - (Date.now() - began)));
}

async function showForm(name, receiver, label) {
  const panel = document.getElementById("form-panel");
  document.getElementById("form-title").textContent = label + ": " + name;
  const text = document.getElementById("form-text");
  try {
    const response = await fetch("/form/" + encodeURIComponent(name) + "/" + receiver, {cache: "no-store"});
    text.textContent = response.ok ? await response.text() : "not available: the server answered " + response.status;
  } catch (e) {
    text.textContent = "not available: " + e.message;
  }
  panel.hidden = false;
}

document.getElementById("form-close").addEventListener("click", () => {
  document.getElementById("form-panel").hidden = true;
});
document.getElementById("form-copy").addEventListener("click", () => {
  if (navigator.clipboard) navigator.clipboard.writeText(document.getElementById("form-text").textContent).catch(() => {});
});

document.getElementById("filter").addEventListener("input", () => {
  for (const row of rows.values()) row.tr.hidden = !filtered(row);
});
poll();
