// The real zarn binary and both agent simulators, for a browser story: started on a free
// loopback port from a fresh directory, with the console's files and an administrator.

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const admin = { login: "admin", password: "admin-pass-1" };
const serviceToken = "console-story-token";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function start(bin, args, cwd, env) {
  const child = spawn(bin, args, { cwd, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  child.log = "";
  child.stdout.on("data", (d) => (child.log += d));
  child.stderr.on("data", (d) => (child.log += d));
  child.exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => resolve(code ?? signal));
    child.on("error", (err) => resolve(err.message));
  });
  return { bin, child };
}

async function serving(base, zarn) {
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline) {
    if (await fetch(`${base}/healthz`).then((r) => r.ok, () => false)) return;
    if (zarn.child.exitCode !== null) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`zarn did not serve:\n${zarn.child.log.slice(-3000)}`);
}

// Starts zarn (serving the console from `ui`) and both agents; `stop()` ends them and lists
// what did not end cleanly.
export async function startStack({ zarnBin, computeBin, blockStorageBin, migrations, ui }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarn-console-"));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  fs.writeFileSync(
    path.join(dir, "config.yaml"),
    [
      "dqlite:", "  dataDir: data",
      "server:", "  address: 127.0.0.1", `  port: ${port}`,
      "worker:", "  pollIntervalMs: 100", "  staleTaskSeconds: 30",
      "auth:", `  serviceToken: ${serviceToken}`,
      "  bootstrapAdmin:", `    login: ${admin.login}`, `    password: ${admin.password}`, "",
    ].join("\n"),
  );
  const processes = [start(zarnBin, [], dir, { ZARN_MIGRATIONS_PATH: migrations, ZARN_UI_PATH: ui })];
  const agentEnv = { ZARN_SERVICE_TOKEN: serviceToken };
  processes.push(start(computeBin, ["--server", base, "--poll-ms", "200", "--provision-delay-ms", "300"], dir, agentEnv));
  processes.push(start(blockStorageBin, ["--server", base, "--poll-ms", "200"], dir, agentEnv));

  const stop = async () => {
    for (const { child } of processes) child.kill("SIGTERM");
    const failures = [];
    const deadline = new Promise((resolve) => setTimeout(resolve, 60000, "timeout"));
    for (const { bin, child } of processes) {
      const status = await Promise.race([child.exited, deadline]);
      if (status !== 0) failures.push(`${path.basename(bin)} ended with ${status}:\n${child.log.slice(-3000)}`);
    }
    fs.rmSync(dir, { recursive: true, force: true });
    return failures;
  };
  try {
    await serving(base, processes[0]);
  } catch (err) {
    await stop();
    throw err;
  }
  return { base, stop };
}
