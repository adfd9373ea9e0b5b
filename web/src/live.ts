// Follows the server's change stream (GET /api/v1/changes): the one place that subscribes, and
// reconnects with Last-Event-ID so that nothing is missed or read twice. EventSource cannot send
// the Authorization header, so the stream is read with fetch. While the server offers no stream
// the console reads the lists again every second instead.
import { EventStreamParser } from "./sse";

export type LiveState = "connecting" | "live" | "polling" | "reconnecting";

export interface Change {
  kind: string; // "vm", "disk", "attachment", "storage-pool", "physical-volume", "journal"
  op: string; // "created", "changed", "deleted"
  record: unknown;
  project?: string; // the project the row belongs to, when the stream names it
}

export interface Follower {
  token: string;
  // Reads everything again; the changes that arrive meanwhile are applied after it, in order.
  resync(): Promise<void>;
  apply(change: Change): void;
  unauthorized(): void;
  state(state: LiveState): void;
}

const streamPath = "/api/v1/changes";
const pollMs = 1000;
const retryMs = [500, 1000, 2000, 5000];

const sleep = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener("abort", () => (clearTimeout(timer), resolve()), { once: true });
  });

export function changeOf(kind: string, data: string): Change | null {
  try {
    const body = JSON.parse(data) as { op?: unknown; record?: unknown; project?: unknown; projectId?: unknown };
    if (typeof body.op !== "string" || typeof body.record !== "object" || body.record === null) return null;
    const project = typeof body.project === "string" ? body.project : body.projectId;
    return { kind, op: body.op, record: body.record, project: typeof project === "string" ? project : undefined };
  } catch {
    return null;
  }
}

// Starts following; the returned function stops it.
export function follow(follower: Follower): () => void {
  const stop = new AbortController();
  run(follower, stop.signal).catch(() => undefined);
  return () => stop.abort();
}

async function run(follower: Follower, signal: AbortSignal): Promise<void> {
  let lastEventId = "";
  let failures = 0;
  while (!signal.aborted) {
    follower.state(failures === 0 ? "connecting" : "reconnecting");
    const headers: Record<string, string> = { Authorization: `Bearer ${follower.token}`, Accept: "text/event-stream" };
    if (lastEventId) headers["Last-Event-ID"] = lastEventId;
    let res: Response;
    try {
      res = await fetch(streamPath, { headers, signal, cache: "no-store" });
    } catch {
      await sleep(retryMs[Math.min(failures++, retryMs.length - 1)], signal);
      continue;
    }
    if (res.status === 401) return follower.unauthorized();
    if (res.status === 404) return poll(follower, signal);
    if (res.status === 410) lastEventId = ""; // older than the server keeps: read everything again
    if (!res.ok || !res.body) {
      await sleep(retryMs[Math.min(failures++, retryMs.length - 1)], signal);
      continue;
    }
    failures = 0;
    follower.state("live");
    lastEventId = await read(res.body, follower, lastEventId, signal);
  }
}

// Reads one connection until it ends; the id to resume from.
async function read(
  body: ReadableStream<Uint8Array>,
  follower: Follower,
  resumeFrom: string,
  signal: AbortSignal,
): Promise<string> {
  const parser = new EventStreamParser();
  parser.lastEventId = resumeFrom;
  // A fresh stream starts now: read the lists once it is open, and hold what arrives meanwhile.
  let held: Change[] | null = resumeFrom ? null : [];
  if (held) {
    follower
      .resync()
      .catch(() => undefined)
      .finally(() => {
        for (const change of held ?? []) follower.apply(change);
        held = null;
      });
  }
  const decoder = new TextDecoder();
  const reader = body.getReader();
  try {
    while (!signal.aborted) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const event of parser.push(decoder.decode(value, { stream: true }))) {
        const change = changeOf(event.type, event.data);
        if (!change) continue;
        if (held) held.push(change);
        else follower.apply(change);
      }
    }
  } catch {
    // the connection broke: resume from the last event read
  }
  return parser.lastEventId;
}

async function poll(follower: Follower, signal: AbortSignal): Promise<void> {
  follower.state("polling");
  while (!signal.aborted) {
    await follower.resync().catch(() => undefined);
    await sleep(pollMs, signal);
  }
}
