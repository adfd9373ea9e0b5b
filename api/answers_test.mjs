// Walks one user's road through the real zarn binary, with both agent simulators, and holds
// every request and answer to openapi.yaml: the answer's status is one the operation lists, its
// Content-Type is the listed one, and its body and the request's fit the listed schemas.
//
//   node answers_test.mjs ZARN COMPUTE_AGENT BLOCKSTORAGE_AGENT MIGRATIONS_DIR

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import Ajv2020 from "ajv/dist/2020.js";
import YAML from "yaml";

const [zarnBin, computeBin, blockStorageBin, migrations] = process.argv.slice(2).map((p) => path.resolve(p));
const here = path.dirname(fileURLToPath(import.meta.url));
const serviceToken = "answers-test-token";

// --- the description -------------------------------------------------------------------------

const doc = YAML.parse(fs.readFileSync(path.join(here, "openapi.yaml"), "utf8"));
doc.$id = "openapi";
const ajv = new Ajv2020({ strict: false, allErrors: true, logger: false });
ajv.addSchema(doc);
const pointer = (...parts) => parts.map((p) => String(p).replace(/~/g, "~0").replace(/\//g, "~1")).join("/");
const templates = Object.keys(doc.paths).map((template) => ({
  template,
  params: (template.match(/\{/g) || []).length,
  regex: new RegExp("^" + template.replace(/\{[^}]+\}/g, "[^/:]+") + "$"),
}));

// The operation a request reaches: the template with the fewest parameters, as literal segments
// win in the router.
function operationOf(method, url) {
  const found = templates.filter((t) => t.regex.test(url.split("?")[0])).sort((a, b) => a.params - b.params)[0];
  if (!found) throw new Error(`${method} ${url}: no path of the description matches`);
  const op = doc.paths[found.template][method.toLowerCase()];
  if (!op) throw new Error(`${method} ${url}: ${found.template} describes no ${method}`);
  return { template: found.template, op };
}

const failures = [];
const checked = new Set();

function fits(schemaRef, value, what) {
  const validate = ajv.getSchema(schemaRef) || ajv.compile({ $ref: schemaRef });
  if (!validate(value)) failures.push(`${what}: ${ajv.errorsText(validate.errors)}`);
}

// Each header the answer lists and carries fits its schema; a Link it does not list is not sent.
function checkHeaders(response, headers, what) {
  const listed = response.headers ?? {};
  for (const [name, header] of Object.entries(listed)) {
    const value = headers.get(name);
    if (value === null) continue;
    fits(`openapi#/${pointer("components", "headers", header.$ref.split("/").pop(), "schema")}`, value, `${what} ${name}`);
  }
  if (headers.get("link") !== null && !listed.Link) failures.push(`${what}: a Link header the description does not list`);
}

function checkRequest(method, url, body) {
  const { template, op } = operationOf(method, url);
  if (body === undefined) return;
  if (!op.requestBody) return failures.push(`${method} ${template}: sends a body the description does not list`);
  fits(`openapi#/${pointer("paths", template, method.toLowerCase(), "requestBody", "content", "application/json", "schema")}`,
    body, `${method} ${template} request`);
}

function checkAnswer(method, url, status, contentType, text, headers) {
  const { template, op } = operationOf(method, url);
  const what = `${method} ${template} answer ${status}`;
  checked.add(`${method} ${template} ${status}`);
  let ref = `openapi#/${pointer("paths", template, method.toLowerCase(), "responses", status)}`;
  let response = op.responses[status];
  if (!response) return failures.push(`${what}: status not listed (${text.trim()})`);
  if (response.$ref) {
    ref = "openapi" + response.$ref;
    response = doc.components.responses[response.$ref.split("/").pop()];
  }
  checkHeaders(response, headers, what);
  if (!response.content) {
    if (text !== "" || contentType) failures.push(`${what}: listed without a body, got "${contentType}" ${text}`);
    return;
  }
  const mediaType = Object.keys(response.content)[0];
  if (contentType !== mediaType) return failures.push(`${what}: Content-Type "${contentType}", listed "${mediaType}"`);
  fits(`${ref}/${pointer("content", mediaType, "schema")}`, JSON.parse(text), what);
}

// --- the processes ---------------------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const children = [];
function start(bin, args, cwd, env) {
  const child = spawn(bin, args, { cwd, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  child.log = "";
  child.stdout.on("data", (d) => (child.log += d));
  child.stderr.on("data", (d) => (child.log += d));
  child.exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => resolve(code ?? signal));
    child.on("error", (err) => resolve(err.message));
  });
  children.push({ bin, child });
  return child;
}

async function stopAll() {
  for (const { child } of children) child.kill("SIGTERM");
  const deadline = new Promise((resolve) => setTimeout(resolve, 60000, "timeout"));
  for (const { bin, child } of children) {
    const status = await Promise.race([child.exited, deadline]);
    if (status !== 0) failures.push(`${path.basename(bin)} ended with ${status}:\n${child.log.slice(-3000)}`);
  }
}

// --- the road --------------------------------------------------------------------------------

let base = "";
let token = "";

async function call(method, url, { auth = "user", body } = {}) {
  checkRequest(method, url, body);
  const headers = {};
  if (auth === "user") headers.Authorization = `Bearer ${token}`;
  if (auth === "service") headers["X-Service-Token"] = serviceToken;
  const init = { method, headers };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const res = await fetch(base + url, init);
  const text = await res.text();
  checkAnswer(method, url, String(res.status), res.headers.get("content-type") ?? "", text, res.headers);
  return {
    status: res.status,
    json: text && res.headers.get("content-type") === "application/json" ? JSON.parse(text) : undefined,
    next: res.headers.get("link")?.match(/^<([^>]*)>/)?.[1],
  };
}

// Reads the change stream at `url` in the background, holding each event's data to ChangeData,
// until stop(); the events read so far are in `events`, as {id, event, data}.
function followChanges(url) {
  const controller = new AbortController();
  const events = [];
  const reading = (async () => {
    checkRequest("GET", url, undefined);
    const res = await fetch(base + url, { headers: { Authorization: `Bearer ${token}` }, signal: controller.signal });
    const contentType = res.headers.get("content-type") ?? "";
    checked.add(`GET /api/v1/changes ${res.status}`);
    if (res.status !== 200 || contentType !== "text/event-stream") {
      return failures.push(`GET /api/v1/changes: ${res.status} "${contentType}" ${await res.text()}`);
    }
    const decoder = new TextDecoder();
    let buffered = "";
    for await (const chunk of res.body) {
      buffered += decoder.decode(chunk, { stream: true });
      for (let end; (end = buffered.indexOf("\n\n")) >= 0; buffered = buffered.slice(end + 2)) {
        const fields = {};
        for (const line of buffered.slice(0, end).split("\n")) {
          if (line.startsWith(":")) continue;
          const colon = line.indexOf(":");
          fields[line.slice(0, colon)] = line.slice(colon + 1).replace(/^ /, "");
        }
        if (fields.data === undefined) continue;
        fields.data = JSON.parse(fields.data);
        events.push(fields);
        fits("openapi#/components/schemas/ChangeData", fields.data, `GET /api/v1/changes event "${fields.event}"`);
      }
    }
  })().catch((err) => {
    if (err.name !== "AbortError") failures.push(`GET /api/v1/changes: ${err.message}`);
  });
  return {
    events,
    stop: async () => {
      controller.abort();
      await reading;
    },
  };
}

// Calls until `done` holds for the answer; generous, since agents and workers run on a loaded machine.
async function until(what, method, url, done, opts) {
  const deadline = Date.now() + 120000;
  for (;;) {
    const answer = await call(method, url, opts);
    if (done(answer)) return answer;
    if (Date.now() > deadline) throw new Error(`${what}: not reached within 120 s (last: ${JSON.stringify(answer.json)})`);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
}
const phaseIs = (phase) => (a) => a.json?.status?.phase === phase;

// Waits for zarn's listener; the probe is no answer of the description's JSON routes.
async function serving() {
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline) {
    const ok = await fetch(`${base}/healthz`).then((r) => r.ok, () => false);
    if (ok) return;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  throw new Error("zarn did not serve within 120 s");
}

async function road() {
  await serving();

  const registered = await call("POST", "/api/v1/auth/register", { auth: "none", body: { login: "alice", password: "secret1" } });
  token = registered.json.token;
  await call("POST", "/api/v1/auth/register", { auth: "none", body: { login: "alice", password: "secret1" } });
  await call("POST", "/api/v1/auth/register", { auth: "none", body: { login: "a", password: "secret1" } });
  await call("POST", "/api/v1/auth/login", { auth: "none", body: { login: "alice", password: "wrong-one" } });
  token = (await call("POST", "/api/v1/auth/login", { auth: "none", body: { login: "alice", password: "secret1" } })).json.token;
  await call("GET", "/api/v1/auth/me");
  const changes = followChanges("/api/v1/changes?since=0");
  await call("GET", "/api/v1/changes?kinds=vm,nothing");
  await call("GET", "/api/v1/vm", { auth: "none" });
  await call("GET", "/api/v1/vm/compute/all");

  const devices = (await until("the inventory", "GET", "/api/v1/block-device", (a) => a.json?.length >= 2)).json;
  await call("POST", "/api/v1/storage-pool", { body: { name: "P", initialPvs: [] } });
  const pool = (await call("POST", "/api/v1/storage-pool", { body: { name: "pool-01", initialPvs: [devices[0].stableId] } })).json;
  const poolURL = `/api/v1/storage-pool/${pool.status.id}`;
  await until("the pool built", "GET", poolURL, phaseIs("DONE"));
  await call("POST", `${poolURL}:extend`, { body: { pvs: [devices[1].stableId] } });
  await until("the pool extended", "GET", poolURL, phaseIs("DONE"));
  const volumes = (await call("GET", `${poolURL}/physical-volume`)).json;
  const second = volumes.find((v) => v.spec.stableId === devices[1].stableId);
  await call("POST", `${poolURL}:reduce`, { body: { pvId: second.status.id } });
  await until("the pool reduced", "GET", poolURL, phaseIs("DONE"));
  await call("DELETE", `${poolURL}/physical-volume/no-such-volume`);

  await call("POST", "/api/v1/disk", { body: { spec: { name: "data", sizeGb: 11, poolId: pool.status.id } } });
  const disk = (await call("POST", "/api/v1/disk", { body: { spec: { name: "data", sizeGb: 2, poolId: pool.status.id } } })).json;
  await until("the disk made", "GET", `/api/v1/disk/${disk.status.id}`, phaseIs("DONE"));
  const vmBody = { spec: { name: "web1", memoryMb: 256, cpuCores: 1, cpuPercent: 50, login: "guest", password: "guest-pw" } };
  const vm = (await call("POST", "/api/v1/vm", { body: vmBody })).json;
  await call("POST", "/api/v1/vm", { body: { spec: { name: "x" } } });
  const running = (await until("the VM running", "GET", `/api/v1/vm/${vm.status.id}`, phaseIs("DONE"))).json;
  const attachment = (await call("POST", "/api/v1/attachment", {
    body: { spec: { vmId: vm.status.id, diskId: disk.status.id, deviceName: "vdb" } },
  })).json;
  await until("the disk attached", "GET", `/api/v1/attachment/${attachment.status.id}`, phaseIs("DONE"));

  for (const url of ["/api/v1/vm", "/api/v1/disk", `/api/v1/disk?poolId=${pool.status.id}`, "/api/v1/attachment",
    "/api/v1/resources", "/api/v1/resources/available", "/api/v1/resources/allocated", "/api/v1/resources/system",
    "/api/v1/events", "/api/v1/storage-pool", "/api/v1/vm/no-such-vm"]) {
    await call("GET", url);
  }
  // The lists that name whose each record is, when asked.
  for (const url of ["/api/v1/vm", `/api/v1/disk?poolId=${pool.status.id}`, "/api/v1/attachment", "/api/v1/events"]) {
    const listed = (await call("GET", url + (url.includes("?") ? "&" : "?") + "withProject=true")).json;
    if (!listed.length || !listed.every((record) => record.project?.owner)) failures.push(`${url}: records without their project`);
  }
  // A page at a time: each page's Link leads to the next, and the last one has none.
  for (let next = "/api/v1/events?limit=2", pages = 0; next && pages < 100; pages++) next = (await call("GET", next)).next;
  await call("GET", `/api/v1/storage-pool/${pool.status.id}/physical-volume?limit=1`);
  await call("GET", "/api/v1/block-device?limit=1000");
  await call("GET", "/api/v1/vm?limit=0"); // refused
  await call("GET", "/api/v1/attachment?after=not-a-cursor"); // refused
  // Every page names whose its records are as the whole list does, the Link keeping withProject.
  const whole = new Map((await call("GET", "/api/v1/events?withProject=true")).json.map((e) => [e.id, e]));
  for (let next = "/api/v1/events?withProject=true&limit=2", pages = 0; next && pages < 5; pages++) {
    const page = await call("GET", next);
    for (const record of page.json) {
      const same = whole.get(record.id);
      if (!record.project || (same && JSON.stringify(same.project) !== JSON.stringify(record.project)))
        failures.push(`${next}: ${record.id} without its project`);
    }
    next = page.next;
  }
  await call("PUT", "/api/v1/vm", { body: { status: { id: vm.status.id, port: running.status.port, phase: "DONE" } } });
  // Refused: a running VM has nothing left to provision.
  await call("PUT", "/api/v1/vm", { body: { status: { id: vm.status.id, phase: "PROCESSING" } } });

  // The agents' routes: each report sends back what its list showed, which changes nothing.
  for (const [list, report] of [["/api/v1/vm/compute/all", "/api/v1/vm/compute/all"],
    ["/api/v1/attachment/compute/all", "/api/v1/attachment/compute/all"],
    ["/api/v1/disk/bs/all", "/api/v1/disk/bs/all"],
    ["/api/v1/block-device", "/api/v1/block-device/_inventory"]]) {
    const shown = (await call("GET", list, { auth: list.includes("block-device") ? "user" : "service" })).json;
    await call("PUT", report, { auth: "service", body: shown });
  }
  const agentViews = [];
  for (const url of ["/api/v1/storage-pool/bs/all", "/api/v1/physical-volume/bs/all"]) {
    agentViews.push([url, (await call("GET", url, { auth: "service" })).json]);
  }
  await call("PUT", "/api/v1/vm/compute/all", { auth: "service", body: null });
  await call("PUT", "/api/v1/disk/bs/all", { auth: "none", body: [] });

  await call("DELETE", `/api/v1/attachment/${attachment.status.id}`);
  await call("DELETE", `/api/v1/disk/${disk.status.id}`);
  await call("DELETE", `/api/v1/vm/${vm.status.id}`);
  await call("DELETE", poolURL);
  // Whole-view reports of the pools and volumes, last, as they may end what they leave out.
  for (const [url, view] of agentViews) await call("PUT", url, { auth: "service", body: view });
  const deadline = Date.now() + 120000;
  const kinds = () => new Set(changes.events.map((e) => e.event));
  while (kinds().size < 6 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  await changes.stop();
  if (kinds().size < 6) failures.push(`the change stream showed only ${[...kinds()].join(", ")}`);
  await call("POST", "/api/v1/auth/logout");
  await call("GET", "/api/v1/auth/me");
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarn-answers-"));
  const port = await freePort();
  fs.writeFileSync(path.join(dir, "config.yaml"), [
    "dqlite:", "  dataDir: data", "server:", "  address: 127.0.0.1", `  port: ${port}`,
    "worker:", "  pollIntervalMs: 100", "  staleTaskSeconds: 30", "auth:", `  serviceToken: ${serviceToken}`, "",
  ].join("\n"));
  base = `http://127.0.0.1:${port}`;
  start(zarnBin, [], dir, { ZARN_MIGRATIONS_PATH: migrations });
  const agentEnv = { ZARN_SERVICE_TOKEN: serviceToken };
  start(computeBin, ["--server", base, "--poll-ms", "200", "--provision-delay-ms", "200"], dir, agentEnv);
  start(blockStorageBin, ["--server", base, "--poll-ms", "200"], dir, agentEnv);
  try {
    await road();
  } catch (err) {
    failures.push(`the road stopped: ${err.stack}`);
  } finally {
    await stopAll();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  for (const failure of failures) console.log(`FAILED: ${failure}`);
  console.log(`${checked.size} distinct answers (operation and status) held to the description`);
  process.exit(failures.length === 0 ? 0 : 1);
}

await main();
