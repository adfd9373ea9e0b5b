// What the browser stories share: Debian's chromium driven by playwright-core (never a
// downloaded browser), pages that record every dialog, script error and refused load, axe-core
// audits and screenshots kept as artefacts.
//
// A story is run as: node STORY.mjs ZARN COMPUTE_AGENT BLOCKSTORAGE_AGENT MIGRATIONS UI_DIR ARTEFACT_DIR

import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startStack } from "./stack.mjs";

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

export const timeout = 90000; // agents and sanitized builds share two cores with the browser

const chromiumFlags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export class Story {
  constructor(name, artefacts) {
    this.name = name;
    this.artefacts = artefacts;
    this.failures = [];
    this.screenshots = [];
  }

  check(ok, what) {
    if (!ok) this.failures.push(what);
  }

  // A page that records dialogs (none may open), script errors and anything the content policy refused.
  async newPage(context, base) {
    const page = await context.newPage();
    page.setDefaultTimeout(timeout);
    page.dialogs = [];
    page.on("dialog", (dialog) => {
      page.dialogs.push(dialog.message());
      dialog.dismiss().catch(() => undefined);
    });
    page.on("pageerror", (err) => this.failures.push(`script error: ${err.message}`));
    page.on("console", (msg) => {
      if (msg.type() === "error" && /Content.Security.Policy|Refused to/i.test(msg.text())) {
        this.failures.push(`refused by the content policy: ${msg.text()}`);
      }
    });
    page.base = base;
    return page;
  }

  // No serious or critical accessibility violation, and a screenshot of what was checked.
  async audit(page, label) {
    await page.evaluate(axeSource); // through the debugger, so the content policy keeps holding for the page
    const result = await page.evaluate(() => globalThis.axe.run(document, { resultTypes: ["violations"] }));
    for (const v of result.violations.filter((v) => ["serious", "critical"].includes(v.impact))) {
      const where = v.nodes.map((n) => n.target.join(" ")).join(", ");
      this.failures.push(`${label}: ${v.impact} accessibility violation ${v.id} (${v.help}) at ${where}`);
    }
    const file = path.join(this.artefacts, `${this.name}-${label}.png`);
    await page.screenshot({ path: file, fullPage: true });
    this.screenshots.push(file);
  }
}

export async function open(page, route) {
  await page.goto(`${page.base}/ui/#/${route}`);
}

export async function visit(page, title) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: title, exact: true }).click();
  await page.getByRole("heading", { level: 1 }).first().waitFor();
}

// The table row that holds `text`.
export const row = (page, text) => page.locator("tbody tr", { hasText: text });

export async function phaseReaches(page, text, phase) {
  await row(page, text).first().locator(".phase", { hasText: new RegExp(`^${phase}$`) }).waitFor();
}

export async function gone(page, text) {
  await row(page, text).first().waitFor({ state: "detached" });
}

// Fills and submits a form in the page as a person would, field by field through their labels.
export async function fill(scope, fields) {
  for (const [label, value] of Object.entries(fields)) {
    const control = scope.getByLabel(label, { exact: true });
    if ((await control.evaluate((el) => el.tagName)) === "SELECT") await control.selectOption({ label: value });
    else await control.fill(value);
  }
}

// Runs `story` against a fresh stack and a fresh browser; prints the screenshots and failures
// and sets the exit status.
export async function run(name, story) {
  const [zarnBin, computeBin, blockStorageBin, migrations, ui, artefacts] = process.argv.slice(2).map((p) => path.resolve(p));
  fs.mkdirSync(artefacts, { recursive: true });
  const result = new Story(name, artefacts);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zarn-chromium-"));
  let stack;
  let context;
  try {
    stack = await startStack({ zarnBin, computeBin, blockStorageBin, migrations, ui });
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      locale: "en-US", // the API answers in the language the browser asks for
      args: chromiumFlags,
      viewport: { width: 1280, height: 900 },
    });
    await story(result, context, stack.base);
  } catch (err) {
    result.failures.push(`the story stopped: ${err.stack}`);
  } finally {
    await context?.close().catch(() => undefined);
    if (stack) result.failures.push(...(await stack.stop()));
    fs.rmSync(profile, { recursive: true, force: true });
  }
  for (const file of result.screenshots) console.log(`screenshot: ${file}`);
  for (const failure of result.failures) console.log(`FAILED: ${failure}`);
  console.log(result.failures.length === 0 ? `${name}: passed` : `${name}: ${result.failures.length} failures`);
  process.exit(result.failures.length === 0 ? 0 : 1);
}
