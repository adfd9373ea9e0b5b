// The console's reading of the change stream, without a browser: the stream's parser on input
// cut at every place, and the lists as each change leaves them.
//
//   node --test live_test.mjs

import assert from "node:assert/strict";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const src = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "src");

async function load(entry) {
  const out = await esbuild.build({ entryPoints: [path.join(src, entry)], bundle: true, format: "esm", write: false, logLevel: "error" });
  return import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString("base64")}`);
}

const { EventStreamParser } = await load("sse.ts");
const { applyChange, emptyData } = await load("data.ts");
const { changeOf } = await load("live.ts");

const stream =
  ": heartbeat\r\n\r\n" +
  'id: 7\r\nevent: vm\r\ndata: {"op":"created",\r\ndata: "record":1}\r\n\r\n' +
  "event: journal\nid: 8\ndata:plain\n\n" +
  "event: nothing\n\n" + // no data: not an event
  "id: 9\rdata: last\r\r\n";

const wanted = [
  { id: "7", type: "vm", data: '{"op":"created",\n"record":1}' },
  { id: "8", type: "journal", data: "plain" },
  { id: "9", type: "message", data: "last" },
];

test("the parser reads the same events wherever the stream is cut", () => {
  for (let a = 0; a <= stream.length; a++) {
    for (const b of [a, Math.min(a + 1, stream.length), Math.min(a + 7, stream.length)]) {
      const parser = new EventStreamParser();
      const events = [stream.slice(0, a), stream.slice(a, b), stream.slice(b)].flatMap((part) => parser.push(part));
      assert.deepEqual(events, wanted, `cut at ${a} and ${b}`);
      assert.equal(parser.lastEventId, "9");
    }
  }
});

const vm = (id, phase) => ({ spec: { name: `vm-${id}` }, status: { id, phase } });

test("changes create, replace and remove rows, and name their project", () => {
  const steps = [
    [{ kind: "vm", op: "created", record: vm("a", "CREATED"), project: "p1" }, ["a:CREATED"]],
    [{ kind: "vm", op: "created", record: vm("b", "CREATED") }, ["a:CREATED", "b:CREATED"]],
    [{ kind: "vm", op: "changed", record: vm("a", "DONE") }, ["a:DONE", "b:CREATED"]],
    [{ kind: "vm", op: "deleted", record: vm("b", "DELETING") }, ["a:DONE"]],
    [{ kind: "unknown-kind", op: "created", record: vm("c", "DONE") }, ["a:DONE"]],
  ];
  let data = emptyData;
  for (const [change, rows] of steps) {
    data = applyChange(data, change);
    assert.deepEqual(data.vms.map((v) => `${v.status.id}:${v.status.phase}`), rows, JSON.stringify(change));
  }
  assert.deepEqual(data.owners, { a: "p1" });
});

test("journal entries arrive newest first, each once", () => {
  const entry = (id) => ({ id, kind: "vm.create", summary: id });
  let data = emptyData;
  for (const id of ["1", "2", "2", "3"]) data = applyChange(data, { kind: "journal", op: "created", record: entry(id) });
  assert.deepEqual(data.journal.map((e) => e.id), ["3", "2", "1"]);
});

test("a change is read from the stream's data, and anything else is dropped", () => {
  assert.deepEqual(changeOf("disk", '{"op":"changed","record":{"x":1},"project":"p"}'), {
    kind: "disk", op: "changed", record: { x: 1 }, project: "p",
  });
  for (const data of ["", "not json", '{"op":"changed"}', '{"record":{}}', '{"op":1,"record":{}}']) {
    assert.equal(changeOf("disk", data), null, data);
  }
});
